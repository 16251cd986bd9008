#pragma once

#include <optional>
#include <string>

#include "TempDir.h"
#include "XSession.h"

// A D-Bus session bus of the test's own, for one private X server: services
// it starts (the accessibility bus among them) see only that server and a
// runtime folder of their own, and end with the bus.
class PrivateSessionBus {
 public:
  explicit PrivateSessionBus(const std::string& display);
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  [[nodiscard]] const std::string& Address() const { return address_; }
  [[nodiscard]] const std::string& RuntimeDir() const { return runtimeDir_.Path(); }

 private:
  TempDir runtimeDir_{"quiverly-bus"};
  std::string address_;
  std::optional<ChildProcess> daemon_;
};
