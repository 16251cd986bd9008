/*
 * Walks the registry once: the listener matches each announced global against the caller's wanted
 * list and writes the results straight into it.
 */
#include "WaylandRegistry.h"

#include <wayland-client.h>

#include <cstring>

namespace quiverly {

namespace {

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version) {
  for (WantedGlobal& wanted : *static_cast<std::span<WantedGlobal>*>(data)) {
    // An entry already offered is skipped, so a second global of its interface cannot replace the
    // first.
    if (wanted.offered || version < wanted.version || std::strcmp(interface, wanted.name) != 0) continue;
    wanted.offered = true;
    // Bound at the wanted version, not the offered one: wanting 2 where 5 is offered binds 2.
    if (wanted.bindAs != nullptr) wanted.proxy = wl_registry_bind(registry, name, wanted.bindAs, wanted.version);
  }
}

void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kRegistryListener{OnGlobal, OnGlobalRemove};

}  // namespace

WantedGlobal WantedGlobal::Bound(const wl_interface& interface, std::uint32_t version) {
  return {.name = interface.name, .version = version, .bindAs = &interface};
}

bool FindGlobals(wl_display* display, std::span<WantedGlobal> wanted) {
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &wanted);
  const bool listed = wl_display_roundtrip(display) >= 0;
  wl_registry_destroy(registry);
  if (listed) return true;
  // The connection may break after some globals were bound; their proxies are released here.
  for (WantedGlobal& global : wanted) {
    if (global.proxy != nullptr) wl_proxy_destroy(static_cast<wl_proxy*>(global.proxy));
    global.proxy = nullptr;
    global.offered = false;
  }
  return false;
}

}  // namespace quiverly
