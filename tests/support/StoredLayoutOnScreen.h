#pragma once

#include <ostream>

#include "ControlId.h"

// The stored layout as a user meets it on the screen, at 96 pixels per inch.

struct ScreenSpot {
  int x = 0;
  int y = 0;
  friend bool operator==(const ScreenSpot&, const ScreenSpot&) = default;
};

std::ostream& operator<<(std::ostream& out, const ScreenSpot& spot);

// The top-left corner of a control, given that of the window's client area.
[[nodiscard]] ScreenSpot ControlOrigin(ScreenSpot window, quiverly::ControlId id);

// Where a user clicks a check box or radio button: its mark or dot.
[[nodiscard]] ScreenSpot IndicatorOf(ScreenSpot window, quiverly::ControlId id);

// The left end of a slider's track: a middle click there sets its minimum.
[[nodiscard]] ScreenSpot SliderLeftEnd(ScreenSpot window, quiverly::ControlId id);

// The presses of Tab that take the focus from one stop to another, going
// round the window's tab order from its start state.
[[nodiscard]] int TabsFromTo(quiverly::ControlId from, quiverly::ControlId to);
