#!/usr/bin/env bash
# tessaro-batch --help and --version answer on standard output with status 0; usage errors stay
# on standard error with status 2. The options --help lists are those the manual page describes.
# Usage: tests/cli_info_test.sh TESSARO_BATCH VERSION MANUAL_PAGE
set -uo pipefail
exe=$1 version=$2 manpage=$3
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Runs the program; sets status, out and err.
run() {
  "$exe" "$@" >"$scratch/out" 2>"$scratch/err"
  status=$?
  out=$(cat "$scratch/out")
  err=$(cat "$scratch/err")
}

run --help
[ "$status" -eq 0 ] || fail "--help exits with $status"
[ -z "$err" ] || fail "--help writes to standard error: $err"
case "$out" in "Aufruf: tessaro-batch "*) ;; *) fail "--help does not start with the usage" ;; esac
for option in --to --from --seed --jobs --files-from --null --help --version; do
  lines=$(grep -c -E -- "^  $option( |$)" <<<"$out")
  [ "$lines" -eq 1 ] || fail "--help has $lines lines for $option, not one"
  # The page writes every hyphen of an option as "\-", so that it prints as a minus sign.
  escaped=$(sed 's/-/\\\\-/g' <<<"$option")
  grep -q -E -- "^\.B[IR]? $escaped( |$)" "$manpage" || fail "the manual page describes no $option"
done
width=$(LC_ALL=C.UTF-8 wc -L <<<"$out")
[ "$width" -le 80 ] || fail "--help has a line of $width characters"

run --version
[ "$status" -eq 0 ] || fail "--version exits with $status"
[ "$out" = "tessaro-batch $version" ] || fail "--version prints '$out'"
[ -z "$err" ] || fail "--version writes to standard error: $err"

# A closed standard output is a failure the caller must see.
"$exe" --help >&- 2>/dev/null
[ $? -eq 1 ] || fail "--help into a closed standard output does not fail"

# Usage errors: the usage line on standard error, nothing on standard output, status 2.
while IFS= read -r arguments; do
  eval "set -- $arguments"
  run "$@"
  [ "$status" -eq 2 ] || fail "'$arguments' exits with $status, not 2"
  [ -z "$out" ] || fail "'$arguments' writes to standard output"
  case "$err" in "Aufruf: tessaro-batch "*) ;; *) fail "'$arguments' gives no usage line" ;; esac
done <<'CASES'

--help extra
--version --help
--to pcx --help
--help=1
-h
--to gif /tmp /tmp
--to bmp --from bmp /tmp /tmp
--to pcx --from gif /nonexistent /nonexistent
--to pcx --seed 1x /nonexistent /nonexistent
CASES

echo "cli --help/--version: $failures failed"
[ "$failures" -eq 0 ]
