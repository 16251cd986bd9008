"""The test's own hands and eyes on a headless KWin: KWin's fake input (the
fake-input helper) for the pointer and keys, as a user's devices would send
them; Quiverly's controls through the accessibility tree (AT-SPI); the pointer's
events at the test's own full-screen window (pointer-probe); what the session
bus carries to the portal and the notification server; and the session's idle
state as a screen locker learns it (idle-probe, KWin's idle protocol)."""

import fcntl
import os
import subprocess
import threading
import time

import dbus
import pyatspi
from gi.repository import GLib

BTN_LEFT = 272
F_SETPIPE_SZ = 1031  # linux/fcntl.h
# evdev key codes (linux/input-event-codes.h)
KEY_TAB, KEY_SPACE, KEY_ENTER, KEY_HOME, KEY_UP, KEY_DOWN = 15, 57, 28, 102, 103, 108
KEY_LEFTSHIFT, KEY_LEFTALT, KEY_F4 = 42, 56, 62


def pump(seconds):
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        context.iteration(False) or time.sleep(0.005)


def wait(condition, seconds, what):
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > end:
            raise TimeoutError('no ' + what + ' within %g s' % seconds)
        context.iteration(False) or time.sleep(0.005)


class Lines:
    """A helper's output lines, each with the monotonic time it arrived."""

    def __init__(self, stream):
        self.lines = []  # (time, words)
        self.lock = threading.Lock()
        threading.Thread(target=self.read, args=(stream,), daemon=True).start()

    def read(self, stream):
        for line in stream:
            with self.lock:
                self.lines.append((time.monotonic(), line.split()))

    def since(self, start, first_word=None):
        with self.lock:
            return [l for l in self.lines if l[0] >= start and (first_word is None or l[1][0] == first_word)]


class Probe:
    """The test's own window (pointer-probe), full screen, and the left
    button's presses and releases and the pointer's places it has seen."""

    def __init__(self, program, log):
        self.process = subprocess.Popen([program, '--fullscreen'], stdout=subprocess.PIPE, stderr=log, text=True)
        # Room for a few seconds of clicks at 1 ms: a probe blocked on a full
        # pipe stops reading its events, and KWin then drops it.
        fcntl.fcntl(self.process.stdout.fileno(), F_SETPIPE_SZ, 1 << 20)
        self.out = Lines(self.process.stdout)
        wait(lambda: self.out.since(0, 'ready'), 20, 'probe window')

    def places(self, start, end=None):
        """Where the pointer was, as (time, x, y); the surface's enter tells
        the place as a motion does."""
        return [(t, float(w[1]), float(w[2])) for t, w in self.out.since(start)
                if w[0] in ('enter', 'motion') and (end is None or t < end)]

    def steps(self, start, end=None):
        """The pointer's moves from start on, each from the place before it."""
        everything = self.places(0)
        steps = []
        for before, after in zip(everything, everything[1:]):
            if after[0] >= start and (end is None or after[0] < end):
                step = (round(after[1] - before[1]), round(after[2] - before[2]))
                if step != (0, 0):
                    steps.append(step)
        return steps

    def buttons(self, start, end=None):
        """The left button's events the probe got from start on, by its own
        clock (a line may reach the test late): (time, True for a press)."""
        events = [(int(w[3]) / 1e6, w[2] == '1') for _, w in self.out.since(0, 'button') if int(w[1]) == BTN_LEFT]
        return [e for e in events if e[0] >= start and (end is None or e[0] < end)]

    def end(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)


class Hands:
    """Pointer and keys through KWin's fake input: each call returns once KWin has taken the event."""

    def __init__(self, program, log):
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log,
                                        text=True)

    def send(self, command):
        self.process.stdin.write(command + '\n')
        self.process.stdin.flush()
        if self.process.stdout.readline().strip() != 'ok':
            raise RuntimeError('fake input refused: ' + command)

    def move_to(self, x, y):
        self.send('move %d %d' % (x, y))

    def button(self, pressed):
        self.send('button %d %d' % (BTN_LEFT, 1 if pressed else 0))

    def click(self):
        self.button(True)
        self.button(False)

    def key(self, code, *modifiers):
        for modifier in modifiers:
            self.send('key %d 1' % modifier)
        self.send('key %d 1' % code)
        self.send('key %d 0' % code)
        for modifier in reversed(modifiers):
            self.send('key %d 0' % modifier)

    def end(self):
        self.process.stdin.close()
        self.process.wait(timeout=10)


