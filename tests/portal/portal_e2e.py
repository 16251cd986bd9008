"""Quiverly on a headless GNOME through the real RemoteDesktop portal, driven as
a user would: Quiverly's controls, the portal's consent dialog and Quiverly's
message box worked through the accessibility tree, the title bar's close
button clicked; the pointer's events read by the test's own Wayland client,
the portal calls read from the session bus, idle time from mutter. (Keys sent
through mutter's RemoteDesktop did not reach the windows here.) Each check
that fails is named in unittest's report.

Usage (inside headless-gnome):
  portal_e2e.py scenario|portal_gone|refuse|clicks1ms|close_button|consent_once QUIVERLY PROBE ARTIFACTS
                MOVEMENT_ORACLE LAYOUT_CAPTIONS REFERENCE [ROUNDS [DESKTOP_ENTRY]]
scenario   the Linux end-to-end scenario (scenario.py) on GNOME: this file's
           fixture, GnomeDesktop; the consent dialog answered at the first
           tick, the reference clicker REFERENCE (portal-reference-clicker)
           granted as the user grants it
portal_gone  the session kept active while moving and clicking, the portal
           killed under Quiverly: told in a message box, the window still closes
refuse     consent refused, told, asked again on the next tick
clicks1ms  clicks at 1 ms, unticked and closed ROUNDS times (3 unless told)
close_button  clicks at 1 ms, the window closed by a hand's click on its title
           bar's close button.
consent_once  consent given once, Quiverly started again: no dialog where the
           portal keeps grants (GNOME 48), the dialog again where it does not
           (GNOME 43); a spoilt or outdated token file brings the dialog back."""

import os
import re
import subprocess
import time

import dbus
import dbus.mainloop.glib

import consent_once
import gpu_stack
import scenario
from desktop_user import (BTN_LEFT, PUSH_BUTTON, AccessibleActions, BusWatch, Controls, Fixture, Probe,
                          check_pointer_route, clicks_whole, pump, reference_rate, start_program, status_after_close,
                          wait)
from gnome_user import GnomeUser

# A click later than this after an untick is a late click: what was on its
# way when the untick came arrives well before it, also on a busy machine.
LATE = scenario.LATE
# Idle time the session may reach while Quiverly works at 500 ms: a busy
# machine may drop a few ticks in a row.
ACTIVE_IDLE_MS = 3000
# Where the test leaves the pointer: on the probe, away from Quiverly's
# window (top left) and the consent dialog (centre).
PARK = (120, 880)
# Where mutter puts Quiverly's window differs (GNOME 43 the top left corner,
# GNOME 48 the middle), and its title bar, drawn by Qt's Wayland decoration,
# has no accessible object: the test finds the window where the compositor
# sends the pointer (see find_window), and clicks its close button, and
# "Move On." where the test shows that the window takes no clicks while its
# message box is open (the accessibility tree's actions pass the box by).
SCREEN = (1280, 1024)
# A hand rests on the close button before and after its click, and tries
# that often before giving up.
REST, CLOSE_TRIES = 0.15, 5
# The probe takes no pointer input around the close button: the clicks
# raise the full-screen probe over Quiverly's window, and the close button
# must still be clicked with the probe watching, before and after the close.
CLOSE_HOLE = 30


