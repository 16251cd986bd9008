/*
 * Hands back the desktop with a callback that starts watching its connection once a window exists.
 */
#include "VirtualPointerStart.h"

#include "CompositorWatch.h"
#include "QtMainWindow.h"
#include "QtMessages.h"
#include "VirtualPointerDesktop.h"

namespace quiverly {

OpenedDesktop StartOnCompositor(std::unique_ptr<VirtualPointerDesktop> desktop) {
  PreferNativeWaylandWindow();
  // Taken before the move empties the pointer; the object itself stays put.
  VirtualPointerDesktop& pointer = *desktop;
  return {std::move(desktop), [&pointer](QtMainWindow& window) {
            EnterQtSituation(QtSituation::PointerOnCompositor);
            new CompositorWatch(
                pointer, [] { EndWithError(kCompositorGone); }, &window);
          }};
}

}  // namespace quiverly
