#include "PointerCalls.h"

#include <utility>

namespace quiverly {

PointerCalls::PointerCalls(Sender send) : send_(std::move(send)) {}

bool PointerCalls::Takes(PointerOperation operation) const {
  if (operation == PointerOperation::Release) return pressed_;
  return !onItsWay_ && !pressed_ && !releaseKept_;
}

void PointerCalls::Offer(const Call& call) {
  if (!Takes(call.operation)) return;
  switch (call.operation) {
    case PointerOperation::Move:
      Send(call);
      break;
    case PointerOperation::Press:
      pressed_ = true;
      Send(call);
      break;
    case PointerOperation::Release:
      pressed_ = false;
      if (onItsWay_) {
        releaseKept_ = true;
      } else {
        Send(call);
      }
      break;
  }
}

void PointerCalls::Answered() {
  onItsWay_ = false;
  if (std::exchange(releaseKept_, false)) Send({PointerOperation::Release});
}

void PointerCalls::Clear() {
  onItsWay_ = false;
  pressed_ = false;
  releaseKept_ = false;
}

void PointerCalls::Send(const Call& call) {
  onItsWay_ = true;
  send_(call);
}

}  // namespace quiverly
