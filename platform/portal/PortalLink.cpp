#include "PortalLink.h"

#include <linux/input-event-codes.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <utility>

namespace quiverly {

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kRemoteDesktop = QStringLiteral("org.freedesktop.portal.RemoteDesktop");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

constexpr unsigned kPointer = 2;
constexpr unsigned kUserCancelled = 1;
const QString kNoAnswerText = QStringLiteral("the desktop portal did not answer in time");

}  // namespace

PortalLink::PortalLink(std::chrono::milliseconds answerLimit)
    : answerLimitMs_(static_cast<int>(answerLimit.count())),
      bus_(QDBusConnection::sessionBus()),
      portalWatcher_(kService, bus_, QDBusServiceWatcher::WatchForUnregistration),
      pointer_([this](const PointerCalls::Call& call) { SendPointer(call); }) {
  answerTimeout_.setSingleShot(true);
  answerTimeout_.setInterval(answerLimitMs_);
  connect(&answerTimeout_, &QTimer::timeout, this, [this] { Finish(Outcome::Failed, kNoAnswerText); });
  connect(&portalWatcher_, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
    if (step_ != Step::Idle) Finish(Outcome::Failed, QStringLiteral("the desktop portal has stopped"));
  });
}

PortalLink::~PortalLink() {
  LetGo();
  StopListening();
  CloseSession();
}

void PortalLink::Open(Listener listener) {
  ForgetPointerCall();
  pointer_.Clear();
  StopListening();
  CloseSession();
  listener_ = std::move(listener);
  // The link is made before the application, and Qt's D-Bus goes with the
  // application: the last click is finished while both are still there.
  if (auto* application = QCoreApplication::instance(); application != nullptr && !quitWatched_) {
    connect(application, &QCoreApplication::aboutToQuit, this, &PortalLink::LetGo);
    quitWatched_ = true;
  }
  if (!bus_.isConnected()) {
    bus_ = QDBusConnection::sessionBus();
    portalWatcher_.setConnection(bus_);
    portalWatcher_.setWatchedServices({kService});
    portalWatcher_.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
  }
  if (!bus_.isConnected()) {
    Finish(Outcome::Failed, QStringLiteral("there is no session bus"));
    return;
  }
  const QString sessionToken = QStringLiteral("quiverly%1").arg(++tokens_);
  Request(Step::CreatingSession, QStringLiteral("CreateSession"), {},
          {{QStringLiteral("session_handle_token"), sessionToken}});
}

void PortalLink::Request(Step step, const QString& method, QVariantList arguments, QVariantMap options) {
  // The request's object path is known before the call, so its answer cannot
  // come before we listen for it.
  const QString token = QStringLiteral("quiverly%1").arg(++tokens_);
  QString sender = bus_.baseService().mid(1);
  sender.replace(QLatin1Char('.'), QLatin1Char('_'));
  requestPath_ = QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
  bus_.connect(QString(), requestPath_, kRequest, QStringLiteral("Response"), this,
               SLOT(RequestAnswered(uint, QVariantMap)));
  step_ = step;
  if (step != Step::Starting) answerTimeout_.start();

  options.insert(QStringLiteral("handle_token"), token);
  arguments.append(options);
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kRemoteDesktop, method);
  call.setArguments(arguments);
  auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, answerLimitMs_), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, step] {
    watcher->deleteLater();
    if (!watcher->isError() || step_ != step) return;
    const QDBusError error = watcher->error();
    if (error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout) {
      Finish(Outcome::Failed, kNoAnswerText);
    } else if (error.type() == QDBusError::ServiceUnknown) {
      Finish(Outcome::Failed, QStringLiteral("there is no desktop portal"));
    } else if (error.type() == QDBusError::UnknownInterface || error.type() == QDBusError::UnknownMethod) {
      Finish(Outcome::Failed, QStringLiteral("the desktop portal offers no remote desktop"));
    } else {
      Finish(Outcome::Failed, QStringLiteral("the desktop portal reported an error (%1)").arg(error.message()));
    }
  });
}

void PortalLink::RequestAnswered(uint response, const QVariantMap& results) {
  StopListening();
  const Step step = std::exchange(step_, Step::Idle);
  if (response != 0) {
    if (step == Step::Starting && response == kUserCancelled) {
      Finish(Outcome::Refused);
    } else {
      Finish(Outcome::Failed, QStringLiteral("the desktop portal ended the request"));
    }
    return;
  }
  switch (step) {
    case Step::CreatingSession:
      session_ = results.value(QStringLiteral("session_handle")).toString();
      bus_.connect(QString(), session_, kSession, QStringLiteral("Closed"), this, SLOT(SessionClosed(QVariantMap)));
      Request(Step::SelectingDevices, QStringLiteral("SelectDevices"), {QVariant::fromValue(QDBusObjectPath(session_))},
              {{QStringLiteral("types"), kPointer}});
      break;
    case Step::SelectingDevices:
      Request(Step::Starting, QStringLiteral("Start"), {QVariant::fromValue(QDBusObjectPath(session_)), QString()}, {});
      break;
    case Step::Starting:
      if ((results.value(QStringLiteral("devices")).toUInt() & kPointer) == 0) {
        Finish(Outcome::Refused);
      } else {
        step_ = Step::Running;
        if (listener_) listener_(Outcome::Granted, {});
      }
      break;
    case Step::Idle:
    case Step::Running:
      break;
  }
}

