"""A RemoteDesktop portal of the test's own, acting out a script, for the link's
unit test on a private session bus. It owns org.freedesktop.portal.Desktop and
writes one line to standard output for each thing it is asked:
  ready | Register APP_ID | CreateSession | SelectDevices PERSIST_MODE TOKEN | Start | ConnectToEIS | Close
  | NotifyPointerButton BUTTON STATE WAITING | NotifyPointerMotion DX DY WAITING
WAITING is how many pointer calls were still unanswered when that one came;
TOKEN is the restore token asked for, "-" for none.
Standard input takes commands: "close" (the session's Closed signal),
"eis-break" (closes the portal's end of the EIS socket), "forge-refusal" and
"forge-closed" (another client of the bus, not the portal, sends the user's
no on the request under way, or Closed on the session, addressed to the
caller alone, which the bus delivers whatever its match rules) and "quit"
(leaves the bus).

Usage: scripted_portal.py SCRIPT, SCRIPT a JSON object whose keys are optional:
  "create": a list of what each CreateSession does, the last repeated:
            "grant", "error" (an error reply), "silent" (no Response),
            "noreply" (no reply at all), or a number: the Response's delay in ms
  "start": the Start's Response code (0 granted, 1 refused, 2 ended), or
           "closed" for the session's Closed signal instead
  "start_ms": how long the Start's Response waits (none unless told)
  "spoil": an answer that is not what the portal promises: {"create",
           "select" or "start": "missing" (the result the step brings left
           out), "wrong type", "no path" (a handle that is no object path),
           "oversized" (a result of 100000 characters) or "no code" (a
           Response without its arguments)}; the start's result is its
           restore token
  "devices": the devices granted (2, the pointer, unless told)
  "registry": the host application registry offered (not unless told)
  "restore_token": the token a granted Start hands back (none unless told)
  "eis": what ConnectToEIS answers: "socket" (one end of a socket pair, whose
         other end nobody serves), or "error" (the default) as a portal
         refuses it; after a socket, the Notify calls are refused
  "pointer_ms": how long each pointer call waits for its answer (fractions
                of a millisecond too), or "silent", or [LOW, HIGH]: a whole
                number of milliseconds drawn for each call between the two
  "round_trip_ms": instead of pointer_ms, how long each pointer call takes as
                its caller sees it, from sending it to reading its answer
                (fractions of a millisecond too). The way there and back is
                told by the release that follows each press's answer at once:
                the time from that answer to the release, the median of the
                last few, is taken off the wait. Each pointer call's line then
                ends with the time it came, in seconds of CLOCK_MONOTONIC.
"""

import collections
import heapq
import itertools
import json
import os
import random
import socket
import statistics
import sys
import time

import dbus
import dbus.bus
import dbus.exceptions
import dbus.lowlevel
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = 'org.freedesktop.portal.Desktop'
PATH = '/org/freedesktop/portal/desktop'
REMOTE_DESKTOP = 'org.freedesktop.portal.RemoteDesktop'
REQUEST = 'org.freedesktop.portal.Request'
SESSION = 'org.freedesktop.portal.Session'
REGISTRY = 'org.freedesktop.host.portal.Registry'


def say(*words):
    print(*words, flush=True)


# A valid object path and a string far longer than anything a portal sends.
OVERSIZED = '/' + 'o' * 99999


def spoilt(results, key, how):
    """`results` with `key` spoilt as `how` says."""
    results = dict(results)
    if how == 'missing':
        results.pop(key, None)
    elif how == 'wrong type':
        results[key] = dbus.UInt32(7)
    elif how == 'no path':
        results[key] = 'not a path'
    elif how == 'oversized':
        results[key] = dbus.ObjectPath(OVERSIZED) if key == 'session_handle' else OVERSIZED[1:]
    return results


def signal(connection, path, interface, member, signature=None, args=(), destination=None):
    message = dbus.lowlevel.SignalMessage(path, interface, member)
    if destination is not None:
        message.set_destination(destination)
    if signature is not None:
        message.append(*args, signature=signature)
    connection.send_message(message)


