// Quiverly on Linux: the window on Qt, the pointer and clicks on X11, through
// the Wayland compositor or through the desktop portal.

#include <QApplication>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "DesktopChoice.h"
#include "DesktopStart.h"
#include "PortalProbe.h"
#include "PortalStart.h"
#include "QtMainWindow.h"
#include "QtMessages.h"
#include "QtText.h"
#include "StoredLayout.h"
#include "VirtualPointerDesktop.h"
#include "VirtualPointerStart.h"
#include "WindowBuffers.h"
#include "X11Start.h"

namespace quiverly {
namespace {

// Also picks the Qt platform that goes with the desktop, so it runs before
// the application object exists.
OpenedDesktop OpenDesktop() {
  // Asking whether the compositor offers a virtual pointer opens one, kept
  // for when it is chosen.
  std::unique_ptr<VirtualPointerDesktop> pointer;
  std::uint32_t portalVersion = 0;
  const SessionFacts facts{
      .sessionType = qEnvironmentVariable("XDG_SESSION_TYPE").toStdString(),
      .waylandDisplay = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"),
      .display = !qEnvironmentVariableIsEmpty("DISPLAY"),
      .virtualPointerOffered =
          [&pointer] {
            pointer = VirtualPointerDesktop::Open();
            return pointer != nullptr;
          },
      .portalOffered =
          [&portalVersion] {
            const std::optional<std::uint32_t> version = RemoteDesktopPortalVersion();
            portalVersion = version.value_or(0);
            return version.has_value();
          },
  };
  switch (ChooseBackend(facts)) {
    case Backend::X11:
      return StartOnX11();
    case Backend::VirtualPointer:
      return StartOnCompositor(std::move(pointer));
    case Backend::Portal:
      return StartThroughPortal(portalVersion);
    case Backend::XWayland:
      return StartOnXWayland();
    case Backend::None:
      break;
  }
  throw std::runtime_error("DISPLAY is not set; start Quiverly in an X11 or XWayland session");
}

}  // namespace
}  // namespace quiverly

int main(int, char* argv[]) {
  quiverly::RouteQtMessages();
  try {
    // The desktop's checks come before Qt's own, and pick Qt's platform.
    quiverly::OpenedDesktop opened = quiverly::OpenDesktop();
    quiverly::KeepWaylandWindowInSharedMemory();

    // The program reads no command line: Qt gets the program's name only.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    std::optional<quiverly::QtStart> starting(std::in_place);
    QApplication application(qtArgc, qtArgv);
    starting.reset();
    QApplication::setApplicationName(quiverly::ToQString(quiverly::StoredWindow().caption));
    QGuiApplication::setDesktopFileName(QStringLiteral(QUIVERLY_APP_ID));

    int status = 0;
    {
      quiverly::QtMainWindow frmMain1(*opened.desktop);
      frmMain1.show();
      opened.started(frmMain1);
      status = QApplication::exec();
    }
    // The window has left the screen before the desktop goes, which may wait
    // a moment for the desktop to finish a click.
    QGuiApplication::sync();
    opened.desktop.reset();
    return status;
  } catch (const std::exception& error) {
    quiverly::EndWithError(error.what());
  }
}
