# shellcheck shell=bash
# Sourced by the other scripts: which Debian release this machine runs, and the versions of the
# tools whose package names carry it. Only Debian 12 (bookworm) and Debian 13 (trixie) are known:
# on any other system the sourcing script stops with a message, since the package names and the
# compiler versions below would be guesses there.
#
#   kDebianRelease  12 or 13
#   kDebianCodename bookworm or trixie
#   kClangVersion   the release's own clang, clang-tidy and compiler-rt (14 on 12, 19 on 13)
#
# TESSARO_OS_RELEASE names another os-release file, to check the choice without that system.

TessaroReadRelease() {
  local file=${TESSARO_OS_RELEASE:-/etc/os-release}
  if [ ! -r "$file" ]; then
    echo "Cannot read $file: Tessaro is built on Debian 12 (bookworm) or Debian 13 (trixie)." >&2
    return 2
  fi
  # In a subshell, so that the file's names stay out of the calling script.
  local id codename version
  read -r id codename version < <(
    # shellcheck disable=SC1090
    . "$file"
    echo "${ID:-?} ${VERSION_CODENAME:-?} ${VERSION_ID:-?}"
  )
  case "$id:$codename:$version" in
    debian:bookworm:* | debian:?:12) kDebianRelease=12 kDebianCodename=bookworm kClangVersion=14 ;;
    debian:trixie:* | debian:?:13) kDebianRelease=13 kDebianCodename=trixie kClangVersion=19 ;;
    *)
      echo "Unknown release (ID=$id VERSION_CODENAME=$codename VERSION_ID=$version in $file):" \
        "Tessaro is built and tested on Debian 12 (bookworm) and Debian 13 (trixie) only." >&2
      return 2
      ;;
  esac
  # shellcheck disable=SC2034 # read by the scripts that source this one
  readonly kDebianRelease kDebianCodename kClangVersion
}
TessaroReadRelease || exit 2
