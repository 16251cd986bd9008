#pragma once

#include <string>
#include <string_view>

namespace quiverly {

// UTF-8 text (the layout's, an error's what()) as the wide text of the W calls.
[[nodiscard]] std::wstring Widen(std::string_view text);

}  // namespace quiverly
