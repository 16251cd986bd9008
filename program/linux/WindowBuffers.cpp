#include "WindowBuffers.h"

#include <QByteArray>
#include <QLibraryInfo>
#include <QString>
#include <QVersionNumber>
#include <QtGlobal>

#include "ServerDecorations.h"

namespace quiverly {

namespace {

// Names no integration: Qt then has no OpenGL on Wayland and draws every
// window into shared memory.
constexpr char kNoIntegration[] = "none";

QtMessageHandler qtMessages = nullptr;

// Qt warns, in two lines, that the integration named is not there; it is not
// there on purpose.
void DropMissingIntegrationNotice(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && qstrcmp(context.category, "qt.qpa.wayland") == 0 &&
      message.contains(QLatin1String("client buffer integration"))) {
    return;
  }
  if (qtMessages != nullptr) qtMessages(type, context, message);
}

// Qt 6.8 draws its window frame without OpenGL buffers; before it, a frame of
// Qt's own needs them.
bool QtDrawsFramesWithoutIntegration() { return QLibraryInfo::version() >= QVersionNumber(6, 8); }

}  // namespace

void KeepWaylandWindowInSharedMemory() {
  if (qEnvironmentVariable("QT_QPA_PLATFORM") != QLatin1String("wayland")) return;
  if (qEnvironmentVariableIsSet("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION")) return;
  if (!QtDrawsFramesWithoutIntegration() && !CompositorOffersServerDecorations()) return;
  qputenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", kNoIntegration);
  qtMessages = qInstallMessageHandler(DropMissingIntegrationNotice);
}

}  // namespace quiverly
