#include "TextMetrics.h"

#include <string>

#include "Dpi.h"
#include "WideText.h"

HFONT MakeFont(const FontSpec& font, UINT dpi) {
  return CreateFontW(-Scale(font.pixelHeight, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                     Widen(font.face).c_str());
}

SIZE TextSize(HWND control, HFONT font, std::string_view text, std::optional<int> wrapWidth) {
  const std::wstring wide = Widen(text);
  const HDC dc = GetDC(control);
  const HGDIOBJ previous = SelectObject(dc, font);
  RECT extent{0, 0, wrapWidth.value_or(0), 0};
  DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &extent,
            DT_CALCRECT | DT_NOPREFIX | (wrapWidth ? DT_WORDBREAK : DT_SINGLELINE));
  SelectObject(dc, previous);
  ReleaseDC(control, dc);
  return SIZE{extent.right - extent.left, extent.bottom - extent.top};
}
