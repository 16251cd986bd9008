"""Quiverly on a headless GNOME through the real RemoteDesktop portal, driven as
a user would: Quiverly's controls, the portal's consent dialog and Quiverly's
message box worked through the accessibility tree, the title bar's close
button clicked; the pointer's events read by the test's own Wayland client,
the portal calls read from the session bus, idle time from mutter. (Keys sent
through mutter's RemoteDesktop did not reach the windows here.) Each check
that fails is named in unittest's report.

Usage (inside headless-gnome):
  portal_e2e.py accept|refuse|clicks1ms QUIVERLY PROBE ARTIFACTS MOVEMENT_ORACLE [ROUNDS]
clicks1ms clicks at 1 ms, unticks and closes ROUNDS times (3 unless told)."""

import os
import re
import subprocess
import sys
import threading
import time
import unittest

import dbus
import dbus.mainloop.glib
from gi.repository import GLib

from gnome_user import BTN_LEFT, Controls, GnomeUser

# A click later than this after an untick is a late click: what was on its
# way when the untick came arrives well before it, also on a busy machine.
LATE = 0.5
# Idle time the session may reach while Quiverly works at 500 ms: a busy
# machine may drop a few ticks in a row.
ACTIVE_IDLE_MS = 3000
# Where the test leaves the pointer: on the probe, away from Quiverly's
# window (top left) and the consent dialog (centre).
PARK = (120, 880)
# Quiverly's window sits where mutter places it beside the full-screen probe,
# the top left corner. Its title bar, drawn by Qt's Wayland decoration, has no
# accessible object, so its close button is clicked where it is; and so is
# "Move On." where the test shows that the window takes no clicks while its
# message box is open (the accessibility tree's actions pass the box by).
MOVE_ON, CLOSE = (75, 156), (388, 65)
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
                    # By the probe's clock, when it got the event: this
                    # reader may be late on a busy machine.
                    if int(parts[1]) == BTN_LEFT:
                        kind = 'press' if parts[2] == '1' else 'release'
                        self.events.append((int(parts[3]) / 1e6, kind, None, None))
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
        self.program = quiverly
        self.probe_program = probe
        self.artifacts = artifacts
        self.context = GLib.MainContext.default()
        self.user = GnomeUser(dbus.SessionBus(), self.context)
        self.controls = Controls(self.user)
        self.watch = PortalWatch()
        self.probe_log = open(os.path.join(artifacts, 'probe.log'), 'w')
        self.quiverly_log = open(os.path.join(artifacts, 'quiverly.log'), 'w')
        self.probe = None
        self.quiverly = None
        self.start_probe()
        self.start_quiverly()

    def start_probe(self):
        if self.probe is not None:
            self.probe.process.stdout.close()
        self.probe = Probe(self.probe_program, self.probe_log)
        self.user.wait(lambda: self.probe.since(0, 'ready'), 20, 'probe window')
        self.user.pump(1)
        self.park()

    def start_quiverly(self):
        self.started = time.monotonic()
        # Qt offers its widgets to the accessibility tree when told to.
        self.quiverly = subprocess.Popen([self.program], stdout=self.quiverly_log, stderr=subprocess.STDOUT,
                                         env=dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON='1'))
        self.control('check box', 'Click On.')
        self.user.pump(1)

    def park(self):
        since = time.monotonic() - 0.5
        self.user.move_to(*PARK)
        self.user.wait(lambda: any(abs(m[2] - PARK[0]) < 1 and abs(m[3] - PARK[1]) < 1
                                   for m in self.probe.since(since, 'motion')), 10, 'pointer at its place')

    def control(self, role, name):
        return self.controls.find('Quiverly', role, name, pid=self.quiverly.pid)

    def press(self, role, name):
        """Ticks or unticks a box, selects a mode: the control's own action.
        Returns when it was done."""
        self.controls.act(self.control(role, name), 'Toggle')
        done = time.monotonic()
        self.user.pump(0.2)
        return done

    def set_click_delay(self, milliseconds):
        self.control('slider', 'Click-delay:').get_value_iface().set_current_value(float(milliseconds))
        self.user.wait(lambda: self.controls.present('Quiverly', 'label', '%d ms' % milliseconds, self.quiverly.pid),
                       5, 'click delay of %d ms shown' % milliseconds)

    def notice(self):
        """Quiverly's message box, if one is open."""
        return self.controls.present('Quiverly', 'push button', 'OK', self.quiverly.pid)

    def dismiss_notice(self):
        self.controls.act(self.control('push button', 'OK'), 'Press')
        self.user.pump(0.5)

    def shot(self, name):
        """A picture for the artifacts, none when the screen stands still:
        the checks read the accessibility tree, not pixels."""
        try:
            self.user.screenshot(os.path.join(self.artifacts, name), 8)
        except (subprocess.SubprocessError, OSError) as error:
            print('no screenshot %s (%s)' % (name, error), flush=True)

    def answer_consent(self, accept, asked_before):
        self.user.wait(lambda: self.watch.count('Start') > asked_before, 20, 'consent request')
        dialog = 'xdg-desktop-portal-gnome'
        share = self.controls.find(dialog, 'push button', 'Share')
        self.user.pump(0.5)
        if asked_before == 0:
            self.shot('consent.png')
        answered = len(self.watch.responses)
        if accept:
            self.controls.act(self.controls.find(dialog, 'check box', 'Allow remote interaction'), 'toggle')
            self.user.pump(0.3)
            self.controls.act(share, 'click')
        else:
            self.controls.act(self.controls.find(dialog, 'push button', 'Cancel'), 'click')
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
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()
        self.user.close()


