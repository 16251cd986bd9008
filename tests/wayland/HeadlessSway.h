#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "XSession.h"

// A real Sway on the headless backend, one 1280x1024 output, for tests and
// benchmarks that drive programs on it as a user would. Sway refuses to run
// as root, so when the tests are root everything here (the compositor and
// every client) runs as the unprivileged user that tests/wayland/
// ensure-test-user makes, from copies of the programs that user can read.
// Everything started here dies with the process that started it.

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Lines written by a child process to a pipe of ours.
class LineReader {
 public:
  LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;
  ~LineReader();

  // The end the child writes to; not closed on exec.
  [[nodiscard]] int WriteFd() const { return writeFd_; }
  // Call once the child has it, so that its end shows as the end of input.
  void CloseWriteEnd();
  // The next whole line, waiting up to `timeout`.
  [[nodiscard]] std::optional<std::string> Next(milliseconds timeout);

 private:
  int readFd_ = -1;
  int writeFd_ = -1;
  std::string buffer_;
};

class HeadlessSway {
 public:
  HeadlessSway();
  HeadlessSway(const HeadlessSway&) = delete;
  HeadlessSway& operator=(const HeadlessSway&) = delete;
  ~HeadlessSway();

  // A copy of a built program that the compositor's user may run.
  [[nodiscard]] static std::string Staged(const std::string& program);

  // Starts a client of this compositor, as its user, in a Wayland session.
  [[nodiscard]] std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& argv, bool captureStderr = false,
                                                    int passFd = -1) const;

  // A sway command, as swaymsg sends it; false when sway says it failed.
  bool Command(const std::string& command);
  // Where the window with this app_id is in the layout, once it is mapped;
  // whether it floats and has the keyboard focus.
  [[nodiscard]] std::optional<Rect> Window(const std::string& appId, bool* floating = nullptr, bool* focused = nullptr);
  [[nodiscard]] std::optional<Rect> WaitForWindow(const std::string& appId, milliseconds timeout,
                                                  bool* floating = nullptr);

  // The pointer, through the compositor's own seat, as a user's mouse. Each
  // is one command, so that no other client's input comes in between.
  void PointerTo(int x, int y);
  // A click at (x, y), and the pointer on to (thenX, thenY). Button 1 is
  // the left, 2 the middle.
  void ClickAt(int x, int y, int thenX, int thenY, int button = 1);

  void Kill() { sway_->Kill(); }

 private:
  std::string Request(std::uint32_t type, const std::string& payload);

  std::filesystem::path runtimeDir_;
  std::string waylandDisplay_;
  std::filesystem::path ipcSocket_;
  std::unique_ptr<ChildProcess> sway_;
};
