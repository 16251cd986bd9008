"""The test's own hands and eyes on a headless mutter: a Mutter RemoteDesktop
session of its own (pointer and keys, as a user's devices would send them)
linked to a ScreenCast of the monitor (for absolute pointer placement and
screenshots), the session's idle time from org.gnome.Mutter.IdleMonitor, and
the windows' controls through the accessibility tree (AT-SPI, on the
accessibility bus that the session's own bus starts)."""

import os
import signal
import subprocess
import time

import dbus
import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, GLib  # noqa: E402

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


class Controls:
    """The controls of the session's windows, found by application, role and
    name in the accessibility tree, and worked through their actions, as a
    screen reader's user would."""

    def __init__(self, user):
        self.user = user
        # Also listens for applications that come later.
        Atspi.init()

    @staticmethod
    def named(accessible, name):
        # GTK names a button by its mnemonic and its label: "_Share Share".
        found = accessible.get_name() or ''
        return found == name or name in found.split()

    def search(self, node, role, name):
        try:
            if node.get_role_name() == role and self.named(node, name):
                return node
            for index in range(node.get_child_count()):
                child = node.get_child_at_index(index)
                found = child is not None and self.search(child, role, name)
                if found:
                    return found
        except GLib.Error:
            pass  # an application that has just gone
        return None

    def applications(self, name, pid=None):
        desktop = Atspi.get_desktop(0)
        # Applications come and go between rounds: the list is read afresh.
        desktop.clear_cache()
        result = []
        for index in range(desktop.get_child_count()):
            application = desktop.get_child_at_index(index)
            try:
                if application is not None and application.get_name() == name and (
                        pid is None or application.get_process_id() == pid):
                    result.append(application)
            except GLib.Error:
                pass
        return result

    def find(self, application, role, name, pid=None, seconds=20):
        found = []

        def seen():
            for app in self.applications(application, pid):
                control = self.search(app, role, name)
                if control:
                    found.append(control)
                    return True
            return False

        try:
            self.user.wait(seen, seconds, '%s "%s" of %s in the accessibility tree' % (role, name, application))
        except TimeoutError as error:
            desktop = Atspi.get_desktop(0)
            seen_there = []
            for index in range(desktop.get_child_count()):
                try:
                    app = desktop.get_child_at_index(index)
                    seen_there.append('%s (%d)' % (app.get_name(), app.get_process_id()))
                except (GLib.Error, AttributeError):
                    pass
            raise TimeoutError('%s; the tree holds %s' % (error, ', '.join(seen_there))) from None
        return found[0]

    def present(self, application, role, name, pid=None):
        return any(self.search(app, role, name) for app in self.applications(application, pid))

    @staticmethod
    def act(control, action):
        names = [control.get_action_name(index) for index in range(control.get_n_actions())]
        control.do_action(names.index(action))

    @staticmethod
    def checked(control):
        return control.get_state_set().contains(Atspi.StateType.CHECKED)
