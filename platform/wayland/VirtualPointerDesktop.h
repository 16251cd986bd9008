#pragma once

#include <memory>

#include "RelativeDesktop.h"

struct wl_display;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

namespace quiverly {

// The pointer moved and clicked through a wlroots compositor's virtual
// pointer (Sway, Hyprland, river, labwc, Wayfire...): one virtual pointer for
// the program's life, on a Wayland connection of its own. Nothing asks the
// user; the compositor offers the protocol to every client.
class VirtualPointerDesktop final : public RelativeDesktop {
 public:
  // Connects to the compositor named by WAYLAND_DISPLAY. Null when there is
  // none to reach or it does not offer virtual pointers (another desktop may
  // still serve); throws std::runtime_error when it offers them but refuses
  // the program's.
  [[nodiscard]] static std::unique_ptr<VirtualPointerDesktop> Open();

  VirtualPointerDesktop(const VirtualPointerDesktop&) = delete;
  VirtualPointerDesktop& operator=(const VirtualPointerDesktop&) = delete;
  ~VirtualPointerDesktop() override;

  // The connection's socket, for the event loop to watch for reading.
  [[nodiscard]] int Fd() const;
  // Reads what the compositor sent, without blocking; call when Fd() is
  // readable. False once the connection is gone (the compositor quit or
  // crashed, or ended the connection over a protocol error).
  [[nodiscard]] bool Dispatch();
  // Sends what the ticks since the last call queued, in one write; call
  // once per turn of the event loop, before it waits.
  void Flush();

 protected:
  // False once the connection is gone, or while the compositor is not taking
  // what was sent (a tick is then dropped rather than queued without end).
  [[nodiscard]] bool Ready(PointerOperation operation) override;
  void MovePointerBy(std::int32_t dx, std::int32_t dy) override;
  void SetLeftButton(bool pressed) override;
  void Send() override;

 private:
  VirtualPointerDesktop(wl_display* display, zwlr_virtual_pointer_manager_v1* manager,
                        zwlr_virtual_pointer_v1* pointer);

  wl_display* display_;
  zwlr_virtual_pointer_manager_v1* manager_;
  zwlr_virtual_pointer_v1* pointer_;
  // Requests queued since the last flush: a click's press and release, which
  // come as two operations, then go out in one write.
  bool queued_ = false;
};

}  // namespace quiverly
