#pragma once

#include "RelativeDesktop.h"

namespace quiverly {

// The left button on an EIS device, which the server may pause or take away
// at any time, also between a press and its release: then the release waits
// and goes first when a device resumes, so the button is never left held.
// Moves and presses go only while a device takes them. It sends nothing
// itself: each step says whether the release goes now. Not thread-safe.
class EisButton {
 public:
  // The one question a tick asks, as PointerCalls::Takes.
  [[nodiscard]] bool Takes(PointerOperation operation) const;
  // A press went.
  void Pressed();
  // The tick's release, taken: whether it goes now.
  [[nodiscard]] bool ReleaseAsked();
  // A device takes events now: whether the release that waited goes now.
  [[nodiscard]] bool Resumed();
  // The device takes no events until one resumes: paused, removed or gone.
  void Paused();
  // A press went whose release has not.
  [[nodiscard]] bool ReleaseOwed() const { return pressed_; }

 private:
  // A release asked for goes once a device takes it.
  [[nodiscard]] bool ReleaseGoes();

  bool emulating_ = false;
  bool pressed_ = false;
  bool releaseAsked_ = false;
};

}  // namespace quiverly
