# Timing helpers the benchmark scripts share; sourced, not run.

# Wall time of one run of a command line (run by bash, its output dropped), in seconds. Where
# `settle` is set, that command line runs first, outside the time: a `sync` of the target
# folder's file system, so that no run's syncs write back what the run before left unwritten
# (the yardsticks and the runs under eatmydata sync nothing).
once() {
  local start end
  [ -z "${settle:-}" ] || bash -c "$settle"
  start=$(date +%s%N)
  bash -c "$1" >/dev/null
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN {printf "%.4f\n", ns / 1e9}'
}
# The median of the numbers on standard input, one a line.
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
# Peak resident memory of one run, in MiB.
peak() {
  /usr/bin/time -f %M bash -c "exec $1" 2>&1 >/dev/null | tail -n 1 | awk '{printf "%.1f\n", $1 / 1024}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
# Times the command lines in turns, `repeats` rounds, and prints their medians, one per line.
# Where `few_rounds` is set, the command lines from the third on (a slow yardstick) take part
# only in that many first rounds.
paired() {
  local round i
  local -a times
  for round in $(seq "$repeats"); do
    for i in $(seq 0 $(($# - 1))); do
      [ -n "${few_rounds:-}" ] && [ "$i" -ge 2 ] && [ "$round" -gt "$few_rounds" ] && continue
      times[i]+="$(once "${@:$((i + 1)):1}") "
    done
  done
  for i in $(seq 0 $(($# - 1))); do
    tr ' ' '\n' <<<"${times[i]}" | grep -v '^$' | median
  done
}
