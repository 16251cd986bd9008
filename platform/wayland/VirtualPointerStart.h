#pragma once

#include <memory>

#include "DesktopStart.h"

namespace quiverly {

class VirtualPointerDesktop;

// The desktop on a wlroots compositor's virtual pointer, its connection read
// from Qt's event loop; when the compositor goes, the program ends.
[[nodiscard]] OpenedDesktop StartOnCompositor(std::unique_ptr<VirtualPointerDesktop> pointer);

}  // namespace quiverly
