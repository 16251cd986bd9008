// A window of the test's own on a Wayland compositor: one plain white
// xdg-shell surface that reports, one line each, the pointer events it gets:
//   ready | enter X Y | leave | motion X Y | button CODE 1|0 MICROSECONDS
// X and Y are surface coordinates; a button's microseconds are when the probe
// got it, on the monotonic clock. Lines go to the file descriptor FD, or to
// standard output without one. With --fullscreen the surface asks to cover
// the output, for compositors that place a window where a test cannot know.
// With --hole X,Y,W,H that rectangle of the surface takes no pointer input:
// a window under it there (a close button) can be clicked while the probe
// stays on top and watching.
// Usage: pointer-probe [--fullscreen] [--hole X,Y,W,H] [FD]

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "xdg-shell-client-protocol.h"

namespace {

struct Probe {
  FILE* out = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  wl_pointer* pointer = nullptr;
  xdg_wm_base* wmBase = nullptr;
  wl_surface* surface = nullptr;
  wl_buffer* buffer = nullptr;
  int width = 0;
  int height = 0;
  int pendingWidth = 0;
  int pendingHeight = 0;
  bool ready = false;
  int hole[4] = {0, 0, 0, 0};  // x, y, width, height
};

void Report(Probe& probe, const char* format, auto... values) {
  std::fprintf(probe.out, format, values...);
  std::fputc('\n', probe.out);
  std::fflush(probe.out);
}

wl_buffer* WhiteBuffer(Probe& probe, int width, int height) {
  const int stride = width * 4;
  const int size = stride * height;
  const int fd = memfd_create("pointer-probe", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, size) != 0) std::exit(2);
  void* pixels = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (pixels == MAP_FAILED) std::exit(2);
  std::memset(pixels, 0xff, static_cast<std::size_t>(size));
  munmap(pixels, static_cast<std::size_t>(size));
  wl_shm_pool* pool = wl_shm_create_pool(probe.shm, fd, size);
  wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  return buffer;
}

void OnEnter(void* data, wl_pointer*, uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
  Report(*static_cast<Probe*>(data), "enter %.3f %.3f", wl_fixed_to_double(x), wl_fixed_to_double(y));
}
void OnLeave(void* data, wl_pointer*, uint32_t, wl_surface*) { Report(*static_cast<Probe*>(data), "leave"); }
void OnMotion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
  Report(*static_cast<Probe*>(data), "motion %.3f %.3f", wl_fixed_to_double(x), wl_fixed_to_double(y));
}
void OnButton(void* data, wl_pointer*, uint32_t, uint32_t, uint32_t button, uint32_t state) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  Report(*static_cast<Probe*>(data), "button %u %u %lld", button, state,
         static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
}
void OnAxis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) {}
// Version 1 of the seat: no frame or axis-detail events come. Members that
// newer libwayland adds stay null.
constexpr wl_pointer_listener kPointerListener = [] {
  wl_pointer_listener listener{};
  listener.enter = OnEnter;
  listener.leave = OnLeave;
  listener.motion = OnMotion;
  listener.button = OnButton;
  listener.axis = OnAxis;
  return listener;
}();

// A seat whose only pointers are virtual ones loses the pointer with the
// last of them, and its old wl_pointer stays dead when a new one comes.
void OnCapabilities(void* data, wl_seat* seat, uint32_t capabilities) {
  auto& probe = *static_cast<Probe*>(data);
  const bool hasPointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
  if (hasPointer && probe.pointer == nullptr) {
    probe.pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(probe.pointer, &kPointerListener, data);
  } else if (!hasPointer && probe.pointer != nullptr) {
    wl_pointer_destroy(probe.pointer);
    probe.pointer = nullptr;
  }
}
void OnSeatName(void*, wl_seat*, const char*) {}
constexpr wl_seat_listener kSeatListener{OnCapabilities, OnSeatName};

void OnPing(void*, xdg_wm_base* wmBase, uint32_t serial) { xdg_wm_base_pong(wmBase, serial); }
constexpr xdg_wm_base_listener kWmBaseListener{OnPing};

void OnToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
  auto& probe = *static_cast<Probe*>(data);
  probe.pendingWidth = width > 0 ? width : 400;
  probe.pendingHeight = height > 0 ? height : 300;
}
void OnClose(void*, xdg_toplevel*) { std::exit(0); }
constexpr xdg_toplevel_listener kToplevelListener{
    .configure = OnToplevelConfigure, .close = OnClose, .configure_bounds = nullptr, .wm_capabilities = nullptr};

void OnSurfaceConfigure(void* data, xdg_surface* xdgSurface, uint32_t serial) {
  auto& probe = *static_cast<Probe*>(data);
  xdg_surface_ack_configure(xdgSurface, serial);
  if (probe.buffer == nullptr || probe.pendingWidth != probe.width || probe.pendingHeight != probe.height) {
    if (probe.buffer != nullptr) wl_buffer_destroy(probe.buffer);
    probe.width = probe.pendingWidth;
    probe.height = probe.pendingHeight;
    probe.buffer = WhiteBuffer(probe, probe.width, probe.height);
    wl_surface_attach(probe.surface, probe.buffer, 0, 0);
    wl_surface_damage(probe.surface, 0, 0, probe.width, probe.height);
    if (probe.hole[2] > 0 && probe.hole[3] > 0) {
      wl_region* input = wl_compositor_create_region(probe.compositor);
      wl_region_add(input, 0, 0, probe.width, probe.height);
      wl_region_subtract(input, probe.hole[0], probe.hole[1], probe.hole[2], probe.hole[3]);
      wl_surface_set_input_region(probe.surface, input);
      wl_region_destroy(input);
    }
  }
  wl_surface_commit(probe.surface);
  if (!probe.ready) Report(probe, "ready");
  probe.ready = true;
}
constexpr xdg_surface_listener kSurfaceListener{OnSurfaceConfigure};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto& probe = *static_cast<Probe*>(data);
  const auto bind = [&](const wl_interface& wanted, uint32_t version) {
    return std::strcmp(interface, wanted.name) == 0 ? wl_registry_bind(registry, name, &wanted, version) : nullptr;
  };
  if (void* p = bind(wl_compositor_interface, 4)) probe.compositor = static_cast<wl_compositor*>(p);
  if (void* p = bind(wl_shm_interface, 1)) probe.shm = static_cast<wl_shm*>(p);
  if (void* p = bind(xdg_wm_base_interface, 1)) probe.wmBase = static_cast<xdg_wm_base*>(p);
  if (probe.seat == nullptr) {
    if (void* p = bind(wl_seat_interface, 1)) {
      probe.seat = static_cast<wl_seat*>(p);
      wl_seat_add_listener(probe.seat, &kSeatListener, &probe);
    }
  }
}
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}
constexpr wl_registry_listener kRegistryListener{OnGlobal, OnGlobalRemove};

}  // namespace

int main(int argc, char* argv[]) {
  Probe probe;
  probe.out = stdout;
  bool fullscreen = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fullscreen") == 0) {
      fullscreen = true;
    } else if (std::strcmp(argv[i], "--hole") == 0 && i + 1 < argc) {
      int* hole = probe.hole;
      if (std::sscanf(argv[++i], "%d,%d,%d,%d", &hole[0], &hole[1], &hole[2], &hole[3]) != 4) return 2;
    } else {
      probe.out = fdopen(std::atoi(argv[i]), "w");
    }
  }
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr || probe.out == nullptr) return 2;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &probe);
  wl_display_roundtrip(display);
  if (probe.compositor == nullptr || probe.shm == nullptr || probe.wmBase == nullptr || probe.seat == nullptr) return 2;
  xdg_wm_base_add_listener(probe.wmBase, &kWmBaseListener, nullptr);

  probe.surface = wl_compositor_create_surface(probe.compositor);
  xdg_surface* xdgSurface = xdg_wm_base_get_xdg_surface(probe.wmBase, probe.surface);
  xdg_surface_add_listener(xdgSurface, &kSurfaceListener, &probe);
  xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdgSurface);
  xdg_toplevel_add_listener(toplevel, &kToplevelListener, &probe);
  xdg_toplevel_set_title(toplevel, "pointer-probe");
  xdg_toplevel_set_app_id(toplevel, "pointer-probe");
  if (fullscreen) xdg_toplevel_set_fullscreen(toplevel, nullptr);
  wl_surface_commit(probe.surface);

  while (wl_display_dispatch(display) >= 0) {
  }
  return 1;  // the compositor went away
}
