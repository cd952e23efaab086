#!/usr/bin/env python3
"""Times batches of many small files, where the scheduler and the syncs cost more than the
pictures: the default --jobs against --jobs 1 with syncs made no-ops (eatmydata), so that the
scheduler alone is measured, and the same runs with their syncs against the no-op runs, which
shows what durability costs. Every pair runs in turns (A B A B ...), the runs without syncs in
rounds of their own, each run after the disk has settled (sync); medians are compared. A last
line gives the yardstick for side by side: two --jobs 1 processes of this build started together,
each on half the files, into the same target folder but sharing nothing of a scheduler.

    bench/small_files.py [BATCH] [--other OTHER_BATCH] [--rounds N] [--quick|--huge] [--many N]
                         [--table] [--dir DIR]

BATCH is tessaro-batch (default build/cli/tessaro-batch); with --other the same table is
printed for a second build (an earlier one, say), timed in the same turns. The pictures go to
DIR (default TMPDIR/tessaro-small-files) and are kept for the next run; the targets go to a
folder beside them. First comes the scheduler's table: default jobs / --jobs 1 into a fresh
folder and replacing the targets of the run before, with syncs and with syncs made no-ops, for
each build; then the default jobs against a pool of Pillow processes, one per usable processor,
that saves the same JPEGs with no sync at all (what a user would script); then 10,000 sources
that are hard links of one file against as many copies; with --many N, N bitmaps of 16 x 16
against the Pillow pool (three rounds at most). --table stops there. --quick times
the 4,000 bitmaps alone; --huge adds 200,000 bitmaps to PCX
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
    def fill(folder):
        kinds = [bitmap(width, height, seed) for seed in range(16)]
        for i in range(count):
            with open(os.path.join(folder, f"b{i:06d}.bmp"), "wb") as out:
                out.write(kinds[i % len(kinds)])
    return made_once(base, name, fill)


def run_once(commands, targets, replacing=False):
    """Wall and processor seconds of command lines started together, into emptied target
    folders, or (replacing) into folders that hold the targets of the run before."""
    for target in targets:
        if not replacing:
            shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target, exist_ok=True)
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


def paired(runs, targets, rounds, replacing=False):
    """Runs the runs (each a list of command lines started together) in turns, `rounds` rounds;
    gives each one's median wall and processor seconds. Replacing, a first untimed run leaves
    the targets that every timed run replaces."""
    walls = [[] for _ in runs]
    cpus = [[] for _ in runs]
    if replacing:
        run_once(runs[0], targets)
    for _ in range(rounds):
        for i, commands in enumerate(runs):
            wall, cpu = run_once(commands, targets, replacing)
            walls[i].append(wall)
            cpus[i].append(cpu)
    return [(statistics.median(w), statistics.median(c)) for w, c in zip(walls, cpus)]


# What a user would script instead: a pool of one process per usable processor, each opening a
# bitmap with Pillow and saving it as a JPEG of quality 90, with no sync of any file.
PILLOW_POOL = r"""
import multiprocessing, os, sys
from PIL import Image
source, target = sys.argv[1], sys.argv[2]
def convert(name):
    Image.open(os.path.join(source, name)).save(
        os.path.join(target, name[:-3] + "jpg"), quality=90)
if __name__ == "__main__":
    names = sorted(n for n in os.listdir(source) if n.endswith(".bmp"))
    with multiprocessing.Pool(len(os.sched_getaffinity(0))) as pool:
        pool.map(convert, names, chunksize=64)
