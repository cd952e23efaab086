#!/usr/bin/env bash
# The hardening of the programs of a hardened release build, as Debian checks its packages:
# hardening-check (devscripts) on every program, plus the two flags it cannot see.
#
#   tests/hardening_test.sh CXX_COMPILER PROGRAM...
#
# What hardening-check is not asked for, and why:
# - "Control flow integrity" (the IBT and SHSTK marks of -fcf-protection): the linker keeps the
#   mark only when every object has it, and the C library's start files (Scrt1.o, crti.o,
#   crtn.o) of Debian 12 and Debian 13 carry none, so no program built there passes that line,
#   /usr/bin/ls included. The line is asked for again as soon as every start file has the mark.
# - "Branch Protection" (Debian 13's hardening-check): BTI and PAC are AArch64's; an amd64
#   program has none.
# - "Stack clash protection" is reported "unknown" where no function has a frame large enough
#   to need probes, which is so for both programs.
# The last two flags are checked where the compiler recorded them instead: every compilation
# unit's command line in the debug information (DW_AT_producer) must carry
# -fstack-clash-protection and -fcf-protection=full.
set -uo pipefail
readonly compiler=$1
shift
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

checker=$(command -v hardening-check) || {
  echo "FAIL: hardening-check is missing (Debian package devscripts; scripts/setup.sh installs it)"
  exit 1
}
options=()
unmarked=()
for start_file in Scrt1.o crti.o crtn.o crtbeginS.o crtendS.o; do
  path=$("$compiler" -print-file-name="$start_file")
  readelf -n "$path" 2>/dev/null | grep -q 'x86 feature: IBT, SHSTK' || unmarked+=("$start_file")
done
if ((${#unmarked[@]})); then
  echo "start files without the IBT/SHSTK mark: ${unmarked[*]}; the control-flow line is not asked for"
  options+=(--nocfprotection)
fi
grep -q -- nobranchprotection "$checker" && options+=(--nobranchprotection)

"$checker" "${options[@]}" "$@" || fail "hardening-check ${options[*]}"

for program in "$@"; do
  producers=$(readelf --debug-dump=info "$program" 2>/dev/null | grep 'DW_AT_producer' |
    sed 's/.*DW_AT_producer *: *\(([^)]*): \)\?//')
  if [ -z "$producers" ]; then
    # A Release build has no debug information; hardening-check's lines are all it gets.
    echo "$program: no debug information, the compile flags are not checked"
    continue
  fi
  units=$(wc -l <<<"$producers")
  before=$failures
  for flag in -fstack-clash-protection -fcf-protection=full; do
    missing=$(grep -c -v -e " $flag\( \|$\)" <<<"$producers")
    [ "$missing" -eq 0 ] || fail "$program: $missing of $units compilation units built without $flag"
  done
  [ "$failures" -ne "$before" ] ||
    echo "$program: $units compilation units, each with -fstack-clash-protection and -fcf-protection=full"
done
echo "hardening: $failures failed"
[ "$failures" -eq 0 ]
