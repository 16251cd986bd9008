#pragma once

#include <cstdint>
#include <optional>

namespace quiverly {

// The version of org.freedesktop.portal.RemoteDesktop on the session bus,
// none where the bus does not offer it, starting the portal if the bus can.
// Asked once at start, before any window exists, so it may wait (a few
// seconds at most).
[[nodiscard]] std::optional<std::uint32_t> RemoteDesktopPortalVersion();

}  // namespace quiverly
