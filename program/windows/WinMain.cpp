// The Windows entry: start-up, message loop, exit.
#include <windows.h>
// after windows.h, which declares what it uses
#include <commctrl.h>

#include <exception>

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

    MSG message{};
    BOOL received = FALSE;
    while ((received = GetMessageW(&message, nullptr, 0, 0)) > 0) {
      // Tab, the arrow keys and Space work as in a dialog.
      if (IsDialogMessageW(frmMain1.Handle(), &message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    return received == 0 ? static_cast<int>(message.wParam) : 1;
  } catch (const std::exception&) {
    MessageBoxW(nullptr, L"Quiverly cannot create its window.", L"Quiverly", MB_OK | MB_ICONERROR);
    return 1;
  }
}
