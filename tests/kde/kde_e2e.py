"""Quiverly on a headless KDE Plasma compositor through the real RemoteDesktop
portal, driven as a user would: keys and clicks through KWin's fake input,
Quiverly's controls found in its accessibility tree, the tray item ended as a
user ending control from the tray would; the pointer's events read by the
test's own full-screen window, which never takes the keyboard. Each check
that fails is named in unittest's report.

Usage (inside headless-kde):
  kde_e2e.py scenario|session|fast QUIVERLY PROBE FAKE_INPUT IDLE_PROBE ARTIFACTS MOVEMENT_ORACLE REFERENCE
             [UNTICKS]
scenario  the Linux end-to-end scenario (scenario.py) on KDE Plasma: this
          file's fixture, KdeDesktop, ticking with the keyboard; KDE's consent
          (none asked, a notification, a tray item) at the first tick
session   the session idle while nothing is ticked and active while moving
          or clicking; Quiverly keeps the keyboard while its clicks land
          elsewhere
fast      clicks at 1 ms, unticked UNTICKS times (10 unless told): every
          press has its release, none lands late, the user's own clicks right
          after each untick all arrive; control ended from the tray item told
          in a message box; Alt+F4 while clicking ends with status 0 and no
          click after it; the rate at 1 ms bounded by the ordered reference
          clicker REFERENCE (portal-reference-clicker) in the same run and by
          the period"""

import os
import re
import subprocess
import sys
import time
import unittest

import dbus
import dbus.mainloop.glib

import gpu_stack
import scenario
from desktop_user import (PUSH_BUTTON, Atspi, BusWatch, Controls, GLib, MovementOracle, Probe, check_pointer_route,
                          kill, out_of_order, pump, rates_at_1_ms, reference_rate, start_program, status_after_close,
                          wait)
from kde_user import (KEY_DOWN, KEY_ENTER, KEY_F4, KEY_HOME, KEY_LEFTALT, KEY_LEFTSHIFT, KEY_SPACE,
                      KEY_TAB, KEY_UP, Hands, IdleProbe, Tray)

# Where the pointer rests: on the probe, away from Quiverly's window, which
# KWin places in the middle of the 1280x1024 output.
REST = (1100, 880)
# Six periods at 500 ms: a busy machine may drop a few ticks in a row.
IDLE_AFTER_MS = 3000
LATE = scenario.LATE
PATTERNS = (scenario.RANDOMIZED, scenario.SMALL, scenario.CIRCLE)
CONTROL_ENDED = "The desktop has stopped Quiverly's control of the pointer"
ARGUMENTS = []
# Plasma 5.27 and Plasma 6 grant control differently (see after_first_tick);
# KWin's version tells which (its packaged binary may not run here).
PLASMA_6 = int(re.match(r'(?:\d+:)?(\d+)\.', subprocess.run(
    ['dpkg-query', '-W', '-f=${Version}', 'kwin-wayland'], capture_output=True, text=True).stdout).group(1)) >= 6


