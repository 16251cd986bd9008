#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "FakeFormControls.h"
#include "PointerCalls.h"
#include "PortalDesktop.h"
#include "TfrmMain1.h"

using namespace quiverly;

namespace {

using Outcome = RemoteDesktopLink::Outcome;

// The portal as PortalDesktop sees it: each Open is held until the test
// answers it; what reaches the pointer is recorded. Pointer calls go one at a
// time, as through the real link; each is answered at once unless the test
// holds the answers.
class ScriptedLink final : public RemoteDesktopLink {
 public:
  struct Record {
    std::vector<Listener> opens;
    std::vector<std::pair<double, double>> moves;
    std::vector<bool> buttons;
    // Answered at once, inside Open, as a link without a bus does.
    bool failAtOnce = false;
    bool holdAnswers = false;
    PointerCalls* calls = nullptr;
  };

  explicit ScriptedLink(Record& record)
      : record_(record), calls_([&record](const PointerCalls::Call& call) {
          if (call.operation == PointerOperation::Move) {
            record.moves.emplace_back(call.dx, call.dy);
          } else {
            record.buttons.push_back(call.operation == PointerOperation::Press);
          }
        }) {
    record_.calls = &calls_;
  }

  void Open(Listener listener) override {
    if (record_.failAtOnce) {
      listener(Outcome::Failed, "there is no session bus");
      return;
    }
    record_.opens.push_back(std::move(listener));
  }
  bool Takes(PointerOperation operation) const override { return calls_.Takes(operation); }
  void MovePointerBy(double dx, double dy) override { Offer({PointerOperation::Move, dx, dy}); }
  void SetLeftButton(bool pressed) override { Offer({pressed ? PointerOperation::Press : PointerOperation::Release}); }

 private:
  void Offer(const PointerCalls::Call& call) {
    calls_.Offer(call);
    while (!record_.holdAnswers && calls_.OnItsWay()) calls_.Answered();
  }

  Record& record_;
  PointerCalls calls_;
};

class PortalDesktopTest : public ::testing::Test {
 protected:
  PortalDesktopTest()
      : desktop_(std::make_unique<ScriptedLink>(link_), [this](const std::string& text) { told_.push_back(text); }),
        form_(controls_, desktop_) {}

  void Tick(int times = 1) {
    for (int tick = 0; tick < times; ++tick) {
      form_.tmrMovement1Timer();
      form_.tmrClicking1Timer();
    }
  }
  void Answer(Outcome outcome, std::size_t open = 0) { link_.opens.at(open)(outcome, "the portal broke"); }
  void AnswerPointerCall() {
    ASSERT_TRUE(link_.calls->OnItsWay());
    link_.calls->Answered();
  }
  void TickBox(ControlId box) {
    controls_.SetChecked(box, true);
    desktop_.BoxTicked();
  }

  ScriptedLink::Record link_;
  std::vector<std::string> told_;
  FakeFormControls controls_;
  PortalDesktop desktop_;
  TfrmMain1 form_;
};

TEST_F(PortalDesktopTest, AsksNothingUntilATickNeedsThePointer) {
  Tick(3);
  EXPECT_TRUE(link_.opens.empty());
  TickBox(ControlId::chkMoveOn1);
  EXPECT_TRUE(link_.opens.empty());
  Tick();
  EXPECT_EQ(link_.opens.size(), 1u);
}

TEST_F(PortalDesktopTest, TicksDoNothingWhileTheAnswerIsPending) {
  TickBox(ControlId::chkMoveOn1);
  TickBox(ControlId::chkClickingOn1);
  Tick(5);
  EXPECT_EQ(link_.opens.size(), 1u);
  EXPECT_TRUE(link_.moves.empty());
  EXPECT_TRUE(link_.buttons.empty());
  EXPECT_EQ(form_.MoveStep, 0);  // skipped like a tick whose cursor cannot be read
  EXPECT_TRUE(told_.empty());
}

TEST_F(PortalDesktopTest, OnceGrantedMovesByTheOffsetsAndClicks) {
  controls_.SetChecked(ControlId::chkMoveOn1, true);
  controls_.SetChecked(ControlId::chkClickingOn1, true);
  Tick();
  Answer(Outcome::Granted);
  Tick(3);  // randomized: 0 (nothing to send), 3, -2
  EXPECT_EQ(link_.moves, (std::vector<std::pair<double, double>>{{3, 3}, {-2, -2}}));
  EXPECT_EQ(link_.buttons, (std::vector<bool>{true, false, true, false, true, false}));
  EXPECT_EQ(link_.opens.size(), 1u);
  EXPECT_TRUE(told_.empty());
}

struct StopCase {
  const char* name;
  bool grantedFirst;
  Outcome outcome;
  const char* toldPart;

