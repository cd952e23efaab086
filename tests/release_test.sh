#!/usr/bin/env bash
# The release the scripts read from os-release (scripts/release.sh): each known one with its
# clang, by code name or by version number alone, and every other system refused with exit 2
# and a message that names what it found, before any package name is guessed.
#
#   tests/release_test.sh SOURCE_DIR
set -uo pipefail
readonly release=$1/scripts/release.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# os-release contents | expected "release clang", or "refused"
cases=(
  'ID=debian\nVERSION_ID="12"\nVERSION_CODENAME=bookworm|12 14'
  'ID=debian\nVERSION_ID="13"\nVERSION_CODENAME=trixie|13 19'
  'ID=debian\nVERSION_ID="13"|13 19'
  'ID=debian\nVERSION_CODENAME=trixie|13 19'
  'ID=debian\nVERSION_ID="11"\nVERSION_CODENAME=bullseye|refused'
  'ID=debian\nVERSION_CODENAME=forky|refused'
  'ID=ubuntu\nVERSION_ID="24.04"\nVERSION_CODENAME=noble|refused'
  'ID=ubuntu\nVERSION_ID="12"\nVERSION_CODENAME=bookworm|refused'
  '|refused'
)
for entry in "${cases[@]}"; do
  printf "${entry%%|*}\n" >"$work/os-release"
  expected=${entry#*|}
  output=$(TESSARO_OS_RELEASE=$work/os-release bash -c \
    '. "$1"; echo "$kDebianRelease $kClangVersion"' _ "$release" 2>"$work/err")
  status=$?
  if [ "$expected" = refused ]; then
    [ "$status" -eq 2 ] && [ -z "$output" ] && grep -q "Debian 12 (bookworm) and Debian 13" "$work/err" ||
      fail "${entry%%|*}: status $status, \"$output\", \"$(cat "$work/err")\", not refused"
  else
    [ "$status" -eq 0 ] && [ "$output" = "$expected" ] ||
      fail "${entry%%|*}: status $status, \"$output\", not \"$expected\""
  fi
done
TESSARO_OS_RELEASE=$work/missing bash -c '. "$1"; echo reached' _ "$release" >"$work/out" 2>&1
[ $? -eq 2 ] && ! grep -q reached "$work/out" || fail "a missing os-release is not refused"
echo "release: $failures failed"
[ "$failures" -eq 0 ]
