/*
 * Checks where each movement tick puts the cursor and what it leaves in MoveStep and the random
 * state. The fixture wires a form to fake controls and a fake desktop, and a tick is one direct
 * call of the timer handler. A tick reads the cursor, works out a step for the selected mode and
 * places the cursor that far away. The modes share MoveStep, so several tests set it directly or
 * switch modes to see what carries over.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "FakeDesktop.h"
#include "FakeFormControls.h"
#include "MovementOracle.h"
#include "Rounding.h"
#include "TfrmMain1.h"

using namespace quiverly;

namespace {

ScreenPoint Diagonal(std::int32_t offset) { return {offset, offset}; }
// The expected circle offset in whole pixels: angle 1 gives 5.40 and 8.41, so the step is {5, 8}.
ScreenPoint CircleAt(std::int32_t angle) { return {CircleStepAt(angle).dx, CircleStepAt(angle).dy}; }

// Every test gets a new fixture, so MoveStep and the random state start at 0. The form is built
// from the controls and the desktop, which must therefore be declared before it.
class MovementTick : public ::testing::Test {
 protected:
  void SetUp() override { controls.SetChecked(ControlId::chkMoveOn1, true); }

  // Runs one tick and returns how far the cursor went.
  ScreenPoint Tick() {
    // Cursor() looks at the fake directly and is not counted, so CursorReads() still shows only
    // the reads made by the form.
    const ScreenPoint before = desktop.Cursor();
    form.tmrMovement1Timer();
    return {desktop.Cursor().X - before.X, desktop.Cursor().Y - before.Y};
  }

  FakeFormControls controls;
  FakeDesktop desktop{{640, 480}};
  TfrmMain1 form{controls, desktop};
};

TEST_F(MovementTick, RandomizedModeRunsTheFixedSequenceFromAFreshStartAlongTheDiagonal) {
  ScreenPoint expected = desktop.Cursor();
  for (std::int32_t step : kRandomizedSteps) {
    EXPECT_EQ(Tick(), Diagonal(step));
    EXPECT_EQ(form.MoveStep, step);
    // Each step starts where the last ended: nothing pulls the cursor back.
    expected = {expected.X + step, expected.Y + step};
    EXPECT_EQ(desktop.Cursor(), expected);
  }
  // Even a zero step places the cursor, so every tick is one placement.
  EXPECT_EQ(desktop.Operations().size(), kRandomizedSteps.size());
}

// Only 1 leads to -1; every other starting value tried, such as one left by another mode, leads to
// 1.
TEST_F(MovementTick, SmallModeAlternatesFromAnyStartingValue) {
  controls.SelectMode(ControlId::rbtSmallMove1);
  struct Case {
    std::int32_t before;
    std::int32_t after;
  };
  for (const Case& c : {Case{0, 1}, Case{1, -1}, Case{-1, 1}, Case{2, 1}, Case{-4, 1}, Case{200, 1}, Case{360, 1}}) {
    SCOPED_TRACE(c.before);
    form.MoveStep = c.before;
    EXPECT_EQ(Tick(), (ScreenPoint{c.after, c.after}));
    EXPECT_EQ(form.MoveStep, c.after);
  }
}

TEST_F(MovementTick, SmallModeFollowsTheUsersHandBetweenTicks) {
  controls.SelectMode(ControlId::rbtSmallMove1);
  form.tmrMovement1Timer();
  EXPECT_EQ(desktop.Cursor(), (ScreenPoint{641, 481}));
  // The next step is -1 because MoveStep is still 1, and it is taken from the new place: 10 - 1 =
  // 9 and 20 - 1 = 19. A form that remembered its own last placement would jump back to 640, 480.
  desktop.MoveCursor({10, 20});
  form.tmrMovement1Timer();
  EXPECT_EQ(desktop.Cursor(), (ScreenPoint{9, 19}));
  form.tmrMovement1Timer();
  EXPECT_EQ(desktop.Cursor(), (ScreenPoint{10, 20}));
  EXPECT_EQ(desktop.CursorReads(), 3);
}

TEST_F(MovementTick, CircleStepsTurnOneRadianAndWrapAfter360) {
  controls.SelectMode(ControlId::rbtCircleMove1);
  struct Case {
    std::int32_t before;
    ScreenPoint cursor;
    std::int32_t after;
    ScreenPoint step;
  };
  const Case cases[] = {
      {0, {100, 100}, 1, CircleAt(1)},  // 5.40, 8.41
      {1, {100, 100}, 2, CircleAt(2)},
      {2, {100, 100}, 3, CircleAt(3)},
      {359, {100, 100}, 360, CircleAt(360)},
      {360, {100, 100}, -1, Diagonal(-1)},  // the wrap tick is an offset step
      {400, {100, 100}, -1, Diagonal(-1)},  // anything at or above the bound wraps
      {-1, {100, 100}, 0, CircleAt(0)},
      {-4, {100, 100}, -3, CircleAt(-3)},  // as left by a randomized tick
      // From negative coordinates: -7 + 5.40 and -3 + 8.41.
      {0, {-7, -3}, 1, CircleAt(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    form.MoveStep = c.before;
    desktop.MoveCursor(c.cursor);
    form.tmrMovement1Timer();
    EXPECT_EQ(form.MoveStep, c.after);
    // Adding a rounded step agrees with rounding the sum: -7 + 5.40 = -1.60 goes to -2, and so
    // does -7 + 5.
    EXPECT_EQ(desktop.Cursor(), (ScreenPoint{c.cursor.X + c.step.X, c.cursor.Y + c.step.Y}));
  }
}

// Starting from 0, the first cycle uses angles 1 to 360. The wrap tick leaves -1, so later cycles
// begin at angle 0 and take 361 circle steps and one wrap tick.
TEST_F(MovementTick, FirstCircleCycleHas360StepsThenWrapsToAngleZero) {
  controls.SelectMode(ControlId::rbtCircleMove1);
  for (int step = 1; step <= 360; ++step) Tick();
  EXPECT_EQ(form.MoveStep, 360);
  EXPECT_EQ(Tick(), Diagonal(-1));
  EXPECT_EQ(Tick(), CircleAt(0));
  EXPECT_EQ(form.MoveStep, 0);
}

// 1.5 and 2.5 both give 2, and -2.5 gives -2; rounding halves away from zero would give 3 and -3
// for the last two.
TEST(RoundHalfToEven, RoundsHalvesToTheEvenNeighbour) {
  struct Case {
    double value;
    std::int64_t rounded;
  };
  for (const Case& c : {Case{0.5, 0}, Case{1.5, 2}, Case{2.5, 2}, Case{-0.5, 0}, Case{-1.5, -2}, Case{-2.5, -2},
                        Case{1.4999, 1}, Case{-1.6, -2}, Case{105.403, 105}}) {
    EXPECT_EQ(RoundHalfToEven(c.value), c.rounded) << c.value;
  }
}

TEST_F(MovementTick, ModeSwitchesCarryMoveStepAndKeepTheRandomSequence) {
  // Randomized ticks 1..7 end on -4.
  for (int tick = 0; tick < 7; ++tick) Tick();
  // The circle step below starts from this value, so the test stops here if it differs.
  ASSERT_EQ(form.MoveStep, -4);

  controls.SelectMode(ControlId::rbtCircleMove1);
  EXPECT_EQ(Tick(), CircleAt(-3));
  EXPECT_EQ(form.MoveStep, -3);

  controls.SelectMode(ControlId::rbtSmallMove1);
  EXPECT_EQ(Tick(), Diagonal(kSmallSteps[0]));
  EXPECT_EQ(Tick(), Diagonal(kSmallSteps[1]));

  controls.SelectMode(ControlId::rbtCircleMove1);
  EXPECT_EQ(Tick(), CircleAt(0));  // -1 becomes angle 0

  // Circle and small ticks drew nothing: the eighth randomized value follows.
  controls.SelectMode(ControlId::rbtRandomMove1);
  // Index 7 is the eighth value, since seven randomized ticks ran before the switches.
  EXPECT_EQ(Tick(), Diagonal(kRandomizedSteps[7]));
  EXPECT_EQ(Tick(), Diagonal(kRandomizedSteps[8]));
}

TEST_F(MovementTick, SmallModeAtOneMakesTheNextCircleStepUseAngleTwo) {
  controls.SelectMode(ControlId::rbtSmallMove1);
  Tick();
  ASSERT_EQ(form.MoveStep, 1);
  controls.SelectMode(ControlId::rbtCircleMove1);
  EXPECT_EQ(Tick(), CircleAt(2));
}

// Changing the mode while movement is off must not disturb anything either, so each mode gets a
// tick before the state is compared.
TEST_F(MovementTick, MoveOffReadsAndMovesNothingAndKeepsTheState) {
  Tick();
  Tick();  // MoveStep 3, four draws taken
  const std::uint32_t randomState = form.Random.State();
  const auto operations = desktop.Operations().size();
  const int reads = desktop.CursorReads();

  controls.SetChecked(ControlId::chkMoveOn1, false);
  for (ControlId mode : {ControlId::rbtSmallMove1, ControlId::rbtCircleMove1, ControlId::rbtRandomMove1}) {
    controls.SelectMode(mode);
    EXPECT_EQ(Tick(), (ScreenPoint{0, 0}));
  }
  EXPECT_EQ(form.MoveStep, 3);
  EXPECT_EQ(form.Random.State(), randomState);
  // A zero step also returns {0, 0} from Tick(), so it takes the operation count to show that no
  // placement was made.
  EXPECT_EQ(desktop.Operations().size(), operations);
  EXPECT_EQ(desktop.CursorReads(), reads);

  controls.SetChecked(ControlId::chkMoveOn1, true);
  EXPECT_EQ(Tick(), Diagonal(kRandomizedSteps[2]));  // the sequence goes on from the third value
}

TEST_F(MovementTick, UnreadableCursorSkipsTheTickInEveryMode) {
  // From 360 a small tick would leave 1 and a circle tick -1, so a mode that went on without a
  // position would show. A randomized tick would show in the random state.
  form.MoveStep = 360;
  desktop.SetReadable(false);
  for (ControlId mode : {ControlId::rbtRandomMove1, ControlId::rbtSmallMove1, ControlId::rbtCircleMove1}) {
    controls.SelectMode(mode);
    form.tmrMovement1Timer();
    EXPECT_EQ(form.MoveStep, 360);
    EXPECT_EQ(form.Random.State(), 0u);
  }
  EXPECT_TRUE(desktop.Operations().empty());

  // Once the desktop answers again the state picks up where it was.
  desktop.SetReadable(true);
  controls.SelectMode(ControlId::rbtRandomMove1);
  // The sequence starts from its first value, 0, and then gives 3: the skipped ticks drew nothing,
  // and the 360 in MoveStep plays no part.
  EXPECT_EQ(Tick(), (ScreenPoint{0, 0}));
  EXPECT_EQ(Tick(), (ScreenPoint{3, 3}));
}

}  // namespace
