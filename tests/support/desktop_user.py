"""What every desktop's end-to-end test in Python shares: waiting while the
GLib loop runs, the lines a helper program writes, the test's own window
(pointer-probe) and what it sees of the pointer and the left button, the
movement expectations (movement-oracle) and the stored layout's captions
(layout-captions), a desktop's fixture and its defaults, what the session bus
carries to the RemoteDesktop portal, and the windows' controls through the
accessibility tree (AT-SPI), found and worked as a screen reader's user
would."""

import collections
import faulthandler
import fcntl
import os
import signal
import subprocess
import threading
import time

import dbus
import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, GLib  # noqa: E402

# Where a test that hangs is: its threads' stacks on SIGUSR1.
faulthandler.register(signal.SIGUSR1)

# linux/input-event-codes.h
BTN_LEFT = 0x110
F_SETPIPE_SZ = 1031  # linux/fcntl.h


def pump(seconds):
    """Lets the GLib loop (the bus's messages) run for a while."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        context.iteration(False) or time.sleep(0.005)


def wait(condition, seconds, what):
    """The condition's first true value, the GLib loop running meanwhile."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > end:
            raise TimeoutError('no %s within %g s' % (what, seconds))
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
    """The test's own window (pointer-probe, or its X11 twin), full screen,
    and the pointer's places and the left button's events it has seen.
    Button events carry the probe's own clock, when it got them: the reader
    here may be late on a busy machine."""

    def __init__(self, argv, log, stdin=None):
        self.process = subprocess.Popen(argv, stdin=stdin, stdout=subprocess.PIPE, stderr=log, text=True)
        # Room for a few seconds of clicks at 1 ms: a probe blocked on a full
        # pipe stops reading its events, and a compositor then drops it.
        fcntl.fcntl(self.process.stdout.fileno(), F_SETPIPE_SZ, 1 << 20)
        self.out = Lines(self.process.stdout)
        wait(lambda: self.out.since(0, 'ready'), 20, 'probe window')

    def places(self, start=0.0, end=None):
        """Where the pointer was, as (time, x, y); the surface's enter tells
        the place as a motion does."""
        return [(t, float(w[1]), float(w[2])) for t, w in self.out.since(start)
                if w[0] in ('enter', 'motion') and (end is None or t < end)]

    def steps(self, start, end=None):
        """The pointer's moves from start on, each from the place before it
        (a place told again is no move)."""
        everything = self.places()
        steps = []
        for before, after in zip(everything, everything[1:]):
            if after[0] >= start and (end is None or after[0] < end):
                step = (round(after[1] - before[1]), round(after[2] - before[2]))
                if step != (0, 0):
                    steps.append(step)
        return steps

    def buttons(self, start, end=None):
        """The left button's events from start on: (time, True for a press)."""
        events = [(int(w[3]) / 1e6, w[2] == '1') for _, w in self.out.since(0, 'button') if int(w[1]) == BTN_LEFT]
        return [e for e in events if e[0] >= start and (end is None or e[0] < end)]

    def presses(self, start, end=None):
        return [t for t, pressed in self.buttons(start, end) if pressed]

    def end(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)


def out_of_order(events):
    """The left button's events that break the press, release order: a
    press while it is down, a release while it is up."""
    down = False
    wrong = []
    for event in events:
        if event[1] == down:
            wrong.append(event)
        down = event[1]
    return wrong


def clicks_whole(events):
    """Whether the left button's events are whole clicks: each press with
    its release, the button left up."""
    return not out_of_order(events) and not (events and events[-1][1])


class MovementOracle:
    """The movement expectations that the C++ tests share, from
    movement-oracle: the randomized offsets from a fresh start (an offset of
    0 sends nothing, so it is left out), the small ones, the circle's step by
    angle."""

    def __init__(self, program):
        self.randomized, self.small, self.circle = [], [], {}
        self.draws = []  # the randomized offsets, 0 included
        for line in subprocess.run([program], capture_output=True, text=True, check=True).stdout.splitlines():
            kind, *numbers = line.split()
            numbers = [int(n) for n in numbers]
            if kind == 'randomized':
                self.draws.extend(numbers)
                self.randomized.extend((n, n) for n in numbers if n != 0)
            elif kind == 'small':
                self.small.extend((n, n) for n in numbers)
            elif kind == 'circle':
                self.circle[numbers[0]] = tuple(numbers[1:])

    def circle_run(self, first, count):
        return [self.circle[a] for a in range(first, first + count)]