class Tree:
    """One program's accessibility tree, read fresh at each question."""

    def __init__(self, name, seconds):
        def find():
            desktop = pyatspi.Registry.getDesktop(0)
            # The desktop's list of programs is read once and kept: read it again.
            desktop.clear_cache()
            return next((a for a in desktop if a and a.name == name), None)
        self.app = wait(find, seconds, name + ' in the accessibility tree')

    def windows(self):
        return [w for w in self.app if w is not None]

    def find(self, name, role, within=None):
        def walk(node):
            for child in node:
                if child is None:
                    continue
                if child.name == name and child.getRoleName() == role:
                    return child
                found = walk(child)
                if found is not None:
                    return found
            return None
        for top in ([within] if within else self.windows()):
            found = walk(top)
            if found is not None:
                return found
        return None

    def control(self, name, role):
        return wait(lambda: self.find(name, role), 10, '%s "%s"' % (role, name))

    def focused(self, within):
        """The name and role of the control that has the keyboard focus, or None."""
        def walk(node):
            for child in node:
                if child is None:
                    continue
                if Tree.has(child, pyatspi.STATE_FOCUSED):
                    return (child.name, child.getRoleName())
                found = walk(child)
                if found is not None:
                    return found
            return None
        return walk(within)

    @staticmethod
    def has(node, state):
        node.clear_cache()
        return node.getState().contains(state)

    def text_of(self, window):
        texts = []

        def walk(node):
            for child in node:
                if child is not None:
                    if child.getRoleName() == 'label':
                        texts.append(child.name)
                    walk(child)
        walk(window)
        return texts


class BusWatch:
    """What the session bus carries: the calls that open a RemoteDesktop
    session, the portal's answers and the notifications sent, read as a monitor."""

    def __init__(self):
        self.calls = []  # (time, member, args)
        self.responses = []  # (time, code)
        self.notifications = []  # (time, summary, body)
        self.connection = dbus.bus.BusConnection(os.environ['DBUS_SESSION_BUS_ADDRESS'])
        self.connection.add_message_filter(self.seen)
        # Not the pointer's calls: a thousand a second would starve the test's readers.
        rules = ["type='method_call',interface='org.freedesktop.portal.RemoteDesktop',member='%s'" % member
                 for member in ('CreateSession', 'SelectDevices', 'Start')]
        rules += ["type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
                 "type='signal',interface='org.freedesktop.portal.Request',member='Response'"]
        self.connection.call_blocking('org.freedesktop.DBus', '/org/freedesktop/DBus',
                                      'org.freedesktop.DBus.Monitoring', 'BecomeMonitor', 'asu', (rules, 0))

    def seen(self, _connection, message):
        now = time.monotonic()
        if message.get_interface() == 'org.freedesktop.portal.RemoteDesktop':
            self.calls.append((now, message.get_member(), message.get_args_list()))
        elif message.get_member() == 'Notify':
            args = message.get_args_list()
            self.notifications.append((now, str(args[3]), str(args[4])))
        elif message.get_member() == 'Response':
            self.responses.append((now, int(message.get_args_list()[0])))

    def count(self, member, since=0.0):
        return len([c for c in self.calls if c[1] == member and c[0] >= since])


class Tray:
    """The tray items registered with the shell's stand-in, as a tray shows them."""

    def __init__(self, bus):
        self.bus = bus

    def items(self):
        watcher = self.bus.get_object('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher')
        return [str(i) for i in watcher.Get('org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems',
                                            dbus_interface=dbus.PROPERTIES_IFACE)]

    def choose(self, name, label):
        """Opens an item's menu and chooses an entry, as a tray does for a
        user's right click and choice; False when the menu has no such entry."""
        service, path = name.split('/', 1)
        item = self.bus.get_object(service, '/' + path)
        menu_path = item.Get('org.kde.StatusNotifierItem', 'Menu', dbus_interface=dbus.PROPERTIES_IFACE)
        menu = dbus.Interface(self.bus.get_object(service, menu_path), 'com.canonical.dbusmenu')
        menu.AboutToShow(0)
        _, (_, _, children) = menu.GetLayout(0, -1, dbus.Array([], signature='s'))
        for entry_id, properties, _ in children:
            if str(properties.get('label', '')).replace('&', '') == label:
                menu.Event(entry_id, 'clicked', dbus.Int32(0, variant_level=1), dbus.UInt32(0))
                return True
        return False


class IdleProbe:
    """A screen locker's view: "idle" and "resumed" lines from idle-probe."""

    def __init__(self, program, timeout_ms, log):
        read, write = os.pipe()
        self.process = subprocess.Popen([program, str(write), str(timeout_ms)], pass_fds=(write,), stderr=log)
        os.close(write)
        self.out = Lines(os.fdopen(read))
        wait(lambda: self.out.since(0, 'ready'), 10, 'idle-probe')

    def goes_idle(self, since, seconds):
        try:
            wait(lambda: 'idle' in self.states(since), seconds, 'idle session')
            return True
        except TimeoutError:
            return False

    def went_idle(self):
        return [t for t, w in self.out.since(0, 'idle')]

    def states(self, start):
        return [w[0] for _, w in self.out.since(start) if w[0] in ('idle', 'resumed')]

    def end(self):
        self.process.terminate()
        self.process.wait(timeout=10)
