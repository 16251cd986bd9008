#pragma once

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "EisPointer.h"
#include "PointerCalls.h"
#include "PortalBus.h"
#include "PortalFailure.h"
#include "RemoteDesktopLink.h"
#include "RestoreTokenFile.h"
#include "SessionRequests.h"

namespace quiverly {

// The RemoteDesktop session of org.freedesktop.portal.Desktop on the session
// bus, on a libdbus connection of its own (PortalBus): the session's requests
// (SessionRequests) and the pointer's calls (PointerCalls) put on the bus,
// and their outcomes handed to the listener. The answer to a pointer call is
// read on the bus's thread, which sends the call that waited for it at once,
// with no hop through the event loop. The window never waits for the portal
// or for the user's answer, except when the link goes with a press on its
// way, whose release it then sends and sees answered. Outcomes reach the
// listener through the event loop of the thread that made the link. A session
// bus that could not be reached is tried again at each Open. With an
// application id, each new connection registers it, so that the portal can
// keep the user's grant; the grant's restore token goes to `tokens`, and the
// next session is asked for with it.
//
// Where the portal hands a granted session's input to the compositor's EIS
// server and this build speaks libei, the pointer goes there instead
// (EisPointer), on the thread that made the link, and no pointer call goes on
// the bus; a broken socket ends the session as the desktop ending it does.
class PortalLink final : public RemoteDesktopLink {
 public:
  // The portal's own steps and the pointer's calls answer at once; only the
  // user's consent may take as long as the user likes.
  static constexpr std::chrono::milliseconds kAnswerLimit{25000};
  // How long the link, going, waits for a click whose press went to be
  // finished. Past it the session is closed all the same, which lets go of
  // its buttons: the program ends soon after its window, whatever the desktop does.
  static constexpr std::chrono::milliseconds kLetGoLimit{2000};

  // `portalVersion`: the RemoteDesktop interface's, read at start. With an
  // application id, each new connection registers it.
  explicit PortalLink(std::uint32_t portalVersion, std::chrono::milliseconds answerLimit = kAnswerLimit,
                      std::string appId = {}, RestoreTokenFile tokens = RestoreTokenFile(std::nullopt));
  PortalLink(const PortalLink&) = delete;
  PortalLink& operator=(const PortalLink&) = delete;
  ~PortalLink() override;

  void Open(Listener listener) override;
  [[nodiscard]] bool Takes(PointerOperation operation) const override;
  void MovePointerBy(double dx, double dy) override;
  void SetLeftButton(bool pressed) override;
  void Discard(Activity activity) override;

 private:
  using Clock = PortalBus::Clock;

  // On the bus thread, under mutex_ unless said otherwise.
  void Begin(unsigned open);  // not under mutex_
  void Received(DBusMessage* message);
  // Does what the session's requests say comes next.
  void Follow(const SessionRequests::Next& next);
  void PointerAnswered(const std::optional<Failure>& error);
  // Ends what has not been answered in time.
  void EndOverdue(Clock::time_point now);
  // By when the bus's thread must come round again, if at all.
  [[nodiscard]] std::optional<Clock::time_point> NextDeadline(Clock::time_point now) const;
  void Finish(Outcome outcome, const std::optional<Failure>& failure);
  void CloseSession();
  // Under mutex_, on whichever thread the call goes from.
  void SendPointer(const std::optional<PointerCalls::Call>& call);
  // Hands the outcome to the listener's thread.
  void Tell(unsigned open, Outcome outcome, const std::optional<Failure>& failure);

  // On the listener's thread.
  void Deliver(unsigned open, Outcome outcome, const std::string& detail);
  void LetGo();
  // Under mutex_: the socket that ConnectToEIS brought, not yet taken.
  void DropEisSocket();

  const std::chrono::milliseconds answerLimit_;
  const std::string appId_;
  const RestoreTokenFile tokens_;
  // Where the outcomes are delivered: the thread that made the link.
  QObject home_;
  Listener listener_;
  unsigned opens_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable pointerAnswered_;
  unsigned open_ = 0;
  SessionRequests requests_;
  // The connection that has registered the application id, by its unique name.
  std::string registered_;
  // The connection whose match rules are on the bus, by its unique name.
  std::string matched_;
  PointerCalls pointer_;
  std::uint32_t pointerCall_ = 0;
  Clock::time_point pointerDue_;
  int eisSocket_ = -1;

  // On the listener's thread, while the session's pointer goes through EIS.
  std::unique_ptr<EisPointer> eis_;

  // Last: its thread stops before anything it uses goes.
  PortalBus bus_;
};

}  // namespace quiverly