class Captions:
    """The stored layout's captions, from layout-captions, by the names the
    C++ code gives the controls: `chkMoveOn1` is "Move On.", `frmMain1` the
    window's title."""

    def __init__(self, program):
        for line in subprocess.run([program], capture_output=True, text=True, check=True).stdout.splitlines():
            name, caption = line.split(' ', 1)
            setattr(self, name, caption)

    def patterns(self):
        """The movement patterns, in the order of the window."""
        return self.rbtRandomMove1, self.rbtSmallMove1, self.rbtCircleMove1


# What every desktop's fixture is given: the program under test, the test's
# own window, the folder for logs and pictures, movement-oracle and
# layout-captions.
Paths = collections.namedtuple('Paths', 'program probe artifacts oracle captions')


class Fixture:
    """A desktop's fixture: the program under test in the desktop's session,
    the test's own window under it, and the test's user. A desktop sets
      program   the running program (subprocess.Popen)
      probe     Probe, full screen, where the pointer rests
      started   when the program was started (monotonic seconds)
      rest      where the pointer rests on the probe, (x, y)
    and gives
      move_pointer(x, y)   the test's own pointer to a place
      tick(name, checked)  ticks or unticks a box; returns once the program has it
      choose(mode)         selects a movement pattern
      close()              closes the window as its user would; returns (status, when)
    and, where its user has a pointer button of its own, click_own().
    The hooks do nothing unless the desktop adds to them; `reference`, the
    ordered reference clicker, is set where the rate at 1 ms is bounded by
    it."""

    reference = None

    def __init__(self, paths):
        self.paths = paths
        self.artifacts = paths.artifacts
        self.oracle = MovementOracle(paths.oracle)
        self.captions = Captions(paths.captions)
        self.program = None
        self.probe = None

    def check_start(self, case):
        """The desktop's own checks while nothing has been ticked."""

    def after_first_tick(self, case, ticked):
        """The desktop's own checks once a box is first ticked."""

    def check_end(self, case):
        """The desktop's own checks once the program has closed."""

    def park(self, tries=10, seconds=2):
        """The pointer to its place of rest, again until the probe, mapped a
        moment after it says it is ready (longer on a busy machine), sees it
        come. Only a place read after these moves counts: one seen before them
        would let them arrive after the caller's clock has started."""
        x, y = self.rest
        for _ in range(tries):
            since = time.monotonic()
            self.move_pointer(x + 1, y + 1)
            self.move_pointer(x, y)
            try:
                wait(lambda: any(abs(px - x) < 1 and abs(py - y) < 1 for _, px, py in self.probe.places(since)),
                     seconds, 'pointer at rest')
                return
            except TimeoutError:
                pass
        raise TimeoutError('the probe never saw the pointer at rest at %s' % (self.rest,))

    def click_own(self):
        raise NotImplementedError('this desktop\'s user has no pointer button of its own')

    def own_clicks(self, count=3):
        """The test's own pointer clicks the probe where it rests: the left
        button's events seen, True for a press. A button that the program
        left held down would spoil them."""
        since = time.monotonic()
        for _ in range(count):
            self.click_own()
        pump(0.3)
        return [pressed for _, pressed in self.probe.buttons(since)]

    def reference_rate(self, case, eis):
        """The reference clicker's presses/s at 1 ms in this session (see
        reference_rate), through EIS or not as `eis` says, the desktop's
        consent given as its user gives it."""
        return reference_rate(self.reference, self.probe, lambda: None, eis)

    def through_eis(self):
        """Whether the program's pointer goes through the compositor's EIS
        server: it asked the portal for that socket (the fixture's `watch`,
        a BusWatch, saw ConnectToEIS from its own connection)."""
        return self.watch.count('ConnectToEIS', pid=self.program.pid) > 0

    def end(self):
        kill(self.program)
        if self.probe is not None:
            self.probe.end()


