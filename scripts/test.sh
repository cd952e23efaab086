#!/usr/bin/env bash
# Installs what is missing, builds Tessaro and runs every test through CTest.
#
#   scripts/test.sh [--sanitize] [--fuzz [SECONDS]] [--ci]
#
# --sanitize  also builds the suite with AddressSanitizer and UndefinedBehaviorSanitizer
#             (every finding fatal) in build-sanitize/ and runs it there;
# --fuzz      also builds the libFuzzer targets with the release's clang (scripts/release.sh)
#             in build-fuzz/ and runs each over its seed corpus for SECONDS (60 unless given),
#             failing on a finding;
# --ci        both, as .ci/run calls it, with every compiler warning an error in all three
#             builds and clang-tidy over the production sources (scripts/tidy.sh) as a stage
#             of its own.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/release.sh
. "$root/scripts/release.sh"

sanitize=0
fuzz_seconds=0
ci=0
while (($#)); do
  case $1 in
    --sanitize) sanitize=1 ;;
    --fuzz)
      fuzz_seconds=60
      if [[ ${2:-} =~ ^[0-9]+$ ]]; then
        fuzz_seconds=$2
        shift
      fi
      ;;
    --ci)
      sanitize=1
      fuzz_seconds=60
      ci=1
      ;;
    *)
      echo "Aufruf: scripts/test.sh [--sanitize] [--fuzz [SEKUNDEN]] [--ci]" >&2
      exit 2
      ;;
  esac
  shift
done

stage() { echo "== $* ($(date -u +%H:%M:%S))"; }

# The window tests need no display: Qt draws them off screen.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# TESSARO_TEST_JOBS runs fewer tests at once, on a machine others share.
jobs=${TESSARO_TEST_JOBS:-$(nproc)}
# Given each time, so that a build folder CI used once does not keep refusing warnings in an
# ordinary run, nor an ordinary run's folder let them pass in CI.
warnings_as_errors=-DCMAKE_COMPILE_WARNING_AS_ERROR=$( ((ci)) && echo ON || echo OFF)

stage "build and test"
"$root/scripts/setup.sh" "$warnings_as_errors"
build_dir=${TESSARO_BUILD_DIR:-"$root/build"}
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"

if ((ci)); then
  stage "clang-tidy over the production sources"
  TESSARO_BUILD_DIR=$build_dir "$root/scripts/tidy.sh"
fi

if ((sanitize)); then
  stage "build and test under ASan and UBSan"
  sanitize_dir=${TESSARO_SANITIZE_BUILD_DIR:-"$root/build-sanitize"}
  TESSARO_BUILD_DIR=$sanitize_dir "$root/scripts/setup.sh" -DTESSARO_SANITIZE=ON \
    -DCMAKE_CXX_FLAGS=-fno-sanitize-recover=all "$warnings_as_errors"
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1} \
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
    ctest --test-dir "$sanitize_dir" --output-on-failure -j "$jobs"
fi

if ((fuzz_seconds > 0)); then
  stage "build the fuzz targets and run each for ${fuzz_seconds} s"
  fuzz_dir=${TESSARO_FUZZ_BUILD_DIR:-"$root/build-fuzz"}
  CC=clang-$kClangVersion CXX=clang++-$kClangVersion cmake -S "$root" -B "$fuzz_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSARO_FUZZ=ON -DTESSARO_BUILD_UI=OFF \
    -DTESSARO_BUILD_TESTS=OFF "$warnings_as_errors"
  cmake --build "$fuzz_dir"
  # Each run starts again from the committed seeds.
  rm -rf "$fuzz_dir/runs"
  "$root/fuzz/run.sh" "$fuzz_dir" "$fuzz_seconds" "$fuzz_dir/runs"
fi
stage "done"
