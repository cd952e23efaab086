#!/usr/bin/env python3
"""Power cuts in the middle of a batch, as file-system test suites make them: the file system
of the targets (ext4 and XFS on loop images) is shut down without flushing its log
(`xfs_io -x -c shutdown`) at a random moment of a batch, while another program syncs a file of
its own so that the journal keeps committing; then it is mounted again, which replays the
journal as a boot after a power cut would. Every target that can be seen then must hold its old
bytes or the complete new ones, and a run that exited 0 before the cut must find every target
new.

    tests/power_cut_test.py TESSARO_BATCH CUTS

Each file system takes CUTS cuts, half of them to JPEG and half to BMP, half the targets
replacing old files. POWER_CUT_WRAP (say "eatmydata") runs the batch under a wrapper, which
shows what the test catches: with the syncs made no-ops, targets tear. Exits 77 without root,
loop devices or the file-system tools.
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

COUNT = 120


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(77)


def run(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options)


def make_sources(work):
    """Bitmaps of a few sizes, and JPEGs made from them by cjpeg."""
    from PIL import Image  # Debian's python3-pil, installed by scripts/setup.sh
    bmp = os.path.join(work, "bmp")
    jpg = os.path.join(work, "jpg")
    os.makedirs(bmp)
    os.makedirs(jpg)
    rng = random.Random(5)
    for i in range(COUNT):
        width, height = (400, 300) if i % 10 == 0 else (64 + i % 17, 48 + i % 13)
        picture = Image.frombytes("RGB", (width, height), rng.randbytes(width * height * 3))
        path = os.path.join(bmp, f"p{i:03d}.bmp")
        picture.save(path)
        with open(os.path.join(jpg, f"p{i:03d}.jpg"), "wb") as out:
            subprocess.run(["cjpeg", "-quality", "90", path], stdout=out, check=True)
    return {"jpeg": bmp, "bmp": jpg}


def references(batch, sources, work):
    """The new targets of each conversion, as a clean run writes them."""
    result = {}
    for to, source in sources.items():
        folder = os.path.join(work, f"ref-{to}")
        os.makedirs(folder)
        run(batch, "--to", to, source, folder)
        result[to] = {name: open(os.path.join(folder, name), "rb").read()
                      for name in os.listdir(folder)}
    return result


class LoopFileSystem:
    def __init__(self, kind, work):
        self.kind = kind
        self.image = os.path.join(work, f"{kind}.img")
        self.mount = os.path.join(work, f"mnt-{kind}")
        os.makedirs(self.mount)
        with open(self.image, "wb") as image:
            image.truncate(320 << 20)
        self.device = run("losetup", "-f", "--show", self.image).stdout.strip()
        if kind == "xfs":
            run("mkfs.xfs", "-q", "-f", self.device)
        else:
            run("mkfs.ext4", "-q", "-F", self.device)
        self.mounted = False
        self.do_mount()

    def do_mount(self):
        run("mount", self.device, self.mount)
        self.mounted = True

    def unmount(self):
        if self.mounted:
            subprocess.run(["umount", self.mount], check=False, capture_output=True)
            self.mounted = False

    def close(self):
        self.unmount()
        subprocess.run(["losetup", "-d", self.device], check=False, capture_output=True)


def prepare_targets(folder, names):
    """The target folder with old files for every second name, on the disk."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    old = {}
    for index, name in enumerate(sorted(names)):
        if index % 2 == 0:
            data = f"alt {name}\n".encode()
            with open(os.path.join(folder, name), "wb") as out:
                out.write(data)
            old[name] = data
    subprocess.run(["sync", "-f", folder], check=True)
    return old


