// Quiverly on Linux: the window on Qt, the pointer and clicks on X11.

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <memory>
#include <string>

#include "PointerButtonState.h"
#include "QtMainWindow.h"
#include "StoredLayout.h"
#include "X11Desktop.h"

namespace {

bool InWaylandSession() {
  const QByteArray session = qgetenv("XDG_SESSION_TYPE");
  return qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || session.compare("wayland", Qt::CaseInsensitive) == 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  // The pointer is moved through X11, so the window lives there too (under
  // Wayland, through XWayland). Qt's xcb plugin aborts without a display, so
  // the connection is checked first.
  const bool wayland = InWaylandSession();
  qputenv("QT_QPA_PLATFORM", "xcb");
  std::string error;
  std::unique_ptr<X11Desktop> desktop = X11Desktop::Open(error);
  if (!desktop) {
    std::fprintf(stderr, "quiverly: %s\n", error.c_str());
    return 1;
  }

  QApplication application(argc, argv);
  if (auto* x11 = application.nativeInterface<QNativeInterface::QX11Application>()) {
    IgnorePointerButtonState(x11->display());
  }
  const QString title =
      QString::fromUtf8(StoredWindow().caption.data(), static_cast<qsizetype>(StoredWindow().caption.size()));
  QApplication::setApplicationName(title);
  QGuiApplication::setDesktopFileName(QStringLiteral("quiverly"));

  QtMainWindow frmMain1(*desktop);
  frmMain1.show();
  if (wayland) {
    QMessageBox::warning(&frmMain1, title,
                         QStringLiteral("This is a Wayland session: Quiverly runs through XWayland and can move "
                                        "and click the pointer only over X11 windows."));
  }
  return QApplication::exec();
}