  friend void PrintTo(const StopCase& stop, std::ostream* out) { *out << stop.name; }
};

class PortalDesktopStops : public PortalDesktopTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(PortalDesktopStops, TellsOnceStaysStillAndAsksAgainWhenABoxIsTicked) {
  const StopCase& stop = GetParam();
  TickBox(ControlId::chkMoveOn1);
  Tick();
  if (stop.grantedFirst) Answer(Outcome::Granted);
  Tick();
  const std::size_t movesBefore = link_.moves.size();
  Answer(stop.outcome);

  Tick(4);
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_NE(told_[0].find(stop.toldPart), std::string::npos) << told_[0];
  EXPECT_EQ(link_.moves.size(), movesBefore);
  EXPECT_EQ(link_.opens.size(), 1u);

  TickBox(ControlId::chkClickingOn1);
  EXPECT_EQ(link_.opens.size(), 1u);  // asked at the next tick, not at the box
  Tick();
  ASSERT_EQ(link_.opens.size(), 2u);
  // The first request's session ending late is no news about the second.
  Answer(Outcome::Closed, 0);
  Answer(Outcome::Granted, 1);
  Tick();
  EXPECT_EQ(told_.size(), 1u);
  EXPECT_FALSE(link_.buttons.empty());
}

INSTANTIATE_TEST_SUITE_P(Outcomes, PortalDesktopStops,
                         ::testing::Values(StopCase{"Refused", false, Outcome::Refused, "not allowed"},
                                           StopCase{"ClosedByTheDesktop", true, Outcome::Closed, "has stopped"},
                                           StopCase{"FailedWhileAsking", false, Outcome::Failed, "the portal broke"},
                                           StopCase{"FailedWhileRunning", true, Outcome::Failed, "the portal broke"}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// A click every millisecond outruns the portal's answers: the ticks that come
// while a call is on its way do nothing at all, and every click that went is
// whole.
TEST_F(PortalDesktopTest, TicksWhileACallIsOnItsWayAreDroppedAndClicksStayWhole) {
  controls_.SetChecked(ControlId::chkClickingOn1, true);
  Tick();
  Answer(Outcome::Granted);
  link_.holdAnswers = true;
  form_.tmrClicking1Timer();
  form_.tmrClicking1Timer();
  EXPECT_EQ(link_.buttons, (std::vector<bool>{true}));
  AnswerPointerCall();
  form_.tmrClicking1Timer();
  EXPECT_EQ(link_.buttons, (std::vector<bool>{true, false}));
  AnswerPointerCall();
  form_.tmrClicking1Timer();
  EXPECT_EQ(link_.buttons, (std::vector<bool>{true, false, true}));
  // Unticking stops the clicks, not the release on its way.
  controls_.SetChecked(ControlId::chkClickingOn1, false);
  AnswerPointerCall();
  form_.tmrClicking1Timer();
  EXPECT_EQ(link_.buttons, (std::vector<bool>{true, false, true, false}));
}

// A dropped move leaves the running position and MoveStep as they were, so
// the moves that go on follow the pattern exactly.
TEST_F(PortalDesktopTest, AMoveDroppedWhileAClickIsOnItsWayLeavesThePatternWhole) {
  controls_.SetChecked(ControlId::chkMoveOn1, true);
  controls_.SelectMode(ControlId::rbtSmallMove1);
  controls_.SetChecked(ControlId::chkClickingOn1, true);
  Tick();
  Answer(Outcome::Granted);
  link_.holdAnswers = true;
  form_.tmrClicking1Timer();
  form_.tmrMovement1Timer();
  EXPECT_EQ(form_.MoveStep, 0);
  AnswerPointerCall();
  form_.tmrMovement1Timer();
  AnswerPointerCall();
  for (int tick = 0; tick < 3; ++tick) {
    form_.tmrMovement1Timer();
    AnswerPointerCall();
  }
  EXPECT_EQ(link_.moves, (std::vector<std::pair<double, double>>{{1, 1}, {-1, -1}, {1, 1}}));
  EXPECT_EQ(desktop_.GetCursorPos(), (ScreenPoint{1, 1}));
}

TEST_F(PortalDesktopTest, TickingABoxWhileGrantedDoesNotAskAgain) {
  TickBox(ControlId::chkMoveOn1);
  Tick();
  Answer(Outcome::Granted);
  TickBox(ControlId::chkClickingOn1);
  Tick(2);
  EXPECT_EQ(link_.opens.size(), 1u);
}

TEST_F(PortalDesktopTest, AFailureInsideTheRequestIsToldOnceAndTheTickDoesNothing) {
  link_.failAtOnce = true;
  TickBox(ControlId::chkClickingOn1);
  Tick(3);
  ASSERT_EQ(told_.size(), 1u);
  EXPECT_NE(told_[0].find("there is no session bus"), std::string::npos) << told_[0];
  EXPECT_TRUE(link_.buttons.empty());
}

}  // namespace
