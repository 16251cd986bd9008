// Quiverly on Linux: the window on Qt; the pointer and clicks on X11, or
// through the RemoteDesktop portal on a Wayland desktop that offers it.

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <memory>
#include <string>

#include "DesktopChoice.h"
#include "MainWindow.h"
#include "PointerButtonState.h"
#include "PortalDesktop.h"
#include "PortalLink.h"
#include "StoredLayout.h"
#include "X11Desktop.h"

namespace {

// Told without a nested event loop, so that the ticks and the portal's
// answers go on while the box is open.
void ShowWarning(QWidget* window, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Warning, window->windowTitle(), text, QMessageBox::Ok, window);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace

int main(int argc, char* argv[]) {
  const LinuxBackend backend = ChooseBackend();
  // With the portal the window is a native Wayland client (GNOME without
  // XWayland is possible); otherwise the pointer is moved through X11, so the
  // window lives there too. Qt's xcb plugin aborts without a display, so the
  // connection is checked first.
  qputenv("QT_QPA_PLATFORM", backend == LinuxBackend::Portal ? "wayland" : "xcb");
  std::unique_ptr<X11Desktop> x11;
  if (backend != LinuxBackend::Portal) {
    std::string error;
    x11 = X11Desktop::Open(error);
    if (!x11) {
      std::fprintf(stderr, "quiverly: %s\n", error.c_str());
      return 1;
    }
  }

  QApplication application(argc, argv);
  if (auto* x11Application = application.nativeInterface<QNativeInterface::QX11Application>()) {
    IgnorePointerButtonState(x11Application->display());
  }
  const QString title =
      QString::fromUtf8(StoredWindow().caption.data(), static_cast<qsizetype>(StoredWindow().caption.size()));
  QApplication::setApplicationName(title);
  QGuiApplication::setDesktopFileName(QStringLiteral("quiverly"));

  QWidget* shown = nullptr;
  std::unique_ptr<PortalDesktop> portal;
  if (backend == LinuxBackend::Portal) {
    portal = std::make_unique<PortalDesktop>(std::make_unique<PortalLink>(), [&shown](const std::string& message) {
      if (shown != nullptr) ShowWarning(shown, QString::fromStdString(message));
    });
  }
  Desktop& desktop = portal ? static_cast<Desktop&>(*portal) : *x11;
  MainWindow frmMain1(desktop);
  shown = &frmMain1;
  if (portal) QObject::connect(&frmMain1, &MainWindow::BoxTicked, [&portal] { portal->BoxTicked(); });
  frmMain1.show();
  if (backend == LinuxBackend::XWayland) {
    ShowWarning(&frmMain1, QStringLiteral("This Wayland desktop lets Quiverly move and click the pointer only over "
                                          "X11 windows. Log in to an X11 session to use it everywhere."));
  }
  return QApplication::exec();
}
