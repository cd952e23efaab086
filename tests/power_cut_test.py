#!/usr/bin/env python3
"""Power cuts in the middle of a batch, as file-system test suites make them: the file system
of the targets (ext4 and XFS on loop images) is shut down without flushing its log
(`xfs_io -x -c shutdown`) at a random moment of a batch, while another program syncs a file of
its own so that the journal keeps committing; then it is mounted again, which replays the
journal as a boot after a power cut would. Every target that can be seen then must hold its old
bytes or the complete new ones. Every run's status counts, also of a run the cut fell into: one
that exits 0, before the cut or after it, must find every target new, and one that fails must
fail with status 1 and a message, never by a signal.

Each sync of a target is held (strace's delay injection on fdatasync and syncfs, POWER_CUT_HOLD
microseconds, default 20000), so that cuts fall between a target's writes, its sync and its name
as often as anywhere: a random cut of an unheld run almost never lands in the microseconds
between a name and its sync.

    tests/power_cut_test.py TESSARO_BATCH CUTS

Each file system takes CUTS cuts, half of them to JPEG and half to BMP, half the targets
replacing old files. POWER_CUT_WRAP (say "eatmydata") runs the batch under a wrapper, which
shows what the test catches: with the syncs made no-ops, targets tear. POWER_CUT_HOLD=0 holds
no sync. Exits 77 without root, loop devices or the file-system tools.
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

COUNT = 120
# LeakSanitizer cannot work under ptrace: a sanitizer build held by strace runs without it.
ENVIRONMENT = dict(os.environ, ASAN_OPTIONS=(os.environ.get("ASAN_OPTIONS", "") +
                                             ":detect_leaks=0").lstrip(":"))


def hold_wrap():
    """strace holding every fdatasync and syncfs, where strace can trace here; else nothing."""
    hold = int(os.environ.get("POWER_CUT_HOLD", "20000"))
    if hold <= 0 or not shutil.which("strace"):
        return []
    wrap = ["strace", "-f", "-qq", "-o", "/dev/null",
            f"-e", "trace=fdatasync,syncfs", "-e", f"inject=fdatasync,syncfs:delay_enter={hold}"]
    if subprocess.run(wrap + ["true"], capture_output=True).returncode != 0:
        return []
    return wrap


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
        """Unmounts for real: mounting the device again while the shut-down file system is
        still mounted would only give that same file system back, every read failing."""
        if not self.mounted:
            return
        # A program that held a file open there may take a moment to let the mount go.
        deadline = time.monotonic() + 60
        while True:
            result = subprocess.run(["umount", self.mount], capture_output=True, text=True)
            if result.returncode == 0:
                break
            if time.monotonic() > deadline:
                raise RuntimeError(f"{self.mount} stays mounted: {result.stderr.strip()}")
            time.sleep(0.05)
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
    child = subprocess.Popen(wrap + [batch, "--to", to, source, folder], env=ENVIRONMENT,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    # The moment of the cut: anywhere from the start to a little past a clean run's end, and
    # every other cut in the last tenth, where the last names wait for the end's syncs.
    clean = cut_once.clean_seconds[to]
    late = rng.random() < 0.5
    deadline = started + (rng.uniform(0.9 * clean, 1.05 * clean) if late else
                          rng.uniform(0.0, 1.2 * clean))
    while time.monotonic() < deadline and child.poll() is None:
        time.sleep(0.002)
    exited_before = child.poll()
    run("xfs_io", "-x", "-c", "shutdown", fs.mount)
    _, errors = child.communicate()
    status = child.returncode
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
        if status == 0 and state != "new":
            when = "before" if exited_before == 0 else "after"
            faults.append(f"{name}: {state} after the batch had exited 0 ({when} the cut)")
        seen[state] += 1
    if status not in (0, 1) or (status == 1 and not errors.strip()):
        faults.append(f"the batch ended with status {status} and the message {errors.strip()!r}")
    return seen, faults, status, exited_before


def in_own_mount_namespace():
    """Goes on in a mount namespace of the test's own, once. A namespace that another program
    makes while a loop file system is mounted here keeps a copy of that mount, and with it the
    file system: the test's unmount then leaves it alive, shut down, and the next mount of the
    device gives it back, every read failing. Mounts made in a namespace of our own are in no
    one else's copy, and go with the namespace when the test ends, however it ends."""
    if os.environ.get("POWER_CUT_OWN_NAMESPACE") or os.geteuid() != 0 or not shutil.which("unshare"):
        return
    os.environ["POWER_CUT_OWN_NAMESPACE"] = "1"
    os.execvp("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable,
                          os.path.abspath(__file__), *sys.argv[1:]])


def main():
    in_own_mount_namespace()
    batch, cuts = sys.argv[1], int(sys.argv[2])
    wrap = hold_wrap() + os.environ.get("POWER_CUT_WRAP", "").split()
    print("each sync held: " + (os.environ.get("POWER_CUT_HOLD", "20000") + " µs" if wrap[:1] == ["strace"]
                                else "no (strace cannot trace here)"))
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
                    run(*wrap, batch, "--to", to, source, folder, env=ENVIRONMENT)
                    cut_once.clean_seconds[to] = time.monotonic() - start
                totals = {"old": 0, "new": 0, "absent": 0, "torn": 0}
                exits = {"0 before the cut": 0, "0 after the cut": 0, "1": 0}
                for number in range(cuts):
                    to = ("jpeg", "bmp")[number % 2]
                    seen, faults, status, before = cut_once(batch, wrap, fs, to, sources[to],
                                                            reference[to], rng)
                    for state, count in seen.items():
                        totals[state] += count
                    if status == 0:
                        exits["0 before the cut" if before == 0 else "0 after the cut"] += 1
                    else:
                        exits["1"] += 1
                    for fault in faults:
                        print(f"{kind}, cut {number} (to {to}): {fault}")
                        failed = True
                print(f"{kind}: {cuts} cuts, targets seen old {totals['old']}, new "
                      f"{totals['new']}, absent {totals['absent']}, torn {totals['torn']}; "
                      f"runs that exited 0 before the cut {exits['0 before the cut']}, 0 after "
                      f"it {exits['0 after the cut']}, 1 {exits['1']}")
            finally:
                fs.close()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    try:
        main()
    except subprocess.CalledProcessError as failure:
        sys.exit(f"{' '.join(map(str, failure.cmd))} ended with {failure.returncode}: "
                 f"{(failure.stderr or '').strip()}")
