/*
 * Turns each kind of portal failure into the words the user reads.
 */
#include "PortalFailure.h"

namespace quiverly {

// The texts start in lower case and have no full stop, because PortalDesktop sets them in the
// middle of a sentence.
std::string FailureText(const Failure& failure) {
  switch (failure.kind) {
    case PortalFailure::NoSessionBus:
      return "there is no session bus";
    case PortalFailure::BusGone:
      return "the session bus has gone";
    case PortalFailure::NoPortal:
      return "there is no desktop portal";
    case PortalFailure::NoRemoteDesktop:
      return "the desktop portal offers no remote desktop";
    case PortalFailure::NoAnswer:
      return "the desktop portal did not answer in time";
    // Leaves the switch for the last return, the one text that carries the portal's own message.
    case PortalFailure::ErrorReply:
      break;
    case PortalFailure::RequestEnded:
      return "the desktop portal ended the request";
    case PortalFailure::SessionEnded:
      return "the desktop portal ended the session";
    case PortalFailure::PortalStopped:
      return "the desktop portal has stopped";
  }
  return "the desktop portal reported an error (" + failure.portalMessage + ")";
}

}  // namespace quiverly
