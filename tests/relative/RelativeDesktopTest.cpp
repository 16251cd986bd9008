/*
 * Drives RelativeDesktop through a subclass that records what a backend would be asked and would
 * send. Absolute placements and mouse flags go in; the tests compare the recorded steps, button
 * changes and Send marks with literal lists, and the running position with the last accepted
 * target. Two parameterized suites cover placements and clicks. The single tests cover a backend
 * that is not ready, the operation named to Ready, and the form's timer handlers working on top of
 * such a desktop.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <variant>
#include <vector>

#include "FakeFormControls.h"
#include "MovementOracle.h"
#include "RelativeDesktop.h"
#include "TfrmMain1.h"

using namespace quiverly;

namespace {

struct Move {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  friend bool operator==(const Move&, const Move&) = default;
};
struct Button {
  bool pressed = false;
  friend bool operator==(const Button&, const Button&) = default;
};
// The end of an operation: what was queued goes out.
struct Send {
  // Without fields any two are equal, so what a test checks is where it stands in the list.
  friend bool operator==(const Send&, const Send&) = default;
};
using Sent = std::variant<Move, Button, Send>;

// GoogleTest finds these by argument-dependent lookup, so they must stay in the namespace of their
// types; without them a failure would show raw bytes.
void PrintTo(const Move& move, std::ostream* out) { *out << "Move(" << move.dx << ", " << move.dy << ")"; }
void PrintTo(const Button& button, std::ostream* out) { *out << (button.pressed ? "Press" : "Release"); }
void PrintTo(const Send&, std::ostream* out) { *out << "Send"; }

// Keeps what a backend would send to the compositor.
class RecordingDesktop final : public RelativeDesktop {
 public:
  bool ready = true;
  std::vector<Sent> sent;
  std::vector<PointerOperation> asked;

 protected:
  bool Ready(PointerOperation operation) override {
    // Recorded before the answer, so refused operations are listed as well.
    asked.push_back(operation);
    return ready;
  }
  void MovePointerBy(std::int32_t dx, std::int32_t dy) override { sent.emplace_back(Move{dx, dy}); }
  void SetLeftButton(bool pressed) override { sent.emplace_back(Button{pressed}); }
  // Inside the class Send names this method; the :: reaches the struct.
  void Send() override { sent.emplace_back(::Send{}); }
};

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

struct Placements {
  const char* name;
  std::vector<ScreenPoint> targets;
  std::vector<Sent> expected;
};

void PrintTo(const Placements& placements, std::ostream* out) { *out << placements.name; }

class RelativeDesktopPlacements : public ::testing::TestWithParam<Placements> {};

TEST_P(RelativeDesktopPlacements, SendsEachPlacementAsTheDifferenceFromTheRunningPosition) {
  RecordingDesktop desktop;
  ASSERT_EQ(desktop.GetCursorPos(), (ScreenPoint{0, 0}));
  for (const ScreenPoint& target : GetParam().targets) {
    desktop.SetCursorPos(target.X, target.Y);
    // The running position must be the target itself, even where the step sent had to be clamped.
    EXPECT_EQ(desktop.GetCursorPos(), target);
  }
  EXPECT_EQ(desktop.sent, GetParam().expected);
}

// OffsetsAddUp goes from 3 to 1 to 2 and so sends 3, -2 and 1. A target equal to the position
// sends nothing, not even Send. In FarJumpIsClamped the second x step would be kMin - kMax =
// -4294967295, which does not fit 32 bits, so kMin goes out instead.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelativeDesktopPlacements,
    ::testing::Values(Placements{"OffsetsAddUp",
                                 {{3, 3}, {1, 1}, {2, 2}},
                                 {Move{3, 3}, Send{}, Move{-2, -2}, Send{}, Move{1, 1}, Send{}}},
                      Placements{"AxesApart", {{10, -4}, {10, 6}}, {Move{10, -4}, Send{}, Move{0, 10}, Send{}}},
                      Placements{"NoMoveToWhereItIs", {{0, 0}, {5, 8}, {5, 8}}, {Move{5, 8}, Send{}}},
                      Placements{"FarJumpIsClamped",
                                 {{kMax, kMin}, {kMin, kMax}},
                                 {Move{kMax, kMin}, Send{}, Move{kMin, kMax}, Send{}}}),
    [](const auto& info) { return info.param.name; });

struct Clicks {
  const char* name;
  std::uint32_t flags;
  std::vector<Sent> expected;
};

void PrintTo(const Clicks& clicks, std::ostream* out) { *out << clicks.name; }

class RelativeDesktopClicks : public ::testing::TestWithParam<Clicks> {};

TEST_P(RelativeDesktopClicks, SendsTheLeftButtonInTheOrderOfTheFlags) {
  RecordingDesktop desktop;
  // The 7 and 9 are there to be ignored: a click that used them as a step would show up in both
  // checks.
  desktop.mouse_event(GetParam().flags, 7, 9, 0, 0);
  EXPECT_EQ(desktop.sent, GetParam().expected);
  EXPECT_EQ(desktop.GetCursorPos(), (ScreenPoint{0, 0})) << "a click must not move the pointer";
}

// The flags are the Windows mouse_event bits. Down and up in one call share a single Send, with
// the press first; flags without a left-button bit send nothing at all.
INSTANTIATE_TEST_SUITE_P(Cases, RelativeDesktopClicks,
                         ::testing::Values(Clicks{"Down", 0x0002, {Button{true}, Send{}}},
                                           Clicks{"Up", 0x0004, {Button{false}, Send{}}},
                                           Clicks{"DownAndUp", 0x0006, {Button{true}, Button{false}, Send{}}},
                                           Clicks{"MoveAndRightButtonsIgnored", 0x0001 | 0x0008 | 0x0010, {}}),
                         [](const auto& info) { return info.param.name; });

TEST(RelativeDesktop, DropsEveryOperationUntilReadyAndThenCarriesOnFromWhereItWas) {
  RecordingDesktop desktop;
  desktop.SetCursorPos(4, 4);
  desktop.ready = false;
  // While the backend is not ready there is no position to read, and the result is empty.
  EXPECT_FALSE(desktop.GetCursorPos());
  desktop.SetCursorPos(9, 9);
  desktop.mouse_event(0x0006, 0, 0, 0, 0);
  EXPECT_EQ(desktop.sent, (std::vector<Sent>{Move{4, 4}, Send{}}));

  desktop.ready = true;
  EXPECT_EQ(desktop.GetCursorPos(), (ScreenPoint{4, 4}));
  // The refused (9, 9) must leave no trace: from (4, 4) the step is (1, -1), while from (9, 9) it
  // would be (-4, -6).
  desktop.SetCursorPos(5, 3);
  EXPECT_EQ(desktop.sent, (std::vector<Sent>{Move{4, 4}, Send{}, Move{1, -1}, Send{}}));
}

// A backend that sends one call at a time must tell a click's release, which
// always goes, from a new press or move, which it may drop.
TEST(RelativeDesktop, AsksTheBackendWhatEachOperationWouldSend) {
  using enum PointerOperation;
  RecordingDesktop desktop;
  (void)desktop.GetCursorPos();
  desktop.SetCursorPos(1, 1);
  desktop.mouse_event(0x0002, 0, 0, 0, 0);
  desktop.mouse_event(0x0004, 0, 0, 0, 0);
  // Down and up together count as Press, since the call contains a new press that may be dropped.
  desktop.mouse_event(0x0006, 0, 0, 0, 0);
  desktop.mouse_event(0x0008, 0, 0, 0, 0);  // the right button: nothing to ask
  // Move is the enumerator here, which hides the struct of that name. Reading the position asks as
  // Move too, hence two of them.
  EXPECT_EQ(desktop.asked, (std::vector<PointerOperation>{Move, Move, Press, Release, Press}));
}

// The handlers read the running position and place relative to it, so the
// pointer moves by exactly the offsets they compute; a zero step sends
// nothing.
TEST(RelativeDesktop, TheMovementTickMovesByTheModesOffsets) {
  FakeFormControls controls;
  RecordingDesktop desktop;
  TfrmMain1 form{controls, desktop};
  controls.SetChecked(ControlId::chkMoveOn1, true);
  // No mode is selected beforehand: the form's start state has to follow the randomized table. Its
  // last entry leaves MoveStep at 2 for the circle below.
  for (std::size_t tick = 0; tick < kRandomizedSteps.size(); ++tick) form.tmrMovement1Timer();
  controls.SelectMode(ControlId::rbtCircleMove1);
  for (int tick = 0; tick < 3; ++tick) form.tmrMovement1Timer();
  form.tmrClicking1Timer();  // "Click On." unticked: nothing

  std::vector<Sent> expected;
  for (std::int32_t step : kRandomizedSteps) {
    // A zero step places the pointer where it already is, and RelativeDesktop sends nothing for
    // that.
    if (step == 0) continue;
    expected.emplace_back(Move{step, step});
    expected.emplace_back(Send{});
  }
  // From MoveStep 2 the circle goes on at angles 3, 4, 5.
  for (std::int32_t angle : {3, 4, 5}) {
    // The three steps are (-10, 1), (-7, -8) and (3, -10).
    expected.emplace_back(Move{CircleStepAt(angle).dx, CircleStepAt(angle).dy});
    expected.emplace_back(Send{});
  }
  EXPECT_EQ(desktop.sent, expected);
}

}  // namespace
