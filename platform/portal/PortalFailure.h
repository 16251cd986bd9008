#pragma once

#include <string>

namespace quiverly {

// Why the portal gave no session or ended one. Told apart by kind; the words
// the user reads are made from it in one place.
enum class PortalFailure {
  NoSessionBus,
  BusGone,
  NoPortal,
  NoRemoteDesktop,
  NoAnswer,
  ErrorReply,  // any other error; the portal's own message goes with it
  RequestEnded,
  SessionEnded,
  PortalStopped,
};

struct Failure {
  PortalFailure kind = PortalFailure::ErrorReply;
  std::string portalMessage;
};

[[nodiscard]] std::string FailureText(const Failure& failure);

}  // namespace quiverly
