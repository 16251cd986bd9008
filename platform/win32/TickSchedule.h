#pragma once

#include <cstdint>

namespace quiverly {

// When a timer's ticks are due, on a fixed grid: every deadline is the one
// before it plus the period, so late handling never adds up to drift. Times
// and periods are in any one unit (the Windows timers use WindowTimers::Now()'s).
class TickSchedule {
 public:
  // Starts counting `period` from now: the next tick one full period away,
  // and the grid runs from there.
  void Start(std::int64_t period, std::int64_t now);

  // The deadline was reached (the tick is being delivered at `now`): moves
  // to the next deadline that the late-tick rule (LateTicks.h) owes, which
  // may be one already passed, to be delivered at once.
  void Advance(std::int64_t now);

  // After a spell in which nothing was delivered (the timer slept): moves to
  // the first grid point later than `now`, so that the timer wakes on the
  // grid it kept, not a full period from now.
  void Resume(std::int64_t now);

  [[nodiscard]] std::int64_t Period() const { return period_; }
  [[nodiscard]] std::int64_t Deadline() const { return deadline_; }

 private:
  std::int64_t period_ = 0;
  std::int64_t deadline_ = 0;
};

// The deadline owed after the tick for `previous` on its grid (spacing
// `period`, which must be positive): the first one later than `now - period`.
[[nodiscard]] std::int64_t NextDeadline(std::int64_t previous, std::int64_t period, std::int64_t now);

}  // namespace quiverly
