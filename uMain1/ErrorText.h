#pragma once

#include <string_view>

namespace quiverly {

// The texts of the error boxes that both front ends show, so that a user sees
// the same words on every system.
inline constexpr std::string_view kNotEnoughTimersText = "Not enough timers available";

// The title of every box either front end shows. Not the window's own caption:
// KWin numbers a second window titled like the main one ("Quiverly <2>").
inline constexpr std::string_view kErrorBoxTitle = "Quiverly notice";

}  // namespace quiverly
