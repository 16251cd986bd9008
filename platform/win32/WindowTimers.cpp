#include "WindowTimers.h"

// after windows.h, which declares what it uses
#include <mmsystem.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "StoredLayout.h"

namespace quiverly {

namespace {

// The window timer rounds every period up to whole ticks of the system timer
// (15.6 ms by default, and never below 10 ms): a 1 ms period gives 64 ticks a
// second, and any period under 100 ms can be off by more than 15 %. Those run
// on a high-resolution waitable timer instead. Longer periods stay on the
// window timer alone.
constexpr std::uint32_t kWaitableBelowMs = 100;

// Windows 10 1803 and later; older systems refuse it.
constexpr DWORD kCreateWaitableTimerHighResolution = 0x00000002;

}  // namespace

std::int64_t WindowTimers::Now() {
  static const std::int64_t frequency = [] {
    LARGE_INTEGER value{};
    QueryPerformanceFrequency(&value);
    return value.QuadPart;
  }();
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  // In two steps, so that the product cannot overflow however long the
  // machine has been up.
  const std::int64_t seconds = counter.QuadPart / frequency;
  const std::int64_t rest = counter.QuadPart % frequency;
  constexpr std::int64_t kUnitsPerSecond = 1000 * kUnitsPerMs;
  return seconds * kUnitsPerSecond + rest * kUnitsPerSecond / frequency;
}

// Arms a countdown to `deadline` that the system then repeats every
// `periodMs` on its own, so that a tick costs no question to the system (a
// round trip to Wine's server, say).
bool WindowTimers::SetDue(HANDLE timer, std::int64_t deadline, std::uint32_t periodMs) const {
  LARGE_INTEGER due{};
  due.QuadPart = -std::max<std::int64_t>(deadline - Now(), 1);  // negative: relative
  return calls_.setWaitableTimer(timer, &due, static_cast<LONG>(periodMs), nullptr, nullptr, FALSE) != FALSE;
}

WindowTimers::~WindowTimers() {
  StopAll();
  for (const Timer& timer : timers_) {
    if (timer.waitable != nullptr) CloseHandle(timer.waitable);
  }
  if (raisedResolution_) timeEndPeriod(1);
}

void WindowTimers::StartStored(const QuietRule& isQuiet) {
  for (const ControlSpec& control : StoredControls()) {
    if (control.kind != ControlKind::Timer || !control.timer.enabled) continue;
    Timer& timer = timers_.emplace_back();
    timer.id = control.id;
    timer.period = control.timer.interval;
    timer.quiet = isQuiet(control.id);
  }
  for (Timer& timer : timers_) Arm(timer);
}

void WindowTimers::SetQuiet(const QuietRule& isQuiet) {
  for (Timer& timer : timers_) {
    const bool quiet = isQuiet(timer.id);
    if (quiet == timer.quiet) continue;
    timer.quiet = quiet;
    if (timer.period == 0) continue;
    if (quiet) {
      Silence(timer);
    } else if (timer.schedule.Period() == 0) {
      Arm(timer);  // stopped by a refusal: a new grid from now
    } else {
      timer.schedule.Resume(Now());
      if (!Count(timer)) noTimer_();
    }
  }
}

void WindowTimers::StopAll() {
  for (Timer& timer : timers_) Stop(timer);
}

std::uint32_t WindowTimers::Interval(ControlId timer) const { return Find(timer).period; }

void WindowTimers::Rearm(ControlId id, std::uint32_t milliseconds) {
  Timer& timer = Find(id);
  Stop(timer);
  timer.period = milliseconds;
  Arm(timer);
}

std::optional<ControlId> WindowTimers::OnWindowTimer(UINT_PTR eventId) {
  for (Timer& timer : timers_) {
    if (EventId(timer) != eventId) continue;
    // One posted before the timer went to sleep.
    if (timer.quiet) return std::nullopt;
    if (timer.period >= kWaitableBelowMs) {
      // Woken onto its grid: the first countdown was the rest of a period;
      // from here the system repeats the whole period.
      if (timer.realign) {
        timer.realign = false;
        if (calls_.setTimer(owner_, eventId, timer.period, nullptr) == 0) {
          Stop(timer);
          noTimer_();
        }
      }
      return timer.id;
    }
    // A short period's window timer only wakes a modal loop; the tick is due
    // when the waitable timer says so.
    if (TakeDue(timer.id)) return timer.id;
    return std::nullopt;
  }
  return std::nullopt;
}

std::vector<ControlId> WindowTimers::ShortTimers() const {
  std::vector<ControlId> ids;
  for (const Timer& timer : timers_) {
    if (timer.waiting) ids.push_back(timer.id);
  }
  return ids;
}

void WindowTimers::Woke(std::size_t index) {
  if (index >= waitHandles_.size()) return;
  for (Timer& timer : timers_) {
    if (timer.waiting && timer.waitable == waitHandles_[index]) timer.seenDue = true;
  }
}

bool WindowTimers::TakeDue(ControlId id) {
  Timer& timer = Find(id);
  if (!timer.waiting) return false;
  // Each question to the system costs a round trip (to Wine's server, say),
  // and at 1 ms those add up. A wait that is satisfied takes the signal.
  if (!timer.seenDue && WaitForSingleObject(timer.waitable, 0) != WAIT_OBJECT_0) return false;
  timer.seenDue = false;
  const std::int64_t now = Now();
  const std::int64_t offGrid = now - timer.schedule.Deadline();
  timer.schedule.Advance(now);
  // A signal a whole period off the grid (a stall, or a system that counts
  // each period from its own late wake, drifting) sets the countdown back
  // on the grid; the overdue deadline then signals at once.
  if (std::abs(offGrid) >= timer.schedule.Period() &&
      !SetDue(timer.waitable, timer.schedule.Deadline(), timer.period)) {
    Stop(timer);
    noTimer_();
  }
  return true;
}

std::optional<std::int64_t> WindowTimers::EarliestDeadline() const {
  std::optional<std::int64_t> earliest;
  for (const Timer& timer : timers_) {
    if (timer.waiting && (!earliest || timer.schedule.Deadline() < *earliest)) earliest = timer.schedule.Deadline();
  }
  return earliest;
}

void WindowTimers::SetModal(bool modal) {
  modal_ = modal;
  for (const Timer& timer : timers_) {
    if (!timer.waiting) continue;
    if (modal) {
      calls_.setTimer(owner_, EventId(timer), timer.period, nullptr);
    } else {
      KillTimer(owner_, EventId(timer));
    }
  }
}

WindowTimers::Timer& WindowTimers::Find(ControlId timer) {
  return const_cast<Timer&>(static_cast<const WindowTimers&>(*this).Find(timer));
}

const WindowTimers::Timer& WindowTimers::Find(ControlId timer) const {
  const auto found = std::ranges::find(timers_, timer, &Timer::id);
  if (found == timers_.end()) throw std::out_of_range("no such timer");
  return *found;
}

UINT_PTR WindowTimers::EventId(const Timer& timer) const {
  // Event ids must not be 0; the position in the list keeps them small.
  return static_cast<UINT_PTR>(&timer - timers_.data()) + 1;
}

void WindowTimers::Arm(Timer& timer) {
  if (timer.period == 0) return;
  timer.schedule.Start(static_cast<std::int64_t>(timer.period) * kUnitsPerMs, Now());
  if (!timer.quiet && !Count(timer)) noTimer_();
}

void WindowTimers::Stop(Timer& timer) {
  Silence(timer);
  timer.schedule = TickSchedule{};
}

bool WindowTimers::Count(Timer& timer) {
  return timer.period < kWaitableBelowMs ? ArmWaitable(timer) : ArmWindowTimer(timer);
}

void WindowTimers::Silence(Timer& timer) {
  KillTimer(owner_, EventId(timer));
  if (timer.waitable != nullptr) {
    CancelWaitableTimer(timer.waitable);
    // Cancelling leaves a signal that a deadline gone by left untaken, and
    // Wine's SetWaitableTimer keeps it too: taken here, or the timer would
    // tick at once, off its grid, when it next counts.
    WaitForSingleObject(timer.waitable, 0);
  }
  timer.waiting = false;
  timer.seenDue = false;
  timer.realign = false;
  CollectWaitHandles();
}

bool WindowTimers::ArmWaitable(Timer& timer) {
  if (timer.waitable == nullptr) timer.waitable = CreateWaitable();
  if (timer.waitable == nullptr) return false;
  if (!SetDue(timer.waitable, timer.schedule.Deadline(), timer.period)) return false;
  timer.waiting = true;
  if (modal_) calls_.setTimer(owner_, EventId(timer), timer.period, nullptr);
  CollectWaitHandles();
  return true;
}

bool WindowTimers::ArmWindowTimer(Timer& timer) {
  // A window timer repeats from when it is set, so one set mid-period first
  // counts down the rest of it and is set again at its first tick.
  const std::int64_t rest = timer.schedule.Deadline() - Now();
  const auto firstMs = static_cast<std::uint32_t>(std::clamp<std::int64_t>(
      (rest + kUnitsPerMs - 1) / kUnitsPerMs, std::int64_t{USER_TIMER_MINIMUM}, std::int64_t{timer.period}));
  timer.realign = firstMs != timer.period;
  return calls_.setTimer(owner_, EventId(timer), firstMs, nullptr) != 0;
}

HANDLE WindowTimers::CreateWaitable() {
  // Synchronization timers: a wait takes the signal, so a stall that let
  // many deadlines pass leaves one tick, not a burst.
  const HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, kCreateWaitableTimerHighResolution, TIMER_ALL_ACCESS);
  if (timer != nullptr) return timer;
  // Refused before Windows 10 1803: a plain waitable timer, with the system
  // timer raised to 1 ms resolution for as long as the program runs.
  const HANDLE plain = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  if (plain != nullptr && !raisedResolution_) raisedResolution_ = timeBeginPeriod(1) == TIMERR_NOERROR;
  return plain;
}

void WindowTimers::CollectWaitHandles() {
  waitHandles_.clear();
  for (const Timer& timer : timers_) {
    if (timer.waiting) waitHandles_.push_back(timer.waitable);
  }
}

}  // namespace quiverly
