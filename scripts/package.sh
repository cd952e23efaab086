#!/usr/bin/env bash
# Builds the Debian package tessaro_<version>_amd64.deb from the build tree and has lintian
# check it. Installs what is missing and builds first, like the other scripts.
# Usage: scripts/package.sh   (the package lands in $TESSARO_BUILD_DIR/packages, default build/)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
build_dir=${TESSARO_BUILD_DIR:-"$root/build"}
(cd "$build_dir" && cpack -G DEB)
package=$(ls -t "$build_dir"/packages/tessaro_*_amd64.deb | head -n 1)
echo "$package"
dpkg-deb --info "$package"
lintian --tag-display-limit 0 --display-info --fail-on error,warning "$package"
