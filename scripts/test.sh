#!/usr/bin/env bash
# Installs what is missing, builds Tessaro and runs every test through CTest.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
build_dir=${TESSARO_BUILD_DIR:-"$root/build"}
# The window tests need no display: Qt draws them off screen.
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)"