class KdeDesktop:
    """KDE Plasma's fixture: the session is headless-kde's; the user acts
    with the keyboard through KWin's fake input, and reads the controls'
    states from the accessibility tree."""

    def __init__(self):
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        quiverly, probe, fake_input, idle_probe, self.artifacts, oracle = ARGUMENTS[:6]
        self.oracle = MovementOracle(oracle)
        self.log = open(os.path.join(self.artifacts, 'helpers.log'), 'w')
        self.bus = dbus.SessionBus()
        self.watch = BusWatch()
        self.tray = Tray(self.bus)
        self.controls = Controls()
        self.hands = Hands(fake_input, self.log)
        self.probe = Probe([probe, '--fullscreen'], self.log)
        self.idle = IdleProbe(idle_probe, IDLE_AFTER_MS, self.log)
        self.park()
        self.quiverly_log = open(os.path.join(self.artifacts, 'quiverly.log'), 'w')
        self.started = time.monotonic()
        self.program = start_program(quiverly, self.quiverly_log)
        self.window = wait(lambda: next((w for w in self.controls.windows('Quiverly', self.program.pid)
                                         if w.get_name() == 'Quiverly'), None), 20, "Quiverly's window")
        self.wait_active()

    def wait_active(self):
        wait(lambda: Controls.has(self.window, Atspi.StateType.ACTIVE), 10, "Quiverly's window active")

    def park(self):
        since = time.monotonic()
        self.hands.move_to(*REST)
        wait(lambda: any(abs(x - REST[0]) < 1 and abs(y - REST[1]) < 1 for _, x, y in self.probe.places(since)),
             10, 'pointer at rest on the probe')

    def control(self, role, name):
        return self.controls.find('Quiverly', role, name, pid=self.program.pid, seconds=10)

    def focus(self, name, role, backwards=False):
        """Tabs to a control, as a user moving through the window with the keyboard."""
        control = self.control(role, name)
        for _ in range(8):
            before = self.controls.focused(self.window)
            if before == (name, role):
                return control
            self.hands.key(KEY_TAB, *([KEY_LEFTSHIFT] if backwards else []))
            # One step at a time: the next Tab only once this one has moved the focus.
            wait(lambda: self.controls.focused(self.window) not in (before, None), 5, 'the focus moving on')
        raise TimeoutError('Tab never reached %s "%s"' % (role, name))

    def press_space_on(self, control, checked):
        """Ticks or unticks the focused box; returns when KWin took the key,
        before Quiverly can act on it."""
        self.hands.key(KEY_SPACE)
        pressed = time.monotonic()
        wait(lambda: Controls.checked(control) == checked, 5,
             '"%s" %s' % (control.get_name(), 'ticked' if checked else 'unticked'))
        self.shown = time.monotonic()
        return pressed

    def tick(self, name, checked):
        box = self.focus(name, 'check box')
        if Controls.checked(box) == checked:
            return time.monotonic()
        self.press_space_on(box, checked)
        # Once the box shows it, Quiverly has it.
        return self.shown

    def selected_pattern(self):
        return next((name for name in PATTERNS if Controls.checked(self.control('radio button', name))), None)

    def choose(self, mode):
        """The arrow keys on the selected pattern, one step at a time, back
        the other way at the end of the group."""
        self.focus(self.selected_pattern(), 'radio button')
        arrow = KEY_DOWN
        for _ in range(2 * len(PATTERNS)):
            before = self.selected_pattern()
            if before == mode:
                return
            self.hands.key(arrow)
            try:
                wait(lambda: self.selected_pattern() != before, 3, 'another pattern selected')
            except TimeoutError:
                arrow = KEY_UP
        raise TimeoutError('the arrow keys never selected "%s"' % mode)

    def message_box(self):
        """The texts of Quiverly's open message box, or None: any window of
        Quiverly's besides its main one."""
        for window in self.controls.windows('Quiverly', self.program.pid):
            try:
                if window.get_role_name() != self.window.get_role_name():
                    return self.controls.labels(window)
            except GLib.Error:
                pass  # a box closing as it is read
        return None

    def check_start(self, case):
        case.assertEqual((self.watch.count('CreateSession'), self.watch.count('Start')), (0, 0),
                         'the portal was asked at start')
        # KWin draws the frames, so the window needs no OpenGL buffers.
        case.assertEqual(gpu_stack.mapped(self.program.pid), [], 'GPU driver stack mapped')

    def after_first_tick(self, case, ticked):
        """Plasma 5.27 asks nothing: it grants, tells in a notification and
        shows a tray item for the session. Plasma 6 asks in a dialog, which
        the user answers with "Share"."""
        # Every pointer call from here on, for check_end: at 500 ms they are few.
        self.pointer_watch = BusWatch(pointer=True)
        if PLASMA_6:
            self.answer_consent(case)
            return
        wait(lambda: self.watch.responses and self.watch.count('Start') >= 1, 20, "the portal's answer")
        case.assertEqual(self.watch.responses[-1][1], 0, 'KDE did not grant the session')
        items = wait(lambda: self.tray.items(), 10, 'tray item')
        case.assertEqual(len(items), 1, 'tray items for the session: %s' % items)
        try:
            wait(lambda: self.notified(ticked), 10, 'notification')
        except TimeoutError:
            pass
        case.assertTrue(self.notified(ticked), 'no notification "Remote control session started": %s'
                        % self.watch.notifications)

    def answer_consent(self, case):
        wait(lambda: self.watch.count('Start') >= 1, 20, 'consent request')
        answered = len(self.watch.responses)
        share = self.controls.find('xdg-desktop-portal-kde', PUSH_BUTTON, 'Share')
        Controls.act(share, 'Press')
        wait(lambda: len(self.watch.responses) > answered, 10, 'answer to the consent request')
        case.assertEqual(self.watch.responses[-1][1], 0, 'KDE did not grant the session')
        self.wait_active()

    def notified(self, since):
        return any('Remote control session started' in n[1] for n in self.watch.notifications if n[0] >= since)

    def check_end(self, case):
        """Through the compositor's EIS server where the portal offers it."""
        check_pointer_route(case, self.pointer_watch, self.bus)

    def close(self):
        """Alt+F4, which KWin binds."""
        self.wait_active()
        self.hands.key(KEY_F4, KEY_LEFTALT)
        return status_after_close(self.program, time.monotonic())

    def end(self):
        kill(self.program)
        for helper in (self.probe, self.idle, self.hands):
            try:
                helper.end()
            except (OSError, subprocess.SubprocessError) as error:
                print('ending a helper: %s' % error, flush=True)


