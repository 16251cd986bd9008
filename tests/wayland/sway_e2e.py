"""Quiverly on a headless Sway, driven as a user would: its controls worked
through the accessibility tree, the pointer placed and the window closed
through Sway's own commands; the pointer's moves and the left button's
events read by the test's own window (pointer-probe), tiled over the output
under Quiverly's floating one.

Usage (inside headless-sway):
  sway_e2e.py scenario QUIVERLY PROBE ARTIFACTS MOVEMENT_ORACLE
scenario  the Linux end-to-end scenario (scenario.py) on Sway: this file's
          fixture, SwayDesktop"""

import os
import subprocess
import sys
import time

import scenario
from desktop_user import (AccessibleActions, Controls, MovementOracle, Probe, kill, pump, start_program,
                          status_after_close, wait)

# Where the pointer rests: on the probe, away from Quiverly's window, which
# Sway floats in the middle of the 1280x1024 output.
REST = (100, 100)
ARGUMENTS = []


def sway(command):
    return subprocess.run(['swaymsg', command], capture_output=True, text=True, timeout=30).returncode == 0


class SwayDesktop(AccessibleActions):
    """Sway's fixture: the session is headless-sway's; the user acts through
    the accessibility tree, and through Sway's seat for the pointer's place."""

    def __init__(self):
        program, probe, artifacts, oracle = ARGUMENTS[:4]
        self.oracle = MovementOracle(oracle)
        self.controls = Controls()
        self.log = open(os.path.join(artifacts, 'probe.log'), 'w')
        self.probe = Probe([probe], self.log)
        self.program = start_program(program, open(os.path.join(artifacts, 'quiverly.log'), 'w'))
        self.control('check box', 'Click On.')
        # The seat has a pointer only once the program's virtual pointer is
        # there: the test has no device of its own.
        self.park()
        self.started = time.monotonic()
        pump(0.5)

    def park(self):
        """The pointer to rest on the probe, again until the probe, mapped
        a moment after it says it is ready, sees it come."""
        for _ in range(20):
            since = time.monotonic()
            sway('seat seat0 cursor set %d %d; seat seat0 cursor set %d %d' % (REST[0] + 1, REST[1] + 1, *REST))
            try:
                wait(lambda: any((x, y) == REST for _, x, y in self.probe.places(since)), 1, 'pointer at rest')
                return
            except TimeoutError:
                pass
        raise TimeoutError('the probe never saw the pointer at rest')

    def check_start(self, case):
        pass

    def after_first_tick(self, case, ticked):
        pass

    def close(self):
        """Sway's own close, as its key binding sends it."""
        sway('[pid=%d] kill' % self.program.pid)
        return status_after_close(self.program, time.monotonic())

    def end(self):
        kill(self.program)
        self.probe.end()


if __name__ == '__main__':
    if sys.argv[1] != 'scenario':
        sys.exit('usage: sway_e2e.py scenario QUIVERLY PROBE ARTIFACTS MOVEMENT_ORACLE')
    ARGUMENTS.extend(sys.argv[2:])
    scenario.run(SwayDesktop)
