#pragma once

#include <windows.h>

#include <optional>

#include "Win32MainWindow.h"

namespace quiverly {

// The message loop of the program's one thread. Each turn waits for a message
// or a short-period timer, handles every message already queued (input,
// painting and closing come first), then delivers at most one tick per timer
// whose deadline has passed. A tick that takes as long as its period (a slow
// mouse hook elsewhere, a loaded machine) therefore never keeps the user out.
// A turn that a timer woke on time leaves the queue to the next wait. At
// periods of a few milliseconds most waits watch only the timers, and the
// queue is seen at least every 10 ms: input then waits that long at most.

// One turn, waiting at most `timeoutMs` for something to do. Returns the exit
// status once the loop is told to end.
[[nodiscard]] std::optional<int> RunTurn(Win32MainWindow& window, DWORD timeoutMs);

// Turns until the window is closed; the exit status.
int RunMessageLoop(Win32MainWindow& window);

}  // namespace quiverly
