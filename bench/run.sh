#!/usr/bin/env bash
# Times Tessaro's conversions against the codec alone (cjpeg, djpeg), against reading the file
# alone (cat) and against ImageMagick doing the same job, and its batches with --jobs 1 against
# the default, and prints one table. Every pair is timed in turns (A B A B ...) and the medians
# are compared, so that load from other programs falls on both sides alike.
#
# Usage: bench/run.sh [BUILD_DIR] [REPEATS]        (REPEATS: runs per side, at least 5 by default)
#   BENCH_QUICK=1    small pictures and few runs, a smoke run of the script itself
#   BENCH_IM_REPEATS=N  rounds that include ImageMagick (default 1: it takes 10 to 50 times
#                    as long as the others, and its ratio needs no second digit)
#   BENCH_DIR=DIR    where the generated pictures go (default BUILD_DIR/bench); they are kept,
#                    so a second run, or a run of another build, times the very same pictures
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath -m "${1:-$root/build}")
quick=${BENCH_QUICK:-0}
if [ "$quick" = 1 ]; then
  repeats=${2:-1}
  big=600x400 batch_big=300x200 batch_mid=200x150 batch_small=160x120
  batch_big_count=4 batch_mid_count=4 batch_small_count=10
else
  repeats=${2:-5}
  big=6000x4000 batch_big=4000x3000 batch_mid=3000x2000 batch_small=640x480
  batch_big_count=50 batch_mid_count=16 batch_small_count=200
fi
im_repeats=${BENCH_IM_REPEATS:-1}
batch="$build/cli/tessaro-batch"
pics=$(realpath -m "${BENCH_DIR:-$build/bench}/$big")
out=$(mktemp -d "${TMPDIR:-/tmp}/tessaro-bench.XXXXXX")
trap 'rm -rf "$out"' EXIT
mkdir -p "$pics"

# --- the pictures --------------------------------------------------------------------------
# A real photo enlarged, with grain, so the codecs see photo-like data rather than flat areas.
photo() {  # size target
  convert "$root/tests/corpus/jpeg/zigimg/tuba.jpg" -resize "$1!" -attenuate 0.4 \
    +noise Gaussian -type TrueColor -define bmp:format=bmp3 -density 0 -units Undefined \
    "BMP3:$2"
}
# `count` copies of one photo of `size`, in the formats named, in a folder of its own.
photo_folder() {  # folder size count formats...
  local dir="$pics/$1" count=$3 format i
  [ -f "$dir/.complete" ] && return
  rm -rf "$dir" && mkdir -p "$dir"
  photo "$2" "$dir/bild.bmp"
  cjpeg -quality 90 -outfile "$dir/bild.jpg" "$dir/bild.bmp"
  convert "$dir/bild.bmp" "$dir/bild.ppm"
  shift 3
  for format in "$@"; do
    for i in $(seq -w 1 "$count"); do cp "$dir/bild.$format" "$dir/b$i.$format"; done
  done
  rm "$dir/bild.bmp" "$dir/bild.jpg" "$dir/bild.ppm"
  touch "$dir/.complete"
}
if [ ! -f "$pics/.complete" ]; then
  photo "$big" "$pics/big.bmp"
  convert "$pics/big.bmp" "$pics/big.ppm"
  cjpeg -quality 90 -outfile "$pics/big.jpg" "$pics/big.ppm"
  touch "$pics/.complete"
fi
photo_folder batch-big "$batch_big" "$batch_big_count" jpg
photo_folder batch-mid "$batch_mid" "$batch_mid_count" bmp
photo_folder batch-small "$batch_small" "$batch_small_count" bmp ppm

# --- timing --------------------------------------------------------------------------------
source "$root/bench/timing.sh"
settle="sync -f $out"
# ImageMagick, the third command line where it takes part, runs only in the first rounds.
few_rounds=$im_repeats

