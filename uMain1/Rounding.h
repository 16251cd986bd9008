#pragma once

#include <cmath>
#include <cstdint>

namespace quiverly {

// Nearest integer, halves to even: the default floating-point rounding mode,
// which the program never changes.
inline std::int64_t RoundHalfToEven(double value) { return std::llrint(value); }

}  // namespace quiverly
