#!/usr/bin/env bash
# Times Tessaro from its start to its window appearing under a virtual X server, once in an
# empty folder and once in a folder of 10,000 pictures (which the file list reads at start).
# Usage: bench/startup.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
display=:${TESSARO_DISPLAY:-95}
work=$(mktemp -d)
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
sleep 1

mkdir -p "$work/leer" "$work/viele"
(cd "$work/viele" && for i in $(seq -w 1 10000); do : > "bild$i.bmp"; done)

time_to_window() {  # folder
  local start end app
  start=$(date +%s.%N)
  (cd "$1" && DISPLAY=$display QT_QPA_PLATFORM=xcb exec "$build/app/tessaro" 2>/dev/null) &
  app=$!
  # xdotool's own --sync waits in half-second steps; this asks every 10 ms.
  until DISPLAY=$display xdotool search --onlyvisible --name '^Tessaro$' >/dev/null 2>&1; do sleep 0.01; done
  end=$(date +%s.%N)
  kill "$app"
  wait "$app" 2>/dev/null || true
  echo "$start $end" | awk '{printf "%.3f s\n", $2 - $1}'
}

# The first start also warms the caches; the figures are from the second.
time_to_window "$work/leer" >/dev/null
echo "start to window, empty folder:         $(time_to_window "$work/leer")"
echo "start to window, folder of 10,000 BMP: $(time_to_window "$work/viele")"
