"""The Linux end-to-end scenario, written once and run on each desktop's
fixture (X11 on Xvfb, Sway, GNOME, KDE Plasma; desktop_user.Fixture): the
real program in a real session, the pointer's moves and the left button's
events read at the test's own full-screen window; where the fixture has the
ordered reference clicker, the rate of clicks at 1 ms beside it. main() runs
it, or one of a desktop's own checks, from the command line."""

import functools
import statistics
import sys
import time
import unittest

from desktop_user import Paths, clicks_whole, contains_run, pump, rates_at_1_ms, wait

PERIOD = 0.5  # both timers' start period
# A click or move later than this after an untick or a close is a late one:
# what was on its way arrives well before it, also on a busy machine.
LATE = 0.5
# Rounds of clicks at 1 ms, each beside one of the reference clicker's, and
# how long each counts.
ROUNDS_AT_1_MS, SECONDS_AT_1_MS = 3, 3.0


class FixtureCase(unittest.TestCase):
    """Checks on a desktop, each on a fresh fixture (`run_`)."""

    fixture = None  # the desktop's fixture, bound to its paths and options by main()

    def setUp(self):
        self.run_ = type(self).fixture()

    def tearDown(self):
        self.run_.end()


class Scenario(FixtureCase):
    """Each step a subtest, named in the report when it fails."""

    def setUp(self):
        super().setUp()
        self.ticked_once = False

    def step(self, name):
        print('--- ' + name, flush=True)
        return self.subTest(name)

    def tick(self, name, checked):
        done = self.run_.tick(name, checked)
        if checked and not self.ticked_once:
            self.ticked_once = True
            self.run_.after_first_tick(self, done)
        return done

    def assert_still_after(self, unticked, what):
        """Nothing moves or clicks once the box is unticked, beyond what was on its way."""
        pump(2 * LATE)
        probe = self.run_.probe
        self.assertEqual(probe.steps(unticked + LATE), [], 'moves after %s' % what)
        self.assertEqual(probe.presses(unticked + LATE), [], 'clicks after %s' % what)

    def moving(self, mode, count):
        """Chooses a pattern while "Move On." is unticked, ticks it, unticks
        it after `count` moves and returns the moves in between."""
        move_on = self.run_.captions.chkMoveOn1
        self.run_.choose(mode)
        ticked = self.tick(move_on, True)
        wait(lambda: len(self.run_.probe.steps(ticked)) >= count, 20, '%d moves in %s' % (count, mode))
        unticked = self.tick(move_on, False)
        self.assert_still_after(unticked, 'unticking "Move On."')
        # A fraction of a pixel would mean the desktop scaled or accelerated the offsets.
        places = self.run_.probe.places(ticked)
        self.assertEqual([p for p in places if p[1] % 1 or p[2] % 1], [], 'moves off whole pixels')
        return self.run_.probe.steps(ticked)

    def test_scenario(self):
        desktop, probe, oracle = self.run_, self.run_.probe, self.run_.oracle
        captions = desktop.captions
        move_on, click_on = captions.chkMoveOn1, captions.chkClickingOn1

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
            moves = self.moving(captions.rbtRandomMove1, len(oracle.randomized))
            self.assertEqual(moves[:len(oracle.randomized)], oracle.randomized)
        with self.step('small moves'):
            moves = self.moving(captions.rbtSmallMove1, 4)
            self.assertIn(moves[0], oracle.small)
            self.assertTrue(all(b == (-a[0], -a[1]) for a, b in zip(moves, moves[1:])), 'not back and forth: %s' % moves)
        with self.step('circle moves'):
            moves = self.moving(captions.rbtCircleMove1, 4)
            runs = [oracle.circle_run(first, 4) for first in oracle.circle
                    if all(angle in oracle.circle for angle in range(first, first + 4))]
            self.assertTrue(any(contains_run(moves, run) for run in runs), 'not 4 angles in a row: %s' % moves)

        with self.step('clicks at 500 ms'):
            clicking = self.tick(click_on, True)
            pump(3.2)
            counted = time.monotonic()
            pump(0.2)
            presses = probe.presses(clicking, counted)
            # Those presses, each with the release that follows it.
            events = probe.buttons(clicking)[:2 * len(presses)]
            self.assertTrue(4 <= len(presses) <= 8, '%d presses in 3.2 s' % len(presses))
            self.assertTrue(len(events) == 2 * len(presses) and clicks_whole(events), 'clicks not whole: %s' % events)
            self.assertEqual(probe.steps(clicking), [], 'clicking moved the pointer')
            unticked = self.tick(click_on, False)
            self.assert_still_after(unticked, 'unticking "Click On."')

        # Both at the start period, the circle (which never stands still):
        # about one move and one click per period, neither dropping the
        # other; a busy machine may drop a late tick or three, not half.
        with self.step('both boxes at once'):
            self.tick(move_on, True)
            both = self.tick(click_on, True) + PERIOD
            span = 5.0
            pump(span + 2 * PERIOD)
            periods = span / PERIOD
            moves = len(probe.steps(both, both + span))
            clicks = len(probe.presses(both, both + span))
            for what, count in (('moves', moves), ('clicks', clicks)):
                self.assertTrue(periods - 3 <= count <= periods + 1,
                                '%d %s in %g s at %g s' % (count, what, span, PERIOD))
            self.tick(click_on, False)
            unticked = self.tick(move_on, False)
            self.assert_still_after(unticked, 'unticking both')

        # Through a portal the route sets the pace: Quiverly's rounds
        # alternate with the ordered reference clicker's on the route that
        # Quiverly took, so that both meet the same load and the same limit
        # (see rates_at_1_ms). The window is then closed while it clicks at 1 ms.
        if desktop.reference:
            with self.step('clicks at 1 ms beside the reference clicker'):
                desktop.set_click_delay(1)
                # Asked for with the session, at the first tick.
                eis = desktop.through_eis()
                rounds, references = [], []
                for _ in range(ROUNDS_AT_1_MS):
                    ticked = self.tick(click_on, True)
                    # A fixture may tell the tick once the box shows it, after the first clicks.
                    first = wait(lambda: probe.presses(ticked), 10, 'clicks at 1 ms')[0]
                    counted = time.monotonic()
                    pump(SECONDS_AT_1_MS)
                    ended = time.monotonic()
                    rounds.append((len(probe.presses(counted, ended)), ended - counted))
                    unticked = self.tick(click_on, False)
                    self.assert_still_after(unticked, 'unticking "Click On." at 1 ms')
                    events = probe.buttons(first)
                    self.assertTrue(clicks_whole(events), 'clicks at 1 ms not whole: %s' % events[-6:])
                    references.append(desktop.reference_rate(self, eis))
                kept, figures = rates_at_1_ms(rounds, statistics.median(references), eis)
                print(figures, flush=True)
                self.assertTrue(kept, figures)

        with self.step('closed while clicking, with status 0'):
            self.tick(click_on, True)
            wait(lambda: probe.presses(time.monotonic() - PERIOD), 10, 'clicks before the close')
            status, closed = desktop.close()
            self.assertEqual(status, 0)
            pump(2 * LATE)
            # A probe gone before the close could not see a late click.
            self.assertIsNone(probe.process.poll(), 'the probe ended before the close was watched')
            self.assertEqual(probe.presses(closed + LATE), [], 'clicks after the close')

        with self.step("the desktop's own check at the end"):
            desktop.check_end(self)


def main(fixture, checks=None):
    """Runs the scenario, or one of the desktop's own checks (a test of
    `checks`, without its "test_"), on fresh fixtures, from the command line:
      SCRIPT scenario|CHECK PROGRAM PROBE ARTIFACTS MOVEMENT_ORACLE LAYOUT_CAPTIONS [OWN...]
    OWN: the fixture's own paths and options, after Paths. The process's
    status tells the result."""
    which, arguments = sys.argv[1], sys.argv[2:]
    made = functools.partial(fixture, Paths(*arguments[:len(Paths._fields)]), *arguments[len(Paths._fields):])
    case = Scenario if which == 'scenario' else checks
    if case is None:
        sys.exit('usage: %s scenario %s [OWN...]' % (sys.argv[0], ' '.join(f.upper() for f in Paths._fields)))
    bound = type(case.__name__, (case,), {'fixture': staticmethod(made)})
    # A name that is no test fails here, not as an empty run.
    suite = unittest.TestSuite([bound('test_' + which)])
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    raise SystemExit(0 if result.wasSuccessful() else 1)
