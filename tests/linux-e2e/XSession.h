#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ChildProcess.h"

struct _XDisplay;

// A private X server for tests and benchmarks that drive the real program as a
// user would, and a client of the test's own on it.

// Xvfb on the first free display (-displayfd), 1024x768 at 96 dpi.
class PrivateXServer {
 public:
  explicit PrivateXServer(const std::vector<std::string>& extraArguments = {});
  [[nodiscard]] const std::string& Name() const { return name_; }  // ":N"

 private:
  std::string name_;
  std::optional<ChildProcess> server_;
};

// A client connection of the test's own, sending input only through XTEST.
class XClient {
 public:
  explicit XClient(const std::string& display);
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;
  ~XClient();

  [[nodiscard]] _XDisplay* Display() const { return display_; }
  [[nodiscard]] unsigned long Root() const;

  // The viewable top-level windows with this WM_NAME.
  [[nodiscard]] std::vector<unsigned long> ViewableWindows(const std::string& title);
  // The first viewable top-level window with this WM_NAME, waiting up to `timeout`.
  [[nodiscard]] std::optional<unsigned long> WaitForWindow(const std::string& title, milliseconds timeout);
  // Top-left corner of a window's client area in root coordinates.
  [[nodiscard]] std::pair<int, int> Origin(unsigned long window);
  [[nodiscard]] std::pair<int, int> Size(unsigned long window);
  [[nodiscard]] std::pair<int, int> Pointer();

  void MovePointer(int x, int y);
  void PressLeft();
  void ReleaseLeft();
  void Key(unsigned long keysym, bool shift = false);
  void CloseWindow(unsigned long window);  // as a window manager does: WM_DELETE_WINDOW
  // Minimises a window as a window manager does: unmapped, its WM_STATE iconic.
  void Iconify(unsigned long window);
  // Gives a window the keyboard focus, as a window manager does when it is
  // clicked; without one, keys otherwise follow the pointer.
  void Focus(unsigned long window);

  // Pointer motion over this window, reported by NextEvent as MotionNotify.
  // Through XInput 2: a toolkit that selects XI2 motion on its window keeps
  // core motion events from every other client.
  void SelectMotion(unsigned long window);

  // A plain window of the test's own that reports button presses.
  unsigned long CreateCountingWindow(int x, int y, int width, int height);

  // The next event of the given X type, up to `timeout`; any other events
  // are passed to `other` (if set) and dropped.
  struct Event {
    int type = 0;
    unsigned long window = 0;
    int rootX = 0;
    int rootY = 0;
    unsigned int button = 0;
    unsigned long time = 0;  // server milliseconds
  };
  [[nodiscard]] std::optional<Event> NextEvent(milliseconds timeout);

 private:
  _XDisplay* display_ = nullptr;
  int xinputOpcode_ = -1;
};
