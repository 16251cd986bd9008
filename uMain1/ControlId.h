#pragma once

namespace quiverly {

// Every object of the main window, the window itself first. The names are the
// component names, so a layout row, a handler and a test all say the same thing.
enum class ControlId {
  frmMain1,
  tmrMovement1,
  tmrClicking1,
  Label1,
  Label2,
  gbxClicking1,
  lblClickDelayShow1,
  lblClickDelay1,
  tbrClickDelay1,
  chkClickingOn1,
  GroupBox1,
  lblMoveDelayShow1,
  lblMoveDelay1,
  tbrMoveDelay1,
  chkMoveOn1,
  rgMoveType1,
  rbtSmallMove1,
  rbtRandomMove1,
  rbtCircleMove1,
};

}  // namespace quiverly
