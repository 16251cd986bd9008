/*
 * Looks up one global over a short-lived connection of its own, closed before the answer is
 * returned.
 */
#include "ServerDecorations.h"

#include <wayland-client.h>

#include "WaylandRegistry.h"

namespace quiverly {

bool CompositorOffersServerDecorations() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return false;
  // Only the name counts: nothing is bound.
  WantedGlobal decorations = WantedGlobal::Listed("zxdg_decoration_manager_v1");
  const bool listed = FindGlobals(display, {&decorations, 1});
  wl_display_disconnect(display);
  // A failed lookup counts as not offered.
  return listed && decorations.offered;
}

}  // namespace quiverly
