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
// How late a tick may come on a loaded machine.
constexpr milliseconds kLateness{250};
constexpr milliseconds kWatch{4000};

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

  // The longest idle time seen over `span`, sampled every 20 ms, after the
  // test's own input has had a period to pass.
  milliseconds LongestIdle(const char* what) {
    std::this_thread::sleep_for(kPeriod + kLateness);
    milliseconds longest{0};
    for (const auto end = Clock::now() + kWatch; Clock::now() < end;) {
      longest = std::max(longest, Idle());
      std::this_thread::sleep_for(milliseconds(20));
    }
    std::cout << what << ": longest idle time over " << kWatch.count() << " ms: " << longest.count() << " ms\n";
    return longest;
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
  EXPECT_GT(LongestIdle("both boxes unticked"), kWatch) << "the session never idles";
}

TEST_F(IdleTime, StaysBelowThePeriodWhileMoving) {
  TickWithKeys(ControlId::chkMoveOn1);
  EXPECT_LT(LongestIdle("moving at 500 ms"), kPeriod + kLateness);
}

TEST_F(IdleTime, StaysBelowThePeriodWhileClicking) {
  TickWithKeys(ControlId::chkClickingOn1);
  EXPECT_LT(LongestIdle("clicking at 500 ms"), kPeriod + kLateness);
}

}  // namespace
