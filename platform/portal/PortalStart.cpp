#include "PortalStart.h"

#include <QCheckBox>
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

OpenedDesktop StartThroughPortal() {
  PreferNativeWaylandWindow();
  // Nothing is told before the window is shown, and nothing after it is gone.
  auto shown = std::make_shared<QPointer<QtMainWindow>>();
  auto desktop = std::make_unique<PortalDesktop>(std::make_unique<PortalLink>(), [shown](const std::string& message) {
    if (*shown) (*shown)->ShowNotice(ToQString(message), QMessageBox::Warning);
  });
  PortalDesktop& portal = *desktop;
  return {std::move(desktop), [shown, &portal](QtMainWindow& window) {
            *shown = &window;
            QObject::connect(&window, &QtMainWindow::BoxTicked, &window, [&portal] { portal.BoxTicked(); });
            // Closing the window stops both at once, their waiting ticks too.
            if (auto* application = qGuiApp) {
              QObject::connect(application, &QGuiApplication::lastWindowClosed, &window, [&portal] {
                portal.BoxUnticked(PointerActivity::Moving);
                portal.BoxUnticked(PointerActivity::Clicking);
              });
            }
            // Unticking stops that activity at once, its waiting tick too.
            for (const auto& [box, activity] : {std::pair{ControlId::chkMoveOn1, PointerActivity::Moving},
                                                std::pair{ControlId::chkClickingOn1, PointerActivity::Clicking}}) {
              QObject::connect(static_cast<QCheckBox*>(window.Control(box)), &QCheckBox::toggled, &window,
                               [&portal, activity](bool checked) {
                                 if (!checked) portal.BoxUnticked(activity);
                               });
            }
          }};
}

}  // namespace quiverly