"""


def pillow_python():
    """A Python that has Pillow (Debian's python3-pil), or None."""
    for python in (sys.executable, "/usr/bin/python3"):
        if python and subprocess.run([python, "-c", "import PIL"],
                                     capture_output=True).returncode == 0:
            return python
    return None


def made_once(base, name, fill):
    """The folder `name` under `base`, filled by `fill(folder)` the first time only."""
    folder = os.path.join(base, name)
    done = os.path.join(folder, ".complete")
    if os.path.exists(done):
        return folder
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    fill(folder)
    open(done, "w").close()
    return folder


def hard_link_folder(base, name, count):
    """`count` bitmaps of 16 x 16 that are hard links of one file, made once."""
    def fill(folder):
        first = os.path.join(folder, "b000000.bmp")
        with open(first, "wb") as out:
            out.write(bitmap(16, 16, 1))
        for i in range(1, count):
            os.link(first, os.path.join(folder, f"b{i:06d}.bmp"))
    return made_once(base, name, fill)


def copies_folder(base, name, count):
    """`count` bitmaps of 16 x 16 with the bytes of hard_link_folder's one file, each a file."""
    data = bitmap(16, 16, 1)

    def fill(folder):
        for i in range(count):
            with open(os.path.join(folder, f"b{i:06d}.bmp"), "wb") as out:
                out.write(data)
    return made_once(base, name, fill)


def scheduler_table(builds, source, target, rounds, python):
    """Default jobs against --jobs 1 for every build, into a fresh folder and replacing, with
    syncs and with syncs made no-ops; the Pillow pool (fresh, no syncs) beside them."""
    print("\n4,000 bitmaps of 64 x 48 to JPEG, default jobs / --jobs 1 (wall, medians)")
    print(f"  {'build':<12} {'targets':<10} {'syncs':<6} {'default s':>10} {'--jobs 1 s':>11}"
          f" {'ratio':>6}")
    for replacing in (False, True):
        for durable in (False, True):
            prefix = [] if durable else ["eatmydata"]
            runs = []
            for _, batch in builds:
                for jobs in ([], ["--jobs", "1"]):
                    runs.append([prefix + [batch, "--to", "jpeg"] + jobs + [source, target]])
            medians = paired(runs, [target], rounds, replacing)
            for b, (name, _) in enumerate(builds):
                (fast, _), (one, _) = medians[2 * b:2 * b + 2]
                print(f"  {name:<12} {'replacing' if replacing else 'fresh':<10}"
                      f" {'yes' if durable else 'no':<6} {fast:>10.3f} {one:>11.3f}"
                      f" {fast / one:>6.2f}", flush=True)
    if python:
        runs = [[[batch, "--to", "jpeg", source, target]] for _, batch in builds]
        runs.append([[python, "-c", PILLOW_POOL, source, target]])
        medians = paired(runs, [target], rounds)
        pool = medians[-1][0]
        for b, (name, _) in enumerate(builds):
            print(f"  {name}, default jobs with syncs, fresh: {medians[b][0]:.3f} s; Pillow "
                  f"Pool({len(os.sched_getaffinity(0))}), no syncs: {pool:.3f} s: ours / Pillow "
                  f"= {medians[b][0] / pool:.2f}", flush=True)


def hard_link_table(builds, base, target, rounds, count):
    """Hard-linked sources against copies of the same bytes, default jobs, with syncs."""
    links = hard_link_folder(base, f"links-{count}", count)
    copies = copies_folder(base, f"copies-{count}", count)
    runs = []
    for _, batch in builds:
        for source in (copies, links):
            runs.append([[batch, "--to", "jpeg", source, target]])
    medians = paired(runs, [target], rounds)
    print(f"\n{count:,} bitmaps of 16 x 16 to JPEG, default jobs, with syncs: hard links of "
          f"one file against copies")
    for b, (name, _) in enumerate(builds):
        (copied, _), (linked, _) = medians[2 * b:2 * b + 2]
        print(f"  {name}: copies {copied:.3f} s, hard links {linked:.3f} s: hard-linked / "
              f"copied = {linked / copied:.2f}", flush=True)


def many_files_table(builds, base, target, rounds, python, count):
    """`count` bitmaps of 16 x 16 in one folder to JPEG, ours durable with default jobs against
    the Pillow pool with no sync, fresh folders, as microseconds a file."""
    source = picture_folder(base, f"16x16-{count}", 16, 16, count)
    runs = [[[batch, "--to", "jpeg", source, target]] for _, batch in builds]
    runs.append([[python, "-c", PILLOW_POOL, source, target]])
    medians = paired(runs, [target], rounds)
    pool = medians[-1][0]
    print(f"\n{count:,} bitmaps of 16 x 16 to JPEG, one folder, fresh targets")
    for b, (name, _) in enumerate(builds):
        ours = medians[b][0]
        print(f"  {name}, default jobs with syncs: {ours:.2f} s, {1e6 * ours / count:.1f} us a file;"
              f" Pillow Pool({len(os.sched_getaffinity(0))}), no syncs: {pool:.2f} s,"
              f" {1e6 * pool / count:.1f} us a file: ours / Pillow = {ours / pool:.2f}", flush=True)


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
    parser.add_argument("--many", type=int, metavar="N",
                        help="N bitmaps of 16 x 16 against the Pillow pool (the issue's 200000)")
    parser.add_argument("--table", action="store_true",
                        help="only the scheduler's table, the Pillow pool and the hard links")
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
    python = pillow_python()
    if not python:
        print("no Python with Pillow (python3-pil): the Pillow pool is left out")
    scheduler_table(builds, batches[0][1], target, args.rounds, python)
    hard_link_table(builds, args.dir, target, args.rounds, 10000)
    if args.many and python:
        many_files_table(builds, args.dir, target, min(args.rounds, 3), python, args.many)
    if args.table:
        shutil.rmtree(target, ignore_errors=True)
        return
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
