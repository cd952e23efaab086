#!/usr/bin/env bash
# Times Tessaro's three conversions beside the reference tools on one 24-megapixel photo-like
# picture, in one run, and prints the ratios. Usage: bench/run.sh [BUILD_DIR] [REPEATS]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-"$root/build"}
repeats=${2:-3}
batch="$build/cli/tessaro-batch"
work="$build/bench"
mkdir -p "$work/src" "$work/out" "$work/ref"

# A real photo enlarged to 6000 x 4000 with a little noise, so the codec sees photo-like data.
if [ ! -f "$work/src/foto.bmp" ]; then
  convert "$root/tests/corpus/jpeg/zigimg/tuba.jpg" -resize 6000x4000! -attenuate 0.3 \
    +noise Gaussian -type TrueColor -define bmp:format=bmp3 -density 0 -units Undefined \
    BMP3:"$work/src/foto.bmp"
  cjpeg -quality 90 -outfile "$work/src/foto.jpg" "$work/src/foto.bmp"
fi

# Best wall time of $repeats runs of a command, in seconds.
best() {
  local best_time=""
  for _ in $(seq "$repeats"); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    best_time=$(echo "$start $end ${best_time:-999}" | awk '{t = $2 - $1; print (t < $3 ? t : $3)}')
  done
  echo "$best_time"
}

line() {  # name ours reference
  printf '%-34s ours %6.3f s   reference %6.3f s   ratio %.2f\n' "$1" "$2" "$3" "$(echo "$2 $3" | awk '{print $1 / $2}')"
}

ours=$(best "$batch" --to jpeg "$work/src" "$work/out" foto.bmp)
ref=$(best cjpeg -quality 90 -outfile "$work/ref/foto.jpg" "$work/src/foto.bmp")
line "BMP to JPEG / cjpeg -quality 90" "$ours" "$ref"
magick_jpeg=$(best convert "$work/src/foto.bmp" -quality 90 "$work/ref/magick.jpg")
line "BMP to JPEG / ImageMagick" "$ours" "$magick_jpeg"

ours=$(best "$batch" --to bmp "$work/src" "$work/out" foto.jpg)
ref=$(best djpeg -bmp -outfile "$work/ref/foto.bmp" "$work/src/foto.jpg")
line "JPEG to BMP / djpeg -bmp" "$ours" "$ref"
magick_bmp=$(best convert "$work/src/foto.jpg" BMP3:"$work/ref/magick.bmp")
line "JPEG to BMP / ImageMagick" "$ours" "$magick_bmp"

ours=$(best "$batch" --to pcx --from jpeg "$work/src" "$work/out" foto.jpg)
ref=$(best djpeg -rgb -outfile /dev/null "$work/src/foto.jpg")
line "JPEG to PCX / djpeg -rgb (decode)" "$ours" "$ref"
magick_pcx=$(best convert "$work/src/foto.jpg" -monochrome "$work/ref/magick.pcx")
line "JPEG to PCX / ImageMagick" "$ours" "$magick_pcx"

cmp -s "$work/out/foto.jpg" "$work/ref/foto.jpg" && echo "our JPEG equals cjpeg's byte for byte"
