// The portal link against a scripted portal on a private session bus (run
// under dbus-run-session with private-bus.conf).

#include <sys/stat.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "ControlId.h"
#include "Desktop.h"
#include "GridTimer.h"
#include "PortalDesktop.h"
#include "PortalLink.h"

using namespace quiverly;

namespace {

using namespace std::chrono_literals;
using Outcome = RemoteDesktopLink::Outcome;

// Long enough for a loaded machine, short enough for the test.
constexpr std::chrono::milliseconds kLimit = 1000ms;
// Whether this build speaks libei, as CMake found it.
constexpr bool kLibei = QUIVERLY_LIBEI;
constexpr int kWaitMs = 10000;

class ScriptedPortal {
 public:
  explicit ScriptedPortal(const char* script) {
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral(QUIVERLY_PYTHON),
                   {QStringLiteral(QUIVERLY_SCRIPTED_PORTAL), QString::fromUtf8(script)});
  }
  ~ScriptedPortal() {
    if (process_.state() == QProcess::NotRunning) return;
    Tell("quit");
    if (!process_.waitForFinished(3000)) Kill();
  }
  ScriptedPortal(const ScriptedPortal&) = delete;
  ScriptedPortal& operator=(const ScriptedPortal&) = delete;

  // What the portal was asked, one line each (see scripted_portal.py).
  const QStringList& Lines() {
    pending_ += QString::fromUtf8(process_.readAllStandardOutput());
    const qsizetype end = pending_.lastIndexOf(QLatin1Char('\n'));
    if (end >= 0) {
      lines_ += pending_.left(end).split(QLatin1Char('\n'));
      pending_.remove(0, end + 1);
    }
    return lines_;
  }
  [[nodiscard]] QStringList Starting(const QString& prefix) {
    QStringList found;
    for (const QString& line : Lines()) {
      if (line.startsWith(prefix)) found.append(line);
    }
    return found;
  }
  void Tell(const char* command) {
    process_.write(command);
    process_.write("\n");
    process_.waitForBytesWritten();
  }
  void Kill() {
    process_.kill();
    process_.waitForFinished();
  }

 private:
  QProcess process_;
  QString pending_;
  QStringList lines_;
};

struct Heard {
  std::vector<std::pair<Outcome, std::string>> outcomes;
  RemoteDesktopLink::Listener Listener() {
    return [this](Outcome outcome, const std::string& detail) { outcomes.emplace_back(outcome, detail); };
  }
};

// Every pointer call reached the portal with none unanswered before it; the
// button's states in order, which alternate, press first.
QStringList ExpectOneAtATime(ScriptedPortal& portal) {
  QStringList states;
  for (const QString& call : portal.Starting(QStringLiteral("NotifyPointer"))) {
    if (call.section(QLatin1Char(' '), 3, 3) != QLatin1String("0")) {
      QTest::qFail(qPrintable(call + QStringLiteral(": sent while another waited")), __FILE__, __LINE__);
      return states;
    }
    if (call.startsWith(QLatin1String("NotifyPointerButton"))) states.append(call.section(QLatin1Char(' '), 2, 2));
  }
  if (states.size() % 2 != 0) QTest::qFail("a press without its release", __FILE__, __LINE__);
  for (qsizetype i = 0; i < states.size(); ++i) {
    if (states[i] != QString::number(i % 2 == 0 ? 1 : 0)) {
      QTest::qFail(qPrintable(QStringLiteral("the button's calls do not alternate at %1").arg(i)), __FILE__, __LINE__);
      break;
    }
  }
  return states;
}

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// As PortalDesktop clicks on a tick: each half asked first. Whether the
// press was taken.
bool ClickTick(PortalLink& link) {
  const bool taken = link.Takes(PointerOperation::Press);
  if (taken) link.SetLeftButton(true);
  if (link.Takes(PointerOperation::Release)) link.SetLeftButton(false);
  return taken;
}

// The words the user reads, as PortalDesktop tells them.
QString RefusedText() {
  return QStringLiteral(
      "Quiverly was not allowed to control the pointer, so it will not move or click. Tick a box again to be asked "
      "again.");
}
QString FailedText(const char* why) {
  return QStringLiteral(
             "Quiverly cannot move or click the pointer: %1. Tick a box again to try again, or log in to "
             "an X11 session.")
      .arg(QLatin1String(why));
}

