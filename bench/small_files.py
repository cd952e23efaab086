#!/usr/bin/env python3
"""Times batches of many small files, where the scheduler and the syncs cost more than the
pictures: the default --jobs against --jobs 1 with syncs made no-ops (eatmydata), so that the
scheduler alone is measured, and the same runs with their syncs against the no-op runs, which
shows what durability costs. Every pair runs in turns (A B A B ...), the runs without syncs in
rounds of their own, each run after the disk has settled (sync); medians are compared. A last
line gives the yardstick for side by side: two --jobs 1 processes of this build started together,
each on half the files, into the same target folder but sharing nothing of a scheduler.

    bench/small_files.py [BATCH] [--other OTHER_BATCH] [--rounds N] [--quick|--huge] [--dir DIR]

BATCH is tessaro-batch (default build/cli/tessaro-batch); with --other the same table is
printed for a second build (an earlier one, say), timed in the same turns. The pictures go to
DIR (default TMPDIR/tessaro-small-files) and are kept for the next run; the targets go to a
folder beside them. --quick times the 4,000 bitmaps alone; --huge adds 200,000 bitmaps to PCX
(minutes). Prints the processor count:
the ratios of side by side depend on it, and on what else the machine runs.
"""

import argparse
import os
import shutil
import statistics
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def bitmap(width, height, seed):
    """A 24-bit BMP of noise, as bytes."""
    stride = (3 * width + 3) // 4 * 4
    state = seed * 2654435761 % 2**32 or 1
    rows = bytearray()
    for _ in range(height):
        row = bytearray(stride)
        for i in range(3 * width):
            state = (state * 1664525 + 1013904223) % 2**32
            row[i] = state >> 24
        rows += row
    header = b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 0, 0, 0, 0)
    return header + info + bytes(rows)


def picture_folder(base, name, width, height, count):
    """`count` bitmaps of width x height in a folder of their own, made once."""
    folder = os.path.join(base, name)
    done = os.path.join(folder, ".complete")
    if os.path.exists(done):
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    kinds = [bitmap(width, height, seed) for seed in range(16)]
    for i in range(count):
        with open(os.path.join(folder, f"b{i:06d}.bmp"), "wb") as out:
            out.write(kinds[i % len(kinds)])
    open(done, "w").close()
    return folder


def run_once(commands, targets):
    """Wall and processor seconds of command lines started together, into emptied target
    folders."""
    for target in targets:
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
    # The removal of the last run's targets, and its durable writes, settle on the disk before
    # the clock starts: otherwise the journal and the writeback of one run are timed in the next.
    os.sync()
    start = time.monotonic()
    children = [subprocess.Popen(command) for command in commands]
    cpu = 0.0
    for child, command in zip(children, commands):
        _, status, usage = os.wait4(child.pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"failed: {' '.join(command)}")
        cpu += usage.ru_utime + usage.ru_stime
    return time.monotonic() - start, cpu


def paired(runs, targets, rounds):
    """Runs the runs (each a list of command lines started together) in turns, `rounds` rounds;
    gives each one's median wall and processor seconds."""
    walls = [[] for _ in runs]
    cpus = [[] for _ in runs]
    for _ in range(rounds):
        for i, commands in enumerate(runs):
            wall, cpu = run_once(commands, targets)
            walls[i].append(wall)
            cpus[i].append(cpu)
    return [(statistics.median(w), statistics.median(c)) for w, c in zip(walls, cpus)]


