"""The portal rows of the benchmark, in one desktop session: Quiverly clicking
at 1 ms through the RemoteDesktop portal and the reference clicker
(portal-reference-clicker: plain libdbus messages, each waiting for its
answer, the limit of a clicker that keeps the calls in order) through the same
portal, in ROUNDS alternating rounds of SECONDS each at the full-screen probe;
then Quiverly with both boxes ticked, clicks at 1 ms and moves at 500 ms.
Prints each round's clicks per second, out-of-order button events and the CPU
of the whole chain (the clicker, xdg-desktop-portal, the desktop's backend,
the compositor, the session bus), the median ratio to the reference, and the
moves and clicks per second with both on.
GNOME (inside tests/portal/headless-gnome): consent is given through the
accessibility tree, as the tests give it; mutter logs the out-of-order events.
KDE (inside tests/kde/headless-kde): Plasma grants at once; KWin logs nothing
of the kind, so the probe counts them (a press while down, a release while up).
Usage: portal_bench.py [--kde FAKE_INPUT IDLE_PROBE] QUIVERLY PROBE REFERENCE CPU_SECONDS ARTIFACTS
                       [SECONDS [ROUNDS]]"""

import os
import re
import statistics
import subprocess
import sys
import time

import dbus

RSS_BOUND_MB = 35
DISORDER = re.compile(r'Received multiple virtual 0x110 button')
SMALL_MOVE = 'Small move (+1,-1...).'


class Gnome:
    name, backend, compositor, compositor_name = 'GNOME', 'gnome', 'org.gnome.Mutter.RemoteDesktop', 'mutter'

    def __init__(self, quiverly, probe, artifacts):
        from portal_e2e import Run
        self.run = Run(quiverly, probe, artifacts)
        self.bus, self.pump = self.run.user.bus, self.run.user.pump
        self.quiverly = self.run.quiverly
        self.run.set_click_delay(1)

    def consent(self):
        """Gives consent to the request on its way, if it asks."""
        self.run.answer_consent(True, self.run.watch.count('Start'))

    def tick(self, box):
        self.run.press('check box', box)

    def click_at_1_ms(self):
        started = time.monotonic()
        asked = self.run.watch.count('Start')
        self.tick('Click On.')
        if asked == 0:
            self.run.answer_consent(True, 0)
        self.run.user.wait(lambda: self.run.probe.since(started, 'press'), 10, 'clicks by Quiverly')

    def stop_clicking(self):
        self.tick('Click On.')

    def move_too(self):
        self.run.press('radio button', SMALL_MOVE)
        self.tick('Move On.')

    def grant_reference(self):
        self.run.answer_consent(True, self.run.watch.count('Start'))

    def presses(self, start, end):
        return len([p for p in self.run.probe.since(start, 'press') if p[0] < end])

    def moves(self, start, end):
        return len(self.run.probe.steps(start, end))

    def disorder(self):
        """Counts so far; a window's count is the difference."""
        with open(os.path.join(self.run.artifacts, 'mutter.log'), errors='replace') as log:
            return len(DISORDER.findall(log.read()))

    def end(self):
        self.run.end()


class Kde:
    name, backend, compositor, compositor_name = 'KDE Plasma', 'kde', 'org.kde.KWin', 'kwin_wayland'

    def __init__(self, quiverly, probe, artifacts, fake_input, idle_probe):
        from kde_e2e import Run, out_of_order
        from kde_user import KEY_HOME, KEY_UP, pump, wait
        self.out_of_order, self.pump, self.wait, self.key_up = out_of_order, pump, wait, KEY_UP
        self.run = Run(quiverly, probe, fake_input, idle_probe, artifacts)
        self.run.focus('Click-delay:', 'slider')
        self.run.hands.key(KEY_HOME)
        self.run.tree.control('1 ms', 'label')
        self.bus, self.quiverly = self.run.bus, self.run.quiverly
        self.click_on = None

    def click_at_1_ms(self):
        self.click_on = self.run.focus('Click On.', 'check box')
        ticked = self.run.press_space_on(self.click_on, True)
        self.wait(lambda: [e for e in self.run.probe.buttons(ticked) if e[1]], 20, 'clicks by Quiverly')

    def stop_clicking(self):
        self.run.press_space_on(self.click_on, False)

    def move_too(self):
        self.run.focus(self.run.selected_pattern(), 'radio button')
        self.run.hands.key(self.key_up)
        self.wait(lambda: self.run.selected_pattern() == SMALL_MOVE, 5, 'small moves chosen')
        self.run.press_space_on(self.run.focus('Move On.', 'check box', backwards=True), True)

    def grant_reference(self):
        pass

    def presses(self, start, end):
        return len([e for e in self.run.probe.buttons(start, end) if e[1]])

    def moves(self, start, end):
        return len(self.run.probe.steps(start, end))

    def disorder(self):
        """Counts so far, from the probe's first event on; a window's count is
        the difference."""
        return len(self.out_of_order(self.run.probe.buttons(0)))

    def end(self):
        self.run.end()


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
    """Clicks and moves per second, out-of-order events and CPU shares over SECONDS."""
    desktop.pump(1)
    before, disordered, start = cpu(tool, pids), desktop.disorder(), time.monotonic()
    desktop.pump(seconds)
    after, end = cpu(tool, pids), time.monotonic()
    share = {role: 100 * (after[role] - before[role]) / (end - start) for role in pids}
    return {'clicks': desktop.presses(start, end) / (end - start), 'moves': desktop.moves(start, end) / (end - start),
            'disorder': desktop.disorder() - disordered, 'share': share}


