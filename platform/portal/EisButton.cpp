/*
 * Three flags carry a click from press to release; ReleaseAsked() and Resumed() both settle it
 * through ReleaseGoes(), whichever comes last.
 */
#include "EisButton.h"

namespace quiverly {

bool EisButton::Takes(PointerOperation operation) const {
  // Taken even while paused, but once per press.
  if (operation == PointerOperation::Release) return pressed_ && !releaseAsked_;
  return emulating_ && !pressed_;
}

void EisButton::Pressed() {
  pressed_ = true;
  releaseAsked_ = false;
}

bool EisButton::ReleaseAsked() {
  releaseAsked_ = true;
  return ReleaseGoes();
}

bool EisButton::Resumed() {
  emulating_ = true;
  return ReleaseGoes();
}

bool EisButton::ReleaseGoes() {
  if (!emulating_ || !releaseAsked_) return false;
  // Until this clears, Takes() refuses moves and presses, even after a resume.
  pressed_ = false;
  releaseAsked_ = false;
  return true;
}

void EisButton::Paused() { emulating_ = false; }

}  // namespace quiverly
