#!/usr/bin/env bash
# Starts Tessaro under a virtual X server in a folder of sample pictures and saves a screenshot
# of the whole screen. Usage: scripts/screenshot.sh [OUTPUT.png] [BUILD_DIR] [ACTION]
# ACTION "hilfe" or "info" also opens that window (Alt+H, Alt+I); "uebergabe" starts the window
# with files handed over that cannot be selected (its box at start); "fehler" converts 40
# bitmaps of which the 27th is broken, shows the error box ("fehlerbox") or the file list after
# it ("fehler"). QT_SCALE_FACTOR scales the
# window (2 for 200 %); TESSARO_SCREEN (default 1024x768, 1600x1200 when scaled) sizes the screen.
# TESSARO_SHOT=window saves the main window alone instead of the screen (the README's picture).
# TESSARO_PROGRAM starts another program than the build's, e.g. the installed /usr/bin/tessaro.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
output=$(realpath -m "${1:-screenshot.png}")
build=$(realpath -m "${2:-$root/build}")
action=${3:-}
display=:${TESSARO_DISPLAY:-93}

work=$(mktemp -d)
trap 'kill "$app" ${wm:+"$wm"} "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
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
wm=
case "$action" in
  # Keys go to the active window, which needs a window manager to become active.
  fehler | fehlerbox | uebergabe)
    DISPLAY=$display openbox >/dev/null 2>&1 &
    wm=$!
    sleep 1
    ;;
esac
arguments=()
case "$action" in
  uebergabe) arguments=("$samples/rgb24.bmp" "$samples/IMG_0002.jpeg" "$samples/fehlt.bmp") ;;
  fehler | fehlerbox)
    for i in $(seq -w 1 40); do cp "$samples/rgb24.bmp" "$samples/bild$i.bmp"; done
    printf 'BM\0\0\0\0\0\0\0\0' >"$samples/bild27.bmp"
    ;;
esac
(cd "$samples" && DISPLAY=$display QT_QPA_PLATFORM=xcb exec "${TESSARO_PROGRAM:-$build/app/tessaro}" "${arguments[@]}") &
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
  # Focus starts on the source drive box: two tabs lead to the file list, four more to the JPEG
  # button (the BMP button is disabled).
  fehler | fehlerbox)
    DISPLAY=$display xdotool search --name '^Tessaro$' windowactivate --sync
    DISPLAY=$display xdotool key Tab Tab ctrl+a Tab Tab Tab Tab Return
    sleep 2
    ;;
esac
[ "$action" = fehler ] && DISPLAY=$display xdotool key Return
[ -n "$action" ] && sleep 1
if [ "${TESSARO_SHOT:-screen}" = window ]; then
  DISPLAY=$display import -window "$(DISPLAY=$display xdotool search --name '^Tessaro$' | head -n 1)" "$output"
else
  DISPLAY=$display import -window root "$output"
fi
echo "$output"
