/*
 * Starts an Xvfb server and talks to it as an ordinary X client that both acts as the user and
 * watches the result. PrivateXServer learns its display number through a pipe and turns it into
 * the name that an XClient opens. Input goes in through XTEST; the window queries and NextEvent
 * read back what the server did. Methods that change something end with a round trip, so the
 * server has processed their requests on return, and events queued meanwhile stay there for
 * NextEvent.
 */
#include "XSession.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

// Never negative, because poll takes a negative timeout as "wait forever". Fractions are cut off,
// so less than 1 ms left counts as 0.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

PrivateXServer::PrivateXServer(const std::vector<std::string>& extraArguments) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv{
      "/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-dpi", "96", "-nolisten",
      "tcp",           "-noreset"};
  // Extra arguments follow the defaults, so a caller's own "-screen 0" comes after the one above.
  argv.insert(argv.end(), extraArguments.begin(), extraArguments.end());
  server_.emplace(argv, std::vector<std::string>{}, std::vector<std::string>{}, false, fds[1]);
  // With this copy left open, the pipe would not reach end of file if Xvfb died early, and the
  // loop below would wait out its 20 seconds.
  close(fds[1]);
  std::string number;
  const auto deadline = Clock::now() + milliseconds(20000);
  pollfd waitFor{fds[0], POLLIN, 0};
  // The number can arrive in pieces, and only the newline shows that it is whole: "1" may be the
  // start of "12\n", which becomes ":12". A timeout, an error or end of file leaves the loop
  // without the newline, and the check below throws.
  while (number.find('\n') == std::string::npos && poll(&waitFor, 1, RemainingMs(deadline)) > 0) {
    char c[16];
    const ssize_t n = read(fds[0], c, sizeof c);
    if (n <= 0) break;
    number.append(c, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not report a display");
  name_ = ":" + number.substr(0, number.find('\n'));
}

XClient::XClient(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
  if (display_ == nullptr) throw std::runtime_error("cannot open " + display);
  int a = 0, b = 0, c = 0, d = 0;
  if (!XTestQueryExtension(display_, &a, &b, &c, &d)) throw std::runtime_error("no XTEST on " + display);
  int event = 0, error = 0;
  // The opcode is kept because XInput 2 events arrive as GenericEvent, and NextEvent tells them
  // from other extensions' events by it.
  if (!XQueryExtension(display_, "XInputExtension", &xinputOpcode_, &event, &error)) {
    throw std::runtime_error("no XInputExtension on " + display);
  }
  // Tells the server which XInput version this client speaks, which has to happen before
  // SelectMotion selects XInput 2 events.
  int major = 2, minor = 0;
  if (XIQueryVersion(display_, &major, &minor) != Success) throw std::runtime_error("no XInput 2 on " + display);
}

// Listens to master devices only, so one movement is not reported a second time by the slave
// device behind it.
void XClient::SelectMotion(unsigned long window) {
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_Motion);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(display_, window, &mask, 1);
  XSync(display_, False);
}

XClient::~XClient() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

unsigned long XClient::Root() const { return DefaultRootWindow(display_); }

// Looks only at direct children of the root, so a window that a window manager has wrapped in a
// frame is not found. The title must match exactly. The list runs from the bottom of the stacking
// order to the top.
std::vector<unsigned long> XClient::ViewableWindows(const std::string& title) {
  std::vector<unsigned long> found;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display_, Root(), &root, &parent, &children, &count)) return found;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes;
    char* name = nullptr;
    if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable &&
        XFetchName(display_, children[i], &name) && name != nullptr && title == name) {
      found.push_back(children[i]);
    }
    if (name != nullptr) XFree(name);
  }
  if (children != nullptr) XFree(children);
  return found;
}

