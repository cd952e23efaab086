#!/usr/bin/env bash
# Times one 24-megapixel picture converted alone (a batch of one file, which leaves the second
# core free) against the tool that does the same work on one core, in turns (A B C A B C ...),
# and prints the medians and their ratios:
#   BMP->JPEG  against cjpeg -quality 90 from a PPM of the same pixels
#   BMP->PCX   against cat of the bitmap
#   JPEG->PCX  against djpeg -rgb
#   JPEG->BMP  against djpeg -bmp
# A second build (OTHER, e.g. one of another branch) is timed in the same turns, and the
# targets of both builds are compared byte for byte (PCX with a fixed seed). The machine's load
# is printed before and after: on a shared machine the second core is seldom really free.
#
# Usage: bench/readahead.sh [BUILD_DIR] [OTHER_BUILD_DIR] [REPEATS]   (REPEATS default 11)
#   BENCH_DIR=DIR  where the picture goes (default BUILD_DIR/bench); it is kept for later runs
#   BENCH_ONLY="BMP-PCX JPEG-PCX"  only these rows
#   BENCH_SIZE=WxH  another picture size (default 6000x4000, 24 megapixels)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
other=${2:+$(realpath -m "$2")}
repeats=${3:-11}
size=${BENCH_SIZE:-6000x4000}
pics=$(realpath -m "${BENCH_DIR:-$build/bench}/readahead-$size")
out=$(mktemp -d "${TMPDIR:-/tmp}/tessaro-readahead.XXXXXX")
trap 'rm -rf "$out"' EXIT
mkdir -p "$pics" "$out/a" "$out/b"

# The same photo-like picture as bench/run.sh makes: a real photo enlarged, with grain.
if [ ! -f "$pics/.complete" ]; then
  convert "$root/tests/corpus/jpeg/zigimg/tuba.jpg" -resize "$size!" -attenuate 0.4 \
    +noise Gaussian -type TrueColor -define bmp:format=bmp3 -density 0 -units Undefined \
    "BMP3:$pics/big.bmp"
  convert "$pics/big.bmp" "$pics/big.ppm"
  cjpeg -quality 90 -outfile "$pics/big.jpg" "$pics/big.ppm"
  touch "$pics/.complete"
fi

once() {
  local start end
  start=$(date +%s%N)
  bash -c "$1" >/dev/null
  end=$(date +%s%N)
  awk -v ns="$((end - start))" 'BEGIN {printf "%.4f\n", ns / 1e9}'
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

# row NAME REFERENCE_LABEL REFERENCE_COMMAND "OPTIONS" FILE  (for tessaro-batch)
row() {
  local name=$1 label=$2 reference=$3 options=$4 file=$5 round i
  [ -n "${BENCH_ONLY:-}" ] && [[ " $BENCH_ONLY " != *" $name "* ]] && return
  local ours="$build/cli/tessaro-batch $options $pics $out/a $file"
  local theirs=${other:+"$other/cli/tessaro-batch $options $pics $out/b $file"}
  local -a lines=("$ours" "$reference") times=()
  [ -n "$other" ] && lines+=("$theirs")
  for round in $(seq "$repeats"); do
    for i in "${!lines[@]}"; do times[i]+="$(once "${lines[i]}") "; done
  done
  local -a m=()
  for i in "${!lines[@]}"; do m[i]=$(tr ' ' '\n' <<<"${times[i]}" | grep . | median); done
  local line
  line=$(printf "%-10s %8.3f s  %-12s %8.3f s  ratio %s" "$name" "${m[0]}" "$label" "${m[1]}" \
    "$(ratio "${m[0]}" "${m[1]}")")
  if [ -n "$other" ]; then
    local same=same
    cmp -s "$out/a/$(ls "$out/a")" "$out/b/$(ls "$out/b")" || same=DIFFERENT
    line+=$(printf "   other build %8.3f s  ratio %s  bytes %s" "${m[2]}" \
      "$(ratio "${m[2]}" "${m[1]}")" "$same")
  fi
  echo "$line"
  rm -f "$out"/a/* "$out"/b/*
}

echo "load before: $(uptime)"
row BMP-JPEG cjpeg "cjpeg -quality 90 -outfile $out/t.jpg $pics/big.ppm" "--to jpeg" big.bmp
[[ -z "${BENCH_ONLY:-}" || " $BENCH_ONLY " == *" BMP-JPEG "* ]] && { cmp -s <(cjpeg -quality 90 "$pics/big.ppm") <("$build/cli/tessaro-batch" --to jpeg "$pics" "$out/a" big.bmp >/dev/null && cat "$out/a/big.jpg") &&
  echo "BMP-JPEG   bytes equal to cjpeg -quality 90" || echo "BMP-JPEG   bytes DIFFER from cjpeg"; }
rm -f "$out"/a/*
row BMP-PCX cat "cat $pics/big.bmp > /dev/null" "--to pcx --seed 7" big.bmp
row JPEG-PCX "djpeg -rgb" "djpeg -rgb -outfile $out/t.ppm $pics/big.jpg" "--to pcx --from jpeg --seed 7" big.jpg
row JPEG-BMP "djpeg -bmp" "djpeg -bmp -outfile $out/t.bmp $pics/big.jpg" "--to bmp" big.jpg
echo "load after: $(uptime)"
