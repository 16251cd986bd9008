#pragma once

#include <cstdint>
#include <optional>

#include "Desktop.h"

namespace quiverly {

// What an operation of a relative desktop sends; reading the position starts a move.
enum class PointerOperation { Move, Press, Release };

// A desktop that can only move the pointer by an offset and press its
// buttons, as on Wayland, where no client may read or set the global pointer
// position. It keeps a running position of its own: GetCursorPos answers from
// it and SetCursorPos sends the difference, so the pointer moves by exactly the
// offsets that the handlers compute from the position they read.
class RelativeDesktop : public Desktop {
 public:
  [[nodiscard]] std::optional<ScreenPoint> GetCursorPos() override;
  void SetCursorPos(std::int32_t x, std::int32_t y) override;
  void mouse_event(std::uint32_t flags, std::uint32_t dx, std::uint32_t dy, std::uint32_t data,
                   std::uintptr_t extraInfo) override;

 protected:
  // Asked before every operation. A backend that needs the user's consent
  // asks for it here and answers false until it has it, and one that sends
  // a call at a time answers false while a call is on its way; the operation
  // is then dropped, like a tick whose cursor cannot be read, and the running
  // position stays.
  [[nodiscard]] virtual bool Ready(PointerOperation /*operation*/) { return true; }
  virtual void MovePointerBy(std::int32_t dx, std::int32_t dy) = 0;
  virtual void SetLeftButton(bool pressed) = 0;
  // After the last request of an operation that sent any: a backend that
  // queues its requests sends them here, a whole click in one go.
  virtual void Send() {}

 private:
  ScreenPoint position_{};
};

}  // namespace quiverly
