#!/usr/bin/env bash
# The Debian package, built by CPack from the already built tree and checked as a user and
# lintian see it. Three steps share one package in WORK_DIR:
#   tests/package_test.sh build    BUILD_DIR WORK_DIR VERSION
#   tests/package_test.sh contents BUILD_DIR WORK_DIR VERSION CORPUS_DIR
#   tests/package_test.sh lintian  BUILD_DIR WORK_DIR VERSION
set -uo pipefail
mode=$1 build=$2 work=$3 version=$4
deb=$work/tessaro_${version}_amd64.deb
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() {
  echo "package $mode: $failures failed"
  [ "$failures" -eq 0 ]
  exit
}

build_package() {
  rm -rf "$work"
  mkdir -p "$work"
  cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
  [ -f "$deb" ] || fail "no $deb"
}

# Every file of the package, and nothing else.
expected_files() {
  cat <<LIST
./usr/bin/tessaro
./usr/bin/tessaro-batch
./usr/share/applications/example.tessaro.Tessaro.desktop
./usr/share/doc/tessaro/changelog.gz
./usr/share/doc/tessaro/copyright
./usr/share/man/man1/tessaro-batch.1.gz
./usr/share/man/man1/tessaro.1.gz
./usr/share/metainfo/example.tessaro.Tessaro.metainfo.xml
LIST
  for size in 16 24 32 48; do
    echo "./usr/share/icons/hicolor/${size}x${size}/apps/tessaro.png"
    echo "./usr/share/icons/hicolor/${size}x${size}@2/apps/tessaro.png"
  done
  echo "./usr/share/icons/hicolor/128x128/apps/tessaro.png"
  echo "./usr/share/icons/hicolor/256x256/apps/tessaro.png"
  echo "./usr/share/icons/hicolor/scalable/apps/tessaro.svg"
  # The build's plugins (the window frame for Wayland), as the build names them.
  for plugin in ${TESSARO_PACKAGED_PLUGINS:-}; do
    echo "./$plugin"
  done
}

