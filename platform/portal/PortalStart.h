#pragma once

#include "DesktopStart.h"

namespace quiverly {

// The desktop through the RemoteDesktop portal: the user is asked when a
// ticked box first needs the pointer, and asked again after a refusal once a
// box is ticked; what the portal refuses or ends is told in the window's notice.
[[nodiscard]] OpenedDesktop StartThroughPortal();

}  // namespace quiverly
