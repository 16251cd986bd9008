// Quiverly on Linux: the window on Qt, the pointer and clicks on X11 or
// through the Wayland compositor.

#include <QApplication>
#include <exception>
#include <optional>

#include "DesktopChoice.h"
#include "QtMainWindow.h"
#include "QtStart.h"
#include "QtText.h"
#include "StoredLayout.h"

int main(int, char* argv[]) {
  try {
    // The desktop's checks come before Qt's own, and pick Qt's platform.
    const DesktopChoice choice = ChooseDesktop();

    // The program reads no command line: Qt gets the program's name only.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    std::optional<QtStart> starting(std::in_place);
    QApplication application(qtArgc, qtArgv);
    starting.reset();
    QApplication::setApplicationName(ToQString(StoredWindow().caption));
    QGuiApplication::setDesktopFileName(QStringLiteral("quiverly"));

    QtMainWindow frmMain1(*choice.desktop);
    frmMain1.show();
    choice.started(frmMain1);
    return QApplication::exec();
  } catch (const std::exception& error) {
    return ReportStartFailure(error.what());
  }
}
