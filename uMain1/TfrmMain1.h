#pragma once

#include <cstdint>
#include <optional>

#include "ControlId.h"
#include "Desktop.h"
#include "FormControls.h"
#include "RandomSource.h"

namespace quiverly {

// The window's two activities, each on a timer of its own and gated by a box.
enum class Activity { Moving, Clicking };

// The box that a timer's handler reads first: while it is unticked, a tick
// of that timer does nothing at all, so a front end need not wake for it.
[[nodiscard]] ControlId TickGate(ControlId timer);
// The activity that a box gates, if any: unticking it stops that activity.
[[nodiscard]] std::optional<Activity> GatedActivity(ControlId box);

// The main window's behaviour: its four event handlers and the state they keep
// between ticks. A front end owns the widgets and timers and calls the handlers
// from its event loop, one at a time, on its one GUI thread.
class TfrmMain1 {
 public:
  TfrmMain1(FormControls& controls, Desktop& desktop) : controls_(controls), desktop_(desktop) {}

  void tmrMovement1Timer();
  void tmrClicking1Timer();
  void tbrMoveDelay1Change();
  void tbrClickDelay1Change();

  // Shared by the three movement modes: the diagonal offset of the randomized
  // and small modes, the step counter and angle of the circle mode.
  std::int32_t MoveStep = 0;
  // Drawn from only by randomized ticks; never reseeded.
  RandomSource Random;

 private:
  void MoveBy(ScreenPoint from, std::int32_t offset);
  void CircleStep(ScreenPoint from);

  FormControls& controls_;
  Desktop& desktop_;
};

}  // namespace quiverly
