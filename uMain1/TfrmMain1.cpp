/*
 * Timer ticks move the cursor or send a left click, and slider changes set how often those ticks
 * come. Each tick handler checks its box before touching the desktop. The movement modes share one
 * step value, so a newly chosen mode starts from what the last one left.
 */
#include "TfrmMain1.h"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "Rounding.h"

namespace quiverly {

namespace {

constexpr std::uint32_t kDrawRange = 5;
constexpr float kCircleRadius = 10.0f;
constexpr std::int32_t kCircleBound = 360;
constexpr std::int32_t kValueAfterWrap = -1;

// Cursor coordinates are small; the wide sum keeps an absurd reading from being
// undefined behaviour, and the narrowing wraps the way the system's would.
std::int32_t Offset(std::int32_t coordinate, std::int64_t delta) {
  return static_cast<std::int32_t>(coordinate + delta);
}

struct Gate {
  Activity activity;
  ControlId timer;
  ControlId box;
};
// Both lookups below read this table, but the tick handlers name their boxes directly, so a
// changed pairing must be made in both places.
constexpr Gate kGates[] = {
    {Activity::Moving, ControlId::tmrMovement1, ControlId::chkMoveOn1},
    {Activity::Clicking, ControlId::tmrClicking1, ControlId::chkClickingOn1},
};

}  // namespace

ControlId TickGate(ControlId timer) {
  for (const Gate& gate : kGates) {
    if (gate.timer == timer) return gate.box;
  }
  throw std::invalid_argument("only timers have a tick gate");
}

std::optional<Activity> GatedActivity(ControlId box) {
  for (const Gate& gate : kGates) {
    if (gate.box == box) return gate.activity;
  }
  return std::nullopt;
}

void TfrmMain1::tmrMovement1Timer() {
  if (!controls_.Checked(ControlId::chkMoveOn1)) return;

  // An unread position would throw the cursor somewhere arbitrary, so a
  // refused read skips the whole tick, state included.
  const std::optional<ScreenPoint> cursor = desktop_.GetCursorPos();
  if (!cursor) return;

  if (controls_.Checked(ControlId::rbtRandomMove1)) {
    // Separate statements fix the order of the draws; within one subtraction the compiler could
    // choose either order.
    const auto a = static_cast<std::int32_t>(Random.Draw(kDrawRange));
    const auto b = static_cast<std::int32_t>(Random.Draw(kDrawRange));
    MoveStep = a - b;
  } else if (controls_.Checked(ControlId::rbtSmallMove1)) {
    // Any value but 1 becomes 1, so a leftover 37 gives 1, then -1.
    MoveStep = MoveStep == 1 ? -1 : 1;
  } else if (controls_.Checked(ControlId::rbtCircleMove1)) {
    if (MoveStep < kCircleBound) {
      CircleStep(*cursor);
      return;
    }
    // At 360 the tick makes one diagonal move of -1 instead; the next raises the counter to 0 and
    // circling resumes.
    MoveStep = kValueAfterWrap;
  } else {
    return;  // no mode selected: nothing to do
  }
  MoveBy(*cursor, MoveStep);
}

void TfrmMain1::MoveBy(ScreenPoint from, std::int32_t offset) {
  desktop_.SetCursorPos(Offset(from.X, offset), Offset(from.Y, offset));
}

void TfrmMain1::CircleStep(ScreenPoint from) {
  ++MoveStep;  // the counter is the angle, in radians
  const double angle = MoveStep;
  // The centre is the cursor's present position, not a fixed point: at step 1, (100, 100) becomes
  // (105, 108).
  const std::int64_t y = RoundHalfToEven(from.Y + kCircleRadius * std::sin(angle));
  const std::int64_t x = RoundHalfToEven(from.X + kCircleRadius * std::cos(angle));
  desktop_.SetCursorPos(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y));
}

void TfrmMain1::tmrClicking1Timer() {
  if (!controls_.Checked(ControlId::chkClickingOn1)) return;

  // The press must precede the release to form a click.
  desktop_.mouse_event(static_cast<std::uint32_t>(MouseEventFlags::LeftDown), 0, 0, 0, 0);
  desktop_.mouse_event(static_cast<std::uint32_t>(MouseEventFlags::LeftUp), 0, 0, 0, 0);
}

namespace {

// One reading feeds both outputs, so they agree: 250 shows "250 ms" and sets 250.
void ApplyDelay(FormControls& controls, ControlId slider, ControlId caption, ControlId timer) {
  const int position = controls.Position(slider);
  controls.SetCaption(caption, std::to_string(position) + " ms");
  controls.SetInterval(timer, static_cast<std::uint32_t>(position));
}

}  // namespace

void TfrmMain1::tbrMoveDelay1Change() {
  ApplyDelay(controls_, ControlId::tbrMoveDelay1, ControlId::lblMoveDelay1, ControlId::tmrMovement1);
}

void TfrmMain1::tbrClickDelay1Change() {
  ApplyDelay(controls_, ControlId::tbrClickDelay1, ControlId::lblClickDelay1, ControlId::tmrClicking1);
}

}  // namespace quiverly
