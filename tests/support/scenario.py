"""The Linux end-to-end scenario, written once and run on each desktop's
fixture (X11 on Xvfb, Sway, GNOME, KDE Plasma): the real program in a real
session, the pointer's moves and the left button's events read at the test's
own full-screen window.

A fixture says how its session's user acts and what its desktop adds; it has:
  program   the running program (subprocess.Popen)
  probe     desktop_user.Probe, where the pointer rests
  oracle    desktop_user.MovementOracle
  started   when the program was started (monotonic seconds)
  tick(name, checked)  ticks or unticks a box; returns once the program has it
  choose(mode)         selects a movement pattern
  close()              closes the window as its user would; returns (status, when)
  check_start(case), after_first_tick(case, ticked)   its desktop's own checks
  check_end(case)      (where the desktop has one) its check once the program has closed
  end()                ends what it started"""

import sys
import time
import unittest

from desktop_user import contains_run, pump, wait

PERIOD = 0.5  # both timers' start period
# A click or move later than this after an untick or a close is a late one:
# what was on its way arrives well before it, also on a busy machine.
LATE = 0.5
RANDOMIZED, SMALL, CIRCLE = 'Randomized move.', 'Small move (+1,-1...).', 'Circle move.'


class Scenario(unittest.TestCase):
    """Each step a subtest, named in the report when it fails."""

    fixture = None  # the desktop's fixture, made fresh for each run

    def setUp(self):
        self.desktop = type(self).fixture()
        self.ticked_once = False

    def tearDown(self):
        self.desktop.end()

    def step(self, name):
        print('--- ' + name, flush=True)
        return self.subTest(name)

    def tick(self, name, checked):
        done = self.desktop.tick(name, checked)
        if checked and not self.ticked_once:
            self.ticked_once = True
            self.desktop.after_first_tick(self, done)
        return done

    def assert_still_after(self, unticked, what):
        """Nothing moves or clicks once the box is unticked, beyond what was on its way."""
        pump(2 * LATE)
        probe = self.desktop.probe
        self.assertEqual(probe.steps(unticked + LATE), [], 'moves after %s' % what)
        self.assertEqual(probe.presses(unticked + LATE), [], 'clicks after %s' % what)

    def moving(self, mode, count):
        """Chooses a pattern while "Move On." is unticked, ticks it, unticks
        it after `count` moves and returns the moves in between."""
        self.desktop.choose(mode)
        ticked = self.tick('Move On.', True)
        wait(lambda: len(self.desktop.probe.steps(ticked)) >= count, 20, '%d moves in %s' % (count, mode))
        unticked = self.tick('Move On.', False)
        self.assert_still_after(unticked, 'unticking "Move On."')
        # A fraction of a pixel would mean the desktop scaled or accelerated the offsets.
        places = self.desktop.probe.places(ticked)
        self.assertEqual([p for p in places if p[1] % 1 or p[2] % 1], [], 'moves off whole pixels')
        return self.desktop.probe.steps(ticked)

    def test_scenario(self):
        desktop, probe, oracle = self.desktop, self.desktop.probe, self.desktop.oracle

        with self.step('nothing at start'):
            pump(1.5)
            self.assertIsNone(desktop.program.poll(), 'the program ended')
            self.assertEqual(probe.steps(desktop.started), [], 'moves')
            self.assertEqual(probe.presses(desktop.started), [], 'clicks')
            desktop.check_start(self)

        # Each pattern from a fresh start, in the order of the window: the
        # randomized one to the offset, then the others by their shape, each
        # stopping when "Move On." is unticked.
        with self.step('randomized moves'):
            moves = self.moving(RANDOMIZED, len(oracle.randomized))
            self.assertEqual(moves[:len(oracle.randomized)], oracle.randomized)
        with self.step('small moves'):
            moves = self.moving(SMALL, 4)
            self.assertIn(moves[0], oracle.small)
            self.assertTrue(all(b == (-a[0], -a[1]) for a, b in zip(moves, moves[1:])), 'not back and forth: %s' % moves)
        with self.step('circle moves'):
            moves = self.moving(CIRCLE, 4)
            runs = [oracle.circle_run(first, 4) for first in oracle.circle
                    if all(angle in oracle.circle for angle in range(first, first + 4))]
            self.assertTrue(any(contains_run(moves, run) for run in runs), 'not 4 angles in a row: %s' % moves)

        with self.step('clicks at 500 ms'):
            clicking = self.tick('Click On.', True)
            pump(3.2)
            counted = time.monotonic()
            pump(0.2)
            presses = probe.presses(clicking, counted)
            # Those presses, each with the release that follows it.
            events = probe.buttons(clicking)[:2 * len(presses)]
            self.assertTrue(4 <= len(presses) <= 8, '%d presses in 3.2 s' % len(presses))
            self.assertEqual([p for _, p in events], [True, False] * len(presses), 'clicks not whole')
            self.assertEqual(probe.steps(clicking), [], 'clicking moved the pointer')
            unticked = self.tick('Click On.', False)
            self.assert_still_after(unticked, 'unticking "Click On."')

        # Both at the start period, the circle (which never stands still):
        # about one move and one click per period, neither dropping the
        # other; a busy machine may drop a late tick or three, not half.
        with self.step('both boxes at once'):
            self.tick('Move On.', True)
            both = self.tick('Click On.', True) + PERIOD
            span = 5.0
            pump(span + 2 * PERIOD)
            periods = span / PERIOD
            moves = len(probe.steps(both, both + span))
            clicks = len(probe.presses(both, both + span))
            for what, count in (('moves', moves), ('clicks', clicks)):
                self.assertTrue(periods - 3 <= count <= periods + 1,
                                '%d %s in %g s at %g s' % (count, what, span, PERIOD))
            self.tick('Click On.', False)
            unticked = self.tick('Move On.', False)
            self.assert_still_after(unticked, 'unticking both')

        with self.step('closed while clicking, with status 0'):
            self.tick('Click On.', True)
            wait(lambda: probe.presses(time.monotonic() - PERIOD), 10, 'clicks before the close')
            status, closed = desktop.close()
            self.assertEqual(status, 0)
            pump(2 * LATE)
            # A probe gone before the close could not see a late click.
            self.assertIsNone(probe.process.poll(), 'the probe ended before the close was watched')
            self.assertEqual(probe.presses(closed + LATE), [], 'clicks after the close')

        if hasattr(desktop, 'check_end'):
            with self.step("the desktop's own check at the end"):
                desktop.check_end(self)


def run(fixture):
    """Runs the scenario on a fixture; the process's status tells the result."""
    case = type('Scenario', (Scenario,), {'fixture': staticmethod(fixture)})
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(case)
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    raise SystemExit(0 if result.wasSuccessful() else 1)
