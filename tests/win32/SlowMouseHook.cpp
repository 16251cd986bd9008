// A low-level mouse hook that takes 3 ms for every event, as a slow program
// elsewhere on the desktop would (an antivirus, an input tool): the system
// waits for it on every click that Quiverly sends. Runs until ended.
// Signals the event named on its command line once the hook is in place.
#include <windows.h>

namespace {

LRESULT CALLBACK SlowHook(int code, WPARAM wParam, LPARAM lParam) {
  Sleep(3);
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR readyEvent, int) {
  const HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, SlowHook, instance, 0);
  if (hook == nullptr) return 1;
  if (const HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, readyEvent)) {
    SetEvent(ready);
    CloseHandle(ready);
  }
  // The hook is called on this thread, from its message loop.
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  UnhookWindowsHookEx(hook);
  return 0;
}
