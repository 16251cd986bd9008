#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "ControlId.h"
#include "TickSchedule.h"

namespace quiverly {

// The system's calls that arm a countdown, either of which may refuse; tests
// put in calls of their own.
struct TimerCalls {
  decltype(&::SetTimer) setTimer = &::SetTimer;
  decltype(&::SetWaitableTimer) setWaitableTimer = &::SetWaitableTimer;
};

// The window's timer components: one system timer per timer of the layout,
// armed while its period is not 0 and it is not asleep. Long periods run on
// a window timer, whose ticks arrive as WM_TIMER; short ones on a high-resolution waitable timer
// that the window's own message loop waits on (WaitHandles(), TakeDue()).
// A modal loop of the system's waits on no handle of ours, so while one runs
// (SetModal()) the short timers also keep a window timer, which every modal
// loop dispatches. Either way the ticks run on the GUI thread, between
// messages.
class WindowTimers {
 public:
  // `noTimer` is called when the system refuses a timer; the caller shows it.
  WindowTimers(HWND owner, std::function<void()> noTimer, TimerCalls calls = {})
      : owner_(owner), noTimer_(std::move(noTimer)), calls_(calls) {}
  ~WindowTimers();
  WindowTimers(const WindowTimers&) = delete;
  WindowTimers& operator=(const WindowTimers&) = delete;

  // Whether a timer sleeps: its ticks would do nothing.
  using QuietRule = std::function<bool(ControlId timer)>;

  // Starts every enabled timer of the layout with its stored period; those
  // that `isQuiet` names start asleep.
  void StartStored(const QuietRule& isQuiet);
  // A sleeping timer asks the system for nothing and wakes nobody, but keeps
  // its grid: woken, its next tick comes at the next grid point. Each timer
  // sleeps or counts as `isQuiet` says now.
  void SetQuiet(const QuietRule& isQuiet);
  // Stops every timer: no tick after the window is gone.
  void StopAll();

  [[nodiscard]] std::uint32_t Interval(ControlId timer) const;
  // Stops the countdown and starts it again with the new period, the next
  // tick one full period from now. When the system refuses, the timer stays
  // stopped until a later change succeeds.
  void Rearm(ControlId timer, std::uint32_t milliseconds);

  // WM_TIMER `eventId` arrived: the timer whose tick is due, if any.
  [[nodiscard]] std::optional<ControlId> OnWindowTimer(UINT_PTR eventId);

  // The waitable timers that are counting, for the message loop to wait on.
  [[nodiscard]] const std::vector<HANDLE>& WaitHandles() const { return waitHandles_; }
  // The short-period timers that are counting.
  [[nodiscard]] std::vector<ControlId> ShortTimers() const;
  // The loop's wait took the signal of WaitHandles()[index]: TakeDue() need
  // not ask the system, unless the timer is re-armed first.
  void Woke(std::size_t index);
  // If `timer`'s deadline has passed: moves it to the next grid point and
  // says that its tick is due.
  [[nodiscard]] bool TakeDue(ControlId timer);
  // The earliest deadline of a counting waitable timer, in Now()'s units,
  // by the program's own grid (no question to the system).
  [[nodiscard]] std::optional<std::int64_t> EarliestDeadline() const;

  // Monotonic time, in units of 100 ns: the system's own for waitable timers.
  static constexpr std::int64_t kUnitsPerMs = 10'000;
  [[nodiscard]] static std::int64_t Now();

  // While a modal loop runs, short periods also tick on window timers.
  void SetModal(bool modal);

 private:
  struct Timer {
    ControlId id{};
    std::uint32_t period = 0;
    HANDLE waitable = nullptr;  // made on first use, kept for later periods
    TickSchedule schedule;      // the grid, in Now()'s units
    bool waiting = false;       // the waitable timer is counting
    bool seenDue = false;       // the loop's wait took its signal, not re-armed since
    bool quiet = false;         // asleep: the system counts nothing for it
    bool realign = false;       // the window timer counts down to a grid point, then the period
  };

  Timer& Find(ControlId timer);
  [[nodiscard]] const Timer& Find(ControlId timer) const;
  [[nodiscard]] UINT_PTR EventId(const Timer& timer) const;
  // Starts the timer's grid from now and, unless it sleeps, the system's countdown.
  void Arm(Timer& timer);
  // Ends the system's countdown and the grid.
  void Stop(Timer& timer);
  // The system counts down to the grid's next deadline, then every period.
  bool Count(Timer& timer);
  // The system's countdown ends; the grid stays.
  void Silence(Timer& timer);
  bool ArmWaitable(Timer& timer);
  bool ArmWindowTimer(Timer& timer);
  HANDLE CreateWaitable();
  void CollectWaitHandles();

  bool SetDue(HANDLE timer, std::int64_t deadline, std::uint32_t periodMs) const;

  HWND owner_;
  std::function<void()> noTimer_;
  TimerCalls calls_;
  std::vector<Timer> timers_;
  std::vector<HANDLE> waitHandles_;
  bool modal_ = false;
  bool raisedResolution_ = false;
};

}  // namespace quiverly
