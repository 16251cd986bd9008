/*
 * Replays short scripts of pointer events against a fresh PointerCalls and compares what it lets
 * through, with no portal or window involved. Each letter of a script either offers an operation,
 * answers the call on its way, clears the session or stops one activity. Calls come out at two
 * points, from Take when an offer goes at once and from Answered when a waiting one follows, and
 * both feed one string. That string and the final ReleaseOwed are checked once the script ends.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "PointerCalls.h"

using namespace quiverly;

namespace {

struct Script {
  const char* name;
  // m, p, r: a move, press or release offered; a: the call on its way answered; c: the session cleared;
  // M, C: moving or clicking stopped.
  const char* steps;
  // What went to the portal, in order: m, p, r.
  const char* sent;
  // Expected once the last step has run: true when a press was sent and its release was not, as
  // after "pr", where the release still waits. Clearing the session ends the debt, so "prc"
  // expects false.
  bool releaseOwed;

  // GoogleTest finds this by argument-dependent lookup and shows the case's name instead of the
  // struct's raw bytes.
  friend void PrintTo(const Script& script, std::ostream* out) { *out << script.name; }
};

class PointerCallsScripts : public ::testing::TestWithParam<Script> {};

TEST_P(PointerCallsScripts, SendOneCallAtATimeAndNeverAPressWithoutItsRelease) {
  std::string sent;
  PointerCalls calls;
  // An empty optional means nothing goes out now, because the offer waits or an answer had nothing
  // behind it.
  const auto send = [&sent](const std::optional<PointerCalls::Call>& call) {
    if (!call) return;
    sent += call->operation == PointerOperation::Move ? 'm' : call->operation == PointerOperation::Press ? 'p' : 'r';
  };
  // As a tick offers: asked once, and taken up only when taken.
  const auto offer = [&calls, &send](PointerOperation operation) {
    // A refused offer leaves no trace, so in "mmmaa" the third move is lost and only "mm" is sent.
    // The offsets of 1 are not checked here.
    if (calls.Takes(operation)) send(calls.Take({operation, 1, 1}));
  };
  for (const char* step = GetParam().steps; *step != '\0'; ++step) {
    switch (*step) {
      case 'm':
        offer(PointerOperation::Move);
        break;
      case 'p':
        offer(PointerOperation::Press);
        break;
      case 'r':
        offer(PointerOperation::Release);
        break;
      case 'a':
        // A script with one answer too many stops here, before Answered is called; the number is
        // the step's index from zero.
        ASSERT_TRUE(calls.OnItsWay()) << "an answer with nothing on its way, at step " << step - GetParam().steps;
        send(calls.Answered());
        break;
      case 'c':
        calls.Clear();
        break;
      case 'M':
        // Only what waits is dropped: "prmMaam" loses its first move but sends the later one.
        calls.Discard(Activity::Moving);
        break;
      case 'C':
        calls.Discard(Activity::Clicking);
        break;
      default:
        FAIL() << "unknown step " << *step;
    }
  }
  EXPECT_EQ(sent, GetParam().sent);
  EXPECT_EQ(calls.ReleaseOwed(), GetParam().releaseOwed);
}

// Names become test names, so they must be unique and hold only letters, digits or underscores. In
// "mmpraaaa" the first move goes and the rest wait; the answers then release p, r and the second
// move, giving "mprm", and the fourth answer releases nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, PointerCallsScripts,
    ::testing::Values(Script{"TheReleaseWaitsForThePressesAnswer", "pr", "p", true},
                      Script{"AndGoesOnceItComes", "pra", "pr", false},
                      Script{"AReleaseAfterAnAnsweredPressGoesAtOnce", "par", "pr", false},
                      Script{"AClickWhileOneIsOnItsWayWaitsForItsRelease", "prpra", "pr", false},
                      Script{"AndGoesWholeOnceTheReleaseIsAnswered", "prpraaaa", "prpr", false},
                      Script{"AClickWhileOneWaitsBehindAClickIsDropped", "prprpraaaa", "prpr", false},
                      Script{"AClickWaitsOnlyBehindAWholeClick", "ppraa", "pr", false},
                      Script{"AClickAfterTheAnswersGoes", "praapra", "prpr", false},
                      Script{"AMoveWhileAMoveIsOnItsWayWaitsForItsAnswer", "mma", "mm", false},
                      Script{"AMoveWhileOneWaitsBehindAMoveIsDropped", "mmmaa", "mm", false},
                      Script{"AMoveWaitsForBothHalvesOfAClickAndGoes", "prmaa", "prm", false},
                      Script{"EvenWhenTheReleaseIsOfferedAfterThePressesAnswer", "pamra", "prm", false},
                      Script{"AMoveWhileOneWaitsIsDropped", "prmmaaam", "prmm", false},
                      Script{"APressWhileAMoveIsOnItsWayWaitsWithItsRelease", "mpraa", "mpr", false},
                      Script{"AClickWhileOneWaitsIsDropped", "mprpraaa", "mpr", false},
                      Script{"TheWaitingClicksReleaseMayComeAfterItsPress", "mpara", "mpr", false},
                      Script{"EachActivityKeepsItsTicksTurnByTurn", "mpraaampraa", "mprmpr", false},
                      Script{"WhenBothWaitAfterAClickTheMoveGoesFirst", "prmpraaaaa", "prmpr", false},
                      Script{"AndAfterAMoveTheClick", "mmpraaaa", "mprm", false},
                      Script{"AReleaseWithoutAPressIsNeverSent", "rmar", "m", false},
                      Script{"StoppedClickingDiscardsTheWaitingClick", "mprCap", "mp", true},
                      Script{"AndTheClickWaitingBehindAClick", "prprCaap", "prp", true},
                      Script{"ButFinishesTheClickWhosePressWent", "pmrCaa", "prm", false},
                      Script{"StoppedMovingDiscardsTheWaitingMove", "prmMaam", "prm", false},
                      Script{"AndTheMoveWaitingBehindAMove", "mmMa", "m", false},
                      Script{"AnEndedSessionOwesNoRelease", "prc", "p", false},
                      Script{"AndForgetsTheReleaseItKept", "prcpa", "pp", true},
                      Script{"AndWhatWaited", "mprcm", "mm", false},
                      Script{"AndTheClickThatWaitedBehindAClick", "prprcma", "pm", false}),
    [](const ::testing::TestParamInfo<Script>& info) { return std::string(info.param.name); });

}  // namespace
