#pragma once

#include <string_view>

namespace quiverly {

// The texts of the error boxes that both front ends show, so that a user sees
// the same words on every system. The box's caption is the window's caption.
inline constexpr std::string_view kNotEnoughTimersText = "Not enough timers available";

}  // namespace quiverly
