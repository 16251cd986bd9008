// The EIS pointer against an EIS server of the test's own (libeis) on a
// socket pair, in the test's thread and event loop: what a compositor may do
// between a press and its release, a server that ends mid-click, handshakes
// that never finish, and what the pointer does not ask for.

#include <dirent.h>
#include <fcntl.h>
#include <libeis.h>
#include <linux/input-event-codes.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "EisPointer.h"

using namespace quiverly;
using namespace std::chrono_literals;

namespace {

using Op = PointerOperation;

// Long enough for a loaded machine; each wait ends as soon as its condition holds.
constexpr int kWaitMs = 10000;

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') ++count;
    }
    closedir(dir);
  }
  // The directory's own.
  return count - 1;
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

std::uint32_t Capabilities(const QString& letters) {
  std::uint32_t caps = 0;
  for (const QChar letter : letters) {
    if (letter == QLatin1Char('p')) caps |= EIS_DEVICE_CAP_POINTER;
    if (letter == QLatin1Char('b')) caps |= EIS_DEVICE_CAP_BUTTON;
    if (letter == QLatin1Char('k')) caps |= EIS_DEVICE_CAP_KEYBOARD;
    if (letter == QLatin1Char('a')) caps |= EIS_DEVICE_CAP_POINTER_ABSOLUTE;
    if (letter == QLatin1Char('s')) caps |= EIS_DEVICE_CAP_SCROLL;
    if (letter == QLatin1Char('t')) caps |= EIS_DEVICE_CAP_TOUCH;
  }
  return caps;
}

constexpr eis_device_capability kAllCaps[] = {EIS_DEVICE_CAP_POINTER,  EIS_DEVICE_CAP_POINTER_ABSOLUTE,
                                              EIS_DEVICE_CAP_KEYBOARD, EIS_DEVICE_CAP_TOUCH,
                                              EIS_DEVICE_CAP_SCROLL,   EIS_DEVICE_CAP_BUTTON};

// One client's server, as a compositor keeps it: the button's state is the
// seat's, across the client's devices (a compositor that gives a device
// anew keeps its pressed buttons), and a client that has gone holds nothing.
class Server {
 public:
  struct Device {
    eis_device* handle = nullptr;
    std::uint32_t caps = 0;
    bool resumed = false;
    bool removed = false;
    // P a press, R a release; lower case when it came while the device was
    // paused or gone.
    QString buttons;
    int moves = 0;
    // Events of a capability the device lacks.
    int misplaced = 0;
  };
  struct Seat {
    eis_seat* handle = nullptr;
    bool bound = false;
    bool removed = false;
  };

