"""What Plasma's shell offers other programs and a headless KWin lacks: a
notification server (org.freedesktop.Notifications) and the tray's watcher
(org.kde.StatusNotifierWatcher), so that KDE's programs find them as they
would in a Plasma session. It shows nothing: each notification and each tray
item is written as a line to standard output, and the tray items stay listed
in the watcher's RegisteredStatusNotifierItems, where the test finds them to
act on them as a user clicking the tray would.

Usage: plasma-shell-stand-in.py   (on the session bus; runs until killed)"""

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = 'org.kde.StatusNotifierWatcher'
NOTIFICATIONS = 'org.freedesktop.Notifications'


def say(*words):
    print(*words, flush=True)


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, '/org/freedesktop/Notifications')
        self.last = 0

    @dbus.service.method(NOTIFICATIONS, in_signature='susssasa{sv}i', out_signature='u')
    def Notify(self, app, replaces, _icon, summary, body, _actions, _hints, _timeout):
        self.last = int(replaces) or self.last + 1
        say('notification', self.last, repr(str(app)), repr(str(summary)), repr(str(body)))
        return dbus.UInt32(self.last)

    @dbus.service.method(NOTIFICATIONS, in_signature='u')
    def CloseNotification(self, id_):
        say('notification-closed', int(id_))
        self.NotificationClosed(id_, dbus.UInt32(3))

    @dbus.service.method(NOTIFICATIONS, out_signature='as')
    def GetCapabilities(self):
        return ['body', 'actions']

    @dbus.service.method(NOTIFICATIONS, out_signature='ssss')
    def GetServerInformation(self):
        return ('plasma-shell-stand-in', 'Quiverly tests', '1', '1.2')

    @dbus.service.signal(NOTIFICATIONS, signature='uu')
    def NotificationClosed(self, id_, reason):
        pass

    @dbus.service.signal(NOTIFICATIONS, signature='us')
    def ActionInvoked(self, id_, action):
        pass


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, '/StatusNotifierWatcher')
        self.bus = bus
        self.items = []
        bus.add_signal_receiver(self.owner_changed, 'NameOwnerChanged', 'org.freedesktop.DBus')

    @dbus.service.method(WATCHER, in_signature='s', sender_keyword='sender')
    def RegisterStatusNotifierItem(self, service, sender=None):
        # An item names its bus name, or only its path on the caller's connection.
        item = sender + service if service.startswith('/') else service + '/StatusNotifierItem'
        if item not in self.items:
            self.items.append(item)
            say('tray-item', item)
            self.StatusNotifierItemRegistered(item)

    @dbus.service.method(WATCHER, in_signature='s')
    def RegisterStatusNotifierHost(self, _service):
        pass

    @dbus.service.signal(WATCHER, signature='s')
    def StatusNotifierItemRegistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature='s')
    def StatusNotifierItemUnregistered(self, item):
        pass

    @dbus.service.signal(WATCHER, signature='')
    def StatusNotifierHostRegistered(self):
        pass

    def owner_changed(self, name, _old, new):
        if new:
            return
        for item in [i for i in self.items if i.split('/', 1)[0] == name]:
            self.items.remove(item)
            say('tray-item-gone', item)
            self.StatusNotifierItemUnregistered(item)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature='s', out_signature='a{sv}')
    def GetAll(self, _interface):
        # A host is there: otherwise KDE's items fall back to the X11 tray.
        return {'RegisteredStatusNotifierItems': dbus.Array(self.items, signature='s'),
                'IsStatusNotifierHostRegistered': True, 'ProtocolVersion': dbus.Int32(0)}


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    keep = [Notifications(bus), Watcher(bus)]
    names = [dbus.service.BusName(name, bus) for name in (NOTIFICATIONS, WATCHER)]
    say('ready')
    GLib.MainLoop().run()
    del keep, names


if __name__ == '__main__':
    sys.exit(main())