void PortalLink::SessionClosed(const QVariantMap& /*details*/) {
  if (step_ == Step::Idle) return;
  session_.clear();
  Finish(step_ == Step::Running ? Outcome::Closed : Outcome::Failed,
         QStringLiteral("the desktop portal ended the session"));
}

void PortalLink::Finish(Outcome outcome, const QString& detail) {
  // Whatever was on its way is answered no more; a closed session's buttons
  // are let go by the compositor.
  ForgetPointerCall();
  pointer_.Clear();
  StopListening();
  CloseSession();
  step_ = Step::Idle;
  // The listener may open the next session, so it is called last and not kept.
  if (Listener listener = std::exchange(listener_, nullptr)) listener(outcome, detail.toStdString());
}

void PortalLink::StopListening() {
  answerTimeout_.stop();
  if (requestPath_.isEmpty()) return;
  bus_.disconnect(QString(), requestPath_, kRequest, QStringLiteral("Response"), this,
                  SLOT(RequestAnswered(uint, QVariantMap)));
  requestPath_.clear();
}

void PortalLink::CloseSession() {
  if (session_.isEmpty()) return;
  bus_.disconnect(QString(), session_, kSession, QStringLiteral("Closed"), this, SLOT(SessionClosed(QVariantMap)));
  bus_.send(QDBusMessage::createMethodCall(kService, session_, kSession, QStringLiteral("Close")));
  session_.clear();
}

bool PortalLink::Takes(PointerOperation operation) const { return step_ == Step::Running && pointer_.Takes(operation); }

void PortalLink::MovePointerBy(double dx, double dy) {
  if (step_ == Step::Running) pointer_.Offer({PointerOperation::Move, dx, dy});
}

void PortalLink::SetLeftButton(bool pressed) {
  if (step_ == Step::Running) pointer_.Offer({pressed ? PointerOperation::Press : PointerOperation::Release});
}

QDBusMessage PortalLink::PointerMessage(const PointerCalls::Call& call) const {
  const QVariant session = QVariant::fromValue(QDBusObjectPath(session_));
  const bool move = call.operation == PointerOperation::Move;
  QDBusMessage message = QDBusMessage::createMethodCall(
      kService, kPath, kRemoteDesktop,
      move ? QStringLiteral("NotifyPointerMotion") : QStringLiteral("NotifyPointerButton"));
  if (move) {
    message.setArguments({session, QVariantMap(), call.dx, call.dy});
  } else {
    message.setArguments({session, QVariantMap(), BTN_LEFT, call.operation == PointerOperation::Press ? 1U : 0U});
  }
  return message;
}

void PortalLink::SendPointer(const PointerCalls::Call& call) {
  pointerCall_ = new QDBusPendingCallWatcher(bus_.asyncCall(PointerMessage(call), answerLimitMs_), this);
  connect(pointerCall_, &QDBusPendingCallWatcher::finished, this, &PortalLink::PointerAnswered);
}

void PortalLink::PointerAnswered() {
  const QDBusError error = pointerCall_->error();
  ForgetPointerCall();
  // Any other error is an answer too: the session's end comes through Closed.
  if (error.type() == QDBusError::NoReply || error.type() == QDBusError::Timeout) {
    Finish(Outcome::Failed, kNoAnswerText);
  } else {
    pointer_.Answered();
  }
}

void PortalLink::ForgetPointerCall() {
  if (pointerCall_ == nullptr) return;
  disconnect(pointerCall_, nullptr, this, nullptr);
  pointerCall_->deleteLater();
  pointerCall_ = nullptr;
}

void PortalLink::LetGo() {
  if (step_ != Step::Running) return;
  // Going with a press on its way would leave the seat's button held down
  // after the program has ended: the release goes after the press's answer,
  // and its own answer, awaited too, says it has left. Nobody is told about
  // what happens meanwhile.
  listener_ = nullptr;
  if (pointer_.ReleaseOwed()) pointer_.Offer({PointerOperation::Release});
  while (pointerCall_ != nullptr) {
    QDBusPendingCallWatcher* call = pointerCall_;
    call->waitForFinished();
    // Waiting delivers the answer; should it not, it is taken here.
    if (call == pointerCall_) PointerAnswered();
  }
}

}  // namespace quiverly