def cut_once(batch, wrap, fs, to, source, reference, rng):
    """One batch cut by a shutdown: what each target was after the file system came back."""
    folder = os.path.join(fs.mount, "ziel")
    old = prepare_targets(folder, reference)
    # Another program keeps committing the journal while the batch runs.
    writer = subprocess.Popen(["sh", "-c", f"while :; do dd if=/dev/zero of={fs.mount}/anderer "
                               "bs=4k count=1 conv=fsync status=none 2>/dev/null || exit 0; done"])
    started = time.monotonic()
    child = subprocess.Popen(wrap + [batch, "--to", to, source, folder],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    # The moment of the cut: anywhere from the start to a little past a clean run's end.
    deadline = started + rng.uniform(0.0, cut_once.clean_seconds[to] * 1.2)
    while time.monotonic() < deadline and child.poll() is None:
        time.sleep(0.002)
    exited_before = child.poll()
    run("xfs_io", "-x", "-c", "shutdown", fs.mount)
    child.communicate()
    writer.wait()
    fs.unmount()
    fs.do_mount()
    seen = {"old": 0, "new": 0, "absent": 0, "torn": 0}
    faults = []
    for name, new in reference.items():
        path = os.path.join(folder, name)
        if not os.path.exists(path):
            # An old file must never be lost: it is replaced only by the complete new one.
            state = "torn" if name in old else "absent"
            if name in old:
                faults.append(f"{name}: old file lost")
        else:
            data = open(path, "rb").read()
            state = "new" if data == new else "old" if data == old.get(name) else "torn"
            if state == "torn":
                faults.append(f"{name}: {len(data)} bytes, neither old nor new")
        if exited_before == 0 and state != "new":
            faults.append(f"{name}: {state} after the batch had exited 0")
        seen[state] += 1
    return seen, faults, exited_before


def main():
    batch, cuts = sys.argv[1], int(sys.argv[2])
    wrap = os.environ.get("POWER_CUT_WRAP", "").split()
    if os.geteuid() != 0:
        skip("needs root for loop devices and mounts")
    for tool in ("losetup", "mkfs.ext4", "mkfs.xfs", "xfs_io", "cjpeg"):
        if not shutil.which(tool):
            skip(f"{tool} is missing")
    if not os.path.exists("/dev/loop-control"):
        skip("no loop devices")
    rng = random.Random(int(os.environ.get("POWER_CUT_SEED", time.time_ns())))
    failed = False
    with tempfile.TemporaryDirectory() as work:
        sources = make_sources(work)
        reference = references(batch, sources, work)
        for kind in ("ext4", "xfs"):
            try:
                fs = LoopFileSystem(kind, work)
            except subprocess.CalledProcessError as error:
                skip(f"no {kind} loop mount here: {error.stderr.strip()}")
            try:
                cut_once.clean_seconds = {}
                for to, source in sources.items():
                    folder = os.path.join(fs.mount, "ziel")
                    prepare_targets(folder, reference[to])
                    start = time.monotonic()
                    run(*wrap, batch, "--to", to, source, folder)
                    cut_once.clean_seconds[to] = time.monotonic() - start
                totals = {"old": 0, "new": 0, "absent": 0, "torn": 0}
                exits = {"0 before the cut": 0, "after the cut": 0}
                for number in range(cuts):
                    to = ("jpeg", "bmp")[number % 2]
                    seen, faults, exited = cut_once(batch, wrap, fs, to, sources[to],
                                                            reference[to], rng)
                    for state, count in seen.items():
                        totals[state] += count
                    exits["0 before the cut" if exited == 0 else "after the cut"] += 1
                    for fault in faults:
                        print(f"{kind}, cut {number} (to {to}): {fault}")
                        failed = True
                print(f"{kind}: {cuts} cuts, targets seen old {totals['old']}, new "
                      f"{totals['new']}, absent {totals['absent']}, torn {totals['torn']}; "
                      f"runs that had exited 0 before the cut: {exits['0 before the cut']}")
            finally:
                fs.close()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    try:
        main()
    except subprocess.CalledProcessError as failure:
        sys.exit(f"{' '.join(map(str, failure.cmd))} ended with {failure.returncode}: "
                 f"{(failure.stderr or '').strip()}")
