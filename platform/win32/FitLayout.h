#pragma once

#include <map>
#include <span>

#include "ControlId.h"
#include "StoredLayout.h"

namespace quiverly {

// The Windows window's fit rule: where each control goes at a resolution,
// grown to hold its caption as the system draws it, and the client area that
// holds them all. Plain C++ (no windows.h), so that its tests run natively
// too; the window measures the captions and applies the result.

struct PixelSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

struct PixelRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// A length designed at 96 pixels per inch, at `dpi`: rounded to the nearest
// pixel, halves away from zero, as the system's MulDiv rounds.
[[nodiscard]] int ScaleToDpi(int designPixels, unsigned dpi);

// One caption, measured in the font its control draws it in at the layout's
// resolution, as far as its ink reaches.
struct MeasuredCaption {
  PixelSize text;  // on one line; a word-wrapped label's broken at its scaled width
  int beside = 0;  // before the text on its line: a check box's or radio button's box and the gap
};

struct FittedLayout {
  std::map<ControlId, PixelRect> rects;  // each in its parent's client area; timers have none
  PixelSize client;
};

// The layout of `controls` (in creation order, parents before their
// children) in `window` at `dpi`. `asDesigned`: drawn in the stored face at
// 96 DPI, where the stored sizes hold their captions as the designer measured
// them, so that only labels sized to their text look at `captions`. A
// control without a measured caption keeps its scaled size.
[[nodiscard]] FittedLayout FitLayout(const WindowSpec& window, std::span<const ControlSpec> controls, unsigned dpi,
                                     bool asDesigned, const std::map<ControlId, MeasuredCaption>& captions);

}  // namespace quiverly
