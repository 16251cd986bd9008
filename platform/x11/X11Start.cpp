#include "X11Start.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <memory>
#include <string>
#include <utility>

#include "PointerButtonState.h"
#include "QtMainWindow.h"
#include "QtText.h"
#include "X11Desktop.h"

namespace quiverly {

namespace {

const QString kNoWaylandPointerText = QStringLiteral(
    "This desktop does not let programs move or click the mouse pointer, so Quiverly can do that only over "
    "windows of older X11 programs: most windows will not see it, and the screen may still lock.\n\n"
    "To use Quiverly fully, log in to an X11 session (at the login screen, for example \"GNOME on Xorg\"), "
    "or use a desktop that allows it, such as Sway.");

OpenedDesktop OnXServer(bool underWayland) {
  // The pointer is moved through X11, so the window lives there too (under
  // Wayland, through XWayland). Qt's xcb plugin aborts without a display, so
  // the connection is made first.
  qputenv("QT_QPA_PLATFORM", "xcb");
  std::unique_ptr<X11Desktop> desktop = X11Desktop::Open();
  X11Desktop& x11Desktop = *desktop;
  return {std::move(desktop), [underWayland, &x11Desktop](QtMainWindow& window) {
            // Told in the window while it lasts.
            x11Desktop.TellFailures([shown = QPointer<QtMainWindow>(&window)](const std::string& what) {
              if (shown) shown->ShowNotice(ToQString(what), QMessageBox::Warning);
            });
            if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
              IgnorePointerButtonState(x11->display());
            }
            if (underWayland) window.ShowNotice(kNoWaylandPointerText, QMessageBox::Warning);
          }};
}

}  // namespace

OpenedDesktop StartOnX11() { return OnXServer(false); }

OpenedDesktop StartOnXWayland() { return OnXServer(true); }

}  // namespace quiverly