// Looks once before checking the deadline, so even a zero timeout finds a window that is already
// there.
std::optional<unsigned long> XClient::WaitForWindow(const std::string& title, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const std::vector<unsigned long> windows = ViewableWindows(title);
    if (!windows.empty()) return windows.front();
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

std::pair<int, int> XClient::Origin(unsigned long window) {
  int x = 0, y = 0;
  Window child = 0;
  XTranslateCoordinates(display_, window, Root(), 0, 0, &x, &y, &child);
  return {x, y};
}

std::pair<int, int> XClient::Size(unsigned long window) {
  XWindowAttributes attributes;
  XGetWindowAttributes(display_, window, &attributes);
  return {attributes.width, attributes.height};
}

std::pair<int, int> XClient::Pointer() {
  Window root = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  XQueryPointer(display_, Root(), &root, &child, &x, &y, &wx, &wy, &mask);
  return {x, y};
}

void XClient::MovePointer(int x, int y) {
  // Screen -1 means the one the pointer is on now.
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XSync(display_, False);
}

// The press lands wherever the pointer is, so MovePointer comes first. The button stays down until
// ReleaseLeft.
void XClient::PressLeft() {
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XSync(display_, False);
}

void XClient::ReleaseLeft() {
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
}

// The keysym only picks a physical key: XK_a and XK_A give the same keycode, so a capital needs
// shift set. Shift goes down first and up last so that the key's own events carry it. The keys go
// to the window with the input focus.
void XClient::Key(unsigned long keysym, bool shift) {
  const KeyCode shiftCode = XKeysymToKeycode(display_, XK_Shift_L);
  const KeyCode code = XKeysymToKeycode(display_, keysym);
  if (shift) XTestFakeKeyEvent(display_, shiftCode, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(display_, shiftCode, False, CurrentTime);
  XSync(display_, False);
}

// The window must be viewable, or the server answers with a BadMatch error.
void XClient::Focus(unsigned long window) {
  XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  XSync(display_, False);
}

// Plays the window manager's part. The state is written before the unmap, so a program that reacts
// to the unmap already finds itself marked iconic.
void XClient::Iconify(unsigned long window) {
  const Atom wmState = XInternAtom(display_, "WM_STATE", False);
  // Xlib takes format 32 data as an array of long, even where long has 64 bits.
  const long iconic[2] = {IconicState, 0L};  // and no icon window
  XChangeProperty(display_, window, wmState, wmState, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(iconic), 2);
  XUnmapWindow(display_, window);
  XSync(display_, False);
}

// Asks the program to close, as a window manager does; the server destroys nothing itself. With an
// empty event mask the message goes to the client that created the window.
void XClient::CloseWindow(unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XSync(display_, False);
}

unsigned long XClient::CreateCountingWindow(int x, int y, int width, int height) {
  XSetWindowAttributes attributes{};
  // Keeps a window manager from moving or framing the window, so it stays at the spot the caller
  // gave.
  attributes.override_redirect = True;
  attributes.background_pixel = WhitePixel(display_, DefaultScreen(display_));
  attributes.event_mask = ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
  const Window window = XCreateWindow(display_, Root(), x, y, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
  XMapRaised(display_, window);
  XSync(display_, False);
  // Input sent before the window is mapped would miss it. XWindowEvent takes only this window's
  // structure events and leaves others queued.
  for (;;) {
    XEvent event;
    XWindowEvent(display_, window, StructureNotifyMask, &event);
    if (event.type == MapNotify) break;
  }
  return window;
}

// Returns the next event of whatever type, so callers filter by type and window. XInput motion is
// turned into MotionNotify, so both kinds of motion look alike to them; its fractional coordinates
// are cut, 123.7 to 123.
std::optional<XClient::Event> XClient::NextEvent(milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The queue is checked before poll because events Xlib has already read no longer make the
    // socket readable. XPending also flushes waiting requests.
    if (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      Event out{.type = event.type, .window = event.xany.window};
      if (event.type == GenericEvent && event.xcookie.extension == xinputOpcode_ &&
          XGetEventData(display_, &event.xcookie)) {
        if (event.xcookie.evtype == XI_Motion) {
          const auto* motion = static_cast<const XIDeviceEvent*>(event.xcookie.data);
          out = {.type = MotionNotify,
                 .window = motion->event,
                 .rootX = static_cast<int>(motion->root_x),
                 .rootY = static_cast<int>(motion->root_y),
                 .time = motion->time};
        }
        // Frees the data that motion points into, so its fields are copied out first.
        XFreeEventData(display_, &event.xcookie);
      } else if (event.type == MotionNotify) {
        out.rootX = event.xmotion.x_root;
        out.rootY = event.xmotion.y_root;
        out.time = event.xmotion.time;
      } else if (event.type == ButtonPress || event.type == ButtonRelease) {
        out.rootX = event.xbutton.x_root;
        out.rootY = event.xbutton.y_root;
        out.button = event.xbutton.button;
        out.time = event.xbutton.time;
      }
      return out;
    }
    const int left = RemainingMs(deadline);
    if (left == 0) return std::nullopt;
    pollfd waitFor{ConnectionNumber(display_), POLLIN, 0};
    // The result can be ignored: after data, a timeout or a signal, the loop checks the queue and
    // the deadline again.
    poll(&waitFor, 1, left);
  }
}