  Server() : eis_(eis_new(nullptr)) {
    eis_log_set_priority(eis_, EIS_LOG_PRIORITY_ERROR);
    if (eis_setup_backend_fd(eis_) == 0) clientEnd_ = eis_backend_fd_add_client(eis_);
    notifier_ = std::make_unique<QSocketNotifier>(eis_get_fd(eis_), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] { Dispatch(); });
  }
  ~Server() { Close(); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The client's end, once.
  int TakeClientEnd() { return std::exchange(clientEnd_, -1); }
  // At the client's CONNECT: let go at once instead of taking it.
  void Refuse() { refuse_ = true; }
  // Dispatched only by hand while quiet.
  void Quiet(bool quiet = true) { notifier_->setEnabled(!quiet); }

  void Dispatch() {
    if (eis_ == nullptr) return;
    eis_dispatch(eis_);
    while (eis_event* event = eis_get_event(eis_)) {
      Handle(event);
      eis_event_unref(event);
    }
  }

  // Dispatches until `done` holds or the time is up (in the event loop, or
  // on a thread of its own while the test's is blocked).
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until || eis_ == nullptr) return done();
      pollfd socket{eis_get_fd(eis_), POLLIN, 0};
      if (poll(&socket, 1, 10) > 0) Dispatch();
    }
    return true;
  }

  // A round trip to the client: what either sent before has arrived.
  bool Sync() {
    if (client_ == nullptr || clientGone_ || eis_ == nullptr) return false;
    struct eis_ping* ping = eis_client_new_ping(client_);
    eis_ping(ping);
    const bool answered = QTest::qWaitFor([&] { return pongs_.count(ping) > 0 || clientGone_; }, kWaitMs);
    const bool ponged = pongs_.erase(ping) > 0;
    eis_ping_unref(ping);
    return answered && ponged;
  }

  bool AddSeat(const std::string& name, std::uint32_t caps) {
    if (client_ == nullptr || seats_.count(name) > 0) return false;
    Seat& seat = seats_[name];
    seat.handle = eis_client_new_seat(client_, name.c_str());
    for (const eis_device_capability cap : kAllCaps) {
      if ((caps & cap) != 0) eis_seat_configure_capability(seat.handle, cap);
    }
    eis_seat_add(seat.handle);
    return true;
  }
  bool RemoveSeat(const std::string& name) {
    const auto seat = seats_.find(name);
    if (seat == seats_.end()) return false;
    for (auto& [deviceName, device] : devices_) {
      if (eis_device_get_seat(device.handle) == seat->second.handle) device.removed = true;
    }
    eis_seat_remove(seat->second.handle);
    seat->second.removed = true;
    return true;
  }
  [[nodiscard]] bool Bound(const std::string& name) const {
    const auto seat = seats_.find(name);
    return seat != seats_.end() && seat->second.bound;
  }

  bool AddDevice(const std::string& name, const std::string& seatName, const QString& caps) {
    const auto seat = seats_.find(seatName);
    if (seat == seats_.end() || devices_.count(name) > 0) return false;
    Device& device = devices_[name];
    device.caps = Capabilities(caps);
    device.handle = eis_seat_new_device(seat->second.handle);
    eis_device_configure_name(device.handle, name.c_str());
    eis_device_configure_type(device.handle, EIS_DEVICE_TYPE_VIRTUAL);
    for (const eis_device_capability cap : kAllCaps) {
      if ((device.caps & cap) != 0) eis_device_configure_capability(device.handle, cap);
    }
    // Two screens side by side.
    if (caps.contains(QLatin1Char('r'))) {
      for (const std::uint32_t x : {0u, 1920u}) {
        eis_region* region = eis_device_new_region(device.handle);
        eis_region_set_size(region, 1920, 1080);
        eis_region_set_offset(region, x, 0);
        eis_region_add(region);
        eis_region_unref(region);
      }
    }
    eis_device_add(device.handle);
    return true;
  }
  bool Resume(const std::string& name) {
    return Set(name, [](Device& device) { device.resumed = true; });
  }
  bool Pause(const std::string& name) {
    return Set(name, [](Device& device) { device.resumed = false; });
  }
  bool Remove(const std::string& name) {
    return Set(name, [](Device& device) {
      device.resumed = false;
      device.removed = true;
    });
  }

  // Lets the client go, as a compositor does when the session ends.
  void Disconnect() {
    if (client_ != nullptr && !clientGone_) eis_client_disconnect(client_);
    clientGone_ = true;
  }
  // The server gone without a word: its end of the socket closed.
  void Close() {
    if (eis_ == nullptr) return;
    notifier_.reset();
    for (auto& [name, device] : devices_) device.handle = eis_device_unref(device.handle);
    for (auto& [name, seat] : seats_) seat.handle = eis_seat_unref(seat.handle);
    if (client_ != nullptr) client_ = eis_client_unref(client_);
    eis_ = eis_unref(eis_);
    if (clientEnd_ >= 0) close(std::exchange(clientEnd_, -1));
    clientGone_ = true;
  }

  [[nodiscard]] bool Connected() const { return client_ != nullptr; }
  [[nodiscard]] bool ClientGone() const { return clientGone_; }
  [[nodiscard]] const std::map<std::string, Device>& Devices() const { return devices_; }
  [[nodiscard]] const std::map<std::string, Seat>& Seats() const { return seats_; }
  // The left button's presses not released, on the seat.
  [[nodiscard]] int Held() const { return clientGone_ ? 0 : held_; }
  [[nodiscard]] int StrayReleases() const { return strayReleases_; }

  // Each device's buttons, "A:PR B:", and moves, "A:1 B:0".
  [[nodiscard]] QString Buttons() const {
    QStringList logs;
    for (const auto& [name, device] : devices_) logs.append(QString::fromStdString(name) + u':' + device.buttons);
    return logs.join(u' ');
  }
  [[nodiscard]] QString Moves() const {
    QStringList moves;
    for (const auto& [name, device] : devices_) {
      moves.append(QString::fromStdString(name) + u':' + QString::number(device.moves));
    }
    return moves.join(u' ');
  }
  [[nodiscard]] int Misplaced() const {
    int misplaced = 0;
    for (const auto& [name, device] : devices_) misplaced += device.misplaced;
    return misplaced;
  }

 private:
  template <typename Change>
  bool Set(const std::string& name, Change change) {
    const auto device = devices_.find(name);
    if (device == devices_.end() || device->second.removed) return false;
    change(device->second);
    if (device->second.removed) {
      eis_device_remove(device->second.handle);
    } else if (device->second.resumed) {
      eis_device_resume(device->second.handle);
    } else {
      eis_device_pause(device->second.handle);
    }
    return true;
  }

  Device* Find(eis_device* handle) {
    for (auto& [name, device] : devices_) {
      if (device.handle == handle) return &device;
    }
    return nullptr;
  }

  void Handle(eis_event* event) {
    switch (eis_event_get_type(event)) {
      case EIS_EVENT_CLIENT_CONNECT: {
        eis_client* client = eis_event_get_client(event);
        if (refuse_) {
          eis_client_disconnect(client);
          clientGone_ = true;
          break;
        }
        client_ = eis_client_ref(client);
        eis_client_connect(client_);
        break;
      }
      case EIS_EVENT_CLIENT_DISCONNECT:
        clientGone_ = true;
        break;
      case EIS_EVENT_SEAT_BIND:
        for (auto& [name, seat] : seats_) {
          if (seat.handle == eis_event_get_seat(event)) {
            seat.bound = eis_event_seat_has_capability(event, EIS_DEVICE_CAP_POINTER) &&
                         eis_event_seat_has_capability(event, EIS_DEVICE_CAP_BUTTON);
          }
        }
        break;
      case EIS_EVENT_PONG:
        pongs_.insert(eis_event_pong_get_ping(event));
        break;
      case EIS_EVENT_POINTER_MOTION:
        if (Device* device = Find(eis_event_get_device(event))) {
          ++device->moves;
          if ((device->caps & EIS_DEVICE_CAP_POINTER) == 0 || !device->resumed) ++device->misplaced;
        }
        break;
      case EIS_EVENT_BUTTON_BUTTON:
        if (Device* device = Find(eis_event_get_device(event))) {
          if (eis_event_button_get_button(event) != BTN_LEFT) ++device->misplaced;
          if ((device->caps & EIS_DEVICE_CAP_BUTTON) == 0) ++device->misplaced;
          const bool press = eis_event_button_get_is_press(event);
          QChar kind = press ? u'P' : u'R';
          if (!device->resumed) kind = kind.toLower();
          device->buttons += kind;
          if (press) {
            ++held_;
          } else if (held_ > 0) {
            --held_;
          } else {
            ++strayReleases_;
          }
        }
        break;
      default:
        break;
    }
  }

  eis* eis_;
  int clientEnd_ = -1;
  std::unique_ptr<QSocketNotifier> notifier_;
  eis_client* client_ = nullptr;
  bool refuse_ = false;
  bool clientGone_ = false;
  std::map<std::string, Seat> seats_;
  std::map<std::string, Device> devices_;
  std::set<struct eis_ping*> pongs_;
  int held_ = 0;
  int strayReleases_ = 0;
};

}  // namespace

