#include "PortalStart.h"

#include <QMessageBox>
#include <QPointer>
#include <memory>

#include "PortalDesktop.h"
#include "PortalLink.h"
#include "QtMainWindow.h"
#include "QtText.h"

namespace {

// Told without a nested event loop, so that the ticks and the portal's
// answers go on while the box is open.
void ShowWarning(QWidget& window, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Warning, window.windowTitle(), text, QMessageBox::Ok, &window);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace

OpenedDesktop StartThroughPortal() {
  PreferNativeWaylandWindow();
  // Nothing is told before the window is shown, and nothing after it is gone.
  auto shown = std::make_shared<QPointer<QtMainWindow>>();
  auto desktop = std::make_unique<PortalDesktop>(std::make_unique<PortalLink>(), [shown](const std::string& message) {
    if (*shown) ShowWarning(**shown, ToQString(message));
  });
  PortalDesktop& portal = *desktop;
  return {std::move(desktop), [shown, &portal](QtMainWindow& window) {
            *shown = &window;
            QObject::connect(&window, &QtMainWindow::BoxTicked, &window, [&portal] { portal.BoxTicked(); });
          }};
}
