/*
 * Drives Quiverly from outside through real system input and watches what comes back. Keys and
 * mouse moves go out with SendInput, while a small window of this program counts the clicks that
 * land on it and keeps their time stamps. The waits are built on WaitUntil, which alternates
 * between testing a condition and pumping messages, so the counter window goes on receiving clicks
 * during a wait. The counts belong to the whole program and are not reset here, so the functions
 * that count by time take a starting stamp.
 */
#include "UserInput.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "ChildWindowIds.h"
#include "StoredLayout.h"

using namespace quiverly;

namespace {

int clicks = 0;
// When each press was made, as the system stamped it (GetTickCount's clock).
std::vector<DWORD> clickTimes;

bool IsExtended(WORD key) {
  return key == VK_LEFT || key == VK_RIGHT || key == VK_UP || key == VK_DOWN || key == VK_HOME || key == VK_END ||
         key == VK_PRIOR || key == VK_NEXT;
}

}  // namespace

// "/home/a/q.exe" becomes "Z:\home\a\q.exe", while "C:/a/q.exe" only has its slashes turned.
std::wstring WindowsPath(const char* path) {
  std::wstring windows = Widen(path);
  for (wchar_t& c : windows) {
    if (c == L'/') c = L'\\';
  }
  // A Unix path as Wine sees it, through the drive that maps the root.
  if (!windows.empty() && windows.front() == L'\\') windows = L"Z:" + windows;
  return windows;
}

namespace {

LRESULT CALLBACK CounterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_LBUTTONDOWN) {
    ++clicks;
    // The stamp tells when the click was queued, not when it was handled, so late pumping does not
    // shift it. Kept unsigned so that differences wrap cleanly.
    clickTimes.push_back(static_cast<DWORD>(GetMessageTime()));
  }
  if (message == WM_MOUSEACTIVATE) return MA_NOACTIVATE;  // the keyboard stays with Quiverly
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

