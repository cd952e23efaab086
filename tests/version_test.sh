#!/usr/bin/env bash
# One version everywhere: the CMake project's version is what tessaro-batch --version prints,
# what both manual pages carry in their title line, the newest release of the AppStream
# metainfo and the top entry of the package's changelog. (The info box is checked in the window
# tests, against the same project version.)
#   version_test.sh VERSION TESSARO_BATCH_EXE SOURCE_DIR BUILT_MAN_DIR
set -euo pipefail

readonly version=$1 batch=$2 source=$3 man=$4
failures=0
check() {
  local where=$1 found=$2
  if [ "$found" = "$version" ]; then
    echo "ok: $where: $found"
  else
    echo "FAIL: $where says '$found', the project $version"
    failures=$((failures + 1))
  fi
}

check "tessaro-batch --version" "$("$batch" --version | sed -n 's/^tessaro-batch //p')"
for page in tessaro.1 tessaro-batch.1; do
  check "manual page $page" "$(sed -n 's/^\.TH .*"Tessaro \([^"]*\)".*/\1/p' "$man/$page")"
done
# The first <release> is the newest.
check "metainfo release" \
  "$(grep -o '<release [^>]*version="[^"]*"' "$source/resources/example.tessaro.Tessaro.metainfo.xml" |
    head -1 | sed 's/.*version="\([^"]*\)"/\1/')"
check "changelog top entry" "$(head -1 "$source/packaging/changelog" | sed -n 's/^tessaro (\([^)]*\)).*/\1/p')"

((failures == 0))