def halves(source, folder):
    """Two name lists of the bitmaps of `source`, the first half and the second."""
    names = sorted(n for n in os.listdir(source) if n.endswith(".bmp"))
    lists = []
    for part, chosen in (("a", names[:len(names) // 2]), ("b", names[len(names) // 2:])):
        path = os.path.join(folder, f"half-{part}.txt")
        with open(path, "w") as out:
            out.write("".join(name + "\n" for name in chosen))
        lists.append(path)
    return lists


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("batch", nargs="?", default=os.path.join(ROOT, "build/cli/tessaro-batch"))
    parser.add_argument("--other")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--huge", action="store_true")
    parser.add_argument("--dir", default=os.path.join(os.environ.get("TMPDIR") or "/tmp",
                                                      "tessaro-small-files"))
    args = parser.parse_args()
    if not shutil.which("eatmydata"):
        sys.exit("eatmydata is missing (scripts/setup.sh installs it)")
    builds = [("this build", os.path.abspath(args.batch))]
    if args.other:
        builds.append(("other build", os.path.abspath(args.other)))

    os.makedirs(args.dir, exist_ok=True)
    target = os.path.join(args.dir, "ziel")
    batches = [("4,000 bitmaps of 64 x 48 to JPEG", picture_folder(args.dir, "64x48", 64, 48, 4000),
                ["--to", "jpeg"])]
    if not args.quick:
        batches.append(("18,000 bitmaps of 2 x 2 to JPEG",
                        picture_folder(args.dir, "2x2", 2, 2, 18000), ["--to", "jpeg"]))
    if args.huge:
        batches.append(("200,000 bitmaps of 2 x 2 to PCX",
                        picture_folder(args.dir, "2x2-200k", 2, 2, 200000),
                        ["--to", "pcx", "--seed", "1"]))
    print(f"{os.cpu_count()} processors online, {len(os.sched_getaffinity(0))} usable; "
          f"load average {os.getloadavg()[0]:.1f}; medians of {args.rounds} paired rounds; "
          f"targets in {args.dir}", flush=True)
    for title, source, options in batches:
        # The runs without syncs take their own rounds, so that no run with syncs sits between
        # the two they compare. Beside them, two processes of this build one by one, each on
        # half the files into the same folder: what two streams of these files cost on this
        # machine with no scheduler shared, the yardstick for side by side.
        halves_lists = halves(source, args.dir)
        targets = [target]
        medians = []
        for durable in (False, True):
            prefix = [] if durable else ["eatmydata"]
            runs = []
            for _, batch in builds:
                for jobs in ([], ["--jobs", "1"]):
                    runs.append([prefix + [batch] + options + jobs + [source, target]])
            if not durable:
                runs.append([prefix + [builds[0][1]] + options + ["--jobs", "1", "--files-from",
                                                                  names, source, target]
                             for names in halves_lists])
            medians.append(paired(runs, targets, args.rounds))
        print(f"\n{title}")
        for b, (name, _) in enumerate(builds):
            (fast, fast_cpu), (one, one_cpu) = medians[0][2 * b:2 * b + 2]
            (synced, synced_cpu), (one_synced, _) = medians[1][2 * b:2 * b + 2]
            print(f"  {name}: syncs made no-ops: default jobs {fast:.3f} s ({fast_cpu:.3f} s CPU),"
                  f" --jobs 1 {one:.3f} s ({one_cpu:.3f} s CPU): default / --jobs 1 = "
                  f"{fast / one:.2f} wall, {fast_cpu / one_cpu:.2f} CPU")
            print(f"  {name}: with syncs: default jobs {synced:.3f} s ({synced_cpu:.3f} s CPU),"
                  f" --jobs 1 {one_synced:.3f} s: with syncs / without = {synced / fast:.2f}"
                  f" (default jobs), {one_synced / one:.2f} (--jobs 1)", flush=True)
        (two, two_cpu), (one, one_cpu) = medians[0][-1], medians[0][1]
        print(f"  this build, two --jobs 1 processes on half the files each, syncs made no-ops:"
              f" {two:.3f} s ({two_cpu:.3f} s CPU): / --jobs 1 = {two / one:.2f} wall,"
              f" {two_cpu / one_cpu:.2f} CPU", flush=True)
    shutil.rmtree(target, ignore_errors=True)


if __name__ == "__main__":
    main()
