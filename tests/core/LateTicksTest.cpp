#include <gtest/gtest.h>

#include <cstdint>

#include "LateTicks.h"

using namespace quiverly;

namespace {

// A timer whose first unticked deadline is at 100, woken at `now`. The
// Windows timers count the deadlines passed on their own grid; the Linux
// timer is told the same count by the kernel. Either way the count decides
// what is owed.
TEST(LateTicks, AWakeUpOwesTheFirstAndTheLastDeadlinePassed) {
  const struct {
    const char* what;
    std::int64_t period;
    std::int64_t now;
    std::int64_t passed;
    std::int64_t owed;
  } cases[] = {
      {"a little early by another clock", 10, 97, 1, 1},
      {"on time", 10, 100, 1, 1},
      {"late within the period", 10, 109, 1, 1},
      {"the next deadline just reached", 10, 110, 2, 2},
      {"the next deadline just gone by", 10, 112, 2, 2},
      {"a full period past the next one", 10, 120, 3, 2},
      {"stalled over many periods", 10, 1'234, 114, 2},
      {"1 ms in 100 ns units, stalled for an hour", 10'000, 100 + 36'000'000'000, 3'600'001, 2},
      {"one-unit period", 1, 105, 6, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DeadlinesPassed(100, c.period, c.now), c.passed);
    EXPECT_EQ(TicksOwed(c.passed), c.owed);
  }
}

TEST(LateTicks, NothingPassedOwesNothing) { EXPECT_EQ(TicksOwed(0), 0); }

}  // namespace
