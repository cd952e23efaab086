#!/usr/bin/env bash
# The window frame plugin derives from private classes of QtWaylandClient, compiled against the
# private headers of one version of the library, and holds for that version only. Its metadata
# names that version (what the program reads before it chooses the frame). This checks, against
# the libraries installed here:
#  - that the QtWaylandClient the plugin links at run time is the version its metadata names,
#    read as the program reads it, from the library's file name;
#  - that the plugin loads: the dynamic loader finds every symbol it takes from Qt.
# A plugin built on another release, or a Qt updated under a built tree, fails the first.
#   frame_abi_test.sh PLUGIN
set -euo pipefail

readonly plugin=$1
library=$(ldd "$plugin" | awk '$1 ~ /^libQt6WaylandClient\.so/ { print $3 }')
[ -n "$library" ] || { echo "FAIL: $plugin does not link QtWaylandClient"; exit 1; }
file=$(readlink -f "$library")
running=${file##*.so.}

# Qt keeps a plugin's metadata in the note section .note.qt.metadata, as CBOR; the version is
# the text string after the key "QtWaylandClient" (0x6f: a text string of 15 bytes).
metadata=$(mktemp)
trap 'rm -f "$metadata"' EXIT
objcopy -O binary --only-section=.note.qt.metadata "$plugin" "$metadata"
built=$(python3 - "$metadata" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
key = b"\x6fQtWaylandClient"
at = data.find(key)
if at >= 0:
    head = data[at + len(key)]
    # A text string shorter than 24 bytes carries its length in its first byte.
    if 0x60 <= head < 0x78:
        start = at + len(key) + 1
        print(data[start:start + head - 0x60].decode())
PY
)
echo "the plugin: built against QtWaylandClient ${built:-(not named)}"
echo "here: $file, QtWaylandClient $running"

failures=0
if [ -z "$built" ] || [ "$built" != "$running" ]; then
  echo "FAIL: the plugin is not built against the QtWaylandClient it runs on here"
  failures=$((failures + 1))
fi
if unresolved=$(ldd -r "$plugin" 2>&1 | grep "undefined symbol"); then
  echo "FAIL: the plugin does not load:"
  echo "$unresolved"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ]
