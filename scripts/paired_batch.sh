#!/usr/bin/env bash
# Times one batch with two builds of tessaro-batch in turns (A B A B ...) and prints the medians
# and their ratio B / A, for targets that are new (the target folder emptied before each run)
# and for targets that replace files (the folder keeps the previous run's targets).
#
#   scripts/paired_batch.sh BATCH_A BATCH_B ROUNDS SOURCE_DIR TARGET_DIR -- ARGUMENTS...
#
# ARGUMENTS are tessaro-batch's options before the folders, such as "--to bmp --jobs 1". The
# target folder is emptied first and last. Used for the cost of syncing targets and of the
# hardened build: scripts/paired_batch.sh /work/wt/baseline/build/cli/tessaro-batch
# build/cli/tessaro-batch 5 /tmp/pics /tmp/out -- --to bmp
set -euo pipefail
a=$1 b=$2 rounds=$3 source=$4 target=$5
shift 5
[ "${1:-}" = "--" ] && shift

mkdir -p "$target"
clear_target() { find "$target" -mindepth 1 -delete; }

# Milliseconds one run takes.
run_ms() {
  local start
  sync
  start=$(date +%s%N)
  "$1" "${@:2}" "$source" "$target" >/dev/null
  echo $((($(date +%s%N) - start) / 1000000))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for mode in new replace; do
  times_a=() times_b=()
  clear_target
  "$a" "$@" "$source" "$target" >/dev/null
  for ((round = 0; round < rounds; round++)); do
    [ "$mode" = new ] && clear_target
    times_a+=("$(run_ms "$a" "$@")")
    [ "$mode" = new ] && clear_target
    times_b+=("$(run_ms "$b" "$@")")
  done
  median_a=$(printf '%s\n' "${times_a[@]}" | median)
  median_b=$(printf '%s\n' "${times_b[@]}" | median)
  echo "$mode targets: A ${times_a[*]} ms (median $median_a), B ${times_b[*]} ms (median $median_b)," \
    "B / A = $(awk -v a="$median_a" -v b="$median_b" 'BEGIN { printf "%.2f", b / a }')"
done
clear_target
