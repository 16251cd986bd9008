#pragma once

namespace quiverly {

// Whether the compositor named by WAYLAND_DISPLAY offers to draw the frames
// of the windows itself (the xdg-decoration protocol: Sway, KWin and most
// others; not mutter). False when there is no compositor to ask.
[[nodiscard]] bool CompositorOffersServerDecorations();

}  // namespace quiverly
