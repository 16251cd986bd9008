// Drives the real Linux program on a private Xvfb as a user would and prints
// what it delivers: click rates and gaps at short periods beside xdotool's,
// CPU share, memory, start-up time. Figures only: nothing here passes or fails.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "BenchFigures.h"
#include "StoredLayout.h"
#include "StoredLayoutOnScreen.h"
#include "XSession.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace quiverly;

namespace {

using Seconds = std::chrono::duration<double>;

// The rows' own, and the program measured.
struct Options : RowOptions {
  std::string program;
};

using Rate = ClickFigures;

struct Row {
  int periodMs;
  Rate ours;
  Rate peer;
  double cpuPercent = 0;  // of one core
  double peerCpuPercent = 0;
};

class Bench {
 public:
  explicit Bench(Options options) : options_(std::move(options)) {}

  int Run();

 private:
  // A counting window over the whole screen, under everything that maps
  // later, with the pointer resting on it.
  void OpenSession();
  // Starts the program; false when its window does not appear.
  bool StartProgram();
  double MeasureIdlePercent();
  void SwitchClickingOnAtTheShortestPeriod();
  // Ticks or unticks "Click On." from the click slider, and back.
  void ToggleClicking();
  // CPU per click at 1 ms, Quiverly and xdotool in turn, the program
  // clicking only in its own turns.
  void CompareAtOneMs();
  void MeasureOurRates();
  void Soak();
  void CloseProgram();
  void MeasurePeerRates();
  void PrintTable(double idlePercent) const;

  // Receipt times of the counting window's button presses for `duration`.
  std::vector<Clock::time_point> Collect(Seconds duration);
  Rate Summarize(const std::vector<Clock::time_point>& presses, Seconds window);
  void Keys(unsigned long keysym, int times, bool shift = false) {
    for (int i = 0; i < times; ++i) client_->Key(keysym, shift);
  }
  void Drain() {
    while (client_->NextEvent(milliseconds(0))) {
    }
  }
  Rate Xdotool(int delayMs);

  Options options_;
  std::optional<PrivateXServer> server_;
  std::optional<XClient> client_;
  std::optional<ChildProcess> program_;
  unsigned long counter_ = 0;
  unsigned long window_ = 0;
  ScreenSpot origin_{};
  ScreenSpot rest_{100, 100};
  double mappedMs_ = 0;  // exec to the window mapped
  double peakMb_ = 0;
  double peerCpuPercent_ = 0;  // xdotool's, over its latest run
  long motions_ = 0;           // pointer movements seen over the counting window
  std::vector<Row> rows_;
  std::vector<double> perClickRatios_;  // Quiverly / xdotool, one per round
};

std::vector<Clock::time_point> Bench::Collect(Seconds duration) {
  std::vector<Clock::time_point> presses;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(duration);
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
    if (left.count() <= 0) break;
    const auto event = client_->NextEvent(left);
    if (event && event->type == ButtonPress && event->window == counter_) presses.push_back(Clock::now());
    if (event && event->type == MotionNotify) ++motions_;
  }
  return presses;
}

Rate Bench::Summarize(const std::vector<Clock::time_point>& presses, Seconds window) {
  std::vector<double> pressMs;
  for (const auto& press : presses) {
    pressMs.push_back(std::chrono::duration<double, std::milli>(press.time_since_epoch()).count());
  }
  return SummarizePresses(pressMs, window.count());
}

Rate Bench::Xdotool(int delayMs) {
  const long repeat = static_cast<long>(options_.seconds * 1000.0 / delayMs);
  Drain();
  ChildProcess xdotool(
      {"/usr/bin/xdotool", "click", "--repeat", std::to_string(repeat), "--delay", std::to_string(delayMs), "1"},
      {"DISPLAY=" + server_->Name()}, {});
  std::vector<Clock::time_point> presses;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(Seconds(options_.seconds * 3));
  const CpuWatch cpu(xdotool.Pid());
  peerCpuPercent_ = 0;
  while (static_cast<long>(presses.size()) < repeat && Clock::now() < deadline) {
    const auto event = client_->NextEvent(milliseconds(200));
    if (event && event->type == ButtonPress && event->window == counter_) presses.push_back(Clock::now());
    if (!event && xdotool.Wait(milliseconds(0)).exited) break;
    // Read while it runs: it ends with its last click.
    if (presses.size() % 100 == 0) {
      if (const double percent = cpu.Percent(); !std::isnan(percent)) peerCpuPercent_ = percent;
    }
  }
  xdotool.Wait(milliseconds(5000));
  // Its own first-to-last span: xdotool starts when it starts.
  const Seconds span = presses.size() > 1 ? Seconds(presses.back() - presses.front()) : Seconds(1);
  Rate rate = Summarize(presses, span);
  rate.perSecond = presses.size() > 1 ? static_cast<double>(presses.size() - 1) / span.count() : 0;
  return rate;
}

