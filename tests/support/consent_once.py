"""The portal's grant kept from one start to the next: where Quiverly keeps
the portal's restore token in a run's own XDG_STATE_HOME (fresh per run, see
as-test-user), whether the portal keeps grants at all, and a token file
spoilt as a crash or a disk could spoil it."""

import os
import stat

import dbus

TOKEN = os.path.join(os.environ.get('XDG_STATE_HOME', '/nonexistent'), 'quiverly', 'portal-restore-token')


def portal_keeps_grants(bus):
    """RemoteDesktop version 2 (xdg-desktop-portal 1.17 on) restores a
    session from a token; earlier portals ask every time."""
    properties = dbus.Interface(bus.get_object('org.freedesktop.portal.Desktop', '/org/freedesktop/portal/desktop'),
                                'org.freedesktop.DBus.Properties')
    return int(properties.Get('org.freedesktop.portal.RemoteDesktop', 'version')) >= 2


def stored():
    """The token file's text and mode, or None when there is none."""
    try:
        with open(TOKEN, 'rb') as token:
            return token.read(), stat.S_IMODE(os.stat(TOKEN).st_mode)
    except FileNotFoundError:
        return None


def spoil():
    """Bytes no portal ever gave, in place of the token."""
    with open(TOKEN, 'wb') as token:
        token.write(b'\xff\x00not a token')


def start_answered(watch, since):
    """How long the first Start from `since` on took to be answered, and its
    code; None until it has been."""
    start = next((t for t, member, _ in watch.calls if member == 'Start' and t >= since), None)
    answer = next(((t, c) for t, c in watch.responses if start is not None and t >= start), None)
    return (answer[0] - start, answer[1]) if answer else None
