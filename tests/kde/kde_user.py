"""The test's own hands and eyes on a headless KWin: KWin's fake input (the
fake-input helper) for the pointer and keys, as a user's devices would send
them; the tray as the shell's stand-in holds it; and the session's idle state
as a screen locker learns it (idle-probe, KWin's idle protocol). What the
test sees of the pointer, the bus and the controls is in desktop_user."""

import os
import subprocess

import dbus

from desktop_user import BTN_LEFT, Lines, wait

# evdev key codes (linux/input-event-codes.h)
KEY_TAB, KEY_SPACE, KEY_ENTER, KEY_HOME, KEY_UP, KEY_DOWN = 15, 57, 28, 102, 103, 108
KEY_LEFTSHIFT, KEY_LEFTALT, KEY_F4 = 42, 56, 62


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
