#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "StoredLayout.h"

namespace quiverly {

// The stored face at `dpi`. A negative height asks for the character height,
// without internal leading.
[[nodiscard]] HFONT MakeFont(const FontSpec& font, UINT dpi);

// The face that the font mapper draws `font` in: the stored one, or what the
// system puts in for it when it is missing.
[[nodiscard]] std::wstring DrawnFace(HFONT font);

// The extent of `text` in `font` on `control`'s device (the screen's when
// null): on one line (what a label sized to its text occupies), or broken
// into lines `wrapWidth` wide.
[[nodiscard]] SIZE TextSize(HWND control, HFONT font, std::string_view text,
                            std::optional<int> wrapWidth = std::nullopt);

}  // namespace quiverly