check_metadata() {
  local field value
  for field in Package Version Architecture Maintainer Section Priority Description Depends; do
    value=$(dpkg-deb -f "$deb" "$field")
    [ -n "$value" ] || fail "the control file has no $field"
  done
  [ "$(dpkg-deb -f "$deb" Package)" = tessaro ] || fail "package name"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
  [ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "architecture"
  [ "$(dpkg-deb -f "$deb" Section)" = graphics ] || fail "section"
  # A long description below the one-line summary.
  [ "$(dpkg-deb -f "$deb" Description | wc -l)" -ge 3 ] || fail "no long description"
  # dpkg-shlibdeps found what the binaries link.
  local depends names
  depends=$(dpkg-deb -f "$deb" Depends)
  names=$(tr ',' '\n' <<<"$depends" | awk '{ print $1 }')
  # The packages that hold the libraries on this machine, under their release's names (Debian
  # 13 renamed some in the 64-bit time transition: libqt6core6 became libqt6core6t64).
  local library package expected=(qt6-translations-l10n)
  for library in libc.so.6 libstdc++.so.6 libjpeg.so.62 libQt6Widgets.so.6 libQt6Gui.so.6 \
    libQt6Core.so.6; do
    # Under /lib on Debian 12, whose package database predates the merged /usr.
    package=$(dpkg-query -S "*/x86_64-linux-gnu/$library" 2>/dev/null |
      awk -v lib="$library" '$2 == "/lib/x86_64-linux-gnu/" lib || $2 == "/usr/lib/x86_64-linux-gnu/" lib {
        sub(/:.*/, "", $1); print $1; exit }')
    [ -n "$package" ] || { fail "no package holds $library"; continue; }
    expected+=("$package")
  done
  # Qt's German texts are loaded at start.
  for package in "${expected[@]}"; do
    grep -q -x -F "$package" <<<"$names" || fail "Depends lacks $package: $depends"
  done
  # ICU is opened with dlopen(), which dpkg-shlibdeps does not see; the package names it.
  grep -q -x -E "libicu[0-9]+" <<<"$names" || fail "Depends lacks ICU's library: $depends"
  tr ',' '\n' <<<"$(dpkg-deb -f "$deb" Recommends)" | awk '{ print $1 }' | grep -q -x qt6-wayland ||
    fail "Recommends lacks qt6-wayland"
}

check_file_list() {
  local listing files
  listing=$(dpkg-deb -c "$deb")
  files=$(awk '$1 !~ /^d/ { print $6 }' <<<"$listing" | sort)
  diff <(expected_files | sort) <(echo "$files") >"$work/files.diff" ||
    { cat "$work/files.diff"; fail "the file list differs (< expected, > packaged)"; }
  awk '$2 != "root/root" { print "FAIL: not owned by root: " $6 }' <<<"$listing" | grep . &&
    fail "files not owned by root"
  awk '$1 ~ /^-/ && $6 ~ /^\.\/usr\/bin\// && $1 != "-rwxr-xr-x" { print $6 }
       $1 ~ /^-/ && $6 !~ /^\.\/usr\/bin\// && $1 != "-rw-r--r--" { print $6 }
       $1 ~ /^d/ && $1 != "drwxr-xr-x" { print $6 }' <<<"$listing" | grep . &&
    fail "modes other than 0755 for programs and folders and 0644 for files"
}

check_unpacked() {
  local root=$work/root
  rm -rf "$root"
  dpkg-deb -x "$deb" "$root" || { fail "dpkg-deb -x"; return; }
  local program
  for program in tessaro tessaro-batch; do
    file "$root/usr/bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
    [ -f "$root/usr/share/man/man1/$program.1.gz" ] || continue
    file "$root/usr/share/man/man1/$program.1.gz" | grep -q 'max compression' ||
      fail "$program.1.gz not compressed with gzip -9"
    warnings=$(zcat "$root/usr/share/man/man1/$program.1.gz" | groff -man -ww -z 2>&1)
    [ -z "$warnings" ] || fail "$program.1.gz: $warnings"
    zcat "$root/usr/share/man/man1/$program.1.gz" | grep -q "^\.TH .*\"Tessaro $version\"" ||
      fail "$program.1.gz does not name version $version"
  done
  for plugin in ${TESSARO_PACKAGED_PLUGINS:-}; do
    file "$root/$plugin" | grep -q ', stripped' || fail "$plugin is not stripped"
  done
  for size in 16 24 32 48; do
    for scale in 1 2; do
      folder=${size}x${size}
      [ "$scale" -eq 1 ] || folder=$folder@2
      actual=$(identify -format '%wx%h' "$root/usr/share/icons/hicolor/$folder/apps/tessaro.png")
      [ "$actual" = "$((size * scale))x$((size * scale))" ] || fail "icon $folder is $actual"
    done
  done
  for size in 128 256; do
    actual=$(identify -format '%wx%h' "$root/usr/share/icons/hicolor/${size}x${size}/apps/tessaro.png")
    [ "$actual" = "${size}x${size}" ] || fail "icon ${size}x${size} is $actual"
  done
  xmllint --noout "$root/usr/share/icons/hicolor/scalable/apps/tessaro.svg" ||
    fail "the scalable icon is no well-formed SVG"

  # The unpacked tessaro-batch on real pictures: its version, a PCX and a JPEG target.
  local batch=$root/usr/bin/tessaro-batch source=$work/quelle target=$work/ziel
  [ "$("$batch" --version)" = "tessaro-batch $version" ] || fail "unpacked --version"
  mkdir -p "$source" "$target"
  cp "$corpus/bmpsuite/g/rgb24.bmp" "$corpus/bmpsuite/g/pal8.bmp" "$source/"
  "$batch" --to pcx --seed 7 "$source" "$target" || fail "unpacked tessaro-batch --to pcx"
  "$batch" --to jpeg "$source" "$target" pal8.bmp || fail "unpacked tessaro-batch --to jpeg"
  local name size_of_source
  for name in rgb24 pal8; do
    size_of_source=$(identify -format '%wx%h' "$source/$name.bmp")
    [ "$(pcxtoppm "$target/$name.pcx" 2>/dev/null | identify -format '%wx%h' -)" = "$size_of_source" ] ||
      fail "$name.pcx does not read back as $size_of_source"
  done
  [ "$(djpeg -pnm "$target/pal8.jpg" | identify -format '%wx%h' -)" = \
    "$(identify -format '%wx%h' "$source/pal8.bmp")" ] || fail "pal8.jpg does not decode"

  # The unpacked window starts and keeps running until it is stopped.
  QT_QPA_PLATFORM=offscreen timeout 3 "$root/usr/bin/tessaro" >"$work/tessaro.log" 2>&1
  [ $? -eq 124 ] || { cat "$work/tessaro.log"; fail "the unpacked tessaro did not keep running"; }
}

check_lintian() {
  local report
  report=$(lintian --tag-display-limit 0 --display-info "$deb" 2>&1)
  echo "$report"
  grep -E '^[EW]: ' <<<"$report" && fail "lintian reports errors or warnings"
}

case "$mode" in
  build) build_package ;;
  contents)
    corpus=$5
    check_metadata
    check_file_list
    check_unpacked
    ;;
  lintian) check_lintian ;;
  *) fail "unknown step $mode" ;;
esac
finish
