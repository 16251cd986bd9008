#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "RelativeDesktop.h"

namespace quiverly {

// The pointer through the compositor's EIS server, on the socket that the
// portal's ConnectToEIS handed over (libei, as a sender): the seat bound for
// the pointer and its buttons, and a device with both. Events go in order on
// the one socket, and none waits for an answer, so every tick goes when it
// is due. Not thread-safe, and libei is not either: it lives on the thread
// that made it, whose event loop reads the socket.
//
// Never a held button: a release asked for while the device is paused or gone
// goes as soon as a device resumes.
class EisPointer {
 public:
  // Called once, on that thread, when the socket has broken or the server
  // has let the client go: from its event loop, or from within the call that
  // found it out (Connect's too). The pointer is not destroyed from it.
  using Ended = std::function<void()>;

  // Whether this build speaks to EIS servers at all; without it the portal's
  // Notify calls carry the pointer.
  [[nodiscard]] static bool Built();
  // Takes the socket, also when it cannot be used; nullptr then.
  [[nodiscard]] static std::unique_ptr<EisPointer> Connect(int socket, Ended ended);

  EisPointer() = default;
  EisPointer(const EisPointer&) = delete;
  EisPointer& operator=(const EisPointer&) = delete;
  virtual ~EisPointer() = default;

  // A move or a press while a device takes them; the release of a press that went.
  [[nodiscard]] virtual bool Takes(PointerOperation operation) const = 0;
  virtual void MovePointerBy(double dx, double dy) = 0;
  virtual void SetLeftButton(bool pressed) = 0;
  // Before the program goes: a release still owed waits up to `limit` for
  // the device to resume, and goes.
  virtual void LetGo(std::chrono::milliseconds limit) = 0;
};

}  // namespace quiverly
