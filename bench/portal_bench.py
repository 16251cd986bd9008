"""The portal rows of the benchmark, in one desktop session: Quiverly clicking
at 1 ms through the RemoteDesktop portal and the reference clicker
(portal-reference-clicker: plain libdbus messages, each waiting for its
answer, a deadline that passed meanwhile kept while less than a period late:
the limit of a clicker that keeps the calls in order) through the same portal,
in ROUNDS alternating rounds of SECONDS each at the full-screen probe; then one
round of the reference with --drop-late (every deadline that passed during a
click dropped), for comparison only; then Quiverly with both boxes ticked,
clicks at 1 ms and moves at 500 ms.
--eis: the portal hands the session's input to the compositor's EIS server
(ConnectToEIS) and QUIVERLY is a build that sends through it; the reference
runs with --eis, and the drop-late round is left out (no click waits).
Prints each round's clicks per second, out-of-order button events, the CPU
of the whole chain (the clicker, xdg-desktop-portal, the desktop's backend,
the compositor, the session bus) and the clicker's CPU per click, the median
ratios to the reference, the drop-late round beside them, and the moves and
clicks per second with both on.
GNOME (inside tests/portal/headless-gnome): consent is given through the
accessibility tree, as the tests give it; mutter logs the out-of-order events.
KDE (inside tests/kde/headless-kde): Plasma grants at once; KWin logs nothing
of the kind, so the probe counts them (a press while down, a release while up).
Usage: portal_bench.py [--eis] [--kde FAKE_INPUT IDLE_PROBE] QUIVERLY PROBE MOVEMENT_ORACLE LAYOUT_CAPTIONS REFERENCE
                       CPU_SECONDS ARTIFACTS [SECONDS [ROUNDS]]"""

import os
import re
import statistics
import subprocess
import sys
import time
import unittest

import dbus

from desktop_user import Paths, out_of_order, pump, wait

RSS_BOUND_MB = 35
DISORDER = re.compile(r'Received multiple virtual 0x110 button')
# The fixtures' checks of what the desktop answers, outside a test.
CHECKS = unittest.TestCase()


class Gnome:
    """The GNOME fixture of the end-to-end tests, at the benchmark's work."""
    name, backend, compositor, compositor_name = 'GNOME', 'gnome', 'org.gnome.Mutter.RemoteDesktop', 'mutter'

    def __init__(self, paths):
        import portal_e2e
        self.run = portal_e2e.GnomeDesktop(paths)
        self.bus, self.quiverly = self.run.user.bus, self.run.program
        self.run.set_click_delay(1)

    def click_at_1_ms(self):
        started = time.monotonic()
        asked = self.run.watch.count('Start')
        self.run.tick(self.run.captions.chkClickingOn1, True)
        if asked == 0:
            self.run.answer_consent(True, 0)
        wait(lambda: self.run.probe.presses(started), 10, 'clicks by Quiverly')

    def stop_clicking(self):
        self.run.tick(self.run.captions.chkClickingOn1, False)

    def move_too(self):
        self.run.choose(self.run.captions.rbtSmallMove1)
        self.run.tick(self.run.captions.chkMoveOn1, True)

    def grant_reference(self):
        self.run.answer_consent(True, self.run.watch.count('Start'))

    def disorder(self):
        """Counts so far; a window's count is the difference."""
        with open(os.path.join(self.run.artifacts, 'mutter.log'), errors='replace') as log:
            return len(DISORDER.findall(log.read()))