def circle_step(angle):
    return CIRCLE_STEPS[angle]


def contains_run(steps, run):
    return any(steps[i:i + len(run)] == run for i in range(len(steps) - len(run) + 1))


class GnomeScenarios(unittest.TestCase):
    """One scenario per run; each check is a subtest, named in the report when it fails."""

    arguments = None

    def setUp(self):
        quiverly, probe, artifacts = self.arguments[:3]
        self.run_ = Run(quiverly, probe, artifacts)

    def tearDown(self):
        self.run_.end()

    def check(self, condition, what):
        print(('ok    ' if condition else 'FAIL  ') + what, flush=True)
        with self.subTest(what):
            self.assertTrue(condition)

    def start_checks(self):
        run = self.run_
        self.check(run.quiverly.poll() is None, 'Quiverly runs')
        self.check(run.watch.count('CreateSession') == 0 and run.watch.count('Start') == 0,
                   'nothing is asked at start')
        self.check(run.probe.steps(run.started) == [], 'nothing moves at start')
        idle = run.user.idle_ms()
        self.check(idle > 3000, 'the session goes idle with the boxes unticked (%d ms)' % idle)

    def test_accept(self):
        run = self.run_
        run.user.pump(3)
        self.start_checks()
        run.press('check box', 'Move On.')
        code = run.answer_consent(True, 0)
        self.check(code == 0, 'the portal grants the session (%d)' % code)
        granted = time.monotonic()
        run.user.pump(len(RANDOMIZED) * 0.5 + 1.5)
        idle = run.user.idle_ms()
        run.shot('moving.png')
        moves = [s for s in run.probe.steps(granted) if abs(s[0]) < 40 and abs(s[1]) < 40]
        self.check(moves[:len(RANDOMIZED)] == [(k, k) for k in RANDOMIZED],
                   'randomized moves from a fresh start arrive unaccelerated: %s' % moves[:len(RANDOMIZED)])
        self.check(idle < ACTIVE_IDLE_MS, 'the session stays active while Quiverly moves (%d ms idle)' % idle)

        small_start = time.monotonic()
        run.press('radio button', 'Small move (+1,-1...).')
        run.user.pump(3)
        small = run.probe.steps(small_start)
        self.check(contains_run(small, SMALL_STEPS), 'small moves: %s' % small)

        circle_start = time.monotonic()
        run.press('radio button', 'Circle move.')
        run.user.pump(3.5)
        circle = run.probe.steps(circle_start)
        # Four steps in a row, each turned by one radian: the circle.
        self.check(any(contains_run(circle, [circle_step(a) for a in range(first, first + 4)]) for first in range(12)),
                   'circle moves: %s' % circle)

        run.press('check box', 'Move On.')
        run.user.pump(0.5)
        stopped = time.monotonic()
        run.user.pump(1.5)
        after = run.probe.steps(stopped)
        self.check(after == [], 'nothing moves after unticking "Move On.": %s' % after)

        run.press('check box', 'Click On.')
        clicking = time.monotonic()
        run.user.pump(3.2)
        idle = run.user.idle_ms()
        clicked = time.monotonic()
        run.shot('clicking.png')
        presses = [p for p in run.probe.since(clicking, 'press') if p[0] < clicked]
        releases = run.probe.since(presses[0][0], 'release')[:len(presses)] if presses else []
        gaps = [round(b[0] - a[0], 2) for a, b in zip(presses, presses[1:])]
        self.check(4 <= len(presses) <= 8 and len(releases) == len(presses),
                   'clicks every 500 ms reach the surface: %d presses, %d releases in 3.2 s, %s s apart'
                   % (len(presses), len(releases), gaps))
        moved = run.probe.steps(clicking)
        self.check(moved == [], 'clicking does not move the pointer: %s' % moved)
        self.check(idle < ACTIVE_IDLE_MS, 'the session stays active while Quiverly clicks (%d ms idle)' % idle)
        self.check(run.watch.count('Start') == 1, 'consent was asked once')

        # The portal goes away under Quiverly: it says so once, clicks no more and
        # stays usable.
        run.user.kill_owner('org.freedesktop.portal.Desktop')
        run.user.pump(1)
        stopped = time.monotonic()
        run.user.pump(1.5)
        late = run.probe.since(stopped, 'press')
        self.check(late == [], 'no clicks once the portal has gone: %d' % len(late))
        # The clicks raised the full-screen probe over Quiverly's window; it
        # has seen enough.
        run.probe.process.terminate()
        run.probe.process.wait(timeout=10)
        run.user.pump(1)
        run.shot('portal-gone.png')
        self.check(run.notice(), 'the lost portal is told in a message box')
        run.dismiss_notice()
        self.check(run.close() == 0, 'closing the window ends Quiverly with status 0')

    def test_refuse(self):
        run = self.run_
        run.user.pump(3)
        self.start_checks()
        run.press('check box', 'Move On.')
        code = run.answer_consent(False, 0)
        self.check(code == 1, 'the portal reports the refusal (%d)' % code)
        refused = time.monotonic()
        run.user.pump(2.5)
        run.shot('refused.png')
        self.check(run.notice(), 'the refusal is told in a message box')
        self.check(run.probe.steps(refused, None) == [], 'nothing moves after the refusal')
        self.check(run.watch.count('NotifyPointerMotion') == 0, 'no motion is sent to the portal')
        self.check(run.quiverly.poll() is None, 'Quiverly still runs')

        # The box is modal: the window takes no clicks while it is open. Closed,
        # unticking and ticking "Move On." asks the user again.
        run.user.click(*MOVE_ON, away=PARK)
        run.user.click(*MOVE_ON, away=PARK)
        run.user.pump(1)
        self.check(run.watch.count('Start') == 1, 'the window waits for the message box')
        run.dismiss_notice()
        run.press('check box', 'Move On.')
        run.press('check box', 'Move On.')
        code = run.answer_consent(False, 1)
        self.check(code == 1, 'ticking again asks again, and the second refusal is reported (%d)' % code)
        run.user.pump(1.5)
        run.shot('refused-again.png')
        self.check(run.notice(), 'the second refusal is told in a message box')
        run.dismiss_notice()
        self.check(run.close() == 0, 'the window still closes with status 0')

    def own_clicks_arrive(self, what, count=3):
        """The test's own pointer, a second device on the seat, clicks the probe:
        a button that Quiverly left held down would swallow these clicks."""
        run = self.run_
        since = time.monotonic()
        for _ in range(count):
            run.user.click(*PARK)
        run.user.pump(0.3)
        presses, releases = len(run.probe.since(since, 'press')), len(run.probe.since(since, 'release'))
        arrived = presses == count and releases == count
        self.check(arrived, "the user's own %d clicks all arrive %s: %d presses, %d releases"
                   % (count, what, presses, releases))
        return arrived

    def test_clicks1ms(self):
        run = self.run_
        rounds = int(self.arguments[4]) if len(self.arguments) > 4 else 3
        seconds = 3.0
        mutter_log = os.path.join(run.artifacts, 'mutter.log')
        held = 0
        for round_ in range(1, rounds + 1):
            if round_ > 1:
                run.start_probe()
                # Nothing from the Quiverly closed before, and nothing held down by it.
                quiet = time.monotonic()
                run.user.pump(0.5)
                self.check(run.probe.since(quiet, 'press') == [], 'round %d: no click after the close' % round_)
                held += 0 if self.own_clicks_arrive('after the close (round %d)' % round_) else 1
                run.start_quiverly()
            run.set_click_delay(1)
            run.press('check box', 'Click On.')
            code = run.answer_consent(True, round_ - 1)
            self.check(code == 0, 'round %d: the portal grants the session (%d)' % (round_, code))
            run.user.wait(lambda: run.probe.since(run.started, 'press'), 10, 'clicks by Quiverly')
            first = run.probe.since(run.started, 'press')[0][0]
            run.user.pump(seconds)
            unticked = run.press('check box', 'Click On.')
            run.user.pump(2 * LATE)

            with run.probe.lock:
                buttons = [e for e in run.probe.events if e[0] >= first and e[1] in ('press', 'release')]
            kinds = [e[1] for e in buttons]
            whole = kinds == ['press', 'release'] * (len(kinds) // 2)
            held += 0 if whole else 1
            presses = kinds.count('press')
            rate = presses / max(buttons[-1][0] - first, 0.001) if buttons else 0
            self.check(presses > 100 and whole, 'round %d: every press has its release at the surface: %d presses, '
                       '%d releases, %.0f clicks/s' % (round_, presses, kinds.count('release'), rate))
            late = buttons[-1][0] - unticked if buttons else 0
            self.check(late <= LATE, 'round %d: the last click lands %.0f ms after the untick' % (round_, late * 1000))
            held += 0 if self.own_clicks_arrive('right after the untick (round %d)' % round_) else 1

            # Clicking again, then closed while clicking: the probe gives way
            # to the window's close button, and Quiverly's own clicks may be
            # what closes it.
            run.press('check box', 'Click On.')
            resumed = time.monotonic()
            run.user.wait(lambda: run.probe.since(resumed, 'press'), 10, 'clicks by Quiverly again')
            run.user.pump(1)
            run.probe.process.terminate()
            run.probe.process.wait(timeout=10)
            status = run.close()
            self.check(status == 0, 'round %d: closing while clicking ends Quiverly with status 0 (%s)'
                       % (round_, status))
            buttons = [c[2][3] for c in run.watch.calls if c[1] == 'NotifyPointerButton']
            self.check(buttons and buttons[-1] == 0,
                       'round %d: the last button call Quiverly sent before it ended is a release' % round_)
        run.start_probe()
        quiet = time.monotonic()
        run.user.pump(0.5)
        self.check(run.probe.since(quiet, 'press') == [], 'no click after the last close')
        held += 0 if self.own_clicks_arrive('after the last close') else 1
        with open(mutter_log, errors='replace') as log:
            disorder = len(re.findall(r'Received multiple virtual 0x110 button', log.read()))
        self.check(disorder == 0, "mutter's log has no out-of-order button event: %d" % disorder)
        print('%d rounds: %d times a press without its release or the button held down, %d out-of-order events '
              "in mutter's log" % (rounds, held, disorder), flush=True)


def main():
    scenario = sys.argv[1]
    GnomeScenarios.arguments = sys.argv[2:]
    read_movement_oracle(sys.argv[5])
    # Standard error is the compositor's log here.
    result = unittest.main(argv=[sys.argv[0], 'GnomeScenarios.test_' + scenario], exit=False,
                           testRunner=unittest.TextTestRunner(stream=sys.stdout, verbosity=2)).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == '__main__':
    main()
