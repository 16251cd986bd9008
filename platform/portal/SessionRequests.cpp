/*
 * Walks one portal session from registration to running, as a state machine driven by its caller.
 * Begin returns the first request; the caller sends it, reports that through Sent, then feeds in
 * replies, signals and the time, acting on each Next it gets back. Late or foreign replies and
 * signals change nothing. Stop clears the step under way but keeps the session handle, for
 * TakeSession.
 */
#include "SessionRequests.h"

#include <utility>

namespace quiverly {

SessionRequests::Next SessionRequests::Begin(std::string appId, std::string restoreToken) {
  Stop();
  portal_.clear();
  appId_ = std::move(appId);
  restoreToken_ = std::move(restoreToken);
  return Ask(appId_.empty() ? Step::CreatingSession : Step::Registering);
}

SessionRequests::Next SessionRequests::Ask(Step step) {
  Next next;
  next.kind = Next::Kind::Send;
  next.request.step = step;
  // tokens_ is never reset, so a retry's names differ from those of the attempt before: the first
  // CreateSession takes quiverly1 and quiverly2, SelectDevices quiverly3, Start quiverly4.
  if (step == Step::CreatingSession) next.request.sessionToken = "quiverly" + std::to_string(++tokens_);
  // Register and ConnectToEIS are no requests: their replies are their answers.
  if (step != Step::Registering && step != Step::ConnectingToEis)
    next.request.handleToken = "quiverly" + std::to_string(++tokens_);
  next.request.session = session_;
  if (step == Step::Registering) next.request.appId = appId_;
  if (step == Step::SelectingDevices) next.request.restoreToken = restoreToken_;
  step_ = step;
  return next;
}

SessionRequests::Next SessionRequests::Sent(std::uint32_t serial, std::string path, Clock::time_point now) {
  if (step_ == Step::Idle || step_ == Step::Running) return {};
  if (serial == 0) return End(Outcome::Failed, Failure{PortalFailure::BusGone, {}});
  call_ = serial;
  requestPath_ = std::move(path);
  // Each step gets the full limit anew: with a limit of 5 s, a request sent at 10 s expires at 15
  // s.
  deadline_ = now + answerLimit_;
  return {};
}

SessionRequests::Next SessionRequests::Replied(std::uint32_t serial, const std::optional<Failure>& error,
                                               const std::string& from) {
  if (serial == 0 || serial != call_) return {};
  call_ = 0;
  // Responded and SessionClosed compare senders with this name, so until this reply is in, a
  // Response is dropped.
  if (step_ == Step::CreatingSession && !error) portal_ = from;
  // Registered or not, the session is asked for: without the registry the
  // portal knows the program by other means, or not at all.
  if (step_ == Step::Registering) return Ask(Step::CreatingSession);
  if (step_ == Step::ConnectingToEis) {
    // Refused, the session still takes the Notify calls.
    deadline_.reset();
    throughEis_ = !error;
    step_ = Step::Running;
    return {Next::Kind::Granted, {}, Outcome::Granted, {}, std::exchange(grantedToken_, {})};
  }
  if (error) return End(Outcome::Failed, *error);
  // The request is under way: the user's answer may take as long as it takes.
  if (step_ == Step::Starting) deadline_.reset();
  return {};
}

SessionRequests::Next SessionRequests::Responded(const portal::Signal& response) {
  if (requestPath_.empty() || response.path != requestPath_ || portal_.empty() || response.sender != portal_) {
    return {};
  }
  // With the path cleared, a second Response to the same request is ignored.
  requestPath_.clear();
  deadline_.reset();
  const Step step = std::exchange(step_, Step::Idle);
  if (response.code != 0) {
    // Only Start asks the user, so the cancel code at another step counts as a failure, not a
    // refusal.
    if (step == Step::Starting && response.code == portal::kUserCancelled) return End(Outcome::Refused, {});
    return End(Outcome::Failed, Failure{PortalFailure::RequestEnded, {}});
  }
  switch (step) {
    case Step::CreatingSession:
      // Nothing to close: there is no handle to close it by.
      if (response.session.empty()) return End(Outcome::Refused, {});
      session_ = response.session;
      return Ask(Step::SelectingDevices);
    case Step::SelectingDevices:
      return Ask(Step::Starting);
    case Step::Starting:
      // devices is a bit mask: a grant without the pointer bit is no use here and ends as Refused.
      if ((response.devices & portal::kPointer) == 0) return End(Outcome::Refused, {});
      if (eisWanted_) {
        // Replied is given no token with the ConnectToEIS answer, so this one waits here until it
        // hands it out with Granted.
        grantedToken_ = response.restoreToken;
        return Ask(Step::ConnectingToEis);
      }
      step_ = Step::Running;
      return {Next::Kind::Granted, {}, Outcome::Granted, {}, response.restoreToken};
    case Step::Idle:
    case Step::Registering:
    case Step::ConnectingToEis:
    case Step::Running:
      break;
  }
  return {};
}

SessionRequests::Next SessionRequests::SessionClosed(const std::string& path, const std::string& from) {
  if (step_ == Step::Idle || session_.empty() || path != session_ || from != portal_) return {};
  // Closed already: nothing to close.
  session_.clear();
  // Before Running there was no grant to close, so the same signal then reports Failed.
  return End(step_ == Step::Running ? Outcome::Closed : Outcome::Failed, Failure{PortalFailure::SessionEnded, {}});
}

SessionRequests::Next SessionRequests::Lost(const Failure& failure) {
  if (step_ == Step::Idle) return {};
  return End(Outcome::Failed, failure);
}

SessionRequests::Next SessionRequests::Expire(Clock::time_point now) {
  if (!deadline_ || now < *deadline_) return {};
  return End(Outcome::Failed, Failure{PortalFailure::NoAnswer, {}});
}

SessionRequests::Next SessionRequests::EisLost() {
  if (step_ != Step::Running || !throughEis_) return {};
  // The session handle stays in place, so the portal's session can still be closed through
  // TakeSession.
  return End(Outcome::Closed, Failure{PortalFailure::SessionEnded, {}});
}

void SessionRequests::Stop() {
  step_ = Step::Idle;
  throughEis_ = false;
  grantedToken_.clear();
  call_ = 0;
  requestPath_.clear();
  deadline_.reset();
}

std::string SessionRequests::TakeSession() { return std::exchange(session_, {}); }

SessionRequests::Next SessionRequests::End(Outcome outcome, std::optional<Failure> failure) {
  Stop();
  return {Next::Kind::Ended, {}, outcome, std::move(failure), {}};
}

}  // namespace quiverly
