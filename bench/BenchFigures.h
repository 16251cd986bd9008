#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

// The one way every benchmark row (X11, Sway, Wine) measures a process and
// summarizes clicks, so that rows measured in different sessions compare.

// CPU time that all the threads of a process have run so far, in seconds,
// those that have ended included: the process's CPU-time clock, which counts
// in nanoseconds (the clock ticks of /proc/PID/stat are too coarse for an
// idle program). 0 when the process is gone.
[[nodiscard]] double CpuSeconds(pid_t pid);

// The share of one core that a process has used since the watch was made.
class CpuWatch {
 public:
  explicit CpuWatch(pid_t pid);
  // Per cent of one core, from the start until now; NaN once the process
  // is gone.
  [[nodiscard]] double Percent() const;

 private:
  pid_t pid_;
  double cpuStart_;
  std::chrono::steady_clock::time_point wallStart_;
};

// The peak resident set (VmHWM) of a living process, in MB; 0 when gone.
[[nodiscard]] double PeakRssMb(pid_t pid);
// The resident set (VmRSS) now, in MB; 0 when gone.
[[nodiscard]] double RssMb(pid_t pid);

// The most resident mappings of a living process, biggest first: each file
// (or [heap], [anon], ...) with the resident MB of all its mappings, from
// /proc/PID/smaps; at most `count`.
[[nodiscard]] std::vector<std::pair<std::string, double>> BiggestMappings(pid_t pid, std::size_t count);

// What every row prints below it when the program's peak RSS exceeds the
// bound: its biggest mappings. Nothing when within it or when unread.
void PrintMappingsOverBound(const char* row, pid_t pid, double peakMb);

// The bound that every row's peak RSS is held against, MB.
inline constexpr double kRssBoundMb = 35.0;

// The median of a few figures (the mean of the middle two for an even
// count); NaN for none.
[[nodiscard]] double Median(std::vector<double> values);

// The nearest-rank percentile (0 < p <= 1) of `values`: the smallest value
// that at least p of them do not exceed. 0 for no values.
[[nodiscard]] double Percentile(std::vector<double> values, double p);

// One minute of a soak: the click rate and the resident set at its end.
struct SoakMinute {
  double clicksPerSecond = 0;
  double rssMb = 0;
};

// What a soak ends with, from minute 2 on (the first minute settles): how
// far RSS grew, and in how many minutes the click rate stayed within 2 % of
// the median minute's.
void PrintSoakSummary(const std::vector<SoakMinute>& minutes);

// What every row is told on its command line.
struct RowOptions {
  double seconds = 10;      // per measured rate
  double idleSeconds = 60;  // the program idle, both boxes unticked
  int rounds = 3;           // alternating rounds at 1 ms, at least 1
  int soakMinutes = 0;      // when not 0: only the soak, this long
};

// Takes the row option at argv[i] with its value, leaving i on the value:
// --seconds S, --idle-seconds S, --rounds N, --soak MINUTES. False when
// argv[i] is none of them or its value is missing.
[[nodiscard]] bool TakeRowOption(int argc, char* argv[], int& i, RowOptions& options);

// Clicks received over a measured window.
struct ClickFigures {
  long clicks = 0;
  double perSecond = 0;
  double p50 = 0, p99 = 0, max = 0;  // gaps between presses, ms
};

// From the receipt times of the presses (ms, any origin, in order) over a
// window of `seconds`.
[[nodiscard]] ClickFigures SummarizePresses(const std::vector<double>& pressMs, double seconds);
