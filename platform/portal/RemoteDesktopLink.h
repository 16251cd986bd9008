#pragma once

#include <functional>
#include <string>

#include "PointerCalls.h"
#include "RelativeDesktop.h"

namespace quiverly {

// What the desktop portal's RemoteDesktop interface does for PortalDesktop:
// one session with the pointer, asked for with the user's consent.
class RemoteDesktopLink {
 public:
  enum class Outcome {
    Granted,  // the session runs; the pointer may be moved and clicked
    Refused,  // the user said no
    Closed,   // a running session was ended by the desktop or the user
    Failed,   // the portal is gone, answered with an error or not at all
  };
  // Called on the GUI thread, once per Open with Granted, Refused or Failed,
  // and later Closed or Failed for a granted session. `detail` says what failed.
  using Listener = std::function<void(Outcome outcome, const std::string& detail)>;

  virtual ~RemoteDesktopLink() = default;

  // Starts asking for a session without waiting for it; the answer comes
  // through the listener.
  virtual void Open(Listener listener) = 0;
  // Whether the pointer takes that operation now: only while granted, and
  // only while the same activity has no tick waiting (see PointerCalls), or,
  // through the EIS server, while its device takes events (see EisButton);
  // besides the release of a press. Asked once per operation, with no effect.
  [[nodiscard]] virtual bool Takes(PointerOperation operation) const = 0;
  // Only what Takes said it takes, and the release right after a taken
  // press; dropped when the session has ended since.
  virtual void MovePointerBy(double dx, double dy) = 0;
  virtual void SetLeftButton(bool pressed) = 0;
  // The activity has stopped: its tick still waiting for an answer never goes.
  virtual void Discard(Activity activity) = 0;
};

}  // namespace quiverly
