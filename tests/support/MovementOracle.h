#pragma once

#include <array>
#include <cstdint>

// What the movement tick does, written out once for every test that checks
// it, from the core's to the end-to-end ones, and printed for the tests in
// other languages (movement-oracle). Literal values: no test computes its
// expectation the way the program does.

// Randomized mode from a fresh start: the offset along the diagonal at each
// tick, which is also MoveStep after it. The first places the cursor where it
// already is.
inline constexpr std::array<std::int32_t, 12> kRandomizedSteps{0, 3, -2, 1, -1, -2, -4, -1, 3, 2, -1, 2};

// Small mode from any MoveStep but 1: the offset along the diagonal at each tick.
inline constexpr std::array<std::int32_t, 4> kSmallSteps{1, -1, 1, -1};

// Circle mode: the step taken at an angle (MoveStep after the tick, in
// radians), 10 pixels rounded to the nearest pixel.
struct CircleStep {
  std::int32_t angle;
  std::int32_t dx;
  std::int32_t dy;
};
inline constexpr std::array<CircleStep, 18> kCircleSteps{{
    {-3, -10, -1},  // after a randomized tick left MoveStep at -4
    {0, 10, 0},
    {1, 5, 8},
    {2, -4, 9},
    {3, -10, 1},
    {4, -7, -8},
    {5, 3, -10},
    {6, 10, -3},
    {7, 8, 7},
    {8, -1, 10},
    {9, -9, 4},
    {10, -8, -5},
    {11, 0, -10},
    {12, 8, -5},
    {13, 9, 4},
    {14, 1, 10},
    {15, -8, 7},
    {360, -3, 10},  // the last step before the wrap
}};

// The step at an angle of the table; throws std::out_of_range for another.
[[nodiscard]] const CircleStep& CircleStepAt(std::int32_t angle);
