#pragma once

#include <memory>

#include "Desktop.h"

struct _XDisplay;

namespace quiverly {

// The desktop operations on an X server: cursor reads and placements on the
// root window of the default screen, and left-button clicks through XTest.
class X11Desktop final : public Desktop {
 public:
  // Connects to the display named by DISPLAY. Throws std::runtime_error,
  // with one sentence saying what failed, when the server cannot be reached
  // or refuses the connection, lacks the XTEST extension, or its
  // default screen has no true-colour visual that the window can be drawn
  // with.
  [[nodiscard]] static std::unique_ptr<X11Desktop> Open();

  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;
  ~X11Desktop() override;

  [[nodiscard]] std::optional<ScreenPoint> GetCursorPos() override;
  void SetCursorPos(std::int32_t x, std::int32_t y) override;
  void mouse_event(std::uint32_t flags, std::uint32_t dx, std::uint32_t dy, std::uint32_t data,
                   std::uintptr_t extraInfo) override;

 private:
  explicit X11Desktop(_XDisplay* display);

  _XDisplay* display_;
};

}  // namespace quiverly
