#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct DBusConnection;
struct DBusMessage;
struct DBusWatch;

namespace quiverly {

// A private connection to the session bus on plain libdbus, served by a
// thread of its own. Messages come in on that thread, which may send the next
// call at once, with no hop through another thread or an event loop; any
// thread may send. Nothing here waits for an answer.
class PortalBus {
 public:
  using Clock = std::chrono::steady_clock;
  // On the bus thread, for every message that comes in.
  using Handler = std::function<void(DBusMessage* message)>;
  // On the bus thread, each time round its loop: ends what is overdue and
  // says by when the loop must come round again, if at all.
  using Turn = std::function<std::optional<Clock::time_point>()>;

  PortalBus(Handler handler, Turn turn);
  PortalBus(const PortalBus&) = delete;
  PortalBus& operator=(const PortalBus&) = delete;
  // Runs the jobs still posted, sends what is queued and stops the thread.
  ~PortalBus();

  // Runs `job` on the bus thread.
  void Post(std::function<void()> job);

  // On the bus thread: connects unless connected. False when there is no
  // session bus.
  bool Connect();
  [[nodiscard]] const std::string& UniqueName() const { return uniqueName_; }
  // On the bus thread: the connection has gone; the next Connect makes a new one.
  void Drop();
  // On the bus thread: asks the bus for the messages `rule` matches, without
  // waiting for it to agree; the bus handles it before any later call.
  void AddMatch(const std::string& rule);

  // From any thread; takes the message. The call's serial, for its answer, or
  // 0 when there is no connection.
  std::uint32_t Send(DBusMessage* message);

 private:
  void Run();
  void Wake() const;
  // Waits for the connection, a wake-up or the timeout (-1: none) and reads
  // and writes what is ready.
  void WaitAndHandle(int timeoutMs);

  // libdbus's callbacks.
  friend struct BusCallbacks;

  Handler handler_;
  Turn turn_;
  int wake_ = -1;

  std::mutex jobsMutex_;
  std::vector<std::function<void()>> jobs_;
  bool stopping_ = false;

  // Sending from other threads reads it while the bus thread may replace it.
  std::mutex connectionMutex_;
  DBusConnection* connection_ = nullptr;
  std::string uniqueName_;

  // libdbus adds and toggles them from whichever thread sends.
  std::mutex watchesMutex_;
  std::vector<DBusWatch*> watches_;

  std::thread thread_;
};

}  // namespace quiverly