// The match rules on the bus of every connection but this test's own and
// the portal's: the link's.
int LinkMatchRules() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  const QString portal = bus.interface()->serviceOwner(QStringLiteral("org.freedesktop.portal.Desktop"));
  int rules = 0;
  for (const QString& name : bus.interface()->registeredServiceNames().value()) {
    if (!name.startsWith(QLatin1Char(':')) || name == bus.baseService() || name == portal) continue;
    QDBusMessage ask = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus.Debug.Stats"), QStringLiteral("GetConnectionStats"));
    ask << name;
    const QDBusMessage stats = bus.call(ask);
    if (stats.type() != QDBusMessage::ReplyMessage) return -1;
    rules += qdbus_cast<QVariantMap>(stats.arguments().value(0)).value(QStringLiteral("MatchRules")).toInt();
  }
  return rules;
}

// A click tick of the window's, through the desktop.
void Click(Desktop& desktop) {
  desktop.mouse_event(static_cast<std::uint32_t>(MouseEventFlags::LeftDown), 0, 0, 0, 0);
  desktop.mouse_event(static_cast<std::uint32_t>(MouseEventFlags::LeftUp), 0, 0, 0, 0);
}

}  // namespace

class PortalLinkTest : public QObject {
  Q_OBJECT

 private:
  // Starts the portal and opens a link to it that the portal grants.
  std::unique_ptr<PortalLink> Granted(ScriptedPortal& portal, Heard& heard) {
    [&] { QTRY_VERIFY_WITH_TIMEOUT(portal.Lines().contains(QStringLiteral("ready")), kWaitMs); }();
    auto link = std::make_unique<PortalLink>(1, kLimit);
    link->Open(heard.Listener());
    [&] { QTRY_COMPARE_WITH_TIMEOUT(heard.outcomes.size(), std::size_t{1}, kWaitMs); }();
    return link;
  }

