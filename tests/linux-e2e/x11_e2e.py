"""Quiverly on a private Xvfb, driven as a user would: its controls worked
through the accessibility tree, closed as a window manager closes a window;
the pointer's moves and the left button's events read by the test's own
window under it (x11-probe), which is also the test's hands on the pointer.

Usage (inside headless-x11):
  x11_e2e.py scenario QUIVERLY X11_PROBE ARTIFACTS MOVEMENT_ORACLE
scenario  the Linux end-to-end scenario (scenario.py) on X11: this file's
          fixture, X11Desktop"""

import os
import subprocess
import sys
import time

import scenario
from desktop_user import (AccessibleActions, Controls, MovementOracle, Probe, kill, pump, start_program,
                          status_after_close, wait)

# Where the pointer rests: on the probe, away from Quiverly's window, which
# Quiverly centres on the 1024x768 screen.
REST = (100, 700)
ARGUMENTS = []


class X11Desktop(AccessibleActions):
    """X11's fixture: the session is headless-x11's; the user acts through
    the accessibility tree, and through XTEST for the pointer's place."""

    def __init__(self):
        program, probe, artifacts, oracle = ARGUMENTS[:4]
        self.oracle = MovementOracle(oracle)
        self.controls = Controls()
        self.log = open(os.path.join(artifacts, 'probe.log'), 'w')
        self.probe = Probe([probe], self.log, stdin=subprocess.PIPE)
        self.command('move %d %d' % REST)
        wait(lambda: any((x, y) == REST for _, x, y in self.probe.places()), 10, 'pointer at rest on the probe')
        self.started = time.monotonic()
        self.program = start_program(program, open(os.path.join(artifacts, 'quiverly.log'), 'w'))
        self.control('check box', 'Click On.')
        pump(0.5)

    def command(self, line):
        self.probe.process.stdin.write(line + '\n')
        self.probe.process.stdin.flush()

    def check_start(self, case):
        pass

    def after_first_tick(self, case, ticked):
        pass

    def close(self):
        """WM_DELETE_WINDOW, as a window manager's close button sends it."""
        self.command('close Quiverly')
        return status_after_close(self.program, time.monotonic())

    def end(self):
        kill(self.program)
        self.probe.process.stdin.close()
        self.probe.end()


if __name__ == '__main__':
    if sys.argv[1] != 'scenario':
        sys.exit('usage: x11_e2e.py scenario QUIVERLY X11_PROBE ARTIFACTS MOVEMENT_ORACLE')
    ARGUMENTS.extend(sys.argv[2:])
    scenario.run(X11Desktop)
