#!/usr/bin/env bash
# Runs the window test program under a headless Weston of its own (private XDG_RUNTIME_DIR,
# pixman renderer, --debug for weston-screenshooter) with Qt's wayland platform. The test
# program takes its screenshots with the command in TESSARO_SCREENSHOT_COMMAND and keeps them
# in SCREENSHOT_DIR: first-draw.png (the main window), help-window.png, info-box.png and
# error-box.png.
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
# No fades: the screenshots show each window in its own colours, as it drew itself.
cat >"$runtime/weston.ini" <<'INI'
[shell]
startup-animation=none
animation=none
close-animation=none
focus-animation=none
INI
weston --config="$runtime/weston.ini" --backend=headless-backend.so --use-pixman --debug \
  --socket=tessaro-test --width=1024 --height=768 --idle-time=0 >"$runtime/weston.log" 2>&1 &
weston_pid=$!
for _ in $(seq 100); do [ -S "$runtime/tessaro-test" ] && break; sleep 0.1; done
[ -S "$runtime/tessaro-test" ] || { echo "SKIP: Weston did not start"; cat "$runtime/weston.log"; exit 77; }

mkdir -p "$shots"
rm -f "$shots"/*.png
export WAYLAND_DISPLAY=tessaro-test QT_QPA_PLATFORM=wayland
unset DISPLAY
export TESSARO_SCREENSHOT_COMMAND=weston-screenshooter TESSARO_SCREENSHOT_DIR=$shots
"$exe"
# A frame the user chose is kept, the program's own one too.
for frame in bradient tessaro; do
  TESSARO_TEST_FRAME=$frame QT_WAYLAND_DECORATION=$frame \
    "$exe" --gtest_filter=Wayland.TheFrameIsTheOneExpected
done

# A frame built for another QtWaylandClient: the test program copied beside a copy of its
# plugin whose metadata names another version (its digits made 0s), in the layout the program
# looks for its plugin in. Its frame is not chosen, and a user's choice of it is set aside with
# a line on standard error.
bin=$(dirname "$exe")
plugin=
for candidate in "$bin"/../lib{,/*}/tessaro/plugins/wayland-decoration-client/libtessaro-frame.so
do
  [ -f "$candidate" ] && plugin=$candidate && break
done
[ -n "$plugin" ] || { echo "FAIL: no frame plugin beside $exe"; exit 1; }
other=$runtime/other-qt/$(basename "$bin")
mkdir -p "$other"
other_plugin=$other/$(realpath --relative-to="$bin" "$plugin")
mkdir -p "$(dirname "$other_plugin")"
cp "$exe" "$other/"
python3 - "$plugin" "$other_plugin" <<'PY'
import re, sys
data = bytearray(open(sys.argv[1], "rb").read())
# The version's text string in the metadata's CBOR: after the key, a byte of its length.
key = b"\x6fQtWaylandClient"
at = data.find(key) + len(key)
assert at >= len(key) and 0x60 <= data[at] < 0x78, "no QtWaylandClient in the metadata"
length = data[at] - 0x60
version = bytes(data[at + 1:at + 1 + length])
data[at + 1:at + 1 + length] = re.sub(rb"[0-9]", b"0", version)
open(sys.argv[2], "wb").write(data)
PY
other_exe=$other/$(basename "$exe")
TESSARO_TEST_FRAME='' QT_WAYLAND_DECORATION=tessaro \
  "$other_exe" --gtest_filter=Wayland.TheFrameIsTheOneExpected 2>"$runtime/other-qt.err" ||
  { cat "$runtime/other-qt.err"; exit 1; }
grep "QT_WAYLAND_DECORATION=tessaro übergangen" "$runtime/other-qt.err" ||
  {
    echo "FAIL: the user's choice was set aside without a word:"
    cat "$runtime/other-qt.err"
    exit 1
  }
TESSARO_TEST_FRAME='' "$other_exe" --gtest_filter=Wayland.TheFrameIsTheOneExpected
for name in first-draw help-window info-box error-box; do
  [ -f "$shots/$name.png" ] || { echo "FAIL: no screenshot $name.png was taken"; exit 1; }
  echo "screenshot: $shots/$name.png"
done
