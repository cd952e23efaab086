#!/usr/bin/env bash
# What the progress line costs: the same batch of many small files with --progress and with
# --no-progress, both with standard error on a pseudo-terminal (script -q), in turns
# (A B B A ...), medians printed. The files are hard links to a few 1 x 1 bitmaps.
#
# Usage: bench/progress_cost.sh [BUILD_DIR]   (BENCH_FILES=200000, BENCH_ROUNDS=3, BENCH_DIR)
set -euo pipefail
build=${1:-build}
exe=$(realpath "$build/cli/tessaro-batch")
files=${BENCH_FILES:-200000}
rounds=${BENCH_ROUNDS:-3}
work=${BENCH_DIR:-/tmp/tessaro-progress-bench}
mkdir -p "$work/src"
if [ "$(ls -f "$work/src" | wc -l)" -ne $((files + 2)) ]; then
  /usr/bin/python3 - "$work" "$files" <<'PY'
import os, sys
from PIL import Image
work, files = sys.argv[1], int(sys.argv[2])
bases = []
for k in range(8):
    base = os.path.join(work, "base%d.bmp" % k)
    Image.new("RGB", (1, 1), (30 * k, 10, 200)).save(base, "BMP")
    bases.append(base)
for i in range(files):
    path = os.path.join(work, "src", "scan_%07d.bmp" % i)
    if not os.path.exists(path):
        os.link(bases[i % 8], path)
PY
fi
declare -A times
run() {
  rm -rf "$work/ziel" && mkdir "$work/ziel"
  local start end
  start=$(date +%s.%N)
  script -q -e -c "$exe --to jpeg $1 $work/src $work/ziel" /dev/null > "$work/screen-$1.txt"
  end=$(date +%s.%N)
  times[$1]+="$(echo "$end - $start" | bc) "
}
for ((r = 0; r < rounds; ++r)); do
  if ((r % 2 == 0)); then run --progress; run --no-progress; else run --no-progress; run --progress; fi
done
median() { tr ' ' '\n' | grep . | sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
echo "$files files, $rounds rounds in turns, $(nproc) cores online (the machine may be shared)"
for option in --progress --no-progress; do
  echo "$option: ${times[$option]}-> median $(echo "${times[$option]}" | median) s"
done
