#include "PointerCalls.h"

#include <utility>

namespace quiverly {

PointerCalls::PointerCalls(Sender send) : send_(std::move(send)) {}

bool PointerCalls::Takes(PointerOperation operation) const {
  switch (operation) {
    case PointerOperation::Move:
      return !waitingMove_ && flying_ != PointerOperation::Move;
    case PointerOperation::Press:
      return click_ == Click::None;
    case PointerOperation::Release:
      return click_ != Click::None && click_ != Click::Releasing && !releaseOffered_;
  }
  return false;
}

void PointerCalls::Offer(const Call& call) {
  if (!Takes(call.operation)) return;
  switch (call.operation) {
    case PointerOperation::Move:
      waitingMove_ = call;
      break;
    case PointerOperation::Press:
      click_ = Click::Waiting;
      releaseOffered_ = false;
      break;
    case PointerOperation::Release:
      releaseOffered_ = true;
      break;
  }
  Next();
}

void PointerCalls::Answered() {
  switch (std::exchange(flying_, std::nullopt).value_or(PointerOperation::Move)) {
    case PointerOperation::Move:
      break;
    case PointerOperation::Press:
      click_ = Click::Pressed;
      break;
    case PointerOperation::Release:
      click_ = Click::None;
      releaseOffered_ = false;
      break;
  }
  Next();
}

void PointerCalls::Next() {
  if (flying_) return;
  if (click_ == Click::Pressed) {
    // Nothing may come between a press and its release.
    if (releaseOffered_) {
      click_ = Click::Releasing;
      Send({PointerOperation::Release});
    }
    return;
  }
  // At most one activity waits here: the other one is on its way.
  if (click_ == Click::Waiting) {
    click_ = Click::Pressing;
    Send({PointerOperation::Press});
  } else if (waitingMove_) {
    const Call move = *std::exchange(waitingMove_, std::nullopt);
    Send(move);
  }
}

void PointerCalls::Discard(PointerActivity activity) {
  if (activity == PointerActivity::Moving) {
    waitingMove_.reset();
  } else if (click_ == Click::Waiting) {
    click_ = Click::None;
    releaseOffered_ = false;
  }
}

void PointerCalls::Clear() {
  flying_.reset();
  click_ = Click::None;
  releaseOffered_ = false;
  waitingMove_.reset();
}

void PointerCalls::Send(const Call& call) {
  flying_ = call.operation;
  send_(call);
}

}  // namespace quiverly
