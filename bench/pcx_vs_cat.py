#!/usr/bin/env python3
"""BMP to PCX of the 24- and 96-megapixel bitmaps against `cat` of the file, for two builds.

Every command line runs in turns with the others (A B C ..., A B C ...), and each run is preceded,
outside its time, by a `sync` of the target folder's file system, so that the writeback of one
run does not fall into the next one's time. Each build runs four ways: its target a replacement
(the file of its name there from the run before, as bench/single.sh does) or new (removed before
the run), each with its syncs and under eatmydata, which makes them no-ops. What the rows tell
apart: the conversion itself (new, no syncs), what durability adds, and what replacing a file
costs the rename on this file system. A dd row writes the PCX file's size durably, the disk's
own time for a target that large.

Usage: bench/pcx_vs_cat.py BEFORE_BUILD_DIR AFTER_BUILD_DIR [ROUNDS]   (ROUNDS: default 11)
  BENCH_DIR=DIR  where bench/single.sh left its pictures (default AFTER_BUILD_DIR/bench)
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    before, after = (os.path.realpath(path) for path in sys.argv[1:3])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 11
    pictures = os.path.realpath(os.environ.get("BENCH_DIR", os.path.join(after, "bench")))
    eatmydata = next((path for path in ("/usr/lib/x86_64-linux-gnu/libeatmydata.so",
                                        "/usr/lib/libeatmydata.so") if os.path.exists(path)), None)
    if eatmydata is None:
        sys.exit("libeatmydata.so is missing (scripts/setup.sh installs eatmydata)")
    out = tempfile.mkdtemp(prefix="tessaro-pcx.", dir=os.environ.get("TMPDIR", "/tmp"))
    try:
        print(f"machine: {len(os.sched_getaffinity(0))} cores for this process, "
              f"{os.cpu_count()} online; load average {os.getloadavg()[0]:.2f}; "
              f"medians of {rounds} rounds in turns")
        for size in ("6000x4000", "12000x8000"):
            folder = os.path.join(pictures, size)
            if not os.path.exists(os.path.join(folder, "big.bmp")):
                sys.exit(f"no {folder}/big.bmp: run bench/single.sh with the same BENCH_DIR first")
            print()
            print(size)
            row(folder, before, after, out, eatmydata, rounds)
    finally:
        shutil.rmtree(out)


def row(folder, before, after, out, eatmydata, rounds):
    settle = ["sync", "-f", out]
    # `true` shows what starting any command costs here, inside every row's time alike. dd
    # writes as many bytes as the PCX file has into a new file and syncs it: what the disk
    # alone needs for a durable target of that size, below which no run with syncs can go.
    size = pcx_size(folder, after, out)
    dd_file = os.path.join(out, "dd.bin")
    jobs = [("cat", ["cat", os.path.join(folder, "big.bmp")], None, {}),
            ("true", ["true"], None, {}),
            (f"dd of the PCX's {size / 1e6:.1f} MB, fdatasync",
             ["dd", "if=/dev/zero", f"of={dd_file}", "bs=64K", f"count={-(-size // 65536)}",
              "conv=fdatasync", "status=none"], dd_file, {})]
    for name, build in (("before", before), ("after", after)):
        for target in ("replaced", "new"):
            for syncs in ("syncs", "no syncs"):
                label = f"{name}, {target} target, {syncs}"
                folder_out = os.path.join(out, os.path.basename(folder),
                                          label.replace(", ", "-").replace(" ", "_"))
                os.makedirs(folder_out)
                line = [os.path.join(build, "cli", "tessaro-batch"), "--to", "pcx", "--seed",
                        "1", folder, folder_out, "big.bmp"]
                remove = os.path.join(folder_out, "big.pcx") if target == "new" else None
                env = dict(os.environ, LD_PRELOAD=eatmydata) if syncs == "no syncs" else {}
                jobs.append((label, line, remove, env))
    times = {label: [] for label, _, _, _ in jobs}
    for _ in range(rounds):
        for label, line, remove, env in jobs:
            if remove and os.path.exists(remove):
                os.remove(remove)
            subprocess.run(settle, check=True)
            start = time.perf_counter()
            subprocess.run(line, check=True, stdout=subprocess.DEVNULL, env=env or None)
            times[label].append(time.perf_counter() - start)
    cat = statistics.median(times["cat"])
    for label, _, _, _ in jobs:
        median = statistics.median(times[label])
        print(f"  {label:36s} {median * 1e3:8.1f} ms  {median / cat:5.2f} x cat")


def pcx_size(folder, build, out):
    """The size of the PCX file the build makes of the folder's bitmap."""
    probe = os.path.join(out, "size-probe")
    os.makedirs(probe)
    subprocess.run([os.path.join(build, "cli", "tessaro-batch"), "--to", "pcx", "--seed", "1",
                    folder, probe, "big.bmp"], check=True, stdout=subprocess.DEVNULL)
    size = os.path.getsize(os.path.join(probe, "big.pcx"))
    shutil.rmtree(probe)
    return size


if __name__ == "__main__":
    main()
