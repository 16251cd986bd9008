#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "Desktop.h"

// A desktop whose cursor lives in memory. Placements move it, as on a real
// screen, and every operation is recorded in order.
class FakeDesktop : public quiverly::Desktop {
 public:
  struct CursorSet {
    std::int32_t x;
    std::int32_t y;
    friend bool operator==(const CursorSet&, const CursorSet&) = default;
  };
  struct MouseEvent {
    std::uint32_t flags;
    std::uint32_t dx;
    std::uint32_t dy;
    std::uint32_t data;
    std::uintptr_t extraInfo;
    friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
  };
  using Operation = std::variant<CursorSet, MouseEvent>;

  explicit FakeDesktop(quiverly::ScreenPoint cursor = {500, 400}) : cursor_(cursor) {}

  [[nodiscard]] std::optional<quiverly::ScreenPoint> GetCursorPos() override;
  void SetCursorPos(std::int32_t x, std::int32_t y) override;
  void mouse_event(std::uint32_t flags, std::uint32_t dx, std::uint32_t dy, std::uint32_t data,
                   std::uintptr_t extraInfo) override;

  // The user's hand, or a locked desktop that refuses to tell where it is.
  void MoveCursor(quiverly::ScreenPoint to) { cursor_ = to; }
  void SetReadable(bool readable) { readable_ = readable; }

  [[nodiscard]] quiverly::ScreenPoint Cursor() const { return cursor_; }
  [[nodiscard]] int CursorReads() const { return cursorReads_; }
  [[nodiscard]] const std::vector<Operation>& Operations() const { return operations_; }

 private:
  quiverly::ScreenPoint cursor_;
  bool readable_ = true;
  int cursorReads_ = 0;
  std::vector<Operation> operations_;
};
