// The Linux program's click rate on a real headless Sway, beside a minimal
// clicker on the same protocol (bench/reference-clicker), in alternating
// rounds: clicks per second and the gaps between them at 1 ms as the test's
// window receives them, the CPU each uses meanwhile, the program's peak RSS
// and its CPU while idle. Figures only: nothing here passes or fails.
// With --soak, only the soak: clicking at 1 ms and moving every 500 ms, a
// line a minute.
// Usage: quiverly_wayland_bench [--seconds S] [--idle-seconds S] [--rounds N] [--soak MINUTES]

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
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

// The program started on the compositor, its window mapped and settled.
std::unique_ptr<ChildProcess> StartProgram(HeadlessSway& sway, ScreenSpot* origin) {
  auto program = sway.Start({HeadlessSway::Staged(QUIVERLY_PROGRAM)});
  const auto window = sway.WaitForWindow(QUIVERLY_APP_ID, kGenerous);
  if (!window) return nullptr;
  *origin = {window->x, window->y};
  // Mapped is not yet ready for input: a moment, as a user takes.
  std::this_thread::sleep_for(milliseconds(1000));
  return program;
}

// Click delay to 1 ms (a middle click at the slider's left end), then
// "Click On.", the pointer resting on the test's window.
bool ClickAtOneMs(HeadlessSway& sway, PointerProbe& probe, ScreenSpot origin) {
  const ScreenSpot slider = SliderLeftEnd(origin, ControlId::tbrClickDelay1);
  sway.ClickAt(slider.x, slider.y, kRest.x, kRest.y, 2);
  const ScreenSpot box = IndicatorOf(origin, ControlId::chkClickingOn1);
  sway.ClickAt(box.x, box.y, kRest.x, kRest.y);
  return probe.NextOf("button", kGenerous).has_value();
}

