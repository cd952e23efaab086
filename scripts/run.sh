#!/usr/bin/env bash
# Installs what is missing, builds Tessaro and starts its window.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
build_dir=${TESSARO_BUILD_DIR:-"$root/build"}
exec "$build_dir/app/tessaro"
