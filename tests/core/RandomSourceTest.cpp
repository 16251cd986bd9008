/*
 * Pins the generator's states and scaled values, on which the randomized movement sequence rests.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "RandomSource.h"

using namespace quiverly;

namespace {

TEST(RandomSource, StartsAtZeroAndFollowsTheCongruenceModulo2To32) {
  struct Draw {
    std::uint32_t state;
    std::uint32_t value;
  };
  RandomSource random;
  EXPECT_EQ(random.State(), 0u);
  // Each state is the last times 134775813 plus 1, modulo 2^32. The value is state * 5 / 2^32
  // rounded down: 3698175007 gives 4.
  for (const Draw& expected : {Draw{1, 0}, Draw{134775814, 0}, Draw{3698175007, 4}, Draw{870078620, 1},
                               Draw{1172187917, 1}, Draw{2884733762, 3}}) {
    EXPECT_EQ(random.Draw(5), expected.value);
    EXPECT_EQ(random.State(), expected.state);
  }
}

TEST(RandomSource, YieldsTheHighHalfOfTheWideProduct) {
  RandomSource random;
  random.Draw(1);
  random.Draw(1);
  random.Draw(1);  // state 3698175007
  // 3698175007 * 4294967295 / 2^32 would overflow a 32-bit product.
  EXPECT_EQ(random.Draw(0xFFFFFFFFu), 870078619u);  // next state 870078620, times (2^32 - 1), high half
}

}  // namespace
