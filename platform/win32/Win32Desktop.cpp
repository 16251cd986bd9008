#include "Win32Desktop.h"

#include <windows.h>

namespace quiverly {

static_assert(static_cast<std::uint32_t>(MouseEventFlags::LeftDown) == MOUSEEVENTF_LEFTDOWN);
static_assert(static_cast<std::uint32_t>(MouseEventFlags::LeftUp) == MOUSEEVENTF_LEFTUP);

std::optional<ScreenPoint> Win32Desktop::GetCursorPos() {
  POINT point{};
  // Fails on a secure or locked desktop; the caller then skips its tick.
  if (!::GetCursorPos(&point)) return std::nullopt;
  return ScreenPoint{.X = point.x, .Y = point.y};
}

void Win32Desktop::SetCursorPos(std::int32_t x, std::int32_t y) { ::SetCursorPos(x, y); }

void Win32Desktop::mouse_event(std::uint32_t flags, std::uint32_t dx, std::uint32_t dy, std::uint32_t data,
                               std::uintptr_t extraInfo) {
  ::mouse_event(flags, dx, dy, data, extraInfo);
}

}  // namespace quiverly
