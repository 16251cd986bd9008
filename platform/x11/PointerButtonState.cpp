/*
 * Asks the X server for XKB state events without the pointer-button part.
 */
#include "PointerButtonState.h"

#include <X11/XKBlib.h>

namespace quiverly {

void IgnorePointerButtonState(Display* toolkitConnection) {
  if (toolkitConnection == nullptr) return;
  XkbSelectEventDetails(toolkitConnection, XkbUseCoreKbd, XkbStateNotify, XkbAllStateComponentsMask,
                        XkbAllStateComponentsMask & ~static_cast<unsigned long>(XkbPointerButtonMask));
  // Xlib buffers requests; unflushed, this one could wait there.
  XFlush(toolkitConnection);
}

}  // namespace quiverly
