// Measures the clicks per second that a Windows program delivers at 1 ms
// onto a counting window of our own, under the cursor. Quiverly.exe is
// driven as a user would: the click slider to its minimum with the keyboard
// (Home), "Click On." ticked with Space. A reference clicker (--reference)
// clicks from its start. Prints "measuring" when the measured window opens
// (so that a watcher outside Wine can read the processes' CPU from then on),
// then one line, wine_clicks_per_s <number>, a second before it ends the
// clicker. With --idle, Quiverly.exe first stands idle for that long once its
// window shows (both timers at 500 ms, both boxes unticked), between the
// lines "idle" and "idle_done".
// Usage: WineClickRate [--reference | --idle IDLE_SECONDS] PROGRAM.exe [SECONDS]
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "UserInput.h"

using namespace quiverly;

namespace {

const POINT kSpot{100, 100};

double Seconds() {
  LARGE_INTEGER counter{};
  LARGE_INTEGER frequency{};
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The counting window, under the cursor.
bool PlaceCounter() {
  const HWND counter = CreateClickCounter(RECT{40, 40, 160, 160});
  if (PlaceCursor(kSpot, counter)) return true;
  std::fprintf(stderr, "WineClickRate: the counting window is not under the cursor\n");
  return false;
}

bool SwitchQuiverlyOn(HWND main) {
  SetForegroundWindow(main);
  WaitUntil([&] { return GetForegroundWindow() == main; });
  if (!PlaceCounter()) return false;
  if (!TabTo(main, ControlId::tbrClickDelay1)) {
    std::fprintf(stderr, "WineClickRate: cannot reach the click slider\n");
    return false;
  }
  SendKey(VK_HOME);
  const HWND caption = ControlWindow(main, ControlId::lblClickDelay1);
  if (!WaitUntil([&] { return Text(caption) == L"1 ms"; })) {
    std::fprintf(stderr, "WineClickRate: the click delay does not read 1 ms\n");
    return false;
  }
  const HWND clicking = ControlWindow(main, ControlId::chkClickingOn1);
  if (!TabTo(main, ControlId::chkClickingOn1)) return false;
  SendKey(VK_SPACE);
  return WaitUntil([&] { return SendMessageW(clicking, BM_GETCHECK, 0, 0) == BST_CHECKED; });
}

int Measure(double seconds) {
  if (!WaitUntil([] { return ClickCount() > 0; })) {
    std::fprintf(stderr, "WineClickRate: no clicks arrive\n");
    return 1;
  }
  std::printf("measuring\n");
  std::fflush(stdout);
  const int firstCount = ClickCount();
  const double start = Seconds();
  PumpFor(static_cast<ULONGLONG>(seconds * 1000));
  Pump();
  const double elapsed = Seconds() - start;
  std::printf("wine_clicks_per_s %.1f\n", (ClickCount() - firstCount) / elapsed);
  std::fflush(stdout);
  // The clicker runs on a moment, for the watcher to read its figures.
  PumpFor(1000);
  return 0;
}

int MeasureQuiverly(const char* path, double seconds, double idleSeconds) {
  StartedProgram program = StartQuiverly(path);
  if (program.window == nullptr) {
    std::fprintf(stderr, "WineClickRate: %s did not show its window\n", path);
    Release(program);
    return 1;
  }
  if (idleSeconds > 0) {
    // Start-up settles first.
    PumpFor(1000);
    std::printf("idle\n");
    std::fflush(stdout);
    PumpFor(static_cast<ULONGLONG>(idleSeconds * 1000));
    std::printf("idle_done\n");
    std::fflush(stdout);
  }
  const int status = SwitchQuiverlyOn(program.window) ? Measure(seconds) : 1;
  PostMessageW(program.window, WM_SYSCOMMAND, SC_CLOSE, 0);
  WaitForSingleObject(program.process.hProcess, 10000);
  Release(program);
  return status;
}

int MeasureReference(const char* path, double seconds) {
  if (!PlaceCounter()) return 1;
  std::wstring commandLine = L"\"" + WindowsPath(path) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    std::fprintf(stderr, "WineClickRate: cannot start %s\n", path);
    return 1;
  }
  const int status = Measure(seconds);
  TerminateProcess(process.hProcess, 0);
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const bool reference = argc > 1 && std::strcmp(argv[1], "--reference") == 0;
  const bool idle = argc > 2 && std::strcmp(argv[1], "--idle") == 0;
  const int first = reference ? 2 : idle ? 3 : 1;
  if (argc < first + 1 || argc > first + 2) {
    std::fprintf(stderr, "usage: WineClickRate [--reference | --idle IDLE_SECONDS] PROGRAM.exe [SECONDS]\n");
    return 2;
  }
  const double idleSeconds = idle ? std::atof(argv[2]) : 0.0;
  // Plain line ends: the figures are read by the Linux side.
  _setmode(_fileno(stdout), _O_BINARY);
  const double seconds = argc == first + 2 ? std::atof(argv[first + 1]) : 10.0;
  return reference ? MeasureReference(argv[first], seconds) : MeasureQuiverly(argv[first], seconds, idleSeconds);
}
