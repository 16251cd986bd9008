"""Quiverly on a headless KDE Plasma compositor through the real RemoteDesktop
portal, driven as a user would: keys and clicks through KWin's fake input,
Quiverly's controls found in its accessibility tree, the tray item ended as a
user ending control from the tray would; the pointer's events read by the
test's own full-screen window, which never takes the keyboard.

Scenarios:
  moves  nothing at start; the offsets of the three modes; clicks at 500 ms;
         the session kept active only while working; Alt+F4 ends with status 0
  fast   clicks at 1 ms, unticked UNTICKS times: every press has its release,
         none lands late, the user's own clicks right after each untick all
         arrive; control ended from the tray item told in a message box;
         Alt+F4 while clicking ends with status 0 and no click after it

Usage (inside headless-kde):
  kde_e2e.py moves|fast QUIVERLY PROBE FAKE_INPUT IDLE_PROBE ARTIFACTS [UNTICKS]"""

import math
import os
import subprocess
import sys
import time

import dbus
import dbus.mainloop.glib
import pyatspi

from kde_user import (KEY_DOWN, KEY_ENTER, KEY_F4, KEY_HOME, KEY_LEFTALT, KEY_LEFTSHIFT, KEY_SPACE, KEY_TAB,
                      KEY_UP, BusWatch, Hands, IdleProbe, Probe, Tray, Tree, pump, wait)

# Where the pointer rests: on the probe, away from Quiverly's window, which
# KWin places in the middle of the 1280x1024 output.
REST = (1100, 880)
# Six periods at 500 ms: a busy machine may drop a few ticks in a row.
IDLE_AFTER_MS = 3000
# A click later than this after an untick or a close is a late click: what was
# on its way when the key came arrives well before it, also on a busy machine.
LATE = 0.5
# From a fresh start the randomized ticks set MoveStep to 0, 3, -2, 1, ...; an
# offset of 0 sends nothing.
RANDOMIZED = [3, -2, 1, -1, -2, -4, -1, 3, 2, -1, 2]
CONTROL_ENDED = "The desktop has stopped Quiverly's control of the pointer"

failures = []


def check(condition, what):
    print(('ok    ' if condition else 'FAIL  ') + what, flush=True)
    if not condition:
        failures.append(what)


def circle_step(angle):
    return (round(10 * math.cos(angle)), round(10 * math.sin(angle)))


