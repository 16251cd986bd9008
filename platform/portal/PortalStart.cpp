/*
 * Builds the portal-backed desktop and the step that ties it to the window once that is shown.
 * Until then the shared QPointer is null and messages are dropped; afterwards box changes and the
 * last window's closing go to the desktop, and its messages to the window.
 */
#include "PortalStart.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <memory>
#include <utility>

#include "PortalDesktop.h"
#include "PortalLink.h"
#include "QtMainWindow.h"
#include "QtText.h"

namespace quiverly {

OpenedDesktop StartThroughPortal(std::uint32_t portalVersion) {
  PreferNativeWaylandWindow();
  // Nothing is told before the window is shown, and nothing after it is gone.
  auto shown = std::make_shared<QPointer<QtMainWindow>>();
  auto link = std::make_unique<PortalLink>(portalVersion, PortalLink::kAnswerLimit, QUIVERLY_APP_ID,
                                           RestoreTokenFile(RestoreTokenFile::DefaultPath()));
  auto desktop = std::make_unique<PortalDesktop>(std::move(link), [shown](const std::string& message) {
    if (*shown) (*shown)->ShowNotice(ToQString(message), QMessageBox::Warning);
  });
  // Taken before the move below: moving a unique_ptr leaves its object in place, so the reference
  // stays good. The callbacks use it, so the desktop must outlive them.
  PortalDesktop& portal = *desktop;
  return {std::move(desktop), [shown, &portal](QtMainWindow& window) {
            *shown = &window;
            QObject::connect(&window, &QtMainWindow::BoxChanged, &window,
                             [&portal](ControlId box, bool ticked) { portal.BoxChanged(box, ticked); });
            if (auto* application = qGuiApp) {
              QObject::connect(application, &QGuiApplication::lastWindowClosed, &window,
                               [&portal] { portal.WindowClosed(); });
            }
          }};
}

}  // namespace quiverly
