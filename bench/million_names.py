#!/usr/bin/env python3
"""A million names: the peak memory of tessaro-batch and the time to its first target.

A folder of N hard links to twenty 1 x 1 bitmaps (no data blocks beyond those twenty), once as
a NUL list (--files-from) and once as the folder itself (no NAMEs). Each run is stopped with
SIGTERM once its first target is there (the remaining conversions would only take time); its
peak resident memory comes from /usr/bin/time -v. Builds are run in turns (A B A B ...),
medians printed.

Usage: million_names.py BUILD_DIR [OTHER_BUILD_DIR]   (TESSARO_NAMES=N, TESSARO_ROUNDS=R)
"""

import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image

NAMES = int(os.environ.get("TESSARO_NAMES", "1000000"))
ROUNDS = int(os.environ.get("TESSARO_ROUNDS", "3"))
WORK = os.environ.get("TESSARO_BENCH_DIR", "/tmp/tessaro-million")


def prepare():
    source = os.path.join(WORK, "src")
    listed = os.path.join(WORK, "list.nul")
    if os.path.exists(listed) and len(os.listdir(source)) == NAMES:
        return source, listed
    os.makedirs(source, exist_ok=True)
    bases = []
    for k in range(20):
        base = os.path.join(WORK, "base%02d.bmp" % k)
        Image.new("RGB", (1, 1), (k * 10, k * 5, 255 - k)).save(base, "BMP")
        bases.append(base)
    names = []
    for i in range(NAMES):
        name = "scan_%07d.bmp" % i
        path = os.path.join(source, name)
        if not os.path.exists(path):
            os.link(bases[i % len(bases)], path)
        names.append(name)
    with open(listed, "wb") as out:
        out.write(b"".join(n.encode() + b"\0" for n in names))
    return source, listed


def one_run(exe, source, listed, jobs):
    target = tempfile.mkdtemp(dir=WORK, prefix="ziel-")
    command = ["/usr/bin/time", "-v", exe, "--to", "jpeg", "--jobs", jobs]
    command += ["--files-from", listed, "--null"] if listed else []
    command += [source, target]
    start = time.perf_counter()
    process = subprocess.Popen(command, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL)
    first = None
    while process.poll() is None:
        with os.scandir(target) as entries:
            if any(not e.name.startswith(".") for e in entries):
                first = time.perf_counter() - start
                break
        time.sleep(0.005)
    # /usr/bin/time passes no signal on: the run it measures is its one child.
    if process.poll() is None:
        with open("/proc/{0}/task/{0}/children".format(process.pid)) as children:
            for child in children.read().split():
                os.kill(int(child), signal.SIGTERM)
    _, errors = process.communicate()
    peak = int(re.search(rb"Maximum resident set size \(kbytes\): (\d+)", errors).group(1))
    subprocess.run(["rm", "-rf", target])
    return first, peak / 1024


def main():
    builds = sys.argv[1:]
    source, listed = prepare()
    print("{} names, {} round(s), {} cores online; the machine may be shared".format(
        NAMES, ROUNDS, os.cpu_count()))
    for kind, names_list in [("list", listed), ("folder", None)]:
        for jobs in ["1", "2"]:
            results = {b: [] for b in builds}
            for _ in range(ROUNDS):
                for build in builds:
                    results[build].append(one_run(os.path.join(build, "cli/tessaro-batch"),
                                                  source, names_list, jobs))
            for build in builds:
                firsts = [r[0] for r in results[build] if r[0] is not None]
                print("{:6} --jobs {}  {:40}  first target {:7.2f} s  peak {:7.1f} MiB".format(
                    kind, jobs, build, statistics.median(firsts) if firsts else float("nan"),
                    statistics.median(r[1] for r in results[build])))


if __name__ == "__main__":
    main()
