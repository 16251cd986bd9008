// The test's hands on KWin: a client of org_kde_kwin_fake_input, which KWin
// treats as a device of the seat, so its events reach windows as a user's
// mouse and keyboard would. Reads one command a line on standard input and
// answers "ok" once KWin has taken it in:
//   move X Y        the pointer to (X, Y) on the screen
//   button CODE 1|0 a mouse button down or up (evdev code, 272 the left one)
//   key CODE 1|0    a key down or up (evdev code)
// Usage: fake-input

#include <wayland-client.h>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "WaylandRegistry.h"
#include "fake-input-client-protocol.h"

namespace {

// Absolute motion and keys came with version 4.
constexpr uint32_t kVersion = 4;

}  // namespace

int main() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return 2;
  auto* fakeInput = quiverly::BindGlobal<org_kde_kwin_fake_input>(display, org_kde_kwin_fake_input_interface, kVersion);
  if (fakeInput == nullptr) {
    std::cerr << "fake-input: the compositor offers no org_kde_kwin_fake_input version " << kVersion << '\n';
    return 3;
  }
  org_kde_kwin_fake_input_authenticate(fakeInput, "Quiverly's tests", "acting as the user");

  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "move") {
      double x = 0;
      double y = 0;
      words >> x >> y;
      org_kde_kwin_fake_input_pointer_motion_absolute(fakeInput, wl_fixed_from_double(x), wl_fixed_from_double(y));
    } else if (command == "button" || command == "key") {
      uint32_t code = 0;
      uint32_t state = 0;
      words >> code >> state;
      if (command == "button") {
        org_kde_kwin_fake_input_button(fakeInput, code, state);
      } else {
        org_kde_kwin_fake_input_keyboard_key(fakeInput, code, state);
      }
    } else {
      std::cerr << "fake-input: unknown command: " << line << '\n';
      return 2;
    }
    if (!words || wl_display_roundtrip(display) < 0) return 1;
    std::cout << "ok" << std::endl;
  }
  return 0;
}
