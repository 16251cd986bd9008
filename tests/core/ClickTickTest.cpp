/*
 * Drives the timer handlers by hand against a fake form and a fake desktop, then reads the
 * desktop's log. Settings go in through the fake controls, and one handler call stands for one
 * tick. The parameterized half puts both timers through the same check: their own check box alone
 * decides whether a tick acts.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeDesktop.h"
#include "FakeFormControls.h"
#include "TfrmMain1.h"

using namespace quiverly;

namespace {

using Operation = FakeDesktop::Operation;
using MouseEvent = FakeDesktop::MouseEvent;

TEST(ClickTick, SendsNothingWhileClickOnIsUnticked) {
  FakeFormControls controls;
  FakeDesktop desktop;
  TfrmMain1 form{controls, desktop};
  controls.SetChecked(ControlId::chkMoveOn1, true);  // the other activity changes nothing here
  for (int tick = 0; tick < 3; ++tick) form.tmrClicking1Timer();
  EXPECT_TRUE(desktop.Operations().empty());
}

TEST(ClickTick, PressesThenReleasesTheLeftButtonWhereTheCursorIs) {
  FakeFormControls controls;
  FakeDesktop desktop{{321, 123}};
  TfrmMain1 form{controls, desktop};
  controls.SetChecked(ControlId::chkClickingOn1, true);

  form.tmrClicking1Timer();
  form.tmrClicking1Timer();

  // Both events carry zero offsets, so the click lands wherever the cursor already is and no
  // position has to be read first.
  const MouseEvent down{0x0002, 0, 0, 0, 0};
  const MouseEvent up{0x0004, 0, 0, 0, 0};
  EXPECT_EQ(desktop.Operations(), (std::vector<Operation>{down, up, down, up}));
  EXPECT_EQ(desktop.CursorReads(), 0);
  EXPECT_EQ(desktop.Cursor(), (ScreenPoint{321, 123}));
  EXPECT_EQ(form.MoveStep, 0);
  // A single draw from state 0 would leave 1, so 0 shows that clicking takes nothing from the
  // random sequence.
  EXPECT_EQ(form.Random.State(), 0u);
}

}  // namespace

namespace {

// A tick whose gate is unticked does nothing, whatever else is set; ticked,
// it acts: what lets a front end sleep through such ticks.
struct Gated {
  const char* name;
  ControlId timer;
  void (TfrmMain1::*handler)();
  // What unticking the gate stops.
  Activity activity;
};

void PrintTo(const Gated& gated, std::ostream* out) { *out << gated.name; }

class TickGates : public ::testing::TestWithParam<Gated> {};

TEST_P(TickGates, AnUntickedGateMakesTheTickDoNothing) {
  const ControlId gate = TickGate(GetParam().timer);
  FakeFormControls controls;
  FakeDesktop desktop{{321, 123}};
  TfrmMain1 form{controls, desktop};
  // Ticks the other activity's box and leaves the gate unticked, so a handler that looked at the
  // wrong box would act here.
  for (ControlId box : {ControlId::chkMoveOn1, ControlId::chkClickingOn1}) controls.SetChecked(box, box != gate);
  controls.SetChecked(ControlId::rbtCircleMove1, true);
  for (int tick = 0; tick < 3; ++tick) (form.*GetParam().handler)();
  EXPECT_TRUE(desktop.Operations().empty());
  EXPECT_EQ(desktop.CursorReads(), 0);
  EXPECT_EQ(form.MoveStep, 0);

  // Only the gate changes, on the same form, so the operations that follow can come from nothing
  // else.
  controls.SetChecked(gate, true);
  (form.*GetParam().handler)();
  EXPECT_FALSE(desktop.Operations().empty());
  EXPECT_EQ(GatedActivity(gate), GetParam().activity);
}

// The generator's names become part of the test names, so a new row needs its own name made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    , TickGates,
    ::testing::Values(Gated{"Movement", ControlId::tmrMovement1, &TfrmMain1::tmrMovement1Timer, Activity::Moving},
                      Gated{"Clicking", ControlId::tmrClicking1, &TfrmMain1::tmrClicking1Timer, Activity::Clicking}),
    [](const ::testing::TestParamInfo<Gated>& info) { return std::string(info.param.name); });

TEST(TickGate, OnlyTimersHaveOne) { EXPECT_THROW((void)TickGate(ControlId::chkMoveOn1), std::invalid_argument); }

// Unlike TickGate, which throws for a wrong control, this lookup answers with an empty optional.
TEST(GatedActivity, OnlyATickGateHasOne) {
  for (ControlId control : {ControlId::rbtSmallMove1, ControlId::tmrMovement1, ControlId::tmrClicking1,
                            ControlId::tbrMoveDelay1, ControlId::frmMain1}) {
    EXPECT_EQ(GatedActivity(control), std::nullopt) << static_cast<int>(control);
  }
}

}  // namespace
