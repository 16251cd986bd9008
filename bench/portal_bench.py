"""The GNOME row of the benchmark, run inside tests/portal/headless-gnome:
Quiverly clicking at 1 ms through the RemoteDesktop portal, then, in the same
session, the minimal reference clicker (portal-reference-clicker) through the
same portal, each measured for SECONDS at the full-screen probe. Prints the
clicks per second, mutter's out-of-order button events and the CPU of the
whole chain (the clicker, xdg-desktop-portal, its GNOME backend, mutter, the
session bus). Consent is given through the accessibility tree, as the tests
give it.
Usage: portal_bench.py QUIVERLY PROBE REFERENCE CPU_SECONDS ARTIFACTS [SECONDS]"""

import os
import re
import subprocess
import sys
import time

import dbus

from portal_e2e import Run

DISORDER = re.compile(r'Received multiple virtual 0x110 button')


def chain(run, clicker):
    """The processes a click passes through, by role."""
    bus = dbus.Interface(run.user.bus.get_object('org.freedesktop.DBus', '/org/freedesktop/DBus'),
                         'org.freedesktop.DBus')
    pid = lambda name: int(bus.GetConnectionUnixProcessID(name))  # noqa: E731
    return {'clicker': clicker, 'portal': pid('org.freedesktop.portal.Desktop'),
            'backend': pid('org.freedesktop.impl.portal.desktop.gnome'),
            'mutter': pid('org.gnome.Mutter.RemoteDesktop'), 'bus': pid('org.freedesktop.DBus')}


def cpu(tool, pids):
    lines = subprocess.run([tool] + [str(p) for p in pids.values()], capture_output=True, text=True,
                           check=True).stdout.split('\n')
    return dict(zip(pids, (float(line.split()[1]) for line in lines if line)))


def disorder(artifacts):
    with open(os.path.join(artifacts, 'mutter.log'), errors='replace') as log:
        return len(DISORDER.findall(log.read()))


def measure(run, tool, pids, seconds):
    run.user.pump(1)
    before, disordered, start = cpu(tool, pids), disorder(run.artifacts), time.monotonic()
    run.user.pump(seconds)
    after, end = cpu(tool, pids), time.monotonic()
    presses = [p for p in run.probe.since(start, 'press') if p[0] < end]
    share = {role: 100 * (after[role] - before[role]) / (end - start) for role in pids}
    return len(presses) / (end - start), disorder(run.artifacts) - disordered, share


def main():
    quiverly, probe, reference, tool, artifacts = sys.argv[1:6]
    seconds = float(sys.argv[6]) if len(sys.argv) > 6 else 10
    run = Run(quiverly, probe, artifacts)
    rows = []
    try:
        run.set_click_delay(1)
        run.press('check box', 'Click On.')
        run.answer_consent(True, 0)
        run.user.wait(lambda: run.probe.since(run.started, 'press'), 10, 'clicks by Quiverly')
        rows.append(('Quiverly', measure(run, tool, chain(run, run.quiverly.pid), seconds)))
        run.press('check box', 'Click On.')
        run.quiverly.terminate()
        run.quiverly.wait()

        clicker = subprocess.Popen([reference, '1', str(seconds + 10)], stdout=subprocess.PIPE, text=True)
        run.answer_consent(True, 1)
        if clicker.stdout.readline().strip() != 'granted':
            sys.exit('portal_bench: the reference clicker was not granted')
        rows.append(('reference clicker, waiting for each answer', measure(run, tool, chain(run, clicker.pid),
                                                                          seconds)))
        clicker.kill()
    finally:
        run.end()
    print('| 1 ms through the portal, GNOME, the same run | clicks/s | out-of-order events | '
          'CPU, % of a core: clicker + portal + backend + mutter + bus = chain |')
    print('|---|---:|---:|---|')
    for name, (rate, disordered, share) in rows:
        parts = ' + '.join('%.1f' % share[role] for role in ('clicker', 'portal', 'backend', 'mutter', 'bus'))
        print('| %s | %.1f | %d | %s = %.1f |' % (name, rate, disordered, parts, sum(share.values())))
    print('Quiverly at %.3f of the reference clicker\'s rate' % (rows[0][1][0] / max(rows[1][1][0], 1e-9)))


if __name__ == '__main__':
    main()
