/*
 * Runs one thread that owns a libdbus connection and serves it with poll instead of an event loop.
 * Each round runs the posted jobs, dispatches the messages already read, asks turn_ for the next
 * deadline, then sleeps until a watch is ready, the deadline comes or Wake writes to the eventfd.
 * Three mutexes guard the jobs, the connection and the watches separately, and none is held while
 * a job, the handler or turn_ runs.
 */
#include "PortalBus.h"

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace quiverly {

namespace {

// Deadlines lie seconds ahead at most; poll takes its timeout as an int.
constexpr std::chrono::milliseconds kLongestSleep{1000};

// Hang-ups and errors are not asked for, because poll reports them regardless.
short PollEvents(unsigned flags) {
  short events = 0;
  if ((flags & DBUS_WATCH_READABLE) != 0) events |= POLLIN;
  if ((flags & DBUS_WATCH_WRITABLE) != 0) events |= POLLOUT;
  return events;
}

unsigned WatchFlags(short revents) {
  unsigned flags = 0;
  if ((revents & POLLIN) != 0) flags |= DBUS_WATCH_READABLE;
  if ((revents & POLLOUT) != 0) flags |= DBUS_WATCH_WRITABLE;
  if ((revents & POLLHUP) != 0) flags |= DBUS_WATCH_HANGUP;
  if ((revents & POLLERR) != 0) flags |= DBUS_WATCH_ERROR;
  return flags;
}

}  // namespace

struct BusCallbacks {
  static dbus_bool_t AddWatch(DBusWatch* watch, void* data) {
    auto* bus = static_cast<PortalBus*>(data);
    {
      const std::lock_guard lock(bus->watchesMutex_);
      bus->watches_.push_back(watch);
    }
    bus->Wake();
    return TRUE;
  }
  static void RemoveWatch(DBusWatch* watch, void* data) {
    auto* bus = static_cast<PortalBus*>(data);
    const std::lock_guard lock(bus->watchesMutex_);
    std::erase(bus->watches_, watch);
  }
  // The watch's new state is not stored: WaitAndHandle asks each watch whether it is enabled
  // before it polls, so a new round is enough.
  static void ToggleWatch(DBusWatch* /*watch*/, void* data) { static_cast<PortalBus*>(data)->Wake(); }
  static void WakeUp(void* data) { static_cast<PortalBus*>(data)->Wake(); }
  static DBusHandlerResult Filter(DBusConnection* /*connection*/, DBusMessage* message, void* data) {
    static_cast<PortalBus*>(data)->handler_(message);
    // Leaves the message to libdbus's own handling as well.
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }
};

PortalBus::PortalBus(Handler handler, Turn turn)
    : handler_(std::move(handler)), turn_(std::move(turn)), wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Must come before the thread starts, since libdbus is then used from several threads.
  dbus_threads_init_default();
  thread_ = std::thread([this] { Run(); });
}

// The eventfd is closed only after the join, because the thread polls it until then.
PortalBus::~PortalBus() {
  {
    const std::lock_guard lock(jobsMutex_);
    stopping_ = true;
  }
  Wake();
  thread_.join();
  if (wake_ >= 0) close(wake_);
}

void PortalBus::Post(std::function<void()> job) {
  {
    const std::lock_guard lock(jobsMutex_);
    jobs_.push_back(std::move(job));
  }
  Wake();
}

// The eventfd keeps a count, so a wake-up written before the thread reaches poll still ends that
// poll at once, and several merge into one. Being non-blocking, the write never holds up the
// caller.
void PortalBus::Wake() const {
  const std::uint64_t one = 1;
  if (wake_ >= 0) [[maybe_unused]]
    const auto written = write(wake_, &one, sizeof one);
}

bool PortalBus::Connect() {
  if (connection_ != nullptr) return true;
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
  dbus_error_free(&error);
  if (connection == nullptr) return false;
  // By default libdbus ends the whole process when a bus connection is lost.
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  if (!dbus_connection_add_filter(connection, &BusCallbacks::Filter, this, nullptr) ||
      !dbus_connection_set_watch_functions(connection, &BusCallbacks::AddWatch, &BusCallbacks::RemoveWatch,
                                           &BusCallbacks::ToggleWatch, this, nullptr)) {
    // A private connection must be closed before its last reference goes.
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return false;
  }
  dbus_connection_set_wakeup_main_function(connection, &BusCallbacks::WakeUp, this, nullptr);
  const char* name = dbus_bus_get_unique_name(connection);
  // The connection is published last, once filter and watches are in place, so no other thread can
  // send on one half set up.
  const std::lock_guard lock(connectionMutex_);
  uniqueName_ = name != nullptr ? name : "";
  connection_ = connection;
  return true;
}

