#pragma once

#include <cstdint>

namespace quiverly {

// What a periodic timer owes when it wakes late. Its deadlines lie on a grid,
// each the one before plus the period. Of the deadlines that went by since its
// last tick, a wake-up owes the first (the one it woke for) and the last,
// which is less than a period overdue; those between are dropped. So a wake-up
// a little late costs no tick, and a stalled loop gets at most one extra tick,
// never a burst; the next comes on the grid. Every timer of the program keeps
// this one rule, whoever counts its deadlines.

// The ticks owed for `deadlinesPassed` deadlines gone by since the last tick.
[[nodiscard]] std::int64_t TicksOwed(std::int64_t deadlinesPassed);

// How many deadlines of the grid from `first` on, spaced `period` apart
// (positive), have been reached at `now`: at least one, the one the wake-up
// is for, even when a clock other than the one that woke it still reads a
// little short of it.
[[nodiscard]] std::int64_t DeadlinesPassed(std::int64_t first, std::int64_t period, std::int64_t now);

}  // namespace quiverly
