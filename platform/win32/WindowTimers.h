#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "ControlId.h"

// The window's timer components: one system timer per timer of the layout,
// armed while its period is not 0. Ticks arrive as WM_TIMER on the owner
// window; TimerFor() names the timer a tick belongs to.
class WindowTimers {
 public:
  explicit WindowTimers(HWND owner) : owner_(owner) {}

  // Starts every enabled timer of the layout with its stored period.
  void StartStored();

  [[nodiscard]] std::uint32_t Interval(ControlId timer) const;
  // Stops the countdown and starts it again with the new period. When the
  // system refuses, an error box says so and the timer stays stopped until a
  // later change succeeds.
  void Rearm(ControlId timer, std::uint32_t milliseconds);

  [[nodiscard]] std::optional<ControlId> TimerFor(UINT_PTR eventId) const;

 private:
  struct Timer {
    ControlId id;
    std::uint32_t period = 0;
  };

  Timer& Find(ControlId timer);
  [[nodiscard]] const Timer& Find(ControlId timer) const;
  [[nodiscard]] UINT_PTR EventId(const Timer& timer) const;
  void Arm(const Timer& timer);

  HWND owner_;
  std::vector<Timer> timers_;
};
