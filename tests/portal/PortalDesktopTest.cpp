#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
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
    // Every call in order: m, p or r.
    std::string sequence;
    // Calls sent while another was still on its way.
    int overlapping = 0;
    // Calls offered although the link would not take them.
    int untaken = 0;
    bool onItsWay = false;
    // Answered at once, inside Open, as a link without a bus does.
    bool failAtOnce = false;
    bool holdAnswers = false;
    PointerCalls* calls = nullptr;
  };

  explicit ScriptedLink(Record& record) : record_(record) { record_.calls = &calls_; }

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
  void Discard(Activity activity) override { calls_.Discard(activity); }

  static void Answer(Record& record) {
    record.onItsWay = false;
    Send(record, record.calls->Answered());
  }

 private:
  static void Send(Record& record, const std::optional<PointerCalls::Call>& call) {
    if (!call) return;
    record.overlapping += record.onItsWay ? 1 : 0;
    record.onItsWay = true;
    if (call->operation == PointerOperation::Move) {
      record.moves.emplace_back(call->dx, call->dy);
      record.sequence += 'm';
    } else {
      record.buttons.push_back(call->operation == PointerOperation::Press);
      record.sequence += call->operation == PointerOperation::Press ? 'p' : 'r';
    }
  }
  void Offer(const PointerCalls::Call& call) {
    // The window asks first; what it offers untaken is its fault.
    if (!calls_.Takes(call.operation)) {
      ++record_.untaken;
      return;
    }
    Send(record_, calls_.Take(call));
    while (!record_.holdAnswers && calls_.OnItsWay()) Answer(record_);
  }

  Record& record_;
  PointerCalls calls_;
};

// How long the portal takes to answer each pointer call: a time drawn
// between the two.
struct Answers {
  std::chrono::microseconds shortest{1000};
  std::chrono::microseconds longest{5000};
};

// The window's handlers on a portal desktop over a scripted link.
class Scene {
 public:
  Scene()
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
    ScriptedLink::Answer(link_);
  }
  void TickBox(ControlId box) {
    controls_.SetChecked(box, true);
    desktop_.BoxChanged(box, true);
  }

  struct Counts {
    int moveTicks = 0;
    int clickTicks = 0;
  };
  Counts RunTimers(std::chrono::microseconds movePeriod, std::chrono::microseconds clickPeriod, bool moving,
                   bool clicking, Answers answers = {});
  void ExpectOrdered() const;

  ScriptedLink::Record link_;
  std::vector<std::string> told_;
  FakeFormControls controls_;
  PortalDesktop desktop_;
  TfrmMain1 form_;
};

class PortalDesktopTest : public ::testing::Test, protected Scene {};

// Nothing is asked while nothing is ticked; ticking a box asks at once, so
// that a desktop that kept the user's answer grants before the first tick.
TEST_F(PortalDesktopTest, AsksWhenABoxIsFirstTicked) {
  Tick(3);
  EXPECT_TRUE(link_.opens.empty());
  TickBox(ControlId::chkMoveOn1);
  EXPECT_EQ(link_.opens.size(), 1u);
  TickBox(ControlId::chkClickingOn1);
  Tick(3);
  EXPECT_EQ(link_.opens.size(), 1u);
}

TEST_F(PortalDesktopTest, ATickOfABoxTickedUnreportedAsksToo) {
  controls_.SetChecked(ControlId::chkMoveOn1, true);
  EXPECT_TRUE(link_.opens.empty());
  Tick();
  EXPECT_EQ(link_.opens.size(), 1u);
}

