#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "ControlId.h"
#include "HeadlessSway.h"
#include "StoredLayoutOnScreen.h"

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
