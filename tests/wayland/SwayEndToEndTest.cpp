// The real build of the program on a real headless Sway, driven through the
// compositor's own seat as a user's mouse would, observed by a window of the
// test's own (pointer-probe) and a screen locker's view of the session
// (idle-probe).

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "HeadlessSway.h"
#include "PointerProbe.h"
#include "StoredLayout.h"

using namespace quiverly;

namespace {

const std::string kProgram = QUIVERLY_PROGRAM;
constexpr milliseconds kGenerous{10000};
constexpr int kBtnLeft = 0x110;

// Sway with the test's window tiled over the whole output and the program's
// window floating on it.
class ProgramOnSway : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(probe_.NextOf("ready", kGenerous)) << "the test's window did not map";
    const auto probeWindow = sway_.WaitForWindow("pointer-probe", kGenerous);
    ASSERT_TRUE(probeWindow);
    probeOrigin_ = {probeWindow->x, probeWindow->y};

    program_ = sway_.Start({HeadlessSway::Staged(kProgram)}, true);
    bool floating = false;
    const auto window = sway_.WaitForWindow(QUIVERLY_APP_ID, kGenerous, &floating);
    ASSERT_TRUE(window) << "the program's window did not map";
    EXPECT_TRUE(floating) << "a fixed-size window should float";
    EXPECT_EQ(window->width, StoredWindow().clientWidth);
    EXPECT_EQ(window->height, StoredWindow().clientHeight);
    origin_ = {window->x, window->y};
    ASSERT_TRUE(Outside(rest_, *window)) << "the program's window covers the test's resting place";
  }

  void TearDown() override {
    if (program_) program_->Kill();
  }

  static bool Outside(ScreenSpot p, const Rect& r) {
    return p.x < r.x || p.y < r.y || p.x >= r.x + r.width || p.y >= r.y + r.height;
  }

  // The check mark or radio dot of a button, where a user clicks.
  ScreenSpot IndicatorOf(ControlId id) { return ::IndicatorOf(origin_, id); }

  // Clicks a control and brings the pointer back to rest on the test's
  // window, in one go; the probe sees it come back.
  void Click(ControlId id) {
    const ScreenSpot target = IndicatorOf(id);
    sway_.ClickAt(target.x, target.y, rest_.x, rest_.y);
    ExpectBackAtRest();
  }

  void ExpectBackAtRest() {
    const auto enter = probe_.NextOf("enter", kGenerous);
    ASSERT_TRUE(enter) << "the pointer did not come back to the test's window";
    const ScreenSpot onProbe{rest_.x - probeOrigin_.x, rest_.y - probeOrigin_.y};
    ASSERT_EQ((ScreenSpot{static_cast<int>(enter->x), static_cast<int>(enter->y)}), onProbe);
  }

  // Counts left-button presses at the test's window, each released at once.
  int CountClicks(int wanted, milliseconds timeout) {
    int clicks = 0;
    const auto deadline = Clock::now() + timeout;
    while (clicks < wanted && Clock::now() < deadline) {
      const auto event = probe_.Next(std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
      if (!event || event->kind != "button") continue;
      EXPECT_EQ(event->button, static_cast<unsigned>(kBtnLeft));
      if (event->pressed) {
        const auto release = probe_.NextOf("button", kGenerous);
        EXPECT_TRUE(release && release->button == static_cast<unsigned>(kBtnLeft) && !release->pressed);
        ++clicks;
      }
    }
    return clicks;
  }

  // The clicks at the test's window over `span` of the probe's clock, from
  // the first one on: the probe stamps each as it gets it, so a test that
  // reads them late still counts them where they belong.
  int ClicksOver(milliseconds span) {
    std::optional<long long> firstUs;
    int clicks = 0;
    for (const auto deadline = Clock::now() + span + kGenerous; Clock::now() < deadline;) {
      const auto event = probe_.NextOf("button", milliseconds(100));
      if (!event || !event->pressed) continue;
      if (!firstUs) firstUs = event->receivedUs;
      if (event->receivedUs - *firstUs >= span.count() * 1000) return clicks;
      ++clicks;
    }
    ADD_FAILURE() << "the clicks stopped";
    return clicks;
  }

  HeadlessSway sway_;
  PointerProbe probe_{sway_};
  std::unique_ptr<ChildProcess> program_;
  ScreenSpot probeOrigin_;
  ScreenSpot origin_;
  const ScreenSpot rest_{100, 100};  // on the test's window, away from the program's
};

