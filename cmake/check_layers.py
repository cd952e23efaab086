#!/usr/bin/env python3
"""Checks the one rule of the layers that the link graph cannot enforce on its own: the windows
(ui/), the start-up (app/) and the companion (cli/) never see a type of platform/graphics or of
the JPEG codec. They link tessaro_conversion, which may use graphics, so a graphics header would
still compile there; this check reads the includes instead.

    check_layers.py SOURCE_ROOT

Every source and header of the guarded folders is read, and every header of the project it
includes is followed in turn. A graphics header or a codec header reached on any path is a
finding, printed once per offending include line with the shortest chain from a guarded file
that reaches it, and the check exits with status 1.
An edge listed in kAllowedEdges is not followed: a known leak that is being removed. An allowed
edge that no longer exists is a finding as well, so that the allowance goes with the leak.
"""

import pathlib
import re
import sys

kGuardedFolders = ("app", "cli", "ui")
kForbiddenFolder = "platform/graphics/"
# The codec's own headers; only platform/graphics may include them.
kForbiddenSystemHeaders = ("jpeglib.h", "jerror.h", "jconfig.h", "jmorecfg.h", "turbojpeg.h")
# Known leaks being removed, as (file, included header); none is left.
kAllowedEdges = set()

kInclude = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.MULTILINE)


def includes_of(root, relative):
    """The includes of one file: (line, text, kind, resolved project path or None)."""
    text = (root / relative).read_text(encoding="utf-8", errors="replace")
    found = []
    for match in kInclude.finditer(text):
        line = text.count("\n", 0, match.start()) + 1
        kind, name = match.group(1), match.group(2)
        resolved = None
        if kind == '"':
            # A quoted include is found beside the including file first, then under the
            # include roots, which expose each folder under its own path from the root.
            beside = (pathlib.PurePosixPath(relative).parent / name).as_posix()
            if (root / beside).is_file():
                resolved = beside
            elif (root / name).is_file():
                resolved = name
        found.append((line, name, kind, resolved))
    return found


def record(leaks, step):
    """Keeps the shortest chain to each offending include line."""
    edge, chain = step[-1], step[1:]
    if edge not in leaks or len(chain) < len(leaks[edge]):
        leaks[edge] = chain


def main():
    if len(sys.argv) != 2:
        print("usage: check_layers.py SOURCE_ROOT", file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1]).resolve()
    findings = []
    # The offending include line, and the chain of includes from the first guarded file that
    # reaches it; the shortest chain is the one a reader follows fastest.
    leaks = {}

    for before, after in sorted(kAllowedEdges):
        if not (root / before).is_file() or not any(
                resolved == after for _, _, _, resolved in includes_of(root, before)):
            findings.append(f"{before} no longer includes {after}: remove the allowance in "
                            f"cmake/check_layers.py and link tessaro_graphics PRIVATE in "
                            f"conversion/CMakeLists.txt")

    starts = sorted(path.relative_to(root).as_posix()
                    for folder in kGuardedFolders if (root / folder).is_dir()
                    for path in (root / folder).rglob("*")
                    if path.suffix in (".h", ".cpp") and path.is_file())
    if not starts:
        print(f"no sources under {', '.join(kGuardedFolders)} in {root}", file=sys.stderr)
        return 2

    for start in starts:
        # Breadth first, so each header is reported by its shortest chain from this file.
        chains = {start: [start]}
        queue = [start]
        while queue:
            current = queue.pop(0)
            for line, name, kind, resolved in includes_of(root, current):
                step = chains[current] + [f"{current}:{line} includes {name}"]
                if kind == "<" and name in kForbiddenSystemHeaders:
                    record(leaks, step)
                    continue
                if resolved is None or (current, resolved) in kAllowedEdges:
                    continue
                if resolved.startswith(kForbiddenFolder):
                    record(leaks, step)
                    continue
                if resolved not in chains:
                    chains[resolved] = step
                    queue.append(resolved)

    for edge, chain in sorted(leaks.items()):
        findings.append(edge if len(chain) == 1 else f"{edge}, reached by {' -> '.join(chain)}")
    for finding in findings:
        print(finding)
    if findings:
        print(f"{len(findings)} finding(s): an include of platform/graphics or the JPEG codec above "
              f"conversion/; {', '.join(kGuardedFolders)} may use only what conversion/ and "
              f"platform/system|controls export", file=sys.stderr)
        return 1
    print(f"{len(starts)} files of {', '.join(kGuardedFolders)} checked: no include reaches "
          f"platform/graphics or the JPEG codec")
    return 0


if __name__ == "__main__":
    sys.exit(main())
