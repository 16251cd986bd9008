#pragma once

#include <cstdint>

namespace quiverly {

// The fixed-start linear congruential generator: every run draws the same
// sequence, which is what makes the randomized jiggle reproducible.
class RandomSource {
 public:
  // Advances the state and yields a value in 0..range-1.
  std::uint32_t Draw(std::uint32_t range);

  [[nodiscard]] std::uint32_t State() const { return state_; }

 private:
  std::uint32_t state_ = 0;
};

}  // namespace quiverly
