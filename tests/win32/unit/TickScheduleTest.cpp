#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "TickSchedule.h"

using namespace quiverly;

namespace {

struct GridCase {
  const char* what;
  std::int64_t previous;
  std::int64_t period;
  std::int64_t now;
  std::int64_t expected;
};

void PrintTo(const GridCase& c, std::ostream* out) {
  *out << c.what << ": previous " << c.previous << ", period " << c.period << ", now " << c.now;
}

class NextDeadlineTest : public testing::TestWithParam<GridCase> {};

TEST_P(NextDeadlineTest, StaysOnTheGridAndAtMostAPeriodOverdue) {
  const GridCase& c = GetParam();
  const std::int64_t next = NextDeadline(c.previous, c.period, c.now);
  EXPECT_EQ(next, c.expected);
  EXPECT_GT(next, c.now - c.period);
  EXPECT_EQ((next - c.previous) % c.period, 0);
}

INSTANTIATE_TEST_SUITE_P(Grid, NextDeadlineTest,
                         testing::Values(GridCase{"handled at once", 1000, 10, 1000, 1010},
                                         GridCase{"handled late within the period", 1000, 10, 1007, 1010},
                                         GridCase{"next deadline just gone by", 1000, 10, 1012, 1010},
                                         GridCase{"next deadline a full period gone by", 1000, 10, 1020, 1020},
                                         GridCase{"stalled over several periods", 1000, 10, 1053, 1050},
                                         GridCase{"stalled for a long time", 0, 10'000, 3'600'005'000, 3'600'000'000},
                                         GridCase{"one-unit period", 5, 1, 5, 6}),
                         [](const testing::TestParamInfo<GridCase>& info) {
                           std::string name = info.param.what;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

// Delivers ticks the way the message loop does: whenever the deadline has
// been reached at one of the moments the loop looks, one tick, then Advance.
std::vector<std::int64_t> Deliver(TickSchedule& schedule, const std::vector<std::int64_t>& looks) {
  std::vector<std::int64_t> ticks;
  for (std::int64_t now : looks) {
    if (now < schedule.Deadline()) continue;
    ticks.push_back(now);
    schedule.Advance(now);
  }
  return ticks;
}

TEST(TickSchedule, LateHandlingDoesNotDrift) {
  TickSchedule schedule;
  schedule.Start(10, 0);
  // Every tick handled 3 units late: the deadlines stay at 10, 20, 30, ...
  const auto ticks = Deliver(schedule, {13, 23, 33, 43});
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{13, 23, 33, 43}));
  EXPECT_EQ(schedule.Deadline(), 50);
}

TEST(TickSchedule, AWakeUpSlightlyPastTheNextDeadlineLosesNoTick) {
  TickSchedule schedule;
  schedule.Start(10, 0);
  // Woken at 21 for the deadline at 10: the one at 20 is due at once.
  EXPECT_EQ(Deliver(schedule, {21, 22, 29, 30}), (std::vector<std::int64_t>{21, 22, 30}));
}

TEST(TickSchedule, AStalledLoopGetsNoBurst) {
  TickSchedule schedule;
  schedule.Start(10, 0);
  // The loop is blocked from 5 to 95: nine deadlines pass unseen. When it
  // looks again, and keeps looking often, it gets the late tick, the one
  // deadline less than a period overdue (90), and then the grid: 100, 110.
  const auto ticks = Deliver(schedule, {5, 95, 96, 97, 99, 100, 101, 105, 110});
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{95, 96, 100, 110}));
  EXPECT_EQ(schedule.Deadline(), 120);
}

TEST(TickSchedule, AChangedPeriodRestartsAFullPeriodFromNow) {
  TickSchedule schedule;
  schedule.Start(500, 0);
  schedule.Start(10'000, 300);
  EXPECT_EQ(schedule.Period(), 10'000);
  EXPECT_EQ(schedule.Deadline(), 10'300);
  // The old deadline at 500 no longer ticks; the new grid runs from 10 300.
  EXPECT_EQ(Deliver(schedule, {500, 1000, 10'300, 20'300}), (std::vector<std::int64_t>{10'300, 20'300}));
}

// A timer that slept wakes on the grid it kept: the first grid point after
// the moment it wakes, however long it slept, never one already gone by.
TEST(TickSchedule, ResumesOnItsGridAfterSleeping) {
  const struct {
    const char* what;
    std::int64_t now;
    std::int64_t expected;
  } cases[] = {
      {"woken before the deadline", 3, 10},         {"woken on the deadline", 10, 20},
      {"woken within the next period", 14, 20},     {"woken just before a grid point", 39, 40},
      {"slept for many periods", 123'456, 123'460},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TickSchedule schedule;
    schedule.Start(10, 0);
    schedule.Resume(c.now);
    EXPECT_EQ(schedule.Deadline(), c.expected);
    // Delivered from there on as before.
    EXPECT_EQ(Deliver(schedule, {c.expected, c.expected + 10}),
              (std::vector<std::int64_t>{c.expected, c.expected + 10}));
  }
}

}  // namespace
