#include "PortalLink.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <QMetaObject>
#include <utility>

#include "PortalMessages.h"

namespace quiverly {

namespace {

// A pointer call sent from another thread sets its time limit while the bus's
// thread sleeps: while the session runs, that thread comes round now and then
// to see it.
constexpr std::chrono::seconds kLookAgain{1};

DBusMessage* RequestCall(const SessionRequests::Request& request) {
  switch (request.step) {
    case SessionRequests::Step::Registering:
      return portal::Register(request.appId);
    case SessionRequests::Step::CreatingSession:
      return portal::CreateSession(request.handleToken, request.sessionToken);
    case SessionRequests::Step::SelectingDevices:
      return portal::SelectPointer(request.session, request.handleToken, request.restoreToken);
    case SessionRequests::Step::Starting:
      return portal::Start(request.session, request.handleToken);
    case SessionRequests::Step::ConnectingToEis:
      return portal::ConnectToEis(request.session);
    case SessionRequests::Step::Idle:
    case SessionRequests::Step::Running:
      break;
  }
  return nullptr;
}

}  // namespace

PortalLink::PortalLink(std::uint32_t portalVersion, std::chrono::milliseconds answerLimit, std::string appId,
                       RestoreTokenFile tokens)
    : answerLimit_(answerLimit),
      appId_(std::move(appId)),
      tokens_(std::move(tokens)),
      requests_(answerLimit, EisPointer::Built() && portal::OffersEis(portalVersion)),
      bus_([this](DBusMessage* message) { Received(message); },
           [this] {
             const std::lock_guard lock(mutex_);
             const Clock::time_point now = Clock::now();
             EndOverdue(now);
             return NextDeadline(now);
           }) {}

PortalLink::~PortalLink() {
  LetGo();
  eis_.reset();
  bus_.Post([this] {
    const std::lock_guard lock(mutex_);
    CloseSession();
    requests_.Stop();
    DropEisSocket();
  });
}

void PortalLink::Open(Listener listener) {
  listener_ = std::move(listener);
  const unsigned open = ++opens_;
  eis_.reset();
  {
    const std::lock_guard lock(mutex_);
    // Nothing more goes through the session being replaced.
    requests_.Stop();
    pointer_.Clear();
    pointerCall_ = 0;
    DropEisSocket();
  }
  bus_.Post([this, open] { Begin(open); });
}

void PortalLink::Begin(unsigned open) {
  {
    const std::lock_guard lock(mutex_);
    CloseSession();
    requests_.Stop();
    open_ = open;
  }
  // Connecting waits for the bus, here on the bus's own thread, and so does
  // reading the token of the last grant: another instance may have replaced it.
  const bool connected = bus_.Connect();
  std::string restoreToken = tokens_.Read();
  const std::lock_guard lock(mutex_);
  if (open_ != open) return;
  if (!connected) {
    Tell(open, Outcome::Failed, Failure{PortalFailure::NoSessionBus, {}});
    return;
  }
  // The bus keeps a connection's rules until it goes.
  if (matched_ != bus_.UniqueName()) {
    matched_ = bus_.UniqueName();
    for (const std::string& rule : portal::MatchRules()) bus_.AddMatch(rule);
  }
  // A connection registers once, before its first portal call.
  std::string appId;
  if (registered_ != bus_.UniqueName()) {
    registered_ = bus_.UniqueName();
    appId = appId_;
  }
  Follow(requests_.Begin(std::move(appId), std::move(restoreToken)));
}

void PortalLink::Follow(const SessionRequests::Next& next) {
  using Kind = SessionRequests::Next::Kind;
  switch (next.kind) {
    case Kind::Nothing:
      break;
    case Kind::Send: {
      // The request's object path is known before the call, so its answer
      // cannot come before we listen for it.
      std::string path = next.request.handleToken.empty()
                             ? std::string()
                             : portal::RequestPath(bus_.UniqueName(), next.request.handleToken);
      Follow(requests_.Sent(bus_.Send(RequestCall(next.request)), std::move(path), Clock::now()));
      break;
    }
    case Kind::Granted:
      // Each grant hands over the token for the next start (it may be the one
      // sent). Written after the lock is let go: the window's ticks take it,
      // and the disk may be slow.
      if (!next.restoreToken.empty()) {
        bus_.Post([this, token = next.restoreToken] {
          if (const auto stored = tokens_.Write(token); !stored) qWarning("%s", stored.why.c_str());
        });
      }
      Tell(open_, Outcome::Granted, std::nullopt);
      break;
    case Kind::Ended:
      Finish(next.outcome, next.failure);
      break;
  }
}

void PortalLink::Received(DBusMessage* message) {
  const std::lock_guard lock(mutex_);
  const int type = dbus_message_get_type(message);
  if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) {
    const std::uint32_t serial = dbus_message_get_reply_serial(message);
    std::optional<Failure> error;
    if (type == DBUS_MESSAGE_TYPE_ERROR) {
      error = portal::ReadError(message);
    } else if (requests_.ConnectingToEis() && requests_.Awaits(serial)) {
      DropEisSocket();
      eisSocket_ = portal::ReadEisSocket(message);
      if (eisSocket_ < 0) error = Failure{PortalFailure::ErrorReply, "no socket"};
    }
    if (serial != 0 && serial == pointerCall_) {
      PointerAnswered(error);
    } else {
      Follow(requests_.Replied(serial, error, portal::SenderOf(message)));
    }
    return;
  }
  const portal::Signal signal = portal::ReadSignal(message);
  switch (signal.kind) {
    case portal::Signal::Kind::Other:
      break;
    case portal::Signal::Kind::Response:
      Follow(requests_.Responded(signal));
      break;
    case portal::Signal::Kind::SessionClosed:
      Follow(requests_.SessionClosed(signal.path, signal.sender));
      break;
    case portal::Signal::Kind::PortalStopped:
      // A portal started anew knows no registration.
      registered_.clear();
      Follow(requests_.Lost({PortalFailure::PortalStopped, {}}));
      break;
    case portal::Signal::Kind::Disconnected:
      Follow(requests_.Lost({PortalFailure::BusGone, {}}));
      // Not from inside the connection's own dispatch.
      bus_.Post([this] { bus_.Drop(); });
      break;
  }
}

