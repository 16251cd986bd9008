"""The portal's grant kept from one start to the next, checked alike on each
portal desktop (check): Quiverly's desktop entry installed as its package
installs it, the token Quiverly keeps in a run's own XDG_STATE_HOME (fresh per
run, see as-test-user), whether the portal keeps grants at all, and a token
file spoilt as a crash or a disk could spoil it, or outdated."""

import os
import re
import stat
import time

import dbus

from desktop_user import remote_desktop_version, wait

TOKEN = os.path.join(os.environ.get('XDG_STATE_HOME', '/nonexistent'), 'quiverly', 'portal-restore-token')


def install_entry(entry, program):
    """The desktop entry `entry`, installed for the session's user with
    `program` as its command, as the package installs it
    (the portal registers only an id whose entry it finds, and GLib finds an
    entry only when its command exists). Its application id."""
    applications = os.path.join(os.environ['XDG_DATA_HOME'], 'applications')
    os.makedirs(applications, exist_ok=True)
    with open(entry) as source:
        text = re.sub(r'(?m)^Exec=.*$', 'Exec=' + program, source.read())
    with open(os.path.join(applications, os.path.basename(entry)), 'w') as installed:
        installed.write(text)
    # The portal sees new entries through a file monitor, a moment later.
    time.sleep(1.5)
    return os.path.basename(entry)[:-len('.desktop')]


def registry_offered(bus):
    """Whether the portal lets host programs name themselves (1.19.4 on)."""
    properties = dbus.Interface(bus.get_object('org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop'),
                                'org.freedesktop.DBus.Properties')
    try:
        properties.Get('org.freedesktop.host.portal.Registry', 'version')
        return True
    except dbus.DBusException:
        return False


def permission_store(bus):
    return dbus.Interface(bus.get_object('org.freedesktop.impl.portal.PermissionStore',
                                         '/org/freedesktop/impl/portal/PermissionStore'),
                          'org.freedesktop.impl.portal.PermissionStore')


def holders(bus, token):
    """The applications the permission store keeps the grant of `token`
    under, as the desktop's settings would list them."""
    permissions, _ = permission_store(bus).Lookup('remote-desktop', token)
    return sorted(str(application) for application in permissions)


def revoke(bus):
    """The user takes the permission back on the desktop's side, as the
    README says: the grant of the stored token deleted from the store.
    The token file's text, as it was."""
    text = stored()[0]
    token = text.decode().strip()
    for application in holders(bus, token):
        permission_store(bus).DeletePermission('remote-desktop', token, application)
    return text


def stored():
    """The token file's text and mode, or None when there is none."""
    try:
        with open(TOKEN, 'rb') as token:
            return token.read(), stat.S_IMODE(os.stat(TOKEN).st_mode)
    except FileNotFoundError:
        return None


# What may stand in the token's place: bytes no portal ever gave, and a
# token of the right shape that this portal does not know (outdated).
SPOILT = {'garbage': b'\xff\x00not a token', 'stale': b'0badc0de-0000-4000-8000-000000000000\n'}


def spoil(kind):
    """The token file spoilt as `kind` says; its text."""
    with open(TOKEN, 'wb') as token:
        token.write(SPOILT[kind])
    return SPOILT[kind]


def start_answered(watch, since):
    """How long the first Start from `since` on took to be answered, and its
    code; None until it has been."""
    start = next((t for t, member, *_ in watch.calls if member == 'Start' and t >= since), None)
    answer = next(((t, c) for t, c in watch.responses if start is not None and t >= start), None)
    return (answer[0] - start, answer[1]) if answer else None


# How long after the box's tick the portal may be asked: at once, not at the
# timer's next tick, which may come up to a period later.
ASKED_WITHIN = 0.15


def granted(case, watch, since, answer):
    """A session asked for again within one test's run: where Quiverly keeps
    the token of an earlier grant, the portal restores the session from it
    with no dialog; elsewhere `answer()` answers the dialog."""
    if stored() is None:
        answer()
        return
    seconds, code = wait(lambda: start_answered(watch, since), 10, 'the session restored from the kept token')
    case.assertEqual(code, 0, 'the session not restored from the kept token (after %.3f s)' % seconds)


