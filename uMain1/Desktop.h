#pragma once

#include <cstdint>
#include <optional>

namespace quiverly {

struct ScreenPoint {
  std::int32_t X = 0;
  std::int32_t Y = 0;

  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

// The values are the system's own, so a backend can pass them straight through.
enum class MouseEventFlags : std::uint32_t {
  LeftDown = 0x0002,
  LeftUp = 0x0004,
};

[[nodiscard]] inline bool Has(std::uint32_t flags, MouseEventFlags flag) {
  return (flags & static_cast<std::uint32_t>(flag)) != 0;
}

// The desktop input operations the handlers use, named after the user32 calls
// they stand for.
class Desktop {
 public:
  virtual ~Desktop() = default;

  // Empty when the position cannot be read (a locked or secure desktop, a
  // pointer on another screen).
  [[nodiscard]] virtual std::optional<ScreenPoint> GetCursorPos() = 0;
  virtual void SetCursorPos(std::int32_t x, std::int32_t y) = 0;
  virtual void mouse_event(std::uint32_t flags, std::uint32_t dx, std::uint32_t dy, std::uint32_t data,
                           std::uintptr_t extraInfo) = 0;
};

}  // namespace quiverly
