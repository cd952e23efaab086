#!/usr/bin/env bash
# Kills tessaro-batch at random moments of a batch of tiny JPEGs to BMP and counts the hidden
# files ('.NAME.tessaro-...') each kill leaves in the target folder.
#
#   tests/kill_test.sh TESSARO_BATCH [RUNS [FILES]]
#
# Environment:
#   KILL_JOBS         the --jobs values to try (default "1 2")
#   KILL_FILESYSTEMS  where the target folder lies: "here" (a folder under TMPDIR), "ext4" (a
#                     loop device) and "exfat" (mount.exfat-fuse over an image); default "here".
#                     ext4 and exFAT need root, a loop device and FUSE.
#   KILL_SIGNALS      "term" for SIGTERM, SIGINT and SIGHUP at random (the run fails on any
#                     hidden file left), "kill" for SIGKILL (the leftovers are only counted), or
#                     both (default "term kill").
#   KILL_WITHIN_MS    draw the moments of the kills from the first this many milliseconds of a
#                     batch only (default: the whole batch), for slow filesystems.
#
# Each run starts from an empty target folder or from the full set of targets of an earlier run,
# in turns, so that both new targets and replacements are interrupted. The moment of each kill is
# drawn uniformly from the time a whole batch takes, measured first. Prints one line per
# filesystem, --jobs and signal family; exits 1 when a terminating signal left a hidden file, 77
# when a requested filesystem cannot be had here.
set -euo pipefail

batch=${1:?usage: kill_test.sh TESSARO_BATCH [RUNS [FILES]]}
runs=${2:-150}
files=${3:-3000}
jobs_list=${KILL_JOBS:-"1 2"}
filesystems=${KILL_FILESYSTEMS:-here}
signal_families=${KILL_SIGNALS:-"term kill"}
batch=$(realpath "$batch")

work=$(mktemp -d "${TMPDIR:-/tmp}/tessaro-kill-XXXXXX")
mounts=()
loops=()
cleanup() {
  local mount loop
  for mount in "${mounts[@]}"; do umount "$mount" 2>/dev/null || fusermount -u "$mount" 2>/dev/null || true; done
  # The FUSE daemon lets go of its device a moment after the unmount.
  sleep 1
  for loop in "${loops[@]}"; do losetup -d "$loop" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

skip() {
  echo "SKIP: $*" >&2
  exit 77
}

# The sources: one tiny JPEG made by cjpeg, copied FILES times.
mkdir "$work/quelle"
printf 'P6\n4 4\n255\n' >"$work/tiny.ppm"
head -c 48 /dev/urandom >>"$work/tiny.ppm"
cjpeg -quality 90 "$work/tiny.ppm" >"$work/tiny.jpg"
python3 - "$work/tiny.jpg" "$work/quelle" "$files" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
for i in range(int(sys.argv[3])):
    with open(f"{sys.argv[2]}/f{i:05d}.jpg", "wb") as f:
        f.write(data)
PY

# Makes a target folder on the named filesystem and sets `target` to it.
target_folder() {
  local fs=$1 image dir
  case $fs in
    here)
      mkdir -p "$work/ziel-here"
      target=$work/ziel-here
      ;;
    ext4)
      [ "$(id -u)" -eq 0 ] || skip "ext4 needs root for a loop device"
      command -v mkfs.ext4 >/dev/null || skip "mkfs.ext4 is missing"
      image=$work/ext4.img dir=$work/mnt-ext4
      truncate -s 256M "$image"
      mkfs.ext4 -q "$image"
      mkdir -p "$dir"
      local loop
      loop=$(losetup --find --show "$image" 2>/dev/null) || skip "no loop device"
      loops+=("$loop")
      mount "$loop" "$dir" || skip "cannot mount ext4"
      mounts+=("$dir")
      mkdir "$dir/ziel"
      target=$dir/ziel
      ;;
    exfat)
      command -v mkfs.exfat >/dev/null || skip "mkfs.exfat is missing"
      command -v mount.exfat-fuse >/dev/null || skip "mount.exfat-fuse is missing"
      [ -c /dev/fuse ] || skip "no /dev/fuse"
      image=$work/exfat.img dir=$work/mnt-exfat
      truncate -s 256M "$image"
      mkfs.exfat -q "$image" >/dev/null 2>&1 || mkfs.exfat "$image" >/dev/null
      mkdir -p "$dir"
      [ "$(id -u)" -eq 0 ] || skip "exFAT needs root for a loop device"
      local exfat_loop
      exfat_loop=$(losetup --find --show "$image" 2>/dev/null) || skip "no loop device"
      loops+=("$exfat_loop")
      mount.exfat-fuse "$exfat_loop" "$dir" >/dev/null 2>&1 || skip "cannot mount exFAT through FUSE"
      mounts+=("$dir")
      mkdir "$dir/ziel"
      target=$dir/ziel
      ;;
    *)
      echo "unknown filesystem $fs" >&2
      exit 2
      ;;
  esac
}

