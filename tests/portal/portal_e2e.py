"""Quiverly on a headless GNOME through the real RemoteDesktop portal, driven as
a user would: clicks on Quiverly's window, on the portal's consent dialog and
on Quiverly's message box; the pointer's events read by the test's own Wayland
client, the portal calls read from the session bus, idle time from mutter.
(Keys sent through mutter's RemoteDesktop did not reach the windows here, so
the test clicks.)

Usage (inside headless-gnome): portal_e2e.py accept|refuse QUIVERLY PROBE ARTIFACTS MOVEMENT_ORACLE"""

import os
import subprocess
import sys
import threading
import time

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

from gnome_user import BTN_LEFT, GnomeUser

# Where the test leaves the pointer: on the probe, away from Quiverly's
# window (top left) and the consent dialog (centre).
PARK = (120, 880)
# Quiverly's window, where mutter places it (the top left corner, as on the
# screenshots), and its controls on screen.
MOVE_ON, CLICK_ON, SMALL, CIRCLE, CLOSE = (75, 156), (248, 156), (84, 219), (84, 252), (388, 65)
# Quiverly's message box, over its window, and the warning sign in it.
MESSAGE_OK, MESSAGE_SIGN = (552, 206), (123, 150)
# The consent dialog of xdg-desktop-portal-gnome 43 on a 1280x1024 monitor,
# as seen on its screenshot: the "Allow remote interaction" switch, "Share"
# (active once the switch is on) and "Cancel".
ALLOW_SWITCH, SHARE, CANCEL = (819, 436), (842, 385), (440, 385)
# The movement expectations that the C++ tests share, read from movement-oracle
# at start: the randomized offsets from a fresh start (an offset of 0 sends
# nothing, so it is left out), the small ones, the circle's step by angle.
RANDOMIZED, SMALL_STEPS, CIRCLE_STEPS = [], [], {}


def read_movement_oracle(program):
    for line in subprocess.run([program], capture_output=True, text=True, check=True).stdout.splitlines():
        kind, *numbers = line.split()
        numbers = [int(n) for n in numbers]
        if kind == 'randomized':
            RANDOMIZED.extend(n for n in numbers if n != 0)
        elif kind == 'small':
            SMALL_STEPS.extend((n, n) for n in numbers)
        elif kind == 'circle':
            CIRCLE_STEPS[numbers[0]] = tuple(numbers[1:])


class Probe:
    """The test's Wayland client (pointer-probe, full screen) and the pointer events it has received."""

    def __init__(self, program, log):
        self.events = []  # (monotonic time, kind, x, y)
        self.lock = threading.Lock()
        self.process = subprocess.Popen([program, '--fullscreen'], stdout=subprocess.PIPE, stderr=log, text=True)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            parts = line.split()
            with self.lock:
                # The pointer's arrival on the surface tells its place as a motion does.
                if parts[0] in ('enter', 'motion'):
                    self.events.append((time.monotonic(), 'motion', float(parts[1]), float(parts[2])))
                elif parts[0] == 'button':
                    if int(parts[1]) == BTN_LEFT:
                        kind = 'press' if parts[2] == '1' else 'release'
                        self.events.append((time.monotonic(), kind, None, None))
                else:
                    self.events.append((time.monotonic(), parts[0], None, None))

    def since(self, start, kind):
        with self.lock:
            return [e for e in self.events if e[0] >= start and e[1] == kind]

    def steps(self, start, end=None):
        """The pointer's moves between start and end, as (dx, dy), each from the motion before it.
        The surface's enter tells the pointer's place again when it gains the pointer back; that is no move."""
        with self.lock:
            motions = [e for e in self.events if e[1] == 'motion']
        result = []
        for before, after in zip(motions, motions[1:]):
            if after[0] >= start and (end is None or after[0] < end):
                step = (round(after[2] - before[2]), round(after[3] - before[3]))
                if step != (0, 0):
                    result.append(step)
        return result


class PortalWatch:
    """Quiverly's calls to org.freedesktop.portal.RemoteDesktop and the portal's
    answers, read from the session bus as a monitor."""

    def __init__(self):
        self.calls = []  # (time, member, args)
        self.responses = []  # (time, code, results)
        self.connection = dbus.bus.BusConnection(os.environ['DBUS_SESSION_BUS_ADDRESS'])
        self.connection.add_message_filter(self.seen)
        rules = ["type='method_call',interface='org.freedesktop.portal.RemoteDesktop'",
                 "type='signal',interface='org.freedesktop.portal.Request',member='Response'"]
        self.connection.call_blocking('org.freedesktop.DBus', '/org/freedesktop/DBus',
                                      'org.freedesktop.DBus.Monitoring', 'BecomeMonitor', 'asu', (rules, 0))

    def seen(self, _connection, message):
        if message.get_interface() == 'org.freedesktop.portal.RemoteDesktop':
            self.calls.append((time.monotonic(), message.get_member(), message.get_args_list()))
        elif message.get_member() == 'Response':
            args = message.get_args_list()
            self.responses.append((time.monotonic(), int(args[0]), dict(args[1])))

    def count(self, member, since=0.0):
        return len([c for c in self.calls if c[1] == member and c[0] >= since])