class Run:
    def __init__(self, quiverly, probe, fake_input, idle_probe, artifacts):
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        self.artifacts = artifacts
        self.log = open(os.path.join(artifacts, 'helpers.log'), 'w')
        self.bus = dbus.SessionBus()
        self.watch = BusWatch()
        self.tray = Tray(self.bus)
        self.hands = Hands(fake_input, self.log)
        self.probe = Probe(probe, self.log)
        self.idle = IdleProbe(idle_probe, IDLE_AFTER_MS, self.log)
        self.park()
        self.quiverly_log = open(os.path.join(artifacts, 'quiverly.log'), 'w')
        self.started = time.monotonic()
        self.moving_since = None
        self.moving = []  # (ticked, unticked) of each pattern's turn
        # Qt shows its widgets in the accessibility tree only when asked to.
        self.quiverly = subprocess.Popen([quiverly], stdout=self.quiverly_log, stderr=subprocess.STDOUT,
                                         env=dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON='1'))
        self.tree = Tree('Quiverly', 20)
        self.window = wait(lambda: next((w for w in self.tree.windows() if w.name == 'Quiverly'), None), 10,
                           "Quiverly's window")
        wait(lambda: Tree.has(self.window, pyatspi.STATE_ACTIVE), 10, "Quiverly's window active")

    def park(self):
        since = time.monotonic()
        self.hands.move_to(*REST)
        wait(lambda: any(abs(x - REST[0]) < 1 and abs(y - REST[1]) < 1 for _, x, y in self.probe.places(since)),
             10, 'pointer at rest on the probe')

    def focus(self, name, role, backwards=False):
        """Tabs to a control, as a user moving through the window with the keyboard."""
        control = self.tree.control(name, role)
        for _ in range(8):
            before = self.tree.focused(self.window)
            if before == (name, role):
                return control
            self.hands.key(KEY_TAB, *([KEY_LEFTSHIFT] if backwards else []))
            # One step at a time: the next Tab only once this one has moved the focus.
            wait(lambda: self.tree.focused(self.window) not in (before, None), 5, 'the focus moving on')
        raise TimeoutError('Tab never reached %s "%s"' % (role, name))

    def press_space_on(self, control, checked):
        """Ticks or unticks the focused box; returns when KWin took the key,
        before Quiverly can act on it."""
        self.hands.key(KEY_SPACE)
        pressed = time.monotonic()
        wait(lambda: Tree.has(control, pyatspi.STATE_CHECKED) == checked, 5,
             '"%s" %s' % (control.name, 'ticked' if checked else 'unticked'))
        self.shown = time.monotonic()
        return pressed

    def moving_with(self, pattern, arrow, count):
        """Chooses a pattern with an arrow key, ticks "Move On.", unticks it
        after `count` moves, and returns the moves from the tick until the
        box shows unticked."""
        self.focus(self.selected_pattern(), 'radio button')
        self.hands.key(arrow)
        wait(lambda: self.selected_pattern() == pattern, 5, '"%s" selected' % pattern)
        move_on = self.focus('Move On.', 'check box', backwards=True)
        ticked = self.press_space_on(move_on, True)
        if self.moving_since is None:
            self.moving_since = ticked
        wait(lambda: len(self.probe.steps(ticked)) >= count, 20, '%d moves' % count)
        unticked = self.press_space_on(move_on, False)
        self.moving.append((ticked, unticked))
        # Moves sent before Quiverly saw the untick may still be on their way.
        pump(0.5)
        return self.probe.steps(ticked, self.shown + 0.5)

    def selected_pattern(self):
        for name in ('Randomized move.', 'Small move (+1,-1...).', 'Circle move.'):
            if Tree.has(self.tree.control(name, 'radio button'), pyatspi.STATE_CHECKED):
                return name
        return None

    def message_box(self):
        """The texts of Quiverly's open message box, or None: any window of
        Quiverly's besides its main one."""
        for window in self.tree.windows():
            if window.getRoleName() != self.window.getRoleName():
                return self.tree.text_of(window)
        return None

    def close_with_alt_f4(self):
        wait(lambda: Tree.has(self.window, pyatspi.STATE_ACTIVE), 10, "Quiverly's window active")
        self.hands.key(KEY_F4, KEY_LEFTALT)
        closed = time.monotonic()
        try:
            status = self.quiverly.wait(timeout=15)
        except subprocess.TimeoutExpired:
            status = None
        return status, closed

    def end(self):
        if self.quiverly.poll() is None:
            self.quiverly.kill()
            self.quiverly.wait()
        for helper in (self.probe, self.idle, self.hands):
            try:
                helper.end()
            except (OSError, subprocess.SubprocessError) as error:
                print('ending a helper: %s' % error, flush=True)


def start_checks(run):
    pump(2)
    check(run.quiverly.poll() is None, 'Quiverly runs')
    check(run.watch.count('CreateSession') == 0 and run.watch.count('Start') == 0, 'nothing is asked at start')
    check(run.probe.steps(run.started) == [], 'nothing moves at start')
    check(run.probe.buttons(run.started) == [], 'nothing clicks at start')


def consent_checks(run, ticked):
    wait(lambda: run.watch.responses and run.watch.count('Start') >= 1, 20, "the portal's answer")
    code = run.watch.responses[-1][1]
    check(code == 0, 'KDE grants the session without a question (%d)' % code)
    items = wait(lambda: run.tray.items(), 10, 'tray item')
    check(len(items) == 1, 'KDE shows one tray item for the session: %s' % items)
    try:
        wait(lambda: any('Remote control session started' in n[1] for n in run.watch.notifications if n[0] >= ticked),
             10, 'notification')
    except TimeoutError:
        pass
    notes = [n[1:] for n in run.watch.notifications if n[0] >= ticked]
    check(any('Remote control session started' in n[0] for n in notes),
          'KDE notifies "Remote control session started": %s' % notes)