 private slots:
  void initTestCase() {
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no session bus: run under dbus-run-session");
    QVERIFY2(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
                 QStringLiteral("org.freedesktop.portal.Desktop")),
             "this bus has a desktop portal already: run under dbus-run-session with private-bus.conf");
  }

  void answersEachOpenOnce_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("detail");
    QTest::newRow("granted") << QByteArray("{}") << int(Outcome::Granted) << QString();
    QTest::newRow("refused (1)") << QByteArray(R"({"start": 1})") << int(Outcome::Refused) << QString();
    QTest::newRow("no pointer granted") << QByteArray(R"({"devices": 1})") << int(Outcome::Refused) << QString();
    QTest::newRow("cancelled (2)") << QByteArray(R"({"start": 2})") << int(Outcome::Failed)
                                   << QStringLiteral("the desktop portal ended the request");
    QTest::newRow("an error reply") << QByteArray(R"({"create": ["error"]})") << int(Outcome::Failed)
                                    << QStringLiteral("the desktop portal reported an error (the script says no)");
    QTest::newRow("no Response") << QByteArray(R"({"create": ["silent"]})") << int(Outcome::Failed)
                                 << QStringLiteral("the desktop portal did not answer in time");
    QTest::newRow("no reply") << QByteArray(R"({"create": ["noreply"]})") << int(Outcome::Failed)
                              << QStringLiteral("the desktop portal did not answer in time");
    QTest::newRow("Closed while starting") << QByteArray(R"({"start": "closed"})") << int(Outcome::Failed)
                                           << QStringLiteral("the desktop portal ended the session");
  }
  void answersEachOpenOnce() {
    QFETCH(QByteArray, script);
    QFETCH(int, outcome);
    QFETCH(QString, detail);
    ScriptedPortal portal(script.constData());
    Heard heard;
    QTRY_VERIFY_WITH_TIMEOUT(portal.Lines().contains(QStringLiteral("ready")), kWaitMs);
    PortalLink link(1, kLimit);
    link.Open(heard.Listener());
    QTRY_COMPARE_WITH_TIMEOUT(heard.outcomes.size(), std::size_t{1}, kWaitMs);
    QTest::qWait(300);
    QCOMPARE(heard.outcomes.size(), std::size_t{1});
    QCOMPARE(int(heard.outcomes[0].first), outcome);
    QCOMPARE(QString::fromStdString(heard.outcomes[0].second), detail);
    QCOMPARE(link.Takes(PointerOperation::Press), outcome == int(Outcome::Granted));
  }

  // Answers that are not what the portal promises, or that come from another
  // client of the bus, against a window clicking every 20 ms: what the user
  // is told (nothing where the session goes on), and no button left held
  // where the session lives on. A crash ends the test.
  void aBadAnswerIsToldAndNothingStaysHeld_data() {
    QTest::addColumn<QByteArray>("script");
    // Sent to the portal once its Start has been asked ("forge-refusal") or
    // once the first press has come (the others).
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QStringList>("told");
    const QStringList none;
    const QString noAnswer = FailedText("the desktop portal did not answer in time");
    const QString ended = FailedText("the desktop portal ended the request");
    QTest::newRow("CreateSession: no session handle")
        << QByteArray(R"({"spoil": {"create": "missing"}})") << QByteArray() << QStringList{RefusedText()};
    QTest::newRow("CreateSession: a handle of another type")
        << QByteArray(R"({"spoil": {"create": "wrong type"}})") << QByteArray() << QStringList{RefusedText()};
    QTest::newRow("CreateSession: a handle that is no object path")
        << QByteArray(R"({"spoil": {"create": "no path"}})") << QByteArray() << QStringList{RefusedText()};
    QTest::newRow("CreateSession: an oversized handle")
        << QByteArray(R"({"spoil": {"create": "oversized"}})") << QByteArray() << QStringList{RefusedText()};
    QTest::newRow("SelectDevices: a Response without its arguments")
        << QByteArray(R"({"spoil": {"select": "no code"}})") << QByteArray() << QStringList{ended};
    QTest::newRow("Start: a Response without its arguments")
        << QByteArray(R"({"spoil": {"start": "no code"}})") << QByteArray() << QStringList{ended};
    QTest::newRow("Start: a restore token of another type")
        << QByteArray(R"({"restore_token": "5e1f", "spoil": {"start": "wrong type"}})") << QByteArray() << none;
    QTest::newRow("Start: an oversized restore token")
        << QByteArray(R"({"restore_token": "5e1f", "spoil": {"start": "oversized"}})") << QByteArray() << none;
    QTest::newRow("the user's no from another client")
        << QByteArray(R"({"start_ms": 1500})") << QByteArray("forge-refusal") << none;
    QTest::newRow("Closed from another client") << QByteArray("{}") << QByteArray("forge-closed") << none;
    QTest::newRow("CreateSession never answered")
        << QByteArray(R"({"create": ["noreply"]})") << QByteArray() << QStringList{noAnswer};
    QTest::newRow("a press never answered")
        << QByteArray(R"({"pointer_ms": "silent"})") << QByteArray() << QStringList{noAnswer};
    QTest::newRow("the portal leaving while a press waits")
        << QByteArray(R"({"pointer_ms": "silent"})") << QByteArray("quit")
        << QStringList{FailedText("the desktop portal has stopped")};
  }
  void aBadAnswerIsToldAndNothingStaysHeld() {
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, command);
    QFETCH(QStringList, told);
    ScriptedPortal portal(script.constData());
    QTRY_VERIFY_WITH_TIMEOUT(portal.Lines().contains(QStringLiteral("ready")), kWaitMs);
    QStringList heard;
    PortalDesktop desktop(std::make_unique<PortalLink>(1, kLimit),
                          [&heard](const std::string& message) { heard.append(QString::fromStdString(message)); });
    QTimer clicking;
    connect(&clicking, &QTimer::timeout, [&desktop] { Click(desktop); });
    desktop.BoxChanged(ControlId::chkClickingOn1, true);
    clicking.start(20);
    const auto pressed = [&portal] { return !portal.Starting(QStringLiteral("NotifyPointerButton 272 1")).isEmpty(); };
    if (command == "forge-refusal") {
      QTRY_VERIFY_WITH_TIMEOUT(portal.Lines().contains(QStringLiteral("Start")), kWaitMs);
      portal.Tell(command.constData());
      QTRY_VERIFY_WITH_TIMEOUT(portal.Lines().contains(QStringLiteral("forged refusal")), kWaitMs);
    } else if (!command.isEmpty()) {
      QTRY_VERIFY_WITH_TIMEOUT(pressed(), kWaitMs);
      portal.Tell(command.constData());
    }
    if (told.isEmpty()) {
      // The session runs on: clicks keep coming, also after what was sent.
      const qsizetype before = portal.Starting(QStringLiteral("NotifyPointerButton")).size();
      QTRY_VERIFY_WITH_TIMEOUT(
          !heard.isEmpty() || portal.Starting(QStringLiteral("NotifyPointerButton")).size() >= before + 10, kWaitMs);
    } else {
      QTRY_VERIFY_WITH_TIMEOUT(!heard.isEmpty(), kWaitMs);
    }
    clicking.stop();
    QTest::qWait(300);
    QCOMPARE(heard, told);
    const bool sessionGone = portal.Lines().contains(QStringLiteral("Close")) || command == "quit";
    const auto presses = portal.Starting(QStringLiteral("NotifyPointerButton 272 1")).size();
    const auto releases = portal.Starting(QStringLiteral("NotifyPointerButton 272 0")).size();
    QVERIFY2(presses == releases || (sessionGone && presses == releases + 1),
             qPrintable(QStringLiteral("%1 presses, %2 releases").arg(presses).arg(releases)));
  }

  // Sessions opened one after another on the same connection ask the bus
  // for no more than the first did.
  void addsItsMatchRulesOncePerConnection() {
    ScriptedPortal portal("{}");
    Heard heard;
    const auto link = Granted(portal, heard);
    const int first = LinkMatchRules();
    QVERIFY2(first >= 3, qPrintable(QString::number(first)));
    for (std::size_t opened = 2; opened <= 5; ++opened) {
      link->Open(heard.Listener());
      QTRY_COMPARE_WITH_TIMEOUT(heard.outcomes.size(), opened, kWaitMs);
    }
    QCOMPARE(LinkMatchRules(), first);
  }

  // The grant's token kept in the file and sent with the next session's
  // SelectDevices; the id registered first where the portal has a registry,
  // and the session asked for all the same where it has none.
  void keepsTheGrantsTokenForTheNextSession_data() {
    QTest::addColumn<bool>("registry");
    QTest::newRow("registry") << true;
    QTest::newRow("no registry") << false;
  }
  void keepsTheGrantsTokenForTheNextSession() {
    QFETCH(bool, registry);
    const QTemporaryDir state;
    QVERIFY(state.isValid());
    const std::string path = state.path().toStdString() + "/quiverly/portal-restore-token";
    ScriptedPortal portal(registry ? R"({"registry": true, "restore_token": "5e1f-0a"})"
                                   : R"({"restore_token": "5e1f-0a"})");
    QTRY_VERIFY_WITH_TIMEOUT(portal.Lines().contains(QStringLiteral("ready")), kWaitMs);
    {
      const RestoreTokenFile stored(path);
      QVERIFY(stored.Write("0ld-70k3n"));
      Heard heard;
      PortalLink link(1, kLimit, "invalid.quiverly.Test", RestoreTokenFile(path));
      link.Open(heard.Listener());
      QTRY_COMPARE_WITH_TIMEOUT(heard.outcomes.size(), std::size_t{1}, kWaitMs);
      QCOMPARE(int(heard.outcomes[0].first), int(Outcome::Granted));
      QTRY_COMPARE_WITH_TIMEOUT(stored.Read(), std::string("5e1f-0a"), kWaitMs);
      // A second session on the same connection registers no more.
      link.Open(heard.Listener());
      QTRY_COMPARE_WITH_TIMEOUT(heard.outcomes.size(), std::size_t{2}, kWaitMs);
    }
    const QStringList expected =
        (registry ? QStringList{QStringLiteral("Register invalid.quiverly.Test")} : QStringList{}) +
        QStringList{
            QStringLiteral("CreateSession"), QStringLiteral("SelectDevices 2 0ld-70k3n"), QStringLiteral("Start"),
            QStringLiteral("CreateSession"), QStringLiteral("SelectDevices 2 5e1f-0a"),   QStringLiteral("Start")};
    QStringList asked;
    for (const QString& line : portal.Lines()) {
      if (line != QLatin1String("ready") && line != QLatin1String("Close")) asked.append(line);
    }
    QCOMPARE(asked, expected);
  }

  // The grant of a session whose token cannot be kept, in a folder other
  // users may write in: granted all the same, nothing written there, and
  // why said once, in one warning that names the folder.
  void saysOnceWhyTheGrantIsNotKept() {
    const QTemporaryDir state;
    QVERIFY(state.isValid());
    const std::string folder = state.path().toStdString() + "/quiverly";
    QCOMPARE(::mkdir(folder.c_str(), 0700), 0);
    QCOMPARE(::chmod(folder.c_str(), 0777), 0);
    ScriptedPortal portal(R"({"restore_token": "5e1f-0a"})");
    QTRY_VERIFY_WITH_TIMEOUT(portal.Lines().contains(QStringLiteral("ready")), kWaitMs);
    QTest::ignoreMessage(QtWarningMsg, ("Quiverly does not keep the desktop's permission: " + folder +
                                        " is not a folder of this user's own: other users may write in it (mode 0777)")
                                           .c_str());
    QTest::failOnWarning(QRegularExpression(QStringLiteral("permission")));
    {
      Heard heard;
      PortalLink link(1, kLimit, {}, RestoreTokenFile(folder + "/portal-restore-token"));
      link.Open(heard.Listener());
      QTRY_COMPARE_WITH_TIMEOUT(heard.outcomes.size(), std::size_t{1}, kWaitMs);
      QCOMPARE(int(heard.outcomes[0].first), int(Outcome::Granted));
    }
    QCOMPARE(QDir(QString::fromStdString(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
  }

  // Where a granted session's pointer goes, ten ticks of a move and a click
  // each: on the Notify calls with a portal of version 1 or one that refuses
  // ConnectToEIS; with the EIS server's socket, where libei is built, nothing
  // on the bus (and, with nobody serving that socket, no device to take it).
  void thePointersRoute_data() {
    QTest::addColumn<uint>("version");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("asksForEis");
    QTest::addColumn<bool>("throughNotify");
    QTest::newRow("version 1") << 1u << QByteArray(R"({"eis": "socket"})") << false << true;
    QTest::newRow("version 2, refused") << 2u << QByteArray(R"({"eis": "error"})") << kLibei << true;
    QTest::newRow("version 2, a socket") << 2u << QByteArray(R"({"eis": "socket"})") << kLibei << !kLibei;
  }
  void thePointersRoute() {
    QFETCH(uint, version);
    QFETCH(QByteArray, script);
    QFETCH(bool, asksForEis);
    QFETCH(bool, throughNotify);
    ScriptedPortal portal(script.constData());
    Heard heard;
    QTRY_VERIFY_WITH_TIMEOUT(portal.Lines().contains(QStringLiteral("ready")), kWaitMs);
    PortalLink link(version, kLimit);
    link.Open(heard.Listener());
    QTRY_COMPARE_WITH_TIMEOUT(heard.outcomes.size(), std::size_t{1}, kWaitMs);
    QCOMPARE(int(heard.outcomes[0].first), int(Outcome::Granted));
    QCOMPARE(portal.Starting(QStringLiteral("ConnectToEIS")).size(), asksForEis ? 1 : 0);
    for (int tick = 0; tick < 10; ++tick) {
      if (link.Takes(PointerOperation::Move)) link.MovePointerBy(1, 0);
      ClickTick(link);
      QTest::qWait(30);
    }
    QTest::qWait(300);
    if (throughNotify) {
      // A tick whose move or click still waits for an answer drops its own.
      QVERIFY(!ExpectOneAtATime(portal).isEmpty());
      QVERIFY(!portal.Starting(QStringLiteral("NotifyPointerMotion")).isEmpty());
    } else {
      QCOMPARE(portal.Starting(QStringLiteral("NotifyPointer")), QStringList());
      QVERIFY(!link.Takes(PointerOperation::Move));
      QVERIFY(!link.Takes(PointerOperation::Press));
    }
    QCOMPARE(heard.outcomes.size(), std::size_t{1});
  }

  // The EIS server's socket breaking ends the session as the desktop ending
  // it does, told once, and the portal's session is closed. A build without
  // libei never asks for the socket.
  void aBrokenEisSocketEndsTheSession() {
    ScriptedPortal portal(R"({"eis": "socket"})");
    Heard heard;
    QTRY_VERIFY_WITH_TIMEOUT(portal.Lines().contains(QStringLiteral("ready")), kWaitMs);
    PortalLink link(2, kLimit);
    link.Open(heard.Listener());
    QTRY_COMPARE_WITH_TIMEOUT(heard.outcomes.size(), std::size_t{1}, kWaitMs);
    QCOMPARE(int(heard.outcomes[0].first), int(Outcome::Granted));
    QTest::qWait(100);
    portal.Tell("eis-break");
    if (!kLibei) {
      QTest::qWait(500);
      QCOMPARE(portal.Starting(QStringLiteral("ConnectToEIS")), QStringList());
      QCOMPARE(heard.outcomes.size(), std::size_t{1});
      return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(heard.outcomes.size(), std::size_t{2}, kWaitMs);
    QCOMPARE(int(heard.outcomes[1].first), int(Outcome::Closed));
    QCOMPARE(heard.outcomes[1].second, std::string("the desktop portal ended the session"));
    QTRY_VERIFY_WITH_TIMEOUT(portal.Lines().contains(QStringLiteral("Close")), kWaitMs);
    QVERIFY(!link.Takes(PointerOperation::Press));
    QTest::qWait(300);
    QCOMPARE(heard.outcomes.size(), std::size_t{2});
  }

  void withoutAPortalOnTheBus() {
    Heard heard;
    PortalLink link(1, kLimit);
    link.Open(heard.Listener());
    QTRY_COMPARE_WITH_TIMEOUT(heard.outcomes.size(), std::size_t{1}, kWaitMs);
    QCOMPARE(int(heard.outcomes[0].first), int(Outcome::Failed));
    QCOMPARE(heard.outcomes[0].second, std::string("there is no desktop portal"));
  }

  // The first session's Response comes after the link gave up on it: no
  // news for anyone, and the next Open is answered on its own.
  void aLateResponseIsIgnored() {
    ScriptedPortal portal(R"({"create": [2500, "grant"]})");
    Heard heard;
    QTRY_VERIFY_WITH_TIMEOUT(portal.Lines().contains(QStringLiteral("ready")), kWaitMs);
    PortalLink link(1, kLimit);
    link.Open(heard.Listener());
    QTRY_COMPARE_WITH_TIMEOUT(heard.outcomes.size(), std::size_t{1}, kWaitMs);
    QCOMPARE(int(heard.outcomes[0].first), int(Outcome::Failed));
    QTest::qWait(2500);
    QCOMPARE(heard.outcomes.size(), std::size_t{1});
    QVERIFY(!link.Takes(PointerOperation::Press));
    link.Open(heard.Listener());
    QTRY_COMPARE_WITH_TIMEOUT(heard.outcomes.size(), std::size_t{2}, kWaitMs);
    QCOMPARE(int(heard.outcomes[1].first), int(Outcome::Granted));
  }

  // The session ends while a press is on its way: the compositor lets go of
  // the session's buttons, so no release is owed; a new session clicks whole.
  void closedWhileRunning() {
    ScriptedPortal portal(R"({"pointer_ms": 300})");
    Heard heard;
    const auto link = Granted(portal, heard);
    QCOMPARE(int(heard.outcomes.at(0).first), int(Outcome::Granted));
    ClickTick(*link);
    portal.Tell("close");
    QTRY_COMPARE_WITH_TIMEOUT(heard.outcomes.size(), std::size_t{2}, kWaitMs);
    QCOMPARE(int(heard.outcomes[1].first), int(Outcome::Closed));
    QVERIFY(!link->Takes(PointerOperation::Press));
    QVERIFY(!link->Takes(PointerOperation::Release));
    QTest::qWait(500);
    QCOMPARE(portal.Starting(QStringLiteral("NotifyPointerButton")),
             QStringList{QStringLiteral("NotifyPointerButton 272 1 0")});

    link->Open(heard.Listener());
    QTRY_COMPARE_WITH_TIMEOUT(heard.outcomes.size(), std::size_t{3}, kWaitMs);
    QCOMPARE(int(heard.outcomes[2].first), int(Outcome::Granted));
    ClickTick(*link);
    QTRY_COMPARE_WITH_TIMEOUT(portal.Starting(QStringLiteral("NotifyPointerButton")).size(), 3, kWaitMs);
    QCOMPARE(portal.Starting(QStringLiteral("NotifyPointerButton")).last(),
             QStringLiteral("NotifyPointerButton 272 0 0"));
  }

  void thePortalLeavingTheBus() {
    ScriptedPortal portal("{}");
    Heard heard;
    const auto link = Granted(portal, heard);
    QCOMPARE(int(heard.outcomes.at(0).first), int(Outcome::Granted));
    portal.Kill();
    QTRY_COMPARE_WITH_TIMEOUT(heard.outcomes.size(), std::size_t{2}, kWaitMs);
    QCOMPARE(int(heard.outcomes[1].first), int(Outcome::Failed));
    QCOMPARE(heard.outcomes[1].second, std::string("the desktop portal has stopped"));
    QVERIFY(!link->Takes(PointerOperation::Move));
  }

  void anUnansweredPointerCallFails() {
    ScriptedPortal portal(R"({"pointer_ms": "silent"})");
    Heard heard;
    const auto link = Granted(portal, heard);
    link->MovePointerBy(1, 2);
    QTRY_COMPARE_WITH_TIMEOUT(heard.outcomes.size(), std::size_t{2}, kWaitMs);
    QCOMPARE(int(heard.outcomes[1].first), int(Outcome::Failed));
    QCOMPARE(heard.outcomes[1].second, std::string("the desktop portal did not answer in time"));
    QTRY_VERIFY_WITH_TIMEOUT(portal.Lines().contains(QStringLiteral("Close")), kWaitMs);
  }

  // Ticks every millisecond against a portal that takes 2 ms per answer,
  // each tick offering three clicks and every tenth a move: no call goes
  // while another waits for its answer, one click at most waits behind the
  // one on its way (a tick's third is always dropped), and the button's calls
  // alternate, press first, release last.
  void callsGoOneAtATimeAndClicksStayWhole() {
    ScriptedPortal portal(R"({"pointer_ms": 2})");
    Heard heard;
    const auto link = Granted(portal, heard);
    int ticks = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, [&] {
      if (++ticks % 10 == 0 && link->Takes(PointerOperation::Move)) link->MovePointerBy(1, 0);
      ClickTick(*link);
      ClickTick(*link);
      ClickTick(*link);
    });
    timer.start(1);
    QTest::qWait(1500);
    timer.stop();
    QTRY_VERIFY_WITH_TIMEOUT(link->Takes(PointerOperation::Press), kWaitMs);
    QTest::qWait(100);

    const QStringList states = ExpectOneAtATime(portal);
    const auto moves = portal.Starting(QStringLiteral("NotifyPointerMotion")).size();
    QVERIFY2(states.size() >= 20, qPrintable(QString::number(states.size())));
    QVERIFY2(
        states.size() / 2 <= 2 * ticks && moves <= ticks / 10,
        qPrintable(QStringLiteral("%1 clicks and %2 moves in %3 ticks").arg(states.size() / 2).arg(moves).arg(ticks)));
    QCOMPARE(heard.outcomes.size(), std::size_t{1});
  }

  // Both activities on timers of their own against a portal that answers
  // each call after 1 to 5 ms: every tick of each goes, whether both tick
  // together or clicks come every millisecond.
  void eachActivityKeepsItsTicks_data() {
    QTest::addColumn<int>("clickMs");
    QTest::newRow("both at 500 ms") << 500;
    QTest::newRow("clicks at 1 ms, moves at 500 ms") << 1;
  }
  void eachActivityKeepsItsTicks() {
    QFETCH(int, clickMs);
    ScriptedPortal portal(R"({"pointer_ms": [1, 5]})");
    Heard heard;
    const auto link = Granted(portal, heard);
    int moveTicks = 0;
    int clickTicks = 0;
    int clicksTaken = 0;
    QTimer moving;
    QTimer clicking;
    clicking.setTimerType(Qt::PreciseTimer);
    connect(&moving, &QTimer::timeout, [&] {
      ++moveTicks;
      QVERIFY2(link->Takes(PointerOperation::Move), "a move tick found the last move still outstanding");
      link->MovePointerBy(1, 0);
    });
    connect(&clicking, &QTimer::timeout, [&] {
      ++clickTicks;
      clicksTaken += ClickTick(*link) ? 1 : 0;
    });
    moving.start(500);
    clicking.start(clickMs);
    QTest::qWait(3200);
    moving.stop();
    clicking.stop();
    QTRY_VERIFY_WITH_TIMEOUT(link->Takes(PointerOperation::Press) && link->Takes(PointerOperation::Move), kWaitMs);
    QTest::qWait(100);

    const QStringList states = ExpectOneAtATime(portal);
    QCOMPARE(portal.Starting(QStringLiteral("NotifyPointerMotion")).size(), moveTicks);
    QCOMPARE(states.size() / 2, clicksTaken);
    QVERIFY(moveTicks >= 5);
    if (clickMs == 500) QCOMPARE(clicksTaken, clickTicks);
    QVERIFY2(clicksTaken >= 100 || clickMs == 500, qPrintable(QString::number(clicksTaken)));
    QCOMPARE(heard.outcomes.size(), std::size_t{1});
  }

  // Clicks at 1 ms on the program's own timer against a portal whose every
  // call takes the same time from the link's sending it to its reading the
  // answer: a click takes a little more than a period (0.6 ms a call) or than
  // three (1.6 ms), and the tick that comes meanwhile waits and goes as soon
  // as the release has been answered. So the clicks follow each other as fast
  // as the answers come, never waiting for the next tick (which would make
  // them 0.6 and 0.8 times as many). How long a call took is read from the
  // portal's stamps, so that a busy machine's slower answers set the
  // expectation too.
  void clicksAt1MsKeepPaceWithTheAnswers_data() {
    QTest::addColumn<double>("answerMs");
    // How much longer a release's answer may take to bring the next press
    // than a press's answer takes to bring its release. Waiting for the next
    // tick doubles it when a click fits in about one period; with longer
    // answers the tick's share drowns in a busy machine's noise, and the
    // simulated-time table holds that case exactly.
    QTest::addColumn<double>("pressLateAtMost");
    QTest::newRow("answers in 0.6 ms") << 0.6 << 1.25;
    QTest::newRow("answers in 1.6 ms") << 1.6 << qInf();
  }
  void clicksAt1MsKeepPaceWithTheAnswers() {
    QFETCH(double, answerMs);
    QFETCH(double, pressLateAtMost);
    ScriptedPortal portal(qPrintable(QStringLiteral(R"({"round_trip_ms": %1})").arg(answerMs)));
    Heard heard;
    const auto link = Granted(portal, heard);
    int ticks = 0;
    GridTimer timer;
    connect(&timer, &GridTimer::timeout, [&] {
      ++ticks;
      ClickTick(*link);
    });
    // The loop runs as the program's does: QTest::qWait sleeps between its turns.
    QEventLoop loop;
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    QVERIFY(timer.start(1));
    const double start = MonotonicSeconds();
    loop.exec();
    timer.stop();
    const double stop = MonotonicSeconds();
    QTRY_VERIFY_WITH_TIMEOUT(link->Takes(PointerOperation::Press) && !link->Takes(PointerOperation::Release), kWaitMs);
    QTest::qWait(100);

    ExpectOneAtATime(portal);
    // When each press and release came, in order, a press first.
    std::vector<double> came;
    for (const QString& call : portal.Starting(QStringLiteral("NotifyPointerButton"))) {
      came.push_back(call.section(QLatin1Char(' '), 4, 4).toDouble());
    }
    // How long a press took to be answered, as the release that follows it
    // at once tells; and how long from a release to the next press.
    std::vector<double> pressToRelease;
    std::vector<double> releaseToPress;
    int clicks = 0;
    for (std::size_t i = 0; i + 1 < came.size(); i += 2) {
      if (came[i] < start || came[i] >= stop) continue;
      ++clicks;
      pressToRelease.push_back(came[i + 1] - came[i]);
      if (i + 2 < came.size()) releaseToPress.push_back(came[i + 2] - came[i + 1]);
    }
    QVERIFY2(clicks >= 100, qPrintable(QString::number(clicks)));
    const double call = std::accumulate(pressToRelease.begin(), pressToRelease.end(), 0.0) / clicks;
    const double answersAllow = (stop - start) / (2 * call);
    const double pressLate = Median(releaseToPress) / Median(pressToRelease);
    const QString figures = QStringLiteral(
                                "%1 ticks, %2 clicks in %3 ms, a call %4 ms: %5 of what the answers allow; from a "
                                "release to the next press %6 times as long as from a press to its release (medians)")
                                .arg(ticks)
                                .arg(clicks)
                                .arg(1000 * (stop - start), 0, 'f', 0)
                                .arg(1000 * call, 0, 'f', 2)
                                .arg(clicks / answersAllow, 0, 'f', 3)
                                .arg(pressLate, 0, 'f', 2);
    qInfo("%s", qPrintable(figures));
    // The next press goes as soon as the release is answered, as the release
    // goes once the press is: it waits for no tick.
    QVERIFY2(pressLate <= pressLateAtMost, qPrintable(figures));
    // A tick late on a busy machine may still hold a press back now and then.
    QVERIFY2(clicks >= 0.7 * answersAllow, qPrintable(figures));
    QVERIFY2(clicks <= 1.2 * answersAllow && clicks <= ticks + 1, qPrintable(figures));
    QCOMPARE(heard.outcomes.size(), std::size_t{1});
  }

  // Going away with a press on its way: the release still follows it, after
  // the press's answer, before the session is closed.
  void goingWithAPressOnItsWaySendsItsRelease() {
    ScriptedPortal portal(R"({"pointer_ms": 300})");
    Heard heard;
    auto link = Granted(portal, heard);
    ClickTick(*link);
    QElapsedTimer going;
    going.start();
    link.reset();
    QVERIFY2(going.elapsed() >= 250, "the press's answer was not awaited");
    QTRY_VERIFY_WITH_TIMEOUT(portal.Lines().contains(QStringLiteral("Close")), kWaitMs);
    QStringList tail = portal.Lines();
    tail = tail.mid(tail.indexOf(QStringLiteral("Start")) + 1);
    QCOMPARE(tail, (QStringList{QStringLiteral("NotifyPointerButton 272 1 0"),
                                QStringLiteral("NotifyPointerButton 272 0 0"), QStringLiteral("Close")}));
    QCOMPARE(heard.outcomes.size(), std::size_t{1});
  }

  // Going while the portal answers nothing, with the program's own answer
  // limit: the release may not overtake a press that was never answered, so
  // the session is closed instead, which lets go of its buttons; the link
  // is gone after the let-go limit, not after the answers' limit.
  void goingWhileThePortalAnswersNothingTakesTheLetGoLimit() {
    ScriptedPortal portal(R"({"pointer_ms": "silent"})");
    QTRY_VERIFY_WITH_TIMEOUT(portal.Lines().contains(QStringLiteral("ready")), kWaitMs);
    Heard heard;
    auto link = std::make_unique<PortalLink>(1);
    link->Open(heard.Listener());
    QTRY_COMPARE_WITH_TIMEOUT(heard.outcomes.size(), std::size_t{1}, kWaitMs);
    QCOMPARE(int(heard.outcomes[0].first), int(Outcome::Granted));
    ClickTick(*link);
    QTRY_VERIFY_WITH_TIMEOUT(portal.Lines().contains(QStringLiteral("NotifyPointerButton 272 1 0")), kWaitMs);
    QElapsedTimer going;
    going.start();
    link.reset();
    const qint64 took = going.elapsed();
    const qint64 limit = PortalLink::kLetGoLimit.count();
    QVERIFY2(took >= limit * 3 / 4 && took <= limit + 3000, qPrintable(QStringLiteral("gone after %1 ms").arg(took)));
    QTRY_VERIFY_WITH_TIMEOUT(portal.Lines().contains(QStringLiteral("Close")), kWaitMs);
    QCOMPARE(portal.Starting(QStringLiteral("NotifyPointerButton 272 0")), QStringList());
  }
};

QTEST_GUILESS_MAIN(PortalLinkTest)
#include "PortalLinkTest.moc"
