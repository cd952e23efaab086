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

# Waits, bounded, for a window of this name to be shown; prints its id.
shown() {
  timeout 30 xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -1
}

# Keys are taken in the order they were sent, one after the other: the Info box opened by its
# mnemonic shows that every key before it was handled. (A key that started a batch instead
# shows as a box that never opens: inside a batch, which runs in the event loop, input acts on
# nothing.) The box is closed by Return on its focused close button, and the focus, which the
# mnemonic put on the Info button, goes back to the JPEG button: Hilfe, PCX, JPEG.
answered() {
  xdotool key alt+i
  local info
  info=$(shown '^Info$') && [ -n "$info" ] || return 1
  xdotool windowactivate --sync "$info" 2>/dev/null || true
  xdotool key Return
  for _ in $(seq 300); do
    xdotool search --onlyvisible --name '^Info$' >/dev/null 2>&1 || break
    sleep 0.1
  done
  ! xdotool search --onlyvisible --name '^Info$' >/dev/null 2>&1 || return 1
  xdotool windowactivate --sync "$main" 2>/dev/null || true
  xdotool key shift+Tab shift+Tab shift+Tab
}

# Focus starts on the source drive box: two tabs to the file list, Ctrl+A selects a.bmp, then
# the type box, the target drive and directory boxes, and (the BMP button being disabled) the
# JPEG button; from there on every key is tried on the focus the Info box left there, and Return
# alone at the end shows that this is the JPEG button.
xdotool key Tab Tab ctrl+a Tab Tab Tab Tab
answered || { echo "FAIL: the Info box never opened and closed"; cat "$work/tessaro.log"; exit 1; }
failures=0
for keys in ctrl+Return alt+Return shift+Return ctrl+KP_Enter; do
  xdotool key "$keys"
  if ! answered; then
    echo "FAIL: after $keys the window never opened and closed the Info box"
    failures=$((failures + 1))
  fi
  if [ -e "$work/bilder/a.jpg" ]; then
    echo "FAIL: $keys on the focused button converted"
    failures=$((failures + 1))
    rm -f "$work/bilder/a.jpg"
  else
    echo "$keys: nothing converted"
  fi
done
# Return alone starts a batch, inside which the Info box's mnemonic would act on nothing: here
# the target itself is waited for.
xdotool key Return
for _ in $(seq 300); do [ -e "$work/bilder/a.jpg" ] && break; sleep 0.1; done
if [ -e "$work/bilder/a.jpg" ]; then
  echo "Return alone: a.jpg written"
else
  echo "FAIL: Return alone on the focused JPEG button converted nothing"
  failures=$((failures + 1))
fi
exit $((failures > 0))
