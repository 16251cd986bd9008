"""The portal's grant kept from one start to the next: Quiverly's desktop
entry installed as its package installs it, where Quiverly keeps the portal's
restore token in a run's own XDG_STATE_HOME (fresh per run, see
as-test-user), whether the portal keeps grants at all, and a token file
spoilt as a crash or a disk could spoil it."""

import os
import re
import stat
import time

import dbus

TOKEN = os.path.join(os.environ.get('XDG_STATE_HOME', '/nonexistent'), 'quiverly', 'portal-restore-token')


def install_entry(arguments, program):
    """The desktop entry among the test's arguments, installed for the
    session's user with `program` as its command, as the package installs it
    (the portal registers only an id whose entry it finds, and GLib finds an
    entry only when its command exists). Its application id."""
    entry = next(a for a in arguments if a.endswith('.desktop'))
    applications = os.path.join(os.environ['XDG_DATA_HOME'], 'applications')
    os.makedirs(applications, exist_ok=True)
    with open(entry) as source:
        text = re.sub(r'(?m)^Exec=.*$', 'Exec=' + program, source.read())
    with open(os.path.join(applications, os.path.basename(entry)), 'w') as installed:
        installed.write(text)
    # The portal sees new entries through a file monitor, a moment later.
    time.sleep(1.5)
    return os.path.basename(entry)[:-len('.desktop')]


def portal_keeps_grants(bus):
    """RemoteDesktop version 2 (xdg-desktop-portal 1.17 on) restores a
    session from a token; earlier portals ask every time."""
    properties = dbus.Interface(bus.get_object('org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop'),
                                'org.freedesktop.DBus.Properties')
    return int(properties.Get('org.freedesktop.portal.RemoteDesktop', 'version')) >= 2


def registry_offered(bus):
    """Whether the portal lets host programs name themselves (1.19.4 on)."""
    properties = dbus.Interface(bus.get_object('org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop'),
                                'org.freedesktop.DBus.Properties')
    try:
        properties.Get('org.freedesktop.host.portal.Registry', 'version')
        return True
    except dbus.DBusException:
        return False


def holders(bus, token):
    """The applications the permission store keeps the grant of `token`
    under, as the desktop's settings would list them."""
    store = dbus.Interface(bus.get_object('org.freedesktop.impl.portal.PermissionStore',
                                          '/org/freedesktop/impl/portal/PermissionStore'),
                           'org.freedesktop.impl.portal.PermissionStore')
    permissions, _ = store.Lookup('remote-desktop', token)
    return sorted(str(application) for application in permissions)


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
    with open(TOKEN, 'wb') as token:
        token.write(SPOILT[kind])


def start_answered(watch, since):
    """How long the first Start from `since` on took to be answered, and its
    code; None until it has been."""
    start = next((t for t, member, _ in watch.calls if member == 'Start' and t >= since), None)
    answer = next(((t, c) for t, c in watch.responses if start is not None and t >= start), None)
    return (answer[0] - start, answer[1]) if answer else None
