#pragma once

#include <functional>
#include <optional>

#include "RelativeDesktop.h"

namespace quiverly {

// The two activities, each on a timer of its own.
enum class PointerActivity { Moving, Clicking };

// Pointer calls to the desktop portal, one at a time. The portal handles each
// call on a thread of its own, so two calls on their way together may reach
// the compositor swapped, and a release that overtakes its press leaves the
// seat's button held down. So a call goes only once the one before it has
// been answered, and nothing goes between a press and its release.
//
// Each activity keeps its own ticks: a move that comes while a click is on
// its way waits for it and goes as soon as the answer comes, and so does a
// click that comes while a move is on its way. Each activity has one tick
// outstanding at most: a tick that comes while its own previous one is still
// on its way or waiting is dropped, as a late timer tick is, so nothing piles
// up. The release of a press that went always follows it.
//
// Not thread-safe: whoever shares it between threads guards it.
class PointerCalls {
 public:
  struct Call {
    PointerOperation operation = PointerOperation::Move;
    double dx = 0;
    double dy = 0;
  };
  using Sender = std::function<void(const Call& call)>;

  explicit PointerCalls(Sender send);

  [[nodiscard]] bool Takes(PointerOperation operation) const;
  // Sends the call now, keeps it until the call on its way has been answered,
  // or drops what it does not take.
  void Offer(const Call& call);
  // The call on its way has been answered, with an error too: what waited for
  // it goes now.
  void Answered();
  [[nodiscard]] bool OnItsWay() const { return flying_.has_value(); }
  // A press went whose release has not.
  [[nodiscard]] bool ReleaseOwed() const { return click_ == Click::Pressing || click_ == Click::Pressed; }
  // The activity has stopped: its tick still waiting never goes. A click whose
  // press went is finished all the same.
  void Discard(PointerActivity activity);
  // The session has ended: nothing more will be answered, and the compositor
  // has let go of the session's buttons.
  void Clear();

 private:
  // Where the one click that may be outstanding stands.
  enum class Click { None, Waiting, Pressing, Pressed, Releasing };

  void Send(const Call& call);
  // Sends what may go now that nothing is on its way.
  void Next();

  Sender send_;
  std::optional<PointerOperation> flying_;
  Click click_ = Click::None;
  // The click's tick has offered its release too.
  bool releaseOffered_ = false;
  std::optional<Call> waitingMove_;
};

}  // namespace quiverly
