/*
 * Points standard error at a temporary file from constructor to destructor, and puts in a Qt
 * message handler that the destructor leaves in place. Both share the state below: realStderr is 0
 * or more while text is held, which tells the handler a start-up failure from a later one.
 */
#include "QtStart.h"

#include <unistd.h>

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "DesktopStart.h"

namespace quiverly {

namespace {

// Standard error while it is held back: the real one, and where the text goes meanwhile.
int realStderr = -1;
std::FILE* held = nullptr;
QtMessageHandler qtDefaultHandler = nullptr;

void RestoreStderr() {
  if (realStderr < 0) return;
  // Flushed first, so that buffered text still lands in the held file.
  std::fflush(stderr);
  dup2(realStderr, STDERR_FILENO);
  close(realStderr);
  realStderr = -1;
}

std::string FirstHeldLine() {
  if (held == nullptr) return {};
  std::rewind(held);
  std::string line;
  for (int c = std::fgetc(held); c != EOF && c != '\n'; c = std::fgetc(held)) line.push_back(static_cast<char>(c));
  return line;
}

std::string FirstLine(const QString& text) { return text.section(QLatin1Char('\n'), 0, 0).toStdString(); }

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    qtDefaultHandler(type, context, message);
    return;
  }
  // Qt aborts when this returns. Ending here, with no destructors run on a
  // half-built application, leaves the one line and status 1.
  const bool starting = realStderr >= 0;
  const std::string cause = starting ? FirstHeldLine() : std::string();
  RestoreStderr();
  const char* display = std::getenv("DISPLAY");
  // With DISPLAY at :0 and "A\nB" held, the line ends in ":0": A; if the first held line is empty,
  // Qt's message stands in.
  const std::string what = starting ? std::string("the window cannot be opened on the X display \"") +
                                          (display != nullptr ? display : "") +
                                          "\": " + (cause.empty() ? FirstLine(message) : cause)
                                    : FirstLine(message);
  EndWithError(what);
}

}  // namespace

QtStart::QtStart() {
  qtDefaultHandler = qInstallMessageHandler(OnQtMessage);
  held = std::tmpfile();
  // Nothing is redirected then: realStderr stays -1.
  if (held == nullptr) return;
  std::fflush(stderr);
  realStderr = dup(STDERR_FILENO);
  dup2(fileno(held), STDERR_FILENO);
}

QtStart::~QtStart() {
  RestoreStderr();
  if (held == nullptr) return;
  // The redirected descriptor shares this file's offset, which writing left at the end.
  std::rewind(held);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, held)) > 0;) std::fwrite(buffer, 1, n, stderr);
  std::fclose(held);
  held = nullptr;
}

}  // namespace quiverly
