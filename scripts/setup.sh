#!/usr/bin/env bash
# Installs the packages that building, running and testing Tessaro need on Debian 12 or
# Debian 13 (scripts/release.sh tells which and refuses any other), then configures and builds
# the project. Safe to run again: apt-get only installs what is missing and the build is
# incremental.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/release.sh
. "$root/scripts/release.sh"

readonly kPackages=(
  # compiler and build
  g++ cmake ninja-build pkg-config
  # JPEG codec and the window toolkit
  libjpeg62-turbo-dev qt6-base-dev qt6-qpa-plugins fonts-liberation2 fonts-dejavu-core
  # the collator that sorts names as a person reads them
  libicu-dev
  # the mount table and its changes, for the drive boxes (libmount's pkg-config file asks for
  # libblkid's)
  libmount-dev libblkid-dev
  # test runner and the independent oracles the tests compare against
  googletest libgtest-dev libjpeg-turbo-progs netpbm imagemagick python3 python3-pil
  # a real X server for screenshots, and the desktop-file checkers
  xvfb x11-apps xdotool desktop-file-utils appstream
  # the well-formedness check of the scalable icon
  libxml2-utils
  # sanitizers and fuzzing, with the release's own clang (14 on Debian 12, 19 on Debian 13)
  "clang-$kClangVersion" "libclang-rt-$kClangVersion-dev"
  # the Debian package and its checks: dpkg-shlibdeps, lintian, the manual-page formatters
  # (groff, man, lexgrog) and file for the stripped binaries
  dpkg-dev lintian groff-base man-db file
  # static analysis (scripts/tidy.sh) and the hardening check of the binaries
  "clang-tidy-$kClangVersion" devscripts
  # desktop sessions: native Wayland (and a headless Weston to test it), a window manager for
  # window manners, Qt's own texts in German
  qt6-wayland weston openbox x11-utils qt6-translations-l10n
  # GNOME's classic window manager, whose frames draw the buttons the windows' hints ask for
  metacity
  # the program's own window frame under Wayland: a plugin of Qt's wayland platform
  qt6-wayland-dev qt6-base-private-dev
  # the window as a screen reader sees it, over the real AT-SPI bus, also under Qt's GTK
  # platform theme, as GNOME starts it
  at-spi2-core python3-pyatspi dbus-x11 qt6-gtk-platformtheme
  # real file systems in tests: FAT and exFAT through FUSE
  fuse3 fusefat dosfstools exfat-fuse exfatprogs
  # the system calls of a batch, traced to check its syncs before its names
  strace
  # power cuts as file-system test suites make them: XFS and ext4 loop images shut down without
  # flushing their log (xfs_io -x -c shutdown), then mounted again
  xfsprogs e2fsprogs util-linux
  # existing engines that spread one batch over many runs and hosts, and what their tests
  # start: sshds in network namespaces, a Slurm cluster of one node; GNU time for the peak
  # memory of the benchmarks
  parallel openssh-server openssh-client iproute2 slurmctld slurmd slurm-client munge time
  # benchmarks only: the yardstick of what durability costs (syncs made no-ops); no test uses it
  eatmydata
  # a root of the other Debian release, to run the suite there (scripts/debian-root.sh)
  debootstrap
)

# Packages of one release only. Every name above is the same on both: the 64-bit time
# transition of Debian 13 renamed the libraries' run-time packages (libqt6core6 became
# libqt6core6t64), which the -dev packages above pull in under their release's names.
case $kDebianRelease in
  12) kReleasePackages=() ;;
  13)
    kReleasePackages=(
      # Qt's private headers of the Wayland client (Debian 13 only; Debian 12 has no such package)
      qt6-wayland-private-dev
    )
    ;;
esac

missing=()
for package in "${kPackages[@]}" "${kReleasePackages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

build_dir=${TESSARO_BUILD_DIR:-"$root/build"}
"$root/scripts/qt-wayland-private-headers.sh" "$build_dir/qt-wayland-private"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${TESSARO_BUILD_TYPE:-RelWithDebInfo} \
  "$@"
cmake --build "$build_dir"
