#!/usr/bin/env python3
"""Times a batch of large JPEGs to BMP against the disk itself: `dd` writing as many bytes as the
batch's targets, with conv=fdatasync, onto the same file system. The batch keeps every target
durable before its name, so the disk's own time for those bytes is what the batch can at best
come down to where its decoding overlaps the writes. Runs in turns (batch, dd, batch, dd ...),
each after the disk has settled (a sync and a pause), new targets every time; medians.

    bench/batch_vs_dd.py [BATCH ...] [--count N] [--size WxH] [--rounds N] [--dir DIR]

Every BATCH (default build/cli/tessaro-batch) takes part in the same turns, so an earlier build
and this one compare directly. Run it under `taskset -c 0,1` for two cores: the batch's default
--jobs follows the affinity. The pictures (a photo of the test corpus enlarged, smooth, no grain)
are made once into DIR (default TMPDIR/tessaro-batch-vs-dd) and kept.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PHOTO = os.path.join(ROOT, "tests/corpus/jpeg/zigimg/tuba.jpg")


def pictures(folder, count, size):
    """`count` JPEGs of quality 90 made from the photo, four variants in turn (as is, mirrored,
    flipped, both), so that not every file is the same."""
    done = os.path.join(folder, ".complete")
    if os.path.exists(done):
        return
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    variants = []
    for i, flips in enumerate(([], ["-flop"], ["-flip"], ["-flip", "-flop"])):
        ppm = os.path.join(folder, f"variant{i}.ppm")
        subprocess.run(["convert", PHOTO, "-resize", f"{size}!", *flips, "-type", "TrueColor",
                        ppm], check=True)
        jpeg = os.path.join(folder, f"variant{i}.jpeg")
        subprocess.run(["cjpeg", "-quality", "90", "-outfile", jpeg, ppm], check=True)
        os.remove(ppm)
        variants.append(jpeg)
    for i in range(count):
        shutil.copyfile(variants[i % len(variants)], os.path.join(folder, f"p{i:03d}.jpg"))
    for jpeg in variants:
        os.remove(jpeg)
    open(done, "w").close()


def settled(target):
    """An empty target folder, with the last run's writes and removals on the disk."""
    shutil.rmtree(target, ignore_errors=True)
    os.makedirs(target)
    os.sync()
    time.sleep(0.5)


def timed(command):
    start = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("batches", nargs="*",
                        default=[os.path.join(ROOT, "build/cli/tessaro-batch")])
    parser.add_argument("--count", type=int, default=32)
    parser.add_argument("--size", default="3000x2000")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--dir", default=os.path.join(os.environ.get("TMPDIR") or "/tmp",
                                                      "tessaro-batch-vs-dd"))
    args = parser.parse_args()
    width, height = (int(n) for n in args.size.split("x"))
    source = os.path.join(args.dir, f"{args.size}-{args.count}")
    target = os.path.join(args.dir, "ziel")
    pictures(source, args.count, args.size)
    stride = (3 * width + 3) // 4 * 4
    out_bytes = args.count * (54 + stride * height)
    megabytes = (out_bytes + (1 << 20) - 1) >> 20
    dd = ["dd", "if=/dev/zero", f"of={os.path.join(target, 'dd')}", "bs=1M",
          f"count={megabytes}", "conv=fdatasync", "status=none"]
    runs = [[os.path.abspath(b), "--to", "bmp", source, target] for b in args.batches] + [dd]
    times = [[] for _ in runs]
    for _ in range(args.rounds):
        for i, command in enumerate(runs):
            settled(target)
            times[i].append(timed(command))
    shutil.rmtree(target, ignore_errors=True)
    print(f"{os.cpu_count()} processors online, {len(os.sched_getaffinity(0))} usable; load "
          f"average {os.getloadavg()[0]:.1f}; {args.count} JPEGs of {args.size} to BMP "
          f"({out_bytes / 1e6:.0f} MB); medians of {args.rounds} rounds in turns")
    disk = statistics.median(times[-1])
    print(f"  dd of {megabytes} MiB, conv=fdatasync: {disk:.3f} s")
    for batch, spent in zip(args.batches, times):
        median = statistics.median(spent)
        print(f"  {batch}: {median:.3f} s ({min(spent):.3f}-{max(spent):.3f}) = "
              f"{median / disk:.2f} x dd")


if __name__ == "__main__":
    sys.exit(main())
