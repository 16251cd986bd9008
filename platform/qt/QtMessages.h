#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quiverly {

// How the program takes Qt's messages: one handler, installed once, that asks
// one table of rules. The first rule that matches decides; a message no rule
// matches goes to Qt's own handler.

// What the program knows of its session that changes how a message is
// taken; each is switched on by the part that brings it about.
enum class QtSituation : unsigned {
  Starting = 1U << 0,              // the application object is being built (QtStart)
  WindowInSharedMemory = 1U << 1,  // Qt was told to use no buffer integration on Wayland
  PointerOnCompositor = 1U << 2,   // the desktop is the compositor's virtual pointer
};

enum class QtMessageFate {
  Pass,  // to Qt's own handler
  Drop,  // nothing is said
  Hold,  // kept with the held-back standard error until the application stands
  End,   // the program ends with one line of its own (EndWithError)
};

// What a rule's words may draw on.
struct QtMessageFacts {
  QString message;
  std::string heldFirstLine;  // the first line held back while starting, if any
  std::string display;        // DISPLAY, as set
};

struct QtMessageRule {
  std::string_view why;
  unsigned when = 0;                             // QtSituation bits that must all be on; 0: always
  std::optional<QtMsgType> type = std::nullopt;  // empty: any
  const char* category = nullptr;                // the message's category, exactly; nullptr: any
  const char* text = nullptr;                    // contained in the message; nullptr: any
  QtMessageFate fate = QtMessageFate::Pass;
  std::string (*words)(const QtMessageFacts& facts) = nullptr;  // End only
};

// Said when the compositor under the virtual pointer goes, whoever notices.
inline constexpr std::string_view kCompositorGone =
    "the Wayland compositor has gone away (it quit or crashed), so Quiverly stops";

struct QtMessageVerdict {
  QtMessageFate fate = QtMessageFate::Pass;
  std::string words;  // End only
};

// The table's verdict on one message in the situations `situations`.
[[nodiscard]] QtMessageVerdict RouteQtMessage(unsigned situations, QtMsgType type, const char* category,
                                              const QtMessageFacts& facts);

// Installs the handler, first thing in main; later calls do nothing.
void RouteQtMessages();
// Switches a situation on for the rest of the run.
void EnterQtSituation(QtSituation situation);

// Qt's start-up made to fail as the program's own start-up does. While it
// lives, the situation is Starting and standard error is held back (Qt and
// Xlib write warnings there that would be lines of their own); a fatal
// message ends the program with one line, naming the first thing held back.
// Destroyed once the application object stands, it passes on what was held
// back.
class QtStart {
 public:
  QtStart();
  QtStart(const QtStart&) = delete;
  QtStart& operator=(const QtStart&) = delete;
  ~QtStart();
};

}  // namespace quiverly