class GnomeDesktop(AccessibleActions, Fixture):
    """GNOME's fixture: the session is headless-gnome's; the user acts through
    the accessibility tree and, for the pointer's place and the title bar,
    a Mutter RemoteDesktop session of the test's own. Its own: the reference
    clicker, and the rounds of PortalGnome.clicks1ms."""

    rest = PARK

    def __init__(self, paths, reference=None, rounds='3', entry=None):
        super().__init__(paths)
        dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
        self.reference, self.rounds, self.entry = reference, int(rounds), entry
        self.program_path, self.probe_path = paths.program, paths.probe
        self.user = GnomeUser(dbus.SessionBus())
        self.controls = Controls()
        self.watch = BusWatch(pointer=True)
        self.probe_log = open(os.path.join(self.artifacts, 'probe.log'), 'w')
        self.quiverly_log = open(os.path.join(self.artifacts, 'quiverly.log'), 'w')
        self.hole = None
        self.start_probe()
        self.start_program()

    def start_probe(self, hole=None):
        """The full-screen probe; with `hole` (x, y), a square around that
        point of it takes no pointer input."""
        if self.probe is not None:
            self.probe.end()
            self.probe.process.stdout.close()
        self.hole = hole
        argv = [self.probe_path, '--fullscreen']
        if hole is not None:
            argv += ['--hole', '%d,%d,%d,%d' % (hole[0] - CLOSE_HOLE // 2, hole[1] - CLOSE_HOLE // 2, CLOSE_HOLE,
                                                  CLOSE_HOLE)]
        self.probe = Probe(argv, self.probe_log)
        pump(1)
        self.park()

    def start_program(self):
        self.program = start_program(self.program_path, self.quiverly_log)
        self.control('check box', self.captions.chkClickingOn1)
        pump(1)
        self.find_window()
        if self.hole != self.close_button:
            self.start_probe(self.close_button)
        self.park()
        self.started = time.monotonic()

    def over_probe(self, x, y):
        """Whether the pointer placed at (x, y) reaches the probe, not a
        window above it."""
        since = time.monotonic()
        self.user.move_to(x, y)
        try:
            wait(lambda: any(abs(px - x) < 1 and abs(py - y) < 1 for _, px, py in self.probe.places(since)), 0.4,
                 'the probe')
            return True
        except TimeoutError:
            return False

    def edge(self, inside, outside, place):
        """The last point from `inside` towards `outside` (along one axis)
        still over the window; place(v) is the point at v."""
        while abs(outside - inside) > 1:
            middle = (inside + outside) // 2
            if self.over_probe(*place(middle)):
                outside = middle
            else:
                inside = middle
        return inside

    def find_window(self):
        """Quiverly's window (with its title bar), found as the compositor
        sends the pointer over the full-screen probe beneath it: a point of
        it on a grid finer than its client area, then its four edges. Sets
        the points of its close button and of "Move On."."""
        window = self.controls.windows('Quiverly', self.program.pid)[0]
        client = Controls.extents(window)
        step = min(client.width, client.height) // 2
        hit = next(((x, y) for y in range(step // 2, SCREEN[1], step) for x in range(step // 2, SCREEN[0], step)
                    if not self.over_probe(x, y)), None)
        if hit is None:
            raise AssertionError("Quiverly's window is not over the probe")
        x, y = hit
        left = self.edge(x, -1, lambda v: (v, y))
        right = self.edge(x, SCREEN[0], lambda v: (v, y))
        top = self.edge(y, -1, lambda v: (x, v))
        bottom = self.edge(y, SCREEN[1], lambda v: (x, v))
        # The frame's sides and foot are alike; the rest of its height is the
        # title bar.
        side = ((right - left + 1) - client.width) // 2
        client_top = bottom - side - client.height + 1
        self.close_button = (right - side - 14, (top + client_top) // 2)
        move_on = Controls.extents(self.control('check box', self.captions.chkMoveOn1))
        self.move_on = (left + side + move_on.x + move_on.width // 2, client_top + move_on.y + move_on.height // 2)
        print('window %d..%d x %d..%d, client %dx%d: close button at %s, Move On. at %s' % (
            left, right, top, bottom, client.width, client.height, self.close_button, self.move_on), flush=True)

    def move_pointer(self, x, y):
        self.user.move_to(x, y)

    def click_own(self):
        """The test's own pointer, a second device on the seat."""
        self.user.click(*PARK)

    def reference_rate(self, case, eis):
        asked = self.watch.count('Start')
        return reference_rate(self.reference, self.probe, lambda: self.answer_consent(True, asked), eis)

    def notice(self):
        """Quiverly's message box, if one is open."""
        return self.controls.present('Quiverly', PUSH_BUTTON, 'OK', self.program.pid)

    def dismiss_notice(self):
        self.controls.act(self.control(PUSH_BUTTON, 'OK'), 'Press')
        pump(0.5)

    def shot(self, name):
        """A picture for the artifacts, none when the screen stands still:
        the checks read the accessibility tree, not pixels."""
        try:
            self.user.screenshot(os.path.join(self.artifacts, name), 8)
        except (subprocess.SubprocessError, OSError) as error:
            print('no screenshot %s (%s)' % (name, error), flush=True)

    def answer_consent(self, accept, asked_before):
        wait(lambda: self.watch.count('Start') > asked_before, 20, 'consent request')
        dialog = 'xdg-desktop-portal-gnome'
        share = self.controls.find(dialog, PUSH_BUTTON, 'Share')
        pump(0.5)
        if asked_before == 0:
            self.shot('consent.png')
        answered = len(self.watch.responses)
        if accept:
            # GNOME 43: a check box; GNOME 48: a switch in a list row.
            allow = self.controls.find(dialog, 'check box', 'Allow remote interaction', action='toggle')
            self.controls.act(allow, 'toggle')
            pump(0.3)
            self.controls.act(share, 'click')
        else:
            self.controls.act(self.controls.find(dialog, PUSH_BUTTON, 'Cancel'), 'click')
        wait(lambda: len(self.watch.responses) > answered, 10, 'answer to the consent request')
        return self.watch.responses[-1][1]

    def check_start(self, case):
        case.assertEqual((self.watch.count('CreateSession'), self.watch.count('Start')), (0, 0),
                         'the portal was asked at start')
        # From Qt 6.8 on, Qt draws the title bar without OpenGL buffers; Qt
        # 6.4 needs them for it.
        if gpu_stack.qt_version(self.program.pid) >= (6, 8):
            case.assertEqual(gpu_stack.mapped(self.program.pid), [], 'GPU driver stack mapped')

    def after_first_tick(self, case, _ticked):
        case.assertEqual(self.answer_consent(True, 0), 0, 'the portal did not grant the session')

    def check_end(self, case):
        """Through the compositor's EIS server where the portal offers it."""
        check_pointer_route(case, self.watch, self.user.bus, self.program.pid)

    def close(self):
        """The title bar's close button, through the probe's hole; the
        pointer then back on the probe, where a click after the close
        would land."""
        self.user.click(*self.close_button, away=PARK)
        closed = time.monotonic()
        try:
            return self.program.wait(timeout=5), closed
        except subprocess.TimeoutExpired:
            # On GNOME 48 a window that has just had its message box closed
            # may take the first click as its activation only.
            print('the close button clicked again', flush=True)
            self.user.click(*self.close_button, away=PARK)
        return status_after_close(self.program, closed)

    def end(self):
        super().end()
        self.user.close()


class GnomeScenarios(scenario.FixtureCase):
    """GNOME's own checks, beside the shared scenario."""

    def start_checks(self):
        run = self.run_
        pump(3)
        self.assertIsNone(run.program.poll(), 'Quiverly ended')
        run.check_start(self)
        self.assertEqual(run.probe.steps(run.started), [], 'moves at start')
        idle = run.user.idle_ms()
        self.assertGreater(idle, 3000, 'the session does not go idle with the boxes unticked')

    def test_portal_gone(self):
        run = self.run_
        self.start_checks()
        run.press('check box', run.captions.chkMoveOn1)
        self.assertEqual(run.answer_consent(True, 0), 0, 'the portal did not grant the session')
        pump(3)
        with self.subTest('active while moving'):
            self.assertLess(run.user.idle_ms(), ACTIVE_IDLE_MS)
        run.shot('moving.png')
        run.press('check box', run.captions.chkMoveOn1)
        run.press('check box', run.captions.chkClickingOn1)
        pump(3)
        with self.subTest('active while clicking'):
            self.assertLess(run.user.idle_ms(), ACTIVE_IDLE_MS)
        run.shot('clicking.png')
        self.assertEqual(run.watch.count('Start'), 1, 'consent asked more than once')

        # The portal goes away under Quiverly: it says so once, clicks no more and
        # stays usable.
        run.user.kill_owner('org.freedesktop.portal.Desktop')
        pump(1)
        stopped = time.monotonic()
        pump(1.5)
        with self.subTest('no clicks once the portal has gone'):
            self.assertEqual(run.probe.presses(stopped), [])
        # The clicks raised the full-screen probe over Quiverly's window; it
        # has seen enough, and the picture shows the window.
        run.probe.end()
        pump(1)
        run.shot('portal-gone.png')
        with self.subTest('told in a message box'):
            self.assertTrue(run.notice())
        run.dismiss_notice()
        self.assertEqual(run.close()[0], 0, 'closing the window did not end Quiverly with status 0')

    def test_refuse(self):
        run = self.run_
        self.start_checks()
        run.press('check box', run.captions.chkMoveOn1)
        self.assertEqual(run.answer_consent(False, 0), 1, 'the portal did not report the refusal')
        refused = time.monotonic()
        pump(2.5)
        run.shot('refused.png')
        with self.subTest('the refusal told in a message box'):
            self.assertTrue(run.notice())
        with self.subTest('nothing moves after the refusal'):
            self.assertEqual(run.probe.steps(refused), [])
            self.assertEqual(run.watch.count('NotifyPointerMotion'), 0)
        self.assertIsNone(run.program.poll(), 'Quiverly ended')

        # The box is modal: the window takes no clicks while it is open. Closed,
        # unticking and ticking "Move On." asks the user again.
        run.user.click(*run.move_on, away=PARK)
        run.user.click(*run.move_on, away=PARK)
        pump(1)
        with self.subTest('the window waits for the message box'):
            self.assertEqual(run.watch.count('Start'), 1)
        run.dismiss_notice()
        run.press('check box', run.captions.chkMoveOn1)
        run.press('check box', run.captions.chkMoveOn1)
        with self.subTest('ticking again asks again'):
            self.assertEqual(run.answer_consent(False, 1), 1)
        pump(1.5)
        run.shot('refused-again.png')
        with self.subTest('the second refusal told in a message box'):
            self.assertTrue(run.notice())
        run.dismiss_notice()
        self.assertEqual(run.close()[0], 0, 'the window did not close with status 0')

    def own_clicks_arrive(self, what):
        with self.subTest("the user's own clicks arrive " + what):
            self.assertEqual(self.run_.own_clicks(), [True, False] * 3)

    def test_close_button(self):
        """While Quiverly clicks at 1 ms, a hand moves the test's own pointer
        onto the title bar's close button, rests there, clicks and rests
        again, as a user would, and again if the window stays: the first
        click closes it. Both pointers move the one cursor, so Quiverly's own
        clicks land on the button too."""
        run = self.run_
        run.set_click_delay(1)
        run.press('check box', run.captions.chkClickingOn1)
        self.assertEqual(run.answer_consent(True, 0), 0, 'consent not granted')
        wait(lambda: run.probe.presses(run.started), 10, 'clicks by Quiverly')
        pump(1)
        # The clicks have raised the full-screen probe over Quiverly's window: it gives way.
        run.probe.end()
        pump(0.5)
        tries = 0
        status = None
        while status is None and tries < CLOSE_TRIES:
            tries += 1
            run.user.move_to(*run.close_button)
            pump(REST)
            run.user.rd.NotifyPointerButton(BTN_LEFT, True)
            pump(0.05)
            run.user.rd.NotifyPointerButton(BTN_LEFT, False)
            pump(REST)
            try:
                status = run.program.wait(timeout=2)
            except subprocess.TimeoutExpired:
                run.shot('close-button-try-%d.png' % tries)
        print('close button: %s after %d tries' % ('closed' if status is not None else 'still open', tries),
              flush=True)
        self.assertEqual(status, 0, 'the window did not close with status 0 after %d clicks on its close button'
                         % tries)
        self.assertEqual(tries, 1, 'the first click on the close button did not close the window')
        buttons = [c[2][3] for c in run.watch.calls if c[1] == 'NotifyPointerButton']
        if run.watch.count('ConnectToEIS'):
            # Through the EIS server nothing is on the bus: the user's own
            # clicks after the close show no button held.
            self.assertEqual(buttons, [], 'button calls on the bus beside EIS')
            run.start_probe()
            self.own_clicks_arrive('after the close')
        else:
            self.assertTrue(buttons and buttons[-1] == 0, 'the last button call before the end is not a release')

    def test_consent_once(self):
        run = self.run_
        case = self

        class Gnome:
            entry, program, asks_each_start = run.entry, run.program_path, True

            @staticmethod
            def tick():
                return run.press('check box', run.captions.chkMoveOn1)

            @staticmethod
            def answer(asked):
                case.assertEqual(run.answer_consent(True, asked), 0, 'the portal did not grant the session')

            @staticmethod
            def first_answer(_ticked):
                Gnome.answer(0)

            @staticmethod
            def restart():
                case.assertEqual(run.close()[0], 0, 'closing the window did not end Quiverly with status 0')
                run.start_probe()
                run.start_program()

            @staticmethod
            def told():
                return run.notice()

            @staticmethod
            def dialog():
                return run.controls.present('xdg-desktop-portal-gnome', PUSH_BUTTON, 'Share')

        consent_once.check(self, run, Gnome)
        self.assertEqual(run.close()[0], 0, 'closing the window did not end Quiverly with status 0')

    def test_clicks1ms(self):
        run = self.run_
        seconds = 3.0
        mutter_log = os.path.join(run.artifacts, 'mutter.log')
        for round_ in range(1, run.rounds + 1):
            if round_ > 1:
                run.start_probe()
                # Nothing from the Quiverly closed before, and nothing held down by it.
                quiet = time.monotonic()
                pump(0.5)
                with self.subTest('round %d: no click after the close' % round_):
                    self.assertEqual(run.probe.presses(quiet), [])
                self.own_clicks_arrive('after the close (round %d)' % round_)
                run.start_program()
            run.set_click_delay(1)
            asked = run.watch.count('Start')
            round_started = time.monotonic()
            run.press('check box', run.captions.chkClickingOn1)
            consent_once.granted(self, run.watch, round_started, lambda: self.assertEqual(
                run.answer_consent(True, asked), 0, 'round %d: consent not granted' % round_))
            wait(lambda: run.probe.presses(run.started), 10, 'clicks by Quiverly')
            first = run.probe.presses(run.started)[0]
            pump(seconds)
            unticked = run.press('check box', run.captions.chkClickingOn1)
            pump(2 * LATE)

            buttons = run.probe.buttons(first)
            kinds = [p for _, p in buttons]
            presses = kinds.count(True)
            rate = presses / max(buttons[-1][0] - first, 0.001) if buttons else 0
            with self.subTest('round %d: every press has its release at the surface' % round_):
                self.assertTrue(presses > 100 and clicks_whole(buttons),
                                '%d presses, %d releases, %.0f clicks/s' % (presses, kinds.count(False), rate))
            with self.subTest('round %d: no click late after the untick' % round_):
                self.assertLessEqual(buttons[-1][0] - unticked if buttons else 0, LATE)
            self.own_clicks_arrive('right after the untick (round %d)' % round_)

            # Clicking again, then closed while clicking: the probe gives way
            # to the window's close button, and Quiverly's own clicks may be
            # what closes it.
            resumed = run.press('check box', run.captions.chkClickingOn1)
            wait(lambda: run.probe.presses(resumed), 10, 'clicks by Quiverly again')
            pump(1)
            status, _ = run.close()
            with self.subTest('round %d: closing while clicking ends Quiverly with status 0' % round_):
                self.assertEqual(status, 0)
            buttons = [c[2][3] for c in run.watch.calls if c[1] == 'NotifyPointerButton' and c[0] >= round_started]
            if run.watch.count('ConnectToEIS', round_started):
                # Through the EIS server nothing is on the bus; the user's
                # own clicks after the close show no button held.
                with self.subTest('round %d: through EIS, no button call on the bus' % round_):
                    self.assertEqual(buttons, [])
            else:
                with self.subTest('round %d: the last button call before the end is a release' % round_):
                    self.assertTrue(buttons and buttons[-1] == 0)
        run.start_probe()
        quiet = time.monotonic()
        pump(0.5)
        with self.subTest('no click after the last close'):
            self.assertEqual(run.probe.presses(quiet), [])
        self.own_clicks_arrive('after the last close')
        with open(mutter_log, errors='replace') as log:
            disorder = len(re.findall(r'Received multiple virtual 0x110 button', log.read()))
        with self.subTest("no out-of-order button event in mutter's log"):
            self.assertEqual(disorder, 0)


if __name__ == '__main__':
    # Standard error is the compositor's log here.
    scenario.main(GnomeDesktop, GnomeScenarios)
