// The Linux program's click rate on a real headless Sway, beside a minimal
// clicker on the same protocol (bench/reference-clicker): clicks per second
// and the gaps between them at 1 ms as the test's window receives them, and
// the CPU each uses meanwhile. Figures only: nothing here passes or fails.
// Usage: quiverly_wayland_bench [--seconds S]

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BenchFigures.h"
#include "HeadlessSway.h"
#include "PointerProbe.h"
#include "StoredLayout.h"

using namespace quiverly;

namespace {

constexpr milliseconds kGenerous{10000};
const ScreenSpot kRest{100, 100};

struct Figures {
  ClickFigures clicks;
  double cpuPercent = 0;  // of one core
  double peakRssMb = 0;
};

// Presses at the test's window for `seconds`, and the clicker's CPU meanwhile.
Figures Measure(PointerProbe& probe, pid_t clicker, double seconds) {
  // A second to settle, then the measured window.
  for (const auto end = Clock::now() + milliseconds(1000); Clock::now() < end;) {
    (void)probe.Next(milliseconds(50));
  }
  const CpuWatch cpu(clicker);
  const auto start = Clock::now();
  const auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<double> pressMs;
  while (Clock::now() < end) {
    const auto event = probe.Next(std::chrono::duration_cast<milliseconds>(end - Clock::now()));
    if (event && event->kind == "button" && event->pressed)
      pressMs.push_back(static_cast<double>(event->receivedUs) / 1e3);
  }
  Figures figures;
  figures.cpuPercent = cpu.Percent();
  figures.clicks = SummarizePresses(pressMs, std::chrono::duration<double>(Clock::now() - start).count());
  figures.peakRssMb = PeakRssMb(clicker);
  return figures;
}

void Row(const char* name, const Figures& f) {
  std::printf("| %s | %.1f | %.2f / %.2f / %.2f | %.1f | %.1f |\n", name, f.clicks.perSecond, f.clicks.p50,
              f.clicks.p99, f.clicks.max, f.cpuPercent, f.peakRssMb);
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

  std::printf("\nWayland: headless Sway, clicks at 1 ms through the virtual pointer, %.0f s each\n\n", seconds);
  std::printf(
      "| 1 ms on headless Sway | clicks/s | gap p50 / p99 / max, ms | CPU, %% of a core | peak RSS, MB |\n"
      "|---|---:|---:|---:|---:|\n");
  Row("Quiverly", quiverly);
  Row("minimal clicker on the same protocol", limit);
  std::printf("\nQuiverly / minimal clicker: rate %.3f, CPU %.2f, CPU per click %.2f\n",
              quiverly.clicks.perSecond / limit.clicks.perSecond, quiverly.cpuPercent / limit.cpuPercent,
              (quiverly.cpuPercent / quiverly.clicks.perSecond) / (limit.cpuPercent / limit.clicks.perSecond));
  return 0;
}
