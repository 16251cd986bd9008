#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace quiverly {
class VirtualPointerDesktop;

// Hands the desktop's Wayland connection to the Qt event loop: what the
// compositor sends is read as it comes, never by blocking; what the ticks
// queued goes out once per turn of the loop, before it waits, so a click's
// press and release take one write; and `lost` runs once when the
// connection ends.
class CompositorWatch final : public QObject {
  Q_OBJECT

 public:
  CompositorWatch(VirtualPointerDesktop& desktop, std::function<void()> lost, QObject* parent = nullptr);

 private:
  void Read();

  VirtualPointerDesktop& desktop_;
  std::function<void()> lost_;
  QSocketNotifier* notifier_;
};

}  // namespace quiverly
