/*
 * Lets one pointer call at a time through to the portal and keeps back the ticks that must wait.
 * Take stores an offered operation and Answered settles the call on its way; both then end in
 * Next, which alone chooses what goes. A move goes straight from waiting to sent, while a click
 * steps through Pressing, Pressed and Releasing as its answers come in.
 */
#include "PointerCalls.h"

#include <cassert>
#include <utility>

namespace quiverly {

bool PointerCalls::Takes(PointerOperation operation) const {
  switch (operation) {
    case PointerOperation::Move:
      return !waitingMove_;
    case PointerOperation::Press:
      // A click waits only behind a whole one: its release says which press it ends.
      return !waitingClick_ && (click_ == Click::None || releaseOffered_);
    case PointerOperation::Release:
      // While a click waits, a release belongs to it and not to the click before it, and is taken
      // once.
      if (waitingClick_) return !waitingClick_->releaseOffered;
      return click_ != Click::None && !releaseOffered_;
  }
  return false;
}

std::optional<PointerCalls::Call> PointerCalls::Take(const Call& call) {
  // A call Takes refuses would overwrite the move or click already waiting.
  assert(Takes(call.operation));
  switch (call.operation) {
    case PointerOperation::Move:
      waitingMove_ = call;
      break;
    case PointerOperation::Press:
      waitingClick_ = WaitingClick{};
      break;
    case PointerOperation::Release:
      if (waitingClick_) {
        waitingClick_->releaseOffered = true;
      } else {
        releaseOffered_ = true;
      }
      break;
  }
  return Next();
}

std::optional<PointerCalls::Call> PointerCalls::Answered() {
  // With nothing on its way this counts as an answered move, which changes no state.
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
  return Next();
}

std::optional<PointerCalls::Call> PointerCalls::Next() {
  if (flying_) return std::nullopt;
  if (click_ == Click::Pressed) {
    // Nothing may come between a press and its release.
    if (!releaseOffered_) return std::nullopt;
    click_ = Click::Releasing;
    return Send({PointerOperation::Release});
  }
  // When both wait, the activity that did not go last goes first, so that
  // neither keeps the other waiting for ever.
  const bool clickFirst = waitingClick_ && (!waitingMove_ || lastWent_ == Activity::Moving);
  if (clickFirst) {
    // Reached only with click_ at None. A release offered while the click waited moves along, so
    // it goes as soon as the press is answered.
    releaseOffered_ = std::exchange(waitingClick_, std::nullopt)->releaseOffered;
    click_ = Click::Pressing;
    lastWent_ = Activity::Clicking;
    return Send({PointerOperation::Press});
  }
  if (waitingMove_) {
    const Call move = *std::exchange(waitingMove_, std::nullopt);
    lastWent_ = Activity::Moving;
    return Send(move);
  }
  return std::nullopt;
}

void PointerCalls::Discard(Activity activity) {
  if (activity == Activity::Moving) {
    waitingMove_.reset();
  } else {
    // The release of a click dropped here is refused by Takes: click_ is None by then, or
    // releaseOffered_ is still set for the click before.
    waitingClick_.reset();
  }
}

void PointerCalls::Clear() {
  flying_.reset();
  click_ = Click::None;
  releaseOffered_ = false;
  waitingClick_.reset();
  waitingMove_.reset();
}

std::optional<PointerCalls::Call> PointerCalls::Send(const Call& call) {
  flying_ = call.operation;
  return call;
}

}  // namespace quiverly
