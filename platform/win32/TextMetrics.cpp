#include "TextMetrics.h"

#include <cstdint>
#include <string>
#include <vector>

#include "Dpi.h"
#include "WideText.h"

namespace quiverly {

HFONT MakeFont(const FontSpec& font, UINT dpi) {
  return CreateFontW(-Scale(font.pixelHeight, dpi), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET,
                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                     Widen(font.face).c_str());
}

std::wstring DrawnFace(HFONT font) {
  const HDC dc = GetDC(nullptr);
  const HGDIOBJ previous = SelectObject(dc, font);
  // The family named in the font file itself: the face's name as asked for
  // may stay on a face that stands in for it.
  std::wstring family;
  if (const UINT size = GetOutlineTextMetricsW(dc, 0, nullptr); size >= sizeof(OUTLINETEXTMETRICW)) {
    std::vector<BYTE> buffer(size);
    auto* metrics = reinterpret_cast<OUTLINETEXTMETRICW*>(buffer.data());
    if (GetOutlineTextMetricsW(dc, size, metrics) != 0) {
      family =
          reinterpret_cast<const wchar_t*>(buffer.data() + reinterpret_cast<std::uintptr_t>(metrics->otmpFamilyName));
    }
  }
  SelectObject(dc, previous);
  ReleaseDC(nullptr, dc);
  return family;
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

}  // namespace quiverly
