// What each activity does to the X server's idle time, the clock that screen
// savers and session lockers on X11 watch (MIT-SCREEN-SAVER): the real
// program on a private Xvfb, its boxes ticked by XTEST input.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "StoredLayout.h"
#include "StoredLayoutOnScreen.h"
#include "XSession.h"

// Last: Xlib's macros (None, Status) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/keysym.h>

using namespace quiverly;

namespace {

const std::string kProgram = QUIVERLY_PROGRAM;
constexpr milliseconds kGenerous{10000};
constexpr milliseconds kPeriod{500};  // both timers' start period
constexpr milliseconds kWatch{6000};
// A tick that comes resets the idle time; a busy machine may drop a few (a
// late tick is dropped, not made up). Over the watch, at least half of the
// periods must reset it, and it must never reach a few periods: a session
// left alone idles past the whole watch.
constexpr int kFewestResets = static_cast<int>(kWatch / kPeriod) / 2;
constexpr milliseconds kLongestIdle{4 * kPeriod};

// What the server's idle time did over a watch.
struct IdleWatch {
  milliseconds longest{0};
  int resets = 0;  // how often it fell: input came
};

class IdleTime : public ::testing::Test {
 protected:
  void SetUp() override {
    int event = 0, error = 0;
    ASSERT_TRUE(XScreenSaverQueryExtension(client_.Display(), &event, &error)) << "no MIT-SCREEN-SAVER";
    program_.emplace(std::vector<std::string>{kProgram}, std::vector<std::string>{"DISPLAY=" + server_.Name()},
                     std::vector<std::string>{"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
    const auto window = client_.WaitForWindow(std::string(StoredWindow().caption), kGenerous);
    ASSERT_TRUE(window) << "no window";
    window_ = *window;
    const auto [x, y] = client_.Origin(window_);
    origin_ = {x, y};
  }

  milliseconds Idle() {
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    XScreenSaverQueryInfo(client_.Display(), client_.Root(), info);
    const milliseconds idle{info->idle};
    XFree(info);
    return idle;
  }

  // The server's idle time sampled every 20 ms over the watch, after the
  // test's own input has had a period to pass. A sample taken late by a busy
  // machine misses nothing: the server keeps the time.
  IdleWatch Watch(const char* what) {
    std::this_thread::sleep_for(2 * kPeriod);
    IdleWatch seen;
    milliseconds last = Idle();
    for (const auto end = Clock::now() + kWatch; Clock::now() < end;) {
      const milliseconds idle = Idle();
      seen.longest = std::max(seen.longest, idle);
      if (idle < last) ++seen.resets;
      last = idle;
      std::this_thread::sleep_for(milliseconds(20));
    }
    std::cout << what << ": over " << kWatch.count() << " ms the idle time fell " << seen.resets
              << " times and reached " << seen.longest.count() << " ms\n";
    return seen;
  }

  // Ticks a box with the keyboard, the pointer resting outside the window,
  // where clicks reach no client.
  void TickWithKeys(ControlId box) {
    const ScreenSpot dot = IndicatorOf(origin_, ControlId::rbtRandomMove1);
    client_.MovePointer(dot.x, dot.y);
    client_.PressLeft();
    client_.ReleaseLeft();
    client_.Focus(window_);
    client_.MovePointer(20, 20);
    for (int i = TabsFromTo(ControlId::rbtRandomMove1, box); i > 0; --i) client_.Key(XK_Tab);
    client_.Key(XK_space);
  }

  PrivateXServer server_;
  XClient client_{server_.Name()};
  std::optional<ChildProcess> program_;
  unsigned long window_ = 0;
  ScreenSpot origin_;
};

TEST_F(IdleTime, GrowsWhileNothingIsTicked) {
  const IdleWatch seen = Watch("both boxes unticked");
  EXPECT_GT(seen.longest, kWatch) << "the session never idles";
  EXPECT_EQ(seen.resets, 0) << "input while nothing is ticked";
}

// Each tick's input resets the idle time: moving and clicking alike.
struct Activity {
  const char* name;
  ControlId box;
};

void PrintTo(const Activity& activity, std::ostream* out) { *out << activity.name; }

class IdleTimeWhileTicked : public IdleTime, public ::testing::WithParamInterface<Activity> {};

TEST_P(IdleTimeWhileTicked, FallsWithEveryFewTicksAndNeverGrowsLong) {
  TickWithKeys(GetParam().box);
  const IdleWatch seen = Watch(GetParam().name);
  EXPECT_GE(seen.resets, kFewestResets) << "the ticks do not reset the idle time";
  EXPECT_LT(seen.longest, kLongestIdle);
}

INSTANTIATE_TEST_SUITE_P(IdleTime, IdleTimeWhileTicked,
                         ::testing::Values(Activity{"Moving", ControlId::chkMoveOn1},
                                           Activity{"Clicking", ControlId::chkClickingOn1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
