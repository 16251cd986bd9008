#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "ControlId.h"
#include "HeadlessSway.h"

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

inline std::ostream& operator<<(std::ostream& out, const Point& p) { return out << "(" << p.x << ", " << p.y << ")"; }

// Where a control of the program's window is, from the stored layout, for a
// window whose top-left corner is at `window`.
[[nodiscard]] Point ControlOrigin(Point window, ControlId id);

// One line of pointer-probe, parsed.
struct ProbeEvent {
  std::string kind;  // ready, enter, leave, motion, button
  double x = 0;      // surface coordinates (enter, motion)
  double y = 0;
  unsigned button = 0;  // evdev code (button)
  bool pressed = false;
  long long receivedUs = 0;  // the probe's monotonic clock when it got a button event
};

// The test's own window (tests/wayland/pointer-probe), started on a
// compositor, and what it reports.
class PointerProbe {
 public:
  explicit PointerProbe(HeadlessSway& sway);

  [[nodiscard]] std::optional<ProbeEvent> Next(milliseconds timeout);
  // The next event of this kind; others are dropped.
  [[nodiscard]] std::optional<ProbeEvent> NextOf(const std::string& kind, milliseconds timeout);

 private:
  LineReader lines_;
  std::unique_ptr<ChildProcess> process_;
};
