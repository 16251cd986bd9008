// Where the real program's window first appears on X11: centred on the work
// area (the screen less what panels reserve) by its frame, as on Windows. Once
// on a bare Xvfb, where the window is its own frame and the work area the
// whole screen, and once under a window manager that frames it, beside a
// panel that reserves a strip on the left and on top.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "StoredLayout.h"
#include "TempDir.h"
#include "XSession.h"

// Last: Xlib's macros (None, Status) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace quiverly;

namespace {

const std::string kProgram = QUIVERLY_PROGRAM;
constexpr milliseconds kGenerous{10000};
// Xvfb's screen (XSession.h).
constexpr int kScreenWidth = 1024;
constexpr int kScreenHeight = 768;

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

void PrintTo(const Rect& r, std::ostream* out) { *out << r.width << "x" << r.height << "+" << r.x << "+" << r.y; }

std::vector<long> CardinalProperty(Display* display, Window window, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> values;
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False, AnyPropertyType, &type,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    // Format 32 comes as longs, whatever their size.
    if (format == 32) values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
    XFree(data);
  }
  return values;
}

// Openbox with a configuration folder of its own, and a dock window that
// reserves a strip of the screen as a panel does.
class WindowManager {
 public:
  static constexpr Rect kWorkArea{100, 48, kScreenWidth - 100, kScreenHeight - 48};

  WindowManager(const std::string& display, XClient& client) : client_(client) {
    wm_.emplace(
        std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"},
        std::vector<std::string>{"DISPLAY=" + display, "HOME=" + home_.Path(), "XDG_CONFIG_HOME=" + home_.Path(),
                                 "XDG_CACHE_HOME=" + home_.Path(), "XDG_DATA_HOME=" + home_.Path()},
        std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER", "WAYLAND_DISPLAY"});
    Display* x = client_.Display();
    for (const auto deadline = Clock::now() + kGenerous;
         CardinalProperty(x, client_.Root(), "_NET_WORKAREA").empty();) {
      if (Clock::now() > deadline) throw std::runtime_error("openbox did not start");
      std::this_thread::sleep_for(milliseconds(20));
    }
    XSetWindowAttributes attributes{};
    dock_ = XCreateWindow(x, client_.Root(), 0, 0, kScreenWidth, kWorkArea.y, 0, CopyFromParent, InputOutput,
                          CopyFromParent, 0, &attributes);
    Atom dockType = XInternAtom(x, "_NET_WM_WINDOW_TYPE_DOCK", False);
    XChangeProperty(x, dock_, XInternAtom(x, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&dockType), 1);
    // left, right, top, bottom, then where along each edge: the whole edge.
    long strut[12] = {kWorkArea.x, 0, kWorkArea.y, 0, 0, kScreenHeight - 1, 0, 0, 0, kScreenWidth - 1, 0, 0};
    XChangeProperty(x, dock_, XInternAtom(x, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(strut), 12);
    // A dock mapped while Openbox still starts up may keep its strip
    // unreserved; mapped again, it is reserved.
    for (const auto deadline = Clock::now() + kGenerous; WorkArea() != kWorkArea;) {
      if (Clock::now() > deadline) throw std::runtime_error("the panel's strip was not reserved");
      XUnmapWindow(x, dock_);
      XMapWindow(x, dock_);
      XSync(x, False);
      for (const auto retry = Clock::now() + milliseconds(1000); WorkArea() != kWorkArea && Clock::now() < retry;) {
        std::this_thread::sleep_for(milliseconds(20));
      }
    }
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // The current desktop's work area as the window manager announces it.
  Rect WorkArea() {
    const std::vector<long> area = CardinalProperty(client_.Display(), client_.Root(), "_NET_WORKAREA");
    if (area.size() < 4) return {};
    return {static_cast<int>(area[0]), static_cast<int>(area[1]), static_cast<int>(area[2]), static_cast<int>(area[3])};
  }

  // The managed window with this title.
  std::optional<unsigned long> Client(const std::string& title) {
    for (long window : CardinalProperty(client_.Display(), client_.Root(), "_NET_CLIENT_LIST")) {
      char* name = nullptr;
      const bool match =
          XFetchName(client_.Display(), static_cast<Window>(window), &name) && name != nullptr && title == name;
      if (name != nullptr) XFree(name);
      if (match) return static_cast<unsigned long>(window);
    }
    return std::nullopt;
  }

 private:
  XClient& client_;
  TempDir home_{"quiverly-wm"};  // outlives the window manager
  std::optional<ChildProcess> wm_;
  Window dock_ = 0;
};

// The window's frame in root coordinates: the window itself plus the borders
// and title bar a window manager announces around it.
Rect FrameOf(XClient& client, unsigned long window) {
  const auto [x, y] = client.Origin(window);
  const auto [width, height] = client.Size(window);
  std::vector<long> extents = CardinalProperty(client.Display(), window, "_NET_FRAME_EXTENTS");
  extents.resize(4, 0);  // left, right, top, bottom
  return {x - static_cast<int>(extents[0]), y - static_cast<int>(extents[2]),
          width + static_cast<int>(extents[0] + extents[1]), height + static_cast<int>(extents[2] + extents[3])};
}

// Centred as on Windows: half the spare room on each side, rounded down.
Rect CentredIn(const Rect& area, int width, int height) {
  return {area.x + (area.width - width) / 2, area.y + (area.height - height) / 2, width, height};
}

class FirstPlacement : public ::testing::TestWithParam<bool> {};

TEST_P(FirstPlacement, CentresTheFrameOnTheWorkArea) {
  const bool managed = GetParam();
  PrivateXServer server;
  XClient client(server.Name());
  std::optional<WindowManager> wm;
  if (managed) wm.emplace(server.Name(), client);
  const Rect workArea = managed ? WindowManager::kWorkArea : Rect{0, 0, kScreenWidth, kScreenHeight};

  ChildProcess program({kProgram}, {"DISPLAY=" + server.Name()}, {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
  const std::string title(StoredWindow().caption);
  std::optional<unsigned long> window;
  for (const auto deadline = Clock::now() + kGenerous; !window && Clock::now() < deadline;) {
    window = managed ? wm->Client(title) : client.WaitForWindow(title, milliseconds(0));
    if (!window) std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_TRUE(window) << "no window";

  // The frame comes a moment after the window, and the program may place
  // it again once it knows the frame.
  Rect frame, expected;
  for (const auto deadline = Clock::now() + kGenerous; Clock::now() < deadline;) {
    frame = FrameOf(client, *window);
    expected = CentredIn(workArea, frame.width, frame.height);
    if (frame == expected) break;
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(frame, expected);
  if (managed) {
    EXPECT_GT(frame.height, StoredWindow().clientHeight) << "no title bar";
  }
  // And it stays there.
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(FrameOf(client, *window), frame);
}

INSTANTIATE_TEST_SUITE_P(X11, FirstPlacement, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "UnderAWindowManagerBesideAPanel" : "OnABareServer";
                         });

}  // namespace
