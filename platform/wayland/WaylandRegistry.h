#pragma once

#include <cstdint>
#include <span>

struct wl_display;
struct wl_interface;

namespace quiverly {

// A global that a client looks for in the compositor's registry: the first
// one of its interface offered at `version` or later, bound at `version`, or
// only noted when `bindAs` is empty.
struct WantedGlobal {
  const char* name = nullptr;  // the interface's name in the registry
  std::uint32_t version = 1;
  const wl_interface* bindAs = nullptr;
  // Filled in by the walk.
  bool offered = false;
  void* proxy = nullptr;

  [[nodiscard]] static WantedGlobal Bound(const wl_interface& interface, std::uint32_t version);
  [[nodiscard]] static WantedGlobal Listed(const char* name) { return {.name = name}; }
};

// The one walk of the registry for every client: one round trip, after which
// each wanted global is offered and bound, or not. False when the connection
// broke on the way; nothing stays bound then.
bool FindGlobals(wl_display* display, std::span<WantedGlobal> wanted);

// One global bound, of type Proxy; nullptr when not offered.
template <typename Proxy>
[[nodiscard]] Proxy* BindGlobal(wl_display* display, const wl_interface& interface, std::uint32_t version) {
  WantedGlobal wanted = WantedGlobal::Bound(interface, version);
  if (!FindGlobals(display, {&wanted, 1})) return nullptr;
  return static_cast<Proxy*>(wanted.proxy);
}

}  // namespace quiverly