class Answers(GLib.Source):
    """Runs callbacks on the main loop after delays finer than its timeouts,
    which count whole milliseconds: within the last two milliseconds before
    one is due, the loop looks again at once instead of sleeping (it still
    reads the calls that come meanwhile)."""

    def __init__(self):
        super().__init__()
        self.due = []
        self.order = itertools.count()
        self.attach(None)

    def after(self, seconds, callback):
        heapq.heappush(self.due, (time.monotonic() + seconds, next(self.order), callback))

    def prepare(self):
        if not self.due:
            return False, -1
        left = self.due[0][0] - time.monotonic()
        return left <= 0, max(0, int(left * 1000) - 2)

    def check(self):
        return bool(self.due) and self.due[0][0] <= time.monotonic()

    def dispatch(self, _callback, _data):
        while self.due and self.due[0][0] <= time.monotonic():
            heapq.heappop(self.due)[2]()
        return GLib.SOURCE_CONTINUE


class Request(dbus.service.Object):
    @dbus.service.signal(REQUEST, signature='ua{sv}')
    def Response(self, response, results):
        pass


class Session(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)

    @dbus.service.method(SESSION, in_signature='', out_signature='')
    def Close(self):
        say('Close')

    @dbus.service.signal(SESSION, signature='a{sv}')
    def Closed(self, details):
        pass


