/*
 * Finds a circle step by searching the table for its angle, as the angles have gaps.
 */
#include "MovementOracle.h"

#include <algorithm>
#include <stdexcept>
#include <string>

const CircleStep& CircleStepAt(std::int32_t angle) {
  const auto* found = std::ranges::find(kCircleSteps, angle, &CircleStep::angle);
  if (found == kCircleSteps.end()) throw std::out_of_range("no circle step at angle " + std::to_string(angle));
  return *found;
}
