/*
 * Turns the stored layout into screen points and counts presses of Tab; the click points build on
 * ControlOrigin.
 */
#include "StoredLayoutOnScreen.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "StoredLayout.h"

using namespace quiverly;

std::ostream& operator<<(std::ostream& out, const ScreenSpot& spot) {
  return out << "(" << spot.x << ", " << spot.y << ")";
}

ScreenSpot ControlOrigin(ScreenSpot window, ControlId id) {
  ScreenSpot at = window;
  // Bounds are relative to the parent, so the offsets add up on the way to the window: a control
  // at (20, 128) in a box at (4, 4) lies at (24, 132).
  for (ControlId c = id; c != ControlId::frmMain1; c = FindControl(c).parent) {
    at.x += FindControl(c).bounds.left;
    at.y += FindControl(c).bounds.top;
  }
  return at;
}

ScreenSpot IndicatorOf(ScreenSpot window, ControlId id) {
  const ScreenSpot at = ControlOrigin(window, id);
  return {at.x + 7, at.y + FindControl(id).bounds.height / 2};
}

ScreenSpot SliderLeftEnd(ScreenSpot window, ControlId id) {
  const ScreenSpot at = ControlOrigin(window, id);
  return {at.x + 1, at.y + FindControl(id).bounds.height / 2};
}

int TabsFromTo(ControlId from, ControlId to) {
  const std::vector<ControlId> stops = TabStopSequence();
  const auto index = [&](ControlId id) {
    const auto found = std::ranges::find(stops, id);
    if (found == stops.end()) throw std::invalid_argument("not a tab stop of the start state");
    return static_cast<int>(std::distance(stops.begin(), found));
  };
  const int count = static_cast<int>(stops.size());
  // Adding count keeps the remainder from going negative: from stop 3 to stop 1 of 5 takes (1 - 3
  // + 5) % 5 = 3 presses.
  return (index(to) - index(from) + count) % count;
}
