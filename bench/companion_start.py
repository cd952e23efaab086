#!/usr/bin/env python3
"""Times how fast tessaro-batch starts and does one small job, against the codec's own tools
started for the same: `--version` and `--help` against `djpeg -version`; one NAME and a
`--files-from` list of one 8 x 8 bitmap against the same; one picture of about a megapixel to JPEG
against `cjpeg -quality 90` of the same pixels, and to PCX against `djpeg -rgb` decoding it.
Every target of ours is durable before its name (so each run pays a sync the tools do not);
the same runs with syncs made no-ops (libeatmydata preloaded) show what is start-up and what is
durability. Command lines run in turns, A B C ..., each after a sync of the target folder's file
system outside its time, and medians are compared.

    bench/companion_start.py [BATCH ...] [--rounds N] [--dir DIR]

Every BATCH (default build/cli/tessaro-batch) takes part in the same turns, so an earlier build
and this one compare directly. Run it under `taskset -c 0,1` for two cores.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PHOTO = os.path.join(ROOT, "tests/corpus/jpeg/zigimg/tuba.jpg")
EATMYDATA = "/usr/lib/x86_64-linux-gnu/libeatmydata.so"


def pictures(folder):
    """An 8 x 8 bitmap, and the photo at 1152 x 864 as BMP, PPM and JPEG (quality 90)."""
    convert = ["convert", PHOTO, "-type", "TrueColor", "-define", "bmp:format=bmp3", "-density",
               "0", "-units", "Undefined"]
    subprocess.run(convert[:2] + ["-resize", "8x8!"] + convert[2:] +
                   [f"BMP3:{folder}/tiny.bmp"], check=True)
    subprocess.run(convert[:2] + ["-resize", "1152x864!"] + convert[2:] +
                   [f"BMP3:{folder}/mp.bmp"], check=True)
    subprocess.run(["convert", f"{folder}/mp.bmp", f"{folder}/mp.ppm"], check=True)
    subprocess.run(["cjpeg", "-quality", "90", "-outfile", f"{folder}/mp.jpg", f"{folder}/mp.ppm"],
                   check=True)
    with open(f"{folder}/list.txt", "w") as out:
        out.write("tiny.bmp\n")


def once(command, environment, settle):
    # What an earlier run left unwritten (the no-syncs runs leave their targets so) is written
    # first, outside the time, so that no run's sync pays for another's data.
    subprocess.run(settle, check=True)
    start = time.perf_counter()
    subprocess.run(command, env=environment, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("batches", nargs="*",
                        default=[os.path.join(ROOT, "build/cli/tessaro-batch")])
    parser.add_argument("--rounds", type=int, default=41)
    parser.add_argument("--dir")
    args = parser.parse_args()
    if not os.path.exists(EATMYDATA):
        sys.exit("eatmydata is missing (scripts/setup.sh installs it)")
    folder = args.dir or tempfile.mkdtemp(prefix="tessaro-start-")
    os.makedirs(f"{folder}/ziel", exist_ok=True)
    pictures(folder)
    plain = dict(os.environ)
    no_syncs = dict(os.environ, LD_PRELOAD=EATMYDATA)
    ziel = f"{folder}/ziel"
    rows = [
        ("--version", ["djpeg", "-version"], ["--version"]),
        ("--help", ["djpeg", "-version"], ["--help"]),
        ("one NAME, 8 x 8 to JPEG", ["djpeg", "-version"],
         ["--to", "jpeg", folder, ziel, "tiny.bmp"]),
        ("--files-from, 8 x 8 to JPEG", ["djpeg", "-version"],
         ["--to", "jpeg", "--files-from", f"{folder}/list.txt", folder, ziel]),
        ("1 MP BMP -> JPEG", ["cjpeg", "-quality", "90", "-outfile", f"{ziel}/c.jpg",
                              f"{folder}/mp.ppm"], ["--to", "jpeg", folder, ziel, "mp.bmp"]),
        ("1 MP JPEG -> PCX", ["djpeg", "-rgb", "-outfile", "/dev/null", f"{folder}/mp.jpg"],
         ["--to", "pcx", "--from", "jpeg", folder, ziel, "mp.jpg"]),
        # The same, the decoder writing its pixels into a file of the target folder (replaced
        # every round, as ours is), as cjpeg does in the row above.
        ("1 MP JPEG -> PCX, into file", ["djpeg", "-rgb", "-outfile", f"{ziel}/d.ppm",
                                         f"{folder}/mp.jpg"],
         ["--to", "pcx", "--from", "jpeg", folder, ziel, "mp.jpg"]),
    ]
    settle = ["sync", "-f", ziel]
    print(f"{os.cpu_count()} processors online, {len(os.sched_getaffinity(0))} usable; load "
          f"average {os.getloadavg()[0]:.1f}; medians of {args.rounds} rounds in turns, ms")
    for title, tool, options in rows:
        commands = [(tool, plain)]
        for batch in args.batches:
            commands += [([batch] + options, plain), ([batch] + options, no_syncs)]
        times = [[] for _ in commands]
        for _ in range(args.rounds):
            for i, (command, environment) in enumerate(commands):
                times[i].append(once(command, environment, settle))
        medians = [statistics.median(t) * 1000 for t in times]
        line = f"  {title:28} {' '.join(tool[:1])} {medians[0]:6.2f}"
        for b, batch in enumerate(args.batches):
            synced, unsynced = medians[1 + 2 * b:3 + 2 * b]
            line += (f" | {os.path.basename(os.path.dirname(os.path.dirname(batch))) or batch}:"
                     f" {synced:6.2f} ({synced / medians[0]:.2f} x, +{synced - medians[0]:.2f}),"
                     f" no syncs {unsynced:6.2f}")
        print(line, flush=True)


if __name__ == "__main__":
    sys.exit(main())
