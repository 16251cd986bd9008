/*
 * Runs a dbus-daemon that holds the write end of a pipe, and blocks until it has printed one full
 * line there, which becomes the bus address.
 */
#include "SessionBus.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

PrivateSessionBus::PrivateSessionBus(const std::string& display) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  daemon_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nosyslog",
                                           "--print-address=" + std::to_string(fds[1])},
                  std::vector<std::string>{"DISPLAY=" + display, "XDG_RUNTIME_DIR=" + RuntimeDir()},
                  std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "WAYLAND_DISPLAY"}, false,
                  fds[1]);
  // With this copy closed, a daemon that exits leaves no writer: read then returns 0 and the loop
  // ends at once, not at the deadline.
  close(fds[1]);
  const auto deadline = Clock::now() + milliseconds(20000);
  pollfd waitFor{fds[0], POLLIN, 0};
  // The line may come in pieces, so only its newline shows that the address is whole.
  while (address_.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || poll(&waitFor, 1, static_cast<int>(left)) <= 0) break;
    char buffer[256];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    address_.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (address_.find('\n') == std::string::npos) throw std::runtime_error("dbus-daemon did not report an address");
  address_.resize(address_.find('\n'));
}
