// The test's own window on an X server, the twin of the Wayland tests'
// pointer-probe: one plain window over the whole screen, under every other,
// that reports, one line each, what a window there sees of the pointer:
//   ready | motion X Y | button CODE 1|0 MICROSECONDS
// X and Y are root coordinates (motions anywhere, through XInput 2); CODE is
// the button's evdev code (the left one 272), MICROSECONDS when the probe got
// it, on the monotonic clock. It is also the user's hands on the pointer and
// the window manager: commands on standard input, one a line, each done
// through XTEST or as a window manager does it before the next is read:
//   move X Y | press | release | key KEYSYM [shift] | close TITLE |
//   focus TITLE | iconify TITLE
// Runs until its standard input ends. Over another client's window that
// takes motion itself no motion reaches the probe; with --query-pointer it
// also asks the server where the pointer is every few milliseconds and
// reports a place it has not told yet.
// Usage: x11-probe [--query-pointer]   (on DISPLAY)

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>

#include "XSession.h"

// Last: Xlib's macros (None, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <linux/input-event-codes.h>

namespace {

long long NowUs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

void Report(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

int EvdevCode(unsigned button) {
  switch (button) {
    case Button1:
      return BTN_LEFT;
    case Button2:
      return BTN_MIDDLE;
    case Button3:
      return BTN_RIGHT;
    default:
      return 0;
  }
}

// One command from the test; false at the end of its input.
bool Obey(XClient& client, std::string& pending) {
  char chunk[4096];
  const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
  if (n <= 0) return false;
  pending.append(chunk, static_cast<std::size_t>(n));
  for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
    std::istringstream command(pending.substr(0, end));
    pending.erase(0, end + 1);
    std::string verb;
    command >> verb;
    if (verb == "move") {
      int x = 0, y = 0;
      command >> x >> y;
      client.MovePointer(x, y);
    } else if (verb == "press") {
      client.PressLeft();
    } else if (verb == "release") {
      client.ReleaseLeft();
    } else if (verb == "key") {
      std::string name, shift;
      command >> name >> shift;
      client.Key(XStringToKeysym(name.c_str()), shift == "shift");
    } else if (verb == "close" || verb == "focus" || verb == "iconify") {
      std::string title;
      std::getline(command >> std::ws, title);
      for (unsigned long window : client.ViewableWindows(title)) {
        if (verb == "close") client.CloseWindow(window);
        if (verb == "focus") client.Focus(window);
        if (verb == "iconify") client.Iconify(window);
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  const bool querying = argc > 1 && std::string(argv[1]) == "--query-pointer";
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) {
    std::fputs("x11-probe: DISPLAY is not set\n", stderr);
    return 2;
  }
  XClient client(display);
  const Screen* screen = DefaultScreenOfDisplay(client.Display());
  const unsigned long window = client.CreateCountingWindow(0, 0, WidthOfScreen(screen), HeightOfScreen(screen));
  XLowerWindow(client.Display(), window);
  client.SelectMotion(client.Root());
  XSync(client.Display(), False);
  Report("ready");

  std::string pending;
  std::pair<int, int> told{-1, -1};
  const auto tell = [&told](std::pair<int, int> place) {
    if (place == told) return;
    told = place;
    Report("motion " + std::to_string(place.first) + " " + std::to_string(place.second));
  };
  for (;;) {
    while (const auto event = client.NextEvent(milliseconds(0))) {
      if (event->type == MotionNotify) {
        tell({event->rootX, event->rootY});
      } else if ((event->type == ButtonPress || event->type == ButtonRelease) && event->window == window) {
        Report("button " + std::to_string(EvdevCode(event->button)) + " " + (event->type == ButtonPress ? "1" : "0") +
               " " + std::to_string(NowUs()));
      }
    }
    pollfd waitFor[2] = {{ConnectionNumber(client.Display()), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(waitFor, 2, querying ? 2 : -1) < 0) continue;
    if (querying) tell(client.Pointer());
    if ((waitFor[1].revents & (POLLIN | POLLHUP)) != 0 && !Obey(client, pending)) return 0;
  }
}
