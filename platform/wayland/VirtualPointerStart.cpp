#include "VirtualPointerStart.h"

#include <QString>
#include <QtGlobal>
#include <string_view>

#include "CompositorWatch.h"
#include "QtMainWindow.h"
#include "VirtualPointerDesktop.h"

namespace quiverly {

namespace {

constexpr std::string_view kCompositorGone =
    "the Wayland compositor has gone away (it quit or crashed), so Quiverly stops";

QtMessageHandler qtMessages = nullptr;

// Qt's own connection to the compositor breaks at the same moment as the
// pointer's. Qt offers no signal for that: it logs a warning and ends the
// process, so its text is the one hook, and is reported in our words.
void RewordBrokenConnection(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("Wayland connection"))) EndWithError(kCompositorGone);
  if (qtMessages != nullptr) qtMessages(type, context, message);
}

}  // namespace

OpenedDesktop StartOnCompositor(std::unique_ptr<VirtualPointerDesktop> desktop) {
  PreferNativeWaylandWindow();
  VirtualPointerDesktop& pointer = *desktop;
  return {std::move(desktop), [&pointer](QtMainWindow& window) {
            qtMessages = qInstallMessageHandler(RewordBrokenConnection);
            new CompositorWatch(
                pointer, [] { EndWithError(kCompositorGone); }, &window);
          }};
}

}  // namespace quiverly
