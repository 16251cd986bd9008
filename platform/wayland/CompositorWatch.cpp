/*
 * Ties the connection to the event loop: a readable socket leads to Dispatch, and the loop's
 * aboutToBlock signal to Flush.
 */
#include "CompositorWatch.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>
#include <utility>

#include "VirtualPointerDesktop.h"

namespace quiverly {

CompositorWatch::CompositorWatch(VirtualPointerDesktop& desktop, std::function<void()> lost, QObject* parent)
    : QObject(parent),
      desktop_(desktop),
      lost_(std::move(lost)),
      notifier_(new QSocketNotifier(desktop.Fd(), QSocketNotifier::Read, this)) {
  connect(notifier_, &QSocketNotifier::activated, this, &CompositorWatch::Read);
  // The dispatcher is the current thread's, so it must exist before the watch is built.
  connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
          [this] { desktop_.Flush(); });
}

void CompositorWatch::Read() {
  if (desktop_.Dispatch()) return;
  // A closed socket stays readable; without this the loop would spin on it.
  notifier_->setEnabled(false);
  lost_();
}

}  // namespace quiverly
