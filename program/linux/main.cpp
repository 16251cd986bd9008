// Quiverly on Linux: the window on Qt, the pointer and clicks on X11.

#include <QApplication>
#include <QMessageBox>
#include <memory>
#include <optional>
#include <stdexcept>

#include "PointerButtonState.h"
#include "QtMainWindow.h"
#include "QtStart.h"
#include "QtText.h"
#include "StoredLayout.h"
#include "X11Desktop.h"

namespace {

bool InWaylandSession() {
  const QByteArray session = qgetenv("XDG_SESSION_TYPE");
  return qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || session.compare("wayland", Qt::CaseInsensitive) == 0;
}

}  // namespace

int main(int, char* argv[]) {
  try {
    // The pointer is moved through X11, so the window lives there too (under
    // Wayland, through XWayland). The desktop's checks come before Qt's own.
    const bool wayland = InWaylandSession();
    qputenv("QT_QPA_PLATFORM", "xcb");
    const std::unique_ptr<X11Desktop> desktop = X11Desktop::Open();

    // The program reads no command line: Qt gets the program's name only.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    std::optional<QtStart> starting(std::in_place);
    QApplication application(qtArgc, qtArgv);
    starting.reset();
    if (auto* x11 = application.nativeInterface<QNativeInterface::QX11Application>()) {
      IgnorePointerButtonState(x11->display());
    }
    const QString title = ToQString(StoredWindow().caption);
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
  } catch (const std::exception& error) {
    return ReportStartFailure(error.what());
  }
}
