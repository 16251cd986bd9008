#pragma once

#include <functional>
#include <memory>

#include "Desktop.h"

class QtMainWindow;

// The desktop that moves and clicks, chosen once at start from the session:
// on X11, the X server; on Wayland, the compositor's virtual pointer where it
// offers one, else the desktop portal's RemoteDesktop session (GNOME, KDE
// Plasma), else the X server of XWayland, which reaches X11 windows only.
struct DesktopChoice {
  std::unique_ptr<Desktop> desktop;
  // Runs once the window is shown, before the event loop: hooks the
  // desktop's connection into the loop, or tells the user what will not work.
  std::function<void(QtMainWindow& window)> started;
};

// Also picks the Qt platform that goes with the desktop, so it must run
// before the application object exists. Throws std::runtime_error with one
// sentence when no desktop can be reached.
[[nodiscard]] DesktopChoice ChooseDesktop();
