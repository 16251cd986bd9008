#include "QtMessages.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DesktopStart.h"

namespace quiverly {

namespace {

std::string QtsOwnWords(const QtMessageFacts& facts) {
  return facts.message.section(QLatin1Char('\n'), 0, 0).toStdString();
}

std::string WindowCannotOpen(const QtMessageFacts& facts) {
  return "the window cannot be opened on the X display \"" + facts.display +
         "\": " + (facts.heldFirstLine.empty() ? QtsOwnWords(facts) : facts.heldFirstLine);
}

std::string CompositorGone(const QtMessageFacts&) { return std::string(kCompositorGone); }

constexpr auto Bits(QtSituation situation) { return static_cast<unsigned>(situation); }

constexpr std::array kRules{
    // Qt aborts after a fatal message; ending first leaves one line and
    // status 1, with no destructors run on a half-built application.
    QtMessageRule{.why = "Qt cannot start: the cause is what it said first",
                  .when = Bits(QtSituation::Starting),
                  .type = QtFatalMsg,
                  .fate = QtMessageFate::End,
                  .words = WindowCannotOpen},
    // Qt's own connection to the compositor breaks at the same moment as the
    // pointer's. Qt offers no signal for that: it logs and ends the process,
    // so its text is the one hook.
    QtMessageRule{.why = "the compositor went",
                  .when = Bits(QtSituation::PointerOnCompositor),
                  .text = "Wayland connection",
                  .fate = QtMessageFate::End,
                  .words = CompositorGone},
    QtMessageRule{.why = "Qt gives up", .type = QtFatalMsg, .fate = QtMessageFate::End, .words = QtsOwnWords},
    // Qt warns, in two lines, that the integration named is not there; it is
    // not there on purpose.
    QtMessageRule{.why = "no buffer integration, on purpose",
                  .when = Bits(QtSituation::WindowInSharedMemory),
                  .type = QtWarningMsg,
                  .category = "qt.qpa.wayland",
                  .text = "client buffer integration",
                  .fate = QtMessageFate::Drop},
    QtMessageRule{.why = "start-up chatter", .when = Bits(QtSituation::Starting), .fate = QtMessageFate::Hold},
};

bool Matches(const QtMessageRule& rule, unsigned situations, QtMsgType type, const char* category,
             const QString& message) {
  if ((situations & rule.when) != rule.when) return false;
  if (rule.type && type != *rule.type) return false;
  if (rule.category != nullptr && (category == nullptr || std::strcmp(category, rule.category) != 0)) return false;
  return rule.text == nullptr || message.contains(QLatin1String(rule.text));
}

std::atomic<unsigned> situationsNow{0};
QtMessageHandler qtsOwnHandler = nullptr;

// Standard error while it is held back: the real one, and where the text goes meanwhile.
int realStderr = -1;
std::FILE* held = nullptr;

void RestoreStderr() {
  if (realStderr < 0) return;
  std::fflush(stderr);
  dup2(realStderr, STDERR_FILENO);
  close(realStderr);
  realStderr = -1;
}

std::string HeldFirstLine() {
  if (held == nullptr) return {};
  std::fflush(held);
  std::rewind(held);
  std::string line;
  for (int c = std::fgetc(held); c != EOF && c != '\n'; c = std::fgetc(held)) line.push_back(static_cast<char>(c));
  std::fseek(held, 0, SEEK_END);
  return line;
}

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const unsigned situations = situationsNow.load();
  const bool starting = (situations & Bits(QtSituation::Starting)) != 0;
  const char* display = std::getenv("DISPLAY");
  const QtMessageFacts facts{
      .message = message,
      .heldFirstLine = starting && type == QtFatalMsg ? HeldFirstLine() : std::string(),
      .display = display != nullptr ? display : "",
  };
  const QtMessageVerdict verdict = RouteQtMessage(situations, type, context.category, facts);
  switch (verdict.fate) {
    case QtMessageFate::Drop:
      return;
    case QtMessageFate::Hold:
      if (held != nullptr) {
        std::fprintf(held, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        std::fflush(held);  // in order with what Xlib writes to the same file
        return;
      }
      break;
    case QtMessageFate::End:
      RestoreStderr();
      EndWithError(verdict.words);
    case QtMessageFate::Pass:
      break;
  }
  qtsOwnHandler(type, context, message);
}

}  // namespace

QtMessageVerdict RouteQtMessage(unsigned situations, QtMsgType type, const char* category,
                                const QtMessageFacts& facts) {
  for (const QtMessageRule& rule : kRules) {
    if (!Matches(rule, situations, type, category, facts.message)) continue;
    return {rule.fate, rule.words != nullptr ? rule.words(facts) : std::string()};
  }
  return {};
}

void RouteQtMessages() {
  if (qtsOwnHandler == nullptr) qtsOwnHandler = qInstallMessageHandler(OnQtMessage);
}

void EnterQtSituation(QtSituation situation) { situationsNow.fetch_or(Bits(situation)); }

QtStart::QtStart() {
  held = std::tmpfile();
  if (held != nullptr) {
    std::fflush(stderr);
    realStderr = dup(STDERR_FILENO);
    dup2(fileno(held), STDERR_FILENO);
  }
  EnterQtSituation(QtSituation::Starting);
}

QtStart::~QtStart() {
  situationsNow.fetch_and(~Bits(QtSituation::Starting));
  RestoreStderr();
  if (held == nullptr) return;
  std::fflush(held);
  std::rewind(held);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, held)) > 0;) std::fwrite(buffer, 1, n, stderr);
  std::fclose(held);
  held = nullptr;
}

}  // namespace quiverly
