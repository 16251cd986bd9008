#include "EisPointer.h"

#include <fcntl.h>
#include <libei.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cstdint>
#include <cstring>
#include <utility>

#include "EisButton.h"

namespace quiverly {

namespace {

struct ContextUnref {
  void operator()(ei* context) const { ei_unref(context); }
};
struct SeatUnref {
  void operator()(ei_seat* seat) const { ei_seat_unref(seat); }
};
struct DeviceUnref {
  void operator()(ei_device* device) const { ei_device_unref(device); }
};
struct EventUnref {
  void operator()(ei_event* event) const { ei_event_unref(event); }
};

// Whether the server has closed its end, also with data still to read.
bool PeerGone(int socket) {
  pollfd end{socket, POLLRDHUP, 0};
  return poll(&end, 1, 0) != 0 && (end.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Whether two descriptors are the one socket: libei closes its own when it
// gives the socket up.
bool SameSocket(int a, int b) {
  struct stat first {};
  struct stat second {};
  return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// libei 1.3.901 (Debian 13) crashes when a context is torn down, or reads
// its socket's end, before the server's `connection` message: ei_disconnect,
// which ei_unref calls first, hands the connection it does not have yet to
// ei_connection_remove_pending_callbacks. Such a context is never dispatched
// once the server has gone, which a copy of its socket shows, and is given
// that message itself before it is freed.
class LibeiPointer final : public EisPointer {
 public:
  LibeiPointer(std::unique_ptr<ei, ContextUnref> context, int socket, int socketCopy, Ended ended)
      : context_(std::move(context)),
        socket_(socket),
        socketCopy_(socketCopy),
        ended_(std::move(ended)),
        notifier_(ei_get_fd(context_.get()), QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_, [this] { Dispatch(); });
    // The server may have spoken before the notifier watched.
    Dispatch();
  }

  ~LibeiPointer() override {
    notifier_.setEnabled(false);
    device_.reset();
    seat_.reset();
    int answer = -1;
    if (!connected_ && !disconnected_ && !Answer(answer)) {
      // libei gave its socket up after a failed write, or the answer found
      // no way in: the context is left, and only its descriptors are closed.
      close(ei_get_fd(context_.get()));
      if (SameSocket(socket_, socketCopy_)) close(socket_);
      static_cast<void>(context_.release());
    }
    context_.reset();
    if (answer >= 0) close(answer);
    close(socketCopy_);
  }

  [[nodiscard]] bool Takes(PointerOperation operation) const override { return button_.Takes(operation); }

  void MovePointerBy(double dx, double dy) override {
    if (!button_.Takes(PointerOperation::Move)) return;
    Emulate([&] { ei_device_pointer_motion(device_.get(), dx, dy); });
  }

  void SetLeftButton(bool pressed) override {
    if (pressed) {
      if (!button_.Takes(PointerOperation::Press)) return;
      button_.Pressed();
      SendButton(true);
    } else if (button_.Takes(PointerOperation::Release) && button_.ReleaseAsked()) {
      SendButton(false);
    }
  }

  void LetGo(std::chrono::milliseconds limit) override {
    // A click whose press went is finished before the program goes.
    SetLeftButton(false);
    const auto until = std::chrono::steady_clock::now() + limit;
    while (button_.ReleaseOwed() && !endedTold_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd socket{ei_get_fd(context_.get()), POLLIN, 0};
      if (poll(&socket, 1, static_cast<int>(left.count())) > 0) Dispatch();
    }
  }

 private:
  void Dispatch() {
    if (endedTold_) return;
    if (!connected_ && PeerGone(socketCopy_)) {
      End();
      return;
    }
    ei_dispatch(context_.get());
    while (const std::unique_ptr<ei_event, EventUnref> event{ei_get_event(context_.get())}) Handle(event.get());
  }

  void Handle(ei_event* event) {
    switch (ei_event_get_type(event)) {
      case EI_EVENT_CONNECT:
        connected_ = true;
        break;
      case EI_EVENT_SEAT_ADDED: {
        ei_seat* seat = ei_event_get_seat(event);
        if (!seat_ && ei_seat_has_capability(seat, EI_DEVICE_CAP_POINTER) &&
            ei_seat_has_capability(seat, EI_DEVICE_CAP_BUTTON)) {
          seat_.reset(ei_seat_ref(seat));
          ei_seat_bind_capabilities(seat_.get(), EI_DEVICE_CAP_POINTER, EI_DEVICE_CAP_BUTTON, nullptr);
        }
        break;
      }
      case EI_EVENT_SEAT_REMOVED:
        if (ei_event_get_seat(event) == seat_.get()) seat_.reset();
        break;
      case EI_EVENT_DEVICE_ADDED:
        if (!device_ && Suits(ei_event_get_device(event))) device_.reset(ei_device_ref(ei_event_get_device(event)));
        break;
      case EI_EVENT_DEVICE_RESUMED: {
        // The server may resume another of its devices than the one taken first.
        ei_device* device = ei_event_get_device(event);
        if (device != device_.get()) {
          if (resumed_ || !Suits(device)) break;
          device_.reset(ei_device_ref(device));
        }
        resumed_ = true;
        if (button_.Resumed()) SendButton(false);
        break;
      }
      case EI_EVENT_DEVICE_PAUSED:
        if (ei_event_get_device(event) == device_.get()) {
          resumed_ = false;
          button_.Paused();
        }
        break;
      case EI_EVENT_DEVICE_REMOVED:
        if (ei_event_get_device(event) == device_.get()) {
          // A release still owed goes to the next device the server offers:
          // a server that gives its device anew keeps the seat's button down,
          // and to one that let go of it with the device it changes nothing.
          resumed_ = false;
          button_.Paused();
          device_.reset();
        }
        break;
      case EI_EVENT_DISCONNECT:
        disconnected_ = true;
        End();
        break;
      default:
        break;
    }
  }

  // A device of the seat bound that takes the pointer and its buttons.
  [[nodiscard]] bool Suits(ei_device* device) const {
    return seat_ && ei_device_get_seat(device) == seat_.get() &&
           ei_device_has_capability(device, EI_DEVICE_CAP_POINTER) &&
           ei_device_has_capability(device, EI_DEVICE_CAP_BUTTON);
  }

  // The server's `connection` (ei_handshake's event 2: a serial, the new
  // object's id in the server's range, version 1) on a socket put in the
  // place of the server's under the number that libei reads; its epoll still
  // watches the server's socket, which the copy keeps open and a shutdown
  // makes readable. A context that had it already finds no handshake object
  // to give it to, and skips it. `end` is the socket's other end, to close
  // once the context has gone.
  [[nodiscard]] bool Answer(int& end) {
    if (!SameSocket(socket_, socketCopy_)) return false;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return false;
    const std::uint64_t handshake = 0;
    const std::uint32_t lengthAndOpcode[2] = {32, 2};
    const std::uint32_t serial = 0;
    const std::uint64_t connection = 0xff00000000000001;
    const std::uint32_t version = 1;
    unsigned char message[32];
    std::memcpy(message, &handshake, 8);
    std::memcpy(message + 8, lengthAndOpcode, 8);
    std::memcpy(message + 16, &serial, 4);
    std::memcpy(message + 20, &connection, 8);
    std::memcpy(message + 28, &version, 4);
    if (send(pair[1], message, sizeof message, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof message) ||
        dup2(pair[0], socket_) < 0) {
      close(pair[0]);
      close(pair[1]);
      return false;
    }
    close(pair[0]);
    shutdown(socketCopy_, SHUT_RD);
    ei_dispatch(context_.get());
    while (const std::unique_ptr<ei_event, EventUnref> event{ei_get_event(context_.get())}) {
    }
    end = pair[1];
    return true;
  }

  void SendButton(bool pressed) {
    Emulate([&] { ei_device_button_button(device_.get(), BTN_LEFT, pressed); });
  }

  // Each call's events in an emulation of their own: libeis 1.3.901 (Debian
  // 13) pauses only a device that is not emulating, and the compositor's
  // pause is kept then.
  template <typename Events>
  void Emulate(Events events) {
    ei_device_start_emulating(device_.get(), ++sequence_);
    events();
    ei_device_frame(device_.get(), ei_now(context_.get()));
    ei_device_stop_emulating(device_.get());
    // A write that fails makes libei give its socket up without a word.
    if (PeerGone(socketCopy_)) End();
  }

  void End() {
    button_.Paused();
    notifier_.setEnabled(false);
    if (endedTold_) return;
    endedTold_ = true;
    if (ended_) ended_();
  }

  std::unique_ptr<ei, ContextUnref> context_;
  int socket_;
  int socketCopy_;
  bool connected_ = false;
  bool disconnected_ = false;
  Ended ended_;
  bool endedTold_ = false;
  QSocketNotifier notifier_;
  std::unique_ptr<ei_seat, SeatUnref> seat_;
  std::unique_ptr<ei_device, DeviceUnref> device_;
  bool resumed_ = false;
  std::uint32_t sequence_ = 0;
  EisButton button_;
};

}  // namespace

bool EisPointer::Built() { return true; }

std::unique_ptr<EisPointer> EisPointer::Connect(int socket, Ended ended) {
  // libei reads until a read comes short and writes until the socket is
  // full, which on a blocking socket would stop the program; and the first
  // dispatch, in the setup, would read the end of a server already gone.
  const int flags = fcntl(socket, F_GETFL);
  std::unique_ptr<ei, ContextUnref> context(ei_new_sender(nullptr));
  if (!context || flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0 || PeerGone(socket)) {
    close(socket);
    return nullptr;
  }
  const int socketCopy = dup(socket);
  if (socketCopy < 0) {
    close(socket);
    return nullptr;
  }
  ei_configure_name(context.get(), "Quiverly");
  // The context owns the socket from here, also when it fails.
  if (ei_setup_backend_fd(context.get(), socket) != 0) {
    close(socketCopy);
    return nullptr;
  }
  return std::make_unique<LibeiPointer>(std::move(context), socket, socketCopy, std::move(ended));
}

}  // namespace quiverly
