#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ControlId.h"
#include "TickSchedule.h"

// The window's timer components: one system timer per timer of the layout,
// armed while its period is not 0. Long periods run on a window timer, whose
// ticks arrive as WM_TIMER (TimerFor() names the timer); short ones on a
// high-resolution waitable timer that the message loop waits on
// (WaitHandles(), Signaled()). Either way the ticks run on the GUI thread,
// between messages.
class WindowTimers {
 public:
  explicit WindowTimers(HWND owner) : owner_(owner) {}
  ~WindowTimers();
  WindowTimers(const WindowTimers&) = delete;
  WindowTimers& operator=(const WindowTimers&) = delete;

  // Starts every enabled timer of the layout with its stored period.
  void StartStored();
  // Stops every timer: no tick after the window is gone.
  void StopAll();

  [[nodiscard]] std::uint32_t Interval(ControlId timer) const;
  // Stops the countdown and starts it again with the new period, the next
  // tick one full period from now. When the system refuses, an error box says
  // so and the timer stays stopped until a later change succeeds.
  void Rearm(ControlId timer, std::uint32_t milliseconds);

  [[nodiscard]] std::optional<ControlId> TimerFor(UINT_PTR eventId) const;

  // The waitable timers that are counting, for the message loop to wait on.
  [[nodiscard]] const std::vector<HANDLE>& WaitHandles() const { return waitHandles_; }
  // WaitHandles()[index] was signalled: sets the next deadline on the timer's
  // grid and names the timer whose tick is due.
  [[nodiscard]] std::optional<ControlId> Signaled(std::size_t index);

 private:
  struct Timer {
    ControlId id;
    std::uint32_t period = 0;
    HANDLE waitable = nullptr;  // made on first use, kept for later periods
    TickSchedule schedule;      // of the waitable timer, in 100 ns units
    bool waiting = false;       // the waitable timer is counting
  };

  Timer& Find(ControlId timer);
  [[nodiscard]] const Timer& Find(ControlId timer) const;
  [[nodiscard]] UINT_PTR EventId(const Timer& timer) const;
  void Arm(Timer& timer);
  void Stop(Timer& timer);
  bool ArmWaitable(Timer& timer);
  HANDLE CreateWaitable();
  void CollectWaitHandles();
  void ReportNoTimer();

  HWND owner_;
  std::vector<Timer> timers_;
  std::vector<HANDLE> waitHandles_;
  std::vector<ControlId> waitOwners_;
  bool raisedResolution_ = false;
};
