#pragma once

#include "Desktop.h"

namespace quiverly {

// The desktop operations on user32: the cursor is read and placed directly,
// clicks go in as synthesized input.
class Win32Desktop final : public Desktop {
 public:
  [[nodiscard]] std::optional<ScreenPoint> GetCursorPos() override;
  void SetCursorPos(std::int32_t x, std::int32_t y) override;
  void mouse_event(std::uint32_t flags, std::uint32_t dx, std::uint32_t dy, std::uint32_t data,
                   std::uintptr_t extraInfo) override;
};

}  // namespace quiverly
