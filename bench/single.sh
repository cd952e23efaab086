#!/usr/bin/env bash
# The four single-picture conversions of a 24-megapixel photo-like picture (and the two from a
# bitmap again with a cold page cache, and a bitmap of 96 megapixels to PCX), for two builds
# (before and after a change) against the codec or cat, each build also under eatmydata, which
# makes fsync and fdatasync no-ops: what is left between the two is what durability costs.
# Every target is a replacement (the file of its name is there from the run before), written
# into a folder under TMPDIR, so every run of ours pays its sync before the rename and the
# folder's sync. The five command lines of a job run in turns (A B C D E, A B C D E, ...), each
# after a sync of the target folder's file system outside its time (so that no run's syncs pay
# for what a run under eatmydata or a yardstick left unwritten), and the medians are compared,
# so that load from other programs falls on all of them alike.
#
# Usage: bench/single.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR [REPEATS]   (REPEATS: default 11)
#   BENCH_DIR=DIR  where the generated picture goes (default AFTER_BUILD_DIR/bench); it is kept,
#                  so a second run times the very same picture
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
before=$(realpath -m "${1:?usage: bench/single.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR [REPEATS]}")
after=$(realpath -m "${2:?usage: bench/single.sh BEFORE_BUILD_DIR AFTER_BUILD_DIR [REPEATS]}")
repeats=${3:-11}
command -v eatmydata >/dev/null || {
  echo "eatmydata is missing (scripts/setup.sh installs it)" >&2
  exit 1
}
pics=$(realpath -m "${BENCH_DIR:-$after/bench}/6000x4000")
out=$(mktemp -d "${TMPDIR:-/tmp}/tessaro-single.XXXXXX")
trap 'rm -rf "$out"' EXIT
mkdir -p "$pics"

# A real photo enlarged, with grain, so the codecs see photo-like data rather than flat areas
# (the same picture as bench/run.sh makes).
if [ ! -f "$pics/.complete" ]; then
  convert "$root/tests/corpus/jpeg/zigimg/tuba.jpg" -resize '6000x4000!' -attenuate 0.4 \
    +noise Gaussian -type TrueColor -define bmp:format=bmp3 -density 0 -units Undefined \
    "BMP3:$pics/big.bmp"
  convert "$pics/big.bmp" "$pics/big.ppm"
  cjpeg -quality 90 -outfile "$pics/big.jpg" "$pics/big.ppm"
  touch "$pics/.complete"
fi

# 96 megapixels: the 24-megapixel bitmap four times, two side by side in every row and its rows
# twice (ImageMagick's default resource limits refuse to make a picture this large).
pics96=$(realpath -m "$pics/../12000x8000")
if [ ! -f "$pics96/.complete" ]; then
  mkdir -p "$pics96"
  python3 - "$pics/big.bmp" "$pics96/big.bmp" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
width, height = struct.unpack_from("<ii", data, 18)
offset = struct.unpack_from("<I", data, 10)[0]
stride, wide = (3 * width + 3) // 4 * 4, (6 * width + 3) // 4 * 4
header = bytearray(data[:54])
struct.pack_into("<I", header, 2, 54 + 2 * wide * height)
struct.pack_into("<ii", header, 18, 2 * width, 2 * height)
struct.pack_into("<I", header, 34, 2 * wide * height)
with open(sys.argv[2], "wb") as out:
    out.write(header)
    for _ in range(2):
        for y in range(height):
            row = data[offset + y * stride:offset + y * stride + 3 * width]
            out.write(row + row + bytes(wide - 6 * width))
PY
  touch "$pics96/.complete"
fi

source "$root/bench/timing.sh"
settle="sync -f $out"

echo "machine: $(nproc) cores for this process, $(grep -c ^processor /proc/cpuinfo) online," \
  "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "target folder: $out ($(df -T "$out" | awk 'NR == 2 {print $2}'))"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); medians of $repeats runs in turns"
echo "before: $before"
echo "after:  $after"
echo

format='%-14s %-34s %7s %7s %6s %7s %6s %12s %12s %9s\n'
printf "$format" job yardstick "yard s" "before" ratio "after" ratio "before nosync" "after nosync" "peak MiB"

job_row() {  # name yardstick-name yardstick-line tessaro-options source-name [first]
  # `first` runs before each of the row's command lines, inside its time.
  local name=$1 yard_name=$2 yard=$3 options=$4 source=$5 first=${6:-} t
  local ours_before="$before/cli/tessaro-batch $options $pics $out/before $source"
  local ours_after="$after/cli/tessaro-batch $options $pics $out/after $source"
  rm -rf "$out/before" "$out/after" "$out/ref" && mkdir -p "$out/before" "$out/after" "$out/ref"
  mapfile -t t < <(paired "$first$yard" "$first$ours_before" "$first$ours_after" \
    "${first}eatmydata $ours_before" "${first}eatmydata $ours_after")
  printf "$format" "$name" "$yard_name" "${t[0]}" "${t[1]}" "$(ratio "${t[1]}" "${t[0]}")" \
    "${t[2]}" "$(ratio "${t[2]}" "${t[0]}")" "$(ratio "${t[3]}" "${t[0]}")" \
    "$(ratio "${t[4]}" "${t[0]}")" "$(peak "$ours_after")"
}

job_row "JPEG->BMP" "djpeg -ppm -outfile T big.jpg" \
  "djpeg -ppm -outfile $out/ref/d.ppm $pics/big.jpg" "--to bmp" big.jpg
job_row "BMP->JPEG" "cjpeg -quality 90 -outfile T big.ppm" \
  "cjpeg -quality 90 -outfile $out/ref/c.jpg $pics/big.ppm" "--to jpeg" big.bmp
job_row "BMP->PCX" "cat big.bmp > /dev/null" "cat $pics/big.bmp > /dev/null" "--to pcx" big.bmp
job_row "JPEG->PCX" "djpeg -rgb big.jpg > /dev/null" "djpeg -rgb $pics/big.jpg > /dev/null" \
  "--to pcx --from jpeg" big.jpg
pics24=$pics
pics=$pics96
job_row "BMP->PCX 96MP" "cat big.bmp > /dev/null" "cat $pics/big.bmp > /dev/null" "--to pcx" big.bmp
pics=$pics24
# The same from a cold page cache: every run first drops the sources from it (dd's nocache),
# which costs all command lines of a row alike. A bottom-up bitmap is read from its end
# backwards, which the system's own read-ahead does not follow.
evict=""
for name in big.bmp big.ppm; do
  evict+="dd if=$pics/$name iflag=nocache count=0 status=none; "
done
job_row "BMP->JPEG cold" "cjpeg -quality 90 -outfile T big.ppm" \
  "cjpeg -quality 90 -outfile $out/ref/c.jpg $pics/big.ppm" "--to jpeg" big.bmp "$evict"
job_row "BMP->PCX cold" "cat big.bmp > /dev/null" "cat $pics/big.bmp > /dev/null" "--to pcx" \
  big.bmp "$evict"
echo
echo "ratio: ours / yardstick (medians); nosync: the same build under eatmydata, against the" \
  "same yardstick. Goals: JPEG->BMP <= 0.9, BMP->JPEG <= 0.9, BMP->PCX <= 1.3 with syncs."
