#include <gtest/gtest.h>

#include "EisButton.h"

using namespace quiverly;

namespace {

using Op = PointerOperation;

// A press as a tick sends it: asked first.
void Press(EisButton& button) {
  ASSERT_TRUE(button.Takes(Op::Press));
  button.Pressed();
}

TEST(EisButton, TakesNothingUntilADeviceResumes) {
  EisButton button;
  EXPECT_FALSE(button.Takes(Op::Move));
  EXPECT_FALSE(button.Takes(Op::Press));
  EXPECT_FALSE(button.Takes(Op::Release));
  // No release is owed, so none goes.
  EXPECT_FALSE(button.Resumed());
  EXPECT_TRUE(button.Takes(Op::Move));
  EXPECT_TRUE(button.Takes(Op::Press));
  EXPECT_FALSE(button.Takes(Op::Release));
}

TEST(EisButton, AClickWhileResumedGoesWhole) {
  EisButton button;
  ASSERT_FALSE(button.Resumed());
  for (int click = 0; click < 3; ++click) {
    Press(button);
    // Nothing comes between a press and its release.
    EXPECT_FALSE(button.Takes(Op::Move));
    EXPECT_FALSE(button.Takes(Op::Press));
    ASSERT_TRUE(button.Takes(Op::Release));
    EXPECT_TRUE(button.ReleaseAsked());
    EXPECT_FALSE(button.ReleaseOwed());
    EXPECT_FALSE(button.Takes(Op::Release));
  }
}

// The device paused (or removed, or the socket gone) between a press and its
// release: the release waits, nothing else goes, and the release goes first
// when a device resumes.
TEST(EisButton, AReleaseOwedWhilePausedGoesAtTheResume) {
  EisButton button;
  ASSERT_FALSE(button.Resumed());
  Press(button);
  button.Paused();
  ASSERT_TRUE(button.Takes(Op::Release));
  EXPECT_FALSE(button.ReleaseAsked());
  EXPECT_TRUE(button.ReleaseOwed());
  EXPECT_FALSE(button.Takes(Op::Release));
  EXPECT_FALSE(button.Takes(Op::Press));
  EXPECT_FALSE(button.Takes(Op::Move));
  // Paused again, or removed, before it resumes: still owed.
  button.Paused();
  EXPECT_TRUE(button.ReleaseOwed());

  EXPECT_TRUE(button.Resumed());
  EXPECT_FALSE(button.ReleaseOwed());
  EXPECT_TRUE(button.Takes(Op::Press));
  EXPECT_TRUE(button.Takes(Op::Move));
  // Sent once only.
  button.Paused();
  EXPECT_FALSE(button.Resumed());
}

// Paused after the press and before its tick asked for the release: the
// release the tick asks for waits the same way.
TEST(EisButton, AReleaseAskedAfterThePauseWaitsToo) {
  EisButton button;
  ASSERT_FALSE(button.Resumed());
  Press(button);
  button.Paused();
  EXPECT_FALSE(button.Resumed());  // not asked yet: nothing to send
  button.Paused();
  ASSERT_TRUE(button.Takes(Op::Release));
  EXPECT_FALSE(button.ReleaseAsked());
  EXPECT_TRUE(button.Resumed());
  EXPECT_FALSE(button.ReleaseOwed());
}

}  // namespace
