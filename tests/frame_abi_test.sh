#!/usr/bin/env bash
# The window frame plugin derives from two classes of QtWaylandClient whose declarations the
# project writes itself (platform/wayland/QtDecorationInterface.h). Its classes add no virtual
# function of their own, so each of their vtables must be exactly as long as that of the
# library's class it derives from: a virtual function missing from the declarations, or one
# too many, shows as a different length.
#   frame_abi_test.sh PLUGIN
set -euo pipefail

readonly plugin=$1
library=$(ldd "$plugin" | awk '$1 ~ /^libQt6WaylandClient\.so/ { print $3 }')
[ -n "$library" ] || { echo "FAIL: $plugin does not link QtWaylandClient"; exit 1; }

# The size of the vtable of CLASS in FILE (nm's symbol table; -D for the library's exports).
vtable_size() {
  local file=$1 class=$2; shift 2
  local size
  size=$(nm -C -S "$@" "$file" | awk -v name="vtable for $class" '
    { line = $0; sub(/^[0-9a-f]+ [0-9a-f]+ [A-Za-z] /, "", line) }
    line == name { print $2; exit }')
  [ -n "$size" ] && echo $((16#$size))
}

failures=0
check() {
  local ours=$1 theirs=$2 own qt
  own=$(vtable_size "$plugin" "$ours")
  qt=$(vtable_size "$library" "$theirs" -D)
  echo "$ours: ${own:-none} bytes; $theirs in $library: ${qt:-none} bytes"
  if [ -z "$own" ] || [ -z "$qt" ] || [ "$own" != "$qt" ]; then
    echo "FAIL: the vtables differ"
    failures=$((failures + 1))
  fi
}
check "tessaro::frame::(anonymous namespace)::TFrameDecoration" \
  QtWaylandClient::QWaylandAbstractDecoration
check tessaro::frame::TFramePlugin QtWaylandClient::QWaylandDecorationPlugin
[ "$failures" -eq 0 ]
