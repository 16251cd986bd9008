// The real program on a real headless Sway loads no GPU driver stack for its
// window, unless the user asks Qt for OpenGL buffers; read from the running
// process's mappings once its window is up, and with it quiet on standard
// error.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "HeadlessSway.h"
#include "StoredLayout.h"

namespace {

constexpr milliseconds kGenerous{10000};

struct Mapped {
  int status = -1;  // gpu_stack.py's: 0 none, 1 some, 2 unreadable
  std::string libraries;
};

Mapped GpuStackOf(pid_t pid) {
  const std::string command = std::string(QUIVERLY_GPU_STACK_LIBRARIES) + " " + std::to_string(pid);
  std::unique_ptr<FILE, int (*)(FILE*)> out(popen(command.c_str(), "r"), pclose);
  Mapped mapped;
  if (!out) return mapped;
  char line[4096];
  while (std::fgets(line, sizeof line, out.get()) != nullptr) mapped.libraries += line;
  const int status = pclose(out.release());
  mapped.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return mapped;
}

struct Case {
  const char* name;
  std::vector<std::string> environment;  // what the user set, through env(1)
  bool stackLoaded;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class GpuStackOnSway : public ::testing::TestWithParam<Case> {};

TEST_P(GpuStackOnSway, MappedOnlyWhenTheUserAsksForOpenGlBuffers) {
  HeadlessSway sway;
  std::vector<std::string> argv{"/usr/bin/env"};
  argv.insert(argv.end(), GetParam().environment.begin(), GetParam().environment.end());
  argv.push_back(HeadlessSway::Staged(QUIVERLY_PROGRAM));
  const auto program = sway.Start(argv, true);
  const auto window = sway.WaitForWindow(QUIVERLY_APP_ID, kGenerous);
  ASSERT_TRUE(window) << "the program's window did not map";
  EXPECT_EQ(window->width, quiverly::StoredWindow().clientWidth);
  // Qt sets up its buffers once the window is shown; a moment for the first
  // frame to be drawn too.
  std::this_thread::sleep_for(milliseconds(500));
  const Mapped mapped = GpuStackOf(program->Pid());
  ASSERT_NE(mapped.status, 2) << "the program's mappings could not be read";
  if (GetParam().stackLoaded) {
    EXPECT_EQ(mapped.status, 1) << "the check found no GPU stack where Qt was asked for OpenGL buffers";
  } else {
    EXPECT_EQ(mapped.status, 0) << "the GPU driver stack is loaded:\n" << mapped.libraries;
  }
  program->Kill();
  if (!GetParam().stackLoaded) {
    EXPECT_EQ(program->Stderr(), "") << "the program wrote to standard error";
  }
}

// Asking for OpenGL buffers alone loads the stack on Qt 6.4; Qt 6.8 sets them
// up only when a window first draws through OpenGL, which the widgets then
// must do. Only where it is needed: a sanitized build drawing through
// software OpenGL does not map its window in time.
std::vector<std::string> OpenGlBuffers() {
  std::vector<std::string> environment{"QT_WAYLAND_CLIENT_BUFFER_INTEGRATION=wayland-egl"};
  if (QUIVERLY_QT_SETS_UP_GL_WHEN_DRAWN) {
    environment.insert(environment.end(), {"QT_WIDGETS_RHI=1", "QT_WIDGETS_RHI_BACKEND=opengl"});
  }
  return environment;
}

INSTANTIATE_TEST_SUITE_P(, GpuStackOnSway,
                         ::testing::Values(Case{"AsStarted", {}, false},
                                           Case{"OpenGlBuffersAsked", OpenGlBuffers(), true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
