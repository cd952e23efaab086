#!/usr/bin/env bash
# The main window on a screen too small for its layout at the scale Qt is given (1920x1080 at
# 200 %, 1366x768 at 150 %), under openbox's own frame: the window and its frame lie inside the
# screen, title bar included, and the window scrolls its content (it is smaller than the
# layout). On a screen where it fits, the window keeps the layout's size.
#   window_fit_test.sh TESSARO_EXE SCREEN SCALE
set -euo pipefail

readonly exe=$1
export OPENBOX_SCREEN=$2
readonly scale=$3
source "$(dirname "${BASH_SOURCE[0]}")/openbox_display.sh"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

mkdir "$work/bilder"
(cd "$work/bilder" && QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale exec "$exe") \
  >"$work/tessaro.log" 2>&1 &
pids+=($!)

main=
for _ in $(seq 300); do
  main=$(xdotool search --onlyvisible --name '^Tessaro$' 2>/dev/null | head -1) || true
  [ -n "$main" ] && xprop -id "$main" _NET_FRAME_EXTENTS 2>/dev/null | grep -q = && break
  sleep 0.1
done
[ -n "$main" ] || { fail "the main window never appeared"; cat "$work/tessaro.log"; exit 1; }

# The frame around the window, in device pixels, from the window's place and openbox's extents.
read -r x y < <(xwininfo -id "$main" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} END {print x, y}')
read -r width height < <(xwininfo -id "$main" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w, h}')
IFS=', ' read -r left right top bottom < <(xprop -id "$main" _NET_FRAME_EXTENTS | sed 's/.* = //')
screen_width=${OPENBOX_SCREEN%x*} screen_height=${OPENBOX_SCREEN#*x}
echo "screen $OPENBOX_SCREEN at $scale: window ${width}x${height} at $x,$y, frame $left $right $top $bottom"
((x - left >= 0 && y - top >= 0)) || fail "the frame's top-left corner is off the screen"
((x + width + right <= screen_width && y + height + bottom <= screen_height)) ||
  fail "the frame's bottom-right corner is off the screen"

# The layout's size in device pixels, and whether it fits with the frame the program allows
# for before the window manager has drawn one (4 pixels at the sides and bottom, a title bar of
# 40, at the scale): the program decides before it is shown.
layout_width=$(awk -v s="$scale" 'BEGIN {printf "%d", 561 * s + 0.5}')
layout_height=$(awk -v s="$scale" 'BEGIN {printf "%d", 529 * s + 0.5}')
fits=$(awk -v s="$scale" -v w="$screen_width" -v h="$screen_height" \
  'BEGIN {print ((561 + 8) * s <= w && (529 + 44) * s <= h) ? 1 : 0}')
if ((fits)); then
  ((width == layout_width && height == layout_height)) ||
    fail "a window that fits is ${width}x${height}, not the layout's ${layout_width}x${layout_height}"
else
  ((height < layout_height)) || fail "a window too large for the screen does not scroll"
fi

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "the window lies on the screen"
