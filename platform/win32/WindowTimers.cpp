#include "WindowTimers.h"

#include <algorithm>
#include <stdexcept>

#include "StoredLayout.h"

void WindowTimers::StartStored() {
  for (const ControlSpec& control : StoredControls()) {
    if (control.kind != ControlKind::Timer || !control.timer.enabled) continue;
    timers_.push_back(Timer{.id = control.id, .period = control.timer.interval});
  }
  for (const Timer& timer : timers_) Arm(timer);
}

std::uint32_t WindowTimers::Interval(ControlId timer) const { return Find(timer).period; }

void WindowTimers::Rearm(ControlId id, std::uint32_t milliseconds) {
  Timer& timer = Find(id);
  KillTimer(owner_, EventId(timer));
  timer.period = milliseconds;
  Arm(timer);
}

std::optional<ControlId> WindowTimers::TimerFor(UINT_PTR eventId) const {
  for (const Timer& timer : timers_) {
    if (EventId(timer) == eventId) return timer.id;
  }
  return std::nullopt;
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

void WindowTimers::Arm(const Timer& timer) {
  if (timer.period == 0) return;
  if (SetTimer(owner_, EventId(timer), timer.period, nullptr) == 0) {
    MessageBoxW(owner_, L"Not enough timers available", L"Quiverly", MB_OK | MB_ICONERROR);
  }
}
