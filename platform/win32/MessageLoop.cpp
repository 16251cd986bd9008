#include "MessageLoop.h"

#include <vector>

namespace {

// A flood of messages (a mouse dragged fast) still lets ticks through.
constexpr int kMessagesPerTurn = 256;

}  // namespace

std::optional<int> RunTurn(Win32MainWindow& window, DWORD timeoutMs) {
  const std::vector<HANDLE>& timers = window.TimerHandles();
  const auto count = static_cast<DWORD>(timers.size());
  // The wait names the queue only when no timer is signalled, and a timer
  // is signalled once its deadline has passed.
  const bool timerMayHideQueue = window.TickOverdue();
  const DWORD woken = MsgWaitForMultipleObjectsEx(count, count == 0 ? nullptr : timers.data(), timeoutMs, QS_ALLINPUT,
                                                  MWMO_INPUTAVAILABLE);
  if (woken == WAIT_FAILED) return 1;
  const bool byTimer = woken - WAIT_OBJECT_0 < count;
  if (byTimer) window.TimerWoke(woken - WAIT_OBJECT_0);
  // Woken by a timer that was not yet due when the wait began: the queue was
  // empty then, and anything that came since is named by the next wait,
  // which the tick's signal no longer hides. Looking now would cost a round
  // trip to the system (to Wine's server, say) at every tick, most of the
  // program's work at 1 ms.
  const bool lookAtQueue = !byTimer || timerMayHideQueue;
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
