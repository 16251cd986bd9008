"""Quiverly on a private Xvfb, driven as a user would: its controls worked
through the accessibility tree, keys and clicks through XTEST, minimised and
closed as a window manager does it; the pointer's moves and the left
button's events read by the test's own window under it (x11-probe), which is
also the test's hands on the pointer and keyboard. Each check that fails is
named in unittest's report.

Run inside headless-x11 by scenario.main (its command line there): the
scenario on this file's fixture, X11Desktop, or one of X11Checks' tests: what
the scenario leaves out, shown where the cheapest desktop shows it."""

import os
import subprocess
import time

import scenario
from desktop_user import (AccessibleActions, Atspi, Controls, Fixture, Probe, about_periods, pump, start_program,
                          status_after_close, wait)


class X11Desktop(AccessibleActions, Fixture):
    """X11's fixture: the session is headless-x11's; the user acts through
    the accessibility tree, and through XTEST for the pointer's place."""

    # On the probe, away from Quiverly's window, which Quiverly centres on
    # the 1024x768 screen.
    rest = (100, 700)

    def __init__(self, paths, probe_options=()):
        super().__init__(paths)
        self.controls = Controls()
        self.log = open(os.path.join(self.artifacts, 'probe.log'), 'w')
        self.probe = Probe([paths.probe, *probe_options], self.log, stdin=subprocess.PIPE)
        self.park()
        self.started = time.monotonic()
        self.program = start_program(paths.program, open(os.path.join(self.artifacts, 'quiverly.log'), 'w'))
        self.control('check box', self.captions.chkClickingOn1)
        pump(0.5)

    def command(self, line):
        self.probe.process.stdin.write(line + '\n')
        self.probe.process.stdin.flush()

    def move_pointer(self, x, y):
        self.command('move %d %d' % (x, y))

    def extents(self, accessible):
        """Where an accessible object is on the screen: x, y, width, height."""
        box = accessible.get_extents(Atspi.CoordType.SCREEN)
        return box.x, box.y, box.width, box.height

    def window(self):
        return wait(lambda: next((w for w in self.controls.windows('Quiverly', self.program.pid)
                                  if w.get_name() == self.captions.frmMain1), None), 10, "Quiverly's window")

    @staticmethod
    def map_state():
        """The map state of Quiverly's window as the server has it."""
        info = subprocess.run(['xwininfo', '-name', 'Quiverly'], capture_output=True, text=True, timeout=30).stdout
        return next((line.split(':')[1].strip() for line in info.splitlines() if 'Map State:' in line), None)

    def pixels(self, x, y, width, height):
        """The screen's pixels in a rectangle, as rows of (red, green, blue)."""
        raw = subprocess.run(['import', '-window', 'root', '-crop', '%dx%d+%d+%d' % (width, height, x, y),
                              '-depth', '8', 'rgb:-'], capture_output=True, check=True, timeout=30).stdout
        return [[tuple(raw[3 * (row * width + column):3 * (row * width + column) + 3]) for column in range(width)]
                for row in range(height)]

    def close(self):
        """WM_DELETE_WINDOW, as a window manager's close button sends it."""
        self.command('close Quiverly')
        return status_after_close(self.program, time.monotonic())

    def end(self):
        self.probe.process.stdin.close()
        super().end()


