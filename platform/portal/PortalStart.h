#pragma once

#include <cstdint>

#include "DesktopStart.h"

namespace quiverly {

// The desktop through the RemoteDesktop portal: the user is asked when a
// ticked box first needs the pointer, and asked again after a refusal once a
// box is ticked; what the portal refuses or ends is told in the window's notice.
// `portalVersion`: the RemoteDesktop interface's, as the start-up probe read it.
[[nodiscard]] OpenedDesktop StartThroughPortal(std::uint32_t portalVersion);

}  // namespace quiverly