void PortalBus::Drop() {
  DBusConnection* connection = nullptr;
  {
    const std::lock_guard lock(connectionMutex_);
    // Taken out under the lock, so a Send on another thread either finishes first or finds no
    // connection; the closing then needs no lock.
    connection = std::exchange(connection_, nullptr);
    uniqueName_.clear();
  }
  if (connection == nullptr) return;
  dbus_connection_remove_filter(connection, &BusCallbacks::Filter, this);
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
  const std::lock_guard lock(watchesMutex_);
  watches_.clear();
}

void PortalBus::AddMatch(const std::string& rule) {
  if (connection_ != nullptr) dbus_bus_add_match(connection_, rule.c_str(), nullptr);
}

std::uint32_t PortalBus::Send(DBusMessage* message) {
  dbus_uint32_t serial = 0;
  {
    // Held through the send, so that Drop cannot close the connection meanwhile. A valid serial is
    // never 0, which leaves 0 free for failure.
    const std::lock_guard lock(connectionMutex_);
    if (connection_ != nullptr && !dbus_connection_send(connection_, message, &serial)) serial = 0;
  }
  // libdbus holds its own reference to a queued message, so the caller's is given up whether or
  // not it went.
  dbus_message_unref(message);
  return serial;
}

void PortalBus::Run() {
  for (;;) {
    std::vector<std::function<void()>> jobs;
    bool stopping = false;
    {
      const std::lock_guard lock(jobsMutex_);
      // Jobs run outside the lock so that they may Post themselves. stopping_ is read under the
      // same lock, so what was posted before the destructor set it still runs.
      jobs.swap(jobs_);
      stopping = stopping_;
    }
    for (const auto& job : jobs) job();
    if (connection_ != nullptr) {
      // Emptied before the sleep: messages already read into libdbus's queue would not make the
      // socket readable again.
      while (dbus_connection_dispatch(connection_) == DBUS_DISPATCH_DATA_REMAINS) {
      }
    }
    if (stopping) break;
    const std::optional<Clock::time_point> due = turn_();
    int sleepMs = -1;
    if (due) {
      // Rounded up, so that the thread does not wake just before the deadline and spin: 0.4 ms
      // left sleeps 1 ms, 2500 ms left sleeps 1000 and comes round again, and an overdue one
      // sleeps 0.
      sleepMs = static_cast<int>(std::clamp(std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()),
                                            std::chrono::milliseconds{0}, kLongestSleep)
                                     .count());
    }
    WaitAndHandle(sleepMs);
  }
  if (connection_ != nullptr) {
    dbus_connection_flush(connection_);
    Drop();
  }
}

void PortalBus::WaitAndHandle(int timeoutMs) {
  std::vector<pollfd> polled{{wake_, POLLIN, 0}};
  std::vector<DBusWatch*> watches;
  {
    const std::lock_guard lock(watchesMutex_);
    for (DBusWatch* watch : watches_) {
      if (!dbus_watch_get_enabled(watch)) continue;
      polled.push_back({dbus_watch_get_unix_fd(watch), PollEvents(dbus_watch_get_flags(watch)), 0});
      watches.push_back(watch);
    }
  }
  if (poll(polled.data(), polled.size(), timeoutMs) <= 0) return;
  if (polled[0].revents != 0) {
    std::uint64_t count = 0;
    // One read sets the count back to zero, however many wake-ups came.
    [[maybe_unused]] const auto read = ::read(wake_, &count, sizeof count);
  }
  for (std::size_t i = 0; i < watches.size(); ++i) {
    // Entry 0 of polled is the eventfd, so watch i stands at i + 1.
    if (polled[i + 1].revents == 0) continue;
    {
      // Handling an earlier one may have removed it.
      const std::lock_guard lock(watchesMutex_);
      if (std::find(watches_.begin(), watches_.end(), watches[i]) == watches_.end()) continue;
    }
    // Called without watchesMutex_, since libdbus may add or remove watches from within it and
    // those callbacks take that mutex.
    dbus_watch_handle(watches[i], WatchFlags(polled[i + 1].revents));
  }
}

}  // namespace quiverly