class X11Checks(scenario.FixtureCase):
    """What the shared scenario leaves out, each from a fresh start."""

    def setUp(self):
        # The pointer's moves also over Quiverly's window.
        self.run_ = type(self).fixture(probe_options=['--query-pointer'])
        self.captions = self.run_.captions

    def moving(self, mode, count):
        """Selects a pattern, ticks "Move On.", unticks it after `count`
        moves; returns every move in between, late ones included."""
        run = self.run_
        run.choose(mode)
        ticked = run.tick(self.captions.chkMoveOn1, True)
        wait(lambda: len(run.probe.steps(ticked)) >= count, 20, '%d moves in %s' % (count, mode))
        run.tick(self.captions.chkMoveOn1, False)
        pump(2 * scenario.LATE)
        return run.probe.steps(ticked)

    def test_circle_from_a_fresh_start(self):
        """The counter starts at 0 and is raised before use: angles 1, 2,
        3... in radians, each step from where the pointer is."""
        oracle = self.run_.oracle
        moves = self.moving(self.captions.rbtCircleMove1, 6)
        self.assertEqual(moves[:6], oracle.circle_run(1, 6), 'circle steps from a fresh start')

    def test_offsets_carried_across_patterns(self):
        """One counter for the three patterns, never reset by a change:
        each pattern carries on from what the one before left, and the
        random draws go on where they stopped."""
        oracle = self.run_.oracle
        draws = oracle.draws
        # The first draw, 0, moves nothing; the others up to the twelfth are not 0.
        moves = self.moving(self.captions.rbtRandomMove1, 6)
        drawn = len(moves) + 1
        self.assertEqual(moves, [(d, d) for d in draws[1:drawn]], 'randomized moves from a fresh start')
        step = draws[drawn - 1]

        moves = self.moving(self.captions.rbtCircleMove1, 2)
        self.assertEqual(moves[0], oracle.circle[step + 1], 'the first circle step after randomized %d' % step)
        step += len(moves)

        moves = self.moving(self.captions.rbtSmallMove1, 3)
        first = -1 if step == 1 else 1
        self.assertEqual(moves, [(first, first) if i % 2 == 0 else (-first, -first) for i in range(len(moves))],
                         'small moves after circle counter %d' % step)
        step = first if len(moves) % 2 else -first

        moves = self.moving(self.captions.rbtCircleMove1, 1)
        self.assertEqual(moves[0], oracle.circle[step + 1], 'the first circle step after small %d' % step)

        moves = self.moving(self.captions.rbtRandomMove1, 2)
        self.assertEqual(moves[:2], [(d, d) for d in draws[drawn:drawn + 2]], 'the random draws going on')

    def test_an_unchanged_slider_position_rearms_nothing(self):
        """The end of a drag that left the thumb where it was restarts no
        countdown: presses and releases on the move slider's thumb, twice a
        period, away from the grid's deadlines, leave the moves coming at
        their period. Were each to re-arm the timer, none would come."""
        run = self.run_
        slider = run.control('slider', self.captions.lblMoveDelayShow1)
        x, y, _, height = run.extents(slider)
        # At its minimum the thumb sits at the left end of the track.
        thumb = (x + 6, y + height // 2)
        run.command('move %d %d' % thumb)
        run.choose(self.captions.rbtSmallMove1)  # one pixel to and fro: the pointer stays on the thumb
        ticked = run.tick(self.captions.chkMoveOn1, True)
        wait(lambda: run.probe.steps(ticked), 10, 'a first move')
        span = 5.0
        start = time.monotonic()
        presses = 0
        last_press = 0.0
        while time.monotonic() < start + span:
            moved = run.probe.places()[-1][0]
            since = time.monotonic() - moved
            # Away from a deadline, so that no move falls between the press
            # and its release and drags the thumb.
            if (0.1 < since < 0.4 or since > 0.7) and time.monotonic() - last_press > 0.2:
                run.command('press')
                run.command('release')
                presses += 1
                last_press = time.monotonic()
            pump(0.01)
        moves = len(run.probe.steps(start, start + span))
        self.assertGreater(presses, span / scenario.PERIOD, 'presses on the thumb')
        self.assertEqual(slider.get_value_iface().get_current_value(), 500.0, 'the presses moved the thumb')
        self.assertTrue(about_periods(moves, span, scenario.PERIOD),
                        '%d moves in %g s at %g s, %d presses on the thumb' % (moves, span, scenario.PERIOD, presses))

    def test_a_delay_changed_while_unticked(self):
        """Only the caption and the period change: nothing moves or clicks
        until the box is ticked, and then at the new period."""
        run = self.run_
        move_period, click_period = 1.0, 0.2
        run.set_delay(self.captions.lblMoveDelayShow1, int(move_period * 1000))
        run.set_delay(self.captions.lblClickDelayShow1, int(click_period * 1000))
        pump(2.5)
        self.assertEqual(run.probe.steps(run.started), [], 'moves with "Move On." unticked')
        self.assertEqual(run.probe.presses(run.started), [], 'clicks with "Click On." unticked')
        run.choose(self.captions.rbtCircleMove1)  # never stands still
        run.tick(self.captions.chkMoveOn1, True)
        both = run.tick(self.captions.chkClickingOn1, True)
        span = 6.0
        pump(span + move_period)
        for what, count, period in (('moves', len(run.probe.steps(both, both + span)), move_period),
                                    ('clicks', len(run.probe.presses(both, both + span)), click_period)):
            self.assertTrue(about_periods(count, span, period), '%d %s in %g s at %g s' % (count, what, span, period))

    def test_timers_run_while_minimised(self):
        run = self.run_
        run.choose(self.captions.rbtCircleMove1)
        run.tick(self.captions.chkMoveOn1, True)
        run.tick(self.captions.chkClickingOn1, True)
        self.assertEqual(run.map_state(), 'IsViewable')
        run.command('iconify Quiverly')
        wait(lambda: run.map_state() == 'IsUnMapped', 10, 'the window minimised')
        start = time.monotonic()
        span = 5.0
        pump(span + scenario.PERIOD)
        for what, count in (('moves', len(run.probe.steps(start, start + span))),
                            ('clicks', len(run.probe.presses(start, start + span)))):
            self.assertTrue(about_periods(count, span, scenario.PERIOD),
                            '%d %s in %g s at %g s while minimised' % (count, what, span, scenario.PERIOD))
        self.assertEqual(run.map_state(), 'IsUnMapped', 'the window shown again')

    def test_tab_visits_the_stops_in_order_and_wraps(self):
        run = self.run_
        stops = [(self.captions.lblClickDelayShow1, 'slider'), (self.captions.chkClickingOn1, 'check box'), (self.captions.lblMoveDelayShow1, 'slider'),
                 (self.captions.chkMoveOn1, 'check box'), (self.captions.rbtRandomMove1, 'radio button')]
        run.command('focus Quiverly')
        window = run.window()
        wait(lambda: Controls.has(window, Atspi.StateType.ACTIVE), 10, 'the window active')
        # Selecting another pattern makes it the group's stop.
        for selected in (self.captions.rbtRandomMove1, self.captions.rbtCircleMove1):
            run.choose(selected)
            expected = stops[:-1] + [(selected, 'radio button')]
            seen = []
            for _ in range(2 * len(expected)):
                before = run.controls.focused(window)
                run.command('key Tab')
                seen.append(wait(lambda: (lambda now: now if now not in (before, None) else None)(
                    run.controls.focused(window)), 5, 'the focus moving on'))
            start = expected.index(seen[0])
            self.assertEqual(seen, (expected[start:] + expected * 2)[:len(seen)], 'the stops Tab visits')

    def test_colours_of_the_window(self):
        """Drawn in the system's colours: Qt's standard palette here, on a
        desktop with no theme, gives a button face of #efefef and window text
        of black."""
        button_face, window_text = (0xef, 0xef, 0xef), (0, 0, 0)
        run = self.run_
        pump(1)  # let it paint
        x, y, width, height = run.extents(run.window())
        self.assertEqual((width, height), (349, 206), 'the window at its stored size')
        subprocess.run(['import', '-window', 'root', os.path.join(run.artifacts, 'window.png')], check=True,
                       timeout=30)
        # Below the hint, right of the movement group: the window's own face.
        face = {p for row in run.pixels(x + 180, y + 182, 160, 20) for p in row}
        self.assertEqual(face, {button_face}, "the window's background")
        # A caption's pixels: its text blended into the face, the text's own colour among them.
        caption = run.pixels(*run.extents(run.control('label', self.captions.lblMoveDelayShow1)))
        drawn = {p for row in caption for p in row}
        self.assertIn(window_text, drawn, "the caption's text colour")
        self.assertEqual({p for p in drawn if len(set(p)) > 1}, set(), 'pixels off the grey between text and face')


if __name__ == '__main__':
    scenario.main(X11Desktop, X11Checks)
