// Drives the real Linux program on a private Xvfb as a user would and prints
// what it delivers: click rates and gaps at short periods beside xdotool's,
// CPU share, memory, start-up time. Figures only: nothing here passes or fails.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "StoredLayout.h"
#include "XSession.h"

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using Seconds = std::chrono::duration<double>;

struct Options {
  std::string program;
  double seconds = 10;  // per measured rate
  double idleSeconds = 60;
  int soakMinutes = 0;
  std::string wineRate = "n/a";
};

struct Rate {
  double perSecond = 0;
  double p50 = 0, p99 = 0, max = 0;  // gaps, ms
  long clicks = 0;
};

// CPU time of every thread of a process, in seconds.
double CpuSeconds(pid_t pid) {
  double total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& entry : std::filesystem::directory_iterator(tasks)) {
    std::ifstream in(entry.path() / "schedstat");
    unsigned long long runNs = 0;
    if (in >> runNs) total += static_cast<double>(runNs) / 1e9;
  }
  return total;
}

long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

class Bench {
 public:
  explicit Bench(Options options) : options_(std::move(options)) {}

  int Run();

 private:
  struct Point {
    int x, y;
  };

  Point ControlCentre(ControlId id) {
    int x = origin_.x, y = origin_.y;
    for (ControlId c = id; c != ControlId::frmMain1; c = FindControl(c).parent) {
      x += FindControl(c).bounds.left;
      y += FindControl(c).bounds.top;
    }
    return {x + FindControl(id).bounds.width / 2, y + FindControl(id).bounds.height / 2};
  }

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
  unsigned long counter_ = 0;
  Point origin_{};
  Point rest_{100, 100};
  long motions_ = 0;  // pointer movements seen over the counting window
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
  Rate rate;
  rate.clicks = static_cast<long>(presses.size());
  rate.perSecond = static_cast<double>(presses.size()) / window.count();
  std::vector<double> gaps;
  for (std::size_t i = 1; i < presses.size(); ++i) {
    gaps.push_back(std::chrono::duration<double, std::milli>(presses[i] - presses[i - 1]).count());
  }
  rate.p50 = Percentile(gaps, 0.50);
  rate.p99 = Percentile(gaps, 0.99);
  rate.max = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
  return rate;
}

Rate Bench::Xdotool(int delayMs) {
  const long repeat = static_cast<long>(options_.seconds * 1000.0 / delayMs);
  Drain();
  ChildProcess xdotool(
      {"/usr/bin/xdotool", "click", "--repeat", std::to_string(repeat), "--delay", std::to_string(delayMs), "1"},
      {"DISPLAY=" + server_->Name()}, {});
  std::vector<Clock::time_point> presses;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(Seconds(options_.seconds * 3));
  while (static_cast<long>(presses.size()) < repeat && Clock::now() < deadline) {
    const auto event = client_->NextEvent(milliseconds(200));
    if (event && event->type == ButtonPress && event->window == counter_) presses.push_back(Clock::now());
    if (!event && xdotool.Wait(milliseconds(0)).exited) break;
  }
  xdotool.Wait(milliseconds(5000));
  // Its own first-to-last span: xdotool starts when it starts.
  const Seconds span = presses.size() > 1 ? Seconds(presses.back() - presses.front()) : Seconds(1);
  Rate rate = Summarize(presses, span);
  rate.perSecond = presses.size() > 1 ? static_cast<double>(presses.size() - 1) / span.count() : 0;
  return rate;
}

