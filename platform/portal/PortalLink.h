#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <chrono>

#include "PointerCalls.h"
#include "RemoteDesktopLink.h"

class QDBusPendingCallWatcher;

namespace quiverly {

// The RemoteDesktop session of org.freedesktop.portal.Desktop on the session
// bus, through Qt's D-Bus module. Every call is asynchronous: the window never
// waits for the portal or for the user's answer, except when the link goes
// with a press on its way, whose release it then sends and sees answered. A
// session bus that could not be reached when the link was made is tried again
// at each Open.
class PortalLink final : public QObject, public RemoteDesktopLink {
  Q_OBJECT

 public:
  // The portal's own steps and the pointer's calls answer at once; only the
  // user's consent may take as long as the user likes.
  static constexpr std::chrono::milliseconds kAnswerLimit{25000};

  explicit PortalLink(std::chrono::milliseconds answerLimit = kAnswerLimit);
  ~PortalLink() override;

  void Open(Listener listener) override;
  [[nodiscard]] bool Takes(PointerOperation operation) const override;
  void MovePointerBy(double dx, double dy) override;
  void SetLeftButton(bool pressed) override;
  void Discard(PointerActivity activity) override;

 private slots:
  void RequestAnswered(uint response, const QVariantMap& results);
  void SessionClosed(const QVariantMap& details);

 private:
  enum class Step { Idle, CreatingSession, SelectingDevices, Starting, Running };

  void Request(Step step, const QString& method, QVariantList arguments, QVariantMap options);
  void Finish(Outcome outcome, const QString& detail = {});
  void StopListening();
  void CloseSession();
  [[nodiscard]] QDBusMessage PointerMessage(const PointerCalls::Call& call) const;
  void SendPointer(const PointerCalls::Call& call);
  void PointerAnswered();
  void ForgetPointerCall();
  void LetGo();

  const int answerLimitMs_;
  QDBusConnection bus_;
  QDBusServiceWatcher portalWatcher_;
  QTimer answerTimeout_;
  Listener listener_;
  Step step_ = Step::Idle;
  QString requestPath_;
  QString session_;
  unsigned tokens_ = 0;
  PointerCalls pointer_;
  QDBusPendingCallWatcher* pointerCall_ = nullptr;
  bool quitWatched_ = false;
};

}  // namespace quiverly
