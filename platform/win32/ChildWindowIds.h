#pragma once

#include "ControlId.h"

namespace quiverly {

// The id of a control's child window (GetDlgCtrlID), past the small ids that
// dialogs reserve for their standard buttons. Tests find controls by it.
constexpr int ChildWindowId(ControlId id) { return 1000 + static_cast<int>(id); }

}  // namespace quiverly