void PortalLink::PointerAnswered(const std::optional<Failure>& error) {
  pointerCall_ = 0;
  // Any other error is an answer too: the session's end comes through Closed.
  if (error && error->kind == PortalFailure::NoAnswer) {
    Finish(Outcome::Failed, error);
  } else {
    SendPointer(pointer_.Answered());
  }
  pointerAnswered_.notify_all();
}

void PortalLink::EndOverdue(Clock::time_point now) {
  if (pointerCall_ != 0 && now >= pointerDue_) {
    Finish(Outcome::Failed, Failure{PortalFailure::NoAnswer, {}});
    return;
  }
  Follow(requests_.Expire(now));
}

std::optional<PortalLink::Clock::time_point> PortalLink::NextDeadline(Clock::time_point now) const {
  std::optional<Clock::time_point> due = requests_.Deadline();
  if (pointerCall_ != 0 && (!due || pointerDue_ < *due)) due = pointerDue_;
  if (requests_.Running() && !due) due = now + kLookAgain;
  return due;
}

void PortalLink::Finish(Outcome outcome, const std::optional<Failure>& failure) {
  // Whatever was on its way is answered no more; a closed session's buttons
  // are let go by the compositor.
  pointer_.Clear();
  pointerCall_ = 0;
  pointerAnswered_.notify_all();
  requests_.Stop();
  DropEisSocket();
  CloseSession();
  Tell(open_, outcome, failure);
}

void PortalLink::CloseSession() {
  const std::string session = requests_.TakeSession();
  if (!session.empty()) bus_.Send(portal::CloseSession(session));
}

