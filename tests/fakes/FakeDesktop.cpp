/*
 * Answers cursor calls from memory and logs placements and mouse events for the tests.
 */
#include "FakeDesktop.h"

using namespace quiverly;

std::optional<ScreenPoint> FakeDesktop::GetCursorPos() {
  // Counted before the readable check, so a refused read counts too.
  ++cursorReads_;
  if (!readable_) return std::nullopt;
  return cursor_;
}

void FakeDesktop::SetCursorPos(std::int32_t x, std::int32_t y) {
  cursor_ = {x, y};
  operations_.emplace_back(CursorSet{x, y});
}

void FakeDesktop::mouse_event(std::uint32_t flags, std::uint32_t dx, std::uint32_t dy, std::uint32_t data,
                              std::uintptr_t extraInfo) {
  operations_.emplace_back(MouseEvent{flags, dx, dy, data, extraInfo});
}
