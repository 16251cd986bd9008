#pragma once

#include <windows.h>

#include "FitLayout.h"

namespace quiverly {

// Per-monitor DPI helpers. The calls that answer per monitor exist from
// Windows 10 1607 on and are looked up at run time, so that the program
// still starts where they are missing and falls back to the system DPI.

[[nodiscard]] UINT WindowDpi(HWND window);

// The outer size of a window whose client area is `client` at `dpi`.
[[nodiscard]] SIZE WindowSizeForClient(SIZE client, DWORD style, DWORD exStyle, UINT dpi);

// A length designed at 96 pixels per inch, at `dpi` (rounded as the fit rule
// rounds).
[[nodiscard]] inline int Scale(int designPixels, UINT dpi) { return ScaleToDpi(designPixels, dpi); }

}  // namespace quiverly
