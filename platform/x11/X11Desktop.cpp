#include "X11Desktop.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>

namespace {

constexpr unsigned int kLeftButton = 1;

bool Has(std::uint32_t flags, MouseEventFlags flag) { return (flags & static_cast<std::uint32_t>(flag)) != 0; }

}  // namespace

std::unique_ptr<X11Desktop> X11Desktop::Open(std::string& error) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    error = "no X display: DISPLAY is not set";
    return nullptr;
  }
  Display* display = XOpenDisplay(name);
  if (display == nullptr) {
    error = std::string("cannot open the X display \"") + name + "\"";
    return nullptr;
  }
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
    XCloseDisplay(display);
    error = std::string("the X display \"") + name + "\" has no XTEST extension, so clicks cannot be sent";
    return nullptr;
  }
  // Our own fake input must not be held back by another client's grab of
  // the server (XTest events are delivered like real ones otherwise).
  XTestGrabControl(display, True);
  return std::unique_ptr<X11Desktop>(new X11Desktop(display));
}

X11Desktop::X11Desktop(Display* display) : display_(display) {}

X11Desktop::~X11Desktop() { XCloseDisplay(display_); }

std::optional<ScreenPoint> X11Desktop::GetCursorPos() {
  Window root = 0;
  Window child = 0;
  int rootX = 0;
  int rootY = 0;
  int windowX = 0;
  int windowY = 0;
  unsigned int mask = 0;
  // False: the pointer is on another screen, where our root coordinates mean
  // nothing.
  if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &windowX, &windowY, &mask)) {
    return std::nullopt;
  }
  return ScreenPoint{rootX, rootY};
}

void X11Desktop::SetCursorPos(std::int32_t x, std::int32_t y) {
  XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
  XFlush(display_);
}

void X11Desktop::mouse_event(std::uint32_t flags, std::uint32_t, std::uint32_t, std::uint32_t, std::uintptr_t) {
  // Flags we do not know of are left alone, as the system does with flags
  // that do not apply.
  if (Has(flags, MouseEventFlags::LeftDown)) XTestFakeButtonEvent(display_, kLeftButton, True, CurrentTime);
  if (Has(flags, MouseEventFlags::LeftUp)) XTestFakeButtonEvent(display_, kLeftButton, False, CurrentTime);
  XFlush(display_);
}
