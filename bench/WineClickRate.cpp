// Measures the clicks per second that Quiverly.exe delivers at its shortest
// click period, driven as a user would: the click slider to its minimum with
// the keyboard (Home), "Click On." ticked with Space, the cursor resting on a
// counting window of our own. Prints one line: wine_clicks_per_s <number>.
// Usage: WineClickRate Quiverly.exe [SECONDS]
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "UserInput.h"

using namespace quiverly;

namespace {

double Seconds() {
  LARGE_INTEGER counter{};
  LARGE_INTEGER frequency{};
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

int Measure(HWND main, double seconds) {
  SetForegroundWindow(main);
  WaitUntil([&] { return GetForegroundWindow() == main; });
  const POINT spot{100, 100};
  const HWND counter = CreateClickCounter(RECT{40, 40, 160, 160});
  if (!PlaceCursor(spot, counter)) {
    std::fprintf(stderr, "WineClickRate: the counting window is not under the cursor\n");
    return 1;
  }
  if (!TabTo(main, ControlId::tbrClickDelay1)) {
    std::fprintf(stderr, "WineClickRate: cannot reach the click slider\n");
    return 1;
  }
  SendKey(VK_HOME);
  const HWND caption = ControlWindow(main, ControlId::lblClickDelay1);
  if (!WaitUntil([&] { return Text(caption) == L"1 ms"; })) {
    std::fprintf(stderr, "WineClickRate: the click delay does not read 1 ms\n");
    return 1;
  }
  const HWND clicking = ControlWindow(main, ControlId::chkClickingOn1);
  if (!TabTo(main, ControlId::chkClickingOn1)) return 1;
  SendKey(VK_SPACE);
  if (!WaitUntil([&] { return SendMessageW(clicking, BM_GETCHECK, 0, 0) == BST_CHECKED; }) ||
      !WaitUntil([] { return ClickCount() > 0; })) {
    std::fprintf(stderr, "WineClickRate: no clicks arrive\n");
    return 1;
  }
  const int firstCount = ClickCount();
  const double start = Seconds();
  PumpFor(static_cast<ULONGLONG>(seconds * 1000));
  Pump();
  const double elapsed = Seconds() - start;
  std::printf("wine_clicks_per_s %.0f\n", (ClickCount() - firstCount) / elapsed);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: WineClickRate Quiverly.exe [SECONDS]\n");
    return 2;
  }
  // Plain line ends: the figure is read by scripts on the Linux side.
  _setmode(_fileno(stdout), _O_BINARY);
  const double seconds = argc == 3 ? std::atof(argv[2]) : 10.0;
  StartedProgram program = StartQuiverly(argv[1]);
  if (program.window == nullptr) {
    std::fprintf(stderr, "WineClickRate: %s did not show its window\n", argv[1]);
    Release(program);
    return 1;
  }
  const int status = Measure(program.window, seconds);
  PostMessageW(program.window, WM_SYSCOMMAND, SC_CLOSE, 0);
  WaitForSingleObject(program.process.hProcess, 10000);
  Release(program);
  return status;
}
