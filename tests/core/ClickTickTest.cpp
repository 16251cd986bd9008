#include <gtest/gtest.h>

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

  const MouseEvent down{0x0002, 0, 0, 0, 0};
  const MouseEvent up{0x0004, 0, 0, 0, 0};
  EXPECT_EQ(desktop.Operations(), (std::vector<Operation>{down, up, down, up}));
  EXPECT_EQ(desktop.CursorReads(), 0);
  EXPECT_EQ(desktop.Cursor(), (ScreenPoint{321, 123}));
  EXPECT_EQ(form.MoveStep, 0);
  EXPECT_EQ(form.Random.State(), 0u);
}

}  // namespace
