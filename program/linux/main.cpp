// Quiverly on Linux: the window on Qt, the pointer and clicks on X11 or
// through the Wayland compositor.

#include <QApplication>
#include <cstdio>
#include <stdexcept>

#include "DesktopChoice.h"
#include "MainWindow.h"
#include "StoredLayout.h"

int main(int argc, char* argv[]) {
  DesktopChoice choice;
  try {
    choice = ChooseDesktop();
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "quiverly: %s\n", error.what());
    return 1;
  }

  QApplication application(argc, argv);
  const QString title =
      QString::fromUtf8(StoredWindow().caption.data(), static_cast<qsizetype>(StoredWindow().caption.size()));
  QApplication::setApplicationName(title);
  QGuiApplication::setDesktopFileName(QStringLiteral("quiverly"));

  MainWindow frmMain1(*choice.desktop);
  frmMain1.show();
  choice.started(frmMain1);
  return QApplication::exec();
}
