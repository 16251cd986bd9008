#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ControlId.h"
#include "TfrmMain1.h"

namespace quiverly {

// The main window as data: the one description that every front end builds
// its widgets from. It holds only what a front end reads. Geometry is in
// pixels at 96 pixels per inch; a front end scales it to the screen it is
// shown on.

enum class ControlKind { Label, GroupBox, TrackBar, CheckBox, RadioGroup, RadioButton, Timer };

enum class TextAlignment { Left, Right };

struct Bounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

struct FontSpec {
  std::string_view face;
  int pixelHeight = 0;  // character height (without internal leading) at 96 pixels per inch
};

// A horizontal slider without tick marks.
struct TrackBarSettings {
  int minimum = 0;
  int maximum = 0;
  int position = 0;
  int lineSize = 0;                    // arrow keys
  int pageSize = 0;                    // Page Up/Down and clicks on the track
  int thumbLength = 0;                 // across the track, at 96 pixels per inch, where the toolkit lets it be set
  std::optional<ControlId> caption{};  // the label that names it, for screen readers
};

struct TimerSettings {
  std::uint32_t interval = 0;
  bool enabled = false;
};

struct ControlSpec {
  ControlId id;
  std::string_view name;
  ControlKind kind;
  // The window itself for top-level controls. Timers are owned by the window
  // but are not visible children of it.
  ControlId parent = ControlId::frmMain1;
  Bounds bounds{};
  std::string_view text{};
  // Position in the parent's tab order; empty for controls that have none.
  std::optional<int> tabOrder{};
  bool tabStop = false;
  bool checked = false;  // check box ticked, radio button selected
  TextAlignment alignment = TextAlignment::Left;
  bool wordWrap = false;
  bool autoSize = false;  // a label sized to its text rather than fixed
  std::optional<FontSpec> ownFont{};
  TrackBarSettings trackBar{};
  TimerSettings timer{};
};

// Besides the close button, which every window has.
struct TitleBarButtons {
  bool minimize = false;
  bool maximize = false;
};

// A window of fixed size, centred on the screen when it is first shown.
struct WindowSpec {
  std::string_view name;
  std::string_view caption;
  int clientWidth = 0;
  int clientHeight = 0;
  TitleBarButtons buttons{};
  FontSpec font{};
};

enum class ControlEvent { OnTimer, OnChange };

struct EventBinding {
  ControlId control;
  ControlEvent event;
  void (TfrmMain1::*handler)();
};

[[nodiscard]] const WindowSpec& StoredWindow();
// Every control in creation order.
[[nodiscard]] std::span<const ControlSpec> StoredControls();
[[nodiscard]] std::span<const EventBinding> StoredBindings();

[[nodiscard]] const ControlSpec& FindControl(ControlId id);

// Whether any of `controls` is a child of `parent`.
[[nodiscard]] bool HasChildren(std::span<const ControlSpec> controls, ControlId parent);

// The controls that take part in keyboard navigation (group boxes, sliders,
// check boxes, radio buttons), depth first, each parent's children by tab
// order: the order in which a front end must chain or stack them.
[[nodiscard]] std::vector<ControlId> ControlsInTabOrder();

// What the Tab key visits from the start state: tab stops only, and of the
// mode buttons the selected one.
[[nodiscard]] std::vector<ControlId> TabStopSequence();

}  // namespace quiverly
