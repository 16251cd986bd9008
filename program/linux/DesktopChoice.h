#pragma once

#include <functional>
#include <string>

namespace quiverly {

// The desktops that can move and click for the program, one per kind of session.
enum class Backend {
  None,            // nothing can serve: no display to reach
  X11,             // the X server, through XTEST
  VirtualPointer,  // a wlroots compositor's virtual pointer
  Portal,          // the desktop portal's RemoteDesktop session (GNOME, KDE Plasma)
  XWayland,        // the X server of XWayland, which reaches X11 windows only
};

// What the session tells about itself. The offers are asked only when the
// answer can change the choice, since each reaches out to the desktop; an
// offer that is made but then fails to open throws.
struct SessionFacts {
  std::string sessionType;      // XDG_SESSION_TYPE, as set ("x11", "wayland", ...)
  bool waylandDisplay = false;  // WAYLAND_DISPLAY set
  bool display = false;         // DISPLAY set
  std::function<bool()> virtualPointerOffered;
  std::function<bool()> portalOffered;
};

// The desktop chosen once at start, as the first in the order of preference
// that the session can use and the desktop offers: on X11 the X server; on
// Wayland the compositor's virtual pointer, else the portal, else XWayland.
[[nodiscard]] Backend ChooseBackend(const SessionFacts& facts);

}  // namespace quiverly
