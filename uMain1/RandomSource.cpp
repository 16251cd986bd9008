#include "RandomSource.h"

namespace quiverly {

std::uint32_t RandomSource::Draw(std::uint32_t range) {
  state_ = state_ * 134775813u + 1u;  // unsigned, so this wraps modulo 2^32
  return static_cast<std::uint32_t>((std::uint64_t{state_} * range) >> 32);
}

}  // namespace quiverly
