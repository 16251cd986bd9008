/*
 * Holds the main window as constant tables and answers questions about them. The public functions
 * hand out views of the tables, or walk them to work out the keyboard order: children are gathered
 * by parent, sorted by tab order and followed depth first, and the Tab key's stops are then
 * filtered out of that list. Nothing here changes at run time, so calls may come in any order and
 * the references and spans stay valid for the whole run.
 */
#include "StoredLayout.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace quiverly {

namespace {

constexpr FontSpec kWindowFont{.face = "Tahoma", .pixelHeight = 11};
constexpr FontSpec kLabel1Font{.face = "Tahoma", .pixelHeight = 9};

constexpr WindowSpec kWindow{
    .name = "frmMain1",
    .caption = "Quiverly",
    .clientWidth = 349,
    .clientHeight = 206,
    .buttons = {.minimize = true, .maximize = false},
    .font = kWindowFont,
};

// Both sliders step by 1, page by 2 and have a thumb 20 pixels long; each is
// named by the fixed caption before its value.
constexpr TrackBarSettings Slider(int minimum, int maximum, int position, ControlId caption) {
  return {.minimum = minimum,
          .maximum = maximum,
          .position = position,
          .lineSize = 1,
          .pageSize = 2,
          .thumbLength = 20,
          .caption = caption};
}

// Both timers start enabled with this period. The start period is also written out as each
// slider's position and in the "500 ms" texts of the two value labels; nothing ties these
// together, so a new value has to be entered in all of them.
constexpr TimerSettings kStartTimer{.interval = 500, .enabled = true};

using enum ControlId;
using enum ControlKind;

// Rows stand in creation order, each parent before its children, so a front end that builds
// widgets row by row finds the parent already there. The window has no row of its own; a row
// without a parent belongs to it by default.
constexpr std::array kControls{
    ControlSpec{.id = tmrMovement1, .name = "tmrMovement1", .kind = Timer, .timer = kStartTimer},
    ControlSpec{.id = tmrClicking1, .name = "tmrClicking1", .kind = Timer, .timer = kStartTimer},
    ControlSpec{.id = Label1,
                .name = "Label1",
                .kind = Label,
                .bounds = {204, 120, 119, 11},
                .text = "Moves and clicks for you.",
                .ownFont = kLabel1Font},
    ControlSpec{.id = Label2,
                .name = "Label2",
                .kind = Label,
                .bounds = {180, 140, 161, 37},
                .text = "hint: click on the desktop to avoid screen saver when only mouse movement is on.",
                .wordWrap = true},
    ControlSpec{.id = gbxClicking1,
                .name = "gbxClicking1",
                .kind = GroupBox,
                .bounds = {176, 4, 169, 109},
                .text = "Automatic clicking...",
                .tabOrder = 0},
    ControlSpec{.id = lblClickDelayShow1,
                .name = "lblClickDelayShow1",
                .kind = Label,
                .parent = gbxClicking1,
                .bounds = {12, 44, 55, 13},
                .text = "Click-delay:",
                .autoSize = true},
    ControlSpec{.id = lblClickDelay1,
                .name = "lblClickDelay1",
                .kind = Label,
                .parent = gbxClicking1,
                .bounds = {68, 44, 85, 13},
                .text = "500 ms",
                .alignment = TextAlignment::Right},
    ControlSpec{.id = tbrClickDelay1,
                .name = "tbrClickDelay1",
                .kind = TrackBar,
                .parent = gbxClicking1,
                .bounds = {8, 16, 153, 25},
                .tabOrder = 0,
                .tabStop = true,
                .trackBar = Slider(1, 10000, 500, lblClickDelayShow1)},
    ControlSpec{.id = chkClickingOn1,
                .name = "chkClickingOn1",
                .kind = CheckBox,
                .parent = gbxClicking1,
                .bounds = {12, 64, 97, 17},
                .text = "Click On.",
                .tabOrder = 1,
                .tabStop = true},
    ControlSpec{.id = GroupBox1,
                .name = "GroupBox1",
                .kind = GroupBox,
                .bounds = {4, 4, 169, 197},
                .text = "Automatic mousemovement...",
                .tabOrder = 1},
    ControlSpec{.id = lblMoveDelayShow1,
                .name = "lblMoveDelayShow1",
                .kind = Label,
                .parent = GroupBox1,
                .bounds = {12, 44, 60, 13},
                .text = "Move-delay:",
                .autoSize = true},
    ControlSpec{.id = lblMoveDelay1,
                .name = "lblMoveDelay1",
                .kind = Label,
                .parent = GroupBox1,
                .bounds = {68, 44, 85, 13},
                .text = "500 ms",
                .alignment = TextAlignment::Right},
    ControlSpec{.id = tbrMoveDelay1,
                .name = "tbrMoveDelay1",
                .kind = TrackBar,
                .parent = GroupBox1,
                .bounds = {8, 16, 150, 25},
                .tabOrder = 0,
                .tabStop = true,
                .trackBar = Slider(500, 10000, 500, lblMoveDelayShow1)},
    ControlSpec{.id = chkMoveOn1,
                .name = "chkMoveOn1",
                .kind = CheckBox,
                .parent = GroupBox1,
                .bounds = {12, 64, 97, 17},
                .text = "Move On.",
                .tabOrder = 1,
                .tabStop = true},
    // A captioned frame only: the mode buttons below are its siblings, placed
    // inside its area, so that they form one exclusive group of GroupBox1.
    ControlSpec{.id = rgMoveType1,
                .name = "rgMoveType1",
                .kind = RadioGroup,
                .parent = GroupBox1,
                .bounds = {12, 108, 149, 77},
                .text = "Move-type...",
                .tabOrder = 2},
    ControlSpec{.id = rbtSmallMove1,
                .name = "rbtSmallMove1",
                .kind = RadioButton,
                .parent = GroupBox1,
                .bounds = {20, 128, 133, 17},
                .text = "Small move (+1,-1...).",
                .tabOrder = 3},
    ControlSpec{.id = rbtRandomMove1,
                .name = "rbtRandomMove1",
                .kind = RadioButton,
                .parent = GroupBox1,
                .bounds = {20, 144, 113, 17},
                .text = "Randomized move.",
                .tabOrder = 4,
                .tabStop = true,
                .checked = true},
    ControlSpec{.id = rbtCircleMove1,
                .name = "rbtCircleMove1",
                .kind = RadioButton,
                .parent = GroupBox1,
                .bounds = {20, 160, 113, 17},
                .text = "Circle move.",
                .tabOrder = 5},
};

// Only the timers and sliders have handlers. Check boxes and mode buttons need none here, as their
// state can be read through FormControls::Checked when a tick comes.
constexpr std::array kBindings{
    EventBinding{tmrMovement1, ControlEvent::OnTimer, &TfrmMain1::tmrMovement1Timer},
    EventBinding{tmrClicking1, ControlEvent::OnTimer, &TfrmMain1::tmrClicking1Timer},
    EventBinding{tbrMoveDelay1, ControlEvent::OnChange, &TfrmMain1::tbrMoveDelay1Change},
    EventBinding{tbrClickDelay1, ControlEvent::OnChange, &TfrmMain1::tbrClickDelay1Change},
};

// Appends the descendants of `parent`, not `parent` itself. Labels and timers drop out because
// they have no tab order. The recursion ends because no row is its own ancestor; a row for the
// window with a tab order and the default parent would make it endless.
void AppendInTabOrder(ControlId parent, std::vector<ControlId>& out) {
  std::vector<const ControlSpec*> children;
  for (const ControlSpec& control : kControls) {
    if (control.parent == parent && control.tabOrder) children.push_back(&control);
  }
  // The sort is not stable, so siblings need distinct tab orders: two equal ones could come out
  // either way round.
  std::ranges::sort(children, {}, [](const ControlSpec* control) { return *control->tabOrder; });
  for (const ControlSpec* child : children) {
    out.push_back(child->id);
    // A child's own children go in before its next sibling: gbxClicking1, tbrClickDelay1,
    // chkClickingOn1, and only then GroupBox1.
    AppendInTabOrder(child->id, out);
  }
}

}  // namespace

