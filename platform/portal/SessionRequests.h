#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "PortalFailure.h"
#include "PortalMessages.h"
#include "RemoteDesktopLink.h"

namespace quiverly {

// The steps to a running RemoteDesktop session: on a new connection the
// application's id registered first (refused where the portal has no
// registry: that is no fault), then CreateSession, SelectDevices for the
// pointer, with the restore token of an earlier grant if any, then Start,
// where the user is asked unless the token stands for the answer. Each step is a
// request, answered first by a reply and then by a Response signal on the
// request's own object. Where the pointer may go through the compositor's EIS
// server, a granted Start is followed by ConnectToEIS, answered by its reply
// alone; refused, the session runs on the Notify calls. Knows no bus: it is
// told what came and when, and says what goes next. Not thread-safe: whoever
// shares it guards it.
class SessionRequests {
 public:
  using Clock = std::chrono::steady_clock;
  using Outcome = RemoteDesktopLink::Outcome;
  enum class Step { Idle, Registering, CreatingSession, SelectingDevices, Starting, ConnectingToEis, Running };

  // A step's request to send; the handle token names the object its Response comes on.
  struct Request {
    Step step = Step::Idle;
    std::string handleToken;
    std::string sessionToken;  // CreateSession's
    std::string session;       // the others'
    std::string appId;         // Register's
    std::string restoreToken;  // SelectDevices', when there is one
  };
  // What comes of an event: nothing, a request to send, the session running,
  // or its end, with why unless the user said no.
  struct Next {
    enum class Kind { Nothing, Send, Granted, Ended };
    Kind kind = Kind::Nothing;
    Request request;
    Outcome outcome = Outcome::Failed;
    std::optional<Failure> failure;
    // Granted: the token to restore the next session with, if the portal gave one.
    std::string restoreToken;
  };

  // `eisWanted`: a granted session asks for the EIS server's socket.
  explicit SessionRequests(std::chrono::milliseconds answerLimit, bool eisWanted = false)
      : answerLimit_(answerLimit), eisWanted_(eisWanted) {}

  // Starts again: from Register when `appId` is given, else from
  // CreateSession; whatever was under way is given up, and the last session
  // must have been taken to be closed.
  [[nodiscard]] Next Begin(std::string appId = {}, std::string restoreToken = {});
  // The request went as `serial` (0: it could not go), its Response due on `path`.
  [[nodiscard]] Next Sent(std::uint32_t serial, std::string path, Clock::time_point now);
  // A reply to `serial`, or the error it is, from the connection `from`: the
  // one that answers CreateSession is the portal for the rest of the session.
  [[nodiscard]] Next Replied(std::uint32_t serial, const std::optional<Failure>& error, const std::string& from);
  // Taken only from the portal, on the request awaited; a grant without a
  // session handle is none.
  [[nodiscard]] Next Responded(const portal::Signal& response);
  // Taken only from the portal, for its session.
  [[nodiscard]] Next SessionClosed(const std::string& path, const std::string& from);
  // The portal or the bus has gone.
  [[nodiscard]] Next Lost(const Failure& failure);
  // A step not answered by its time limit has failed.
  [[nodiscard]] Next Expire(Clock::time_point now);
  // The EIS server's socket has broken: the session has ended for the pointer.
  [[nodiscard]] Next EisLost();

  // Nothing more is under way; the session, if any, stays to be closed.
  void Stop();
  // The session's handle, to close it; forgotten here.
  [[nodiscard]] std::string TakeSession();

  [[nodiscard]] bool Running() const { return step_ == Step::Running; }
  // Whether the running session's pointer goes through the EIS server's
  // socket, which the ConnectToEIS reply under way may bring.
  [[nodiscard]] bool ThroughEis() const { return throughEis_; }
  [[nodiscard]] bool ConnectingToEis() const { return step_ == Step::ConnectingToEis; }
  // Whether `serial` is the call whose reply the step under way waits for.
  [[nodiscard]] bool Awaits(std::uint32_t serial) const { return serial != 0 && serial == call_; }
  [[nodiscard]] const std::string& Session() const { return session_; }
  // When the step under way fails unless answered; none while the user is asked.
  [[nodiscard]] std::optional<Clock::time_point> Deadline() const { return deadline_; }

 private:
  Next Ask(Step step);
  Next End(Outcome outcome, std::optional<Failure> failure);

  const std::chrono::milliseconds answerLimit_;
  const bool eisWanted_;
  bool throughEis_ = false;
  Step step_ = Step::Idle;
  std::uint32_t call_ = 0;
  std::string requestPath_;
  std::optional<Clock::time_point> deadline_;
  std::string session_;
  // The portal's unique name, from its answer to CreateSession.
  std::string portal_;
  std::string appId_;
  std::string restoreToken_;
  // Start's token, held while ConnectToEIS is under way.
  std::string grantedToken_;
  unsigned tokens_ = 0;
};

}  // namespace quiverly
