#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "StoredLayout.h"

namespace quiverly {

// The stored face at `dpi`, at the stored height scaled: a negative height
// asks for the character height, without internal leading. Where the system
// draws the captions that their controls place by measure (group boxes',
// right-aligned labels') wider than it measures them, one pixel less, if
// they are drawn as measured there. (Wine draws its own Tahoma at some sizes
// with glyphs hinted wider than the extents it reports: at 14 pixels, an "m"
// 13 pixels apart, measured as 11.)
[[nodiscard]] HFONT MakeFont(const FontSpec& font, UINT dpi);

// The stored face at a character height of `pixelHeight`.
[[nodiscard]] HFONT FontAtHeight(const FontSpec& font, int pixelHeight);

// The face that the font mapper draws `font` in: the stored one, or what the
// system puts in for it when it is missing.
[[nodiscard]] std::wstring DrawnFace(HFONT font);

// The extent of `text` in `font` on `control`'s device (the screen's when
// null), as the system measures it: on one line (what a label sized to its
// text occupies), or broken into lines `wrapWidth` wide.
[[nodiscard]] SIZE TextSize(HWND control, HFONT font, std::string_view text,
                            std::optional<int> wrapWidth = std::nullopt);

// The same extent, grown to where the text's ink ends as the system draws it.
[[nodiscard]] SIZE DrawnTextSize(HWND control, HFONT font, std::string_view text,
                                 std::optional<int> wrapWidth = std::nullopt);

}  // namespace quiverly
