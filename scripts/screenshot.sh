#!/usr/bin/env bash
# Starts Tessaro under a virtual X server in a folder of sample pictures and saves a screenshot
# of the whole screen. Usage: scripts/screenshot.sh [OUTPUT.png] [BUILD_DIR] [ACTION]
# ACTION "hilfe" or "info" also opens that window (Alt+H, Alt+I). QT_SCALE_FACTOR scales the
# window (2 for 200 %); TESSARO_SCREEN (default 1024x768, 1600x1200 when scaled) sizes the screen.
# TESSARO_SHOT=window saves the main window alone instead of the screen (the README's picture).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
output=$(realpath -m "${1:-screenshot.png}")
build=$(realpath -m "${2:-$root/build}")
action=${3:-}
display=:${TESSARO_DISPLAY:-93}

work=$(mktemp -d)
trap 'kill "$app" "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
# A folder of a plain name, so that the directory boxes show "Bilder" rather than mktemp's name.
samples=$work/Bilder
mkdir -p "$samples/Ausgabe" "$samples/Urlaub 2026"
cp "$root"/tests/corpus/bmpsuite/g/pal8*.bmp "$root"/tests/corpus/bmpsuite/g/rgb24.bmp "$samples/"

scale=${QT_SCALE_FACTOR:-1}
default_screen=1024x768
[ "$scale" = 1 ] || default_screen=1600x1200
Xvfb "$display" -screen 0 "${TESSARO_SCREEN:-$default_screen}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
(cd "$samples" && DISPLAY=$display QT_QPA_PLATFORM=xcb exec "$build/app/tessaro") &
app=$!
sleep 2
# A window corner plus an offset in device-independent pixels, in screen pixels.
scaled() { awk -v base="$1" -v offset="$2" -v scale="$scale" 'BEGIN { printf "%d", base + offset * scale }'; }
# Clicks a point given relative to the main window's client area.
click() {
  local geometry x y
  geometry=$(DISPLAY=$display xdotool search --name '^Tessaro$' getwindowgeometry --shell | head -n 3)
  x=$(echo "$geometry" | sed -n 's/^X=//p')
  y=$(echo "$geometry" | sed -n 's/^Y=//p')
  DISPLAY=$display xdotool mousemove "$(scaled "$x" "$1")" "$(scaled "$y" "$2")" click 1
}
case "$action" in
  hilfe) click 280 492 ;;  # BtnHilfe
  info) click 464 492 ;;   # BtnInfo
esac
[ -n "$action" ] && sleep 1
if [ "${TESSARO_SHOT:-screen}" = window ]; then
  DISPLAY=$display import -window "$(DISPLAY=$display xdotool search --name '^Tessaro$' | head -n 1)" "$output"
else
  DISPLAY=$display import -window root "$output"
fi
echo "$output"
