/*
 * Reads a process's CPU clock and /proc files, and reduces click times and rates to the figures
 * the benchmark rows print. A CpuWatch takes a CPU and a wall-clock reading when made, and
 * Percent() sets the growth of one against the other. SummarizePresses turns receipt times into
 * gaps for Percentile, while PrintSoakSummary builds on Median. Process readings are taken afresh
 * at each call, so they must be made while the process still lives.
 */
#include "BenchFigures.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

std::string ProcPath(pid_t pid) { return "/proc/" + std::to_string(pid); }

// The file counts in kB, so 51200 becomes 50.0; std::stod skips the blanks before the number and
// stops at the unit. A file that does not open yields no lines, hence 0.
double StatusMb(pid_t pid, const std::string& field) {
  std::ifstream in(ProcPath(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

}  // namespace

double CpuSeconds(pid_t pid) {
  clockid_t clock{};
  timespec used{};
  if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &used) != 0) return 0;
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

CpuWatch::CpuWatch(pid_t pid) : pid_(pid), cpuStart_(CpuSeconds(pid)), wallStart_(std::chrono::steady_clock::now()) {}

double CpuWatch::Percent() const {
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart_).count();
  const double cpu = CpuSeconds(pid_);
  // CpuSeconds gives 0 for a process that is gone, normally less than the start. If the start was
  // 0 too, only the missing /proc directory tells.
  if (cpu < cpuStart_ || !std::filesystem::exists(ProcPath(pid_))) return std::nan("");
  // 0.5 s of CPU over 10 s gives 5; several busy threads can exceed 100.
  return wall > 0 ? 100 * (cpu - cpuStart_) / wall : 0;
}

double PeakRssMb(pid_t pid) { return StatusMb(pid, "VmHWM"); }

double RssMb(pid_t pid) { return StatusMb(pid, "VmRSS"); }

std::vector<std::pair<std::string, double>> BiggestMappings(pid_t pid, std::size_t count) {
  std::ifstream in(ProcPath(pid) + "/smaps");
  std::map<std::string, double> residentKb;
  std::string line;
  std::string current;
  while (std::getline(in, line)) {
    if (line.starts_with("Rss:")) {
      // Belongs to the mapping whose first line came last; adding merges mappings of one name.
      residentKb[current] += std::stod(line.substr(4));
      continue;
    }
    // A mapping's first line: address range, permissions, offset, device,
    // inode, then the name, if any.
    std::istringstream fields(line);
    std::string range, permissions, offset, device, inode, name;
    // "Size: 132 kB" fails for want of five fields; a longer line such as VmFlags is turned away
    // by its first word, which has no dash.
    if (!(fields >> range >> permissions >> offset >> device >> inode) || range.find('-') == std::string::npos ||
        range.back() == ':') {
      continue;
    }
    // Takes the rest of the line, so a name with spaces stays whole.
    std::getline(fields >> std::ws, name);
    current = name.empty() ? "[anon]" : name;
  }
  std::vector<std::pair<std::string, double>> biggest;
  for (const auto& [name, kb] : residentKb) biggest.emplace_back(name, kb / 1024.0);
  std::sort(biggest.begin(), biggest.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  // Only ever shrinks: resizing upwards would add empty entries.
  if (biggest.size() > count) biggest.resize(count);
  return biggest;
}

void PrintMappingsOverBound(const char* row, pid_t pid, double peakMb) {
  // Written as a negation so that NaN returns here too.
  if (!(peakMb > kRssBoundMb)) return;
  std::printf("\n%s: peak RSS %.1f MB, over %.0f MB; its biggest mappings now:\n\n", row, peakMb, kRssBoundMb);
  for (const auto& [name, mb] : BiggestMappings(pid, 10)) std::printf("- %.1f MB %s\n", mb, name.c_str());
}

double Median(std::vector<double> values) {
  if (values.empty()) return std::nan("");
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  // For 1, 2, 3, 4 middle is 2, giving (2 + 3) / 2 = 2.5.
  return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void PrintSoakSummary(const std::vector<SoakMinute>& minutes) {
  // Below, front() and the dereferenced extremes need at least one settled minute.
  if (minutes.size() < 2) return;
  const std::vector<SoakMinute> settled(minutes.begin() + 1, minutes.end());
  std::vector<double> rates;
  double lowest = settled.front().rssMb;
  double highest = lowest;
  for (const SoakMinute& minute : settled) {
    rates.push_back(minute.clicksPerSecond);
    lowest = std::min(lowest, minute.rssMb);
    highest = std::max(highest, minute.rssMb);
  }
  const double median = Median(rates);
  // With a median of 900, rates from 882 to 918 count.
  const auto flat = std::count_if(rates.begin(), rates.end(),
                                  [median](double rate) { return std::abs(rate - median) <= 0.02 * median; });
  std::printf(
      "from minute 2: RSS %.1f to %.1f MB, growth %.1f MB (bound 1); clicks/s median %.1f, within 2 %% of it "
      "in %ld of %zu minutes, lowest %.1f, highest %.1f\n",
      settled.front().rssMb, settled.back().rssMb, highest - lowest, median, static_cast<long>(flat), rates.size(),
      *std::min_element(rates.begin(), rates.end()), *std::max_element(rates.begin(), rates.end()));
}

double Percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  // Rank counts from 1: p = 0.5 of five values gives ceil(2.5) = 3, index 2. The clamp keeps the
  // index inside the vector.
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(std::clamp<std::size_t>(rank, 1, values.size()) - 1);
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

ClickFigures SummarizePresses(const std::vector<double>& pressMs, double seconds) {
  ClickFigures figures;
  figures.clicks = static_cast<long>(pressMs.size());
  figures.perSecond = seconds > 0 ? static_cast<double>(pressMs.size()) / seconds : 0;
  std::vector<double> gaps;
  // Presses at 0, 1 and 3 ms give gaps 1 and 2; fewer than two presses give none, and the gap
  // figures stay 0.
  for (std::size_t i = 1; i < pressMs.size(); ++i) gaps.push_back(pressMs[i] - pressMs[i - 1]);
  figures.p50 = Percentile(gaps, 0.50);
  figures.p99 = Percentile(gaps, 0.99);
  figures.max = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());
  return figures;
}

bool TakeRowOption(int argc, char* argv[], int& i, RowOptions& options) {
  if (i + 1 >= argc) return false;
  const std::string option = argv[i];
  const std::string value = argv[i + 1];
  if (option == "--seconds") {
    options.seconds = std::stod(value);
  } else if (option == "--idle-seconds") {
    options.idleSeconds = std::stod(value);
  } else if (option == "--rounds") {
    options.rounds = std::max(1, std::stoi(value));
  } else if (option == "--soak") {
    options.soakMinutes = std::stoi(value);
  } else {
    return false;
  }
  // Moves only on success, so a caller can still try a refused argument itself.
  ++i;
  return true;
}
