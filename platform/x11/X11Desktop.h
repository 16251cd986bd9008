#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "Desktop.h"

struct _XDisplay;

namespace quiverly {

// The desktop operations on an X server: cursor reads and placements on the
// root window of the default screen, and left-button clicks through XTest.
// Every XTest call's status is read; a call that fails is told once through
// TellFailures(), again only after a call has gone through since.
class X11Desktop final : public Desktop {
 public:
  using Tell = std::function<void(const std::string& what)>;

  // Connects to the display named by DISPLAY. Throws std::runtime_error,
  // with one sentence saying what failed, when the server cannot be reached
  // or refuses the connection, lacks the XTEST extension, or its
  // default screen has no true-colour visual that the window can be drawn
  // with.
  [[nodiscard]] static std::unique_ptr<X11Desktop> Open();
  // Takes over a connection opened elsewhere, without Open()'s checks: for
  // a test on a server that lacks what Open() asks for.
  [[nodiscard]] static std::unique_ptr<X11Desktop> Adopt(_XDisplay* display);

  // Where a failed call is told (the window's notice); until then, nowhere.
  void TellFailures(Tell tell) { tell_ = std::move(tell); }

  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;
  ~X11Desktop() override;

  [[nodiscard]] std::optional<ScreenPoint> GetCursorPos() override;
  void SetCursorPos(std::int32_t x, std::int32_t y) override;
  void mouse_event(std::uint32_t flags, std::uint32_t dx, std::uint32_t dy, std::uint32_t data,
                   std::uintptr_t extraInfo) override;

 private:
  explicit X11Desktop(_XDisplay* display);
  // Every XTest call's status goes through here: 0 is a call that did not go.
  void Check(int status, std::string_view call);

  _XDisplay* display_;
  Tell tell_;
  bool failing_ = false;
};

}  // namespace quiverly
