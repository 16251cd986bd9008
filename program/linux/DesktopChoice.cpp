#include "DesktopChoice.h"

#include <QByteArray>
#include <QtGlobal>

#include "PortalProbe.h"

namespace {

bool InWaylandSession() {
  const QByteArray session = qgetenv("XDG_SESSION_TYPE");
  return qEnvironmentVariableIsSet("WAYLAND_DISPLAY") || session.compare("wayland", Qt::CaseInsensitive) == 0;
}

}  // namespace

LinuxBackend ChooseBackend() {
  if (!InWaylandSession()) return LinuxBackend::X11;
  if (RemoteDesktopPortalOffered()) return LinuxBackend::Portal;
  return LinuxBackend::XWayland;
}
