#!/usr/bin/env bash
# The private headers of QtWaylandClient, which the program's window frame for Wayland
# (platform/wayland) is compiled against. Debian 13 packages them (qt6-wayland-private-dev, in
# scripts/setup.sh's list); Debian 12 has no such package, so there they are taken from
# Debian's own source package of the installed QtWaylandClient, the exact version the library
# was built from. Only the headers are kept; nothing of the source package is built.
#   qt-wayland-private-headers.sh DEST
# leaves DEST/include/QtWaylandClient/VERSION/QtWaylandClient/private/*_p.h, the layout Qt
# installs private headers in (CMake looks there, platform/wayland/CMakeLists.txt). Where DEST
# already holds the headers of the installed version, or the release packages them, it does
# nothing. It reads Debian's mirror from the system's own apt sources and leaves those, and
# apt's own lists, untouched: the source entries live in a sources list of its own under DEST.
set -euo pipefail
# shellcheck source=scripts/release.sh
. "$(dirname "${BASH_SOURCE[0]}")/release.sh"

readonly dest=$1
readonly library=libqt6waylandclient6

# The release's own package holds the headers: nothing to fetch.
if dpkg-query -W -f='${Status}' qt6-wayland-private-dev 2>/dev/null |
  grep -q "install ok installed"; then
  exit 0
fi

source_package=$(dpkg-query -W -f='${source:Package}' "$library")
source_version=$(dpkg-query -W -f='${source:Version}' "$library")
# The upstream version names the headers' folder, as Qt's own private headers are named.
upstream=${source_version#*:}
upstream=${upstream%-*}
upstream=${upstream%%+*}
readonly include=$dest/include/QtWaylandClient/$upstream/QtWaylandClient/private
readonly stamp=$dest/include/.source-version
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$source_package=$source_version" ] &&
  [ -f "$include/qwaylandabstractdecoration_p.h" ]; then
  exit 0
fi

# The source entries of the release's own suites (CODENAME, CODENAME-updates,
# CODENAME-security), from the mirrors the system's binary entries name, and signed by Debian's
# archive keys; entries of other suites (third-party repositories) are left out.
apt_dir=$dest/apt
rm -rf "$apt_dir"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/download"
apt-get indextargets --format '$(TARGET_OF) $(SITE) $(RELEASE) $(COMPONENT)' |
  awk -v codename="$kDebianCodename" '
    $1 == "deb" && $4 == "main" && ($3 == codename || index($3, codename "-") == 1) {
      print "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] " $2 " " $3 " main"
    }' | sort -u >"$apt_dir/sources.list"
[ -s "$apt_dir/sources.list" ] || {
  echo "The system's apt sources name no suite of $kDebianCodename: the source package of" \
    "$library cannot be fetched" >&2
  exit 1
}

# apt downloads as its own user where it can.
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
  chown _apt "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/download"
fi
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o Dir::State::status=/var/lib/dpkg/status
)
apt-get "${apt_options[@]}" update -qq
(cd "$apt_dir/download" &&
  apt-get "${apt_options[@]}" source -qq --download-only "$source_package=$source_version") || {
  echo "The source package $source_package $source_version of the installed $library is not on" \
    "the mirrors the system's apt sources name; an upgrade of $library to the release's current" \
    "version may help" >&2
  exit 1
}

# Unpacked as Debian built it, its patches applied. apt has checked the files against the
# release's signed index; dpkg-source checks them against the .dsc again, and its warning that
# no keyring of Debian's uploaders is installed to check the .dsc's own signature is shown only
# if the unpacking fails.
unpacked=$apt_dir/unpacked
dpkg-source -x "$apt_dir/download/${source_package}_${source_version#*:}.dsc" "$unpacked" \
  >"$apt_dir/unpack.log" 2>&1 || {
  cat "$apt_dir/unpack.log" >&2
  exit 1
}
[ -d "$unpacked/src/client" ] || {
  echo "$source_package $source_version has no src/client" >&2
  exit 1
}

# The client library's private headers, in one folder as Qt installs them. The ones its build
# generates (the configuration, the protocol wrappers) are not in the source and stay missing:
# the frame needs only the two of the decoration plugin interface, which include none.
rm -rf "$dest/include"
mkdir -p "$include"
find "$unpacked/src/client" -name '*_p.h' -exec cp -t "$include" {} +
rm -rf "$apt_dir"
echo "$source_package=$source_version" >"$stamp"
echo "QtWaylandClient's private headers of $source_package $source_version: $include"