def check(case, run, desktop):
    """Quiverly started, granted, closed and started again, `run` the
    fixture (with its watch and probe); `desktop` says how the user acts there:
    tick() ticks "Move On." and returns when, first_answer(ticked) answers the
    first start as that desktop asks, answer(asked) answers the dialog of the
    Start after `asked` of them, restart() closes Quiverly and starts it
    again, told() whether Quiverly shows a message, dialog() whether the
    portal's dialog is open, and asks_each_start whether the desktop asks at
    all."""
    bus = dbus.SessionBus()
    # Earlier portals ask every time.
    keeps = remote_desktop_version(bus) >= 2
    print('the portal keeps grants: %s' % keeps, flush=True)
    app_id = install_entry(desktop.entry, desktop.program)
    case.assertIsNone(stored(), 'a token before the first grant')
    ticked = desktop.tick()
    desktop.first_answer(ticked)
    wait(lambda: run.probe.steps(ticked), 5, 'moves after the first grant')
    first = stored()
    with case.subTest('the grant kept, for the user alone, only where the portal keeps grants'):
        if keeps:
            case.assertTrue(first and first[0].strip() and first[1] == 0o600, first)
        else:
            case.assertIsNone(first)
    if keeps and registry_offered(bus):
        # Registered, Quiverly is known by its desktop entry's id, not as a
        # nameless host program.
        found = holders(bus, first[0].decode().strip())
        print('the grant is kept under %s' % found, flush=True)
        with case.subTest("the grant kept under the desktop entry's id"):
            case.assertEqual(found, [app_id])
    if not desktop.asks_each_start:
        return

    desktop.restart()
    asked = run.watch.count('Start')
    since = time.monotonic()
    ticked = desktop.tick()
    if keeps:
        seconds, code = wait(lambda: start_answered(run.watch, since), 10,
                             'the second start answered without the dialog')
        print('second start: Start answered in %.3f s with %d' % (seconds, code), flush=True)
        case.assertEqual(code, 0, 'the second start was not granted')
        with case.subTest('no dialog at the second start'):
            case.assertFalse(desktop.dialog())
        wait(lambda: run.probe.steps(ticked), 5, 'moves after the second start')
        print('second start: first move %.3f s after the tick' % (run.probe.places(ticked)[0][0] - ticked),
              flush=True)
        with case.subTest('the session asked for when the box is ticked, not at the next tick'):
            # With the grant restored in milliseconds, the first tick then moves.
            asked_at = next(t for t, member, *_ in run.watch.calls if member == 'CreateSession' and t >= since)
            case.assertLess(asked_at - ticked, ASKED_WITHIN)
        with case.subTest('a token kept for the next start'):
            second = stored()
            case.assertTrue(second and second[0].strip() and second[1] == 0o600, second)
            print('second start: the portal handed %s token' % ('the same' if second[0] == first[0] else 'a new'),
                  flush=True)
    else:
        desktop.answer(asked)
        wait(lambda: run.probe.steps(ticked), 5, 'moves after the second start')
        case.assertIsNone(stored(), 'a token where the portal keeps no grants')

    # A spoilt or outdated token is no token, and a permission taken back is
    # none: the dialog as at the first start, no message, and the next
    # grant's token in its place.
    for kind in ('garbage', 'stale', 'revoked') if keeps else ():
        spoilt = revoke(bus) if kind == 'revoked' else spoil(kind)
        desktop.restart()
        asked = run.watch.count('Start')
        ticked = desktop.tick()
        desktop.answer(asked)
        print('a %s token: asked again' % kind, flush=True)
        wait(lambda: run.probe.steps(ticked), 5, 'moves after a %s token' % kind)
        with case.subTest('nothing told about a %s token' % kind):
            case.assertFalse(desktop.told())
        with case.subTest('a %s token replaced' % kind):
            now = stored()
            case.assertTrue(now and now[0] != spoilt and now[0].strip() and now[0].isascii(), (now, spoilt))
