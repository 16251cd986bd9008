#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "Desktop.h"

namespace quiverly {

class QtMainWindow;

// What every backend's start-up glue shares.

// A backend's desktop, and what the backend does once the window is shown,
// before the event loop: hooks its connection into the loop, or tells the
// user what will not work.
struct OpenedDesktop {
  std::unique_ptr<Desktop> desktop;
  std::function<void(QtMainWindow& window)> started;
};

// Before the application object exists: the window goes to the compositor
// directly, where the user's windows are (GNOME may run without XWayland);
// the user can still ask for XWayland with QT_QPA_PLATFORM=xcb.
void PreferNativeWaylandWindow();

// The one way the program ends on an error, at start-up or when the display
// goes: "quiverly: <what>" as one line on standard error and status 1. The
// display may be gone, so nothing is torn down through it. Safe from any
// thread: when two notice at once, one says it and the other waits for the end.
[[noreturn]] void EndWithError(std::string_view what);

}  // namespace quiverly
