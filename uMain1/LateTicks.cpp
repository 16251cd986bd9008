/*
 * Counts a timer's passed deadlines and caps the ticks owed.
 */
#include "LateTicks.h"

#include <algorithm>

namespace quiverly {

std::int64_t TicksOwed(std::int64_t deadlinesPassed) { return std::clamp<std::int64_t>(deadlinesPassed, 0, 2); }

std::int64_t DeadlinesPassed(std::int64_t first, std::int64_t period, std::int64_t now) {
  if (now < first) return 1;
  // First 100, period 50, now 210: 110 / 50 + 1 = 3.
  return (now - first) / period + 1;
}

}  // namespace quiverly
