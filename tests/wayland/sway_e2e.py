"""Quiverly on a headless Sway, driven as a user would: its controls worked
through the accessibility tree, the pointer placed and the window closed
through Sway's own commands; the pointer's moves and the left button's
events read by the test's own window (pointer-probe), tiled over the output
under Quiverly's floating one.

Run inside headless-sway by scenario.main (its command line there): the
scenario alone, on this file's fixture, SwayDesktop."""

import os
import subprocess
import time

import scenario
from desktop_user import AccessibleActions, Controls, Fixture, Probe, pump, start_program, status_after_close


def sway(command):
    return subprocess.run(['swaymsg', command], capture_output=True, text=True, timeout=30).returncode == 0


class SwayDesktop(AccessibleActions, Fixture):
    """Sway's fixture: the session is headless-sway's; the user acts through
    the accessibility tree, and through Sway's seat for the pointer's place."""

    # On the probe, away from Quiverly's window, which Sway floats in the
    # middle of the 1280x1024 output.
    rest = (100, 100)

    def __init__(self, paths):
        super().__init__(paths)
        self.controls = Controls()
        self.log = open(os.path.join(self.artifacts, 'probe.log'), 'w')
        self.probe = Probe([paths.probe], self.log)
        self.program = start_program(paths.program, open(os.path.join(self.artifacts, 'quiverly.log'), 'w'))
        self.control('check box', self.captions.chkClickingOn1)
        # The seat has a pointer only once the program's virtual pointer is
        # there: the test has no device of its own.
        self.park()
        self.started = time.monotonic()
        pump(0.5)

    def move_pointer(self, x, y):
        sway('seat seat0 cursor set %d %d' % (x, y))

    def close(self):
        """Sway's own close, as its key binding sends it."""
        sway('[pid=%d] kill' % self.program.pid)
        return status_after_close(self.program, time.monotonic())


if __name__ == '__main__':
    scenario.main(SwayDesktop)
