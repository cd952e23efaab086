#!/usr/bin/env bash
# Times Tessaro from its start to its window appearing under a virtual X server, started in a
# folder of many subfolders: both directory boxes open there at start, so the time beyond that
# of an empty folder is what opening the folder costs the two boxes. Builds A and B take turns
# (A B A B ...), and each figure is the median of its rounds.
# Usage: bench/big_folders.sh BUILD_A BUILD_B [SUBFOLDERS...]   (default: 5000 100000)
# TESSARO_ROUNDS (default 3) sets the rounds, TESSARO_BENCH_TIMEOUT (default 120) the seconds
# after which a start counts as "more than that" and is not waited for.
set -euo pipefail
build_a=$(realpath -m "$1")
build_b=$(realpath -m "$2")
shift 2
counts=("$@")
((${#counts[@]})) || counts=(5000 100000)
rounds=${TESSARO_ROUNDS:-3}
limit=${TESSARO_BENCH_TIMEOUT:-120}
display=:${TESSARO_DISPLAY:-96}
work=$(mktemp -d)
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
sleep 1

# Seconds from the start to the visible window, or "" when it took longer than the limit.
time_to_window() {  # build folder
  local start end app deadline
  start=$(date +%s.%N)
  deadline=$(echo "$start + $limit" | bc)
  (cd "$2" && DISPLAY=$display QT_QPA_PLATFORM=xcb exec "$1/app/tessaro" 2>/dev/null) &
  app=$!
  until DISPLAY=$display xdotool search --onlyvisible --name '^Tessaro$' >/dev/null 2>&1; do
    if (($(echo "$(date +%s.%N) > $deadline" | bc))); then
      kill "$app"; wait "$app" 2>/dev/null || true; echo ""; return
    fi
    sleep 0.01
  done
  end=$(date +%s.%N)
  kill "$app"
  wait "$app" 2>/dev/null || true
  echo "$end - $start" | bc
}

median() { sort -n | awk '{v[NR] = $1} END {if (NR) print v[int((NR + 1) / 2)]}'; }

echo "cores: $(nproc); machine shared with other builds, so the figures are rough"
mkdir -p "$work/leer"
for count in "${counts[@]}"; do
  folder="$work/n$count"
  mkdir -p "$folder"
  (cd "$folder" && seq -f "Ordner %06g" 1 "$count" | tr '\n' '\0' | xargs -0 mkdir)
  a=() b=() a0=() b0=() a_over=0 b_over=0
  for ((round = 0; round < rounds; round++)); do
    t=$(time_to_window "$build_a" "$folder"); [ -n "$t" ] && a+=("$t") || a_over=1
    a0+=("$(time_to_window "$build_a" "$work/leer")")
    t=$(time_to_window "$build_b" "$folder"); [ -n "$t" ] && b+=("$t") || b_over=1
    b0+=("$(time_to_window "$build_b" "$work/leer")")
    # A build that ran out of time once is not run again for this folder.
    if ((a_over)); then break; fi
  done
  report() {  # name over times... -- empty times...
    local name=$1 over=$2; shift 2
    local times=() empty=()
    while [ "$1" != -- ]; do times+=("$1"); shift; done; shift
    empty=("$@")
    local e; e=$(printf '%s\n' "${empty[@]}" | median)
    if ((over)) || ((${#times[@]} == 0)); then
      printf '  %s: more than %s s to the window (empty folder %.3f s)\n' "$name" "$limit" "$e"
    else
      local m; m=$(printf '%s\n' "${times[@]}" | median)
      printf '  %s: %.3f s to the window, empty folder %.3f s: %.3f s per directory box\n' \
        "$name" "$m" "$e" "$(echo "($m - $e) / 2" | bc -l)"
    fi
  }
  echo "$count subfolders (median of ${#b[@]} rounds):"
  report A "$a_over" "${a[@]}" -- "${a0[@]}"
  report B "$b_over" "${b[@]}" -- "${b0[@]}"
  rm -rf "$folder"
done
