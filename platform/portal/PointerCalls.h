#pragma once

#include <optional>

#include "RelativeDesktop.h"
#include "TfrmMain1.h"

namespace quiverly {

// Pointer calls to the desktop portal, one at a time. The portal handles each
// call on a thread of its own, so two calls on their way together may reach
// the compositor swapped, and a release that overtakes its press leaves the
// seat's button held down. So a call goes only once the one before it has
// been answered, and nothing goes between a press and its release.
//
// Each activity keeps its own ticks, as a timer keeps a deadline it woke up
// late for: a tick that comes while a call is on its way waits and goes as
// soon as that call has been answered; a click behind the previous click goes
// once that click's release has been answered. Each activity has one tick
// waiting at most: a further tick of the same activity that comes while one
// waits is dropped, as a late timer tick is, so nothing piles up. When both
// wait, the activity that did not go last goes first. The release of a press
// that went always follows it.
//
// It sends nothing itself: each step hands back the call that goes now, if
// any, for its owner to send. Not thread-safe: whoever shares it between
// threads guards it.
class PointerCalls {
 public:
  struct Call {
    PointerOperation operation = PointerOperation::Move;
    double dx = 0;
    double dy = 0;
  };

  // The one question a tick asks: whether the operation is taken now. What it
  // takes stays taken until it is taken up, whatever is answered meanwhile;
  // the release that follows a taken press is taken too.
  [[nodiscard]] bool Takes(PointerOperation operation) const;
  // Takes up a call that Takes said it takes: the call to send now, or none
  // while it waits for the call on its way.
  [[nodiscard]] std::optional<Call> Take(const Call& call);
  // The call on its way has been answered, with an error too: the call that
  // waited for it, to send now.
  [[nodiscard]] std::optional<Call> Answered();
  [[nodiscard]] bool OnItsWay() const { return flying_.has_value(); }
  // A press went whose release has not.
  [[nodiscard]] bool ReleaseOwed() const { return click_ == Click::Pressing || click_ == Click::Pressed; }
  // The activity has stopped: its tick still waiting never goes. A click whose
  // press went is finished all the same.
  void Discard(Activity activity);
  // The session has ended: nothing more will be answered, and the compositor
  // has let go of the session's buttons.
  void Clear();

 private:
  // Where the click whose press went stands.
  enum class Click { None, Pressing, Pressed, Releasing };
  // A click that waits for the call on its way.
  struct WaitingClick {
    bool releaseOffered = false;
  };

  std::optional<Call> Send(const Call& call);
  // What may go now that nothing is on its way.
  std::optional<Call> Next();

  std::optional<PointerOperation> flying_;
  Click click_ = Click::None;
  // That click's tick has offered its release too.
  bool releaseOffered_ = false;
  std::optional<WaitingClick> waitingClick_;
  std::optional<Call> waitingMove_;
  Activity lastWent_ = Activity::Moving;
};

}  // namespace quiverly
