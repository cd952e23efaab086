#!/usr/bin/env bash
# Runs clang-tidy with the checks in .clang-tidy over every production source of a configured
# build (its compile_commands.json), prints each finding once and a count per file, and exits
# with status 1 when there is any finding, 2 when clang-tidy or the build's compile commands are
# missing. The tests, benchmarks and fuzz targets are not
# checked. TESSARO_BUILD_DIR picks the build (default build/), TESSARO_TIDY_JOBS the number of
# parallel runs (default 2).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/release.sh
. "$root/scripts/release.sh"
build_dir=${TESSARO_BUILD_DIR:-"$root/build"}
jobs=${TESSARO_TIDY_JOBS:-2}
# A missing clang-tidy is a failure, never a silent pass: CI runs this as a stage.
# The release's own clang-tidy: another version's checks would find other things.
tidy=$(command -v "clang-tidy-$kClangVersion" || true)
if [ -z "$tidy" ]; then
  echo "clang-tidy not found (Debian package clang-tidy-$kClangVersion; scripts/setup.sh installs it)" >&2
  exit 2
fi

if [ ! -f "$build_dir/compile_commands.json" ]; then
  echo "no $build_dir/compile_commands.json: configure the build first" >&2
  exit 2
fi

# The production sources the build compiles, as absolute paths.
mapfile -t sources < <(python3 - "$build_dir/compile_commands.json" "$root" <<'PY'
import json, os, sys
root = sys.argv[2]
production = ("app/", "cli/", "conversion/", "platform/", "ui/")
seen = set()
for entry in json.load(open(sys.argv[1])):
    path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
    relative = os.path.relpath(path, root)
    if relative.startswith(production) and path not in seen:
        seen.add(path)
        print(path)
PY
)

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# One output file per source, so parallel runs do not interleave their reports. GCC-only
# warning options in the compile commands are not an error for clang.
printf '%s\n' "${sources[@]}" | nice -n 10 xargs -P "$jobs" -I{} sh -c \
  '"$1" -p "$2" --quiet --extra-arg=-Wno-unknown-warning-option "$3" > "$4/$(echo "$3" | tr / _).log" 2>/dev/null || true' \
  _ "$tidy" "$build_dir" {} "$out"

# A finding in a header is reported once per file that includes it; keep one. Headers are seen
# through the libraries' include roots in the build tree; name them by their place in the source.
findings=$(cat "$out"/*.log | grep -E '^/.*: (warning|error): ' |
  sed -e "s|^$(realpath "$build_dir")/include/[^/]*/||" -e "s|^$root/||" | sort -u || true)
if [ -z "$findings" ]; then
  echo "clang-tidy: no findings in ${#sources[@]} files"
  exit 0
fi
echo "$findings"
echo
echo "findings per file:"
echo "$findings" | cut -d: -f1 | sort | uniq -c | sort -rn
echo "total: $(echo "$findings" | wc -l)"
exit 1
