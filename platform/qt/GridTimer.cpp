/*
 * Emits timeout on a fixed grid of deadlines, kept by a kernel timer whose descriptor a socket
 * notifier watches in Qt's event loop. Expired reads how many deadlines have passed, emits once,
 * and queues at most one CatchUp when more than one tick is owed. Stopping, restarting or going
 * quiet cancels a queued CatchUp by clearing its flag.
 */
#include "GridTimer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <utility>

#include "LateTicks.h"

namespace quiverly {

namespace {

timespec FromMilliseconds(std::uint32_t milliseconds) {
  // 1500 ms gives 1 s and 500000000 ns; tv_nsec must stay below one second.
  return {static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
}

}  // namespace

GridTimer::GridTimer(QObject* parent) : QObject(parent) {}

GridTimer::~GridTimer() {
  // The notifier goes first, so that it never watches a closed descriptor.
  delete notifier_;
  if (fd_ >= 0) close(fd_);
}

bool GridTimer::Open() {
  if (fd_ >= 0) return true;
  fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd_ < 0) return false;
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  // setQuiet may have been called before the notifier existed; its choice takes effect here.
  notifier_->setEnabled(!quiet_);
  connect(notifier_, &QSocketNotifier::activated, this, &GridTimer::Expired);
  return true;
}

bool GridTimer::start(std::uint32_t milliseconds) {
  interval_ = milliseconds;
  catchUpDue_ = false;
  // A relative first expiry with an equal interval: the kernel then adds the
  // period to each deadline.
  const itimerspec grid{FromMilliseconds(milliseconds), FromMilliseconds(milliseconds)};
  active_ = milliseconds > 0 && Open() && timerfd_settime(fd_, 0, &grid, nullptr) == 0;
  return active_;
}

void GridTimer::stop() {
  const itimerspec disarmed{};
  if (fd_ >= 0) timerfd_settime(fd_, 0, &disarmed, nullptr);
  active_ = false;
  catchUpDue_ = false;
}

void GridTimer::setQuiet(bool quiet) {
  if (quiet == quiet_) return;
  quiet_ = quiet;
  if (quiet) catchUpDue_ = false;
  if (notifier_ == nullptr) return;
  if (!quiet) {
    // Deadlines counted while quiet are dropped; otherwise the descriptor would still be readable
    // and fire at once.
    std::uint64_t passed = 0;
    (void)!read(fd_, &passed, sizeof passed);
  }
  notifier_->setEnabled(!quiet);
}

int GridTimer::remainingTime() const {
  itimerspec now{};
  if (!active_ || timerfd_gettime(fd_, &now) != 0) return -1;
  const long long nanoseconds = now.it_value.tv_sec * 1000000000LL + now.it_value.tv_nsec;
  // Rounded up, so 1 ns left reads as 1 ms, not as 0.
  return static_cast<int>((nanoseconds + 999999) / 1000000);
}

void GridTimer::Expired() {
  // The kernel counts the deadlines passed since the last read.
  std::uint64_t expirations = 0;
  if (read(fd_, &expirations, sizeof expirations) != sizeof expirations || !active_) return;
  if (TicksOwed(static_cast<std::int64_t>(expirations)) > 1 && !catchUpDue_) {
    catchUpDue_ = true;
    // Queued, so that input waiting in the loop goes first.
    QMetaObject::invokeMethod(this, &GridTimer::CatchUp, Qt::QueuedConnection);
  }
  emit timeout();
}

void GridTimer::CatchUp() {
  if (!std::exchange(catchUpDue_, false) || !active_ || quiet_) return;
  emit timeout();
}

}  // namespace quiverly
