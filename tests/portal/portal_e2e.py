"""Quiverly on a headless GNOME through the real RemoteDesktop portal, driven as
a user would: Quiverly's controls, the portal's consent dialog and Quiverly's
message box worked through the accessibility tree, the title bar's close
button clicked; the pointer's events read by the test's own Wayland client,
the portal calls read from the session bus, idle time from mutter. (Keys sent
through mutter's RemoteDesktop did not reach the windows here.) Each check
that fails is named in unittest's report.

Usage (inside headless-gnome):
  portal_e2e.py scenario|portal_gone|refuse|clicks1ms|close_button|close_button_relative|consent_once
                |close_unanswered QUIVERLY PROBE ARTIFACTS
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
close_button_relative  the same close by a second mouse of the user's: a
           RemoteDesktop session of its own, moved by steps, the probe staying
           on top around the close button, a click held 80 ms.
consent_once  consent given once, Quiverly started again: no dialog where the
           portal keeps grants (GNOME 48), the dialog again where it does not
           (GNOME 43); a spoilt or outdated token file brings the dialog back.
close_unanswered  clicks at 1 ms, the portal stopped with a press on its way,
           the window closed by a hand: gone at once, the program ended after
           its wait for the answer, no button held (builds without libei, whose
           pointer goes on the bus)."""

import os
import re
import signal
import subprocess
import threading
import time

import dbus
import dbus.mainloop.glib

import consent_once
import gpu_stack
import scenario
from desktop_user import (BTN_LEFT, PUSH_BUTTON, AccessibleActions, BusWatch, Controls, Fixture, Probe,
                          check_pointer_route, clicks_whole, out_of_order, pump, reference_rate, start_program,
                          status_after_close, wait)
