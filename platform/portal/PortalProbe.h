#pragma once

namespace quiverly {

// Whether the session bus offers org.freedesktop.portal.RemoteDesktop, starting
// the portal if the bus can. Asked once at start, before any window exists, so
// it may wait (a few seconds at most).
[[nodiscard]] bool RemoteDesktopPortalOffered();

}  // namespace quiverly
