"""The test's own hands and eyes on a headless mutter: a Mutter RemoteDesktop
session of its own (pointer and keys, as a user's devices would send them)
linked to a ScreenCast of the monitor (for absolute pointer placement and
screenshots), the session's idle time from org.gnome.Mutter.IdleMonitor, and
a second mouse of the user's through the portal (PortalHand). What the test
sees of the pointer and of the windows' controls is in desktop_user."""

import os
import signal
import subprocess
import time

import dbus

from desktop_user import BTN_LEFT, pump, wait

MUTTER_RD = 'org.gnome.Mutter.RemoteDesktop'
MUTTER_SC = 'org.gnome.Mutter.ScreenCast'
PORTAL = 'org.freedesktop.portal.Desktop'
PORTAL_PATH = '/org/freedesktop/portal/desktop'


class GnomeUser:
    def __init__(self, bus):
        self.bus = bus
        rd = dbus.Interface(bus.get_object(MUTTER_RD, '/org/gnome/Mutter/RemoteDesktop'), MUTTER_RD)
        path = rd.CreateSession()
        self.rd = dbus.Interface(bus.get_object(MUTTER_RD, path), MUTTER_RD + '.Session')
        session_id = dbus.Interface(bus.get_object(MUTTER_RD, path), 'org.freedesktop.DBus.Properties').Get(
            MUTTER_RD + '.Session', 'SessionId')
        sc = dbus.Interface(bus.get_object(MUTTER_SC, '/org/gnome/Mutter/ScreenCast'), MUTTER_SC)
        sc_path = sc.CreateSession({'remote-desktop-session-id': session_id})
        self.sc = dbus.Interface(bus.get_object(MUTTER_SC, sc_path), MUTTER_SC + '.Session')
        self.stream = self.sc.RecordMonitor('', {'cursor-mode': dbus.UInt32(1)})
        self.node = None

        def added(node):
            self.node = int(node)

        bus.add_signal_receiver(added, 'PipeWireStreamAdded', MUTTER_SC + '.Stream', None, self.stream)
        self.rd.Start()
        wait(lambda: self.node is not None, 10, 'the screen cast stream')
        self.idle = dbus.Interface(bus.get_object('org.gnome.Mutter.IdleMonitor', '/org/gnome/Mutter/IdleMonitor/Core'),
                                   'org.gnome.Mutter.IdleMonitor')

    def move_to(self, x, y):
        self.rd.NotifyPointerMotionAbsolute(self.stream, float(x), float(y))

    def click(self, x, y, away=None):
        """Clicks at (x, y); with `away`, the pointer leaves for there right
        after the release, before a program woken by the click can act."""
        # The window under the pointer takes a press only once the pointer
        # has entered it.
        self.move_to(x, y)
        pump(0.3)
        self.rd.NotifyPointerButton(BTN_LEFT, True)
        pump(0.05)
        self.rd.NotifyPointerButton(BTN_LEFT, False)
        if away:
            self.move_to(*away)
        pump(0.3)

    def key_down(self, keycode, pressed=True):
        """keycode: the evdev code of a key (as in linux/input-event-codes.h)."""
        self.rd.NotifyKeyboardKeycode(dbus.UInt32(keycode), pressed)

    def key(self, keycode):
        self.key_down(keycode)
        self.key_down(keycode, False)
        pump(0.1)

    def owner_pid(self, name):
        """The process that owns a bus name."""
        bus_daemon = dbus.Interface(self.bus.get_object('org.freedesktop.DBus', '/org/freedesktop/DBus'),
                                    'org.freedesktop.DBus')
        return int(bus_daemon.GetConnectionUnixProcessID(name))

    def kill_owner(self, name):
        """Ends the process that owns a bus name, as a crash would."""
        bus_daemon = dbus.Interface(self.bus.get_object('org.freedesktop.DBus', '/org/freedesktop/DBus'),
                                    'org.freedesktop.DBus')
        os.kill(int(bus_daemon.GetConnectionUnixProcessID(name)), signal.SIGKILL)

    def idle_ms(self):
        return int(self.idle.GetIdletime())

    def screenshot(self, path, seconds=30):
        """The stream brings frames only while something on the screen changes."""
        subprocess.run(['gst-launch-1.0', '-q', 'pipewiresrc', 'path=%d' % self.node, 'num-buffers=3', '!',
                        'videoconvert', '!', 'pngenc', 'snapshot=true', '!', 'filesink', 'location=' + path],
                       check=True, timeout=seconds)

    def close(self):
        try:
            self.rd.Stop()
        except dbus.DBusException:
            pass


class PortalHand:
    """A second mouse of the user's: a pointer of its own on the seat, through
    a RemoteDesktop session of its own that the portal grants as it grants
    Quiverly's, moved by steps as a mouse moves, not to places. Its calls
    wait for their answers, so they reach mutter in order."""

    def __init__(self, bus, answer):
        """`answer` answers the consent dialog that Start brings."""
        self.bus = bus
        self.rd = dbus.Interface(bus.get_object(PORTAL, PORTAL_PATH), 'org.freedesktop.portal.RemoteDesktop')
        self.requests = 0
        self.at = None
        results = self.request(lambda options: self.rd.CreateSession(options), session=True)
        self.session = dbus.ObjectPath(results['session_handle'])
        self.request(lambda options: self.rd.SelectDevices(self.session, dict(options, types=dbus.UInt32(2))))
        self.request(lambda options: self.rd.Start(self.session, '', options), answer)

    def request(self, call, answer=None, session=False):
        """A request's results once the portal has granted it."""
        self.requests += 1
        token = 'hand%d' % self.requests
        sender = self.bus.get_unique_name()[1:].replace('.', '_')
        path = '%s/request/%s/%s' % (PORTAL_PATH, sender, token)
        response = {}
        match = self.bus.add_signal_receiver(lambda code, results: response.update(code=int(code), results=results),
                                             'Response', 'org.freedesktop.portal.Request', None, path)
        options = {'handle_token': token}
        if session:
            options['session_handle_token'] = token
        call(dbus.Dictionary(options, signature='sv'))
        if answer:
            answer()
        wait(lambda: response, 30, "the portal's response")
        match.remove()
        if response['code'] != 0:
            raise RuntimeError("the portal refused the hand's request (%d)" % response['code'])
        return response['results']

    def place(self, x, y):
        """Where the pointer is now, put there by someone else."""
        self.at = (x, y)

    def move_to(self, x, y):
        """The step from where the pointer is to (x, y)."""
        self.rd.NotifyPointerMotion(self.session, dbus.Dictionary({}, signature='sv'), float(x - self.at[0]),
                                    float(y - self.at[1]))
        self.at = (x, y)

    def button(self, pressed):
        self.rd.NotifyPointerButton(self.session, dbus.Dictionary({}, signature='sv'), dbus.Int32(BTN_LEFT),
                                    dbus.UInt32(1 if pressed else 0))

    def click(self, hold):
        """A click with the button held `hold` seconds; when the press and the
        release went (monotonic seconds)."""
        pressed = time.monotonic()
        self.button(True)
        pump(hold)
        released = time.monotonic()
        self.button(False)
        return pressed, released

    def close(self):
        try:
            dbus.Interface(self.bus.get_object(PORTAL, self.session), 'org.freedesktop.portal.Session').Close()
        except dbus.DBusException:
            pass
