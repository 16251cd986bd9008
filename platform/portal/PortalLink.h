#pragma once

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include "RemoteDesktopLink.h"

// The RemoteDesktop session of org.freedesktop.portal.Desktop on the session
// bus, through Qt's D-Bus module. Every call is asynchronous: the window never
// waits for the portal or for the user's answer. A session bus that could not
// be reached when the link was made is tried again at each Open.
class PortalLink final : public QObject, public RemoteDesktopLink {
  Q_OBJECT

 public:
  PortalLink();
  ~PortalLink() override;

  void Open(Listener listener) override;
  void MovePointerBy(double dx, double dy) override;
  void SetLeftButton(bool pressed) override;

 private slots:
  void RequestAnswered(uint response, const QVariantMap& results);
  void SessionClosed(const QVariantMap& details);

 private:
  enum class Step { Idle, CreatingSession, SelectingDevices, Starting, Running };

  void Request(Step step, const QString& method, QVariantList arguments, QVariantMap options);
  void Finish(Outcome outcome, const QString& detail = {});
  void StopListening();
  void CloseSession();
  void Notify(const QString& method, const QVariantList& arguments);

  QDBusConnection bus_;
  QDBusServiceWatcher portalWatcher_;
  QTimer answerTimeout_;
  Listener listener_;
  Step step_ = Step::Idle;
  QString requestPath_;
  QString session_;
  unsigned tokens_ = 0;
};
