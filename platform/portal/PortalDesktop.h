#pragma once

#include <functional>
#include <memory>
#include <string>

#include "RelativeDesktop.h"
#include "RemoteDesktopLink.h"

namespace quiverly {

// The pointer through the desktop portal's RemoteDesktop session (GNOME, KDE
// Plasma). The user is asked once, when a box is first ticked (or a tick
// first needs the pointer); until the answer comes, and after a refusal,
// ticks do nothing. Once granted, a
// tick that comes while the portal has not yet answered the last call waits
// for the answer, unless a tick of its own activity waits already (see
// PointerCalls). A refusal, a session the desktop ends and a fault are
// told once through `tell`; the next time a box is ticked, the user is asked
// again.
class PortalDesktop final : public RelativeDesktop {
 public:
  using Tell = std::function<void(const std::string& message)>;

  PortalDesktop(std::unique_ptr<RemoteDesktopLink> link, Tell tell);

  // The window's report of a box's change. Ticking one asks for a session
  // unless one is asked for or running, a refused, ended or failed one again;
  // unticking one stops the activity it gates at once, its tick still
  // waiting too.
  void BoxChanged(ControlId box, bool ticked);
  // The window has closed: both activities stop at once, their waiting ticks too.
  void WindowClosed();

 protected:
  [[nodiscard]] bool Ready(PointerOperation operation) override;
  void MovePointerBy(std::int32_t dx, std::int32_t dy) override;
  void SetLeftButton(bool pressed) override;

 private:
  enum class State { NotAsked, Asking, Granted, Stopped };

  // Asks for a session unless one is asked for, granted or stopped.
  void AskOnce();
  void Answer(RemoteDesktopLink::Outcome outcome, const std::string& detail);

  std::unique_ptr<RemoteDesktopLink> link_;
  Tell tell_;
  State state_ = State::NotAsked;
  // Answers of an earlier request that arrive after it was given up are not this one's.
  unsigned request_ = 0;
};

}  // namespace quiverly
