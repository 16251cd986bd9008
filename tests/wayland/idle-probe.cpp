// Tells when the session goes idle, as a screen locker would learn it: through
// the compositor's ext_idle_notifier_v1 (Sway 1.8 and later), or
// org_kde_kwin_idle where that is all it offers (Sway 1.7), one line each,
// "idle" or "resumed", on the file descriptor named by the first argument,
// after TIMEOUT_MS without user activity.
// Usage: idle-probe FD TIMEOUT_MS

#include <wayland-client.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "WaylandRegistry.h"
#include "ext-idle-notify-v1-client-protocol.h"
#include "idle-client-protocol.h"

namespace {

struct Probe {
  FILE* out = nullptr;
  wl_seat* seat = nullptr;
  ext_idle_notifier_v1* notifier = nullptr;
  org_kde_kwin_idle* idle = nullptr;
};

void Report(FILE* out, const char* line) {
  std::fprintf(out, "%s\n", line);
  std::fflush(out);
}

void OnIdle(void* data, org_kde_kwin_idle_timeout*) { Report(static_cast<FILE*>(data), "idle"); }
void OnResumed(void* data, org_kde_kwin_idle_timeout*) { Report(static_cast<FILE*>(data), "resumed"); }
constexpr org_kde_kwin_idle_timeout_listener kTimeoutListener{OnIdle, OnResumed};
void OnIdled(void* data, ext_idle_notification_v1*) { Report(static_cast<FILE*>(data), "idle"); }
void OnNotifiedResumed(void* data, ext_idle_notification_v1*) { Report(static_cast<FILE*>(data), "resumed"); }
constexpr ext_idle_notification_v1_listener kNotificationListener{OnIdled, OnNotifiedResumed};

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 3) return 2;
  Probe probe;
  probe.out = fdopen(std::atoi(argv[1]), "w");
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr || probe.out == nullptr) return 2;
  std::array wanted{quiverly::WantedGlobal::Bound(wl_seat_interface, 1),
                    quiverly::WantedGlobal::Bound(ext_idle_notifier_v1_interface, 1),
                    quiverly::WantedGlobal::Bound(org_kde_kwin_idle_interface, 1)};
  if (!quiverly::FindGlobals(display, wanted)) return 3;
  probe.seat = static_cast<wl_seat*>(wanted[0].proxy);
  probe.notifier = static_cast<ext_idle_notifier_v1*>(wanted[1].proxy);
  probe.idle = static_cast<org_kde_kwin_idle*>(wanted[2].proxy);
  if (probe.seat == nullptr || (probe.notifier == nullptr && probe.idle == nullptr)) return 3;
  const auto timeoutMs = static_cast<uint32_t>(std::atoi(argv[2]));
  if (probe.notifier != nullptr) {
    ext_idle_notification_v1* notification =
        ext_idle_notifier_v1_get_idle_notification(probe.notifier, timeoutMs, probe.seat);
    ext_idle_notification_v1_add_listener(notification, &kNotificationListener, probe.out);
  } else {
    org_kde_kwin_idle_timeout* timeout = org_kde_kwin_idle_get_idle_timeout(probe.idle, probe.seat, timeoutMs);
    org_kde_kwin_idle_timeout_add_listener(timeout, &kTimeoutListener, probe.out);
  }
  wl_display_roundtrip(display);
  Report(probe.out, "ready");
  while (wl_display_dispatch(display) >= 0) {
  }
  return 1;
}
