#include "TickSchedule.h"

namespace quiverly {

std::int64_t NextDeadline(std::int64_t previous, std::int64_t period, std::int64_t now) {
  const std::int64_t next = previous + period;
  const std::int64_t oldestKept = now - period;
  if (next > oldestKept) return next;
  // Skip every grid point that is more than a period overdue.
  return next + ((oldestKept - next) / period + 1) * period;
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