def reference_round(desktop, tool, reference, seconds):
    clicker = subprocess.Popen([reference, '1', str(seconds + 15)], stdout=subprocess.PIPE, text=True)
    try:
        desktop.grant_reference()
        if clicker.stdout.readline().strip() != 'granted':
            sys.exit('portal_bench: the reference clicker was not granted')
        return measure(desktop, tool, chain(desktop, clicker.pid), seconds)
    finally:
        clicker.kill()
        clicker.wait()
        desktop.pump(0.5)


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
    kde = arguments[0] == '--kde'
    if kde:
        fake_input, idle_probe = arguments[1:3]
        arguments = arguments[3:]
    quiverly, probe, reference, tool, artifacts = arguments[:5]
    seconds = float(arguments[5]) if len(arguments) > 5 else 10
    rounds = int(arguments[6]) if len(arguments) > 6 else 3
    desktop = Kde(quiverly, probe, artifacts, fake_input, idle_probe) if kde else Gnome(quiverly, probe, artifacts)
    rows = []
    try:
        # Quiverly keeps its session between its rounds; the reference opens one each round.
        for number in range(1, rounds + 1):
            desktop.click_at_1_ms()
            rows.append(('Quiverly, round %d' % number,
                         measure(desktop, tool, chain(desktop, desktop.quiverly.pid), seconds)))
            desktop.stop_clicking()
            desktop.pump(0.5)
            rows.append(('reference clicker, round %d' % number, reference_round(desktop, tool, reference, seconds)))
        desktop.click_at_1_ms()
        desktop.move_too()
        both = measure(desktop, tool, chain(desktop, desktop.quiverly.pid), seconds)
        peak = peak_rss_mb(desktop.quiverly.pid)
        mappings = biggest_mappings(desktop.quiverly.pid) if peak > RSS_BOUND_MB else []
    finally:
        desktop.end()
    print('| 1 ms through the portal, %s, alternating rounds | clicks/s | out-of-order events | '
          'CPU, %% of a core: clicker + portal + backend + %s + bus = chain |' % (desktop.name, desktop.compositor_name))
    print('|---|---:|---:|---|')
    for name, row in rows:
        parts = ' + '.join('%.1f' % row['share'][role] for role in ('clicker', 'portal', 'backend', 'compositor', 'bus'))
        print('| %s | %.1f | %d | %s = %.1f |' % (name, row['clicks'], row['disorder'], parts,
                                                  sum(row['share'].values())))
    ratios = [mine['clicks'] / max(theirs['clicks'], 1e-9) for (_, mine), (_, theirs) in zip(rows[::2], rows[1::2])]
    print('Quiverly at %.3f of the reference clicker\'s rate (median of %d rounds: %s)'
          % (statistics.median(ratios), len(ratios), ', '.join('%.3f' % r for r in ratios)))
    print('Both boxes ticked, clicks at 1 ms and small moves at 500 ms: %.2f moves/s (2 due), %.1f clicks/s, '
          '%d out-of-order events' % (both['moves'], both['clicks'], both['disorder']))
    print('Quiverly peak RSS: %.1f MB (bound %.0f MB)' % (peak, RSS_BOUND_MB))
    for name, mb in mappings:
        print('- %.1f MB %s' % (mb, name))


if __name__ == '__main__':
    main()
