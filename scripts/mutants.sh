#!/usr/bin/env bash
# Builds copies of the program that each carry one deliberate fault of the kind the suite exists
# to catch, runs the tests that must catch it on each, and prints a table: the mutant, and the
# tests that failed on it. Fails where any mutant survives (no test failed), and where a mutant
# no longer applies to the code (its text moved: update the mutant below).
#
# Usage: scripts/mutants.sh [NAME ...]   (default: every mutant)
#   MUTANTS_DIR=DIR  where the copies and their builds go (default: a fresh folder under TMPDIR,
#                    removed at the end; a given one is kept, and builds again incrementally)
#   MUTANTS_JOBS=N   ctest -j (default 4); MUTANTS_BUILD_JOBS=N the build's -j (default 8)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${MUTANTS_JOBS:-4}
if [ -n "${MUTANTS_DIR:-}" ]; then
  work=$MUTANTS_DIR
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/tessaro-mutants.XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi

# Each mutant: a name, the tests (a ctest regular expression) that must catch it, and its
# edits, as FILE<TAB>OLD<TAB>NEW lines in which \n stands for a line break. OLD must occur in
# FILE exactly once.
declare -A tests edits
order=()
mutant() { order+=("$1"); tests[$1]=$2; edits[$1]=$3; }

mutant name_before_sync \
  'Durability\.|EveryFailingCall|batch_syncs_before_names|batch_survives_power_cuts' \
  "platform/system/TargetFile.cpp	void TTargetFile::MakeDurable() {\n    if (Durable())	void TTargetFile::MakeDurable() {\n    if (true)
platform/system/TargetFile.cpp	void TTargetFile::Commit() {\n    Sync();	void TTargetFile::Commit() {
platform/system/TargetFile.cpp	                              AT_SYMLINK_FOLLOW) == 0)\n        return true;	                              AT_SYMLINK_FOLLOW) == 0)\n        return policy_.calls->fdatasync(file_.fd) == 0;"

mutant stamp_at_completion \
  'Durability\.|EveryFailingCall' \
  "platform/system/Durability.cpp	        untrustedBefore_ = ended + 1;\n        together_ = false;	        untrustedBefore_ = ended + 1;
platform/system/Durability.cpp	        if (ticket.issuedAt_ < untrustedBefore_)	        if (ticket.completedAt_ < untrustedBefore_)"

mutant failure_after_last_name_ignored \
  'Durability\.|EveryFailingCall|batch_survives_power_cuts' \
  "platform/system/Durability.cpp	        if (together_ && !SyncFileSystem(lock))\n            throw EWriteError();	        if (together_)\n            SyncFileSystem(lock);
platform/system/Durability.cpp	    if (calls_.fsync(folder_) != 0)\n        throw EWriteError();	    calls_.fsync(folder_);"

mutant fallback_after_failed_syncfs_skipped \
  'Durability\.|EveryFailingCall|SideBySideRun\.' \
  "platform/system/Durability.cpp	    const bool synced = calls_.syncfs(folder_) == 0;	    const bool synced = calls_.syncfs(folder_) == 0 || folder_ >= 0;"

mutant background_syncfs_failure_ignored \
  'Durability\.|EveryFailingCall' \
  "platform/system/Durability.cpp	    const bool synced = calls_.syncfs(folder_) == 0;	    const bool synced =\n        calls_.syncfs(folder_) == 0 || std::this_thread::get_id() == syncer_.get_id();"

mutant taken_name_not_looked_at \
  'TargetFile\.' \
  "platform/system/TargetFile.cpp	        if (!replaces_)\n            LookAtTakenName();\n        NameUnnamed();	        NameUnnamed();"

mutant hidden_name_kept_on_failure \
  'EveryFailingCall|TargetFile\.' \
  "platform/system/TargetFile.cpp	    if (!placed)\n        policy_.calls->unlinkat(file_.folder, file_.hiddenName.c_str(), 0);	"