def moves(run):
    start_checks(run)
    check(run.idle.goes_idle(run.started, 10), 'the session goes idle with the boxes unticked')

    # Each pattern is chosen with the arrow keys while "Move On." is
    # unticked, so no tick races a key; every move between one tick of the
    # box and the next belongs to one pattern.
    circle = run.moving_with('Circle move.', KEY_DOWN, 4)
    check(circle == [circle_step(a) for a in range(1, len(circle) + 1)],
          'circle moves from a fresh start, angles 1, 2, 3, ... radians: %s' % circle)
    # Circle ticks draw nothing: the randomized ones start the random
    # sequence, whose first step, 0, sends nothing.
    randomized = run.moving_with('Randomized move.', KEY_UP, len(RANDOMIZED))
    check(randomized[:len(RANDOMIZED)] == [(k, k) for k in RANDOMIZED],
          'randomized moves from a fresh start, unaccelerated: %s' % randomized)
    small = run.moving_with('Small move (+1,-1...).', KEY_UP, 4)
    check(len(small) >= 4 and small[0] in ((1, 1), (-1, -1))
          and all(b == (-a[0], -a[1]) for a, b in zip(small, small[1:])), 'small moves: %s' % small)
    idle = [t for t in run.idle.went_idle() if any(a < t < b for a, b in run.moving)]
    check(idle == [], 'the session stays active while Quiverly moves (went idle %d times)' % len(idle))
    consent_checks(run, run.moving_since)

    pump(0.5)
    stopped = time.monotonic()
    pump(1.5)
    late = run.probe.steps(stopped)
    check(late == [], 'nothing moves once "Move On." is unticked: %s' % late)

    # Clicks at 500 ms, where the pointer rests.
    run.park()
    click_on = run.focus('Click On.', 'check box', backwards=True)
    clicking = run.press_space_on(click_on, True)
    pump(3.2)
    counted = time.monotonic()
    pump(0.2)
    # The presses of those 3.2 s, each with the release that follows it.
    clicks = run.probe.buttons(clicking)
    presses = [t for t, pressed in clicks if pressed and t < counted]
    clicks = clicks[:2 * len(presses)]
    gaps = [round(b - a, 2) for a, b in zip(presses, presses[1:])]
    check(4 <= len(presses) <= 8 and [p for _, p in clicks] == [True, False] * len(presses),
          'clicks every 500 ms reach the test\'s window whole: %d presses in 3.2 s, %s s apart: %s'
          % (len(presses), gaps, ''.join('P' if p else 'r' for _, p in clicks)))
    check(run.probe.steps(clicking) == [], 'clicking does not move the pointer')
    states = run.idle.states(clicking)
    check('idle' not in states, 'the session stays active while Quiverly clicks: %s' % states)
    check(Tree.has(run.window, pyatspi.STATE_ACTIVE), 'Quiverly keeps the keyboard while its clicks land elsewhere')

    stopped = run.press_space_on(click_on, False)
    check(run.idle.goes_idle(stopped, 10), 'the session goes idle again with both boxes unticked')
    late = [t for t, _ in run.probe.buttons(stopped + LATE)]
    check(late == [], 'no clicks after unticking "Click On.": %d' % len(late))
    check(run.watch.count('Start') == 1, 'control was asked for once')

    status, _ = run.close_with_alt_f4()
    check(status == 0, 'Alt+F4 ends Quiverly with status 0 (%s)' % status)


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


def whole_clicks(events):
    return len(out_of_order(events))


def clicking_at(run, control, seconds):
    """Ticks the box and lets Quiverly click for a while; returns when it
    ticked and the presses per second that arrived meanwhile."""
    ticked = run.press_space_on(control, True)
    wait(lambda: len([p for _, p in run.probe.buttons(ticked) if p]) >= 20, 20, 'clicks at 1 ms')
    counted = time.monotonic()
    pump(seconds)
    presses = len([p for t, p in run.probe.buttons(counted) if p and t < time.monotonic()])
    return ticked, presses / (time.monotonic() - counted)


