// The Windows program under Wine beside a minimal clicker under the same
// Wine, in the same run: clicks per second at 1 ms onto a counting window
// (build/win64/bench/WineClickRate.exe), and meanwhile the CPU of the
// clicking process and of the prefix's wineserver, which does much of
// Wine's work on behalf of every process. Figures only: nothing here passes
// or fails.
// Usage: quiverly_wine_bench WIN64_BUILD_DIR [--seconds S] [--idle-seconds S] [--rounds N]

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "BenchFigures.h"

namespace {

struct Figures {
  double clicksPerSecond = std::nan("");
  double programCpu = 0;  // % of one core
  double serverCpu = 0;
  double peakRssMb = 0;
  double idleCpu = std::nan("");  // % of one core, Quiverly.exe unticked
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A process of the prefix whose program's file name starts with `name`
// (wineserver's is wineserver64 on some systems): Wine's processes carry
// WINEPREFIX in their environment, the server included.
std::optional<pid_t> FindWineProcess(const std::string& prefix, const std::string& name) {
  const std::string inPrefix = "WINEPREFIX=" + prefix + '\0';
  std::optional<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pidText = entry.path().filename();
    if (pidText.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environ = '\0' + ReadAll(entry.path() / "environ");
    if (environ.find('\0' + inPrefix) == std::string::npos) continue;
    const std::string commandLine = ReadAll(entry.path() / "cmdline");
    const std::string program = commandLine.substr(0, commandLine.find('\0'));
    if (program.substr(program.find_last_of("/\\") + 1).starts_with(name)) {
      found = static_cast<pid_t>(std::stol(pidText));
    }
  }
  return found;
}

// One run of WineClickRate.exe on a private Xvfb (tests/win32/wine-xvfb.sh).
Figures Run(const std::string& win64, const std::string& prefix, const std::vector<std::string>& arguments,
            const std::string& processName, double seconds) {
  std::string command = "'" QUIVERLY_WINE_XVFB "' '" + prefix + "' '" + win64 + "/bench/WineClickRate.exe'";
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  char secondsText[32];
  std::snprintf(secondsText, sizeof secondsText, " %g", seconds);
  command += secondsText;
  std::unique_ptr<FILE, int (*)(FILE*)> output(popen(command.c_str(), "r"), pclose);
  Figures figures;
  if (!output) return figures;
  std::optional<CpuWatch> program;
  std::optional<CpuWatch> server;
  std::optional<pid_t> programPid;
  std::optional<CpuWatch> idle;
  char line[256];
  while (std::fgets(line, sizeof line, output.get()) != nullptr) {
    const std::string text(line, std::strcspn(line, "\r\n"));
    if (text == "idle") {
      if (const auto pid = FindWineProcess(prefix, processName)) idle.emplace(*pid);
    } else if (text == "idle_done") {
      if (idle) figures.idleCpu = idle->Percent();
    } else if (text == "measuring") {
      programPid = FindWineProcess(prefix, processName);
      const auto serverPid = FindWineProcess(prefix, "wineserver");
      if (programPid) program.emplace(*programPid);
      if (serverPid) server.emplace(*serverPid);
      if (!programPid || !serverPid) std::fprintf(stderr, "bench: %s or wineserver not found\n", processName.c_str());
    } else if (text.starts_with("wine_clicks_per_s ")) {
      figures.clicksPerSecond = std::stod(text.substr(text.find(' ') + 1));
      if (program) figures.programCpu = program->Percent();
      if (server) figures.serverCpu = server->Percent();
      if (programPid) {
        figures.peakRssMb = PeakRssMb(*programPid);
        PrintMappingsOverBound(processName.c_str(), *programPid, figures.peakRssMb);
      }
    }
  }
  return figures;
}

void Row(const char* name, const Figures& f) {
  std::printf("| %s | %.1f | %.1f | %.1f | %.1f |\n", name, f.clicksPerSecond, f.programCpu, f.serverCpu, f.peakRssMb);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quiverly_wine_bench WIN64_BUILD_DIR [--seconds S] [--idle-seconds S] [--rounds N]\n");
    return 2;
  }
  const std::string win64 = std::filesystem::absolute(argv[1]).lexically_normal();
  RowOptions options;
  for (int i = 2; i < argc; ++i) {
    if (!TakeRowOption(argc, argv, i, options)) {
      std::fprintf(stderr,
                   "usage: quiverly_wine_bench WIN64_BUILD_DIR [--seconds S] [--idle-seconds S] [--rounds N]\n");
      return 2;
    }
  }
  const double seconds = options.seconds;
  const double idleSeconds = options.idleSeconds;
  const int rounds = options.rounds;
  // The Windows tests' prefix; wine-xvfb.sh runs one session in it at a time.
  const std::string prefix = std::filesystem::weakly_canonical(win64 + "/wineprefix");

  // Alternating rounds; the first of Quiverly.exe's stands idle first.
  std::vector<Figures> ours;
  std::vector<Figures> minimal;
  for (int round = 1; round <= rounds; ++round) {
    std::vector<std::string> arguments;
    if (round == 1 && idleSeconds > 0) {
      char idleText[32];
      std::snprintf(idleText, sizeof idleText, "%g", idleSeconds);
      arguments = {"--idle", idleText};
    }
    arguments.push_back(win64 + "/Quiverly.exe");
    std::fprintf(stderr, "bench: Wine round %d of %d: Quiverly.exe%s, then the minimal clicker, %.0f s each\n", round,
                 rounds, round == 1 && idleSeconds > 0 ? " idle first" : "", seconds);
    ours.push_back(Run(win64, prefix, arguments, "Quiverly.exe", seconds));
    minimal.push_back(
        Run(win64, prefix, {"--reference", win64 + "/bench/MinimalClicker.exe"}, "MinimalClicker.exe", seconds));
  }

  std::printf(
      "\nWine (64-bit build, private Xvfb): clicks at 1 ms onto a counting window, %.0f s each, %d alternating "
      "rounds\n\n",
      seconds, rounds);
  std::printf(
      "| 1 ms under Wine | clicks/s | process CPU, %% of a core | wineserver CPU, %% of a core | peak RSS, MB |\n"
      "|---|---:|---:|---:|---:|\n");
  std::vector<double> perClick;
  std::vector<double> serverPerClick;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    Row(("Quiverly.exe, round " + n).c_str(), ours[i]);
    Row(("minimal clicker (waitable timer, mouse_event), round " + n).c_str(), minimal[i]);
    perClick.push_back((ours[i].programCpu / ours[i].clicksPerSecond) /
                       (minimal[i].programCpu / minimal[i].clicksPerSecond));
    serverPerClick.push_back((ours[i].serverCpu / ours[i].clicksPerSecond) /
                             (minimal[i].serverCpu / minimal[i].clicksPerSecond));
  }
  std::printf("\nQuiverly.exe / minimal clicker, process CPU per click: median %.2f of rounds", Median(perClick));
  for (const double ratio : perClick) std::printf(" %.2f", ratio);
  std::printf("; wineserver per click: median %.2f\n", Median(serverPerClick));
  std::printf("Quiverly.exe idle (%.0f s, both timers at 500 ms, boxes unticked): %.3f %% of a core\n", idleSeconds,
              ours.front().idleCpu);
  return 0;
}