void PortalLink::Tell(unsigned open, Outcome outcome, const std::optional<Failure>& failure) {
  std::string detail = failure ? FailureText(*failure) : std::string();
  QMetaObject::invokeMethod(
      &home_, [this, open, outcome, detail = std::move(detail)] { Deliver(open, outcome, detail); },
      Qt::QueuedConnection);
}

void PortalLink::Deliver(unsigned open, Outcome outcome, const std::string& detail) {
  if (open != opens_) return;
  if (outcome == Outcome::Granted) {
    int socket = -1;
    {
      const std::lock_guard lock(mutex_);
      if (requests_.ThroughEis()) socket = std::exchange(eisSocket_, -1);
    }
    if (socket >= 0) {
      // The Notify calls are refused on this session now: a socket that
      // breaks, or cannot be used at all, ends it.
      const auto lost = [this] {
        bus_.Post([this] {
          const std::lock_guard lock(mutex_);
          Follow(requests_.EisLost());
        });
      };
      eis_ = EisPointer::Connect(socket, lost);
      if (!eis_) lost();
    }
    if (listener_) listener_(outcome, detail);
    return;
  }
  eis_.reset();
  // The listener may open the next session, so it is called last and not kept.
  if (Listener listener = std::exchange(listener_, nullptr)) listener(outcome, detail);
}

bool PortalLink::Takes(PointerOperation operation) const {
  if (eis_) return eis_->Takes(operation);
  const std::lock_guard lock(mutex_);
  return requests_.Running() && !requests_.ThroughEis() && pointer_.Takes(operation);
}

void PortalLink::MovePointerBy(double dx, double dy) {
  if (eis_) {
    eis_->MovePointerBy(dx, dy);
    return;
  }
  const std::lock_guard lock(mutex_);
  // The session may have ended since the tick asked.
  if (requests_.Running()) SendPointer(pointer_.Take({PointerOperation::Move, dx, dy}));
}

void PortalLink::SetLeftButton(bool pressed) {
  if (eis_) {
    eis_->SetLeftButton(pressed);
    return;
  }
  const std::lock_guard lock(mutex_);
  if (requests_.Running()) SendPointer(pointer_.Take({pressed ? PointerOperation::Press : PointerOperation::Release}));
}

void PortalLink::Discard(Activity activity) {
  const std::lock_guard lock(mutex_);
  pointer_.Discard(activity);
}

void PortalLink::SendPointer(const std::optional<PointerCalls::Call>& call) {
  if (!call) return;
  const std::string& session = requests_.Session();
  DBusMessage* message = call->operation == PointerOperation::Move
                             ? portal::PointerMotion(session, call->dx, call->dy)
                             : portal::LeftButton(session, call->operation == PointerOperation::Press);
  pointerDue_ = Clock::now() + answerLimit_;
  // A call that cannot go is never answered, and its time runs out.
  pointerCall_ = bus_.Send(message);
  if (pointerCall_ == 0) pointerCall_ = ~std::uint32_t{0};
}

void PortalLink::LetGo() {
  if (eis_) {
    listener_ = nullptr;
    eis_->LetGo(kLetGoLimit);
    return;
  }
  std::unique_lock lock(mutex_);
  if (!requests_.Running()) return;
  // Going with a press on its way would leave the seat's button held down
  // after the program has ended: the release goes after the press's answer,
  // and its own answer, awaited too, says it has left. Nobody is told about
  // what happens meanwhile.
  listener_ = nullptr;
  pointer_.Discard(Activity::Moving);
  pointer_.Discard(Activity::Clicking);
  if (pointer_.Takes(PointerOperation::Release)) SendPointer(pointer_.Take({PointerOperation::Release}));
  pointerAnswered_.wait_for(lock, kLetGoLimit, [this] { return !pointer_.OnItsWay(); });
}

void PortalLink::DropEisSocket() {
  if (eisSocket_ >= 0) close(std::exchange(eisSocket_, -1));
}

}  // namespace quiverly
