#include "WindowBuffers.h"

#include <QByteArray>
#include <QLibraryInfo>
#include <QVersionNumber>
#include <QtGlobal>

#include "QtMessages.h"
#include "ServerDecorations.h"

namespace quiverly {

namespace {

// Names no integration: Qt then has no OpenGL on Wayland and draws every
// window into shared memory.
constexpr char kNoIntegration[] = "none";

// Qt 6.8 draws its window frame without OpenGL buffers; before it, a frame of
// Qt's own needs them.
bool QtDrawsFramesWithoutIntegration() { return QLibraryInfo::version() >= QVersionNumber(6, 8); }

}  // namespace

void KeepWaylandWindowInSharedMemory() {
  if (qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("wayland")) return;
  if (qEnvironmentVariableIsSet("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION")) return;
  if (!QtDrawsFramesWithoutIntegration() && !CompositorOffersServerDecorations()) return;
  qputenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", kNoIntegration);
  EnterQtSituation(QtSituation::WindowInSharedMemory);
}

}  // namespace quiverly
