/*
 * Drives a SessionRequests object through the steps towards a portal session and checks what it
 * asks for next. The tests play both the bus and the portal: each request it returns is reported
 * as sent under a chosen serial and path, then answered with hand-made replies and signals. Every
 * time is an argument counted from kStart, so an hour can pass without waiting. Single tests
 * follow the plain course, and three tables vary the registration's answer, the event that hits a
 * step, and the route of the pointer. SendAndAnswer carries the steps that are not themselves
 * under test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include "SessionRequests.h"

using namespace quiverly;

namespace {

using namespace std::chrono_literals;
using Step = SessionRequests::Step;
using Next = SessionRequests::Next;
using Kind = Next::Kind;
using Outcome = RemoteDesktopLink::Outcome;
using Time = SessionRequests::Clock::time_point;

// The time a step has for its answer, counted from the time passed to Sent. Each test gives it to
// the constructor.
constexpr std::chrono::milliseconds kLimit = 1000ms;
// A fixed zero point of the clock. Deadlines are compared for equality, which the real time would
// make impossible.
const Time kStart{};
// Ends in quiverly1, the session token the first test expects from Begin. Response puts this
// handle in its signal and later requests must carry it.
constexpr const char* kSession = "/org/freedesktop/portal/desktop/session/1_42/quiverly1";
// The portal's connection, and another client's.
const std::string kPortal = ":1.7";
const std::string kOtherClient = ":1.99";

// The tests pass this path to Sent and build the Response on the same one, since a Response is
// matched to its request by path.
std::string RequestPath(const std::string& token) { return "/org/freedesktop/portal/desktop/request/1_42/" + token; }

// A Response signal as the portal would send it. The session handle is filled in for code 0 alone,
// at whatever step. Cases that need another sender, a missing handle or a restore token change the
// returned signal.
portal::Signal Response(const std::string& path, std::uint32_t code, std::uint32_t devices = 0) {
  portal::Signal signal;
  signal.kind = portal::Signal::Kind::Response;
  signal.sender = kPortal;
  signal.path = path;
  signal.code = code;
  signal.devices = devices;
  if (code == 0) signal.session = kSession;
  return signal;
}

// Sends what `next` asks for as serial `serial`, answers it with a reply and
// (unless it is Start) its Response; what the Response leads to.
Next SendAndAnswer(SessionRequests& requests, const Next& next, std::uint32_t serial) {
  // EXPECT and not ASSERT, as gtest's ASSERT macros need a function returning void. After a
  // failure the helper therefore goes on with a request that may mean nothing.
  EXPECT_EQ(next.kind, Kind::Send);
  const std::string path = RequestPath(next.request.handleToken);
  EXPECT_EQ(requests.Sent(serial, path, kStart).kind, Kind::Nothing);
  // The reply must lead to nothing by itself, so this helper suits the steps that end with a
  // Response. Registering and ConnectingToEis, which move on at the reply, are answered by hand in
  // their tests.
  EXPECT_EQ(requests.Replied(serial, std::nullopt, kPortal).kind, Kind::Nothing);
  // Grants the pointer at each step, though it counts at Start: without it the answer there would
  // be a refusal. Passing a Start request through here thus gives Granted, or the ConnectingToEis
  // request when EIS is offered.
  return requests.Responded(Response(path, 0, portal::kPointer));
}

// The whole course by hand, with the step, tokens and deadline checked at each point. Sent starts
// the limit, the reply leaves it running and the Response yields the next request.
TEST(PortalSessionRequests, GoStepByStepToARunningSession) {
  SessionRequests requests(kLimit);
  const Next create = requests.Begin();
  ASSERT_EQ(create.kind, Kind::Send);
  EXPECT_EQ(create.request.step, Step::CreatingSession);
  EXPECT_EQ(create.request.sessionToken, "quiverly1");
  // Session and request tokens come from one count: the session takes 1, CreateSession's request
  // 2, and the later requests 3 and 4.
  EXPECT_EQ(create.request.handleToken, "quiverly2");
  EXPECT_EQ(requests.Sent(11, RequestPath("quiverly2"), kStart).kind, Kind::Nothing);
  EXPECT_EQ(requests.Deadline(), kStart + kLimit);
  EXPECT_EQ(requests.Replied(11, std::nullopt, kPortal).kind, Kind::Nothing);
  // The Response is still to come, within the same limit.
  EXPECT_EQ(requests.Deadline(), kStart + kLimit);

  // Code 0 on the path of the request under way moves on. The handle in this signal is what the
  // next two requests name as their session.
  const Next select = requests.Responded(Response(RequestPath("quiverly2"), 0));
  ASSERT_EQ(select.kind, Kind::Send);
  EXPECT_EQ(select.request.step, Step::SelectingDevices);
  EXPECT_EQ(select.request.session, kSession);
  EXPECT_EQ(select.request.handleToken, "quiverly3");
  // The next request has been handed out but not reported as sent, so no limit runs yet.
  EXPECT_EQ(requests.Deadline(), std::nullopt);
  EXPECT_EQ(requests.Sent(12, RequestPath("quiverly3"), kStart + 5ms).kind, Kind::Nothing);
  // Counted from this step's own sending: 5 ms + 1000 ms gives 1005 ms after kStart, not what was
  // left of the step before.
  EXPECT_EQ(requests.Deadline(), kStart + 5ms + kLimit);
  EXPECT_EQ(requests.Replied(12, std::nullopt, kPortal).kind, Kind::Nothing);

  const Next start = requests.Responded(Response(RequestPath("quiverly3"), 0));
  ASSERT_EQ(start.kind, Kind::Send);
  EXPECT_EQ(start.request.step, Step::Starting);
  EXPECT_EQ(start.request.session, kSession);
  EXPECT_EQ(start.request.handleToken, "quiverly4");
  EXPECT_EQ(requests.Sent(13, RequestPath("quiverly4"), kStart).kind, Kind::Nothing);
  EXPECT_EQ(requests.Replied(13, std::nullopt, kPortal).kind, Kind::Nothing);
  // The user is asked now, and may take as long as they like.
  EXPECT_EQ(requests.Deadline(), std::nullopt);
  // An hour is far past the 1000 ms limit, yet nothing ends, because Start's reply has lifted the
  // deadline.
  EXPECT_EQ(requests.Expire(kStart + 1h).kind, Kind::Nothing);
  EXPECT_FALSE(requests.Running());

  // The pointer bit together with another one: further devices in the grant do not stand in its
  // way.
  const Next granted = requests.Responded(Response(RequestPath("quiverly4"), 0, portal::kPointer | 1));
  EXPECT_EQ(granted.kind, Kind::Granted);
  EXPECT_TRUE(requests.Running());
  EXPECT_EQ(requests.Session(), kSession);
}

// The application's id registered first, whatever the portal answers; the
// stored token in SelectDevices, and the grant's new one handed on.
struct Registration {
  const char* name;
  // The error the registration is answered with; none means it succeeded.
  std::optional<Failure> answer;

  // gtest finds this by argument-dependent lookup and uses it to show the parameter. Without it a
  // failure would print the struct's raw bytes.
  friend void PrintTo(const Registration& registration, std::ostream* out) { *out << registration.name; }
};

class PortalSessionRegistration : public ::testing::TestWithParam<Registration> {};

// One course for each answer to the registration, and the same expectations for all three: a
// refused or unknown registration must not stop the session from being created.
TEST_P(PortalSessionRegistration, ComesFirstAndTheTokenGoesAndComesBack) {
  SessionRequests requests(kLimit);
  const Next registering = requests.Begin("invalid.quiverly.Test", "old-token");
  ASSERT_EQ(registering.kind, Kind::Send);
  EXPECT_EQ(registering.request.step, Step::Registering);
  EXPECT_EQ(registering.request.appId, "invalid.quiverly.Test");
  EXPECT_EQ(requests.Sent(5, RequestPath(registering.request.handleToken), kStart).kind, Kind::Nothing);
  EXPECT_EQ(requests.Deadline(), kStart + kLimit);

  // The reply alone finishes the registration; no Response is sent for it. Even an error here has
  // to give the CreateSession request and not an end.
  const Next create = requests.Replied(5, GetParam().answer, kPortal);
  ASSERT_EQ(create.kind, Kind::Send);
  EXPECT_EQ(create.request.step, Step::CreatingSession);
  EXPECT_EQ(create.request.appId, "");
  const Next select = SendAndAnswer(requests, create, 6);
  ASSERT_EQ(select.kind, Kind::Send);
  EXPECT_EQ(select.request.step, Step::SelectingDevices);
  // The token given to Begin two steps earlier has been kept until the step that uses it.
  EXPECT_EQ(select.request.restoreToken, "old-token");
  const Next start = SendAndAnswer(requests, select, 7);
  ASSERT_EQ(start.kind, Kind::Send);
  EXPECT_EQ(start.request.restoreToken, "");

  const std::string path = RequestPath(start.request.handleToken);
  EXPECT_EQ(requests.Sent(8, path, kStart).kind, Kind::Nothing);
  portal::Signal granted = Response(path, 0, portal::kPointer);
  // Set by hand because Response leaves the token alone. It arrives with Start's answer and must
  // come out in the Granted result.
  granted.restoreToken = "new-token";
  const Next running = requests.Responded(granted);
  ASSERT_EQ(running.kind, Kind::Granted);
  EXPECT_EQ(running.restoreToken, "new-token");
}

// Each row's name becomes the last part of its test's name, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    , PortalSessionRegistration,
    ::testing::Values(Registration{"Registered", std::nullopt},
                      Registration{"NoRegistry", Failure{PortalFailure::NoRemoteDesktop, {}}},
                      Registration{"Refused", Failure{PortalFailure::ErrorReply, "registering after other calls"}}),
    [](const ::testing::TestParamInfo<Registration>& info) { return std::string(info.param.name); });

// Begin without arguments goes straight to CreatingSession, and the three remaining steps can all
// be carried by SendAndAnswer up to the grant.
TEST(PortalSessionRequests, WithoutAnIdOrATokenAskAsBefore) {
  SessionRequests requests(kLimit);
  const Next create = requests.Begin();
  ASSERT_EQ(create.request.step, Step::CreatingSession);
  const Next select = SendAndAnswer(requests, create, 3);
  ASSERT_EQ(select.request.step, Step::SelectingDevices);
  EXPECT_EQ(select.request.restoreToken, "");
  const Next start = SendAndAnswer(requests, select, 4);
  const Next granted = SendAndAnswer(requests, start, 5);
  ASSERT_EQ(granted.kind, Kind::Granted);
  EXPECT_EQ(granted.restoreToken, "");
}

// An event that comes at a step; its result.
struct Event {
  // Serves both as the end of the test's name and as what PrintTo shows.
  const char* name;
  // The step whose request is sent but still unanswered when the event comes. Running instead
  // means the session has already been granted.
  Step at;
  // Given the step's serial and request path.
  std::function<Next(SessionRequests& requests, std::uint32_t serial, const std::string& path)> happen;
  Kind kind;
  // Compared when kind is Ended. Rows that expect Nothing or Send have to fill it with something,
  // and their Failed says nothing about the result.
  Outcome outcome;
  // For an end, both its presence and its kind are compared; the failure's text is not.
  std::optional<PortalFailure> failure;
  // The session's handle is left to be closed.
  bool sessionToClose;

  friend void PrintTo(const Event& event, std::ostream* out) { *out << event.name; }
};

class PortalSessionRequestEvents : public ::testing::TestWithParam<Event> {};

// Brings fresh requests to the row's step, lets the event happen and compares the result. After an
// end it also sends late answers, which must have no effect, and last it asks which session handle
// is left.
TEST_P(PortalSessionRequestEvents, EndTheRequestsOrLeaveThemBe) {
  const Event& event = GetParam();
  SessionRequests requests(kLimit);
  // The id is given just for events at Registering. With it, the other rows would begin with a
  // registration, which SendAndAnswer cannot carry because its reply already leads on.
  Next next = requests.Begin(event.at == Step::Registering ? "invalid.quiverly.Test" : "");
  std::uint32_t serial = 20;
  // Answers the steps before the wanted one. For SelectingDevices, CreateSession goes as serial 21
  // and the loop stops with the next request unsent; that one is then sent as 22, the serial the
  // event receives.
  while (next.request.step != event.at && event.at != Step::Running) {
    next = SendAndAnswer(requests, next, ++serial);
  }
  std::string path;
  if (event.at == Step::Running) {
    while (next.kind == Kind::Send) next = SendAndAnswer(requests, next, ++serial);
    // Here nothing is outstanding: serial is still Start's, 23, and path has stayed empty.
    ASSERT_EQ(next.kind, Kind::Granted);
  } else {
    ASSERT_EQ(next.request.step, event.at);
    path = RequestPath(next.request.handleToken);
    // Sent at kStart without a reply, so the event meets a step whose limit ends at kStart + 1000
    // ms.
    ASSERT_EQ(requests.Sent(++serial, path, kStart).kind, Kind::Nothing);
  }

  const Next result = event.happen(requests, serial, path);
  ASSERT_EQ(result.kind, event.kind);
  if (event.kind == Kind::Ended) {
    EXPECT_EQ(result.outcome, event.outcome);
    EXPECT_EQ(result.failure.has_value(), event.failure.has_value());
    // Both are tested before being dereferenced, since the EXPECT above does not stop the test
    // when just one is there.
    if (result.failure && event.failure) {
      EXPECT_EQ(result.failure->kind, *event.failure);
    }
    EXPECT_FALSE(requests.Running());
    EXPECT_EQ(requests.Deadline(), std::nullopt);
    // Nothing of the ended requests is taken for an answer any more.
    EXPECT_EQ(requests.Replied(serial, std::nullopt, kPortal).kind, Kind::Nothing);
    // At an unanswered step this is the Response that would otherwise have counted as a success.
    EXPECT_EQ(requests.Responded(Response(path, 0, portal::kPointer)).kind, Kind::Nothing);
    EXPECT_EQ(requests.Expire(kStart + 1h).kind, Kind::Nothing);
  }
  // Taken last, after the late answers, so these cannot have brought a handle back either.
  // CreateSession's Response supplies the handle, so rows at Registering or CreatingSession leave
  // none; later rows leave one unless the portal itself closed the session.
  EXPECT_EQ(requests.TakeSession(), event.sessionToClose ? kSession : "");
}

// An error reply for both the event and the route table. At CreatingSession it ends the requests,
// while at ConnectingToEis it merely decides the route.
const Failure kScriptSaysNo{PortalFailure::ErrorReply, "the script says no"};

INSTANTIATE_TEST_SUITE_P(, PortalSessionRequestEvents,
                         ::testing::Values(Event{"AnErrorReplyFails", Step::CreatingSession,
                                                 [](SessionRequests& r, std::uint32_t serial, const std::string&) {
                                                   return r.Replied(serial, kScriptSaysNo, kPortal);
                                                 },
                                                 Kind::Ended, Outcome::Failed, PortalFailure::ErrorReply, false},
                                           Event{"AReplyToAnotherCallIsNotTheStepsAnswer", Step::SelectingDevices,
                                                 [](SessionRequests& r, std::uint32_t serial, const std::string&) {
                                                   // No call was sent under serial + 1. The same error
                                                   // under the step's own serial is what ends the row
                                                   // above.
                                                   return r.Replied(serial + 1, kScriptSaysNo, kPortal);
                                                 },
                                                 Kind::Nothing, Outcome::Failed, std::nullopt, true},
                                           Event{"AResponseOnAnotherPathIsAnEarlierRequests", Step::SelectingDevices,
                                                 [](SessionRequests& r, std::uint32_t, const std::string&) {
                                                   // quiverly2 was CreateSession's token, while
                                                   // SelectDevices waits on quiverly3. Code 2 would end
                                                   // the step if the path were not compared.
                                                   return r.Responded(Response(RequestPath("quiverly2"), 2));
                                                 },
                                                 Kind::Nothing, Outcome::Failed, std::nullopt, true},
                                           Event{"TheUsersNoAtStartIsARefusal", Step::Starting,
                                                 [](SessionRequests& r, std::uint32_t, const std::string& path) {
                                                   // Code 1 at Start gives Refused with no failure
                                                   // attached. The session was created before, so its
                                                   // handle is still there to be closed.
                                                   return r.Responded(Response(path, 1));
                                                 },
                                                 Kind::Ended, Outcome::Refused, std::nullopt, true},
                                           Event{"AStartWithoutThePointerIsARefusal", Step::Starting,
                                                 [](SessionRequests& r, std::uint32_t, const std::string& path) {
                                                   // Success by its code, but the devices lack the
                                                   // pointer, which is treated like the user's no.
                                                   return r.Responded(Response(path, 0, 1));
                                                 },
                                                 Kind::Ended, Outcome::Refused, std::nullopt, true},
                                           Event{"CodeOneBeforeStartIsNoRefusal", Step::SelectingDevices,
                                                 [](SessionRequests& r, std::uint32_t, const std::string& path) {
                                                   // The same code 1 as in the refusal at Start, but
                                                   // one step earlier it counts as a failure,
                                                   // RequestEnded. The step decides as well as the
                                                   // code.
                                                   return r.Responded(Response(path, 1));
                                                 },
                                                 Kind::Ended, Outcome::Failed, PortalFailure::RequestEnded, true},
                                           Event{"AnyOtherEndOfStartFails", Step::Starting,
                                                 [](SessionRequests& r, std::uint32_t, const std::string& path) {
                                                   return r.Responded(Response(path, 2));
                                                 },
                                                 Kind::Ended, Outcome::Failed, PortalFailure::RequestEnded, true},
                                           Event{"ClosedWhileStartingFailsAndLeavesNothingToClose", Step::Starting,
                                                 [](SessionRequests& r, std::uint32_t, const std::string&) {
                                                   // The portal has closed the session itself, so the
                                                   // handle must be forgotten and not offered for
                                                   // closing again.
                                                   return r.SessionClosed(kSession, kPortal);
                                                 },
                                                 Kind::Ended, Outcome::Failed, PortalFailure::SessionEnded, false},
                                           Event{"ClosedWhileRunningIsClosed", Step::Running,
                                                 [](SessionRequests& r, std::uint32_t, const std::string&) {
                                                   // The signal is the same as in the row above, but
                                                   // after the grant the outcome is Closed, not Failed.
                                                   // Both carry SessionEnded.
                                                   return r.SessionClosed(kSession, kPortal);
                                                 },
                                                 Kind::Ended, Outcome::Closed, PortalFailure::SessionEnded, false},
                                           Event{"AnotherSessionClosingIsNotThisOnes", Step::Running,
                                                 [](SessionRequests& r, std::uint32_t, const std::string&) {
                                                   // The path ends in quiverly10, of which kSession is
                                                   // a prefix, so the handles must be compared whole.
                                                   return r.SessionClosed(std::string(kSession) + "0", kPortal);
                                                 },
                                                 Kind::Nothing, Outcome::Failed, std::nullopt, true},
                                           Event{"ThePortalLeavingFails", Step::Running,
                                                 [](SessionRequests& r, std::uint32_t, const std::string&) {
                                                   return r.Lost({PortalFailure::PortalStopped, {}});
                                                 },
                                                 Kind::Ended, Outcome::Failed, PortalFailure::PortalStopped, true},
                                           Event{"ARequestThatCannotGoFails", Step::SelectingDevices,
                                                 [](SessionRequests& r, std::uint32_t, const std::string& path) {
                                                   // D-Bus never numbers a message 0, so this serial
                                                   // reports a call that could not be sent. It ends the
                                                   // requests at once with BusGone instead of leaving
                                                   // them to the limit.
                                                   return r.Sent(0, path, kStart);
                                                 },
                                                 Kind::Ended, Outcome::Failed, PortalFailure::BusGone, true},
                                           Event{"NothingIsLateBeforeTheLimit", Step::CreatingSession,
                                                 [](SessionRequests& r, std::uint32_t, const std::string&) {
                                                   // 999 ms after sending, the last millisecond before
                                                   // the deadline.
                                                   return r.Expire(kStart + kLimit - 1ms);
                                                 },
                                                 Kind::Nothing, Outcome::Failed, std::nullopt, false},
                                           Event{"ARegistrationUnansweredByTheLimitFails", Step::Registering,
                                                 [](SessionRequests& r, std::uint32_t, const std::string&) {
                                                   // Exactly 1000 ms: the deadline itself already
                                                   // counts as late.
                                                   return r.Expire(kStart + kLimit);
                                                 },
                                                 Kind::Ended, Outcome::Failed, PortalFailure::NoAnswer, false},
                                           Event{"AStepUnansweredByTheLimitFails", Step::SelectingDevices,
                                                 [](SessionRequests& r, std::uint32_t, const std::string&) {
                                                   return r.Expire(kStart + kLimit);
                                                 },
                                                 Kind::Ended, Outcome::Failed, PortalFailure::NoAnswer, true},
                                           Event{"AResponseFromAnotherClientIsNotThePortals", Step::Starting,
                                                 [](SessionRequests& r, std::uint32_t, const std::string& path) {
                                                   // Right path and a code that would be a refusal,
                                                   // with nothing but the sender changed. The refusal
                                                   // row above shows what the same signal does when it
                                                   // comes from kPortal.
                                                   portal::Signal forged = Response(path, 1);
                                                   forged.sender = kOtherClient;
                                                   return r.Responded(forged);
                                                 },
                                                 Kind::Nothing, Outcome::Failed, std::nullopt, true},
                                           Event{"AClosedFromAnotherClientIsNotThePortals", Step::Running,
                                                 [](SessionRequests& r, std::uint32_t, const std::string&) {
                                                   // The handle is the right one, so the sender alone
                                                   // must keep a running session from being ended.
                                                   return r.SessionClosed(kSession, kOtherClient);
                                                 },
                                                 Kind::Nothing, Outcome::Failed, std::nullopt, true},
                                           Event{"ASessionWithoutAUsableHandleIsRefused", Step::CreatingSession,
                                                 [](SessionRequests& r, std::uint32_t serial, const std::string& path) {
                                                   // The reply is given first, so that it is the
                                                   // Response which ends the step.
                                                   static_cast<void>(r.Replied(serial, std::nullopt, kPortal));
                                                   portal::Signal created = Response(path, 0);
                                                   // Response has filled the handle in because the code
                                                   // is 0. A success that names no session cannot be
                                                   // carried on, and there is nothing to close.
                                                   created.session.clear();
                                                   return r.Responded(created);
                                                 },
                                                 Kind::Ended, Outcome::Refused, std::nullopt, false},
                                           Event{"AResponseWithoutItsReplyStillCounts", Step::SelectingDevices,
                                                 [](SessionRequests& r, std::uint32_t, const std::string& path) {
                                                   // The reply and the Response may arrive in either
                                                   // order; the step moves on at the Response without
                                                   // waiting for the reply.
                                                   return r.Responded(Response(path, 0));
                                                 },
                                                 Kind::Send, Outcome::Failed, std::nullopt, true}),
                         [](const ::testing::TestParamInfo<Event>& info) { return std::string(info.param.name); });

// Where a granted session's pointer goes: by the portal's version, and by
// ConnectToEIS's answer where it is asked.
struct Route {
  const char* name;
  // Goes through portal::OffersEis to the constructor, which is how the requests learn whether to
  // ask for EIS.
  std::uint32_t portalVersion;
  // ConnectToEIS's error; none: its reply brought the socket.
  std::optional<Failure> eisError;
  // Whether a ConnectingToEis request is expected between Start's Response and the grant.
  bool asksForEis;
  // Whether the pointer ends up on EIS. It can be false though EIS was asked for, when that call
  // is refused.
  bool throughEis;

  friend void PrintTo(const Route& route, std::ostream* out) { *out << route.name; }
};

class PortalSessionRoute : public ::testing::TestWithParam<Route> {};

// Each route has to end in a granted session; they differ in whether the extra step comes and in
// what losing the EIS socket then means.
TEST_P(PortalSessionRoute, FollowsTheVersionAndConnectToEisAnswer) {
  const Route& route = GetParam();
  SessionRequests requests(kLimit, portal::OffersEis(route.portalVersion));
  Next next = requests.Begin();
  std::uint32_t serial = 30;
  // Stops either at the grant, as with version 1, or at the EIS request, which SendAndAnswer
  // cannot carry.
  while (next.kind == Kind::Send && next.request.step != Step::ConnectingToEis) {
    next = SendAndAnswer(requests, next, ++serial);
  }
  if (route.asksForEis) {
    ASSERT_EQ(next.kind, Kind::Send);
    ASSERT_EQ(next.request.step, Step::ConnectingToEis);
    EXPECT_EQ(next.request.session, kSession);
    // No request object: its reply is its answer, within the step's limit.
    EXPECT_EQ(next.request.handleToken, "");
    EXPECT_EQ(requests.Sent(++serial, "", kStart).kind, Kind::Nothing);
    EXPECT_EQ(requests.Deadline(), kStart + kLimit);
    // The user has already agreed at Start, but the session does not count as running until the
    // pointer's route is settled.
    EXPECT_FALSE(requests.Running());
    // An error and a success both lead to Granted here. Unlike at CreatingSession, a refusal is no
    // end and just leaves the pointer on the notify calls.
    next = requests.Replied(serial, route.eisError, kPortal);
  }
  ASSERT_EQ(next.kind, Kind::Granted);
  EXPECT_TRUE(requests.Running());
  EXPECT_EQ(requests.ThroughEis(), route.throughEis);
  EXPECT_EQ(requests.Deadline(), std::nullopt);
  // Only a session whose pointer went through EIS ends with its socket.
  const Next lost = requests.EisLost();
  // On the notify calls the loss of a socket must be ignored, or a session that never used one
  // would be ended.
  EXPECT_EQ(lost.kind, route.throughEis ? Kind::Ended : Kind::Nothing);
  if (route.throughEis) {
    // Matches the portal closing a running session in outcome and failure, except that here the
    // handle is kept for closing.
    EXPECT_EQ(lost.outcome, Outcome::Closed);
    ASSERT_TRUE(lost.failure.has_value());
    EXPECT_EQ(lost.failure->kind, PortalFailure::SessionEnded);
    EXPECT_FALSE(requests.Running());
    // The end also resets the route, so that no more of the pointer's movement is taken to go
    // through EIS.
    EXPECT_FALSE(requests.ThroughEis());
    // The portal's session is still there, to be closed.
    EXPECT_EQ(requests.TakeSession(), kSession);
  }
}

INSTANTIATE_TEST_SUITE_P(, PortalSessionRoute,
                         ::testing::Values(Route{"VersionOneStaysOnTheNotifyCalls", 1, std::nullopt, false, false},
                                           Route{"VersionTwoRefusedStaysOnTheNotifyCalls", 2, kScriptSaysNo, true,
                                                 false},
                                           Route{"VersionTwoWithASocketGoesThroughEis", 2, std::nullopt, true, true}),
                         [](const ::testing::TestParamInfo<Route>& info) { return std::string(info.param.name); });

// Nothing is reported as ended when there is nothing to end, first before Begin and then after
// Stop.
TEST(PortalSessionRequests, AreLeftBeWhenNothingIsUnderWay) {
  SessionRequests requests(kLimit);
  EXPECT_EQ(requests.Lost({PortalFailure::BusGone, {}}).kind, Kind::Nothing);
  EXPECT_EQ(requests.SessionClosed(kSession, kPortal).kind, Kind::Nothing);
  const Next create = requests.Begin();
  ASSERT_EQ(requests.Sent(7, RequestPath(create.request.handleToken), kStart).kind, Kind::Nothing);
  // Stops with call 7 still unanswered. Its error reply would have ended the requests as Failed a
  // moment before; now it, the lost bus and the passed limit all give Nothing.
  requests.Stop();
  EXPECT_EQ(requests.Lost({PortalFailure::BusGone, {}}).kind, Kind::Nothing);
  EXPECT_EQ(requests.Replied(7, kScriptSaysNo, kPortal).kind, Kind::Nothing);
  EXPECT_EQ(requests.Expire(kStart + 1h).kind, Kind::Nothing);
}

}  // namespace
