#include "VirtualPointerDesktop.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>

#include "WaylandRegistry.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace quiverly {

namespace {

// Only the first version's requests are used.
constexpr std::uint32_t kManagerVersion = 1;

// The protocol's timestamps: milliseconds on a clock that only goes forward.
std::uint32_t NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

}  // namespace

std::unique_ptr<VirtualPointerDesktop> VirtualPointerDesktop::Open() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return nullptr;
  auto* manager =
      BindGlobal<zwlr_virtual_pointer_manager_v1>(display, zwlr_virtual_pointer_manager_v1_interface, kManagerVersion);
  if (manager == nullptr) {
    wl_display_disconnect(display);
    return nullptr;
  }
  // No seat: the compositor puts the pointer on its default one.
  zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, nullptr);
  if (wl_display_roundtrip(display) < 0) {
    const int error = wl_display_get_error(display);
    zwlr_virtual_pointer_v1_destroy(pointer);
    zwlr_virtual_pointer_manager_v1_destroy(manager);
    wl_display_disconnect(display);
    throw std::runtime_error("the Wayland compositor refused a virtual pointer (" + std::string(std::strerror(error)) +
                             "), so Quiverly cannot move or click");
  }
  return std::unique_ptr<VirtualPointerDesktop>(new VirtualPointerDesktop(display, manager, pointer));
}

VirtualPointerDesktop::VirtualPointerDesktop(wl_display* display, zwlr_virtual_pointer_manager_v1* manager,
                                             zwlr_virtual_pointer_v1* pointer)
    : display_(display), manager_(manager), pointer_(pointer) {}

VirtualPointerDesktop::~VirtualPointerDesktop() {
  zwlr_virtual_pointer_v1_destroy(pointer_);
  zwlr_virtual_pointer_manager_v1_destroy(manager_);
  wl_display_flush(display_);
  wl_display_disconnect(display_);
}

int VirtualPointerDesktop::Fd() const { return wl_display_get_fd(display_); }

bool VirtualPointerDesktop::Dispatch() {
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) return false;
  }
  // The socket is readable, so this does not block; at its end it reads 0
  // bytes, which libwayland takes as the connection's end.
  if (wl_display_read_events(display_) < 0) return false;
  if (wl_display_dispatch_pending(display_) < 0) return false;
  queued_ = false;
  wl_display_flush(display_);
  return wl_display_get_error(display_) == 0;
}

bool VirtualPointerDesktop::Ready(PointerOperation /*operation*/) {
  if (wl_display_get_error(display_) != 0) return false;
  // The rest of an operation that this turn began: it goes out with it.
  if (queued_) return true;
  // A compositor that stops reading would let the queue grow until libwayland
  // gives the connection up; until it reads again, ticks are dropped.
  if (wl_display_flush(display_) < 0 && errno == EAGAIN) return false;
  return wl_display_get_error(display_) == 0;
}

void VirtualPointerDesktop::MovePointerBy(std::int32_t dx, std::int32_t dy) {
  zwlr_virtual_pointer_v1_motion(pointer_, NowMs(), wl_fixed_from_int(dx), wl_fixed_from_int(dy));
  zwlr_virtual_pointer_v1_frame(pointer_);
}

void VirtualPointerDesktop::SetLeftButton(bool pressed) {
  zwlr_virtual_pointer_v1_button(pointer_, NowMs(), BTN_LEFT,
                                 pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(pointer_);
}

void VirtualPointerDesktop::Send() { queued_ = true; }

void VirtualPointerDesktop::Flush() {
  if (!queued_) return;
  queued_ = false;
  wl_display_flush(display_);
}

}  // namespace quiverly