# Builds before the --jobs option ran every batch one by one; they call the option a usage
# error (status 2) where this build only fails to find the folder (status 1).
jobs_one="--jobs 1"
status=0
"$batch" --to pcx --jobs 1 /nonexistent /nonexistent x >/dev/null 2>&1 || status=$?
if [ "$status" -eq 2 ]; then
  jobs_one=""
  echo "note: this build has no --jobs; both batch columns run one by one"
fi

echo "machine: $(nproc) cores online, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); medians of $repeats paired runs" \
  "(ImageMagick: $im_repeats)"
echo "build: $build"
echo

row_format='%-11s %8s %-38s %8s %6s %8s %6s %9s\n'
printf "$row_format" conversion "ours s" "yardstick" "s" ratio "IM s" "ours/IM" "peak MiB"

conversion_row() {  # name ours-line yardstick-name yardstick-line imagemagick-line
  local t ours ref im
  mapfile -t t < <(paired "$2" "$4" "$5")
  ours=${t[0]} ref=${t[1]} im=${t[2]}
  printf "$row_format" "$1" "$ours" "$3" "$ref" "$(ratio "$ours" "$ref")" "$im" \
    "$(ratio "$ours" "$im")" "$(peak "$2")"
}

mkdir -p "$out/ours" "$out/ref"
conversion_row "BMP->JPEG" "$batch --to jpeg $pics $out/ours big.bmp" \
  "cjpeg -quality 90 -outfile T big.ppm" "cjpeg -quality 90 -outfile $out/ref/c.jpg $pics/big.ppm" \
  "convert $pics/big.bmp -quality 90 $out/ref/m.jpg"
conversion_row "JPEG->BMP" "$batch --to bmp $pics $out/ours big.jpg" \
  "djpeg -ppm -outfile T big.jpg" "djpeg -ppm -outfile $out/ref/d.ppm $pics/big.jpg" \
  "convert $pics/big.jpg BMP3:$out/ref/m.bmp"
conversion_row "JPEG->PCX" "$batch --to pcx --from jpeg $pics $out/ours big.jpg" \
  "djpeg -rgb big.jpg > /dev/null" "djpeg -rgb $pics/big.jpg > /dev/null" \
  "convert $pics/big.jpg -monochrome $out/ref/m.pcx"
conversion_row "BMP->PCX" "$batch --to pcx $pics $out/ours big.bmp" \
  "cat big.bmp > /dev/null" "cat $pics/big.bmp > /dev/null" \
  "convert $pics/big.bmp -monochrome $out/ref/m.pcx"
rm -rf "$out/ours" "$out/ref"
echo

batch_format='%-34s %12s %12s %6s\n'
printf "$batch_format" batch "default s" "against s" ratio
batch_row() {  # name default-line against-name against-line
  local t
  rm -rf "$out/a" "$out/b" && mkdir -p "$out/a" "$out/b"
  mapfile -t t < <(paired "$2" "$4")
  printf "$batch_format" "$1" "${t[0]}" "${t[1]} ($3)" "$(ratio "${t[0]}" "${t[1]}")"
}
n=$batch_big_count
batch_row "$n x $batch_big JPEG->PCX" \
  "$batch --to pcx --from jpeg $pics/batch-big $out/a" "--jobs 1" \
  "$batch --to pcx --from jpeg $jobs_one $pics/batch-big $out/b"
n=$batch_mid_count
batch_row "$n x $batch_mid BMP->JPEG" \
  "$batch --to jpeg $pics/batch-mid $out/a" "--jobs 1" \
  "$batch --to jpeg $jobs_one $pics/batch-mid $out/b"
n=$batch_small_count
batch_row "$n x $batch_small BMP->JPEG" \
  "$batch --to jpeg $pics/batch-small $out/a" "cjpeg loop" \
  "for f in $pics/batch-small/*.ppm; do cjpeg -quality 90 -outfile $out/b/\$(basename \$f .ppm).jpg \$f; done"
