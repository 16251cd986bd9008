#include "PortalProbe.h"

#include <dbus/dbus.h>

#include <memory>

#include "PortalMessages.h"

namespace quiverly {

namespace {

// Starting the portals on first use takes a moment on a loaded machine.
constexpr int kProbeTimeoutMs = 10000;

struct ConnectionClose {
  void operator()(DBusConnection* connection) const {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
  }
};
struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};

}  // namespace

std::optional<std::uint32_t> RemoteDesktopPortalVersion() {
  DBusError error;
  dbus_error_init(&error);
  // A private connection, so that Qt's own connection later starts clean.
  const std::unique_ptr<DBusConnection, ConnectionClose> bus(dbus_bus_get_private(DBUS_BUS_SESSION, &error));
  if (!bus) {
    dbus_error_free(&error);
    return std::nullopt;
  }
  dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);
  const std::unique_ptr<DBusMessage, MessageUnref> call(portal::RemoteDesktopVersion());
  if (!call) return std::nullopt;
  const std::unique_ptr<DBusMessage, MessageUnref> reply(
      dbus_connection_send_with_reply_and_block(bus.get(), call.get(), kProbeTimeoutMs, &error));
  dbus_error_free(&error);
  if (!reply) return std::nullopt;
  return portal::ReadVersion(reply.get());
}

}  // namespace quiverly
