// The limit for the Wine click rate: a left click at every tick of a
// periodic 1 ms high-resolution waitable timer, nothing else (no window, no
// message loop). Runs until it is ended.
// Usage: MinimalClicker
#include <windows.h>

namespace {

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, which MinGW's headers lack.
constexpr DWORD kHighResolution = 0x00000002;

}  // namespace

int main() {
  const HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, kHighResolution, TIMER_ALL_ACCESS);
  if (timer == nullptr) return 1;
  LARGE_INTEGER due{};
  due.QuadPart = -10'000;  // 1 ms from now, in 100 ns units
  if (!SetWaitableTimer(timer, &due, 1, nullptr, nullptr, FALSE)) return 1;
  for (;;) {
    if (WaitForSingleObject(timer, INFINITE) != WAIT_OBJECT_0) return 1;
    mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
    mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
  }
}
