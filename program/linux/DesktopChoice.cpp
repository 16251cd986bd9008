#include "DesktopChoice.h"

#include <QApplication>
#include <QMessageBox>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "CompositorWatch.h"
#include "PointerButtonState.h"
#include "PortalDesktop.h"
#include "PortalLink.h"
#include "PortalProbe.h"
#include "QtMainWindow.h"
#include "QtStart.h"
#include "VirtualPointerDesktop.h"
#include "X11Desktop.h"

namespace {

bool InWaylandSession() {
  const QByteArray session = qgetenv("XDG_SESSION_TYPE");
  return qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || session.compare("wayland", Qt::CaseInsensitive) == 0;
}

const QString kNoWaylandPointerText = QStringLiteral(
    "This desktop does not let programs move or click the mouse pointer, so Quiverly can do that only over "
    "windows of older X11 programs: most windows will not see it, and the screen may still lock.\n\n"
    "To use Quiverly fully, log in to an X11 session (at the login screen, for example \"GNOME on Xorg\"), "
    "or use a desktop that allows it, such as Sway.");

[[noreturn]] void CompositorGone() {
  // Qt's reading thread and the pointer's watch can notice at the same
  // moment: one of them says it, the other waits for the end.
  static std::atomic_flag told;
  if (told.test_and_set()) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  // Qt's own connection to the compositor is dead too: nothing may be drawn
  // or torn down through it any more.
  std::_Exit(ReportStartFailure("the Wayland compositor has gone away (it quit or crashed), so Quiverly stops"));
}

QtMessageHandler qtMessages = nullptr;

// Qt's own connection to the compositor breaks at the same moment as the
// pointer's, and whichever notices first ends the program: Qt's is reported
// in the same words as ours.
void RewordBrokenConnection(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("Wayland connection"))) CompositorGone();
  if (qtMessages != nullptr) qtMessages(type, context, message);
}

// The window goes to the compositor directly, where the user's windows are
// (GNOME may run without XWayland); the user can still ask for XWayland with
// QT_QPA_PLATFORM=xcb.
void PreferNativeWaylandWindow() {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "wayland");
}

DesktopChoice OnCompositor(std::unique_ptr<VirtualPointerDesktop> desktop) {
  PreferNativeWaylandWindow();
  VirtualPointerDesktop& pointer = *desktop;
  return {std::move(desktop), [&pointer](QWidget& window) {
            qtMessages = qInstallMessageHandler(RewordBrokenConnection);
            new CompositorWatch(pointer, CompositorGone, &window);
          }};
}

// Told without a nested event loop, so that the ticks and the portal's
// answers go on while the box is open.
void ShowWarning(QWidget& window, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Warning, QString::fromUtf8(kNoticeTitle), text, QMessageBox::Ok, &window);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

DesktopChoice ThroughPortal() {
  PreferNativeWaylandWindow();
  auto shown = std::make_shared<QWidget*>(nullptr);
  auto desktop = std::make_unique<PortalDesktop>(std::make_unique<PortalLink>(), [shown](const std::string& message) {
    if (*shown != nullptr) ShowWarning(**shown, QString::fromStdString(message));
  });
  PortalDesktop& portal = *desktop;
  return {std::move(desktop), [shown, &portal](QtMainWindow& window) {
            *shown = &window;
            QObject::connect(&window, &QtMainWindow::BoxTicked, &window, [&portal] { portal.BoxTicked(); });
          }};
}

DesktopChoice OnXServer(bool underWayland) {
  // The pointer is moved through X11, so the window lives there too (under
  // Wayland, through XWayland). Qt's xcb plugin aborts without a display, so
  // the connection is made first.
  qputenv("QT_QPA_PLATFORM", "xcb");
  return {X11Desktop::Open(), [underWayland](QWidget& window) {
            if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
              IgnorePointerButtonState(x11->display());
            }
            if (underWayland) QMessageBox::warning(&window, QString::fromUtf8(kNoticeTitle), kNoWaylandPointerText);
          }};
}

}  // namespace

DesktopChoice ChooseDesktop() {
  if (!InWaylandSession()) return OnXServer(false);
  if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) {
    if (auto pointer = VirtualPointerDesktop::Open()) return OnCompositor(std::move(pointer));
  }
  if (RemoteDesktopPortalOffered()) return ThroughPortal();
  return OnXServer(true);
}
