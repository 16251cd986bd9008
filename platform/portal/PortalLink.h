#pragma once

#include <QObject>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "PointerCalls.h"
#include "PortalBus.h"
#include "RemoteDesktopLink.h"

namespace quiverly {

// The RemoteDesktop session of org.freedesktop.portal.Desktop on the session
// bus, on a libdbus connection of its own (PortalBus). The portal's answers
// come in on the bus's thread, which sends the pointer call that waited for
// one at once: the next call goes as soon as the answer is read, not after a
// hop through Qt D-Bus's thread and the event loop. The window never waits
// for the portal or for the user's answer, except when the link goes with a
// press on its way, whose release it then sends and sees answered. Outcomes
// reach the listener through the event loop of the thread that made the
// link. A session bus that could not be reached is tried again at each Open.
class PortalLink final : public RemoteDesktopLink {
 public:
  // The portal's own steps and the pointer's calls answer at once; only the
  // user's consent may take as long as the user likes.
  static constexpr std::chrono::milliseconds kAnswerLimit{25000};

  explicit PortalLink(std::chrono::milliseconds answerLimit = kAnswerLimit);
  PortalLink(const PortalLink&) = delete;
  PortalLink& operator=(const PortalLink&) = delete;
  ~PortalLink() override;

  void Open(Listener listener) override;
  [[nodiscard]] bool Takes(PointerOperation operation) const override;
  void MovePointerBy(double dx, double dy) override;
  void SetLeftButton(bool pressed) override;
  void Discard(PointerActivity activity) override;

 private:
  enum class Step { Idle, CreatingSession, SelectingDevices, Starting, Running };
  using Clock = PortalBus::Clock;

  // On the bus thread, under mutex_ unless said otherwise.
  void Begin(unsigned open);  // not under mutex_
  void Request(Step step, DBusMessage* call, const std::string& token);
  void Received(DBusMessage* message);
  void CallAnswered(DBusMessage* message);
  void RequestAnswered(DBusMessage* message);
  std::optional<Clock::time_point> Due();
  void Finish(Outcome outcome, const std::string& detail = {});
  void CloseSession();
  // Under mutex_, on whichever thread the call goes from.
  void SendPointer(const PointerCalls::Call& call);
  // Hands the outcome to the listener's thread.
  void Tell(unsigned open, Outcome outcome, const std::string& detail);

  // On the listener's thread.
  void Deliver(unsigned open, Outcome outcome, const std::string& detail);
  void LetGo();

  const std::chrono::milliseconds answerLimit_;
  // Where the outcomes are delivered: the thread that made the link.
  QObject home_;
  Listener listener_;
  unsigned opens_ = 0;
  bool quitWatched_ = false;

  mutable std::mutex mutex_;
  std::condition_variable pointerAnswered_;
  unsigned open_ = 0;
  Step step_ = Step::Idle;
  std::uint32_t stepCall_ = 0;
  std::optional<Clock::time_point> stepDue_;
  std::string requestPath_;
  std::string session_;
  unsigned tokens_ = 0;
  PointerCalls pointer_;
  std::uint32_t pointerCall_ = 0;
  Clock::time_point pointerDue_;

  // Last: its thread stops before anything it uses goes.
  PortalBus bus_;
};

}  // namespace quiverly