# The list's selection events: the screen-reader test must hear them. Every way the list tells a
# change of its selection is silenced: a line's, many lines' at once, and the list's own.
mutant list_selection_events_suppressed \
  'atspi_focus_and_selection' \
  "platform/controls/FileControlsAccessibility.cpp	void NotifyLine(QWidget* list, int row, QAccessible::Event event) {\n    if (!QAccessible::isActive())	void NotifyLine(QWidget* list, int row, QAccessible::Event event) {\n    if (!QAccessible::isActive() || event == QAccessible::SelectionAdd ||\n        event == QAccessible::SelectionRemove)
platform/controls/FileControlsAccessibility.cpp	void NotifySelectionOfMany(QWidget* list, int row, QAccessible::Event event) {\n    if (!QAccessible::isActive())	void NotifySelectionOfMany(QWidget* list, int row, QAccessible::Event event) {\n    if (list)
platform/controls/FileControlsAccessibility.cpp	void NotifySelectionChanged(QWidget* list) {	void NotifySelectionChanged(QWidget* list) {\n    if (list)\n        return;"

apply() { # apply MUTANT TREE
  local file old new
  while IFS=$'\t' read -r file old new; do
    [ -n "$file" ] || continue
    python3 - "$2/$file" "$old" "$new" <<'PY' || return 1
import sys
path, old, new = sys.argv[1], sys.argv[2].replace("\\n", "\n"), sys.argv[3].replace("\\n", "\n")
text = open(path).read()
if text.count(old) != 1:
    sys.exit(f"{path}: the text to change occurs {text.count(old)} times: {old!r}")
open(path, "w").write(text.replace(old, new))
PY
  done <<<"${edits[$1]}"
}

selected=("$@")
[ ${#selected[@]} -gt 0 ] || selected=("${order[@]}")
pristine="$work/tree"
rm -rf "$pristine"
mkdir -p "$pristine"
git -C "$root" ls-files -z | (cd "$root" && xargs -0 tar -c --no-recursion -f -) | tar -x -m -C "$pristine"

survived=0
table=""
for name in "${selected[@]}"; do
  [ -n "${tests[$name]:-}" ] || { echo "no mutant named $name" >&2; exit 2; }
  tree="$work/$name"
  mkdir -p "$tree"
  # The mutant's copy: the pristine tree, changed. Only a file whose bytes differ is written
  # (and so newer than the kept build's objects), so a kept build rebuilds what changed alone.
  python3 - "$pristine" "$tree" <<'PY'
import filecmp, os, shutil, sys
source, copy = sys.argv[1], sys.argv[2]
for folder, _, files in os.walk(source):
    for name in files:
        old = os.path.join(folder, name)
        new = os.path.join(copy, os.path.relpath(old, source))
        if not os.path.exists(new) or not filecmp.cmp(old, new, shallow=False):
            os.makedirs(os.path.dirname(new), exist_ok=True)
            shutil.copy(old, new)
PY
  if ! apply "$name" "$tree"; then
    echo "mutant $name no longer applies: update scripts/mutants.sh" >&2
    exit 2
  fi
  echo "== $name: building" >&2
  cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$tree/build" -j "${MUTANTS_BUILD_JOBS:-8}" >"$tree/build.log" 2>&1 || { cat "$tree/build.log" >&2; exit 2; }
  echo "== $name: running ${tests[$name]}" >&2
  ctest --test-dir "$tree/build" -j "$jobs" -R "${tests[$name]}" >"$tree/ctest.log" 2>&1 || true
  names=$(sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\).*(\(Failed\|Timeout\|Subprocess aborted\)).*/\1/p' \
    "$tree/ctest.log" | sort -u)
  # The sweep's configurations counted, not named one by one.
  sweeps=$(grep -c 'EveryFailingCall' <<<"$names" || true)
  failed=$(grep -v 'EveryFailingCall' <<<"$names" | grep . | tr '\n' ' ' || true)
  [ "$sweeps" -eq 0 ] || failed+="fault_sweep_test ($sweeps of 32 configurations)"
  skipped=$(grep -c "\*\*\*\(Skipped\|Not Run\)" "$tree/ctest.log" || true)
  failed=${failed% }
  if [ -z "$failed" ]; then
    survived=$((survived + 1))
    failed="NONE: the mutant survives"
  fi
  table+="| $name | $failed | $skipped |"$'\n'
done
echo
echo "| mutant | tests that failed | tests skipped |"
echo "|---|---|---|"
printf '%s' "$table"
exit $((survived > 0))
