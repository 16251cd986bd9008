// The real program as a screen reader meets it: its accessibility tree read
// over AT-SPI, on a private X server with a session bus and an accessibility
// bus of the test's own, and "Move On." worked through its accessible action.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SessionBus.h"
#include "XSession.h"

// Last: Xlib's macros (None, Status) clash with names in the headers above.
#include <atspi/atspi.h>

namespace {

// QUIVERLY_PROGRAM has to be defined by the build as a string; SetUp passes it as the sole entry
// of the command to start.
const std::string kProgram = QUIVERLY_PROGRAM;
// A ceiling, not a delay: the polling loops in SetUp and PointerMoves stop as soon as their
// condition holds, so they spend the full ten seconds only when it never does.
constexpr milliseconds kGenerous{10000};

// unique_ptr does not call its deleter for a null pointer, so g_object_unref is not reached with
// null.
struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
// Adopts the reference it is given and adds none. Wrap only results the caller owns; a borrowed
// pointer needs g_object_ref first, as in Find.
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// Takes ownership of a string from the C library and frees it after copying. Null becomes an empty
// string, so a text that could not be read compares like an empty one.
std::string Take(gchar* text) {
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

// Looks the state up in GLib's enum registry and returns its short nick: ATSPI_STATE_FOCUSABLE
// becomes "focusable", the spelling the tests pass to Has. The nick belongs to the enum class, so
// it is copied before the class reference is dropped. A value the enum does not know yields "?".
std::string StateName(AtspiStateType state) {
  GEnumClass* states = static_cast<GEnumClass*>(g_type_class_ref(ATSPI_TYPE_STATE_TYPE));
  const GEnumValue* value = g_enum_get_value(states, state);
  std::string name = value != nullptr ? value->value_nick : "?";
  g_type_class_unref(states);
  return name;
}

// One accessible object as a screen reader reads it.
struct Node {
  int depth = 0;
  std::string role;
  std::string name;
  std::vector<std::string> states;  // every state, in AT-SPI's order
  // Filled together or left empty together. Format relies on this: it checks only value before
  // dereferencing all three.
  std::optional<double> value, minimum, maximum;
  std::vector<std::string> labelledBy;  // the names of the objects that label it
};

bool Has(const Node& node, const std::string& state) {
  return std::find(node.states.begin(), node.states.end(), state) != node.states.end();
}

// One line per node, indented two spaces per depth. A slider at depth 2 starts with four spaces,
// then reads: slider "Click-delay:" value 500 (1 to 10000), followed by its labels and its states
// in brackets.
std::string Format(const Node& node) {
  std::ostringstream out;
  out << std::string(static_cast<std::size_t>(node.depth) * 2, ' ') << node.role << " \"" << node.name << "\"";
  if (node.value) out << " value " << *node.value << " (" << *node.minimum << " to " << *node.maximum << ")";
  for (const std::string& label : node.labelledBy) out << " labelled by \"" << label << "\"";
  out << " [";
  for (std::size_t i = 0; i < node.states.size(); ++i) out << (i > 0 ? " " : "") << node.states[i];
  out << "]";
  return out.str();
}

// Copies everything out of the accessible object, so the Node stays valid after the object is
// released. Errors are not collected: a text that fails to arrive ends up empty and shows as a
// mismatch in the comparison.
Node Read(AtspiAccessible* object, int depth) {
  Node node;
  node.depth = depth;
  node.role = Take(atspi_accessible_get_role_name(object, nullptr));
  node.name = Take(atspi_accessible_get_name(object, nullptr));
  GRef<AtspiStateSet> states(atspi_accessible_get_state_set(object));
  GArray* list = atspi_state_set_get_states(states.get());
  for (guint i = 0; i < list->len; ++i) node.states.push_back(StateName(g_array_index(list, AtspiStateType, i)));
  g_array_free(list, TRUE);
  // Objects without the value interface give null here and keep the three optionals empty, which
  // is what the expected rows for labels, panels and boxes compare against.
  if (GRef<AtspiValue> value{atspi_accessible_get_value_iface(object)}) {
    node.value = atspi_value_get_current_value(value.get(), nullptr);
    node.minimum = atspi_value_get_minimum_value(value.get(), nullptr);
    node.maximum = atspi_value_get_maximum_value(value.get(), nullptr);
  }
  // The array and the relations in it both belong to the caller. g_array_free releases only the
  // storage, so each relation is unreferenced in the loop, whatever its type.
  if (GArray* relations = atspi_accessible_get_relation_set(object, nullptr)) {
    for (guint i = 0; i < relations->len; ++i) {
      AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
      if (atspi_relation_get_relation_type(relation) == ATSPI_RELATION_LABELLED_BY) {
        for (gint target = 0; target < atspi_relation_get_n_targets(relation); ++target) {
          GRef<AtspiAccessible> label(atspi_relation_get_target(relation, target));
          node.labelledBy.push_back(Take(atspi_accessible_get_name(label.get(), nullptr)));
        }
      }
      g_object_unref(relation);
    }
    g_array_free(relations, TRUE);
  }
  return node;
}

// Parent first, then children by index, depth first. The flat list therefore keeps the shape of
// the tree through its order and each node's depth, and the expected table must be written in the
// same order.
void Walk(AtspiAccessible* object, int depth, std::vector<Node>& out) {
  out.push_back(Read(object, depth));
  const int children = atspi_accessible_get_child_count(object, nullptr);
  for (int i = 0; i < children; ++i) {
    GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(object, i, nullptr));
    if (child) Walk(child.get(), depth + 1, out);
  }
}

// One private X server and session bus for the suite, the test's own AT-SPI
// client on them; each test starts the program afresh.
class ScreenReader : public ::testing::Test {
 protected:
  // The order matters: the bus is built from the server's name, and the environment must be in
  // place before atspi_init, which connects according to it.
  static void SetUpTestSuite() {
    server_ = new PrivateXServer();
    bus_ = new PrivateSessionBus(server_->Name());
    // The client library finds the accessibility bus through these, never
    // through the developer's session.
    setenv("DISPLAY", server_->Name().c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_->Address().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", bus_->RuntimeDir().c_str(), 1);
    // An address left in this variable would be used ahead of the one found through the private
    // display and bus.
    unsetenv("AT_SPI_BUS_ADDRESS");
    ASSERT_EQ(atspi_init(), 0);
  }

  // Reverse of the setup: the client library disconnects while its bus still runs, and the bus
  // goes before the X server it was built on.
  static void TearDownTestSuite() {
    atspi_exit();
    delete bus_;
    delete server_;
  }

  void SetUp() override {
    // Qt normally exposes its accessibility tree only when assistive technology is announced on
    // the session; QT_LINUX_ACCESSIBILITY_ALWAYS_ON makes it do so regardless.
    program_.emplace(
        std::vector<std::string>{kProgram},
        std::vector<std::string>{"DISPLAY=" + server_->Name(), "DBUS_SESSION_BUS_ADDRESS=" + bus_->Address(),
                                 "XDG_RUNTIME_DIR=" + bus_->RuntimeDir(), "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"},
        std::vector<std::string>{"AT_SPI_BUS_ADDRESS", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"});
    ASSERT_TRUE(client_.WaitForWindow("Quiverly", kGenerous)) << "no window";
    // The application registers with the accessibility bus a moment later.
    GRef<AtspiAccessible> desktop(atspi_get_desktop(0));
    for (const auto deadline = Clock::now() + kGenerous; !frame_ && Clock::now() < deadline;) {
      // No GLib main loop runs in this thread, so events already waiting are dispatched here,
      // without blocking when there are none.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      // Without this the desktop's child list could be answered from the cache and miss a program
      // that has registered since the last round.
      atspi_accessible_clear_cache(desktop.get());
      const int count = atspi_accessible_get_child_count(desktop.get(), nullptr);
      for (int i = 0; i < count && !frame_; ++i) {
        GRef<AtspiAccessible> app(atspi_accessible_get_child_at_index(desktop.get(), i, nullptr));
        // The process id identifies the program started by this test, whatever else is registered
        // on the same bus.
        if (!app || atspi_accessible_get_process_id(app.get(), nullptr) != static_cast<guint>(program_->Pid()))
          continue;
        // Every read asks the program, so a state is never a stale copy.
        atspi_accessible_set_cache_mask(app.get(), ATSPI_CACHE_NONE);
        // An application can be registered before its window is. It is then not kept, and the next
        // round looks it up again.
        if (atspi_accessible_get_child_count(app.get(), nullptr) > 0) {
          app_.reset(app.release());
          frame_.reset(atspi_accessible_get_child_at_index(app_.get(), 0, nullptr));
        }
      }
      if (!frame_) std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_TRUE(frame_) << "the program did not appear on the accessibility bus";
  }

  // The accessible objects are let go before the process they stand for. Resetting empty members
  // is harmless, so this also works when SetUp stopped early.
  void TearDown() override {
    frame_.reset();
    app_.reset();
    program_.reset();
  }

  std::vector<Node> Tree() {
    std::vector<Node> nodes;
    Walk(frame_.get(), 0, nodes);
    return nodes;
  }

  // The object with this role and name, as a screen reader's search finds it.
  GRef<AtspiAccessible> Find(AtspiAccessible* from, const std::string& role, const std::string& name) {
    if (Take(atspi_accessible_get_role_name(from, nullptr)) == role &&
        Take(atspi_accessible_get_name(from, nullptr)) == name) {
      // The caller of Find keeps its own reference to `from`, so the returned pointer needs one
      // more.
      return GRef<AtspiAccessible>(static_cast<AtspiAccessible*>(g_object_ref(from)));
    }
    const int children = atspi_accessible_get_child_count(from, nullptr);
    for (int i = 0; i < children; ++i) {
      GRef<AtspiAccessible> child(atspi_accessible_get_child_at_index(from, i, nullptr));
      if (!child) continue;
      if (auto found = Find(child.get(), role, name)) return found;
    }
    return nullptr;
  }

  // Actions are invoked by index, so the name is looked up first; the names passed over are
  // gathered for the failure message. A failed ASSERT or FAIL leaves only this function, and the
  // calling test goes on to its next line.
  static void DoAction(AtspiAccessible* object, const std::string& wanted) {
    GRef<AtspiAction> action(atspi_accessible_get_action_iface(object));
    ASSERT_TRUE(action) << "no actions";
    std::string names;
    const int count = atspi_action_get_n_actions(action.get(), nullptr);
    for (int i = 0; i < count; ++i) {
      const std::string name = Take(atspi_action_get_action_name(action.get(), i, nullptr));
      if (name == wanted) {
        GError* error = nullptr;
        ASSERT_TRUE(atspi_action_do_action(action.get(), i, &error)) << (error ? error->message : "");
        return;
      }
      names += " " + name;
    }
    FAIL() << "no action " << wanted << "; it has:" << names;
  }

  static bool Checked(AtspiAccessible* object) {
    GRef<AtspiStateSet> states(atspi_accessible_get_state_set(object));
    return atspi_state_set_contains(states.get(), ATSPI_STATE_CHECKED);
  }

  // Whether the pointer leaves `from` within `timeout`.
  bool PointerMoves(std::pair<int, int> from, milliseconds timeout) {
    for (const auto deadline = Clock::now() + timeout; Clock::now() < deadline;) {
      if (client_.Pointer() != from) return true;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return false;
  }

  static PrivateXServer* server_;
  static PrivateSessionBus* bus_;
  // Built anew with each test's fixture, which gtest constructs after SetUpTestSuite, so server_
  // is already set.
  XClient client_{server_->Name()};
  std::optional<ChildProcess> program_;
  GRef<AtspiAccessible> app_;
  GRef<AtspiAccessible> frame_;
};

PrivateXServer* ScreenReader::server_ = nullptr;
PrivateSessionBus* ScreenReader::bus_ = nullptr;

// What a screen reader may rely on: role, name, what labels it, the
// states a user acts on, a slider's value and range.
struct Expected {
  int depth;
  const char* role;
  const char* name;
  std::vector<std::string> labelledBy{};  // its caption label, the group around it
  bool checked = false;
  bool focusable = false;
  std::optional<double> value{}, minimum{}, maximum{};
};

TEST_F(ScreenReader, ReadsEveryControlByItsCaption) {
  const std::string clicking = "Automatic clicking...";
  const std::string moving = "Automatic mousemovement...";
  // Rows follow Walk's order. The Click-delay slider, for example, must be labelled first by its
  // caption and then by its group, be unchecked and focusable, and hold 500 in a range of 1 to
  // 10000.
  const std::vector<Expected> expected{
      {0, "frame", "Quiverly"},
      {1, "label", "Moves and clicks for you."},
      {1, "label", "hint: click on the desktop to avoid screen saver when only mouse movement is on."},
      {1, "panel", "Automatic clicking..."},
      {2, "label", "Click-delay:", {clicking}},
      {2, "label", "500 ms", {clicking}},
      {2, "slider", "Click-delay:", {"Click-delay:", clicking}, false, true, 500, 1, 10000},
      {2, "check box", "Click On.", {clicking}, false, true},
      {1, "panel", "Automatic mousemovement..."},
      {2, "label", "Move-delay:", {moving}},
      {2, "label", "500 ms", {moving}},
      {2, "slider", "Move-delay:", {"Move-delay:", moving}, false, true, 500, 500, 10000},
      {2, "check box", "Move On.", {moving}, false, true},
      {2, "panel", "Move-type...", {moving}},
      {2, "radio button", "Small move (+1,-1...).", {moving}, false, true},
      {2, "radio button", "Randomized move.", {moving}, true, true},
      {2, "radio button", "Circle move.", {moving}, false, true},
  };
  const std::vector<Node> tree = Tree();
  std::cout << "The window as a screen reader reads it:\n";
  for (const Node& node : tree) std::cout << Format(node) << "\n";

  // Fatal, because the loop below indexes both lists by the same i.
  ASSERT_EQ(tree.size(), expected.size());
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const Node& node = tree[i];
    const Expected& want = expected[i];
    SCOPED_TRACE(Format(node));
    EXPECT_EQ(node.depth, want.depth);
    EXPECT_EQ(node.role, want.role);
    EXPECT_EQ(node.name, want.name);
    EXPECT_EQ(Has(node, "checked"), want.checked);
    EXPECT_EQ(Has(node, "focusable"), want.focusable);
    EXPECT_TRUE(Has(node, "enabled") && Has(node, "showing"));
    // Two empty optionals compare equal, so these lines also check that objects without a value
    // report none.
    EXPECT_EQ(node.value, want.value);
    EXPECT_EQ(node.minimum, want.minimum);
    EXPECT_EQ(node.maximum, want.maximum);
    EXPECT_EQ(node.labelledBy, want.labelledBy);
  }
}

TEST_F(ScreenReader, StartsAndStopsMovingThroughTheBoxsAction) {
  // A known starting point, set before the box is ticked, so that any other position counts as
  // movement.
  const std::pair<int, int> rest{100, 100};
  client_.MovePointer(rest.first, rest.second);
  GRef<AtspiAccessible> moveOn = Find(frame_.get(), "check box", "Move On.");
  ASSERT_TRUE(moveOn);

  DoAction(moveOn.get(), "Toggle");
  EXPECT_TRUE(Checked(moveOn.get()));
  ASSERT_TRUE(PointerMoves(rest, kGenerous)) << "ticked through its action, yet the pointer stays";

  DoAction(moveOn.get(), "Toggle");
  EXPECT_FALSE(Checked(moveOn.get()));
  // The action returns once the box is unticked, so no later tick moves.
  EXPECT_FALSE(PointerMoves(client_.Pointer(), milliseconds(2000))) << "unticked, yet the pointer moves";

  // With the screen reader still attached, the window closes cleanly.
  client_.CloseWindow(*client_.WaitForWindow("Quiverly", kGenerous));
  // The code is the exit status when the process exited by itself; otherwise it is reported as the
  // signal that ended it.
  const ExitStatus status = program_->Wait(kGenerous);
  EXPECT_TRUE(status.exited) << "ended by signal " << status.code;
  EXPECT_EQ(status.code, 0);
}

// 2500 lies inside the slider's range of 500 to 10000 and differs from its initial 500, so both
// the value read back and the caption must have changed.
TEST_F(ScreenReader, SetsADelayThroughTheSlidersValue) {
  GRef<AtspiAccessible> slider = Find(frame_.get(), "slider", "Move-delay:");
  ASSERT_TRUE(slider);
  GRef<AtspiValue> value(atspi_accessible_get_value_iface(slider.get()));
  ASSERT_TRUE(value);
  ASSERT_TRUE(atspi_value_set_current_value(value.get(), 2500, nullptr));
  EXPECT_EQ(atspi_value_get_current_value(value.get(), nullptr), 2500);
  // The caption beside it follows, as for a slider moved by hand.
  EXPECT_TRUE(Find(frame_.get(), "label", "2500 ms"));
}

}  // namespace
