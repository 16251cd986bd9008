/*
 * Starts a program by fork and execve with an environment put together beforehand, then follows it
 * to its end. Wait reaps the process and keeps its status, which tells Kill, and through it the
 * destructor, whether there is still something to kill. Stderr drains the pipe to its end once and
 * answers from the kept text afterwards.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

constexpr const char* kSessionBus = "DBUS_SESSION_BUS_ADDRESS";

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& set,
                           const std::vector<std::string>& unset, bool captureStderr, int passFd) {
  // The "=" makes the whole name match: DISPLAY is not taken as set by "DISPLAY_X=1".
  const auto isSet = [&](const std::string& name) {
    return std::ranges::any_of(set, [&](const std::string& s) { return s.starts_with(name + "="); });
  };
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string variable(*entry);
    const std::string name = variable.substr(0, variable.find('='));
    if (!isSet(name) && std::ranges::find(unset, name) == unset.end() && name != kSessionBus) {
      environment.push_back(variable);
    }
  }
  environment.insert(environment.end(), set.begin(), set.end());
  // Never the developer's session bus, where their desktop's portal would
  // answer: the one the caller sets, or none. An unset address would let
  // libdbus start a bus for the X display.
  if (!isSet(kSessionBus)) environment.push_back(std::string(kSessionBus) + "=disabled:");

  int errPipe[2] = {-1, -1};
  if (captureStderr && pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Dies with the test, whatever happens to it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no signal would ever come; a changed parent pid
    // reveals that.
    if (getppid() != parent) _exit(127);
    if (captureStderr) dup2(errPipe[1], STDERR_FILENO);
    // Clears close-on-exec in the child alone, so the descriptor survives execve under the same
    // number.
    if (passFd >= 0) fcntl(passFd, F_SETFD, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    execve(args[0], args.data(), env.data());
    // Reached when execve fails; _exit skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
  }
  pid_ = pid;
  if (captureStderr) {
    // With this copy open, reading would not see the end of the pipe.
    close(errPipe[1]);
    stderrFd_ = errPipe[0];
  }
}

ChildProcess::~ChildProcess() {
  Kill();
  if (stderrFd_ >= 0) close(stderrFd_);
}

ExitStatus ChildProcess::Wait(milliseconds timeout) {
  // A process can be reaped only once, so later calls need the kept status.
  if (status_) return *status_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? ExitStatus{true, WEXITSTATUS(status)} : ExitStatus{false, WTERMSIG(status)};
      return *status_;
    }
    // Nothing is kept at a timeout, so a later call can still get the real status.
    if (Clock::now() >= deadline) return {};
    std::this_thread::sleep_for(milliseconds(10));
  }
}

std::string ChildProcess::Stderr() {
  if (stderrFd_ < 0) return stderr_;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(stderrFd_, buffer, sizeof buffer);
    if (n <= 0) break;
    stderr_.append(buffer, static_cast<std::size_t>(n));
  }
  close(stderrFd_);
  stderrFd_ = -1;
  return stderr_;
}

void ChildProcess::Kill() {
  // Once reaped, the pid may belong to another process and must not be signalled.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    Wait(milliseconds(5000));
  }
}