class Kde:
    """The KDE Plasma fixture of the end-to-end tests, at the benchmark's work."""
    name, backend, compositor, compositor_name = 'KDE Plasma', 'kde', 'org.kde.KWin', 'kwin_wayland'

    def __init__(self, paths, fake_input, idle_probe):
        import kde_e2e
        self.run = kde_e2e.KdeDesktop(paths, fake_input, idle_probe)
        self.run.set_click_delay(1)
        self.bus, self.quiverly = self.run.bus, self.run.program
        self.click_on = None
        self.asks = kde_e2e.PLASMA_6

    def click_at_1_ms(self):
        self.click_on = self.run.focus(self.run.captions.chkClickingOn1, 'check box')
        asked = self.run.watch.count('Start')
        ticked = self.run.press_space_on(self.click_on, True)
        if self.asks and asked == 0:
            self.run.answer_consent(CHECKS)
        wait(lambda: self.run.probe.presses(ticked), 20, 'clicks by Quiverly')

    def stop_clicking(self):
        self.run.press_space_on(self.click_on, False)

    def move_too(self):
        self.run.choose(self.run.captions.rbtSmallMove1)
        self.run.tick(self.run.captions.chkMoveOn1, True)

    def grant_reference(self):
        """Plasma 5.27 grants without asking; Plasma 6 asks each session."""
        if self.asks:
            self.run.answer_consent(CHECKS)

    def disorder(self):
        """Counts so far, from the probe's first event on; a window's count is
        the difference."""
        return len(out_of_order(self.run.probe.buttons(0)))


def chain(desktop, clicker):
    """The processes a click passes through, by role."""
    bus = dbus.Interface(desktop.bus.get_object('org.freedesktop.DBus', '/org/freedesktop/DBus'),
                         'org.freedesktop.DBus')
    pid = lambda name: int(bus.GetConnectionUnixProcessID(name))  # noqa: E731
    return {'clicker': clicker, 'portal': pid('org.freedesktop.portal.Desktop'),
            'backend': pid('org.freedesktop.impl.portal.desktop.' + desktop.backend),
            'compositor': pid(desktop.compositor), 'bus': pid('org.freedesktop.DBus')}


def cpu(tool, pids):
    lines = subprocess.run([tool] + [str(p) for p in pids.values()], capture_output=True, text=True,
                           check=True).stdout.split('\n')
    return dict(zip(pids, (float(line.split()[1]) for line in lines if line)))


def measure(desktop, tool, pids, seconds):
    """Clicks and moves per second, out-of-order events, CPU shares and the
    clicker's CPU per click (microseconds) over SECONDS."""
    pump(1)
    before, disordered, start = cpu(tool, pids), desktop.disorder(), time.monotonic()
    pump(seconds)
    after, end = cpu(tool, pids), time.monotonic()
    share = {role: 100 * (after[role] - before[role]) / (end - start) for role in pids}
    clicks = len(desktop.run.probe.presses(start, end)) / (end - start)
    return {'clicks': clicks, 'moves': len(desktop.run.probe.steps(start, end)) / (end - start),
            'disorder': desktop.disorder() - disordered, 'share': share,
            'per_click': 1e4 * share['clicker'] / max(clicks, 1e-9)}


def reference_round(desktop, tool, reference, seconds, options):
    clicker = subprocess.Popen([reference] + options + ['1', str(seconds + 15)],
                               stdout=subprocess.PIPE, text=True)
    try:
        desktop.grant_reference()
        if clicker.stdout.readline().strip() != 'granted':
            sys.exit('portal_bench: the reference clicker was not granted')
        return measure(desktop, tool, chain(desktop, clicker.pid), seconds)
    finally:
        clicker.kill()
        clicker.wait()
        pump(0.5)


def peak_rss_mb(pid):
    with open('/proc/%d/status' % pid) as status:
        return next(int(line.split()[1]) / 1024 for line in status if line.startswith('VmHWM:'))


def biggest_mappings(pid, count=10):
    resident, name = {}, '[anon]'
    with open('/proc/%d/smaps' % pid) as smaps:
        for line in smaps:
            fields = line.split()
            if line.startswith('Rss:'):
                resident[name] = resident.get(name, 0) + int(fields[1]) / 1024
            elif '-' in fields[0] and not fields[0].endswith(':'):
                name = fields[5] if len(fields) > 5 else '[anon]'
    return sorted(resident.items(), key=lambda item: -item[1])[:count]