int Bench::Run() {
  server_.emplace();
  client_.emplace(server_->Name());
  Display* display = client_->Display();
  const int width = DisplayWidth(display, DefaultScreen(display));
  const int height = DisplayHeight(display, DefaultScreen(display));
  // Under everything that maps later: the program's window stays on top.
  counter_ = client_->CreateCountingWindow(0, 0, width, height);
  client_->MovePointer(rest_.x, rest_.y);
  XSelectInput(display, client_->Root(), SubstructureNotifyMask);
  XSync(display, False);
  Drain();

  // Exec to mapped.
  const auto started = Clock::now();
  ChildProcess program({options_.program}, {"DISPLAY=" + server_->Name()}, {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
  std::optional<double> mappedMs;
  unsigned long window = 0;
  while (!mappedMs && Clock::now() - started < std::chrono::seconds(30)) {
    const auto event = client_->NextEvent(milliseconds(100));
    if (event && event->type == MapNotify) {
      const auto mapTime = Clock::now();
      const auto found = client_->ViewableWindows(std::string(StoredWindow().caption));
      if (!found.empty()) {
        window = found.front();
        mappedMs = std::chrono::duration<double, std::milli>(mapTime - started).count();
      }
    }
  }
  if (!mappedMs) {
    std::cerr << "bench: the window did not appear\n";
    return 1;
  }
  const auto [ox, oy] = client_->Origin(window);
  origin_ = {ox, oy};
  // Let start-up settle before measuring idle.
  std::this_thread::sleep_for(milliseconds(2000));

  // Idle: both timers at 500 ms, both activities off.
  std::cerr << "bench: idle for " << options_.idleSeconds << " s\n";
  const double idleStart = CpuSeconds(program.Pid());
  std::this_thread::sleep_for(std::chrono::duration_cast<Clock::duration>(Seconds(options_.idleSeconds)));
  const double idleShare = (CpuSeconds(program.Pid()) - idleStart) / options_.idleSeconds;

  // A click on the click slider's track focuses it; the keyboard does the rest
  // while the pointer rests on the counting window.
  const Point slider = ControlCentre(ControlId::tbrClickDelay1);
  client_->MovePointer(slider.x + FindControl(ControlId::tbrClickDelay1).bounds.width / 2 - 3, slider.y);
  client_->PressLeft();
  client_->ReleaseLeft();
  client_->Focus(window);
  client_->MovePointer(rest_.x, rest_.y);
  Keys(XK_Home, 1);  // 1 ms
  Keys(XK_Tab, 1);   // "Click On."
  Keys(XK_space, 1);
  Keys(XK_Tab, 1, true);  // back to the slider

  struct Row {
    int periodMs;
    Rate ours;
    Rate peer;
    double cpuShare = 0;
  };
  std::vector<Row> rows;
  int period = 1;
  for (int target : {1, 10, 100}) {
    Keys(XK_Right, target - period);
    period = target;
    std::cerr << "bench: clicking at " << period << " ms for " << options_.seconds << " s\n";
    Collect(Seconds(0.5));  // settle
    const double cpuStart = CpuSeconds(program.Pid());
    const auto measured = Clock::now();
    const auto presses = Collect(Seconds(options_.seconds));
    const Seconds window = Clock::now() - measured;
    Row row{period, Summarize(presses, window), {}, (CpuSeconds(program.Pid()) - cpuStart) / window.count()};
    rows.push_back(row);
  }

  if (options_.soakMinutes > 0) {
    // Clicking at 1 ms and moving every 500 ms.
    Keys(XK_Home, 1);
    Keys(XK_Tab, 3);  // "Click On.", the move slider, "Move On."
    Keys(XK_space, 1);
    XSelectInput(display, counter_, ButtonPressMask | ButtonReleaseMask | StructureNotifyMask | PointerMotionMask);
    std::cout << "soak: " << options_.soakMinutes << " minutes clicking at 1 ms and moving every 500 ms\n\n";
    std::cout << "| minute | clicks/s | moves | RSS, MB |\n|---:|---:|---:|---:|\n";
    for (int minute = 1; minute <= options_.soakMinutes; ++minute) {
      const auto begun = Clock::now();
      motions_ = 0;
      const auto presses = Collect(Seconds(60));
      const Seconds window = Clock::now() - begun;
      char line[128];
      std::snprintf(line, sizeof line, "| %d | %.1f | %ld | %.1f |\n", minute,
                    static_cast<double>(presses.size()) / window.count(), motions_,
                    static_cast<double>(StatusKb(program.Pid(), "VmRSS")) / 1024.0);
      std::cout << line << std::flush;
    }
    std::cout << "\n";
  }

  const long peakKb = StatusKb(program.Pid(), "VmHWM");
  client_->CloseWindow(window);
  program.Wait(milliseconds(10000));

  // The peer, in the same run, on the same counting window.
  for (Row& row : rows) {
    std::cerr << "bench: xdotool at " << row.periodMs << " ms\n";
    client_->MovePointer(rest_.x, rest_.y);
    row.peer = Xdotool(row.periodMs);
  }

  char buffer[256];
  const auto print = [&](const char* format, auto... values) {
    std::snprintf(buffer, sizeof buffer, format, values...);
    std::cout << buffer;
  };
  print("Quiverly on Linux: %u cores, Xvfb, clicks counted by a separate X client over %.0f s per period\n\n",
        std::thread::hardware_concurrency(), options_.seconds);
  std::cout << "| measure | Quiverly | xdotool click --repeat --delay | Quiverly / xdotool |\n"
               "|---|---:|---:|---:|\n";
  for (const Row& row : rows) {
    const double set = 1000.0 / row.periodMs;
    print("| %d ms: clicks/s (ratio to set rate) | %.1f (%.3f) | %.1f (%.3f) | %.2f |\n", row.periodMs,
          row.ours.perSecond, row.ours.perSecond / set, row.peer.perSecond, row.peer.perSecond / set,
          row.peer.perSecond > 0 ? row.ours.perSecond / row.peer.perSecond : 0.0);
    print("| %d ms: gap p50 / p99 / max, ms | %.2f / %.2f / %.2f | %.2f / %.2f / %.2f | |\n", row.periodMs,
          row.ours.p50, row.ours.p99, row.ours.max, row.peer.p50, row.peer.p99, row.peer.max);
  }
  print("| CPU while clicking at 1 ms, %% of a core | %.2f | | |\n", rows.front().cpuShare * 100);
  print("| CPU idle (%.0f s, both timers at 500 ms), %% of a core | %.3f | | |\n", options_.idleSeconds,
        idleShare * 100);
  print("| peak RSS, MB | %.1f | | |\n", peakKb / 1024.0);
  print("| exec to window mapped, ms | %.0f | | |\n", *mappedMs);
  print("| Windows 64-bit build under Wine, 1 ms: clicks/s | %s | | |\n", options_.wineRate.c_str());
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  Options options;
  options.program = QUIVERLY_PROGRAM;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "bench: " << argument << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (argument == "--soak") {
      options.soakMinutes = std::stoi(value());
    } else if (argument == "--seconds") {
      options.seconds = std::stod(value());
    } else if (argument == "--idle-seconds") {
      options.idleSeconds = std::stod(value());
    } else if (argument == "--program") {
      options.program = value();
    } else if (argument == "--wine-rate") {
      options.wineRate = value();
    } else {
      std::cerr << "usage: quiverly_bench [--seconds S] [--idle-seconds S] [--soak MINUTES] [--program PATH]"
                   " [--wine-rate TEXT]\n";
      return 2;
    }
  }
  return Bench(options).Run();
}
