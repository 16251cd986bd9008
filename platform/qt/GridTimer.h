#pragma once

#include <QObject>
#include <cstdint>

class QSocketNotifier;

namespace quiverly {

// A periodic timer whose deadlines lie on a fixed grid: each one is the
// previous one plus the period, down to 1 ms, never "now plus the period".
// A late wake-up delivers what the late-tick rule (LateTicks.h) owes: the
// extra tick right after, at the loop's next turn. Ticks arrive on the
// owning thread through its event loop.
//
// QTimer with Qt::PreciseTimer restarts its grid from "now" whenever a tick
// is late by a whole period, and the GLib loop rounds its waits up to whole
// milliseconds, so at 1 ms it falls well short of 1000 ticks a second. A
// kernel timerfd keeps the grid itself and wakes the loop through a socket
// notifier.
class GridTimer final : public QObject {
  Q_OBJECT

 public:
  explicit GridTimer(QObject* parent = nullptr);
  GridTimer(const GridTimer&) = delete;
  GridTimer& operator=(const GridTimer&) = delete;
  ~GridTimer() override;

  // Starts, or restarts, with a new grid whose first deadline is one full
  // period from now. False when the system refuses the timer (it is asked
  // again at the next start); the timer then stays stopped.
  bool start(std::uint32_t milliseconds);
  // Disarms the timer; no tick comes after this, not even one already due.
  void stop();
  // While quiet, the grid goes on in the kernel but nothing wakes the loop
  // and no tick comes: for a timer whose ticks would do nothing, so that an
  // idle program sleeps. Deadlines passed while quiet are dropped at its
  // end, so the next tick comes on the grid. Starting, stopping and a new
  // period keep the quiet.
  void setQuiet(bool quiet);
  [[nodiscard]] bool isQuiet() const { return quiet_; }
  [[nodiscard]] std::uint32_t interval() const { return interval_; }
  [[nodiscard]] bool isActive() const { return active_; }
  // Milliseconds to the next deadline, rounded up; -1 when stopped.
  [[nodiscard]] int remainingTime() const;

 signals:
  void timeout();

 private:
  // Creates the kernel timer on first use.
  bool Open();
  void Expired();
  void CatchUp();

  int fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  std::uint32_t interval_ = 0;
  bool active_ = false;
  bool quiet_ = false;
  bool catchUpDue_ = false;  // a missed deadline waits for the loop's next turn
};

}  // namespace quiverly