def fast(run, unticks):
    start_checks(run)
    run.focus('Click-delay:', 'slider')
    run.hands.key(KEY_HOME)
    run.tree.control('1 ms', 'label')
    click_on = run.focus('Click On.', 'check box')

    held = disorder = late = spoiled = 0
    rates = []
    for cycle in range(unticks):
        ticked, rate = clicking_at(run, click_on, 0.5)
        if cycle == 0:
            consent_checks(run, ticked)
        rates.append(rate)
        unticked = run.press_space_on(click_on, False)
        # The user clicks right after: the button must be up, and each click
        # whole. Until then, a late click would show.
        pump(LATE + 0.25)
        mine = time.monotonic()
        for _ in range(3):
            run.hands.click()
        pump(0.3)
        quiverly = run.probe.buttons(ticked, mine)
        user = run.probe.buttons(mine)
        held += 1 if quiverly and quiverly[-1][1] else 0
        wrong = out_of_order(quiverly)
        disorder += len(wrong)
        if wrong:
            print('cycle %d: out of order: %s' % (cycle, ', '.join(
                '%s %+.1f ms from the untick' % ('press' if p else 'release', (t - unticked) * 1000) for t, p in wrong)),
                flush=True)
        late_here = [t for t, p in quiverly if p and t > unticked + LATE]
        late += len(late_here)
        if late_here:
            print('cycle %d: %d presses later than %d ms after the key, the last at %+.0f ms; the box showed '
                  'unticked at %+.0f ms' % (cycle, len(late_here), LATE * 1000, (late_here[-1] - unticked) * 1000,
                                            (run.shown - unticked) * 1000), flush=True)
        if [p for _, p in user] != [True, False] * 3:
            spoiled += 1
            print('cycle %d: the user\'s three clicks arrived as %s' % (cycle, [p for _, p in user]), flush=True)
        if run.probe.process.poll() is not None:
            raise RuntimeError('the probe has gone (status %s): KWin drops a client that does not read its events'
                               % run.probe.process.returncode)
    rates.sort()
    print('%d unticks at 1 ms: clicks/s median %.0f (min %.0f, max %.0f); held-down buttons %d, '
          'out-of-order button events %d, late clicks %d, unticks after which the user\'s clicks went wrong %d'
          % (unticks, rates[len(rates) // 2], rates[0], rates[-1], held, disorder, late, spoiled), flush=True)
    check(held == 0, 'no untick leaves the left button held down (%d of %d)' % (held, unticks))
    check(disorder == 0, 'every press has its release at the test\'s window (%d out of order)' % disorder)
    check(late == 0, 'no click lands more than %d ms after an untick (%d did)' % (LATE * 1000, late))
    check(spoiled == 0, 'the user\'s own clicks right after each untick all arrive, whole (wrong after %d)' % spoiled)
    check(run.watch.count('Start') == 1, 'control was asked for once')

    # The user ends control from KDE's tray item, while Quiverly clicks.
    ticked, _ = clicking_at(run, click_on, 0.3)
    items = run.tray.items()
    check(len(items) == 1 and run.tray.choose(items[0], 'End'), 'the tray item\'s menu offers "End": %s' % items)
    ended = time.monotonic()
    box = wait(lambda: run.message_box(), 10, 'message box')
    check(any(CONTROL_ENDED in text for text in box), 'ending control is told in a message box: %s' % box)
    pump(0.5)
    events = run.probe.buttons(ticked)
    check(whole_clicks(events) == 0, 'no click before the end is out of order (%d events)' % whole_clicks(events))
    check([t for t, p in events if p and t > ended + 0.5] == [], 'no clicks once control has ended')
    if events and events[-1][1]:
        # The session was gone before the release could go through it.
        print('note: KDE ended control between a press and its release; the release could not be sent', flush=True)
    mine = time.monotonic()
    for _ in range(3):
        run.hands.click()
    pump(0.3)
    user = [p for _, p in run.probe.buttons(mine)]
    check(user == [True, False] * 3, 'the user\'s own clicks after the end arrive whole: %s' % user)
    wait(lambda: run.tray.items() == [], 10, 'the tray item gone')
    run.hands.key(KEY_ENTER)
    wait(lambda: run.message_box() is None, 10, 'message box closed by Enter')

    # Ticked again, KDE grants again; Alt+F4 while clicking at 1 ms.
    click_on = run.focus('Click On.', 'check box')
    run.press_space_on(click_on, False)
    ticked, _ = clicking_at(run, click_on, 0.3)
    check(run.watch.count('Start') == 2, 'ticking again asks the portal again')
    status, closed = run.close_with_alt_f4()
    check(status == 0, 'Alt+F4 while clicking at 1 ms ends Quiverly with status 0 (%s)' % status)
    pump(0.5)
    events = run.probe.buttons(ticked)
    check(whole_clicks(events) == 0 and events and not events[-1][1],
          'every click before the close is whole, the button left up: %d out of order, the last events %s'
          % (whole_clicks(events), ''.join('P' if p else 'r' for _, p in events[-6:])))
    late = [t for t, p in events if p and t > closed + LATE]
    check(late == [], 'no click lands more than %d ms after Alt+F4 (%d did)' % (LATE * 1000, len(late)))


def main():
    scenario, quiverly, probe, fake_input, idle_probe, artifacts = sys.argv[1:7]
    unticks = int(sys.argv[7]) if len(sys.argv) > 7 else 10
    run = Run(quiverly, probe, fake_input, idle_probe, artifacts)
    try:
        if scenario == 'moves':
            moves(run)
        else:
            fast(run, unticks)
    except (TimeoutError, RuntimeError) as error:
        check(False, str(error))
    finally:
        run.end()
    print('%d failed' % len(failures) if failures else 'all passed', flush=True)
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
