#include "EisPointer.h"

#include <libei.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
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

// libei 1.3.901 (Debian 13) crashes when a context whose handshake has not
// finished is torn down, or reads the socket's end: such a context is never
// dispatched at the end of its socket, which a copy of it shows, and never
// freed.
class LibeiPointer final : public EisPointer {
 public:
  LibeiPointer(std::unique_ptr<ei, ContextUnref> context, int socketCopy, Ended ended)
      : context_(std::move(context)),
        socketCopy_(socketCopy),
        ended_(std::move(ended)),
        notifier_(ei_get_fd(context_.get()), QSocketNotifier::Read) {
    QObject::connect(&notifier_, &QSocketNotifier::activated, &notifier_, [this] { Dispatch(); });
    // The server may have spoken before the notifier watched.
    Dispatch();
  }

  ~LibeiPointer() override {
    close(socketCopy_);
    if (!connected_) static_cast<void>(context_.release());
  }

  [[nodiscard]] bool Takes(PointerOperation operation) const override { return button_.Takes(operation); }

  void MovePointerBy(double dx, double dy) override {
    if (!button_.Takes(PointerOperation::Move)) return;
    ei_device_pointer_motion(device_.get(), dx, dy);
    ei_device_frame(device_.get(), ei_now(context_.get()));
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
    if (!connected_ && SocketEnded()) {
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
      case EI_EVENT_SEAT_ADDED:
        if (!seat_) {
          seat_.reset(ei_seat_ref(ei_event_get_seat(event)));
          ei_seat_bind_capabilities(seat_.get(), EI_DEVICE_CAP_POINTER, EI_DEVICE_CAP_BUTTON, nullptr);
        }
        break;
      case EI_EVENT_SEAT_REMOVED:
        if (ei_event_get_seat(event) == seat_.get()) seat_.reset();
        break;
      case EI_EVENT_DEVICE_ADDED: {
        ei_device* device = ei_event_get_device(event);
        if (!device_ && ei_device_has_capability(device, EI_DEVICE_CAP_POINTER) &&
            ei_device_has_capability(device, EI_DEVICE_CAP_BUTTON)) {
          device_.reset(ei_device_ref(device));
        }
        break;
      }
      case EI_EVENT_DEVICE_RESUMED:
        if (ei_event_get_device(event) == device_.get()) {
          ei_device_start_emulating(device_.get(), ++sequence_);
          if (button_.Resumed()) SendButton(false);
        }
        break;
      case EI_EVENT_DEVICE_PAUSED:
        if (ei_event_get_device(event) == device_.get()) button_.Paused();
        break;
      case EI_EVENT_DEVICE_REMOVED:
        if (ei_event_get_device(event) == device_.get()) {
          // A release still owed goes to the next device the server offers.
          button_.Paused();
          device_.reset();
        }
        break;
      case EI_EVENT_DISCONNECT:
        End();
        break;
      default:
        break;
    }
  }

  [[nodiscard]] bool SocketEnded() const {
    char byte = 0;
    const ssize_t read = recv(socketCopy_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return read == 0 || (read < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
  }

  void SendButton(bool pressed) {
    ei_device_button_button(device_.get(), BTN_LEFT, pressed);
    ei_device_frame(device_.get(), ei_now(context_.get()));
  }

  void End() {
    button_.Paused();
    notifier_.setEnabled(false);
    if (endedTold_) return;
    endedTold_ = true;
    if (ended_) ended_();
  }

  std::unique_ptr<ei, ContextUnref> context_;
  int socketCopy_;
  bool connected_ = false;
  Ended ended_;
  bool endedTold_ = false;
  QSocketNotifier notifier_;
  std::unique_ptr<ei_seat, SeatUnref> seat_;
  std::unique_ptr<ei_device, DeviceUnref> device_;
  std::uint32_t sequence_ = 0;
  EisButton button_;
};

}  // namespace

bool EisPointer::Built() { return true; }

std::unique_ptr<EisPointer> EisPointer::Connect(int socket, Ended ended) {
  std::unique_ptr<ei, ContextUnref> context(ei_new_sender(nullptr));
  if (!context) {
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
  return std::make_unique<LibeiPointer>(std::move(context), socketCopy, std::move(ended));
}

}  // namespace quiverly
