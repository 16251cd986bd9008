#!/usr/bin/env bash
# Creates a 64-bit Wine prefix of our own on first use and gives it Wine's
# fonts. Usage: prepare-wine-prefix.sh PREFIX   (WINE* variables as exported)
set -euo pipefail
prefix=$(realpath -m "$1")
export WINEPREFIX=$prefix WINEARCH=win64
mkdir -p "$(dirname "$prefix")"
(
  # One creation at a time; later runs reuse the prefix.
  flock 9
  if [[ ! -f $prefix/system.reg ]]; then
    wineboot --init >/dev/null 2>&1
    wineserver -w
  fi
  # Debian's Wine does not pick up its own fonts from fonts-wine, and would
  # draw Tahoma as DejaVu Sans (and the caption buttons without Marlett); the
  # prefix's font folder is always searched.
  for font in /usr/share/wine/fonts/*; do
    [[ -f $font && ! -f $prefix/drive_c/windows/Fonts/${font##*/} ]] || continue
    cp "$font" "$prefix/drive_c/windows/Fonts/"
  done
) 9>"$prefix.lock"
