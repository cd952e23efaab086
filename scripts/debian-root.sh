#!/usr/bin/env bash
# Runs the suite (or any command) in a root of the other Debian release: Debian 13 on a Debian 12
# machine, Debian 12 on a Debian 13 one, made by debootstrap from Debian's own packages.
#
#   scripts/debian-root.sh [--release 12|13] [-- COMMAND...]
#
# Without a command it runs `scripts/test.sh` inside, as a new user of that release would; any
# arguments before `--` that are not --release go to test.sh (`scripts/debian-root.sh --ci`).
# Must run as root (debootstrap, chroot and the mounts below need it).
#
# The root is made once and kept in $TESSARO_ROOT_CACHE/<codename> (default /var/tmp/tessaro-
# roots), so a second run only installs what set-up finds missing and builds incrementally. The
# mirror is the one this machine's apt sources name, never a fixed host.
#
# Inside, the command gets a mount namespace and a pid namespace of its own, with its root a
# mount point, a fresh /proc, the machine's /sys and /dev (its devices, for loop devices and
# FUSE) with a pty instance of its own at /dev/pts, and fresh /dev/shm, /run and /tmp; it shares
# the machine's network, so apt reaches the mirror and the tests make their own network
# namespaces. The checkout is bound in at its own path, and the
# builds go to build-<codename>, build-sanitize-<codename> and build-fuzz-<codename> in it, apart
# from the machine's own. TESSARO_TEST_JOBS and CMAKE_BUILD_PARALLEL_LEVEL are passed in.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/release.sh
. "$root/scripts/release.sh"

release=$((kDebianRelease == 12 ? 13 : 12))
args=()
command=()
while (($#)); do
  case $1 in
    --release)
      release=${2:?--release needs 12 or 13}
      shift
      ;;
    --)
      shift
      command=("$@")
      break
      ;;
    *) args+=("$1") ;;
  esac
  shift
done
case $release in
  12 | bookworm) codename=bookworm ;;
  13 | trixie) codename=trixie ;;
  *)
    echo "Unknown release $release: the roots are Debian 12 (bookworm) or 13 (trixie)." >&2
    exit 2
    ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  echo "scripts/debian-root.sh needs root (debootstrap, chroot, mounts): run it with sudo." >&2
  exit 2
fi
if ((${#command[@]} == 0)); then
  command=("$root/scripts/test.sh" "${args[@]}")
fi

# The first Debian archive and security archive this machine's apt sources name, in either
# format (one-line .list, deb822 .sources).
MirrorOf() {
  local want=$1
  local files=() file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && files+=("$file")
  done
  ((${#files[@]})) || return 0
  awk -v want="$want" '
    function consider(uri, suites,   n, s, i) {
      n = split(suites, s, " ")
      for (i = 1; i <= n; i++) {
        security = s[i] ~ /-security$/
        if ((want == "security") == security && s[i] !~ /-(updates|backports|proposed-updates)$/) {
          print uri
          found = 1
          exit
        }
      }
    }
    # One-line format: deb [options] URI SUITE COMPONENTS...
    $1 == "deb" {
      i = 2
      if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
      consider($i, $(i + 1))
    }
    # deb822: a stanza of Types, URIs, Suites; an empty line ends it.
    /^Types:/ { types = $0 }
    /^URIs:/ { uris = $2 }
    /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
    /^[ \t]*$/ { if (types ~ /[ \t]deb([ \t]|$)/ && uris != "") consider(uris, suites); types = uris = suites = "" }
    END { if (!found && types ~ /[ \t]deb([ \t]|$)/ && uris != "") consider(uris, suites) }
  ' "${files[@]}"
}
mirror=$(MirrorOf archive)
security=$(MirrorOf security)
if [ -z "$mirror" ]; then
  echo "No Debian archive in /etc/apt/sources.list or /etc/apt/sources.list.d/: the root is made from the mirror this machine uses." >&2
  exit 2
fi

cache=${TESSARO_ROOT_CACHE:-/var/tmp/tessaro-roots}
target=$cache/$codename
if [ ! -e "$target/.tessaro-root-ready" ]; then
  command -v debootstrap >/dev/null || {
    echo "debootstrap is missing (scripts/setup.sh installs it)." >&2
    exit 2
  }
  echo "== making a Debian $release ($codename) root in $target from $mirror ($(date -u +%H:%M:%S))"
  rm -rf "$target"
  mkdir -p "$cache"
  debootstrap --variant=minbase "$codename" "$target" "$mirror"
  {
    echo "deb $mirror $codename main"
    echo "deb $mirror $codename-updates main"
    [ -z "$security" ] || echo "deb $security $codename-security main"
  } >"$target/etc/apt/sources.list"
  # Packages install without starting their services (sshd, munge, Slurm, D-Bus): the tests
  # start their own, each in its own place.
  printf '#!/bin/sh\nexit 101\n' >"$target/usr/sbin/policy-rc.d"
  chmod 755 "$target/usr/sbin/policy-rc.d"
  touch "$target/.tessaro-root-ready"
fi

echo "== in the Debian $release root: ${command[*]} ($(date -u +%H:%M:%S))"
# The mounts live in a namespace of their own and go with it; nothing stays mounted on the host.
exec unshare --mount --pid --fork --propagation private bash -c '
  set -e
  r=$1 checkout=$2 codename=$3
  shift 3
  # The root a mount point of its own, so that "/" inside is one: ip netns and the tests that
  # make their own mount namespaces change the propagation of "/".
  mount --bind "$r" "$r"
  mount -t proc proc "$r/proc"
  # With its submounts: Slurm'"'"'s daemons need the cgroup file system under /sys/fs/cgroup.
  mount --rbind /sys "$r/sys"
  mount --rbind /dev "$r/dev"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$r/dev/pts"
  mount --bind "$r/dev/pts/ptmx" "$r/dev/ptmx"
  mount -t tmpfs -o mode=1777 tmpfs "$r/dev/shm"
  mount -t tmpfs -o mode=0755 tmpfs "$r/run"
  mount -t tmpfs -o mode=1777 tmpfs "$r/tmp"
  mkdir -p "$r$checkout"
  mount --bind "$checkout" "$r$checkout"
  cp /etc/resolv.conf "$r/etc/resolv.conf" 2>/dev/null || true
  exec chroot "$r" /usr/bin/env -i HOME=/root TERM="${TERM:-xterm}" LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    TESSARO_BUILD_DIR="$checkout/build-$codename" \
    TESSARO_SANITIZE_BUILD_DIR="$checkout/build-sanitize-$codename" \
    TESSARO_FUZZ_BUILD_DIR="$checkout/build-fuzz-$codename" \
    ${TESSARO_TEST_JOBS:+TESSARO_TEST_JOBS="$TESSARO_TEST_JOBS"} \
    ${CMAKE_BUILD_PARALLEL_LEVEL:+CMAKE_BUILD_PARALLEL_LEVEL="$CMAKE_BUILD_PARALLEL_LEVEL"} \
    bash -c "cd \"\$0\" && exec \"\$@\"" "$checkout" "$@"
' _ "$target" "$root" "$codename" "${command[@]}"