hidden_in() {
  find "$1" -maxdepth 1 -name '.*.tessaro-*' | wc -l
}

# A random number in [0, $1).
random_below() {
  echo $(((RANDOM * 32768 + RANDOM) % $1))
}

# Without job control a background job ignores SIGINT, and the batch would keep that; with it
# every job has its own process group and the signals' default actions.
set -m

failed=0
for fs in $filesystems; do
  target_folder "$fs"
  for jobs in $jobs_list; do
    # The time of a whole batch, in milliseconds, from an empty target folder.
    find "$target" -mindepth 1 -delete
    start=$(date +%s%N)
    "$batch" --to bmp --jobs "$jobs" "$work/quelle" "$target"
    full_ms=$((($(date +%s%N) - start) / 1000000 + 1))
    within_ms=$full_ms
    if [ -n "${KILL_WITHIN_MS:-}" ] && ((KILL_WITHIN_MS < full_ms)); then
      within_ms=$KILL_WITHIN_MS
    fi
    for family in $signal_families; do
      runs_with_leftovers=0 leftovers=0 killed=0 incomplete=0
      for ((run = 0; run < runs; run++)); do
        if ((run % 2 == 0)); then
          find "$target" -mindepth 1 -delete
        fi
        if [ "$family" = term ]; then
          signals=(TERM INT HUP)
          signal=${signals[$(random_below 3)]}
        else
          signal=KILL
        fi
        delay_ms=$(random_below "$within_ms")
        "$batch" --to bmp --jobs "$jobs" "$work/quelle" "$target" 2>/dev/null &
        pid=$!
        sleep "$(printf '0.%03d' $((delay_ms % 1000)))"
        sleep $((delay_ms / 1000))
        kill -s "$signal" "$pid" 2>/dev/null || true
        status=0
        wait "$pid" 2>/dev/null || status=$?
        if ((status == 128 + $(kill -l "$signal"))); then
          killed=$((killed + 1))
        fi
        left=$(hidden_in "$target")
        if ((left > 0)); then
          runs_with_leftovers=$((runs_with_leftovers + 1))
          leftovers=$((leftovers + left))
          find "$target" -maxdepth 1 -name '.*.tessaro-*' -delete
        fi
        # A file of a target name is a complete BMP: 4 x 4 x 24 bits is 102 bytes.
        if [ -n "$(find "$target" -maxdepth 1 -name 'f*.bmp' ! -size 102c | head -n 1)" ]; then
          incomplete=$((incomplete + 1))
        fi
      done
      echo "$fs --jobs $jobs $family: $runs runs ($killed ended by the signal, a whole batch takes ${full_ms} ms, killed within ${within_ms} ms):" \
        "$runs_with_leftovers runs left $leftovers hidden files; $incomplete runs left an incomplete target"
      if [ "$family" = term ] && ((runs_with_leftovers > 0)); then
        failed=1
      fi
      if ((incomplete > 0)); then
        failed=1
      fi
    done
  done
done
exit $failed
