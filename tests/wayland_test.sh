#!/usr/bin/env bash
# Runs the window test program under a headless Weston of its own (private XDG_RUNTIME_DIR,
# pixman renderer, --debug for weston-screenshooter) with Qt's wayland platform, and keeps the
# screenshot of the first draw in SCREENSHOT_DIR.
#   wayland_test.sh TEST_EXE SCREENSHOT_DIR
set -euo pipefail

readonly exe=$1 shots=$2
command -v weston >/dev/null || { echo "SKIP: weston is not installed"; exit 77; }
plugin_dir=$(qtpaths6 --query QT_INSTALL_PLUGINS 2>/dev/null || echo /usr/lib/x86_64-linux-gnu/qt6/plugins)
ls "$plugin_dir"/platforms/libqwayland-*.so >/dev/null 2>&1 ||
  { echo "SKIP: Qt's wayland platform (qt6-wayland) is not installed"; exit 77; }

runtime=$(mktemp -d)
chmod 700 "$runtime"
weston_pid=
cleanup() {
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=$runtime
weston --backend=headless-backend.so --use-pixman --debug --socket=tessaro-test \
  --width=1024 --height=768 --idle-time=0 >"$runtime/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do [ -S "$runtime/tessaro-test" ] && break; sleep 0.1; done
[ -S "$runtime/tessaro-test" ] || { echo "SKIP: Weston did not start"; cat "$runtime/weston.log"; exit 77; }

mkdir -p "$shots"
rm -f "$shots"/wayland-screenshot-*.png
export WAYLAND_DISPLAY=tessaro-test QT_QPA_PLATFORM=wayland
unset DISPLAY
export TESSARO_SCREENSHOT_COMMAND="cd '$shots' && weston-screenshooter"
"$exe"
shot=$(ls "$shots"/wayland-screenshot-*.png 2>/dev/null | head -1)
[ -n "$shot" ] || { echo "FAIL: no screenshot was taken"; exit 1; }
mv "$shot" "$shots/first-draw.png"
echo "screenshot of the first draw: $shots/first-draw.png"