TEST_F(PortalDesktopTest, AGrantBeforeTheFirstTickLetsThatTickMove) {
  controls_.SelectMode(ControlId::rbtSmallMove1);
  TickBox(ControlId::chkMoveOn1);
  Answer(Outcome::Granted);
  form_.tmrMovement1Timer();
  EXPECT_EQ(link_.moves.size(), 1u);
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

// A click every millisecond outruns the portal's answers: a click tick that
// comes while a click is on its way waits and goes whole once that click's
// release has been answered; one more that comes while it waits does
// nothing, and unticking drops the waiting one.
TEST_F(PortalDesktopTest, AClickTickWhileAClickIsOnItsWayWaitsForItsRelease) {
  controls_.SetChecked(ControlId::chkClickingOn1, true);
  Tick();
  Answer(Outcome::Granted);
  link_.holdAnswers = true;
  form_.tmrClicking1Timer();
  form_.tmrClicking1Timer();
  form_.tmrClicking1Timer();
  EXPECT_EQ(link_.sequence, "p");
  AnswerPointerCall();
  EXPECT_EQ(link_.sequence, "pr");
  AnswerPointerCall();
  EXPECT_EQ(link_.sequence, "prp");
  AnswerPointerCall();
  AnswerPointerCall();
  EXPECT_EQ(link_.sequence, "prpr");
  EXPECT_FALSE(link_.calls->OnItsWay());
  // Unticking stops the waiting click, not the one on its way.
  form_.tmrClicking1Timer();
  form_.tmrClicking1Timer();
  controls_.SetChecked(ControlId::chkClickingOn1, false);
  desktop_.BoxChanged(ControlId::chkClickingOn1, false);
  AnswerPointerCall();
  AnswerPointerCall();
  EXPECT_FALSE(link_.calls->OnItsWay());
  EXPECT_EQ(link_.sequence, "prprpr");
}

// A move that comes while a click is on its way waits for the click's
// answers and then goes, in the pattern's order; a second move while it still
// waits is dropped and leaves the pattern as it was.
TEST_F(PortalDesktopTest, AMoveThatComesWhileAClickIsOnItsWayWaitsForIt) {
  controls_.SetChecked(ControlId::chkMoveOn1, true);
  controls_.SelectMode(ControlId::rbtSmallMove1);
  controls_.SetChecked(ControlId::chkClickingOn1, true);
  Tick();
  Answer(Outcome::Granted);
  link_.holdAnswers = true;
  form_.tmrClicking1Timer();
  form_.tmrMovement1Timer();
  form_.tmrMovement1Timer();
  EXPECT_EQ(link_.sequence, "p");
  AnswerPointerCall();
  EXPECT_EQ(link_.sequence, "pr");
  AnswerPointerCall();
  EXPECT_EQ(link_.sequence, "prm");
  AnswerPointerCall();
  for (int tick = 0; tick < 2; ++tick) {
    form_.tmrMovement1Timer();
    AnswerPointerCall();
  }
  EXPECT_EQ(link_.moves, (std::vector<std::pair<double, double>>{{1, 1}, {-1, -1}, {1, 1}}));
  EXPECT_EQ(link_.overlapping, 0);
}

// Unticking a box stops its activity at once: its waiting tick never goes,
// while a click whose press went is still finished.
TEST_F(PortalDesktopTest, UntickingDiscardsThatActivitysWaitingTick) {
  controls_.SetChecked(ControlId::chkMoveOn1, true);
  controls_.SelectMode(ControlId::rbtSmallMove1);
  controls_.SetChecked(ControlId::chkClickingOn1, true);
  Tick();
  Answer(Outcome::Granted);
  link_.holdAnswers = true;
  form_.tmrMovement1Timer();
  form_.tmrClicking1Timer();
  desktop_.BoxChanged(ControlId::chkClickingOn1, false);
  AnswerPointerCall();
  EXPECT_FALSE(link_.calls->OnItsWay());
  form_.tmrClicking1Timer();
  form_.tmrMovement1Timer();
  desktop_.BoxChanged(ControlId::chkMoveOn1, false);
  AnswerPointerCall();
  AnswerPointerCall();
  EXPECT_FALSE(link_.calls->OnItsWay());
  EXPECT_EQ(link_.sequence, "mpr");
}

// Both timers against a portal that answers each call after 1 to 5 ms
// unless told, in simulated time: ticks on the grid of each period, answers
// when due.
constexpr std::chrono::microseconds kRunFor{10'000'000};

Scene::Counts Scene::RunTimers(std::chrono::microseconds movePeriod, std::chrono::microseconds clickPeriod, bool moving,
                               bool clicking, Answers answers) {
  using std::chrono::microseconds;
  controls_.SetChecked(ControlId::chkMoveOn1, moving);
  controls_.SelectMode(ControlId::rbtSmallMove1);
  controls_.SetChecked(ControlId::chkClickingOn1, clicking);
  Tick();
  Answer(Outcome::Granted);
  link_.holdAnswers = true;
  std::mt19937 random(20);
  std::uniform_int_distribution<std::int64_t> delay(answers.shortest.count(), answers.longest.count());
  constexpr microseconds kNever = microseconds::max();
  microseconds nextMove = movePeriod;
  microseconds nextClick = clickPeriod;
  microseconds answer = kNever;
  Counts counts;
  for (;;) {
    const microseconds now = std::min({nextMove, nextClick, answer});
    if (now > kRunFor) break;
    // An answer due at a tick's deadline is taken first, as the loop would.
    if (answer == now) {
      answer = kNever;
      AnswerPointerCall();
    } else if (nextMove == now) {
      nextMove += movePeriod;
      ++counts.moveTicks;
      form_.tmrMovement1Timer();
    } else {
      nextClick += clickPeriod;
      ++counts.clickTicks;
      form_.tmrClicking1Timer();
    }
    if (link_.calls->OnItsWay() && answer == kNever) answer = now + microseconds(delay(random));
  }
  // The ticks stop; what is on its way and what waits for it are answered.
  while (link_.calls->OnItsWay()) AnswerPointerCall();
  return counts;
}

// Each call went alone; the button's calls alternate, press first, with
// nothing between a press and its release; the moves follow the pattern,
// none twice.
void Scene::ExpectOrdered() const {
  EXPECT_EQ(link_.overlapping, 0);
  EXPECT_EQ(link_.untaken, 0);
  char last = 'r';
  for (std::size_t i = 0; i < link_.sequence.size(); ++i) {
    const char call = link_.sequence[i];
    if (call == 'm') {
      ASSERT_NE(last, 'p') << "a move inside a click, call " << i;
    } else {
      ASSERT_NE(call, last) << "the button's calls do not alternate, call " << i;
      last = call;
    }
  }
  for (std::size_t move = 0; move < link_.moves.size(); ++move) {
    const double step = move % 2 == 0 ? 1 : -1;
    ASSERT_EQ(link_.moves[move], std::make_pair(step, step)) << "move " << move;
  }
}

using TwoTimersTest = PortalDesktopTest;

TEST_F(TwoTimersTest, BothAt500MsEveryTickOfEachArrives) {
  using namespace std::chrono_literals;
  const Counts counts = RunTimers(500ms, 500ms, true, true);
  ExpectOrdered();
  EXPECT_EQ(counts.moveTicks, 20);
  EXPECT_EQ(link_.moves.size(), 20u);
  EXPECT_EQ(link_.buttons.size(), 2u * 20u);
}

TEST_F(TwoTimersTest, ClicksAt1MsLetEveryMoveAt500MsThroughAndBarelySlow) {
  using namespace std::chrono_literals;
  const std::size_t clicksAlone = [] {
    Scene alone;
    alone.RunTimers(500ms, 1ms, false, true);
    alone.ExpectOrdered();
    return alone.link_.buttons.size() / 2;
  }();
  const Counts counts = RunTimers(500ms, 1ms, true, true);
  ExpectOrdered();
  EXPECT_EQ(link_.moves.size(), static_cast<std::size_t>(counts.moveTicks));
  EXPECT_EQ(counts.moveTicks, 20);
  // Each move holds the clicks back for one answer, 5 ms at most.
  const std::size_t clicks = link_.buttons.size() / 2;
  EXPECT_GE(clicks + 5 * link_.moves.size(), clicksAlone);
  EXPECT_LE(clicks, clicksAlone);
  // The portal's answers, not the ticks, set the pace: most ticks are dropped.
  EXPECT_LT(clicks, static_cast<std::size_t>(counts.clickTicks) / 2);
  EXPECT_GT(clicks, 10'000u / (2 * 5 + 1));
}

// Clicks at 1 ms alone, each call answered after the same time: a click that
// takes longer than a period goes as soon as the one before it has been
// answered, so the answers set the pace, not every second tick.
struct AnswerCase {
  const char* name;
  std::chrono::microseconds answer;

  friend void PrintTo(const AnswerCase& answers, std::ostream* out) { *out << answers.name; }
};

class ClicksAt1Ms : public ::testing::TestWithParam<AnswerCase>, protected Scene {};

TEST_P(ClicksAt1Ms, GoAsOftenAsTheTicksAndTheAnswersLetThem) {
  using namespace std::chrono_literals;
  const std::chrono::microseconds answer = GetParam().answer;
  const Counts counts = RunTimers(500ms, 1ms, false, true, {answer, answer});
  ExpectOrdered();
  const double clicks = static_cast<double>(link_.buttons.size() / 2);
  const double limit = std::min(static_cast<double>(counts.clickTicks), static_cast<double>(kRunFor / (2 * answer)));
  EXPECT_GE(clicks, 0.97 * limit) << counts.clickTicks << " ticks";
  // Besides the click on its way at the end and the one waiting for it.
  EXPECT_LE(clicks, limit + 2) << counts.clickTicks << " ticks";
}

// A click of 1.2 ms, of a little more than three periods (the answer's way
// back to the program included), and one shorter than a period.
INSTANTIATE_TEST_SUITE_P(Answers, ClicksAt1Ms,
                         ::testing::Values(AnswerCase{"Of600Us", std::chrono::microseconds(600)},
                                           AnswerCase{"Of1550Us", std::chrono::microseconds(1550)},
                                           AnswerCase{"Of300Us", std::chrono::microseconds(300)}),
                         [](const ::testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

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