// Clicking at 1 ms and moving every 500 ms for `minutes`: the clicks per
// second, moves and RSS of every minute.
int Soak(HeadlessSway& sway, PointerProbe& probe, int minutes) {
  ScreenSpot origin{};
  auto program = StartProgram(sway, &origin);
  if (!program) {
    std::fprintf(stderr, "bench: the program's window did not map\n");
    return 1;
  }
  const ScreenSpot move = IndicatorOf(origin, ControlId::chkMoveOn1);
  sway.ClickAt(move.x, move.y, kRest.x, kRest.y);
  if (!ClickAtOneMs(sway, probe, origin)) {
    std::fprintf(stderr, "bench: the program does not click\n");
    return 1;
  }
  std::printf("soak on Sway: %d minutes clicking at 1 ms and moving every 500 ms\n\n", minutes);
  std::printf("| minute | clicks/s | moves | RSS, MB |\n|---:|---:|---:|---:|\n");
  std::fflush(stdout);
  std::vector<SoakMinute> figuresByMinute;
  for (int minute = 1; minute <= minutes; ++minute) {
    const auto start = Clock::now();
    const auto end = start + std::chrono::minutes(1);
    long presses = 0;
    long moves = 0;
    while (Clock::now() < end) {
      const auto event = probe.Next(std::chrono::duration_cast<milliseconds>(end - Clock::now()));
      if (!event) continue;
      if (event->kind == "button" && event->pressed) ++presses;
      if (event->kind == "motion") ++moves;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const SoakMinute& figures =
        figuresByMinute.emplace_back(SoakMinute{static_cast<double>(presses) / seconds, RssMb(program->Pid())});
    std::printf("| %d | %.1f | %ld | %.1f |\n", minute, figures.clicksPerSecond, moves, figures.rssMb);
    std::fflush(stdout);
  }
  std::printf("\n");
  PrintSoakSummary(figuresByMinute);
  program->Kill();
  return 0;
}

void Drain(PointerProbe& probe) {
  while (probe.Next(milliseconds(300))) {
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  RowOptions options;
  for (int i = 1; i < argc; ++i) {
    if (!TakeRowOption(argc, argv, i, options)) {
      std::fprintf(stderr,
                   "usage: quiverly_wayland_bench [--seconds S] [--idle-seconds S] [--rounds N] [--soak MINUTES]\n");
      return 2;
    }
  }
  const auto [seconds, idleSeconds, rounds, soakMinutes] = options;

  HeadlessSway sway;
  PointerProbe probe(sway);
  if (!probe.NextOf("ready", kGenerous)) {
    std::fprintf(stderr, "bench: the test's window did not map\n");
    return 1;
  }
  sway.PointerTo(kRest.x, kRest.y);
  if (soakMinutes > 0) return Soak(sway, probe, soakMinutes);

  // Idle first: both timers at 500 ms, both boxes unticked, after start-up
  // settled.
  ScreenSpot origin{};
  double idlePercent = std::nan("");
  if (idleSeconds > 0) {
    auto program = StartProgram(sway, &origin);
    if (!program) {
      std::fprintf(stderr, "bench: the program's window did not map\n");
      return 1;
    }
    std::this_thread::sleep_for(milliseconds(1000));
    std::fprintf(stderr, "bench: Quiverly idle on Sway for %.0f s\n", idleSeconds);
    const CpuWatch cpu(program->Pid());
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    idlePercent = cpu.Percent();
    program->Kill();
  }

  // Alternating rounds, the limit first in each.
  std::vector<Figures> limits;
  std::vector<Figures> ours;
  for (int round = 1; round <= rounds; ++round) {
    std::fprintf(stderr, "bench: Sway round %d of %d\n", round, rounds);
    auto reference = sway.Start({HeadlessSway::Staged(QUIVERLY_REFERENCE_CLICKER)});
    if (!probe.NextOf("button", kGenerous)) {
      std::fprintf(stderr, "bench: the reference clicker does not click\n");
      return 1;
    }
    limits.push_back(Measure(probe, reference->Pid(), seconds));
    reference->Kill();
    Drain(probe);

    auto program = StartProgram(sway, &origin);
    if (!program) {
      std::fprintf(stderr, "bench: the program's window did not map\n");
      return 1;
    }
    if (!ClickAtOneMs(sway, probe, origin)) {
      std::fprintf(stderr, "bench: the program does not click\n");
      return 1;
    }
    ours.push_back(Measure(probe, program->Pid(), seconds));
    if (round == rounds) PrintMappingsOverBound("Quiverly on Sway", program->Pid(), ours.back().peakRssMb);
    program->Kill();
    Drain(probe);
  }

  std::printf(
      "\nWayland: headless Sway, clicks at 1 ms through the virtual pointer, %.0f s each, %d alternating rounds\n\n",
      seconds, rounds);
  std::printf(
      "| 1 ms on headless Sway | clicks/s | gap p50 / p99 / max, ms | CPU, %% of a core | peak RSS, MB |\n"
      "|---|---:|---:|---:|---:|\n");
  std::vector<double> perClick;
  for (int round = 0; round < rounds; ++round) {
    const std::string n = std::to_string(round + 1);
    Row(("Quiverly, round " + n).c_str(), ours[static_cast<std::size_t>(round)]);
    Row(("minimal clicker on the same protocol, round " + n).c_str(), limits[static_cast<std::size_t>(round)]);
    const Figures& q = ours[static_cast<std::size_t>(round)];
    const Figures& l = limits[static_cast<std::size_t>(round)];
    perClick.push_back((q.cpuPercent / q.clicks.perSecond) / (l.cpuPercent / l.clicks.perSecond));
  }
  std::printf("\nQuiverly / minimal clicker, CPU per click: median %.2f of rounds", Median(perClick));
  for (const double ratio : perClick) std::printf(" %.2f", ratio);
  std::printf("\nQuiverly idle (%.0f s, both timers at 500 ms, boxes unticked): %.3f %% of a core\n", idleSeconds,
              idlePercent);
  return 0;
}
