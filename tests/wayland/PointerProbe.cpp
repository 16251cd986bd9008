/*
 * Runs the probe window with a pipe for its output and parses each line it writes into a
 * ProbeEvent.
 */
#include "PointerProbe.h"

#include <sstream>

using namespace quiverly;

// lines_ is declared before process_, so the pipe is open before the child is given its write end.
PointerProbe::PointerProbe(HeadlessSway& sway)
    : process_(sway.Start({HeadlessSway::Staged(QUIVERLY_POINTER_PROBE), std::to_string(lines_.WriteFd())}, false,
                          lines_.WriteFd())) {
  lines_.CloseWriteEnd();
}

std::optional<ProbeEvent> PointerProbe::Next(milliseconds timeout) {
  const auto line = lines_.Next(timeout);
  if (!line) return std::nullopt;
  std::istringstream in(*line);
  ProbeEvent event;
  in >> event.kind;
  // Fields the kind does not carry keep their defaults; "motion 5 7" leaves button at 0.
  if (event.kind == "enter" || event.kind == "motion") in >> event.x >> event.y;
  if (event.kind == "button") in >> event.button >> event.pressed >> event.receivedUs;
  return event;
}

std::optional<ProbeEvent> PointerProbe::NextOf(const std::string& kind, milliseconds timeout) {
  // One deadline spans all dropped events, so steady motion cannot prolong the wait.
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    const auto event = Next(std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
    if (event && event->kind == kind) return event;
  }
  return std::nullopt;
}
