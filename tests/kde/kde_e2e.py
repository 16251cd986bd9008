"""Quiverly on a headless KDE Plasma compositor through the real RemoteDesktop
portal, driven as a user would: keys and clicks through KWin's fake input,
Quiverly's controls found in its accessibility tree, the tray item ended as a
user ending control from the tray would; the pointer's events read by the
test's own full-screen window, which never takes the keyboard. Each check
that fails is named in unittest's report.

Usage (inside headless-kde):
  kde_e2e.py scenario|session|fast QUIVERLY PROBE ARTIFACTS MOVEMENT_ORACLE LAYOUT_CAPTIONS FAKE_INPUT IDLE_PROBE
             REFERENCE [UNTICKS]
scenario  the Linux end-to-end scenario (scenario.py) on KDE Plasma: this
          file's fixture, KdeDesktop, ticking with the keyboard; KDE's consent
          (Plasma 5.27: none asked, a notification, a tray item; Plasma 6: its
          dialog answered) at the first tick; the rate at 1 ms beside the
          reference clicker REFERENCE (portal-reference-clicker)
session   the session idle while nothing is ticked and active while moving
          or clicking; Quiverly keeps the keyboard while its clicks land
          elsewhere
fast      clicks at 1 ms, unticked UNTICKS times (10 unless told): every
          press has its release, none lands late, the user's own clicks right
          after each untick all arrive; control ended from the tray item told
          in a message box; Alt+F4 while clicking ends with status 0 and no
          click after it (the rate at 1 ms is the scenario's step)"""

import os
import re
import subprocess
import time

import dbus
import dbus.mainloop.glib

import consent_once
import gpu_stack
import scenario
from desktop_user import (PUSH_BUTTON, Atspi, BusWatch, Controls, Fixture, GLib, Probe, check_pointer_route, kill,
                          out_of_order, pump, reference_rate, start_program, status_after_close, wait)
from kde_user import (KEY_DOWN, KEY_ENTER, KEY_F4, KEY_HOME, KEY_LEFTALT, KEY_LEFTSHIFT, KEY_SPACE,
                      KEY_TAB, KEY_UP, Hands, IdleProbe, Tray)

# Six periods at 500 ms: a busy machine may drop a few ticks in a row.
IDLE_AFTER_MS = 3000
LATE = scenario.LATE
CONTROL_ENDED = "The desktop has stopped Quiverly's control of the pointer"
# Plasma 5.27 and Plasma 6 grant control differently (see after_first_tick);
# KWin's version tells which (its packaged binary may not run here).
PLASMA_6 = int(re.match(r'(?:\d+:)?(\d+)\.', subprocess.run(
    ['dpkg-query', '-W', '-f=${Version}', 'kwin-wayland'], capture_output=True, text=True).stdout).group(1)) >= 6