# Clicks at the click slider's 1 ms through a portal. Through the portal's
# Notify calls each click waits for the portal's answers, so the desktop sets
# the pace (about 500/s); through the compositor's EIS server nothing is
# waited for and the 1 ms grid does (about 1000/s). Quiverly's rate, the
# median of its rounds, is bounded both ways by what the ordered reference
# clicker reaches on the same route in the same run, in rounds of its own
# between Quiverly's (single rounds swing by a third either way on a busy
# machine, and the two meet the load differently): at least the lower share,
# which a period of 2 ms or more falls below on either route, and at most the
# upper one, wide since a second test run beside this one may slow the
# reference's rounds more than Quiverly's (1.62 seen on the Notify calls);
# that the Notify calls wait for their answers the link's own tests show. All
# its rounds together stay within 1.1 clicks a millisecond, which a burst or
# a timer off its grid would pass (together, since the compositor may hand a
# short round's events over in a bunch).
SHARE_OF_REFERENCE = (0.6, 2.5)
MOST_PER_SECOND_AT_1_MS = 1.1 * 1000


def rates_at_1_ms(rounds, reference, eis):
    """Quiverly's rounds at 1 ms, each (presses, seconds), beside the
    reference clicker's clicks/s in the same run on the same route (through
    EIS when `eis`): whether they keep the bounds, and the figures."""
    rates = sorted(presses / seconds for presses, seconds in rounds)
    median = rates[len(rates) // 2]
    overall = sum(presses for presses, _ in rounds) / sum(seconds for _, seconds in rounds)
    least, most = (share * reference for share in SHARE_OF_REFERENCE)
    kept = least <= median <= most and overall <= MOST_PER_SECOND_AT_1_MS
    route = 'through EIS' if eis else "through the portal's Notify calls"
    return kept, ('clicks/s at 1 ms %s: rounds %s, median %.0f (%.2f of the reference), all together %.0f; the '
                  'reference clicker%s %.0f; wanted a median from %.0f to %.0f and together at most %.0f'
                  % (route, ', '.join('%.0f' % r for r in rates), median, median / max(reference, 1e-9), overall,
                     ' --eis' if eis else '', reference, least, most, MOST_PER_SECOND_AT_1_MS))


def reference_rate(reference, probe, grant, eis, seconds=3.0):
    """The ordered reference clicker at 1 ms through the portal, through the
    compositor's EIS server when `eis` (its --eis): presses/s that arrive at
    the probe, counted over `seconds` once it clicks. `grant` answers the
    desktop's consent, if it asks."""
    clicker = subprocess.Popen([reference] + (['--eis'] if eis else []) + ['1', str(seconds + 20)],
                               stdout=subprocess.PIPE, text=True)
    try:
        grant()
        if clicker.stdout.readline().strip() != 'granted':
            raise RuntimeError('the reference clicker was not granted')
        asked = time.monotonic()
        wait(lambda: probe.presses(asked), 10, "the reference clicker's clicks")
        start = time.monotonic()
        pump(seconds)
        end = time.monotonic()
        return len(probe.presses(start, end)) / (end - start)
    finally:
        clicker.kill()
        clicker.wait()
        pump(0.5)


def about_periods(count, span, period):
    """Whether `count` ticks in `span` seconds come at `period`: at most one
    more than the periods in the span (a burst, or a shorter period, gives
    more), and no fewer than three quarters of them less two (a busy machine
    drops late ticks; a longer period gives fewer)."""
    periods = span / period
    return 0.75 * periods - 2 <= count <= periods + 1


def contains_run(steps, run):
    return any(steps[i:i + len(run)] == run for i in range(len(steps) - len(run) + 1))


class BusWatch:
    """What the session bus carries: the calls that open a RemoteDesktop
    session and ask for its EIS socket (all the portal's calls with
    `pointer`), the portal's answers and the notifications sent, read as a
    monitor; and the process of each caller."""

    def __init__(self, pointer=False):
        self.calls = []  # (time, member, args, sender)
        self.responses = []  # (time, code)
        self.notifications = []  # (time, summary, body)
        self.pids = {}  # sender: its process (None when it had gone before it was asked)
        address = os.environ['DBUS_SESSION_BUS_ADDRESS']
        # A monitor cannot ask the bus; this connection asks who sent a call.
        self.asking = dbus.bus.BusConnection(address)
        self.connection = dbus.bus.BusConnection(address)
        self.connection.add_message_filter(self.seen)
        if pointer:
            rules = ["type='method_call',interface='org.freedesktop.portal.RemoteDesktop'"]
        else:
            # Not the pointer's calls: a thousand a second would starve the test's readers.
            rules = ["type='method_call',interface='org.freedesktop.portal.RemoteDesktop',member='%s'" % member
                     for member in ('CreateSession', 'SelectDevices', 'Start', 'ConnectToEIS')]
        rules += ["type='method_call',interface='org.freedesktop.Notifications',member='Notify'",
                  "type='signal',interface='org.freedesktop.portal.Request',member='Response'"]
        self.connection.call_blocking('org.freedesktop.DBus', '/org/freedesktop/DBus',
                                      'org.freedesktop.DBus.Monitoring', 'BecomeMonitor', 'asu', (rules, 0))

    def seen(self, _connection, message):
        now = time.monotonic()
        if message.get_interface() == 'org.freedesktop.portal.RemoteDesktop':
            sender = message.get_sender()
            if sender not in self.pids:
                # Asked while the caller waits for its answer, so it is still there.
                try:
                    self.pids[sender] = int(self.asking.call_blocking(
                        'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                        'GetConnectionUnixProcessID', 's', (sender,)))
                except dbus.DBusException:
                    self.pids[sender] = None
            self.calls.append((now, message.get_member(), message.get_args_list(), sender))
        elif message.get_member() == 'Notify':
            args = message.get_args_list()
            self.notifications.append((now, str(args[3]), str(args[4])))
        elif message.get_member() == 'Response':
            self.responses.append((now, int(message.get_args_list()[0])))

    def count(self, member, since=0.0, pid=None):
        """The calls of `member` from `since` on; with `pid`, those of that process alone."""
        return len([c for c in self.calls
                    if c[1] == member and c[0] >= since and pid in (None, self.pids.get(c[3]))])


def remote_desktop_version(bus):
    """The portal's RemoteDesktop interface version: from 2 on (xdg-desktop-portal
    1.17 and later) it offers ConnectToEIS and restores a session from a token."""
    portal = bus.get_object('org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop')
    return int(portal.Get('org.freedesktop.portal.RemoteDesktop', 'version',
                          dbus_interface='org.freedesktop.DBus.Properties'))


def check_pointer_route(case, watch, bus, pid):
    """Where the portal hands a session's input to the compositor's EIS
    server (its RemoteDesktop interface at version 2 and later), the program
    (process `pid`) asks for that socket once and sends no Notify call;
    elsewhere it moves and clicks through the Notify calls. `watch` saw every
    RemoteDesktop call; a reference clicker beside the program makes calls of
    its own, which do not count."""
    version = remote_desktop_version(bus)
    eis = watch.count('ConnectToEIS', pid=pid)
    notify = {member: watch.count(member, pid=pid) for member in ('NotifyPointerMotion', 'NotifyPointerButton')}
    print('RemoteDesktop version %d: the program\'s ConnectToEIS %d, %s' % (version, eis, notify), flush=True)
    if version >= 2:
        case.assertEqual(eis, 1, 'the EIS socket asked for')
        case.assertEqual(notify, {'NotifyPointerMotion': 0, 'NotifyPointerButton': 0}, 'Notify calls beside EIS')
    else:
        case.assertEqual(eis, 0, 'ConnectToEIS on a portal without it')
        case.assertTrue(all(notify.values()), 'moves and clicks not through the Notify calls: %s' % notify)


# The role of a push button: at-spi2-core 2.56 (Debian 13) names it "button".
PUSH_BUTTON = ('push button', 'button')


class Controls:
    """The controls of the session's windows, found by application, role and
    name in the accessibility tree and worked through their actions, values
    and states."""

    def __init__(self):
        # Also listens for applications that come later.
        Atspi.init()

    @staticmethod
    def named(accessible, name):
        # GTK names a button by its mnemonic and its label: "_Share Share";
        # GNOME 48 capitalises what GNOME 43 did not.
        found = (accessible.get_name() or '').casefold()
        return found == name.casefold() or name.casefold() in found.split()

    @staticmethod
    def is_a(accessible, role, action=None):
        """Whether the control has the role (a name, or a tuple of the names
        it goes by) and, when asked, offers the action."""
        if accessible.get_role_name() not in ((role,) if isinstance(role, str) else role):
            return False
        return action is None or action in [accessible.get_action_name(i) for i in range(accessible.get_n_actions())]

    def search(self, node, wanted):
        try:
            if wanted(node):
                return node
            for index in range(node.get_child_count()):
                child = node.get_child_at_index(index)
                found = child is not None and self.search(child, wanted)
                if found:
                    return found
        except GLib.Error:
            pass  # an application that has just gone
        return None

    def applications(self, name, pid=None):
        desktop = Atspi.get_desktop(0)
        # Applications come and go: the list is read afresh.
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

    def windows(self, application, pid=None):
        return [app.get_child_at_index(i) for app in self.applications(application, pid)
                for i in range(app.get_child_count())]

    def find(self, application, role, name, pid=None, seconds=20, action=None):
        """A control by role (see is_a) and name; with `action`, only one that
        offers it (GTK 4 puts a switch's name on its row too)."""
        def matches(node):
            return self.is_a(node, role, action) and self.named(node, name)

        def seen():
            for app in self.applications(application, pid):
                control = self.search(app, matches)
                if control:
                    return control
            return None

        try:
            return wait(seen, seconds, '%s "%s" of %s in the accessibility tree' % (
                role if isinstance(role, str) else ' or '.join(role), name, application))
        except TimeoutError as error:
            names = []
            desktop = Atspi.get_desktop(0)
            for index in range(desktop.get_child_count()):
                try:
                    app = desktop.get_child_at_index(index)
                    names.append('%s (%d)' % (app.get_name(), app.get_process_id()))
                except (GLib.Error, AttributeError):
                    pass
            raise TimeoutError('%s; the tree holds %s' % (error, ', '.join(names))) from None

    def present(self, application, role, name, pid=None):
        return any(self.search(app, lambda n: self.is_a(n, role) and self.named(n, name))
                   for app in self.applications(application, pid))

    def focused(self, window):
        """The name and role of the control in a window that has the keyboard
        focus, or None."""
        found = self.search(window, lambda n: n is not window and self.has(n, Atspi.StateType.FOCUSED))
        return (found.get_name(), found.get_role_name()) if found else None

    def labels(self, window):
        texts = []

        def collect(node):
            if node.get_role_name() == 'label':
                texts.append(node.get_name())
            return False
        self.search(window, collect)
        return texts

    @staticmethod
    def act(control, action):
        names = [control.get_action_name(index) for index in range(control.get_n_actions())]
        control.do_action(names.index(action))

    @staticmethod
    def has(control, state):
        control.clear_cache()
        return control.get_state_set().contains(state)

    @staticmethod
    def extents(control):
        """Its place in its window (x, y) and its size (width, height)."""
        return control.get_extents(Atspi.CoordType.WINDOW)

    @staticmethod
    def checked(control):
        return Controls.has(control, Atspi.StateType.CHECKED)


def start_program(path, log, env=None):
    """The program under test, offering its widgets to the accessibility
    tree (Qt does when told to)."""
    return subprocess.Popen([path], stdout=log, stderr=subprocess.STDOUT,
                            env=dict(env or os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON='1'))


def status_after_close(program, closed):
    """The status the program ended with after its window was closed at
    `closed`, None when it did not end; and `closed`."""
    try:
        return program.wait(timeout=15), closed
    except subprocess.TimeoutExpired:
        return None, closed


def kill(process):
    """Ends a process that is still running."""
    if process is not None and process.poll() is None:
        process.kill()
        process.wait()


class AccessibleActions:
    """A fixture's user who works the program's controls through their
    accessible actions, as a screen reader's user would; the fixture has
    `controls` (Controls), `program` (its process) and `captions`."""

    def control(self, role, name):
        return self.controls.find('Quiverly', role, name, pid=self.program.pid)

    def press(self, role, name):
        """Ticks or unticks a box, selects a mode: the control's own action.
        Returns when the program has done it."""
        self.controls.act(self.control(role, name), 'Toggle')
        done = time.monotonic()
        pump(0.2)
        return done

    def tick(self, name, checked):
        if Controls.checked(self.control('check box', name)) != checked:
            return self.press('check box', name)
        return time.monotonic()

    def choose(self, mode):
        if not Controls.checked(self.control('radio button', mode)):
            self.press('radio button', mode)

    def set_click_delay(self, milliseconds):
        self.set_delay(self.captions.lblClickDelayShow1, milliseconds)

    def set_delay(self, slider, milliseconds):
        """A slider's value, as a screen reader sets it; returns once the
        caption shows it."""
        self.control('slider', slider).get_value_iface().set_current_value(float(milliseconds))
        wait(lambda: self.controls.present('Quiverly', 'label', '%d ms' % milliseconds, self.program.pid),
             5, '%s %d ms shown' % (slider, milliseconds))
