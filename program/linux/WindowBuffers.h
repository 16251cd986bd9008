#pragma once

namespace quiverly {

// Before the application object exists, once the Qt platform is chosen: on
// Wayland, keeps Qt from setting up its OpenGL buffers, which load the GPU
// driver stack (EGL, Mesa, and on software rendering LLVM: some 50 MB) for a
// window that is drawn in shared memory and never uses OpenGL. Before Qt 6.8,
// Qt draws its own window frame only while that set-up stands, so there it is
// left to Qt where the compositor does not draw the frames itself (GNOME). A
// choice the user made in QT_WAYLAND_CLIENT_BUFFER_INTEGRATION stands.
void KeepWaylandWindowInSharedMemory();

}  // namespace quiverly
