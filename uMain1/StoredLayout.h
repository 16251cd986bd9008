#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ControlId.h"
#include "TfrmMain1.h"

// The main window as data: the one description that every front end builds
// its widgets from. Geometry is in pixels at kDesignPixelsPerInch; a front end
// scales it to the screen it is shown on.

enum class ControlKind { Label, GroupBox, TrackBar, CheckBox, RadioGroup, RadioButton, Timer };

enum class TextAlignment { Left, Right };

struct Bounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

enum class CharacterSet { Ansi };

struct FontSpec {
  std::string_view face;
  int pixelHeight = 0;  // character height (without internal leading) at the design resolution
  CharacterSet charset = CharacterSet::Ansi;
};

enum class TickMarks { Both };
enum class TickStyle { None };

struct TrackBarSettings {
  int minimum = 0;
  int maximum = 0;
  int position = 0;
  int lineSize = 1;
  int pageSize = 2;
  int thumbLength = 20;
  int tickFrequency = 1;
  TickMarks tickMarks = TickMarks::Both;
  TickStyle tickStyle = TickStyle::None;
  int selectionStart = 0;
  int selectionEnd = 0;
  bool horizontal = true;
  bool thumbVisible = true;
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

enum class BorderStyle { Single };

struct TitleBarButtons {
  bool systemMenu = true;
  bool minimize = true;
  bool maximize = false;
  bool help = false;
};

enum class SystemColour { ButtonFace, WindowText };

enum class InitialPosition { ScreenCenter };

struct WindowSpec {
  std::string_view name;
  std::string_view caption;
  int clientWidth = 0;
  int clientHeight = 0;
  int storedLeft = 0;
  int storedTop = 0;
  InitialPosition position = InitialPosition::ScreenCenter;
  BorderStyle border = BorderStyle::Single;
  TitleBarButtons buttons{};
  SystemColour colour = SystemColour::ButtonFace;
  SystemColour fontColour = SystemColour::WindowText;
  FontSpec font{};
  int designPixelsPerInch = 96;
  int designTextHeight = 13;
};

enum class ControlEvent { OnTimer, OnChange };

struct EventBinding {
  ControlId control;
  ControlEvent event;
  void (TfrmMain1::*handler)();
  std::string_view handlerName;
};

inline constexpr int kDesignPixelsPerInch = 96;

[[nodiscard]] const WindowSpec& StoredWindow();
// Every control in creation order.
[[nodiscard]] std::span<const ControlSpec> StoredControls();
[[nodiscard]] std::span<const EventBinding> StoredBindings();

[[nodiscard]] const ControlSpec& FindControl(ControlId id);

// The controls that take part in keyboard navigation (group boxes, sliders,
// check boxes, radio buttons), depth first, each parent's children by tab
// order: the order in which a front end must chain or stack them.
[[nodiscard]] std::vector<ControlId> ControlsInTabOrder();

// What the Tab key visits from the start state: tab stops only, and of the
// mode buttons the selected one.
[[nodiscard]] std::vector<ControlId> TabStopSequence();
