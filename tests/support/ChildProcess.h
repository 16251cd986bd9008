#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// Child processes for tests and benchmarks that drive the real program as a
// user would. Everything started here dies with the process that started it,
// even if that one crashes.

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct ExitStatus {
  bool exited = false;  // false: killed by a signal, or still running at the deadline
  int code = -1;        // exit code, or the signal number when !exited
};

class ChildProcess {
 public:
  // Starts argv[0] (a path) with the current environment minus `unset` plus
  // `set` ("NAME=value"), and with no session bus unless `set` names one. With captureStderr, its standard error is
  // kept.
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& set,
               const std::vector<std::string>& unset, bool captureStderr = false, int passFd = -1);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  [[nodiscard]] pid_t Pid() const { return pid_; }
  // Waits up to `timeout` for the process to end.
  ExitStatus Wait(milliseconds timeout);
  // Everything written to standard error so far (blocks until it closes or
  // the process is waited for).
  [[nodiscard]] std::string Stderr();
  void Kill();

 private:
  pid_t pid_ = -1;
  int stderrFd_ = -1;
  std::optional<ExitStatus> status_;
  std::string stderr_;
};
