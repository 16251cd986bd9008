#!/usr/bin/env bash
# Photographs the 64-bit program under Wine on a private X server, in a Wine
# desktop so that the frame and caption are drawn: docs/windows.png.
# Usage: take-screenshot.sh [OUTPUT.png]   (after building the win64 preset)
set -euo pipefail
cd "$(dirname "$0")/../.."
output=$(realpath -m "${1:-docs/windows.png}")
raw=$(mktemp --suffix=.png)
trap 'rm -f "$raw"' EXIT
tests/win32/wine-xvfb.sh build/win64/wineprefix --screenshot "$raw" \
  explorer /desktop=Quiverly,560x360 "Z:${PWD//\//\\}\\build\\win64\\Quiverly.exe"
# Cut away the empty Wine desktop around the window, keeping a margin.
convert "$raw" -crop 560x360+0+0 +repage -trim +repage -bordercolor "rgb(37,111,149)" -border 8 "$output"
echo "wrote $output"