class Portal(dbus.service.Object):
    def __init__(self, bus, script):
        super().__init__(bus, PATH)
        self.bus = bus
        self.script = script
        self.creates = 0
        self.session = None
        self.waiting = 0
        self.answers = Answers()
        # The times from a press's answer to its release coming, the last few.
        self.ways = collections.deque(maxlen=25)
        self.press_answered = None
        self.eis = None
        self.spoil = script.get('spoil', {})
        # The caller, and what it waits for: its request under way.
        self.caller = None
        self.pending = None
        # Another client of the same bus, which may send what only the portal should.
        self.other = None

    def request_path(self, sender, options):
        return '%s/request/%s/%s' % (PATH, sender[1:].replace('.', '_'), options['handle_token'])

    def respond(self, path, response, results, delay_ms=0, step=None):
        request = Request(self.bus, path)
        self.pending = path
        how = self.spoil.get(step)

        def send():
            if how == 'no code':
                signal(self.bus, path, REQUEST, 'Response')
            else:
                request.Response(dbus.UInt32(response), dbus.Dictionary(results, signature='sv'))
            request.remove_from_connection()
            if self.pending == path:
                self.pending = None
            return False

        GLib.timeout_add(delay_ms, send)

    def forge(self, what):
        """Sends, from another connection, the user's no on the request under
        way or Closed on the session, to the caller alone."""
        if self.other is None:
            self.other = dbus.bus.BusConnection(os.environ['DBUS_SESSION_BUS_ADDRESS'])
        if what == 'refusal' and self.pending is not None:
            signal(self.other, self.pending, REQUEST, 'Response', 'ua{sv}', (dbus.UInt32(1), {}), self.caller)
        elif what == 'closed' and self.session is not None:
            signal(self.other, self.session_path, SESSION, 'Closed', 'a{sv}', ({},), self.caller)
        else:
            return
        say('forged', what)

    @dbus.service.method(REMOTE_DESKTOP, in_signature='a{sv}', out_signature='o', sender_keyword='sender',
                         async_callbacks=('reply', 'error'))
    def CreateSession(self, options, sender, reply, error):
        say('CreateSession')
        steps = self.script.get('create', ['grant'])
        step = steps[min(self.creates, len(steps) - 1)]
        self.creates += 1
        if step == 'error':
            error(dbus.exceptions.DBusException('the script says no', name='org.freedesktop.portal.Error.Failed'))
            return
        if step == 'noreply':
            return
        self.caller = sender
        path = self.request_path(sender, options)
        reply(dbus.ObjectPath(path))
        if step == 'silent':
            return
        session_path = '%s/session/%s/%s' % (PATH, sender[1:].replace('.', '_'), options['session_handle_token'])
        if self.session is not None:
            self.session.remove_from_connection()
        self.session = Session(self.bus, session_path)
        self.session_path = session_path
        results = {'session_handle': session_path}
        if 'create' in self.spoil:
            results = spoilt(results, 'session_handle', self.spoil['create'])
        self.respond(path, 0, results, 0 if step == 'grant' else int(step), 'create')

    @dbus.service.method(REGISTRY, in_signature='sa{sv}', out_signature='')
    def Register(self, app_id, options):
        if not self.script.get('registry'):
            raise dbus.exceptions.DBusException('no registry here', name='org.freedesktop.DBus.Error.UnknownMethod')
        say('Register', app_id)

    @dbus.service.method(REMOTE_DESKTOP, in_signature='oa{sv}', out_signature='o', sender_keyword='sender')
    def SelectDevices(self, session, options, sender):
        say('SelectDevices', int(options.get('persist_mode', 0)), options.get('restore_token', '-'))
        path = self.request_path(sender, options)
        self.respond(path, 0, {}, step='select')
        return dbus.ObjectPath(path)

    @dbus.service.method(REMOTE_DESKTOP, in_signature='osa{sv}', out_signature='o', sender_keyword='sender')
    def Start(self, session, parent, options, sender):
        say('Start')
        path = self.request_path(sender, options)
        answer = self.script.get('start', 0)
        if answer == 'closed':
            GLib.timeout_add(0, self.close)
        else:
            results = {'devices': dbus.UInt32(self.script.get('devices', 2))}
            if 'restore_token' in self.script:
                results['restore_token'] = self.script['restore_token']
            if 'start' in self.spoil:
                results = spoilt(results, 'restore_token', self.spoil['start'])
            self.respond(path, answer, results if answer == 0 else {}, self.script.get('start_ms', 0), 'start')
        return dbus.ObjectPath(path)

    @dbus.service.method(REMOTE_DESKTOP, in_signature='oa{sv}', out_signature='h')
    def ConnectToEIS(self, session, options):
        say('ConnectToEIS')
        if self.script.get('eis', 'error') != 'socket':
            raise dbus.exceptions.DBusException('the script has no EIS', name='org.freedesktop.DBus.Error.Failed')
        self.eis, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
        answer = dbus.types.UnixFd(theirs)
        theirs.close()
        return answer

    def pointer_call(self, words, reply, error):
        if self.eis is not None:
            say(*words, 'refused')
            error(dbus.exceptions.DBusException('Session is not allowed to call NotifyPointer methods',
                                                name='org.freedesktop.DBus.Error.Failed'))
            return
        came = time.monotonic()
        round_trip = self.script.get('round_trip_ms')
        if round_trip is None:
            say(*words, self.waiting)
            delay = self.script.get('pointer_ms', 0)
        else:
            say(*words, self.waiting, '%.6f' % came)
            if words[:1] == ('NotifyPointerButton',) and words[2] == 0 and self.press_answered is not None:
                self.ways.append(came - self.press_answered)
            self.press_answered = None
            delay = max(0.0, round_trip - 1000 * statistics.median(self.ways)) if self.ways else round_trip
        if delay == 'silent':
            return
        if isinstance(delay, list):
            delay = random.randint(*delay)
        self.waiting += 1
        press = words[:1] == ('NotifyPointerButton',) and words[2] == 1

        def answer():
            self.waiting -= 1
            reply()
            if press:
                self.press_answered = time.monotonic()
            return False

        self.answers.after(delay / 1000, answer)

    @dbus.service.method(REMOTE_DESKTOP, in_signature='oa{sv}iu', out_signature='',
                         async_callbacks=('reply', 'error'))
    def NotifyPointerButton(self, session, options, button, state, reply, error):
        self.pointer_call(('NotifyPointerButton', int(button), int(state)), reply, error)

    @dbus.service.method(REMOTE_DESKTOP, in_signature='oa{sv}dd', out_signature='',
                         async_callbacks=('reply', 'error'))
    def NotifyPointerMotion(self, session, options, dx, dy, reply, error):
        self.pointer_call(('NotifyPointerMotion', float(dx), float(dy)), reply, error)

    def close(self):
        if self.session is not None:
            self.session.Closed(dbus.Dictionary({}, signature='sv'))
        return False


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, json.loads(sys.argv[1]))
    loop = GLib.MainLoop()

    def command(channel, condition):
        line = channel.readline()
        if not line or line.strip() == 'quit':
            loop.quit()
            return False
        if line.strip() == 'close':
            portal.close()
        if line.strip() == 'eis-break' and portal.eis is not None:
            portal.eis.close()
        if line.strip().startswith('forge-'):
            portal.forge(line.strip()[len('forge-'):])
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP,
                      command)
    # Never the developer's portal: a bus that has one already is the wrong bus.
    if bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        say('taken')
        sys.exit(1)
    say('ready')
    loop.run()


if __name__ == '__main__':
    main()