// What Sway adds to the Linux end-to-end scenario (sway_e2e.py), which
// moves, clicks and closes on every desktop: a click gives the window the
// keyboard, the click slider's shortest delay holds, the compositor's close
// leaves nothing on standard error.
TEST_F(ProgramOnSway, ClicksAtTheSlidersShortestDelayAndClosesCleanly) {
  sway_.PointerTo(rest_.x, rest_.y);
  ExpectBackAtRest();

  // "Click On." at 500 ms: the clicks land where the pointer rests.
  Click(ControlId::chkClickingOn1);
  bool focused = false;
  ASSERT_TRUE(sway_.Window(QUIVERLY_APP_ID, nullptr, &focused));
  EXPECT_TRUE(focused) << "a click did not give the program's window the keyboard";
  EXPECT_EQ(CountClicks(3, kGenerous), 3) << "no clicks at 500 ms";

  // The click slider to its minimum, 1 ms, by a middle click at its left
  // end. Over a few seconds, no fewer than half the clicks of that rate and
  // no more than 1.1 times them (the benchmark gives the exact figure).
  const ScreenSpot slider = SliderLeftEnd(origin_, ControlId::tbrClickDelay1);
  sway_.ClickAt(slider.x, slider.y, rest_.x, rest_.y, 2);
  ExpectBackAtRest();
  ASSERT_EQ(CountClicks(50, kGenerous), 50) << "the period did not drop to 1 ms";
  constexpr milliseconds kSpan{3000};
  const int clicks = ClicksOver(kSpan);
  EXPECT_GE(2 * clicks, kSpan.count()) << clicks << " clicks in " << kSpan.count() << " ms at 1 ms";
  EXPECT_LE(10 * clicks, 11 * kSpan.count()) << clicks << " clicks in " << kSpan.count() << " ms at 1 ms";

  // The compositor's close: the program ends with status 0.
  ASSERT_TRUE(sway_.Command(std::string("[app_id=\"") + QUIVERLY_APP_ID + "\"] kill"));
  const ExitStatus status = program_->Wait(kGenerous);
  EXPECT_TRUE(status.exited) << "ended by signal " << status.code;
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(program_->Stderr(), "");
}

// The compositor killed under the running program, idle or clicking at
// 1 ms into a connection that is gone: one line, status 1, at once.
class CompositorKilled : public ProgramOnSway, public ::testing::WithParamInterface<bool> {};

TEST_P(CompositorKilled, EndsTheProgramWithOneLineAndStatus1) {
  if (GetParam()) {
    const ScreenSpot slider = SliderLeftEnd(origin_, ControlId::tbrClickDelay1);
    sway_.ClickAt(slider.x, slider.y, rest_.x, rest_.y, 2);
    Click(ControlId::chkClickingOn1);
    ASSERT_EQ(CountClicks(100, kGenerous), 100);
  }
  sway_.Kill();
  const ExitStatus status = program_->Wait(kGenerous);
  const std::string message = program_->Stderr();
  ASSERT_TRUE(status.exited) << "ended by signal " << status.code << "; stderr: " << message;
  EXPECT_EQ(status.code, 1);
  EXPECT_TRUE(message.starts_with("quiverly: ")) << message;
  EXPECT_EQ(std::ranges::count(message, '\n'), 1) << message;
}

INSTANTIATE_TEST_SUITE_P(ProgramOnSway, CompositorKilled, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WhileClicking" : "WhileIdle"; });

// What a screen locker sees: the session goes idle while the program runs
// with its boxes unticked, and stays active while it moves or clicks.
TEST_F(ProgramOnSway, KeepsTheSessionActiveOnlyWhileMovingOrClicking) {
  // Six periods: a busy machine may drop a few ticks in a row.
  constexpr milliseconds kIdleAfter{3000};
  LineReader idle;
  const auto idleProbe = sway_.Start(
      {HeadlessSway::Staged(QUIVERLY_IDLE_PROBE), std::to_string(idle.WriteFd()), std::to_string(kIdleAfter.count())},
      false, idle.WriteFd());
  idle.CloseWriteEnd();
  ASSERT_EQ(idle.Next(kGenerous), "ready");
  sway_.PointerTo(rest_.x, rest_.y);
  ExpectBackAtRest();
  ASSERT_EQ(idle.Next(kGenerous), "idle") << "the session did not go idle with the boxes unticked";

  // The user's own clicks wake it; then the program keeps it awake.
  Click(ControlId::rbtSmallMove1);
  Click(ControlId::chkMoveOn1);
  EXPECT_EQ(idle.Next(kGenerous), "resumed");
  EXPECT_EQ(idle.Next(2 * kIdleAfter), std::nullopt) << "the session went idle while the pointer moved";

  Click(ControlId::chkMoveOn1);
  Click(ControlId::chkClickingOn1);
  EXPECT_EQ(idle.Next(2 * kIdleAfter), std::nullopt) << "the session went idle while the program clicked";

  // Both unticked: idle again.
  ASSERT_EQ(CountClicks(1, kGenerous), 1);
  Click(ControlId::chkClickingOn1);
  EXPECT_EQ(idle.Next(kGenerous), "idle") << "the session did not go idle after the boxes were unticked";
}

}  // namespace