void Pump() {
  // Bounded in time: under a flood of clicks the queue is never empty, and a
  // wait must still look at its condition and its deadline.
  const ULONGLONG end = GetTickCount64() + 50;
  MSG message;
  while (GetTickCount64() < end && PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// The condition is tested before the clock, so one that already holds succeeds even with a timeout
// of 0. The deadline is looked at only between pumps, so a wait can overrun it slightly.
bool WaitUntil(const std::function<bool()>& condition, ULONGLONG timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    if (condition()) return true;
    if (GetTickCount64() > deadline) return false;
    Pump();
    Sleep(2);
  }
}

void PumpFor(ULONGLONG ms) {
  WaitUntil([] { return false; }, ms);
}

// The whole chord goes out in one SendInput call, so no other input can slip between its events. A
// modifier of 0 means the key alone.
void SendChord(WORD modifier, WORD key) {
  std::vector<INPUT> inputs;
  auto add = [&inputs](WORD vk, bool up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    input.ki.dwFlags = (up ? KEYEVENTF_KEYUP : 0) | (IsExtended(vk) ? KEYEVENTF_EXTENDEDKEY : 0);
    inputs.push_back(input);
  };
  if (modifier != 0) add(modifier, false);
  add(key, false);
  add(key, true);
  if (modifier != 0) add(modifier, true);
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

void SendKey(WORD key, bool shift) { SendChord(shift ? VK_SHIFT : 0, key); }

// With equal points this is a plain click. Each event is followed by 50 ms of pumping, so that it
// can take effect before the next.
void MouseDrag(POINT from, POINT to) {
  auto event = [](POINT at, DWORD flags) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    // Absolute positions run from 0 to 65535 across the primary screen.
    input.mi.dx = MulDiv(at.x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
    // On a screen 1080 pixels high, row 1079 maps to 65535 and row 540 to 32798.
    input.mi.dy = MulDiv(at.y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | flags;
    SendInput(1, &input, sizeof input);
    PumpFor(50);
  };
  event(from, 0);
  event(from, MOUSEEVENTF_LEFTDOWN);
  if (to.x != from.x || to.y != from.y) {
    // In steps, as a hand would move.
    for (int step = 1; step <= 4; ++step) {
      // Multiplying before dividing keeps the steps even: a distance of 10 gives 2, 5, 7 and 10,
      // the last exactly on the target.
      event(POINT{from.x + (to.x - from.x) * step / 4, from.y + (to.y - from.y) * step / 4}, 0);
    }
  }
  event(to, MOUSEEVENTF_LEFTUP);
}

StartedProgram StartQuiverly(const char* path) {
  StartedProgram started;
  // CreateProcessW may write into the command line, so it needs a buffer of its own. The quotes
  // hold a path with spaces together.
  std::wstring commandLine = L"\"" + WindowsPath(path) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started.process)) {
    return started;
  }
  HWND window = nullptr;
  WaitUntil([&] { return (window = FindWindowW(L"TfrmMain1", L"Quiverly")) != nullptr && IsWindowVisible(window); },
            30000);
  started.window = window;
  return started;
}

// The reset at the end keeps closed handles from being used again.
void Release(StartedProgram& program) {
  if (program.process.hProcess == nullptr) return;
  DWORD exitCode = 0;
  if (GetExitCodeProcess(program.process.hProcess, &exitCode) && exitCode == STILL_ACTIVE) {
    TerminateProcess(program.process.hProcess, 1);
  }
  CloseHandle(program.process.hThread);
  CloseHandle(program.process.hProcess);
  program = StartedProgram{};
}

// GetDlgItem searches direct children only, so the parents are resolved first, up to the main
// window.
HWND ControlWindow(HWND main, ControlId id) {
  const ControlSpec& stored = FindControl(id);
  const HWND parent = stored.parent == ControlId::frmMain1 ? main : ControlWindow(main, stored.parent);
  return GetDlgItem(parent, ChildWindowId(id));
}

// GetFocus would see only the calling thread's focus, so the thread that owns the main window is
// asked instead.
HWND Focus(HWND main) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

// Waits for the focus to move before pressing again, since a second press sent too early could
// overshoot the target. Gives up after eight presses.
bool TabTo(HWND main, ControlId target, bool backwards) {
  const HWND wanted = ControlWindow(main, target);
  for (int press = 0; press < 8 && Focus(main) != wanted; ++press) {
    const HWND before = Focus(main);
    SendKey(VK_TAB, backwards);
    WaitUntil([&] { return Focus(main) != before; }, 3000);
  }
  return Focus(main) == wanted;
}

std::wstring Text(HWND window) {
  std::array<wchar_t, 512> buffer{};
  GetWindowTextW(window, buffer.data(), static_cast<int>(buffer.size()));
  return buffer.data();
}

HWND CreateClickCounter(RECT area) {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = CounterProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"QuiverlyClickCounter";
  windowClass.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
  RegisterClassW(&windowClass);
  const HWND counter = CreateWindowExW(WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW, windowClass.lpszClassName,
                                       L"clicks", WS_POPUP | WS_BORDER, area.left, area.top, area.right - area.left,
                                       area.bottom - area.top, nullptr, nullptr, windowClass.hInstance, nullptr);
  ShowWindow(counter, SW_SHOWNOACTIVATE);
  return counter;
}

int ClickCount() { return clicks; }

// Counts from "from" up to but not including "to": stamps 90, 100, 150 and 200 give 2 for 100 to
// 200. A click stamped at or after "to" shows that the interval is over; without one in time the
// result is empty, which is not the same as 0.
std::optional<int> ClicksMadeBetween(DWORD from, DWORD to, ULONGLONG timeoutMs) {
  const auto madeAfter = [to] {
    // The signed difference survives the clock's wrap: 5 counts as 21 ms after 0xFFFFFFF0.
    return std::ranges::any_of(clickTimes, [to](DWORD time) { return static_cast<LONG>(time - to) >= 0; });
  };
  if (!WaitUntil(madeAfter, timeoutMs)) return std::nullopt;
  return static_cast<int>(std::ranges::count_if(clickTimes, [from, to](DWORD time) {
    return static_cast<LONG>(time - from) >= 0 && static_cast<LONG>(time - to) < 0;
  }));
}

// Does not wait or pump, so it sees only the clicks already dispatched.
int ClicksMadeSince(DWORD from) { return static_cast<int>(ClickStampsSince(from).size()); }

std::vector<DWORD> ClickStampsSince(DWORD from) {
  std::vector<DWORD> stamps;
  std::ranges::copy_if(clickTimes, std::back_inserter(stamps),
                       [from](DWORD time) { return static_cast<LONG>(time - from) >= 0; });
  return stamps;
}

bool PlaceCursor(POINT spot, HWND window) {
  // Wine may still report the pointer where the X server started it, in the
  // middle of the screen, to a program that reads it too early: place it
  // twice.
  SetCursorPos(spot.x, spot.y);
  PumpFor(500);
  SetCursorPos(spot.x, spot.y);
  return WaitUntil([&] {
    POINT now{};
    GetCursorPos(&now);
    return now.x == spot.x && now.y == spot.y && (window == nullptr || WindowFromPoint(spot) == window);
  });
}