from gnome_user import GnomeUser, PortalHand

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
# How long a hand's slow click holds the button. Quiverly's own presses at
# 1 ms last about a millisecond: mutter counts the left button of all the
# seat's pointers as one, so while the hand holds it, the surface sees one
# press held at least half as long (a busy machine may hand the probe the
# press late), and no release in between.
HOLD = 0.08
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

    def test_close_button_relative(self):
        """test_close_button by another hand, as a user with a second mouse
        has it: a pointer of its own on the seat, through a RemoteDesktop
        session of its own, moved by steps from where the pointer rests; the
        full-screen probe stays on top, the close button clicked through its
        hole; the button held 80 ms. Mutter keeps one left button for all the
        seat's pointers: the hand's click still arrives whole while Quiverly
        clicks, the first try closes the window, and nothing is left held."""
        run = self.run_
        # Granted first: a dialog that comes while Quiverly clicks is under the
        # full-screen probe that the clicks raise.
        hand = PortalHand(run.user.bus, lambda: run.answer_consent(True, 0))
        hand_name = run.user.bus.get_unique_name()
        run.set_click_delay(1)
        run.press('check box', run.captions.chkClickingOn1)
        self.assertEqual(run.answer_consent(True, 1), 0, 'consent not granted')
        wait(lambda: run.probe.presses(run.started), 10, 'clicks by Quiverly')
        pump(1)
        run.park()
        hand.place(*PARK)

        # The hand's slow click on the probe, among Quiverly's.
        pressed, released = hand.click(HOLD)
        pump(0.5)
        buttons = run.probe.buttons(pressed - 0.2, released + 0.5)
        while buttons and not buttons[0][1]:
            buttons.pop(0)
        stretches = [release[0] - press[0] for press, release in zip(buttons[::2], buttons[1::2])
                     if press[0] >= pressed - 0.05]
        longest = max(stretches, default=0)
        print("the hand's click held %.0f ms: the probe's longest press %.0f ms, %d clicks around it" % (
            (released - pressed) * 1000, longest * 1000, len(buttons) // 2), flush=True)
        with self.subTest("the hand's held click arrives whole while Quiverly clicks"):
            self.assertEqual(out_of_order(buttons), [], 'the left button out of order at the probe')
            self.assertGreaterEqual(longest, HOLD / 2, "no press at the probe held as long as the hand's")

        tries = 0
        status = None
        first_step = time.monotonic()
        while status is None and tries < CLOSE_TRIES:
            tries += 1
            hand.move_to(*run.close_button)
            pump(REST)
            if run.program.poll() is None:
                hand.click(HOLD)
                pump(REST)
            try:
                status = run.program.wait(timeout=2)
            except subprocess.TimeoutExpired:
                run.shot('close-button-relative-try-%d.png' % tries)
            # Back to the probe, as a hand that missed tries again from further off.
            if status is None:
                hand.move_to(*PARK)
                pump(REST)
        left = [t for t, _ in run.probe.out.since(first_step, 'leave')]
        print('close button, moved to by steps: %s after %d tries; the probe lost the pointer %s' % (
            'closed' if status is not None else 'still open', tries,
            '%.0f ms after the first step' % ((left[0] - first_step) * 1000) if left else 'never'), flush=True)
        self.assertTrue(left, "the hand's steps did not take the pointer off the probe into its hole")
        self.assertEqual(status, 0, 'the window did not close with status 0 after %d tries at its close button'
                         % tries)
        self.assertEqual(tries, 1, 'the first try at the close button did not close the window')

        # Nothing held down on the seat: the hand's own clicks, quick and
        # slow, reach the probe whole.
        hand.move_to(*PARK)
        pump(0.5)
        since = time.monotonic()
        for hold in (0, HOLD, 0, HOLD):
            hand.click(hold)
            pump(REST)
        pump(0.3)
        with self.subTest("the hand's own clicks arrive after the close"):
            self.assertEqual([p for _, p in run.probe.buttons(since)], [True, False] * 4)
        own = [c[2][3] for c in run.watch.calls if c[1] == 'NotifyPointerButton' and c[3] != hand_name]
        if run.watch.count('ConnectToEIS'):
            self.assertEqual(own, [], "Quiverly's button calls on the bus beside EIS")
        else:
            self.assertTrue(own and own[-1] == 0, "Quiverly's last button call before the end is not a release")
        hand.close()
        # Mutter drops a device's press while that device's button is down,
        # so a release lost is made good at the next click, and only its log
        # tells that a press was left open meanwhile.
        with open(os.path.join(run.artifacts, 'mutter.log'), errors='replace') as log:
            disorder = len(re.findall(r'Received multiple virtual 0x110 button', log.read()))
        with self.subTest("no out-of-order button event in mutter's log"):
            self.assertEqual(disorder, 0)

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

    def test_close_unanswered(self):
        """While Quiverly clicks at 1 ms, the portal stops answering with a
        press on its way, one that has not reached mutter. A hand closes the
        window: it leaves the screen at once, as mutter shows it; the program
        ends once it has waited its while for the press's answer, and has
        closed the session; the release never goes after the stuck press.
        Once the portal goes on, the user's own clicks arrive whole."""
        run = self.run_
        # The probe's hole over a label, where a hand's click raises the
        # window over the probe: the window's pixels then stand between the
        # pointer and the probe until mutter takes the window away.
        box = Controls.extents(run.control('check box', run.captions.chkMoveOn1))
        label = Controls.extents(run.control('label', run.captions.Label2))
        raise_at = (run.move_on[0] - box.x - box.width // 2 + label.x + label.width // 2,
                    run.move_on[1] - box.y - box.height // 2 + label.y + label.height // 2)
        target = run.move_on
        self.assertTrue(abs(target[0] - raise_at[0]) > CLOSE_HOLE and abs(target[1] - raise_at[1]) > CLOSE_HOLE,
                        'the pointer would wait in the probe\'s hole')
        run.start_probe(raise_at)
        run.set_click_delay(1)
        run.press('check box', run.captions.chkClickingOn1)
        self.assertEqual(run.answer_consent(True, 0), 0, 'consent not granted')
        wait(lambda: run.probe.presses(run.started), 10, 'clicks by Quiverly')
        first = run.probe.presses(run.started)[0]
        pump(1)
        self.assertEqual(run.watch.count('ConnectToEIS'), 0,
                         'the pointer went through the EIS socket, where no portal call can be left unanswered')
        closes = SessionCloses()

        portal = run.user.owner_pid(STOPPED_PORTAL)
        stopped = False
        try:
            stuck, tries = None, 0
            while stuck is None and tries < STOP_TRIES:
                tries += 1
                os.kill(portal, signal.SIGSTOP)
                stopped = True
                stuck = self.stuck_press(run, first)
                if stuck is None:
                    os.kill(portal, signal.SIGCONT)
                    stopped = False
                    pump(0.3)
            print('the portal stopped with a press on its way after %d tries' % tries, flush=True)
            self.assertIsNotNone(stuck, 'no press on its way in %d tries' % tries)
            program = stuck[3]

            # A click on the label through the hole raises the window; the
            # pointer placed on the window then no longer reaches the probe.
            run.user.click(*raise_at)
            covered = time.monotonic()
            self.assertFalse(run.over_probe(*target), "Quiverly's window is not over the probe")
            self.shot_stirring(run, 'close-unanswered-raised.png', target)
            self.assertIsNone(run.program.poll(), 'Quiverly ended')

            run.user.move_to(*run.close_button)
            pump(REST)
            run.user.rd.NotifyPointerButton(BTN_LEFT, True)
            pump(0.05)
            run.user.rd.NotifyPointerButton(BTN_LEFT, False)
            closed = time.monotonic()
            # The pointer stirs on the window until the probe beneath it has
            # it: mutter has taken the window away.
            gone = ended = None
            running_when_gone = False
            stir = 0
            while (gone is None or ended is None) and time.monotonic() < closed + 15:
                if ended is None and run.program.poll() is not None:
                    ended = time.monotonic()
                if gone is None:
                    run.user.move_to(target[0] + stir, target[1])
                    stir ^= 1
                    seen = [t for t, x, y in run.probe.places(closed)
                            if abs(x - target[0]) <= 1.5 and abs(y - target[1]) <= 1.5]
                    if seen:
                        gone = seen[0]
                        running_when_gone = ended is None and run.program.poll() is None
                pump(0.01)
            status = run.program.poll()
        finally:
            if stopped:
                os.kill(portal, signal.SIGCONT)
        resumed = time.monotonic()

        def since_close(when):
            return 'never' if when is None else '%.0f ms' % (1000 * (when - closed))

        sent = [t for t, sender, _ in closes.calls if sender == program]
        print('close clicked: the window gone after %s, the session closed after %s, Quiverly ended after %s' % (
            since_close(gone), since_close(sent[0] if sent else None), since_close(ended)), flush=True)
        with self.subTest('the window covered the probe until the close'):
            self.assertEqual(run.probe.places(covered, closed), [])
        with self.subTest('the window gone well within a second'):
            self.assertTrue(gone is not None and gone - closed < WINDOW_GONE, 'gone after %s' % since_close(gone))
        with self.subTest('the window gone while Quiverly still ran'):
            self.assertTrue(running_when_gone)
        with self.subTest('Quiverly ended once it had waited for the answer, with status 0'):
            self.assertTrue(ended is not None and LET_GO - 0.1 <= ended - closed <= LET_GO + ENDING,
                            'ended after %s, status %s' % (since_close(ended), status))
            self.assertEqual(status, 0)
        with self.subTest("Quiverly closed the portal's session, not before its wait"):
            self.assertTrue(sent and sent[0] - closed >= LET_GO - 0.1, 'Close after %s' % since_close(
                sent[0] if sent else None))
        with self.subTest('nothing went on the bus after the stuck press'):
            later = run.watch.calls[next(i for i, c in enumerate(run.watch.calls) if c is stuck) + 1:]
            after = [(c[1], [float(a) for a in c[2][2:]]) for c in later
                     if c[3] == program and c[1].startswith('Notify')]
            self.assertEqual(after, [])

        # The stuck press goes on to mutter with the session's end behind it.
        pump(1)
        let_through = run.probe.buttons(resumed)
        print('at the probe once the portal went on: %s' % ['press' if p else 'release' for _, p in let_through],
              flush=True)
        with self.subTest('the stuck press let go with the session'):
            self.assertTrue(clicks_whole(let_through))
        run.park()
        self.own_clicks_arrive('after the close with the portal stopped')

    @staticmethod
    def stuck_press(run, first):
        """With the portal stopped: Quiverly's last pointer call, the bus's
        record of it, when it is a press that the probe has not seen. None
        when a release is on its way, the press got through, or a late call
        still came (a busy machine)."""
        pump(0.3)
        calls = len(run.watch.calls)
        pump(0.3)
        went_on = len(run.watch.calls) - calls
        if went_on > 2:
            raise AssertionError('%d pointer calls went on in 0.3 s with the portal stopped' % went_on)
        if went_on:
            return None
        buttons = [c for c in run.watch.calls if c[1] == 'NotifyPointerButton']
        held = run.probe.buttons(first)
        if not buttons or int(buttons[-1][2][3]) != 1 or not clicks_whole(held):
            return None
        return buttons[-1]

    @staticmethod
    def shot_stirring(run, name, point):
        """A picture while the pointer stirs at `point`: the screen cast
        brings frames only while something moves."""
        shooting = threading.Thread(target=run.shot, args=(name,))
        shooting.start()
        stir = 0
        while shooting.is_alive():
            run.user.move_to(point[0] + stir, point[1])
            stir ^= 1
            pump(0.05)
        run.user.move_to(*point)


# The portal that stops answering: xdg-desktop-portal itself, which answers a
# Notify call as soon as it has passed it on to its backend. Stopped, it holds
# the call short of mutter; with only the backend (xdg-desktop-portal-gnome)
# stopped, the calls go on being answered and pile up before the backend.
STOPPED_PORTAL = 'org.freedesktop.portal.Desktop'
# Tries to stop the portal with a press on its way rather than a release.
STOP_TRIES = 10
# PortalLink::kLetGoLimit, the program's wait for a press's answer as it
# ends; then how much later it has ended, on a busy machine too.
LET_GO, ENDING = 2.0, 3.0
# The window leaves the screen right after the close click: well within this,
# on a busy machine too.
WINDOW_GONE = 1.0


class SessionCloses:
    """The portal sessions' Close calls on the session bus, read as a
    monitor: (time, sender, session)."""

    def __init__(self):
        self.calls = []
        self.connection = dbus.bus.BusConnection(os.environ['DBUS_SESSION_BUS_ADDRESS'])
        self.connection.add_message_filter(self.seen)
        self.connection.call_blocking(
            'org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus.Monitoring', 'BecomeMonitor', 'asu',
            (["type='method_call',interface='org.freedesktop.portal.Session',member='Close'"], 0))

    def seen(self, _connection, message):
        if message.get_member() == 'Close':
            self.calls.append((time.monotonic(), message.get_sender(), message.get_path()))


if __name__ == '__main__':
    # Standard error is the compositor's log here.
    scenario.main(GnomeDesktop, GnomeScenarios)