void Bench::OpenSession() {
  server_.emplace();
  client_.emplace(server_->Name());
  Display* display = client_->Display();
  counter_ = client_->CreateCountingWindow(0, 0, DisplayWidth(display, DefaultScreen(display)),
                                           DisplayHeight(display, DefaultScreen(display)));
  client_->MovePointer(rest_.x, rest_.y);
  XSelectInput(display, client_->Root(), SubstructureNotifyMask);
  XSync(display, False);
  Drain();
}

bool Bench::StartProgram() {
  const auto started = Clock::now();
  program_.emplace(std::vector<std::string>{options_.program}, std::vector<std::string>{"DISPLAY=" + server_->Name()},
                   std::vector<std::string>{"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
  while (Clock::now() - started < std::chrono::seconds(30)) {
    const auto event = client_->NextEvent(milliseconds(100));
    if (!event || event->type != MapNotify) continue;
    const auto mapTime = Clock::now();
    const auto found = client_->ViewableWindows(std::string(StoredWindow().caption));
    if (found.empty()) continue;
    window_ = found.front();
    mappedMs_ = std::chrono::duration<double, std::milli>(mapTime - started).count();
    const auto [x, y] = client_->Origin(window_);
    origin_ = {x, y};
    return true;
  }
  return false;
}

// Both timers at 500 ms, both activities off.
double Bench::MeasureIdlePercent() {
  // Let start-up settle first.
  std::this_thread::sleep_for(milliseconds(2000));
  std::cerr << "bench: idle for " << options_.idleSeconds << " s\n";
  const CpuWatch cpu(program_->Pid());
  std::this_thread::sleep_for(std::chrono::duration_cast<Clock::duration>(Seconds(options_.idleSeconds)));
  return cpu.Percent();
}

// A click on the mode button that is already selected changes nothing but
// the focus; the keyboard does the rest while the pointer rests on the
// counting window. Leaves the focus on the click slider, at 1 ms.
void Bench::SwitchClickingOnAtTheShortestPeriod() {
  const ControlId mode = ControlId::rbtRandomMove1;
  const ScreenSpot button = IndicatorOf(origin_, mode);
  client_->MovePointer(button.x, button.y);
  client_->PressLeft();
  client_->ReleaseLeft();
  client_->Focus(window_);
  client_->MovePointer(rest_.x, rest_.y);
  Keys(XK_Tab, TabsFromTo(mode, ControlId::tbrClickDelay1));
  Keys(XK_Home, 1);
  Keys(XK_Tab, TabsFromTo(ControlId::tbrClickDelay1, ControlId::chkClickingOn1));
  Keys(XK_space, 1);
  // Back the way it came.
  Keys(XK_Tab, TabsFromTo(ControlId::tbrClickDelay1, ControlId::chkClickingOn1), /*shift=*/true);
}

void Bench::ToggleClicking() {
  Keys(XK_Tab, TabsFromTo(ControlId::tbrClickDelay1, ControlId::chkClickingOn1));
  Keys(XK_space, 1);
  Keys(XK_Tab, TabsFromTo(ControlId::tbrClickDelay1, ControlId::chkClickingOn1), /*shift=*/true);
}

void Bench::CompareAtOneMs() {
  for (int round = 1; round <= options_.rounds; ++round) {
    std::cerr << "bench: X11 round " << round << " of " << options_.rounds << " at 1 ms\n";
    Collect(Seconds(0.5));  // settle
    const CpuWatch cpu(program_->Pid());
    const auto measured = Clock::now();
    const auto presses = Collect(Seconds(options_.seconds));
    const Rate ours = Summarize(presses, Clock::now() - measured);
    const double ourCpu = cpu.Percent();
    ToggleClicking();
    Collect(Seconds(0.5));  // the last clicks of the program
    const Rate peer = Xdotool(1);
    perClickRatios_.push_back((ourCpu / ours.perSecond) / (peerCpuPercent_ / peer.perSecond));
    client_->MovePointer(rest_.x, rest_.y);
    ToggleClicking();
  }
}

// Steps the click slider up with the keyboard from 1 ms.
void Bench::MeasureOurRates() {
  int period = 1;
  for (int target : {1, 10, 100}) {
    Keys(XK_Right, target - period);
    period = target;
    std::cerr << "bench: clicking at " << period << " ms for " << options_.seconds << " s\n";
    Collect(Seconds(0.5));  // settle
    const CpuWatch cpu(program_->Pid());
    const auto measured = Clock::now();
    const auto presses = Collect(Seconds(options_.seconds));
    const Seconds window = Clock::now() - measured;
    rows_.push_back({period, Summarize(presses, window), {}, cpu.Percent()});
  }
}

// Clicking at 1 ms and moving every 500 ms, a line a minute.
void Bench::Soak() {
  Keys(XK_Home, 1);
  Keys(XK_Tab, TabsFromTo(ControlId::tbrClickDelay1, ControlId::chkMoveOn1));
  Keys(XK_space, 1);
  XSelectInput(client_->Display(), counter_,
               ButtonPressMask | ButtonReleaseMask | StructureNotifyMask | PointerMotionMask);
  std::cout << "soak: " << options_.soakMinutes << " minutes clicking at 1 ms and moving every 500 ms\n\n";
  std::cout << "| minute | clicks/s | moves | RSS, MB |\n|---:|---:|---:|---:|\n";
  std::vector<SoakMinute> minutes;
  for (int minute = 1; minute <= options_.soakMinutes; ++minute) {
    const auto begun = Clock::now();
    motions_ = 0;
    const auto presses = Collect(Seconds(60));
    const Seconds window = Clock::now() - begun;
    const SoakMinute& figures =
        minutes.emplace_back(SoakMinute{static_cast<double>(presses.size()) / window.count(), RssMb(program_->Pid())});
    char line[128];
    std::snprintf(line, sizeof line, "| %d | %.1f | %ld | %.1f |\n", minute, figures.clicksPerSecond, motions_,
                  figures.rssMb);
    std::cout << line << std::flush;
  }
  std::cout << "\n";
  PrintSoakSummary(minutes);
  std::cout << "\n";
}

void Bench::CloseProgram() {
  peakMb_ = PeakRssMb(program_->Pid());
  PrintMappingsOverBound("Quiverly on X11", program_->Pid(), peakMb_);
  client_->CloseWindow(window_);
  program_->Wait(milliseconds(10000));
}

// The peer, in the same run, on the same counting window.
void Bench::MeasurePeerRates() {
  for (Row& row : rows_) {
    std::cerr << "bench: xdotool at " << row.periodMs << " ms\n";
    client_->MovePointer(rest_.x, rest_.y);
    row.peer = Xdotool(row.periodMs);
    row.peerCpuPercent = peerCpuPercent_;
  }
}

void Bench::PrintTable(double idlePercent) const {
  char buffer[256];
  const auto print = [&](const char* format, auto... values) {
    std::snprintf(buffer, sizeof buffer, format, values...);
    std::cout << buffer;
  };
  print("Quiverly on Linux: %u cores, Xvfb, clicks counted by a separate X client over %.0f s per period\n\n",
        std::thread::hardware_concurrency(), options_.seconds);
  std::cout << "| measure | Quiverly | xdotool click --repeat --delay | Quiverly / xdotool |\n"
               "|---|---:|---:|---:|\n";
  for (const Row& row : rows_) {
    const double set = 1000.0 / row.periodMs;
    print("| %d ms: clicks/s (ratio to set rate) | %.1f (%.3f) | %.1f (%.3f) | %.2f |\n", row.periodMs,
          row.ours.perSecond, row.ours.perSecond / set, row.peer.perSecond, row.peer.perSecond / set,
          row.peer.perSecond > 0 ? row.ours.perSecond / row.peer.perSecond : 0.0);
    print("| %d ms: gap p50 / p99 / max, ms | %.2f / %.2f / %.2f | %.2f / %.2f / %.2f | |\n", row.periodMs,
          row.ours.p50, row.ours.p99, row.ours.max, row.peer.p50, row.peer.p99, row.peer.max);
  }
  const Row& fastest = rows_.front();
  print("| CPU while clicking at 1 ms, %% of a core | %.2f | %.2f | %.2f |\n", fastest.cpuPercent,
        fastest.peerCpuPercent, fastest.cpuPercent / fastest.peerCpuPercent);
  print("| the same per click, Quiverly / xdotool | | | %.2f |\n",
        (fastest.cpuPercent / fastest.ours.perSecond) / (fastest.peerCpuPercent / fastest.peer.perSecond));
  print("| CPU idle (%.0f s, both timers at 500 ms), %% of a core | %.3f | | |\n", options_.idleSeconds, idlePercent);
  print("| peak RSS, MB (bound %.0f) | %.1f | | |\n", kRssBoundMb, peakMb_);
  print("| exec to window mapped, ms | %.0f | | |\n", mappedMs_);
  if (!perClickRatios_.empty()) {
    print("\nQuiverly / xdotool, CPU per click at 1 ms: median %.2f of %zu alternating rounds:",
          Median(perClickRatios_), perClickRatios_.size());
    for (const double ratio : perClickRatios_) print(" %.2f", ratio);
    std::cout << "\n";
  }
}

int Bench::Run() {
  OpenSession();
  if (!StartProgram()) {
    std::cerr << "bench: the window did not appear\n";
    return 1;
  }
  const double idlePercent = MeasureIdlePercent();
  SwitchClickingOnAtTheShortestPeriod();
  CompareAtOneMs();
  MeasureOurRates();
  if (options_.soakMinutes > 0) Soak();
  CloseProgram();
  MeasurePeerRates();
  PrintTable(idlePercent);
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  Options options;
  options.program = QUIVERLY_PROGRAM;
  for (int i = 1; i < argc; ++i) {
    if (TakeRowOption(argc, argv, i, options)) continue;
    if (std::string(argv[i]) == "--program" && i + 1 < argc) {
      options.program = argv[++i];
      continue;
    }
    std::cerr
        << "usage: quiverly_bench [--seconds S] [--idle-seconds S] [--rounds N] [--soak MINUTES] [--program PATH]\n";
    return 2;
  }
  return Bench(options).Run();
}
