#!/usr/bin/env bash
# Photographs the 64-bit program under Wine on a private X server, in a Wine
# desktop so that the frame and caption are drawn.
# Usage: take-screenshot.sh [--dpi N] [OUTPUT.png]   (after building the win64
# preset; docs/windows.png at 96 DPI, docs/windows-<N>dpi.png otherwise)
set -euo pipefail
cd "$(dirname "$0")/../.."
dpi=96
if [[ ${1:-} == --dpi ]]; then
  dpi=$2
  shift 2
fi
default=docs/windows.png
((dpi == 96)) || default=docs/windows-${dpi}dpi.png
output=$(realpath -m "${1:-$default}")
raw=$(mktemp --suffix=.png)
trap 'rm -f "$raw"' EXIT
# A desktop twice the window's size at 96 DPI, scaled like the window.
width=$((560 * dpi / 96))
height=$((360 * dpi / 96))
tests/win32/wine-xvfb.sh build/win64/wineprefix --dpi "$dpi" --screenshot "$raw" \
  explorer /desktop=Quiverly,${width}x${height} "Z:${PWD//\//\\}\\build\\win64\\Quiverly.exe"
# Cut away the empty Wine desktop around the window, keeping a margin.
convert "$raw" -crop ${width}x${height}+0+0 +repage -trim +repage -bordercolor "rgb(37,111,149)" -border 8 "$output"
echo "wrote $output"
