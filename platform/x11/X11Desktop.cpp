#include "X11Desktop.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

namespace quiverly {

namespace {

constexpr unsigned int kLeftButton = 1;
constexpr int kLeastColourDepth = 15;

const char* VisualClassName(int visualClass) {
  switch (visualClass) {
    case StaticGray:
      return "StaticGray";
    case GrayScale:
      return "GrayScale";
    case StaticColor:
      return "StaticColor";
    case PseudoColor:
      return "PseudoColor";
    case TrueColor:
      return "TrueColor";
    case DirectColor:
      return "DirectColor";
    default:
      return "unknown";
  }
}

}  // namespace

std::unique_ptr<X11Desktop> X11Desktop::Open() {
  const char* name = std::getenv("DISPLAY");
  const std::string quoted = std::string("\"") + (name != nullptr ? name : "") + "\"";
  Display* display = XOpenDisplay(name);
  if (display == nullptr) {
    throw std::runtime_error("cannot open the X display " + quoted + "; check DISPLAY and that the server runs");
  }
  // Closes the connection when a check below fails.
  std::unique_ptr<X11Desktop> desktop(new X11Desktop(display));
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) {
    throw std::runtime_error("the X display " + quoted + " has no XTEST extension, so Quiverly cannot click there");
  }
  // Qt draws only with true-colour visuals; on a colour-mapped screen its
  // painting fails deep inside.
  const Visual* visual = DefaultVisual(display, DefaultScreen(display));
  const int depth = DefaultDepth(display, DefaultScreen(display));
  if ((visual->c_class != TrueColor && visual->c_class != DirectColor) || depth < kLeastColourDepth) {
    throw std::runtime_error("the X display " + quoted + " shows " + std::to_string(depth) + "-bit " +
                             VisualClassName(visual->c_class) +
                             "; Quiverly draws only in true colour of 15 bits or more (an X server at depth 24)");
  }
  // Our own fake input must not be held back by another client's grab of
  // the server (XTest events are delivered like real ones otherwise).
  if (XTestGrabControl(display, True) == 0) {
    throw std::runtime_error("the X display " + quoted +
                             " refused XTEST's grab control, so Quiverly cannot click there");
  }
  return desktop;
}

std::unique_ptr<X11Desktop> X11Desktop::Adopt(Display* display) {
  return std::unique_ptr<X11Desktop>(new X11Desktop(display));
}

X11Desktop::X11Desktop(Display* display) : display_(display) {}

void X11Desktop::Check(int status, std::string_view call) {
  if (status != 0) {
    failing_ = false;
    return;
  }
  if (std::exchange(failing_, true) || !tell_) return;
  tell_("The X server did not take Quiverly's click (" + std::string(call) +
        " failed), so Quiverly cannot click on this display.");
}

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
  if (Has(flags, MouseEventFlags::LeftDown)) {
    Check(XTestFakeButtonEvent(display_, kLeftButton, True, CurrentTime), "XTestFakeButtonEvent");
  }
  if (Has(flags, MouseEventFlags::LeftUp)) {
    Check(XTestFakeButtonEvent(display_, kLeftButton, False, CurrentTime), "XTestFakeButtonEvent");
  }
  XFlush(display_);
}

}  // namespace quiverly
