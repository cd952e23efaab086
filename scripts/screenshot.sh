#!/usr/bin/env bash
# Starts Tessaro under a virtual X server in a folder of sample pictures and saves a screenshot
# of the whole screen. Usage: scripts/screenshot.sh [OUTPUT.png] [BUILD_DIR] [ACTION]
# ACTION "hilfe" or "info" also opens that window (Alt+H, Alt+I).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
output=$(realpath -m "${1:-screenshot.png}")
build=$(realpath -m "${2:-$root/build}")
action=${3:-}
display=:${TESSARO_DISPLAY:-93}

samples=$(mktemp -d)
trap 'kill "$app" "$xvfb" 2>/dev/null || true; rm -rf "$samples"' EXIT
cp "$root"/tests/corpus/bmpsuite/g/pal8*.bmp "$root"/tests/corpus/bmpsuite/g/rgb24.bmp "$samples/"
mkdir -p "$samples/Ausgabe" "$samples/Urlaub 2026"

Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
(cd "$samples" && DISPLAY=$display QT_QPA_PLATFORM=xcb exec "$build/app/tessaro") &
app=$!
sleep 2
# Clicks a point given relative to the main window's client area.
click() {
  local geometry x y
  geometry=$(DISPLAY=$display xdotool search --name '^Tessaro$' getwindowgeometry --shell | head -n 3)
  x=$(echo "$geometry" | sed -n 's/^X=//p')
  y=$(echo "$geometry" | sed -n 's/^Y=//p')
  DISPLAY=$display xdotool mousemove $((x + $1)) $((y + $2)) click 1
}
case "$action" in
  hilfe) click 280 492 ;;  # BtnHilfe
  info) click 464 492 ;;   # BtnInfo
esac
[ -n "$action" ] && sleep 1
DISPLAY=$display import -window root "$output"
echo "$output"