class KdeDesktop(Fixture):
    """KDE Plasma's fixture: the session is headless-kde's; the user acts
    with the keyboard through KWin's fake input, and reads the controls'
    states from the accessibility tree. Its own: the fake-input and
    idle-probe helpers, the reference clicker, and the unticks of
    PortalKde.fast."""

    # On the probe, away from Quiverly's window, which KWin places in the
    # middle of the 1280x1024 output.
    rest = (1100, 880)

    def __init__(self, paths, fake_input, idle_probe, reference=None, unticks='10', entry=None):
        super().__init__(paths)
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        self.reference, self.unticks, self.entry = reference, int(unticks), entry
        self.log = open(os.path.join(self.artifacts, 'helpers.log'), 'w')
        self.bus = dbus.SessionBus()
        self.watch = BusWatch()
        self.tray = Tray(self.bus)
        self.controls = Controls()
        self.hands = Hands(fake_input, self.log)
        self.probe = Probe([paths.probe, '--fullscreen'], self.log)
        self.idle = IdleProbe(idle_probe, IDLE_AFTER_MS, self.log)
        self.park()
        self.quiverly_log = open(os.path.join(self.artifacts, 'quiverly.log'), 'w')
        self.start_program()

    def start_program(self):
        """Starts Quiverly and waits for its window to take the keyboard."""
        self.started = time.monotonic()
        self.program = start_program(self.paths.program, self.quiverly_log)
        self.window = wait(lambda: next((w for w in self.controls.windows('Quiverly', self.program.pid)
                                         if w.get_name() == self.captions.frmMain1), None), 20, "Quiverly's window")
        self.wait_active()

    def wait_active(self):
        wait(lambda: Controls.has(self.window, Atspi.StateType.ACTIVE), 10, "Quiverly's window active")

    def move_pointer(self, x, y):
        self.hands.move_to(x, y)

    def click_own(self):
        """KWin's fake input, a pointer of the test's own."""
        self.hands.click()

    def set_click_delay(self, milliseconds):
        """Home on the click slider: its shortest delay, the only one this
        user sets."""
        if milliseconds != 1:
            raise ValueError('the keyboard sets the click slider to 1 ms only, not %d' % milliseconds)
        self.focus(self.captions.lblClickDelayShow1, 'slider')
        self.hands.key(KEY_HOME)
        self.control('label', '1 ms')

    def reference_rate(self, case, eis):
        """Plasma 5.27 grants the reference's session without asking;
        Plasma 6 asks, and the user answers."""
        asked = self.watch.count('Start')
        return reference_rate(self.reference, self.probe, lambda: self.answer_consent(case, asked), eis)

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
        return next((name for name in self.captions.patterns() if Controls.checked(self.control('radio button', name))),
                    None)

    def choose(self, mode):
        """The arrow keys on the selected pattern, one step at a time, back
        the other way at the end of the group."""
        self.focus(self.selected_pattern(), 'radio button')
        arrow = KEY_DOWN
        for _ in range(2 * len(self.captions.patterns())):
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
        the user answers with "Share", and shows the tray item alone."""
        # Every pointer call from here on, for check_end: at 500 ms they are few.
        self.pointer_watch = BusWatch(pointer=True)
        if PLASMA_6:
            self.answer_consent(case, 0)
            self.wait_active()
        else:
            wait(lambda: self.watch.responses and self.watch.count('Start') >= 1, 20, "the portal's answer")
            case.assertEqual(self.watch.responses[-1][1], 0, 'KDE did not grant the session')
        items = wait(lambda: self.tray.items(), 10, 'tray item')
        case.assertEqual(len(items), 1, 'tray items for the session: %s' % items)
        if PLASMA_6:
            return
        try:
            wait(lambda: self.notified(ticked), 10, 'notification')
        except TimeoutError:
            pass
        case.assertTrue(self.notified(ticked), 'no notification "Remote control session started": %s'
                        % self.watch.notifications)

    def answer_consent(self, case, asked_before):
        """Plasma 6's dialog, "Remote control requested", answered with
        "Share" (restoring on future sessions left off) once the portal has
        been asked more than `asked_before` times; Plasma 5.27 grants
        without asking."""
        if not PLASMA_6:
            return
        wait(lambda: self.watch.count('Start') > asked_before, 20, 'consent request')
        answered = len(self.watch.responses)
        share = self.controls.find('xdg-desktop-portal-kde', PUSH_BUTTON, 'Share')
        Controls.act(share, 'Press')
        wait(lambda: len(self.watch.responses) > answered, 10, 'answer to the consent request')
        case.assertEqual(self.watch.responses[-1][1], 0, 'KDE did not grant the session')

    def notified(self, since):
        return any('Remote control session started' in n[1] for n in self.watch.notifications if n[0] >= since)

    def check_end(self, case):
        """Through the compositor's EIS server where the portal offers it."""
        check_pointer_route(case, self.pointer_watch, self.bus, self.program.pid)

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


