"""The test's own hands and eyes on a headless mutter: a Mutter RemoteDesktop
session of its own (pointer and keys, as a user's devices would send them)
linked to a ScreenCast of the monitor (for absolute pointer placement and
screenshots), and the session's idle time from org.gnome.Mutter.IdleMonitor."""

import os
import signal
import subprocess
import time

import dbus

MUTTER_RD = 'org.gnome.Mutter.RemoteDesktop'
MUTTER_SC = 'org.gnome.Mutter.ScreenCast'
BTN_LEFT = 272


class GnomeUser:
    def __init__(self, bus, loop_context):
        self.bus = bus
        self.context = loop_context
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
        self.wait(lambda: self.node is not None, 10, 'the screen cast stream')
        self.idle = dbus.Interface(bus.get_object('org.gnome.Mutter.IdleMonitor', '/org/gnome/Mutter/IdleMonitor/Core'),
                                   'org.gnome.Mutter.IdleMonitor')

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.context.iteration(False) or time.sleep(0.01)

    def wait(self, condition, seconds, what):
        end = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > end:
                raise TimeoutError('no ' + what + ' within %g s' % seconds)
            self.context.iteration(False) or time.sleep(0.01)

    def move_to(self, x, y):
        self.rd.NotifyPointerMotionAbsolute(self.stream, float(x), float(y))

    def click(self, x, y, away=None):
        """Clicks at (x, y); with `away`, the pointer leaves for there right
        after the release, before a program woken by the click can act."""
        # The window under the pointer takes a press only once the pointer
        # has entered it.
        self.move_to(x, y)
        self.pump(0.3)
        self.rd.NotifyPointerButton(BTN_LEFT, True)
        self.pump(0.05)
        self.rd.NotifyPointerButton(BTN_LEFT, False)
        if away:
            self.move_to(*away)
        self.pump(0.3)

    def key_down(self, keycode, pressed=True):
        """keycode: the evdev code of a key (as in linux/input-event-codes.h)."""
        self.rd.NotifyKeyboardKeycode(dbus.UInt32(keycode), pressed)

    def key(self, keycode):
        self.key_down(keycode)
        self.key_down(keycode, False)
        self.pump(0.1)

    def kill_owner(self, name):
        """Ends the process that owns a bus name, as a crash would."""
        bus_daemon = dbus.Interface(self.bus.get_object('org.freedesktop.DBus', '/org/freedesktop/DBus'),
                                    'org.freedesktop.DBus')
        os.kill(int(bus_daemon.GetConnectionUnixProcessID(name)), signal.SIGKILL)

    def idle_ms(self):
        return int(self.idle.GetIdletime())

    def screenshot(self, path):
        subprocess.run(['gst-launch-1.0', '-q', 'pipewiresrc', 'path=%d' % self.node, 'num-buffers=3', '!',
                        'videoconvert', '!', 'pngenc', 'snapshot=true', '!', 'filesink', 'location=' + path],
                       check=True, timeout=30)

    def close(self):
        try:
            self.rd.Stop()
        except dbus.DBusException:
            pass
