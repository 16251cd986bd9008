// The Windows entry: start-up, message loop, exit.
#include <windows.h>
// after windows.h, which declares what it uses
#include <commctrl.h>

#include <exception>
#include <string>

#include "MessageLoop.h"
#include "Win32Desktop.h"
#include "Win32MainWindow.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  // The trackbar class and the version 6 look (the manifest asks for it).
  const INITCOMMONCONTROLSEX commonControls{sizeof commonControls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
  InitCommonControlsEx(&commonControls);

  quiverly::Win32Desktop desktop;
  try {
    // The taskbar button shows the main window's caption, so the window's
    // title is the application's title. The timers start with the window.
    quiverly::Win32MainWindow frmMain1(instance, desktop);
    frmMain1.ShowCentred(showCommand);
    return quiverly::RunMessageLoop(frmMain1);
  } catch (const std::exception& error) {
    // Only start-up throws: the window reports what goes wrong later itself.
    quiverly::ShowErrorBox(nullptr, std::string("Quiverly cannot start: ") + error.what());
    return 1;
  }
}
