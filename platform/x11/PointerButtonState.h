#pragma once

// Xlib's own name for a display connection, so that callers need not include
// Xlib (whose macros clash with Qt's headers).
using Display = struct _XDisplay;

namespace quiverly {

// Every synthesized click changes the pointer-button part of the XKB state,
// and a toolkit that asks for news of every part of it is then woken twice
// more per click for events it does not use. This narrows that connection's
// XKB state events to the parts that carry modifiers and groups.
void IgnorePointerButtonState(Display* toolkitConnection);

}  // namespace quiverly
