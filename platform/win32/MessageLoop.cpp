#include "MessageLoop.h"

#include <cstdint>
#include <vector>

namespace quiverly {

namespace {

// A flood of messages (a mouse dragged fast) still lets ticks through.
constexpr int kMessagesPerTurn = 256;

// How long the queue may go unseen while a timer ticks faster: under Wine,
// a wait that watches the queue costs more than the tick itself (a round
// trip to its server for the queue mask, a look at the X connection), so at
// periods of a few milliseconds most waits watch the timers alone. Shorter
// than a frame of the screen, which is all a user could notice.
constexpr std::int64_t kQueueUnseenAtMost = 10 * WindowTimers::kUnitsPerMs;

// When this thread's wait last watched its queue.
thread_local std::int64_t queueSeen = 0;

}  // namespace

std::optional<int> RunTurn(Win32MainWindow& window, DWORD timeoutMs) {
  const std::vector<HANDLE>& timers = window.TimerHandles();
  const auto count = static_cast<DWORD>(timers.size());
  const std::int64_t now = WindowTimers::Now();
  const std::optional<std::int64_t> nextTick = window.NextTickDeadline();
  // Overdue ticks too are taken without a look at the queue: when every tick
  // comes late (a loaded machine, a slow mouse hook), the looks would make
  // each later still.
  const bool timersOnly = nextTick && *nextTick < queueSeen + kQueueUnseenAtMost;
  // The wait names the queue only when no timer is signalled, and a timer
  // is signalled once its deadline has passed.
  const bool timerMayHideQueue = nextTick && *nextTick <= now;
  const DWORD woken = timersOnly ? WaitForMultipleObjectsEx(count, timers.data(), FALSE, timeoutMs, FALSE)
                                 : MsgWaitForMultipleObjectsEx(count, count == 0 ? nullptr : timers.data(), timeoutMs,
                                                               QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  if (woken == WAIT_FAILED) return 1;
  if (!timersOnly) queueSeen = WindowTimers::Now();
  const bool byTimer = woken - WAIT_OBJECT_0 < count;
  if (byTimer) window.TimerWoke(woken - WAIT_OBJECT_0);
  // Woken by a timer that was not yet due when the wait began: the queue was
  // empty then, and anything that came since is named by the next wait that
  // watches it, the tick's signal no longer hiding it. Looking now would
  // cost a round trip to the system at every tick.
  const bool lookAtQueue = !timersOnly && (!byTimer || timerMayHideQueue);
  MSG message{};
  for (int handled = 0; lookAtQueue && handled < kMessagesPerTurn && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
       ++handled) {
    if (message.message == WM_QUIT) return static_cast<int>(message.wParam);
    // Tab, the arrow keys and Space work as in a dialog.
    if (window.Handle() != nullptr && IsDialogMessageW(window.Handle(), &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  window.RunDueTicks();
  return std::nullopt;
}

int RunMessageLoop(Win32MainWindow& window) {
  for (;;) {
    if (const auto status = RunTurn(window, INFINITE)) return *status;
  }
}

}  // namespace quiverly
