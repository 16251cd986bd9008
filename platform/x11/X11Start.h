#pragma once

#include "DesktopStart.h"

namespace quiverly {

// The desktop on the X server of an X11 session, with the window there too.
// Throws std::runtime_error when the server cannot serve (X11Desktop::Open).
[[nodiscard]] OpenedDesktop StartOnX11();

// The same on XWayland, under a Wayland compositor that offers no way to move
// the pointer: it reaches only X11 windows, which the user is told once.
[[nodiscard]] OpenedDesktop StartOnXWayland();

}  // namespace quiverly
