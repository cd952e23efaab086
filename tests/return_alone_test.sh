#!/usr/bin/env bash
# Return and Enter on a focused button act alone, under the desktop's own key handling: the
# program runs on an Xvfb display under openbox with GNOME's platform theme (which counts Return
# among the keys that press a button), and real keys from xdotool reach it. Ctrl+Return,
# Alt+Return and Shift+Return on the focused convert button convert nothing; Return alone does.
#   return_alone_test.sh TESSARO_EXE PICTURE.bmp
set -euo pipefail

readonly exe=$1 picture=$2
source "$(dirname "${BASH_SOURCE[0]}")/openbox_display.sh"

mkdir "$work/bilder"
cp "$picture" "$work/bilder/a.bmp"
(cd "$work/bilder" && QT_QPA_PLATFORM=xcb QT_QPA_PLATFORMTHEME=gnome XDG_CURRENT_DESKTOP=GNOME \
  exec "$exe") >"$work/tessaro.log" 2>&1 &
pids+=($!)

main=
# Up to 30 s: a loaded machine (the sanitizer build beside it) starts the program slowly.
for _ in $(seq 300); do
  main=$(xdotool search --onlyvisible --name '^Tessaro$' 2>/dev/null | head -1) && [ -n "$main" ] && break
  sleep 0.1
done
[ -n "$main" ] || { echo "FAIL: the main window never appeared"; cat "$work/tessaro.log"; exit 1; }
xdotool windowactivate --sync "$main" 2>/dev/null || true

# Focus starts on the source drive box: two tabs to the file list, Ctrl+A selects a.bmp, then
# the type box, the target drive and directory boxes, and (the BMP button being disabled) the
# JPEG button.
xdotool key Tab Tab ctrl+a Tab Tab Tab Tab
failures=0
for keys in ctrl+Return alt+Return shift+Return ctrl+KP_Enter; do
  xdotool key "$keys"
  # Whatever the key would start has begun and ended before the next key is taken: a batch runs
  # inside the event loop, and Return alone below shows whether keys reach the button at all.
  sleep 0.5
  if [ -e "$work/bilder/a.jpg" ]; then
    echo "FAIL: $keys on the focused button converted"
    failures=$((failures + 1))
    rm -f "$work/bilder/a.jpg"
  else
    echo "$keys: nothing converted"
  fi
done
xdotool key Return
for _ in $(seq 300); do [ -e "$work/bilder/a.jpg" ] && break; sleep 0.1; done
if [ -e "$work/bilder/a.jpg" ]; then
  echo "Return alone: a.jpg written"
else
  echo "FAIL: Return alone on the focused JPEG button converted nothing"
  failures=$((failures + 1))
fi
exit $((failures > 0))
