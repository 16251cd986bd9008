#pragma once

#include <functional>

#include "RelativeDesktop.h"

namespace quiverly {

// Pointer calls to the desktop portal, one at a time. The portal handles each
// call on a thread of its own, so two calls on their way together may reach
// the compositor swapped, and a release that overtakes its press leaves the
// seat's button held down. So a call goes only once the one before it has
// been answered. A move or a press that comes meanwhile is dropped, as a late
// timer tick is, never queued; the release of a press that went always
// follows it.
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
  // Sends the call now, keeps a release until its press has been answered, or
  // drops what it does not take.
  void Offer(const Call& call);
  // The call on its way has been answered, with an error too: a release kept
  // for it goes now.
  void Answered();
  [[nodiscard]] bool OnItsWay() const { return onItsWay_; }
  // A press went whose release has not.
  [[nodiscard]] bool ReleaseOwed() const { return pressed_ || releaseKept_; }
  // The session has ended: nothing more will be answered, and the compositor
  // has let go of the session's buttons.
  void Clear();

 private:
  void Send(const Call& call);

  Sender send_;
  bool onItsWay_ = false;
  // A press was taken and its release not yet offered.
  bool pressed_ = false;
  bool releaseKept_ = false;
};

}  // namespace quiverly
