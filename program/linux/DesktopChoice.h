#pragma once

// Where the program moves and clicks the pointer, chosen once at start, before
// the window exists (the window's platform follows from it).
enum class LinuxBackend {
  X11,       // an X11 session: Xlib and XTest
  Portal,    // a Wayland session with the RemoteDesktop portal (GNOME, KDE Plasma)
  XWayland,  // a Wayland session with neither: X11 through XWayland, over X11 windows only
};

[[nodiscard]] LinuxBackend ChooseBackend();
