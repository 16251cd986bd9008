// Prints the movement tables for tests in other languages, one a line:
// "randomized" or "small" and the diagonal offsets, or "circle" and an
// angle with its step.

#include <cstdio>

#include "MovementOracle.h"

int main() {
  std::printf("randomized");
  for (const std::int32_t step : kRandomizedSteps) std::printf(" %d", step);
  std::printf("\nsmall");
  for (const std::int32_t step : kSmallSteps) std::printf(" %d", step);
  std::printf("\n");
  for (const CircleStep& step : kCircleSteps) std::printf("circle %d %d %d\n", step.angle, step.dx, step.dy);
}