class EisPointerTest : public QObject {
  Q_OBJECT

 private:
  // One step of a row, on the server (then a round trip) or the pointer.
  // Returns false with the reason in `why`.
  // A pointer connected to `server` that has gone through `steps`; none,
  // with the test failed, when one of them did not hold.
  static std::unique_ptr<EisPointer> Stepped(Server& server, int& endedTold, const QStringList& steps) {
    std::unique_ptr<EisPointer> pointer = EisPointer::Connect(server.TakeClientEnd(), [&endedTold] { ++endedTold; });
    if (!pointer) {
      QTest::qFail("no pointer for the server's socket", __FILE__, __LINE__);
      return nullptr;
    }
    if (!QTest::qWaitFor([&server] { return server.Connected(); }, kWaitMs)) {
      QTest::qFail("the handshake did not finish", __FILE__, __LINE__);
      return nullptr;
    }
    for (const QString& step : steps) {
      QString why;
      if (!Step(server, *pointer, endedTold, step, why)) {
        QTest::qFail(qPrintable(step + QStringLiteral(": ") + why), __FILE__, __LINE__);
        return nullptr;
      }
    }
    return pointer;
  }

  static bool Step(Server& server, EisPointer& pointer, const int& endedTold, const QString& step, QString& why) {
    const QStringList word = step.split(u' ', Qt::SkipEmptyParts);
    const auto arg = [&](qsizetype i) { return i < word.size() ? word[i].toStdString() : std::string(); };
    bool done = true;
    bool sync = true;
    if (word[0] == u"seat") {
      done = server.AddSeat(arg(1), Capabilities(word.value(2)));
    } else if (word[0] == u"unseat") {
      done = server.RemoveSeat(arg(1));
    } else if (word[0] == u"bound") {
      done = QTest::qWaitFor([&] { return server.Bound(arg(1)); }, kWaitMs);
    } else if (word[0] == u"device") {
      done = server.AddDevice(arg(1), arg(2), word.value(3));
    } else if (word[0] == u"resume") {
      done = server.Resume(arg(1));
    } else if (word[0] == u"pause") {
      done = server.Pause(arg(1));
    } else if (word[0] == u"remove") {
      done = server.Remove(arg(1));
    } else if (word[0] == u"disconnect") {
      server.Disconnect();
      sync = false;
    } else if (word[0] == u"close") {
      server.Close();
      sync = false;
    } else if (word[0] == u"ended") {
      done = QTest::qWaitFor([&] { return endedTold > 0; }, kWaitMs);
      sync = false;
    } else if (word[0] == u"move") {
      // As a tick moves and clicks: each asked first.
      if (pointer.Takes(Op::Move)) pointer.MovePointerBy(3, -2);
    } else if (word[0] == u"press") {
      if (pointer.Takes(Op::Press)) pointer.SetLeftButton(true);
    } else if (word[0] == u"release") {
      if (pointer.Takes(Op::Release)) pointer.SetLeftButton(false);
    } else if (word[0] == u"takes") {
      // m, p, r: what the pointer takes now; "-" nothing.
      QString takes;
      if (pointer.Takes(Op::Move)) takes += u'm';
      if (pointer.Takes(Op::Press)) takes += u'p';
      if (pointer.Takes(Op::Release)) takes += u'r';
      if (takes.isEmpty()) takes = QStringLiteral("-");
      done = takes == word.value(1);
      if (!done) why = QStringLiteral("takes %1").arg(takes);
      sync = false;
    } else if (word[0] == u"buttons") {
      // What the server has had so far: "A:PR B:".
      done = server.Buttons() == word.mid(1).join(u' ');
      if (!done) why = QStringLiteral("buttons %1").arg(server.Buttons());
      sync = false;
    } else {
      why = QStringLiteral("no such step");
      return false;
    }
    if (done && sync && !server.ClientGone() && !server.Sync()) {
      why = QStringLiteral("no round trip after it");
      return false;
    }
    if (!done && why.isEmpty()) why = QStringLiteral("the server could not");
    return done;
  }

