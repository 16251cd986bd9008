// The Linux program's click rate on a real headless Sway, beside a minimal
// clicker on the same protocol (bench/reference-clicker): clicks per second
// and the gaps between them at 1 ms as the test's window receives them, and
// the CPU each uses meanwhile. Figures only: nothing here passes or fails.
// Usage: quiverly_wayland_bench [--seconds S]

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HeadlessSway.h"
#include "PointerProbe.h"
#include "StoredLayout.h"

namespace {

constexpr milliseconds kGenerous{10000};
const ScreenSpot kRest{100, 100};

struct Figures {
  double perSecond = 0;
  double p50 = 0, p99 = 0, max = 0;  // gaps, ms
  double cpuPercent = 0;
};

// User plus system time of a process, from /proc/PID/stat, in seconds.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which ends with the last ')': state is
  // field 3, utime 14, stime 15.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int index = 3; fields >> field && index <= 15; ++index) {
    if (index >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(q * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

// Presses at the test's window for `seconds`, and the clicker's CPU meanwhile.
Figures Measure(PointerProbe& probe, pid_t clicker, double seconds) {
  // A second to settle, then the measured window.
  for (const auto end = Clock::now() + milliseconds(1000); Clock::now() < end;) {
    (void)probe.Next(milliseconds(50));
  }
  const double cpuBefore = ProcessCpuSeconds(clicker);
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<long long> presses;
  while (Clock::now() < end) {
    const auto event = probe.Next(std::chrono::duration_cast<milliseconds>(end - Clock::now()));
    if (event && event->kind == "button" && event->pressed) presses.push_back(event->receivedUs);
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  Figures figures;
  figures.cpuPercent = 100 * (ProcessCpuSeconds(clicker) - cpuBefore) / wall;
  figures.perSecond = static_cast<double>(presses.size()) / wall;
  std::vector<double> gaps;
  for (std::size_t i = 1; i < presses.size(); ++i)
    gaps.push_back(static_cast<double>(presses[i] - presses[i - 1]) / 1e3);
  figures.p50 = Quantile(gaps, 0.50);
  figures.p99 = Quantile(gaps, 0.99);
  figures.max = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
  return figures;
}

void Row(const char* name, const Figures& f) {
  std::printf("%-22s %9.1f %8.2f %8.2f %8.2f %6.1f%%\n", name, f.perSecond, f.p50, f.p99, f.max, f.cpuPercent);
}

}  // namespace

int main(int argc, char* argv[]) {
  double seconds = 10;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::stod(argv[++i]);
  }

  HeadlessSway sway;
  PointerProbe probe(sway);
  if (!probe.NextOf("ready", kGenerous)) {
    std::fprintf(stderr, "bench: the test's window did not map\n");
    return 1;
  }
  sway.PointerTo(kRest.x, kRest.y);

  // The limit first.
  auto reference = sway.Start({HeadlessSway::Staged(QUIVERLY_REFERENCE_CLICKER)});
  if (!probe.NextOf("button", kGenerous)) {
    std::fprintf(stderr, "bench: the reference clicker does not click\n");
    return 1;
  }
  const Figures limit = Measure(probe, reference->Pid(), seconds);
  reference->Kill();
  while (probe.Next(milliseconds(300))) {
  }

  // The program: click delay to 1 ms (a middle click at the slider's left
  // end), then "Click On.", the pointer resting on the test's window.
  auto program = sway.Start({HeadlessSway::Staged(QUIVERLY_PROGRAM)});
  const auto window = sway.WaitForWindow("quiverly", kGenerous);
  if (!window) {
    std::fprintf(stderr, "bench: the program's window did not map\n");
    return 1;
  }
  // Mapped is not yet ready for input: a moment, as a user takes.
  std::this_thread::sleep_for(milliseconds(1000));
  const ScreenSpot slider = SliderLeftEnd({window->x, window->y}, ControlId::tbrClickDelay1);
  sway.ClickAt(slider.x, slider.y, kRest.x, kRest.y, 2);
  const ScreenSpot box = IndicatorOf({window->x, window->y}, ControlId::chkClickingOn1);
  sway.ClickAt(box.x, box.y, kRest.x, kRest.y);
  if (!probe.NextOf("button", kGenerous)) {
    std::fprintf(stderr, "bench: the program does not click\n");
    return 1;
  }
  const Figures quiverly = Measure(probe, program->Pid(), seconds);
  program->Kill();

  std::printf("\nWayland: headless Sway, clicks at 1 ms through the virtual pointer, %.0f s each\n", seconds);
  std::printf("%-22s %9s %8s %8s %8s %7s\n", "", "clicks/s", "gap p50", "gap p99", "gap max", "CPU");
  Row("quiverly", quiverly);
  Row("reference clicker", limit);
  std::printf("rate ratio quiverly/reference: %.3f\n", limit.perSecond > 0 ? quiverly.perSecond / limit.perSecond : 0);
  return 0;
}
