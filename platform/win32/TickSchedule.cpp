#include "TickSchedule.h"

#include "LateTicks.h"

namespace quiverly {

std::int64_t NextDeadline(std::int64_t previous, std::int64_t period, std::int64_t now) {
  // The tick for `previous` is the first owed; a second one owed is the last
  // deadline passed, else the grid goes on after `now`.
  const std::int64_t passed = DeadlinesPassed(previous, period, now);
  const std::int64_t owedAfterThis = TicksOwed(passed) - 1;
  return previous + (passed - owedAfterThis) * period;
}

void TickSchedule::Start(std::int64_t period, std::int64_t now) {
  period_ = period;
  deadline_ = now + period;
}

void TickSchedule::Advance(std::int64_t now) {
  if (period_ > 0) deadline_ = NextDeadline(deadline_, period_, now);
}

void TickSchedule::Resume(std::int64_t now) {
  if (period_ > 0 && deadline_ <= now) deadline_ += ((now - deadline_) / period_ + 1) * period_;
}

}  // namespace quiverly
