// The Windows program under Wine beside a minimal clicker under the same
// Wine, in the same run: clicks per second at 1 ms onto a counting window
// (build/win64/bench/WineClickRate.exe), and meanwhile the CPU of the
// clicking process and of the prefix's wineserver, which does much of
// Wine's work on behalf of every process. Figures only: nothing here passes
// or fails.
// Usage: quiverly_wine_bench WIN64_BUILD_DIR [--seconds S]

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
  char line[256];
  while (std::fgets(line, sizeof line, output.get()) != nullptr) {
    const std::string text(line, std::strcspn(line, "\r\n"));
    if (text == "measuring") {
      programPid = FindWineProcess(prefix, processName);
      const auto serverPid = FindWineProcess(prefix, "wineserver");
      if (programPid) program.emplace(*programPid);
      if (serverPid) server.emplace(*serverPid);
      if (!programPid || !serverPid) std::fprintf(stderr, "bench: %s or wineserver not found\n", processName.c_str());
    } else if (text.starts_with("wine_clicks_per_s ")) {
      figures.clicksPerSecond = std::stod(text.substr(text.find(' ') + 1));
      if (program) figures.programCpu = program->Percent();
      if (server) figures.serverCpu = server->Percent();
      if (programPid) figures.peakRssMb = PeakRssMb(*programPid);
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
    std::fprintf(stderr, "usage: quiverly_wine_bench WIN64_BUILD_DIR [--seconds S]\n");
    return 2;
  }
  const std::string win64 = std::filesystem::absolute(argv[1]).lexically_normal();
  double seconds = 10;
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::stod(argv[++i]);
  }
  // The Windows tests' prefix; wine-xvfb.sh runs one session in it at a time.
  const std::string prefix = std::filesystem::weakly_canonical(win64 + "/wineprefix");

  std::fprintf(stderr, "bench: Quiverly.exe under Wine for %.0f s\n", seconds);
  const Figures quiverly = Run(win64, prefix, {win64 + "/Quiverly.exe"}, "Quiverly.exe", seconds);
  std::fprintf(stderr, "bench: the minimal clicker under Wine for %.0f s\n", seconds);
  const Figures minimal =
      Run(win64, prefix, {"--reference", win64 + "/bench/MinimalClicker.exe"}, "MinimalClicker.exe", seconds);

  std::printf("\nWine (64-bit build, private Xvfb): clicks at 1 ms onto a counting window, %.0f s each\n\n", seconds);
  std::printf(
      "| 1 ms under Wine | clicks/s | process CPU, %% of a core | wineserver CPU, %% of a core | peak RSS, MB |\n"
      "|---|---:|---:|---:|---:|\n");
  Row("Quiverly.exe", quiverly);
  Row("minimal clicker (waitable timer, mouse_event)", minimal);
  std::printf("\nQuiverly.exe / minimal clicker: process CPU %.2f, per click %.2f; wineserver per click %.2f\n",
              quiverly.programCpu / minimal.programCpu,
              (quiverly.programCpu / quiverly.clicksPerSecond) / (minimal.programCpu / minimal.clicksPerSecond),
              (quiverly.serverCpu / quiverly.clicksPerSecond) / (minimal.serverCpu / minimal.clicksPerSecond));
  return 0;
}
