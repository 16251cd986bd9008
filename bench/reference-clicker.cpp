// The limit for the Wayland click rate: a left click through the wlroots
// virtual pointer at every millisecond of an absolute-deadline loop, nothing
// else. Runs until the compositor goes away.
// Usage: reference-clicker

#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <cerrno>
#include <ctime>

#include "WaylandRegistry.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return 2;
  auto* manager =
      quiverly::BindGlobal<zwlr_virtual_pointer_manager_v1>(display, zwlr_virtual_pointer_manager_v1_interface, 1);
  if (manager == nullptr) return 3;
  zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, nullptr);

  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  for (;;) {
    deadline.tv_nsec += 1000000;
    if (deadline.tv_nsec >= 1000000000) {
      deadline.tv_nsec -= 1000000000;
      ++deadline.tv_sec;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    const auto ms = static_cast<uint32_t>(deadline.tv_sec * 1000 + deadline.tv_nsec / 1000000);
    zwlr_virtual_pointer_v1_button(pointer, ms, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
    zwlr_virtual_pointer_v1_frame(pointer);
    zwlr_virtual_pointer_v1_button(pointer, ms, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer);
    if (wl_display_flush(display) < 0 && errno != EAGAIN) return 0;
  }
}
