#!/usr/bin/env bash
# The conversions and the nothing-lost rules on the file systems users keep pictures on: a FAT
# image through fusefat and an exFAT image on a loop device through exfat-fuse, each against the
# same run into an ordinary folder. Both are case-insensitive, so they also show that --jobs 2
# reads an earlier target under another letter case as the one-by-one run does.
#
#   tests/filesystem_test.sh TESSARO_BATCH CORPUS_DIR
#
# Exits 77 (skipped) only where /dev/fuse is missing or cannot be used; a missing loop device
# skips the exFAT half alone, with its reason. TESSARO_FS_24MP=1 adds JPEG to BMP of a
# 24-megapixel picture onto the FAT image, compared with the same onto an ordinary folder; it
# writes 72 MB through fusefat, which takes about a minute, so the suite leaves it out.
set -uo pipefail

readonly batch=$1
readonly corpus=$2
readonly kSkipped=77

work=$(mktemp -d)
mounts=()
loops=()
cleanup() {
  local dir dev
  for dir in "${mounts[@]}"; do
    fusermount -u "$dir" 2>/dev/null || fusermount3 -u "$dir" 2>/dev/null || umount "$dir" 2>/dev/null
  done
  for dev in "${loops[@]}"; do
    losetup -d "$dev" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

if [ ! -c /dev/fuse ] || [ ! -r /dev/fuse ] || [ ! -w /dev/fuse ]; then
  echo "SKIP: /dev/fuse is missing or not usable here; no FUSE file system can be mounted"
  exit $kSkipped
fi
for tool in fusefat mkfs.fat mkfs.exfat mount.exfat-fuse fusermount cjpeg; do
  command -v "$tool" >/dev/null || {
    echo "FAIL: $tool is missing (scripts/setup.sh installs it)"
    exit 1
  }
done

failures=0
passes=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
pass() {
  passes=$((passes + 1))
}

# Waits until a FUSE mount is in place (the daemons return before the kernel shows it).
wait_for_mount() {
  local dir=$1 tries=0
  until mountpoint -q "$dir"; do
    tries=$((tries + 1))
    [ $tries -gt 100 ] && return 1
    sleep 0.1
  done
}

# The source pictures, on an ordinary folder: a 24-bit and an 8-bit bitmap, a colour and a gray
# JPEG, and damaged files of both kinds.
src=$work/src
mkdir -p "$src"
/usr/bin/python3 - "$src" <<'EOF' || exit 1
import sys
from PIL import Image
out = sys.argv[1]
w, h = 1203, 801
rgb = Image.new("RGB", (w, h))
rgb.putdata([((x * 255) // w, (y * 255) // h, ((x ^ y) * 7) & 255) for y in range(h) for x in range(w)])
rgb.save(out + "/farbe.bmp")
rgb.convert("L").convert("P").save(out + "/palette.bmp")
EOF
cjpeg -quality 85 -outfile "$src/foto.jpg" "$src/farbe.bmp"
cp "$corpus/jpeg/libjpeg-turbo/testimggray.jpg" "$src/grau.jpg"
printf 'BM\1\2\3' >"$src/kaputt.bmp"
printf 'BM\0\0' >"$src/kaputt.jpg"

# One conversion into `target`: exit status and error text in $status and $errors.
run() {
  local errfile=$work/err
  "$batch" "$@" 2>"$errfile"
  status=$?
  errors=$(cat "$errfile")
}

# Every file of a folder with its checksum, hidden files included, sorted.
listing() {
  (cd "$1" && find . -mindepth 1 -print0 | sort -z | xargs -0 -r sha256sum 2>/dev/null) || true
}

# The conversions into `fs` (a folder on the file system under test) and into an ordinary
# folder give the same bytes, with the target on that file system and with source and target
# both there.
check_conversions() {
  local name=$1 fs=$2
  local reference=$work/reference-$name
  local conversions=(
    "--to jpeg farbe.bmp palette.bmp"
    "--to bmp foto.jpg grau.jpg"
    "--to pcx --seed 5 farbe.bmp palette.bmp"
    "--to pcx --from jpeg --seed 5 foto.jpg grau.jpg"
  )
  local conversion
  for conversion in "${conversions[@]}"; do
    local words=($conversion)
    local options=() names=() word
    for word in "${words[@]}"; do
      case $word in
        *.bmp | *.jpg) names+=("$word") ;;
        *) options+=("$word") ;;
      esac
    done
    rm -rf "$reference" "$fs/ziel"
    mkdir -p "$reference" "$fs/ziel"
    run "${options[@]}" "$src" "$reference" "${names[@]}"
    [ "$status" -eq 0 ] || fail "$name: $conversion into an ordinary folder: $status $errors"
    run "${options[@]}" "$src" "$fs/ziel" "${names[@]}"
    if [ "$status" -ne 0 ]; then
      fail "$name: $conversion: exit $status, \"$errors\""
    elif [ "$(listing "$fs/ziel")" != "$(listing "$reference")" ]; then
      fail "$name: $conversion: the targets differ from those in an ordinary folder"
    else
      pass
    fi
    # Source and target in one folder of the file system under test.
    rm -rf "$fs/beide"
    mkdir -p "$fs/beide"
    local n
    for n in "${names[@]}"; do cp "$src/$n" "$fs/beide/"; done
    run "${options[@]}" --jobs 2 "$fs/beide" "$fs/beide" "${names[@]}"
    if [ "$status" -ne 0 ]; then
      fail "$name: $conversion within the file system: exit $status, \"$errors\""
    else
      local same=1
      for n in $(cd "$reference" && ls); do
        cmp -s "$reference/$n" "$fs/beide/$n" || same=0
      done
      [ $same -eq 1 ] && pass || fail "$name: $conversion within the file system: other bytes"
    fi
  done
}

# A failing conversion leaves no target and no temporary file, and an older file of the
# target's name stays as it was: a damaged source of each kind, and a write the file-size
# limit refuses halfway.
check_nothing_lost() {
  local name=$1 fs=$2
  local dir=$fs/verlust
  rm -rf "$dir"
  mkdir -p "$dir"
  printf 'alt' >"$dir/kaputt.jpg"
  printf 'alt' >"$dir/kaputt.bmp"
  printf 'alt' >"$dir/farbe.jpg"
  printf 'alt' >"$dir/foto.bmp"
  local before
  before=$(listing "$dir")
  local cases=(
    "--to jpeg|kaputt.bmp|Stream-Read-Fehler."
    "--to bmp|kaputt.jpg|JPEG-Fehler #52."
    "--to pcx --seed 1|kaputt.bmp|Stream-Read-Fehler."
    "--to jpeg|farbe.bmp|Stream-Write-Fehler.|ulimit -f 8"
    "--to bmp|foto.jpg|Stream-Write-Fehler.|ulimit -f 8"
  )
  local entry
  for entry in "${cases[@]}"; do
    IFS='|' read -r options file expected limit <<<"$entry"
    local errfile=$work/err
    (
      trap '' XFSZ
      ${limit:+$limit}
      exec "$batch" $options "$src" "$dir" "$file"
    ) 2>"$errfile"
    status=$?
    errors=$(cat "$errfile")
    # None of these messages names the file, so a second line does.
    expected=$(printf '%s\nDatei: %s' "$expected" "$file")
    if [ "$status" -ne 1 ] || [ "$errors" != "$expected" ]; then
      fail "$name: $options $file ${limit:+($limit)}: exit $status, \"$errors\", not \"$expected\""
    elif [ "$(listing "$dir")" != "$before" ]; then
      fail "$name: $options $file ${limit:+($limit)} left the folder changed:"
      diff <(echo "$before") <(listing "$dir") | sed 's/^/    /'
    else
      pass
    fi
  done
}

# Case-insensitive folders: to JPEG, "a.bmp" writes "a.jpg", which is the file the list then
# reads as "A.JPG" (a bitmap until then). One by one that reads the new JPEG and fails; side by
# side must fail the same way and leave the same files.
#
# exfat-fuse answers a name that the kernel looked up within the last second (FUSE's entry
# timeout) with the file it had before another spelling replaced it, so there even the one-by-one
# run reads the old bitmap when "A.JPG" was looked up just before. Both runs therefore start with
# every name looked up, and on exFAT only their sameness is required.
check_letter_case() {
  local name=$1 fs=$2
  local outcome=()
  local untouched=$work/unberuehrt
  rm -rf "$untouched" && mkdir -p "$untouched"
  cp "$src/farbe.bmp" "$untouched/a.bmp"
  cp "$src/palette.bmp" "$untouched/A.JPG"
  local jobs
  for jobs in 1 2; do
    local dir=$fs/fall$jobs
    rm -rf "$dir"
    mkdir -p "$dir"
    cp "$src/farbe.bmp" "$dir/a.bmp"
    cp "$src/palette.bmp" "$dir/A.JPG"
    stat "$dir/a.bmp" "$dir/a.jpg" "$dir/A.JPG" "$dir/A.jpg" >/dev/null 2>&1
    run --to jpeg --jobs $jobs "$dir" "$dir" a.bmp A.JPG
    outcome+=("$status $errors $(listing "$dir")")
  done
  if [ "${outcome[0]}" != "${outcome[1]}" ]; then
    fail "$name: --jobs 2 ends otherwise than --jobs 1 in a case-insensitive folder"
  elif [ "$name" = fat ] && replaces_by_rename "$fs" &&
    [[ ${outcome[0]} != "1 Bitmap ist ungültig."* ]]; then
    fail "$name: the case-insensitive list did not fail as one by one must: ${outcome[0]:0:80}"
  elif [ "$name" = fat ] && ! replaces_by_rename "$fs" &&
    [ "${outcome[0]}" != "1 $(printf 'Stream-Write-Fehler.\nDatei: a.bmp') $(listing "$untouched")" ]; then
    fail "$name: where no file can be replaced, the first target did not fail with the old files kept: ${outcome[0]:0:80}"
  else
    pass
  fi
}

# Whether rename() onto an existing file replaces it, as POSIX has it. fusefat 0.3 (Debian 13)
# refuses with EEXIST and has no RENAME_EXCHANGE either, so no existing file can be replaced
# whole there: a batch must fail on such a target and keep the old file (fusefat 0.1a of
# Debian 12 replaces).
replaces_by_rename() {
  local dir=$1/umbenennen
  rm -rf "$dir" && mkdir -p "$dir" && echo alt >"$dir/ziel" && echo neu >"$dir/neu" &&
    mv -T "$dir/neu" "$dir/ziel" 2>/dev/null && [ "$(cat "$dir/ziel")" = neu ]
  local replaced=$?
  rm -rf "$dir"
  return $replaced
}

check_all() {
  check_conversions "$@"
  check_nothing_lost "$@"
}

# JPEG to BMP of a picture larger than one band onto a file system that only writes in order
# parks its bands in a scratch file in the temporary folder. An empty TMPDIR is no TMPDIR (as
# for mktemp); a missing one, or one that is a file, is one German message whatever --jobs
# says, with no library text, and leaves no target.
check_temporary_folder() {
  local name=$1 fs=$2
  local dir=$fs/tmpdir reference=$work/reference-tmpdir
  rm -rf "$reference" && mkdir -p "$reference"
  run --to bmp "$src" "$reference" foto.jpg
  printf 'x' >"$work/keine-mappe"
  local tmpdir jobs
  for tmpdir in "" "$work/fehlt" "$work/keine-mappe"; do
    for jobs in 1 4; do
      rm -rf "$dir" && mkdir -p "$dir"
      local errfile=$work/err
      TMPDIR=$tmpdir "$batch" --to bmp --jobs $jobs "$src" "$dir" foto.jpg grau.jpg 2>"$errfile"
      status=$?
      errors=$(cat "$errfile")
      local expected="Temporärer Ordner $tmpdir kann nicht geöffnet werden."
      if [ -z "$tmpdir" ]; then
        if [ "$status" -ne 0 ] || ! cmp -s "$dir/foto.bmp" "$reference/foto.bmp"; then
          fail "$name: empty TMPDIR, --jobs $jobs: exit $status, \"$errors\""
        else
          pass
        fi
      elif [ "$status" -ne 1 ] || [ "$errors" != "$expected" ]; then
        fail "$name: TMPDIR=$tmpdir, --jobs $jobs: exit $status, \"$errors\", not \"$expected\""
      elif [ -n "$(ls -A "$dir")" ]; then
        fail "$name: TMPDIR=$tmpdir, --jobs $jobs left $(ls -A "$dir" | head -n 3)"
      else
        pass
      fi
    done
  done
  rm -rf "$dir"
}

# JPEG to BMP of a 24-megapixel picture: the same bytes onto the file system as onto an
# ordinary folder.
check_big_picture() {
  local name=$1 fs=$2
  local big=$work/gross
  mkdir -p "$big/ziel" "$fs/gross"
  /usr/bin/python3 - "$big/gross.ppm" <<'EOF'
import sys
w, h = 6000, 4000
base = bytes((x * 255 // w) & 255 for x in range(w))
row = bytearray(3 * w)
with open(sys.argv[1], "wb") as f:
    f.write(b"P6\n%d %d\n255\n" % (w, h))
    for y in range(h):
        row[0::3] = base
        row[1::3] = bytes([(y * 255 // h) & 255]) * w
        row[2::3] = bytes(((x + y) // 31) & 255 for x in range(w))
        f.write(row)
EOF
  cjpeg -quality 90 -outfile "$big/gross.jpg" "$big/gross.ppm"
  rm -f "$big/gross.ppm"
  run --to bmp "$big" "$big/ziel" gross.jpg
  [ "$status" -eq 0 ] || fail "$name: 24 MP JPEG to BMP into an ordinary folder: $errors"
  run --to bmp "$big" "$fs/gross" gross.jpg
  if [ "$status" -ne 0 ]; then
    fail "$name: 24 MP JPEG to BMP: exit $status, \"$errors\""
  elif ! cmp -s "$big/ziel/gross.bmp" "$fs/gross/gross.bmp"; then
    fail "$name: 24 MP JPEG to BMP: other bytes than in an ordinary folder"
  else
    pass
  fi
  rm -rf "$big" "$fs/gross"
}

# The usual folder first: what the other two are compared with must hold there.
plain=$work/plain
mkdir -p "$plain"
check_all ordinary "$plain"

# FAT through fusefat.
truncate -s 256M "$work/fat.img"
mkfs.fat -F 32 -n TESSARO "$work/fat.img" >/dev/null
mkdir -p "$work/fat"
if fusefat -o rw+ "$work/fat.img" "$work/fat" >/dev/null 2>&1 && wait_for_mount "$work/fat"; then
  mounts+=("$work/fat")
  check_all fat "$work/fat"
  check_letter_case fat "$work/fat"
  check_temporary_folder fat "$work/fat"
  [ "${TESSARO_FS_24MP:-0}" = 1 ] && check_big_picture fat "$work/fat"
else
  fail "fat: fusefat could not mount the image"
fi

# exFAT on a loop device through exfat-fuse.
truncate -s 96M "$work/exfat.img"
mkfs.exfat -L TESSARO "$work/exfat.img" >/dev/null
if [ ! -e /dev/loop-control ] || ! loop=$(losetup -f --show "$work/exfat.img" 2>/dev/null); then
  echo "SKIP exfat: no loop device can be set up here (/dev/loop-control or a free /dev/loopN missing)"
else
  loops+=("$loop")
  mkdir -p "$work/exfat"
  if mount.exfat-fuse "$loop" "$work/exfat" >/dev/null 2>&1 && wait_for_mount "$work/exfat"; then
    mounts+=("$work/exfat")
    check_all exfat "$work/exfat"
    check_letter_case exfat "$work/exfat"
  else
    fail "exfat: mount.exfat-fuse could not mount $loop"
  fi
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
