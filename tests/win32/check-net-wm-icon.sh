#!/usr/bin/env bash
# What the desktop sees of the window's icons: the X window "Quiverly" offers
# both the 16 x 16 and the 32 x 32 image in _NET_WM_ICON (width, height, then
# the pixels, for each image). Run on the display where the window is shown.
set -euo pipefail
values=$(xprop -name Quiverly -f _NET_WM_ICON 32c ' = $0+\n' _NET_WM_ICON | sed -n 's/^_NET_WM_ICON[^=]*= //p' | tr -d ' ')
[[ -n $values ]] || { echo "FAIL the window has no _NET_WM_ICON" >&2; exit 1; }
IFS=, read -r -a numbers <<<"$values"
sizes=()
i=0
while ((i + 1 < ${#numbers[@]})); do
  width=${numbers[i]} height=${numbers[i + 1]}
  sizes+=("${width}x${height}")
  i=$((i + 2 + width * height))
done
echo "_NET_WM_ICON sizes: ${sizes[*]}"
for wanted in 16x16 32x32; do
  [[ " ${sizes[*]} " == *" $wanted "* ]] || { echo "FAIL no $wanted image" >&2; exit 1; }
done
((i == ${#numbers[@]})) || { echo "FAIL _NET_WM_ICON has ${#numbers[@]} values, not whole images" >&2; exit 1; }
echo "ok   both icon sizes"
