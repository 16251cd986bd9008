/*
 * Turns absolute cursor calls into relative requests: a new position is compared with the running
 * one, and the difference goes to the backend. Each operation asks Ready first and calls Send once
 * after its requests.
 */
#include "RelativeDesktop.h"

#include <algorithm>
#include <limits>

namespace quiverly {

namespace {

// The handlers' offsets are small; the clamp only keeps a wrapped running
// position from turning into one huge jump.
std::int32_t Difference(std::int32_t to, std::int32_t from) {
  const std::int64_t difference = std::int64_t{to} - std::int64_t{from};
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(difference, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::optional<ScreenPoint> RelativeDesktop::GetCursorPos() {
  if (!Ready(PointerOperation::Move)) return std::nullopt;
  return position_;
}

void RelativeDesktop::SetCursorPos(std::int32_t x, std::int32_t y) {
  if (!Ready(PointerOperation::Move)) return;
  const std::int32_t dx = Difference(x, position_.X);
  const std::int32_t dy = Difference(y, position_.Y);
  // Reached only when Ready agreed, so after a dropped move the next difference still counts from
  // the last accepted position: 10 to 15, then 18, sends 5 and 3.
  position_ = {x, y};
  if (dx == 0 && dy == 0) return;
  MovePointerBy(dx, dy);
  Send();
}

void RelativeDesktop::mouse_event(std::uint32_t flags, std::uint32_t /*dx*/, std::uint32_t /*dy*/,
                                  std::uint32_t /*data*/, std::uintptr_t /*extraInfo*/) {
  const bool down = Has(flags, MouseEventFlags::LeftDown);
  const bool up = Has(flags, MouseEventFlags::LeftUp);
  if (!down && !up) return;
  // With both flags set, Ready is asked once, as Press, and the release goes out under that same
  // answer.
  if (!Ready(down ? PointerOperation::Press : PointerOperation::Release)) return;
  if (down) SetLeftButton(true);
  if (up) SetLeftButton(false);
  Send();
}

}  // namespace quiverly