class Run:
    def __init__(self, quiverly, probe, artifacts):
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        self.artifacts = artifacts
        self.context = GLib.MainContext.default()
        self.user = GnomeUser(dbus.SessionBus(), self.context)
        self.watch = PortalWatch()
        self.probe_log = open(os.path.join(artifacts, 'probe.log'), 'w')
        self.probe = Probe(probe, self.probe_log)
        self.user.wait(lambda: self.probe.since(0, 'ready'), 20, 'probe window')
        self.user.pump(1)
        self.park()
        self.quiverly_log = open(os.path.join(artifacts, 'quiverly.log'), 'w')
        self.started = time.monotonic()
        self.quiverly = subprocess.Popen([quiverly], stdout=self.quiverly_log, stderr=subprocess.STDOUT)
        self.user.pump(4)

    def park(self):
        since = time.monotonic() - 0.5
        self.user.move_to(*PARK)
        self.user.wait(lambda: any(abs(m[2] - PARK[0]) < 1 and abs(m[3] - PARK[1]) < 1
                                   for m in self.probe.since(since, 'motion')), 10, 'pointer at its place')

    def click(self, place, after_move=False):
        """Clicks there and leaves the pointer on the probe again. While
        Quiverly moves the pointer, the click follows right after one of its
        moves, so that the next cannot carry the pointer off the target."""
        if after_move:
            since = time.monotonic()
            self.user.wait(lambda: self.probe.steps(since), 5, 'move by Quiverly')
        # Quiverly's own clicks would otherwise land on its window.
        self.user.click(*place, away=PARK)
        self.park()

    def shot(self, name):
        path = os.path.join(self.artifacts, name)
        for attempt in range(3):
            try:
                self.user.screenshot(path)
                return
            except (subprocess.SubprocessError, OSError) as error:
                print('screenshot %s failed (%s), attempt %d' % (name, error, attempt + 1), flush=True)

    def answer_consent(self, accept, asked_before):
        self.user.wait(lambda: self.watch.count('Start') > asked_before, 20, 'consent request')
        self.user.pump(1.5)
        self.shot('consent-%d.png' % (asked_before + 1))
        answered = len(self.watch.responses)
        if accept:
            self.user.click(*ALLOW_SWITCH)
            self.user.pump(0.3)
            self.user.click(*SHARE)
        else:
            self.user.click(*CANCEL)
        self.user.wait(lambda: len(self.watch.responses) > answered, 10, 'answer to the consent request')
        return self.watch.responses[-1][1]

    def close(self):
        self.user.click(*CLOSE)
        try:
            return self.quiverly.wait(timeout=15)
        except subprocess.TimeoutExpired:
            return None

    def end(self):
        for process in (self.quiverly, self.probe.process):
            if process.poll() is None:
                process.kill()
                process.wait()
        self.user.close()


failures = []


def check(condition, what):
    print(('ok    ' if condition else 'FAIL  ') + what, flush=True)
    if not condition:
        failures.append(what)


def circle_step(angle):
    return CIRCLE_STEPS[angle]


def warning_sign_at(png, corner):
    """Whether the 30x30 square from that corner is mostly the orange of a warning sign."""
    mean = subprocess.run(['convert', png, '-crop', '30x30+%d+%d' % corner, '-resize', '1x1!', '-format',
                           '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]', 'info:'],
                          capture_output=True, text=True, check=True).stdout.split()
    red, _, blue = (int(c) for c in mean)
    return red > 200 and blue < 190


def contains_run(steps, run):
    return any(steps[i:i + len(run)] == run for i in range(len(steps) - len(run) + 1))


def start_checks(run):
    check(run.quiverly.poll() is None, 'Quiverly runs')
    check(run.watch.count('CreateSession') == 0 and run.watch.count('Start') == 0,
          'nothing is asked at start')
    check(run.probe.steps(run.started) == [], 'nothing moves at start')
    check(run.user.idle_ms() > 3000, 'the session goes idle with the boxes unticked (%d ms)' % run.user.idle_ms())