class KdeScenarios(scenario.FixtureCase):
    """KDE Plasma's own checks, beside the shared scenario."""

    def test_session(self):
        run = self.run_
        with self.subTest('the session goes idle with the boxes unticked'):
            self.assertTrue(run.idle.goes_idle(run.started, 10))
        captions = run.captions
        for box in (captions.chkMoveOn1, captions.chkClickingOn1):
            ticked = run.tick(box, True)
            if box == captions.chkMoveOn1:
                run.after_first_tick(self, ticked)
                # Nothing moves before KDE grants control.
                ticked = time.monotonic()
            pump(3 * IDLE_AFTER_MS / 1000)
            with self.subTest('the session stays active with "%s" ticked' % box):
                self.assertNotIn('idle', run.idle.states(ticked + 1))
            if box == captions.chkClickingOn1:
                with self.subTest('Quiverly keeps the keyboard while its clicks land elsewhere'):
                    self.assertTrue(run.probe.presses(ticked))
                    self.assertTrue(Controls.has(run.window, Atspi.StateType.ACTIVE))
            unticked = run.tick(box, False)
            with self.subTest('the session goes idle again with "%s" unticked' % box):
                self.assertTrue(run.idle.goes_idle(unticked, 10))
        self.assertEqual(run.watch.count('Start'), 1, 'control asked for more than once')

    def test_consent_once(self):
        """Plasma 6 asks at the first start only where the portal keeps
        grants; a spoilt or outdated token file brings its dialog back.
        Plasma 5.27 asks nothing, and nothing is kept (its portal keeps no
        grants)."""
        run = self.run_
        case = self

        class Kde:
            entry, program, asks_each_start = run.entry, run.paths.program, PLASMA_6

            @staticmethod
            def tick():
                return run.tick(run.captions.chkMoveOn1, True)

            @staticmethod
            def answer(asked):
                run.answer_consent(case, asked)
                run.wait_active()

            @staticmethod
            def first_answer(ticked):
                run.after_first_tick(case, ticked)

            @staticmethod
            def restart():
                case.assertEqual(run.close()[0], 0, 'closing the window did not end Quiverly with status 0')
                run.start_program()

            @staticmethod
            def told():
                return run.message_box() is not None

            @staticmethod
            def dialog():
                return run.controls.present('xdg-desktop-portal-kde', PUSH_BUTTON, 'Share')

        consent_once.check(self, run, Kde)
        self.assertEqual(run.close()[0], 0, 'closing the window did not end Quiverly with status 0')

    def clicking_at(self, control, seconds, granted):
        """Ticks the box, lets `granted` see KDE's grant through, and lets
        Quiverly click for a while; returns when it ticked and the presses
        that arrived meanwhile, with the seconds."""
        run = self.run_
        # Stamped before the key: on a busy machine the first press can reach
        # the probe before the stamp after it.
        ticked = time.monotonic()
        run.press_space_on(control, True)
        granted(ticked)
        wait(lambda: len(run.probe.presses(ticked)) >= 20, 20, 'clicks at 1 ms')
        counted = time.monotonic()
        pump(seconds)
        ended = time.monotonic()
        return ticked, (len(run.probe.presses(counted, ended)), ended - counted)

    def user_clicks(self, count=3):
        """The test's own clicks on the probe, True for a press."""
        return self.run_.own_clicks(count)

    def untick_cleanly(self, cycle, click_on, ticked):
        """Unticks while clicking at 1 ms, then clicks as the user: Quiverly's
        clicks end whole and in time, the user's arrive whole."""
        run = self.run_
        unticked = run.press_space_on(click_on, False)
        # Until the user's clicks, a late click would show.
        pump(LATE + 0.25)
        mine = time.monotonic()
        user = self.user_clicks()
        self.assertIsNone(run.probe.process.poll(), 'cycle %d: the probe has gone: KWin drops a client that does '
                          'not read its events' % cycle)
        quiverly = run.probe.buttons(ticked, mine)
        self.assertFalse(quiverly and quiverly[-1][1], 'cycle %d: the untick left the left button held down' % cycle)
        self.assertEqual(['%s %+.1f ms from the untick' % ('press' if p else 'release', (t - unticked) * 1000)
                          for t, p in out_of_order(quiverly)], [],
                         "cycle %d: a press without its release at the test's window" % cycle)
        self.assertEqual(['%+.0f ms' % ((t - unticked) * 1000) for t, p in quiverly if p and t > unticked + LATE], [],
                         'cycle %d: presses later than %d ms after the key; the box showed unticked at %+.0f ms'
                         % (cycle, LATE * 1000, (run.shown - unticked) * 1000))
        self.assertEqual(user, [True, False] * 3, "cycle %d: the user's own clicks right after the untick" % cycle)

    def end_from_tray(self, click_on):
        """The user ends control from KDE's tray item while Quiverly clicks."""
        run = self.run_
        ticked, _ = self.clicking_at(click_on, 0.3, lambda _: None)
        items = run.tray.items()
        self.assertEqual(len(items), 1, 'tray items for the session: %s' % items)
        self.assertTrue(run.tray.choose(items[0], 'End'), 'the tray item\'s menu offers no "End"')
        ended = time.monotonic()
        box = wait(lambda: run.message_box(), 10, 'message box')
        self.assertTrue(any(CONTROL_ENDED in text for text in box), 'ending control told as %s' % box)
        pump(0.5)
        events = run.probe.buttons(ticked)
        self.assertEqual(out_of_order(events), [], 'clicks before the end out of order')
        self.assertEqual([t - ended for t, p in events if p and t > ended + LATE], [], 'clicks once control ended')
        if events and events[-1][1]:
            # The session was gone before the release could go through it.
            print('note: KDE ended control between a press and its release; the release could not be sent', flush=True)
        self.assertEqual(self.user_clicks(), [True, False] * 3, "the user's own clicks after the end")
        wait(lambda: run.tray.items() == [], 10, 'the tray item gone')
        run.hands.key(KEY_ENTER)
        wait(lambda: run.message_box() is None, 10, 'message box closed by Enter')

    def close_while_clicking(self):
        """Ticked again, Quiverly asks the portal again; Alt+F4 while it clicks at 1 ms."""
        run = self.run_
        click_on = run.focus(run.captions.chkClickingOn1, 'check box')
        run.press_space_on(click_on, False)

        def asked_again(ticked):
            consent_once.granted(self, run.watch, ticked, lambda: run.answer_consent(self, 1))
            run.wait_active()

        ticked, _ = self.clicking_at(click_on, 0.3, asked_again)
        self.assertEqual(run.watch.count('Start'), 2, 'ticking again did not ask the portal again')
        status, closed = run.close()
        self.assertEqual(status, 0, 'Alt+F4 while clicking at 1 ms')
        pump(LATE)
        events = run.probe.buttons(ticked)
        self.assertEqual(out_of_order(events), [], 'clicks before the close out of order')
        self.assertTrue(events and not events[-1][1], 'the button left down at the close: %s' % events[-6:])
        self.assertEqual([t - closed for t, p in events if p and t > closed + LATE], [],
                         'clicks more than %d ms after Alt+F4' % (LATE * 1000))

    def test_fast(self):
        run = self.run_
        # The rate at 1 ms is the scenario's step; here, what unticking,
        # ending and closing leave behind at that rate.
        run.set_click_delay(1)
        click_on = run.focus(run.captions.chkClickingOn1, 'check box')
        for cycle in range(run.unticks):
            first = (lambda ticked: run.after_first_tick(self, ticked)) if cycle == 0 else (lambda _: None)
            ticked, _ = self.clicking_at(click_on, 0.5, first)
            self.untick_cleanly(cycle, click_on, ticked)
        self.assertEqual(run.watch.count('Start'), 1, 'control asked for more than once')
        self.end_from_tray(click_on)
        self.close_while_clicking()


if __name__ == '__main__':
    scenario.main(KdeDesktop, KdeScenarios)
