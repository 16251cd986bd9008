/*
 * Checks how a delay slider's position reaches its caption and its timer's period. Each test sets
 * a position in the fake controls, calls the change handler itself, and reads back the caption,
 * the interval and the number of rearms. Both sliders go through the same checks by way of a small
 * table of control identifiers and handlers.
 */
#include <gtest/gtest.h>

#include <string>

#include "FakeDesktop.h"
#include "FakeFormControls.h"
#include "StoredLayout.h"
#include "TfrmMain1.h"

using namespace quiverly;

namespace {

// Keeps one slider together with the label and the timer its handler must update, so a mixed-up
// pair shows as a wrong caption or interval.
struct Slider {
  ControlId slider;
  ControlId caption;
  ControlId timer;
  void (TfrmMain1::*change)();
};

const Slider kMove{ControlId::tbrMoveDelay1, ControlId::lblMoveDelay1, ControlId::tmrMovement1,
                   &TfrmMain1::tbrMoveDelay1Change};
const Slider kClick{ControlId::tbrClickDelay1, ControlId::lblClickDelay1, ControlId::tmrClicking1,
                    &TfrmMain1::tbrClickDelay1Change};

TEST(DelayControls, CaptionAndIntervalFollowThePositionAtEveryEdge) {
  struct Case {
    Slider slider;
    int position;
    const char* caption;
    bool rearms;
  };
  const Case cases[] = {
      {kMove, 500, "500 ms", false},  // minimum and start: the timer already has it
      {kMove, 501, "501 ms", true},   {kMove, 10000, "10000 ms", true}, {kClick, 1, "1 ms", true},
      {kClick, 500, "500 ms", false}, {kClick, 9999, "9999 ms", true},  {kClick, 10000, "10000 ms", true},
  };
  // Each case gets a new form, so the rearm count starts at 0 and the period at 500: position 501
  // gives one rearm, position 500 none.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caption);
    FakeFormControls controls;
    FakeDesktop desktop;
    TfrmMain1 form{controls, desktop};
    controls.SetPosition(c.slider.slider, c.position);

    (form.*c.slider.change)();

    EXPECT_EQ(controls.Caption(c.slider.caption), c.caption);
    EXPECT_EQ(controls.Interval(c.slider.timer), static_cast<std::uint32_t>(c.position));
    EXPECT_EQ(controls.RearmCount(c.slider.timer), c.rearms ? 1 : 0);
    EXPECT_TRUE(desktop.Operations().empty());
  }
}

// Positions 7, 7, 9 give two rearms, not three, because the repeated 7 leaves the period as it is.
// The movement timer keeps its 500 ms throughout.
TEST(DelayControls, OnlyAChangedPositionRearmsAndOnlyItsOwnTimer) {
  FakeFormControls controls;
  FakeDesktop desktop;
  TfrmMain1 form{controls, desktop};

  controls.SetPosition(ControlId::tbrClickDelay1, 7);
  form.tbrClickDelay1Change();
  form.tbrClickDelay1Change();  // end of a drag: same position again
  EXPECT_EQ(controls.RearmCount(ControlId::tmrClicking1), 1);

  controls.SetPosition(ControlId::tbrClickDelay1, 9);
  form.tbrClickDelay1Change();
  EXPECT_EQ(controls.RearmCount(ControlId::tmrClicking1), 2);
  EXPECT_EQ(controls.Caption(ControlId::lblClickDelay1), "9 ms");

  EXPECT_EQ(controls.RearmCount(ControlId::tmrMovement1), 0);
  EXPECT_EQ(controls.Caption(ControlId::lblMoveDelay1), "500 ms");
  EXPECT_EQ(controls.Interval(ControlId::tmrMovement1), 500u);
}

TEST(DelayControls, StoredCaptionsAndPeriodsAgreeWithTheStoredSliderPositions) {
  // Binding the change handlers after the positions are set must leave the
  // window as if they had run.
  FakeFormControls controls;
  FakeDesktop desktop;
  TfrmMain1 form{controls, desktop};
  // No position is set first, so the handlers work from the stored 500 and must arrive at the
  // caption already stored, without a rearm.
  for (const Slider& s : {kMove, kClick}) {
    const std::string stored{FindControl(s.caption).text};
    (form.*s.change)();
    EXPECT_EQ(controls.Caption(s.caption), stored);
    EXPECT_EQ(controls.RearmCount(s.timer), 0);
  }
}

}  // namespace
