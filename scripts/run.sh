#!/usr/bin/env bash
# Installs what is missing, builds Tessaro and starts its window.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
build_dir=${TESSARO_BUILD_DIR:-"$root/build"}
if [ -x "$build_dir/app/tessaro" ]; then
  exec "$build_dir/app/tessaro" "$@"
fi
echo "Built. The window is not part of this build yet; use $build_dir/cli/tessaro-batch." >&2
