#include "TextMetrics.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "Dpi.h"
#include "WideText.h"

namespace quiverly {

namespace {

bool SameFont(const FontSpec& a, const FontSpec& b) { return a.face == b.face && a.pixelHeight == b.pixelHeight; }

// The texts in `font` that their controls place or clip by the extent the
// system measures, whatever room they are given: a group box's caption (cut
// at its measured end) and a right-aligned label's (set in from the right
// edge by its measured width), the latter with every digit in place of its
// number, so that any value it shows is drawn with the glyphs tried here.
// Other captions are held by their boxes, which the fit rule sizes to their
// ink.
std::vector<std::string> TextsPlacedByExtent(const FontSpec& font) {
  std::vector<std::string> texts;
  for (const ControlSpec& control : StoredControls()) {
    const FontSpec& own = control.ownFont ? *control.ownFont : StoredWindow().font;
    if (control.text.empty() || !SameFont(own, font)) continue;
    if (control.kind == ControlKind::GroupBox || control.kind == ControlKind::RadioGroup) {
      texts.emplace_back(control.text);
    } else if (control.kind == ControlKind::Label && control.alignment == TextAlignment::Right) {
      const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
      const std::string_view value = control.text;
      const auto first = std::ranges::find_if(value, isDigit);
      const auto last = std::find_if_not(first, value.end(), isDigit);
      texts.emplace_back(control.text);
      texts.push_back(std::string(value.begin(), first) + "0123456789" + std::string(last, value.end()));
    }
  }
  return texts;
}

bool DrawnAsMeasured(HFONT font, const std::vector<std::string>& texts) {
  return std::ranges::all_of(texts, [font](const std::string& text) {
    const SIZE measured = TextSize(nullptr, font, text);
    const SIZE drawn = DrawnTextSize(nullptr, font, text);
    return drawn.cx <= measured.cx && drawn.cy <= measured.cy;
  });
}

}  // namespace

HFONT FontAtHeight(const FontSpec& font, int pixelHeight) {
  return CreateFontW(-pixelHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, Widen(font.face).c_str());
}

HFONT MakeFont(const FontSpec& font, UINT dpi) {
  const int height = Scale(font.pixelHeight, dpi);
  const HFONT scaled = FontAtHeight(font, height);
  const std::vector<std::string> texts = TextsPlacedByExtent(font);
  if (height <= 1 || DrawnAsMeasured(scaled, texts)) return scaled;
  const HFONT smaller = FontAtHeight(font, height - 1);
  if (!DrawnAsMeasured(smaller, texts)) {
    DeleteObject(smaller);
    return scaled;
  }
  DeleteObject(scaled);
  return smaller;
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

SIZE DrawnTextSize(HWND control, HFONT font, std::string_view text, std::optional<int> wrapWidth) {
  const SIZE extent = TextSize(control, font, text, wrapWidth);
  if (extent.cx <= 0 || extent.cy <= 0) return extent;
  // Black on white in a bitmap with room all round, drawn as a control draws
  // it; the ink's far edges from the text's origin.
  const LONG pad = extent.cy;
  const LONG lineWidth = std::max<LONG>(extent.cx, wrapWidth.value_or(0));
  const LONG width = lineWidth + 2 * pad;
  const LONG height = extent.cy + 2 * pad;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  const HDC reference = GetDC(control);
  const HDC dc = CreateCompatibleDC(reference);
  ReleaseDC(control, reference);
  void* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) {
    DeleteDC(dc);
    return extent;
  }
  const HGDIOBJ previousBitmap = SelectObject(dc, bitmap);
  const HGDIOBJ previousFont = SelectObject(dc, font);
  const RECT all{0, 0, width, height};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SetTextColor(dc, RGB(0, 0, 0));
  SetBkMode(dc, TRANSPARENT);
  const std::wstring wide = Widen(text);
  RECT at{pad, pad, pad + lineWidth, pad + extent.cy};
  DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &at,
            DT_NOCLIP | DT_NOPREFIX | (wrapWidth ? DT_WORDBREAK : DT_SINGLELINE));
  GdiFlush();
  LONG right = 0;
  LONG bottom = 0;
  const auto* pixels = static_cast<const std::uint32_t*>(bits);
  for (LONG y = 0; y < height; ++y) {
    for (LONG x = 0; x < width; ++x) {
      if ((pixels[y * width + x] & 0xFFFFFFu) == 0xFFFFFFu) continue;
      right = std::max(right, x + 1 - pad);
      bottom = std::max(bottom, y + 1 - pad);
    }
  }
  SelectObject(dc, previousFont);
  SelectObject(dc, previousBitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return SIZE{std::max(extent.cx, right), std::max(extent.cy, bottom)};
}

}  // namespace quiverly
