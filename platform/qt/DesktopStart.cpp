/*
 * Picks Qt's Wayland platform when a Wayland display is named and the user chose no platform, and
 * ends the process on a fatal error.
 */
#include "DesktopStart.h"

#include <QByteArray>
#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace quiverly {

void PreferNativeWaylandWindow() {
  if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "wayland");
  }
}

void EndWithError(std::string_view what) {
  static std::atomic_flag told;
  if (told.test_and_set()) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::fprintf(stderr, "quiverly: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  // _Exit runs no atexit handlers or static destructors, which could still reach the display.
  std::_Exit(1);
}

}  // namespace quiverly
