#include "MessageLoop.h"

#include <vector>

namespace quiverly {

namespace {

// A flood of messages (a mouse dragged fast) still lets ticks through.
constexpr int kMessagesPerTurn = 256;

}  // namespace

std::optional<int> RunTurn(Win32MainWindow& window, DWORD timeoutMs) {
  const std::vector<HANDLE>& timers = window.TimerHandles();
  const auto count = static_cast<DWORD>(timers.size());
  // Wakes for a message or a deadline; the turn looks at both either way.
  const DWORD woken = MsgWaitForMultipleObjectsEx(count, count == 0 ? nullptr : timers.data(), timeoutMs, QS_ALLINPUT,
                                                  MWMO_INPUTAVAILABLE);
  if (woken == WAIT_FAILED) return 1;
  if (woken - WAIT_OBJECT_0 < count) window.TimerWoke(woken - WAIT_OBJECT_0);
  MSG message{};
  for (int handled = 0; handled < kMessagesPerTurn && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE); ++handled) {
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