def main():
    arguments = sys.argv[1:]
    eis = arguments[0] == '--eis'
    if eis:
        arguments = arguments[1:]
    kde = arguments[0] == '--kde'
    if kde:
        fake_input, idle_probe = arguments[1:3]
        arguments = arguments[3:]
    quiverly, probe, oracle, captions, reference, tool, artifacts = arguments[:7]
    seconds = float(arguments[7]) if len(arguments) > 7 else 10
    rounds = int(arguments[8]) if len(arguments) > 8 else 3
    paths = Paths(quiverly, probe, artifacts, oracle, captions)
    desktop = Kde(paths, fake_input, idle_probe) if kde else Gnome(paths)
    rows = []
    try:
        # Quiverly keeps its session between its rounds; the reference opens one each round.
        for number in range(1, rounds + 1):
            desktop.click_at_1_ms()
            rows.append(('Quiverly, round %d' % number,
                         measure(desktop, tool, chain(desktop, desktop.quiverly.pid), seconds)))
            desktop.stop_clicking()
            pump(0.5)
            rows.append(('reference clicker, round %d' % number,
                         reference_round(desktop, tool, reference, seconds, ['--eis'] if eis else [])))
        dropping = None if eis else reference_round(desktop, tool, reference, seconds, ['--drop-late'])
        desktop.click_at_1_ms()
        desktop.move_too()
        both = measure(desktop, tool, chain(desktop, desktop.quiverly.pid), seconds)
        peak = peak_rss_mb(desktop.quiverly.pid)
        mappings = biggest_mappings(desktop.quiverly.pid) if peak > RSS_BOUND_MB else []
    finally:
        desktop.run.end()
    print('| 1 ms %s, %s, alternating rounds | clicks/s | out-of-order events | clicker\'s CPU per click, us | '
          'CPU, %% of a core: clicker + portal + backend + %s + bus = chain |'
          % ('through EIS' if eis else 'through the portal\'s Notify calls', desktop.name, desktop.compositor_name))
    print('|---|---:|---:|---:|---|')
    for name, row in rows:
        parts = ' + '.join('%.1f' % row['share'][role] for role in ('clicker', 'portal', 'backend', 'compositor', 'bus'))
        print('| %s | %.1f | %d | %.1f | %s = %.1f |' % (name, row['clicks'], row['disorder'], row['per_click'], parts,
                                                         sum(row['share'].values())))
    pairs = list(zip((row for _, row in rows[::2]), (row for _, row in rows[1::2])))
    for what, key in (('rate', 'clicks'), ('CPU per click', 'per_click')):
        ratios = [mine[key] / max(theirs[key], 1e-9) for mine, theirs in pairs]
        print('Quiverly\'s %s at %.3f of the reference clicker\'s (median of %d rounds: %s)'
              % (what, statistics.median(ratios), len(ratios), ', '.join('%.3f' % r for r in ratios)))
    if dropping:
        quiverly_median = statistics.median(row['clicks'] for _, row in rows[::2])
        print('The reference with --drop-late (every deadline that passed during a click dropped), once: %.1f '
              'clicks/s, %d out-of-order events; Quiverly\'s median round at %.3f of it'
              % (dropping['clicks'], dropping['disorder'], quiverly_median / max(dropping['clicks'], 1e-9)))
    print('Both boxes ticked, clicks at 1 ms and small moves at 500 ms: %.2f moves/s (2 due), %.1f clicks/s, '
          '%d out-of-order events' % (both['moves'], both['clicks'], both['disorder']))
    print('Quiverly peak RSS: %.1f MB (bound %.0f MB)' % (peak, RSS_BOUND_MB))
    for name, mb in mappings:
        print('- %.1f MB %s' % (mb, name))


if __name__ == '__main__':
    main()