class KdeScenarios(unittest.TestCase):
    """KDE Plasma's own checks, beside the shared scenario."""

    def setUp(self):
        self.run_ = KdeDesktop()

    def tearDown(self):
        self.run_.end()

    def test_session(self):
        run = self.run_
        with self.subTest('the session goes idle with the boxes unticked'):
            self.assertTrue(run.idle.goes_idle(run.started, 10))
        for box in ('Move On.', 'Click On.'):
            ticked = run.tick(box, True)
            pump(3 * IDLE_AFTER_MS / 1000)
            with self.subTest('the session stays active with "%s" ticked' % box):
                self.assertNotIn('idle', run.idle.states(ticked + 1))
            if box == 'Click On.':
                with self.subTest('Quiverly keeps the keyboard while its clicks land elsewhere'):
                    self.assertTrue(run.probe.presses(ticked))
                    self.assertTrue(Controls.has(run.window, Atspi.StateType.ACTIVE))
            unticked = run.tick(box, False)
            with self.subTest('the session goes idle again with "%s" unticked' % box):
                self.assertTrue(run.idle.goes_idle(unticked, 10))
        self.assertEqual(run.watch.count('Start'), 1, 'control asked for more than once')

    def clicking_at(self, control, seconds):
        """Ticks the box and lets Quiverly click for a while; returns when it
        ticked and the presses that arrived meanwhile, with the seconds."""
        run = self.run_
        ticked = run.press_space_on(control, True)
        wait(lambda: len(run.probe.presses(ticked)) >= 20, 20, 'clicks at 1 ms')
        counted = time.monotonic()
        pump(seconds)
        ended = time.monotonic()
        return ticked, (len(run.probe.presses(counted, ended)), ended - counted)

    def user_clicks(self, count=3):
        """The test's own clicks on the probe, as (time, pressed)."""
        run = self.run_
        mine = time.monotonic()
        for _ in range(count):
            run.hands.click()
        pump(0.3)
        return [p for _, p in run.probe.buttons(mine)]

    def test_fast(self):
        run = self.run_
        reference = ARGUMENTS[6]
        unticks = int(ARGUMENTS[7]) if len(ARGUMENTS) > 7 else 10
        run.focus('Click-delay:', 'slider')
        run.hands.key(KEY_HOME)
        run.control('label', '1 ms')
        click_on = run.focus('Click On.', 'check box')

        held = disorder = late = spoiled = 0
        rounds = []  # (presses, seconds) before each untick
        for cycle in range(unticks):
            ticked, counted = self.clicking_at(click_on, 0.5)
            if cycle == 0:
                run.after_first_tick(self, ticked)
            rounds.append(counted)
            unticked = run.press_space_on(click_on, False)
            # Until the user's clicks, a late click would show.
            pump(LATE + 0.25)
            mine = time.monotonic()
            user = self.user_clicks()
            quiverly = run.probe.buttons(ticked, mine)
            held += 1 if quiverly and quiverly[-1][1] else 0
            wrong = out_of_order(quiverly)
            disorder += len(wrong)
            if wrong:
                print('cycle %d: out of order: %s' % (cycle, ', '.join(
                    '%s %+.1f ms from the untick' % ('press' if p else 'release', (t - unticked) * 1000)
                    for t, p in wrong)), flush=True)
            late_here = [t for t, p in quiverly if p and t > unticked + LATE]
            late += len(late_here)
            if late_here:
                print('cycle %d: %d presses later than %d ms after the key, the last at %+.0f ms; the box showed '
                      'unticked at %+.0f ms' % (cycle, len(late_here), LATE * 1000, (late_here[-1] - unticked) * 1000,
                                                (run.shown - unticked) * 1000), flush=True)
            if user != [True, False] * 3:
                spoiled += 1
                print("cycle %d: the user's three clicks arrived as %s" % (cycle, user), flush=True)
            if run.probe.process.poll() is not None:
                raise RuntimeError('the probe has gone (status %s): KWin drops a client that does not read its '
                                   'events' % run.probe.process.returncode)
        with self.subTest('no untick leaves the left button held down'):
            self.assertEqual(held, 0)
        with self.subTest("every press has its release at the test's window"):
            self.assertEqual(disorder, 0)
        with self.subTest('no click lands more than %d ms after an untick' % (LATE * 1000)):
            self.assertEqual(late, 0)
        with self.subTest("the user's own clicks right after each untick all arrive, whole"):
            self.assertEqual(spoiled, 0)
        self.assertEqual(run.watch.count('Start'), 1, 'control asked for more than once')

        # The user ends control from KDE's tray item, while Quiverly clicks.
        ticked, _ = self.clicking_at(click_on, 0.3)
        items = run.tray.items()
        with self.subTest('the tray item\'s menu offers "End"'):
            self.assertTrue(len(items) == 1 and run.tray.choose(items[0], 'End'), items)
        ended = time.monotonic()
        box = wait(lambda: run.message_box(), 10, 'message box')
        with self.subTest('ending control is told in a message box'):
            self.assertTrue(any(CONTROL_ENDED in text for text in box), box)
        pump(0.5)
        events = run.probe.buttons(ticked)
        with self.subTest('no click before the end is out of order'):
            self.assertEqual(out_of_order(events), [])
        with self.subTest('no clicks once control has ended'):
            self.assertEqual([t for t, p in events if p and t > ended + LATE], [])
        if events and events[-1][1]:
            # The session was gone before the release could go through it.
            print('note: KDE ended control between a press and its release; the release could not be sent', flush=True)
        with self.subTest("the user's own clicks after the end arrive whole"):
            self.assertEqual(self.user_clicks(), [True, False] * 3)
        wait(lambda: run.tray.items() == [], 10, 'the tray item gone')
        run.hands.key(KEY_ENTER)
        wait(lambda: run.message_box() is None, 10, 'message box closed by Enter')

        # Ticked again, KDE grants again; Alt+F4 while clicking at 1 ms.
        click_on = run.focus('Click On.', 'check box')
        run.press_space_on(click_on, False)
        ticked, _ = self.clicking_at(click_on, 0.3)
        self.assertEqual(run.watch.count('Start'), 2, 'ticking again did not ask the portal again')
        status, closed = run.close()
        self.assertEqual(status, 0, 'Alt+F4 while clicking at 1 ms')
        pump(LATE)
        events = run.probe.buttons(ticked)
        with self.subTest('every click before the close is whole, the button left up'):
            self.assertEqual(out_of_order(events), [])
            self.assertTrue(events and not events[-1][1], events[-6:])
        with self.subTest('no click lands more than %d ms after Alt+F4' % (LATE * 1000)):
            self.assertEqual([t for t, p in events if p and t > closed + LATE], [])

        # Plasma grants the reference's session without asking.
        reached = reference_rate(reference, run.probe, lambda: None)
        kept, figures = rates_at_1_ms(rounds, reached)
        print(figures, flush=True)
        with self.subTest('clicks at 1 ms at a rate near the reference clicker, not past the period'):
            self.assertTrue(kept, figures)


def main():
    which = sys.argv[1]
    ARGUMENTS.extend(sys.argv[2:])
    if which == 'scenario':
        scenario.run(KdeDesktop)
    result = unittest.main(argv=[sys.argv[0], 'KdeScenarios.test_' + which], exit=False,
                           testRunner=unittest.TextTestRunner(stream=sys.stdout, verbosity=2)).result
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == '__main__':
    main()