  // The program closing: LetGo(limit), while the server, on a thread of its
  // own, carries out `later` after `after`. How long LetGo took.
  static std::chrono::milliseconds LetGo(Server& server, EisPointer& pointer, std::chrono::milliseconds limit,
                                         std::chrono::milliseconds after, const QStringList& later) {
    std::atomic<bool> stop{false};
    std::thread pump([&] {
      const auto start = std::chrono::steady_clock::now();
      server.PumpUntil([&] { return std::chrono::steady_clock::now() - start >= after || stop; }, limit + 60s);
      for (const QString& step : later) {
        const QStringList word = step.split(u' ', Qt::SkipEmptyParts);
        if (word[0] == u"resume") server.Resume(word.value(1).toStdString());
        if (word[0] == u"device") {
          server.AddDevice(word.value(1).toStdString(), word.value(2).toStdString(), word.value(3));
        }
      }
      server.PumpUntil([&] { return stop.load(); }, limit + 60s);
    });
    const auto start = std::chrono::steady_clock::now();
    pointer.LetGo(limit);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // What LetGo sent last reaches the server.
    QTest::qWait(0);
    std::this_thread::sleep_for(100ms);
    stop = true;
    pump.join();
    return took;
  }

 private slots:
  // Each row: the server's steps and the pointer's, and at its end what each
  // device had; always no button left held on the seat, no release without
  // its press, nothing on a device without its capability or while paused,
  // and the end told as many times as the row says, once at most.
  void faultsBetweenAPressAndItsRelease_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("buttons");
    QTest::addColumn<QString>("moves");
    QTest::addColumn<int>("ended");
    // The server's usual start: a seat with the pointer and its buttons,
    // bound, and a device on it resumed.
    const QStringList start = {QStringLiteral("seat main pbk"), QStringLiteral("bound main"),
                               QStringLiteral("device A main pb"), QStringLiteral("resume A")};
    const auto rows = [&](const char* name, QStringList steps, const char* buttons, const char* moves, int ended) {
      QTest::newRow(name) << steps << QString::fromUtf8(buttons) << QString::fromUtf8(moves) << ended;
    };
    rows("whole clicks and moves",
         start + QStringList{"takes mp", "move", "press", "takes r", "release", "takes mp", "press", "release", "move"},
         "A:PRPR", "A:2", 0);
    rows("paused between a press and its release",
         start + QStringList{"press", "pause A", "takes r", "release", "takes -", "move", "press", "buttons A:P",
                             "resume A", "buttons A:PR", "takes mp", "press", "release"},
         "A:PRPR", "A:0", 0);
    rows("paused twice, resumed once",
         start + QStringList{"press", "pause A", "release", "resume A", "pause A", "resume A", "press", "release"},
         "A:PRPR", "A:0", 0);
    rows("removed between a press and its release, a new device",
         start + QStringList{"press", "remove A", "release", "takes -", "device B main pb",
                             "buttons A:P B:", "resume B", "buttons A:P B:R", "takes mp", "press", "release", "move"},
         "A:P B:RPR", "A:0 B:1", 0);
    rows("paused, then removed, before the release; a new device",
         start + QStringList{"press", "pause A", "release", "remove A", "device B main pb", "resume B"}, "A:P B:R",
         "A:0 B:0", 0);
    rows("the seat removed mid-click, another seat offered",
         start + QStringList{"press", "unseat main", "release", "takes -", "seat other pb", "bound other",
                             "device B other pb", "resume B", "press", "release"},
         "A:P B:RPR", "A:0 B:0", 0);
    rows("the client let go by the server mid-click",
         start + QStringList{"press", "disconnect", "release", "move", "press", "takes -"}, "A:P", "A:0", 1);
    rows("the client let go by the server between clicks",
         start + QStringList{"press", "release", "disconnect", "ended", "takes -", "press", "move"}, "A:PR", "A:0", 1);
    rows("the server's socket closed mid-click",
         start + QStringList{"press", "close", "release", "move", "press", "takes -"}, "A:P", "A:0", 1);
    // What the pointer does not ask for.
    rows("a second seat, its device first",
         QStringList{"seat main pb", "bound main", "seat other pb", "device X other pb", "resume X", "device A main pb",
                     "resume A", "move", "press", "release"},
         "A:PR X:", "A:1 X:0", 0);
    rows("a seat without the pointer first",
         QStringList{"seat keys k", "seat main pb", "bound main", "device A main pb", "resume A", "press", "release"},
         "A:PR", "A:0", 0);
    rows("a keyboard, a pointer without buttons and buttons without a pointer first",
         QStringList{"seat main pbk", "bound main", "device K main k", "resume K", "device P main p", "resume P",
                     "device Q main b", "resume Q", "device A main pb", "resume A", "move", "press", "release"},
         "A:PR K: P: Q:", "A:1 K:0 P:0 Q:0", 0);
    rows("a device never resumed, another resumed",
         QStringList{"seat main pb", "bound main", "device A main pb", "device B main pb", "resume B", "move", "press",
                     "release"},
         "A: B:PR", "A:0 B:1", 0);
    rows("devices removed that the pointer never took",
         start +
             QStringList{"device K main k", "device P main p", "resume P", "press", "remove K", "remove P", "release"},
         "A:PR K: P:", "A:0 K:0 P:0", 0);
    rows("regions, absolute and scroll beside the pointer",
         QStringList{"seat main pbsa", "bound main", "device A main pbsar", "resume A", "move", "press", "release"},
         "A:PR", "A:1", 0);
  }
  void faultsBetweenAPressAndItsRelease() {
    QFETCH(QStringList, steps);
    QFETCH(QString, buttons);
    QFETCH(QString, moves);
    QFETCH(int, ended);
    Server server;
    int endedTold = 0;
    std::unique_ptr<EisPointer> pointer = Stepped(server, endedTold, steps);
    if (!pointer) return;
    // Whatever the socket still brings, the end is told no more than once.
    QTest::qWait(200);
    QCOMPARE(server.Buttons(), buttons);
    QCOMPARE(server.Moves(), moves);
    QCOMPARE(server.Held(), 0);
    QCOMPARE(server.StrayReleases(), 0);
    QCOMPARE(server.Misplaced(), 0);
    QCOMPARE(endedTold, ended);
    // Gone, the pointer lets the server know.
    pointer.reset();
    QTRY_VERIFY_WITH_TIMEOUT(server.ClientGone(), kWaitMs);
    QCOMPARE(endedTold, ended);
  }

  // The program closing with a release owed: it goes if the device resumes
  // (or a new one comes) within LetGo's limit, and LetGo returns then; it
  // waits no longer than its limit for one that does not; and not at all
  // once the server has gone.
  void letGoBeforeTheProgramEnds_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("limitMs");
    QTest::addColumn<int>("afterMs");
    QTest::addColumn<QStringList>("later");
    QTest::addColumn<QString>("buttons");
    QTest::addColumn<bool>("waitsItsLimit");
    const QStringList start = {QStringLiteral("seat main pb"), QStringLiteral("bound main"),
                               QStringLiteral("device A main pb"), QStringLiteral("resume A")};
    QTest::newRow("resumed") << start + QStringList{"press"} << 20000 << 0 << QStringList() << QStringLiteral("A:PR")
                             << false;
    QTest::newRow("paused, resumed within the limit") << start + QStringList{"press", "pause A"} << 20000 << 300
                                                      << QStringList{"resume A"} << QStringLiteral("A:PR") << false;
    QTest::newRow("removed, a new device within the limit")
        << start + QStringList{"press", "remove A"} << 20000 << 300 << QStringList{"device B main pb", "resume B"}
        << QStringLiteral("A:P B:R") << false;
    QTest::newRow("paused, not resumed within the limit")
        << start + QStringList{"press", "pause A"} << 600 << 0 << QStringList() << QStringLiteral("A:P") << true;
    QTest::newRow("paused, resumed after the limit") << start + QStringList{"press", "pause A"} << 600 << 3000
                                                     << QStringList{"resume A"} << QStringLiteral("A:P") << true;
    QTest::newRow("the server gone") << start + QStringList{"press", "close"} << 20000 << 0 << QStringList()
                                     << QStringLiteral("A:P") << false;
  }
  void letGoBeforeTheProgramEnds() {
    QFETCH(QStringList, steps);
    QFETCH(int, limitMs);
    QFETCH(int, afterMs);
    QFETCH(QStringList, later);
    QFETCH(QString, buttons);
    QFETCH(bool, waitsItsLimit);
    Server server;
    int endedTold = 0;
    std::unique_ptr<EisPointer> pointer = Stepped(server, endedTold, steps);
    if (!pointer) return;
    const std::chrono::milliseconds limit(limitMs);
    const auto took = LetGo(server, *pointer, limit, std::chrono::milliseconds(afterMs), later);
    if (waitsItsLimit) {
      // Within a tenth below (a millisecond's rounding) and well within a
      // busy machine's lateness above.
      QVERIFY2(took >= limit * 9 / 10, qPrintable(QString::number(took.count())));
      QVERIFY2(took <= limit + 2500ms, qPrintable(QString::number(took.count())));
    } else {
      QVERIFY2(took <= limit / 4, qPrintable(QString::number(took.count())));
    }
    QCOMPARE(server.Buttons(), buttons);
    QCOMPARE(server.StrayReleases(), 0);
    QCOMPARE(server.Misplaced(), 0);
    QVERIFY(endedTold <= 1);
    pointer.reset();
    server.PumpUntil([&] { return server.ClientGone(); }, std::chrono::milliseconds(kWaitMs));
    QVERIFY(server.ClientGone());
    QCOMPARE(server.Held(), 0);
  }

  // A server that stops reading for a while (as a busy compositor does)
  // while the pointer moves, on a socket handed over with or without
  // O_NONBLOCK: the moves do not wait for the server, and all arrive.
  void aServerThatStopsReading_data() {
    QTest::addColumn<bool>("blocking");
    QTest::newRow("handed over non-blocking") << false;
    QTest::newRow("handed over blocking") << true;
  }
  void aServerThatStopsReading() {
    QFETCH(bool, blocking);
    Server server;
    const int socket = server.TakeClientEnd();
    const int flags = fcntl(socket, F_GETFL);
    QVERIFY(flags >= 0);
    QCOMPARE(fcntl(socket, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK), 0);
    int endedTold = 0;
    std::unique_ptr<EisPointer> pointer = EisPointer::Connect(socket, [&] { ++endedTold; });
    QVERIFY(pointer);
    QTRY_VERIFY_WITH_TIMEOUT(server.Connected(), kWaitMs);
    for (const char* step : {"seat main pb", "bound main", "device A main pb", "resume A"}) {
      QString why;
      QVERIFY2(Step(server, *pointer, endedTold, QString::fromUtf8(step), why), qPrintable(why));
    }
    // Some megabytes of moves, far more than the socket holds; the server
    // reads again after a pause much longer than they take to go.
    constexpr int kMoves = 20000;
    constexpr auto kPause = 4000ms;
    server.Quiet();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      const auto start = std::chrono::steady_clock::now();
      while (std::chrono::steady_clock::now() - start < kPause && !stop) std::this_thread::sleep_for(10ms);
      while (!stop) server.PumpUntil([&] { return stop.load(); }, 100ms);
    });
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kMoves; ++i) {
      if (pointer->Takes(Op::Move)) pointer->MovePointerBy(1, 0);
    }
    const auto took = std::chrono::steady_clock::now() - start;
    stop = true;
    reader.join();
    server.Quiet(false);
    QVERIFY2(took < kPause / 2,
             qPrintable(QString::number(std::chrono::duration_cast<std::chrono::milliseconds>(took).count())));
    QTRY_COMPARE_WITH_TIMEOUT(server.Moves(), QStringLiteral("A:%1").arg(kMoves), kWaitMs);
    QCOMPARE(server.Misplaced(), 0);
    QCOMPARE(endedTold, 0);
  }

  // A handshake that never finishes, many times over: the end told once where
  // the socket ends (Connect's nullptr tells it too), and nothing kept per try,
  // neither a descriptor nor memory.
  void handshakesThatNeverFinish_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("ended");
    QTest::newRow("nobody answers") << QStringLiteral("silent") << 0;
    QTest::newRow("nobody answers, the socket closed") << QStringLiteral("silent, closed") << 1;
    QTest::newRow("the socket closed before Connect") << QStringLiteral("silent, closed before") << 1;
    QTest::newRow("the server's first word, then nothing") << QStringLiteral("libeis, not dispatched") << 0;
    QTest::newRow("the server's first word, then its end closed") << QStringLiteral("libeis, closed") << 1;
    QTest::newRow("the server's first word, its end closed before Connect")
        << QStringLiteral("libeis, closed before") << 1;
    QTest::newRow("the server refuses the client") << QStringLiteral("libeis, refused") << 1;
  }
  void handshakesThatNeverFinish() {
    QFETCH(QString, server);
    QFETCH(int, ended);
    const auto tryOnce = [&]() -> QString {
      int endedTold = 0;
      const auto end = [&endedTold] { ++endedTold; };
      std::unique_ptr<EisPointer> pointer;
      // The server's end, which its row closes before Connect, after it, or
      // leaves open while the pointer goes.
      std::unique_ptr<Server> eis;
      int peer = -1;
      int socket = -1;
      if (server.startsWith(QLatin1String("libeis"))) {
        eis = std::make_unique<Server>();
        if (server.endsWith(QLatin1String("refused"))) {
          eis->Refuse();
        } else {
          eis->Quiet();
        }
        socket = eis->TakeClientEnd();
      } else {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return QStringLiteral("no socket pair");
        socket = pair[0];
        peer = pair[1];
      }
      if (socket < 0) return QStringLiteral("no socket");
      const auto closeServer = [&] {
        if (eis) eis->Close();
        if (peer >= 0) close(std::exchange(peer, -1));
      };
      if (server.endsWith(QLatin1String("closed before"))) closeServer();
      pointer = EisPointer::Connect(socket, end);
      if (!pointer) ++endedTold;
      // The client's part of the handshake on its way, unread or refused.
      QTest::qWait(5);
      if (server.endsWith(QLatin1String("closed"))) closeServer();
      if (ended > 0) static_cast<void>(QTest::qWaitFor([&] { return endedTold > 0; }, kWaitMs));
      QTest::qWait(5);
      pointer.reset();
      closeServer();
      if (endedTold != ended) return QStringLiteral("the end told %1 times").arg(endedTold);
      return QString();
    };
    // The first tries make what is made once (Qt's, libei's, the allocator's).
    for (int i = 0; i < 5; ++i) QCOMPARE(tryOnce(), QString());
    const int descriptors = OpenDescriptors();
    const std::size_t heap = HeapInUse();
    constexpr int kTries = 50;
    for (int i = 0; i < kTries; ++i) QCOMPARE(tryOnce(), QString());
    const int descriptorsAfter = OpenDescriptors();
    const std::size_t heapAfter = HeapInUse();
    const long long grown = static_cast<long long>(heapAfter) - static_cast<long long>(heap);
    qInfo("%d tries: %d descriptors open before, %d after; the heap in use grown by %lld bytes", kTries, descriptors,
          descriptorsAfter, grown);
    QCOMPARE(descriptorsAfter, descriptors);
    // A context kept per try is a few kilobytes; what the allocator and Qt
    // keep over fifty tries, much less than one. (Under the sanitizers the
    // allocator tells nothing here, and LeakSanitizer tells at the end.)
    QVERIFY2(grown < 1024, qPrintable(QString::number(grown)));
  }
};

QTEST_GUILESS_MAIN(EisPointerTest)
#include "EisPointerTest.moc"
