#!/usr/bin/env bash
# Runs every libFuzzer target over a copy of its seed corpus and fails on the first finding:
# a crash, a sanitizer report, a leak, an input slower than 2 s or one that allocates more than
# 1 GiB. Findings and logs stay in WORK_DIR.
#
#   fuzz/run.sh BUILD_DIR [SECONDS_PER_TARGET=60] [WORK_DIR]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=$1
seconds=${2:-60}
work_dir=${3:-$(mktemp -d /tmp/tessaro-fuzz-run-XXXXXX)}

# Target and the seed folders under fuzz/corpus it starts from.
readonly kTargets=(
  "BmpReaderFuzz bmp"
  "JpegReaderFuzz jpeg"
  "ConversionFuzz bmp jpeg"
)

status=0
for entry in "${kTargets[@]}"; do
  read -r target seeds <<<"$entry"
  out="$work_dir/$target"
  mkdir -p "$out/corpus"
  for seed in $seeds; do
    cp -n "$root/fuzz/corpus/$seed/"* "$out/corpus/"
  done
  if "$build_dir/fuzz/$target" -max_total_time="$seconds" -timeout=2 -rss_limit_mb=1024 \
    -malloc_limit_mb=1024 -print_final_stats=1 -artifact_prefix="$out/" "$out/corpus" \
    >"$out/log" 2>&1; then
    echo "$target: $(grep -E '^stat::number_of_executed_units' "$out/log" | awk '{print $2}') runs," \
      "corpus $(ls "$out/corpus" | wc -l) files, no finding"
  else
    echo "$target: FINDING (log and input in $out)" >&2
    grep -E '^==[0-9]+==|ERROR|SUMMARY|Test unit written' "$out/log" | head -20 >&2 || true
    status=1
  fi
done
exit $status
