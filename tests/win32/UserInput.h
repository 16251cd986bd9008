#pragma once

// What the Windows test programs share: driving Quiverly.exe through real
// input, reading its controls from outside, and a window that counts the
// clicks it receives.
#include <windows.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ControlId.h"
#include "WideText.h"

// A Unix path as Wine sees it (through the drive that maps the root), or a
// Windows path unchanged.
std::wstring WindowsPath(const char* path);

// Dispatches this thread's pending messages.
void Pump();
// Polls, pumping messages, until `condition` holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& condition, ULONGLONG timeoutMs = 5000);
void PumpFor(ULONGLONG ms);

// A key press and release through SendInput, with Shift held if asked.
void SendKey(WORD key, bool shift = false);
// A key pressed while a modifier (VK_MENU, VK_CONTROL, VK_SHIFT) is held.
void SendChord(WORD modifier, WORD key);

// The left button pressed at `from`, moved to `to` while held, released
// there: a drag, or a click when both are the same point.
void MouseDrag(POINT from, POINT to);

// Starts Quiverly.exe (a Unix path as Wine sees it, or a Windows path) and
// waits for its visible main window.
struct StartedProgram {
  PROCESS_INFORMATION process{};
  HWND window = nullptr;
};
StartedProgram StartQuiverly(const char* path);
// Ends the program if it still runs and closes the handles.
void Release(StartedProgram& program);

HWND ControlWindow(HWND main, quiverly::ControlId id);
// The window with the keyboard focus in the thread that owns `main`.
HWND Focus(HWND main);
// Tabs (backwards with Shift) until `target` has the focus, as a user would.
bool TabTo(HWND main, quiverly::ControlId target, bool backwards = false);
std::wstring Text(HWND window);

// A topmost window that never takes activation and counts WM_LBUTTONDOWN.
HWND CreateClickCounter(RECT area);
// Puts the cursor on `spot` and waits until it is there and `window`, if
// given, lies under it.
bool PlaceCursor(POINT spot, HWND window = nullptr);
int ClickCount();
// The presses made from `from` up to `to` (GetTickCount's clock), by the
// stamps the system gave them, once one made at `to` or later has arrived
// and so all before it; none if none arrives within `timeoutMs`.
std::optional<int> ClicksMadeBetween(DWORD from, DWORD to, ULONGLONG timeoutMs);
// The clicks taken in so far that the system stamped at `from` or later.
int ClicksMadeSince(DWORD from);
// Their stamps, in the order they were taken in.
std::vector<DWORD> ClickStampsSince(DWORD from);