const WindowSpec& StoredWindow() { return kWindow; }

std::span<const ControlSpec> StoredControls() { return kControls; }

std::span<const EventBinding> StoredBindings() { return kBindings; }

// Throws for an id without a row, which includes frmMain1: the window is described by StoredWindow
// instead.
const ControlSpec& FindControl(ControlId id) {
  const auto found = std::ranges::find(kControls, id, &ControlSpec::id);
  if (found == kControls.end()) throw std::out_of_range("no such control in the stored layout");
  return *found;
}

// Looks only at the rows it is given, so the answer can differ for a part of the table. Timers
// name the window as their parent by default and therefore count as its children here.
bool HasChildren(std::span<const ControlSpec> controls, ControlId parent) {
  return std::ranges::any_of(controls, [parent](const ControlSpec& control) { return control.parent == parent; });
}

std::vector<ControlId> ControlsInTabOrder() {
  std::vector<ControlId> order;
  AppendInTabOrder(ControlId::frmMain1, order);
  return order;
}

// With the stored rows this gives tbrClickDelay1, chkClickingOn1, tbrMoveDelay1, chkMoveOn1,
// rbtRandomMove1.
std::vector<ControlId> TabStopSequence() {
  std::vector<ControlId> sequence;
  for (ControlId id : ControlsInTabOrder()) {
    const ControlSpec& control = FindControl(id);
    // For a radio button the selection decides and its tabStop is ignored, so moving the stored
    // selection moves the stop with it. With no button selected, the sequence would skip the whole
    // group.
    const bool visited = control.kind == ControlKind::RadioButton ? control.checked : control.tabStop;
    if (visited) sequence.push_back(id);
  }
  return sequence;
}

}  // namespace quiverly
