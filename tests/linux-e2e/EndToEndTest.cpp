// The real build of the program on a private X server, driven only through
// XTEST pointer and keyboard events, observed as another X client sees it:
// what the X11 session adds to the Linux end-to-end scenario (x11_e2e.py),
// which moves, clicks and closes on every desktop.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ErrorText.h"
#include "StoredLayout.h"
#include "StoredLayoutOnScreen.h"
#include "XSession.h"

// Last: Xlib's macros (None, Status) clash with names in the headers above.
#include <X11/X.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace quiverly;

namespace {

const std::string kProgram = QUIVERLY_PROGRAM;
constexpr milliseconds kGenerous{10000};

std::string Title() { return std::string(StoredWindow().caption); }
const std::string kNoticeTitle(kErrorBoxTitle);

// The program started on its own X server, its window found by its title.
class RunningProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    program_.emplace(std::vector<std::string>{kProgram}, std::vector<std::string>{"DISPLAY=" + server_.Name()},
                     std::vector<std::string>{"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
    const auto window = client_.WaitForWindow(Title(), kGenerous);
    ASSERT_TRUE(window) << "no viewable window titled " << Title();
    window_ = *window;
    const auto [x, y] = client_.Origin(window_);
    origin_ = {x, y};
    // Every pointer movement, over the program's window or anywhere else.
    client_.SelectMotion(client_.Root());
    client_.SelectMotion(window_);
  }

  // The check mark or radio dot of a button, where a user clicks.
  ScreenSpot IndicatorOf(ControlId id) { return ::IndicatorOf(origin_, id); }

  std::optional<ScreenSpot> NextMotion(milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      const auto event = client_.NextEvent(std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
      if (event && event->type == MotionNotify) return ScreenSpot{event->rootX, event->rootY};
    }
    return std::nullopt;
  }

  // Moves the pointer onto a button and clicks it; the program's own motion
  // must not come in between, so callers do this right after a tick.
  void Click(ControlId id) {
    const ScreenSpot target = IndicatorOf(id);
    client_.MovePointer(target.x, target.y);
    const auto seen = NextMotion(kGenerous);
    ASSERT_TRUE(seen);
    ASSERT_EQ(*seen, target) << "the program moved the pointer while the test was clicking";
    client_.PressLeft();
    client_.ReleaseLeft();
  }

  // Left-button presses on the test's own window, at the given spot, up to
  // `wanted` of them.
  int CountPresses(unsigned long counter, ScreenSpot at, int wanted, milliseconds timeout) {
    int presses = 0;
    const auto deadline = Clock::now() + timeout;
    while (presses < wanted && Clock::now() < deadline) {
      const auto event = client_.NextEvent(std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
      if (event && event->type == ButtonPress && event->window == counter) {
        EXPECT_EQ(event->button, 1u);
        EXPECT_EQ(ScreenSpot(event->rootX, event->rootY), at);
        ++presses;
      }
    }
    return presses;
  }

  // The presses on the test's window over `span` of the server's clock, from
  // the first one on: the server stamps each as it takes it, so a test that
  // reads them late still counts them where they belong.
  int PressesOver(unsigned long counter, milliseconds span) {
    std::optional<unsigned long> first;
    int presses = 0;
    for (const auto deadline = Clock::now() + span + kGenerous; Clock::now() < deadline;) {
      const auto event = client_.NextEvent(milliseconds(100));
      if (!event || event->type != ButtonPress || event->window != counter) continue;
      if (!first) first = event->time;
      if (event->time - *first >= static_cast<unsigned long>(span.count())) return presses;
      ++presses;
    }
    ADD_FAILURE() << "the presses stopped";
    return presses;
  }

  PrivateXServer server_;
  XClient client_{server_.Name()};
  std::optional<ChildProcess> program_;
  unsigned long window_ = 0;
  ScreenSpot origin_;
};

TEST_F(RunningProgram, StartsAtTheStoredSizeAloneAndStill) {
  const WindowSpec& stored = StoredWindow();
  EXPECT_EQ(client_.Size(window_), std::make_pair(stored.clientWidth, stored.clientHeight));
  EXPECT_FALSE(NextMotion(milliseconds(1200))) << "the pointer moved before anything was ticked";
  EXPECT_EQ(client_.ViewableWindows(Title()).size(), 1u);
  EXPECT_TRUE(client_.ViewableWindows(kNoticeTitle).empty()) << "a notice outside a Wayland session";
}

TEST_F(RunningProgram, ClicksWhereThePointerRestsAtTheSlidersPeriod) {
  // A click on the mode button that is already selected changes nothing but
  // the focus; the keyboard does the rest, with the pointer resting on a
  // window of the test's own, away from the program's.
  Click(ControlId::rbtRandomMove1);
  const unsigned long counter = client_.CreateCountingWindow(10, 10, 200, 150);
  const ScreenSpot rest{100, 80};
  client_.Focus(window_);
  client_.MovePointer(rest.x, rest.y);
  for (int i = TabsFromTo(ControlId::rbtRandomMove1, ControlId::chkClickingOn1); i > 0; --i) client_.Key(XK_Tab);
  client_.Key(XK_space);
  ASSERT_EQ(CountPresses(counter, rest, 3, kGenerous), 3) << "no clicks at 500 ms";

  // The click slider to its minimum with the keyboard: 1 ms. Over a few
  // seconds, no fewer than half the clicks of that rate and no more than 1.1
  // times them (the benchmark gives the exact figure).
  client_.Key(XK_Tab, /*shift=*/true);
  client_.Key(XK_Home);
  ASSERT_EQ(CountPresses(counter, rest, 50, kGenerous), 50) << "the period did not drop";
  constexpr milliseconds kSpan{3000};
  const int presses = PressesOver(counter, kSpan);
  EXPECT_GE(2 * presses, kSpan.count()) << presses << " clicks in " << kSpan.count() << " ms at 1 ms";
  EXPECT_LE(10 * presses, 11 * kSpan.count()) << presses << " clicks in " << kSpan.count() << " ms at 1 ms";

  // And to its maximum: the clicks stop for a long while.
  client_.Key(XK_End);
  bool quiet = false;
  for (const auto deadline = Clock::now() + kGenerous; !quiet && Clock::now() < deadline;) {
    quiet = CountPresses(counter, rest, 1, milliseconds(1500)) == 0;
  }
  EXPECT_TRUE(quiet) << "clicking went on at a short period";
}

TEST_F(RunningProgram, ClosingWhileMovingEndsItWithStatusZero) {
  Click(ControlId::chkMoveOn1);
  ASSERT_TRUE(NextMotion(kGenerous)) << "no movement tick";
  // The window manager's close.
  client_.CloseWindow(window_);
  const ExitStatus status = program_->Wait(kGenerous);
  EXPECT_TRUE(status.exited) << "ended by signal " << status.code;
  EXPECT_EQ(status.code, 0);
}

// In a Wayland session the program runs through XWayland (here: Xvfb) and
// says once, in a notice, what it cannot reach.
TEST(LinuxProgram, WarnsOnceInAWaylandSession) {
  PrivateXServer server;
  XClient client(server.Name());
  ChildProcess program({kProgram}, {"DISPLAY=" + server.Name(), "WAYLAND_DISPLAY=wayland-quiverly-test"},
                       {"XDG_SESSION_TYPE", "QT_QPA_PLATFORM"});
  ASSERT_TRUE(client.WaitForWindow(Title(), kGenerous)) << "no main window";
  EXPECT_TRUE(client.WaitForWindow(kNoticeTitle, kGenerous)) << "no notice";
  std::this_thread::sleep_for(milliseconds(500));
  EXPECT_EQ(client.ViewableWindows(Title()).size(), 1u);
  EXPECT_EQ(client.ViewableWindows(kNoticeTitle).size(), 1u);
}

// Two instances side by side: each has its own window and lifetime.
TEST(LinuxProgram, TwoInstancesRunAndCloseIndependently) {
  PrivateXServer server;
  XClient client(server.Name());
  const std::vector<std::string> set{"DISPLAY=" + server.Name()};
  const std::vector<std::string> unset{"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"};
  ChildProcess first({kProgram}, set, unset);
  ChildProcess second({kProgram}, set, unset);
  std::vector<unsigned long> windows;
  for (const auto deadline = Clock::now() + kGenerous; windows.size() < 2 && Clock::now() < deadline;) {
    windows = client.ViewableWindows(Title());
    std::this_thread::sleep_for(milliseconds(50));
  }
  ASSERT_EQ(windows.size(), 2u);

  client.CloseWindow(windows[0]);
  // One of the two ended, with status 0; the other still runs and shows.
  ExitStatus ended;
  ChildProcess* remaining = nullptr;
  for (const auto deadline = Clock::now() + kGenerous; !remaining && Clock::now() < deadline;) {
    const ExitStatus firstStatus = first.Wait(milliseconds(50));
    const ExitStatus secondStatus = second.Wait(milliseconds(50));
    if (firstStatus.exited != secondStatus.exited) {
      ended = firstStatus.exited ? firstStatus : secondStatus;
      remaining = firstStatus.exited ? &second : &first;
    }
    ASSERT_FALSE(firstStatus.exited && secondStatus.exited) << "closing one window ended both programs";
  }
  ASSERT_NE(remaining, nullptr) << "closing a window ended neither program";
  EXPECT_EQ(ended.code, 0);
  EXPECT_FALSE(remaining->Wait(milliseconds(500)).exited);
  EXPECT_EQ(client.ViewableWindows(Title()), std::vector<unsigned long>{windows[1]});

  client.CloseWindow(windows[1]);
  const ExitStatus last = remaining->Wait(kGenerous);
  EXPECT_TRUE(last.exited);
  EXPECT_EQ(last.code, 0);
}

// Options that Qt would take from a command line change nothing: the window
// opens on DISPLAY, at its stored size, and closes with status 0.
struct IgnoredArguments {
  const char* name;
  std::vector<std::string> arguments;
};

void PrintTo(const IgnoredArguments& arguments, std::ostream* out) { *out << arguments.name; }

class CommandLine : public ::testing::TestWithParam<IgnoredArguments> {};

TEST_P(CommandLine, IsNotRead) {
  PrivateXServer server;
  XClient client(server.Name());
  std::vector<std::string> argv{kProgram};
  argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  ChildProcess program(argv, {"DISPLAY=" + server.Name()}, {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}, true);
  const auto window = client.WaitForWindow(Title(), kGenerous);
  if (!window) program.Kill();
  ASSERT_TRUE(window) << "no window on DISPLAY; stderr: " << program.Stderr();
  const WindowSpec& stored = StoredWindow();
  EXPECT_EQ(client.Size(*window), std::make_pair(stored.clientWidth, stored.clientHeight));
  client.CloseWindow(*window);
  const ExitStatus status = program.Wait(kGenerous);
  EXPECT_TRUE(status.exited) << "ended by signal " << status.code;
  EXPECT_EQ(status.code, 0);
}

INSTANTIATE_TEST_SUITE_P(LinuxProgram, CommandLine,
                         ::testing::Values(
                             // A display number far above any that -displayfd hands out here.
                             IgnoredArguments{"Display", {"-display", ":4999"}},
                             IgnoredArguments{"Platform", {"-platform", "offscreen"}},
                             IgnoredArguments{"Geometry", {"-qwindowgeometry", "100x60+0+0"}}),
                         [](const ::testing::TestParamInfo<IgnoredArguments>& info) {
                           return std::string(info.param.name);
                         });

// Bad environments: one line on standard error, status 1, no abort or core.
struct BadEnvironment {
  const char* name;
  // A private X server with these arguments as DISPLAY, or none.
  std::optional<std::vector<std::string>> server;
  std::vector<std::string> display;  // DISPLAY setting without a server; empty: unset
  bool oneFreeClientSlot = false;    // the test takes every connection but one
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BadEnvironment& environment, std::ostream* out) { *out << environment.name; }

class RefusedStart : public ::testing::TestWithParam<BadEnvironment> {};

TEST_P(RefusedStart, SaysWhyInOneLineAndExitsWithStatus1) {
  const BadEnvironment& environment = GetParam();
  std::optional<PrivateXServer> server;
  std::vector<std::string> set = environment.display;
  std::vector<std::unique_ptr<XClient>> taken;
  if (environment.server) {
    server.emplace(*environment.server);
    set = {"DISPLAY=" + server->Name()};
  }
  if (environment.oneFreeClientSlot) {
    for (;;) {
      try {
        taken.push_back(std::make_unique<XClient>(server->Name()));
      } catch (const std::runtime_error&) {
        break;
      }
    }
    ASSERT_GT(taken.size(), 1u);
    taken.pop_back();
  }
  ChildProcess program({kProgram}, set, {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}, true);
  const ExitStatus status = program.Wait(kGenerous);
  const std::string message = program.Stderr();
  ASSERT_TRUE(status.exited) << "ended by signal " << status.code << "; stderr: " << message;
  EXPECT_EQ(status.code, 1);
  EXPECT_TRUE(message.starts_with("quiverly: ")) << message;
  EXPECT_EQ(std::ranges::count(message, '\n'), 1) << message;
}

INSTANTIATE_TEST_SUITE_P(
    LinuxProgram, RefusedStart,
    ::testing::Values(BadEnvironment{"NoDisplay", std::nullopt, {}},
                      // A display number far above any that -displayfd hands out here.
                      BadEnvironment{"RefusedConnection", std::nullopt, {"DISPLAY=:4999"}},
                      BadEnvironment{"NoXTest", std::vector<std::string>{"-extension", "XTEST"}, {}},
                      BadEnvironment{"PseudoColorScreen", std::vector<std::string>{"-screen", "0", "1024x768x8"}, {}},
                      // Room for the program's own connection, none for Qt's.
                      BadEnvironment{"OneFreeClientSlot", std::vector<std::string>{"-maxclients", "64"}, {}, true}),
    [](const ::testing::TestParamInfo<BadEnvironment>& info) { return std::string(info.param.name); });

}  // namespace
