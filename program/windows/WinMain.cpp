// The Windows entry: start-up, message loop, exit.
#include <windows.h>
// after windows.h, which declares what it uses
#include <commctrl.h>

#include <exception>
#include <vector>

#include "MainWindow.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  // The trackbar class and the version 6 look (the manifest asks for it).
  const INITCOMMONCONTROLSEX commonControls{sizeof commonControls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
  InitCommonControlsEx(&commonControls);

  try {
    // The taskbar button shows the main window's caption, so the window's
    // title is the application's title. The timers start with the window.
    MainWindow frmMain1(instance);
    frmMain1.ShowCentred(showCommand);

    // Waits for messages and for the short-period timers at once, so that
    // every tick runs here, on this thread, between messages. A signalled
    // timer comes first; then one message at a time, so that a stream of
    // messages cannot hold a tick back.
    MSG message{};
    for (;;) {
      const std::vector<HANDLE>& timers = frmMain1.TimerHandles();
      const auto count = static_cast<DWORD>(timers.size());
      const DWORD woken = MsgWaitForMultipleObjectsEx(count, count == 0 ? nullptr : timers.data(), INFINITE,
                                                      QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      if (woken == WAIT_FAILED) return 1;
      if (woken - WAIT_OBJECT_0 < count) {
        frmMain1.TimerSignaled(woken - WAIT_OBJECT_0);
        continue;
      }
      if (!PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) continue;
      if (message.message == WM_QUIT) return static_cast<int>(message.wParam);
      // Tab, the arrow keys and Space work as in a dialog.
      if (IsDialogMessageW(frmMain1.Handle(), &message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  } catch (const std::exception&) {
    MessageBoxW(nullptr, L"Quiverly cannot create its window.", L"Quiverly", MB_OK | MB_ICONERROR);
    return 1;
  }
}
