#!/usr/bin/env bash
# Runs one Windows program under Wine on a private X server and returns its
# exit status.
# Usage: wine-xvfb.sh PREFIX [--dpi N] [--without-tahoma] [--screenshot PNG | --while-shown CMD]
#                    PROGRAM.exe [ARGS...]
# (--dpi: the system DPI for this run, 96 by default; --without-tahoma: the
# system has no Tahoma and puts a face of its own in; --screenshot: photograph
# the screen once the window "Quiverly" is shown; --while-shown: run the Linux
# command CMD on this display once it is shown, its status being the run's).
#
# PREFIX is a Wine prefix of our own (created on first use and reused); the
# X server picks a free display (-displayfd). Everything started here, the
# X server and the prefix's wineserver, is stopped on exit, failure included.
set -euo pipefail

prefix=$(realpath -m "$1")
shift
dpi=96
without_tahoma=
if [[ ${1:-} == --dpi ]]; then
  dpi=$2
  shift 2
fi
if [[ ${1:-} == --without-tahoma ]]; then
  without_tahoma=1
  shift
fi
# A system without Tahoma: Wine's own copies hidden from this run alone, in
# a mount namespace of its own (which needs root).
if [[ -n $without_tahoma && -z ${QUIVERLY_TAHOMA_HIDDEN:-} ]]; then
  exec unshare --mount --propagation private env QUIVERLY_TAHOMA_HIDDEN=1 "$0" "$prefix" --dpi "$dpi" \
    --without-tahoma "$@"
fi
screenshot=
while_shown=
if [[ ${1:-} == --screenshot ]]; then
  screenshot=$(realpath -m "$2")
  shift 2
elif [[ ${1:-} == --while-shown ]]; then
  while_shown=$2
  shift 2
fi

export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
# No session bus: nothing of the developer's session may answer the program.
export DBUS_SESSION_BUS_ADDRESS=disabled:
# No Mono or Gecko installers: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="

# One session per prefix at a time: the prefix's wineserver, and with it
# the cursor position and the keyboard focus, would be shared.
mkdir -p "$(dirname "$prefix")"
exec 8>"$prefix.session.lock"
flock 8

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  # Stop the prefix's wineserver and wait until it is gone, so that the next
  # run starts a server of its own (the cursor position lives there).
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  if [[ -n $xvfb_pid ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s $work/display ]] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
  sleep 0.1
done
[[ -s $work/display ]] || { echo "wine-xvfb: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")

"$(dirname "$0")/prepare-wine-prefix.sh" "$prefix"
# Where Wine (and winecfg) keep the system DPI; set on every run, so that a
# run at another DPI leaves nothing behind for the next.
wine reg add 'HKLM\System\CurrentControlSet\Hardware Profiles\Current\Software\Fonts' \
  /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
if [[ -n $without_tahoma ]]; then
  : >"$work/empty"
  for font in /usr/share/wine/fonts/tahoma*.ttf; do
    mount --bind "$work/empty" "$font"
  done
  # The prefix's copies go for this run; the next one puts them back.
  rm -f "$prefix"/drive_c/windows/Fonts/tahoma*.ttf
fi
# No window manager runs here, and Wine would wait 2 s for one whenever a
# window hides (a menu, a closed window): its windows manage themselves.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1

status=0
if [[ -n $screenshot || -n $while_shown ]]; then
  wine "$@" &
  program=$!
  # Wait for the window to be mapped and painted.
  for _ in $(seq 150); do
    xwininfo -root -tree 2>/dev/null | grep -q '"Quiverly"' && break
    sleep 0.2
  done
  sleep 2
  if [[ -n $screenshot ]]; then
    import -window root "$screenshot"
  else
    $while_shown || status=$?
  fi
  wineserver -k 2>/dev/null || true
  wait "$program" || true
else
  wine "$@" || status=$?
fi
exit $status
