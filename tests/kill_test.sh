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
#   KILL_TMPDIR       where the temporary folder lies: "inherit" (TMPDIR as it is, the default)
#                     or "exfat" (a folder on an exFAT image of its own through FUSE, which has
#                     no unnamed files, so scratch files are made under a name). With "exfat"
#                     the sources are pictures larger than one band of rows, so that JPEG to
#                     BMP onto a file system that only writes in order (KILL_FILESYSTEMS=exfat)
#                     needs its scratch file; every entry a run leaves in that folder counts
#                     as a leftover, as a hidden target does.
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

# The sources: one JPEG made by cjpeg, copied FILES times: 4 x 4 pixels, or 1024 x 400 (two
# bands of rows) where the scratch file is under test. A complete target has `target_bytes`.
scratch_tmpdir=${KILL_TMPDIR:-inherit}
if [ "$scratch_tmpdir" = exfat ]; then
  width=1024 height=400
else
  width=4 height=4
fi
target_bytes=$((54 + (3 * width + 3) / 4 * 4 * height))
mkdir "$work/quelle"
printf 'P6\n%d %d\n255\n' "$width" "$height" >"$work/tiny.ppm"
head -c $((3 * width * height)) /dev/urandom >>"$work/tiny.ppm"
cjpeg -quality 90 "$work/tiny.ppm" >"$work/tiny.jpg"
python3 - "$work/tiny.jpg" "$work/quelle" "$files" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
for i in range(int(sys.argv[3])):
    with open(f"{sys.argv[2]}/f{i:05d}.jpg", "wb") as f:
        f.write(data)
PY

# Mounts a new exFAT image of 256 MiB through FUSE at `dir`.
mount_exfat() {
  local image=$1 dir=$2
  command -v mkfs.exfat >/dev/null || skip "mkfs.exfat is missing"
  command -v mount.exfat-fuse >/dev/null || skip "mount.exfat-fuse is missing"
  [ -c /dev/fuse ] || skip "no /dev/fuse"
  truncate -s 256M "$image"
  mkfs.exfat -q "$image" >/dev/null 2>&1 || mkfs.exfat "$image" >/dev/null
  mkdir -p "$dir"
  [ "$(id -u)" -eq 0 ] || skip "exFAT needs root for a loop device"
  local exfat_loop
  exfat_loop=$(losetup --find --show "$image" 2>/dev/null) || skip "no loop device"
  loops+=("$exfat_loop")
  mount.exfat-fuse "$exfat_loop" "$dir" >/dev/null 2>&1 || skip "cannot mount exFAT through FUSE"
  mounts+=("$dir")
}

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
      mount_exfat "$work/exfat.img" "$work/mnt-exfat"
      mkdir "$work/mnt-exfat/ziel"
      target=$work/mnt-exfat/ziel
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

# The temporary folder of the batches: TMPDIR as it is, or a folder on an exFAT image.
run_env=()
scratch=""
case $scratch_tmpdir in
  inherit) ;;
  exfat)
    mount_exfat "$work/tmp-exfat.img" "$work/mnt-tmp"
    scratch=$work/mnt-tmp/tmp
    mkdir "$scratch"
    run_env=(env TMPDIR="$scratch")
    ;;
  *)
    echo "unknown KILL_TMPDIR $scratch_tmpdir" >&2
    exit 2
    ;;
esac

# What a run left in the temporary folder under test. An unlinked file that FUSE still keeps as
# .fuse_hidden* goes when the daemon hears that the process has closed it, a moment later.
scratch_left() {
  [ -n "$scratch" ] || {
    echo 0
    return
  }
  local tries=0
  while [ -n "$(find "$scratch" -mindepth 1 -maxdepth 1 -name '.fuse_hidden*' | head -n 1)" ] &&
    ((tries < 20)); do
    sleep 0.05
    tries=$((tries + 1))
  done
  find "$scratch" -mindepth 1 -maxdepth 1 | wc -l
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
    "${run_env[@]}" "$batch" --to bmp --jobs "$jobs" "$work/quelle" "$target"
    full_ms=$((($(date +%s%N) - start) / 1000000 + 1))
    within_ms=$full_ms
    if [ -n "${KILL_WITHIN_MS:-}" ] && ((KILL_WITHIN_MS < full_ms)); then
      within_ms=$KILL_WITHIN_MS
    fi
    for family in $signal_families; do
      runs_with_leftovers=0 leftovers=0 killed=0 incomplete=0 scratch_runs=0 scratch_files=0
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
        "${run_env[@]}" "$batch" --to bmp --jobs "$jobs" "$work/quelle" "$target" 2>/dev/null &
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
        left=$(scratch_left)
        if ((left > 0)); then
          scratch_runs=$((scratch_runs + 1))
          scratch_files=$((scratch_files + left))
          find "$scratch" -mindepth 1 -delete
        fi
        # A file of a target name is a complete BMP.
        if [ -n "$(find "$target" -maxdepth 1 -name 'f*.bmp' ! -size "${target_bytes}c" | head -n 1)" ]; then
          incomplete=$((incomplete + 1))
        fi
      done
      echo "$fs --jobs $jobs $family: $runs runs ($killed ended by the signal, a whole batch takes ${full_ms} ms, killed within ${within_ms} ms):" \
        "$runs_with_leftovers runs left $leftovers hidden files; $incomplete runs left an incomplete target${scratch:+;}" \
        "${scratch:+$scratch_runs runs left $scratch_files files in the temporary folder on exFAT}"
      if [ "$family" = term ] && ((runs_with_leftovers + scratch_runs > 0)); then
        failed=1
      fi
      if ((incomplete > 0)); then
        failed=1
      fi
    done
  done
done
exit $failed