def accept(run):
    start_checks(run)
    run.user.click(*MOVE_ON)
    code = run.answer_consent(True, 0)
    check(code == 0, 'the portal grants the session (%d)' % code)
    granted = time.monotonic()
    run.user.pump(0.3)
    run.park()
    run.user.pump(len(RANDOMIZED) * 0.5 + 1.5)
    idle = run.user.idle_ms()
    run.shot('moving.png')
    moves = [s for s in run.probe.steps(granted) if abs(s[0]) < 40 and abs(s[1]) < 40]
    check(moves[:len(RANDOMIZED)] == [(k, k) for k in RANDOMIZED],
          'randomized moves from a fresh start arrive unaccelerated: %s' % moves[:len(RANDOMIZED)])
    check(idle < 2000, 'the session stays active while Quiverly moves (%d ms idle)' % idle)

    small_start = time.monotonic()
    run.click(SMALL, after_move=True)
    run.user.pump(3)
    small = run.probe.steps(small_start)
    check(contains_run(small, SMALL_STEPS), 'small moves: %s' % small)

    circle_start = time.monotonic()
    run.click(CIRCLE, after_move=True)
    run.user.pump(3.5)
    circle = run.probe.steps(circle_start)
    # Four steps in a row, each turned by one radian: the circle.
    check(any(contains_run(circle, [circle_step(a) for a in range(first, first + 4)]) for first in range(12)),
          'circle moves: %s' % circle)

    run.click(MOVE_ON, after_move=True)
    run.user.pump(1)
    stopped = time.monotonic()
    run.user.pump(1.5)
    after = run.probe.steps(stopped)
    check(after == [], 'nothing moves after unticking "Move On.": %s' % after)

    run.click(CLICK_ON)
    clicking = time.monotonic()
    run.user.pump(3.2)
    idle = run.user.idle_ms()
    clicked = time.monotonic()
    run.shot('clicking.png')
    presses = [p for p in run.probe.since(clicking, 'press') if p[0] < clicked]
    releases = run.probe.since(presses[0][0], 'release')[:len(presses)] if presses else []
    gaps = [round(b[0] - a[0], 2) for a, b in zip(presses, presses[1:])]
    check(4 <= len(presses) <= 8 and len(releases) == len(presses),
          'clicks every 500 ms reach the surface: %d presses, %d releases in 3.2 s, %s s apart'
          % (len(presses), len(releases), gaps))
    moved = run.probe.steps(clicking)
    check(moved == [], 'clicking does not move the pointer: %s' % moved)
    check(idle < 2000, 'the session stays active while Quiverly clicks (%d ms idle)' % idle)
    check(run.watch.count('Start') == 1, 'consent was asked once')

    # The portal goes away under Quiverly: it says so once, clicks no more and
    # stays usable.
    run.user.kill_owner('org.freedesktop.portal.Desktop')
    run.user.pump(1)
    stopped = time.monotonic()
    run.user.pump(1.5)
    late = run.probe.since(stopped, 'press')
    check(late == [], 'no clicks once the portal has gone: %d' % len(late))
    # The clicks raised the full-screen probe over Quiverly's window; it
    # has seen enough.
    run.probe.process.terminate()
    run.probe.process.wait(timeout=10)
    run.user.pump(1)
    run.shot('portal-gone.png')
    check(warning_sign_at(os.path.join(run.artifacts, 'portal-gone.png'), MESSAGE_SIGN),
          'the lost portal is told in a message box')
    run.user.click(*MESSAGE_OK)
    run.user.pump(0.5)
    check(run.close() == 0, 'closing the window ends Quiverly with status 0')


def refuse(run):
    start_checks(run)
    run.user.click(*MOVE_ON)
    code = run.answer_consent(False, 0)
    check(code == 1, 'the portal reports the refusal (%d)' % code)
    refused = time.monotonic()
    run.park()
    run.user.pump(2.5)
    run.shot('refused.png')
    check(warning_sign_at(os.path.join(run.artifacts, 'refused.png'), MESSAGE_SIGN), 'the refusal is told in a message box')
    check(run.probe.steps(refused, None)[1:] == [], 'nothing moves after the refusal')
    check(run.watch.count('NotifyPointerMotion') == 0, 'no motion is sent to the portal')
    check(run.quiverly.poll() is None, 'Quiverly still runs')

    # The box is modal: the window takes no clicks while it is open. Closed,
    # unticking and ticking "Move On." asks the user again.
    run.user.click(*MOVE_ON)
    run.user.click(*MOVE_ON)
    run.user.pump(1)
    check(run.watch.count('Start') == 1, 'the window waits for the message box')
    run.user.click(*MESSAGE_OK)
    run.user.pump(0.5)
    run.user.click(*MOVE_ON)
    run.user.click(*MOVE_ON)
    code = run.answer_consent(False, 1)
    check(code == 1, 'ticking again asks again, and the second refusal is reported (%d)' % code)
    run.user.pump(1.5)
    run.shot('refused-again.png')
    run.user.click(*MESSAGE_OK)
    run.user.pump(0.5)
    check(run.close() == 0, 'the window still closes with status 0')


def main():
    scenario, quiverly, probe, artifacts, oracle = sys.argv[1:6]
    read_movement_oracle(oracle)
    run = Run(quiverly, probe, artifacts)
    try:
        {'accept': accept, 'refuse': refuse}[scenario](run)
    except TimeoutError as error:
        check(False, str(error))
        run.shot('timeout.png')
    finally:
        run.end()
    print('%d failed' % len(failures) if failures else 'all passed', flush=True)
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
