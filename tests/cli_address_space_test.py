#!/usr/bin/env python3
"""tessaro-batch under a small address-space limit (ulimit -v, prlimit --as): from the smallest
limit it starts under up to where its runs succeed, every run ends with status 0, or 1 and the
memory message; never by a signal.

The limits are swept in two parts. Between the smallest limit the program starts under and the
smallest under which the run succeeds, failures happen: there every 64 KiB is tried, and every
16 KiB in the first and the last MiB of that band (a step well below the 64 KiB of one heap
growth, so that every allocation of the start-up, the listing, the collator and the first files
fails once somewhere). Above it the run has what it needs; there
the sweep goes on in 16 KiB steps for 256 KiB, then doubles its step up to 64 MiB beyond, where
the run can take the workers and syncing threads it wants, whose stacks are the only large
reservations left. Prints the table: the limits tried, the runs, how they ended.

A signal counts against the program only where the dynamic loader alone survives the limit.
Debian 13's loader (glibc 2.41) dies by SIGSEGV in an 8 KiB band just below the smallest
limit the program starts under: once every library is mapped, its calloc() of the initial
thread's TLS slot table fails for want of two pages and init_tls() (elf/rtld.c) writes through
the null pointer it does not check, before the program's first instruction. That band is found
by running the loader's own listing of the libraries (LD_TRACE_LOADED_OBJECTS=1), which maps
the same libraries, sets up the same TLS and exits before the program would start, under the
same limit: where it dies by the same signal, the table counts a "loader" run.

Skips (status 77) in a sanitizer build, whose runtime reserves terabytes of shadow memory and
cannot start under any such limit.

Usage: cli_address_space_test.py TESSARO_BATCH
"""

import concurrent.futures
import os
import resource
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

EXE = sys.argv[1]
ENV = dict(os.environ, LC_ALL="C.UTF-8")
KIB = 1024
MEMORY = ("Fehler von Win32. Code: 8.\n"
          "Nicht genügend Speicher verfügbar, um diesen Befehl auszuführen.\n").encode()
# Enough names that the listing's own memory runs out beside the collator's, where the collator
# once crashed.
FILES = 800


def sanitized(executable):
    with open(executable, "rb") as binary:
        return b"__asan_init" in binary.read()


def make_sources(folder):
    picture = Image.new("RGB", (8, 6), (200, 30, 90))
    os.mkdir(folder)
    names = ["p{:04d}.bmp".format(i) for i in range(FILES)]
    picture.save(os.path.join(folder, names[0]), "BMP")
    for name in names[1:]:
        shutil.copyfile(os.path.join(folder, names[0]), os.path.join(folder, name))
    return names


class Sweep:
    def __init__(self, root, name, options):
        self.root = root
        self.name = name
        self.options = options
        self.count = 0

    def run(self, limit_kib):
        """One run under the limit: its status (negative: the signal) and standard error."""
        self.count += 1
        target = tempfile.mkdtemp(dir=self.root)

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (limit_kib * KIB, limit_kib * KIB))

        result = subprocess.run([EXE, *self.options, os.path.join(self.root, "quelle"),
                                 target], capture_output=True, env=ENV, preexec_fn=limit,
                                timeout=300)
        shutil.rmtree(target)
        return result.returncode, result.stderr

    @staticmethod
    def loader_status(limit_kib):
        """The status of the dynamic loader listing the program's libraries under the limit,
        which ends before the program's first instruction."""

        def limit():
            resource.setrlimit(resource.RLIMIT_AS, (limit_kib * KIB, limit_kib * KIB))

        return subprocess.run([EXE], capture_output=True, preexec_fn=limit, timeout=60,
                              env=dict(ENV, LD_TRACE_LOADED_OBJECTS="1")).returncode

    @staticmethod
    def started(outcome):
        """Whether the program reached its own code: the dynamic loader, failing to map a library
        or to allocate its own tables, ends with 127 and its English message."""
        status, errors = outcome
        return not (status == 127 and b"Fehler" not in errors)

    def lowest(self, low, high, accept):
        """The smallest limit in KiB (to 4 KiB) whose run `accept`s, with `high` accepted."""
        while high - low > 4:
            middle = (low + high) // 2 // 4 * 4
            if accept(self.run(middle)):
                high = middle
            else:
                low = middle
        return high

    def limits(self):
        start = self.lowest(1024, 1 << 20, self.started)
        success = self.lowest(start, 1 << 20, lambda outcome: outcome[0] == 0)
        # Every 16 KiB for the first and the last MiB of the band, where the start-up and the
        # last allocations fail, and every 64 KiB between, where a listing waits for room to
        # load the collator, which has tens of MiB to map.
        fine = [limit for limit in range(start - 256, success + 256, 16)
                if limit < start + 1024 or limit > success - 1024 or (limit - start) % 64 == 0]
        coarse = []
        step = 64
        limit = fine[-1]
        while limit < success + 64 * 1024:
            limit += step
            step *= 2
            coarse.append(limit)
        return start, success, fine + coarse

    def sweep(self):
        start, success, limits = self.limits()
        table = {"not started": 0, "loader": 0, "0": 0, "1": 0, "signal": 0, "other": 0}
        faults = []
        for limit in limits:
            status, errors = self.run(limit)
            if limit < start and not self.started((status, errors)):
                table["not started"] += 1
            elif status < 0 and errors == b"" and self.loader_status(limit) == status:
                table["loader"] += 1
            elif status == 0 and errors == b"":
                table["0"] += 1
            elif status == 1 and errors == MEMORY:
                table["1"] += 1
            else:
                table["signal" if status < 0 else "other"] += 1
                faults.append((limit, status, errors[-200:]))
        return start, success, limits, table, faults


def main():
    if sanitized(EXE):
        print("skipped: a sanitizer's runtime cannot start under a small address-space limit")
        return 77
    # On tmpfs where there is one: near the limit the run syncs each target alone, which on a
    # disk would make the sweep wait for it rather than test anything.
    shm = "/dev/shm" if os.path.isdir("/dev/shm") and os.access("/dev/shm", os.W_OK) else None
    with tempfile.TemporaryDirectory(dir=shm) as root:
        names = make_sources(os.path.join(root, "quelle"))
        listed = os.path.join(root, "liste")
        with open(listed, "w") as out:
            out.write("".join(name + "\n" for name in names))
        sweeps = [Sweep(root, "listing, --jobs 1", ["--to", "jpeg", "--jobs", "1"]),
                  Sweep(root, "listing, --jobs 4", ["--to", "jpeg", "--jobs", "4"]),
                  Sweep(root, "--files-from, --jobs 1",
                        ["--to", "jpeg", "--jobs", "1", "--files-from", listed]),
                  Sweep(root, "--files-from, --jobs 4",
                        ["--to", "jpeg", "--jobs", "4", "--files-from", listed])]
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            results = list(pool.map(Sweep.sweep, sweeps))
    failed = False
    print("{:24} {:>9} {:>9} {:>26} {:>5} {:>8} {:>6} {:>4} {:>4} {:>6} {:>5}".format(
        "run", "start", "success", "limits tried (KiB)", "runs", "unstart.", "loader", "0", "1",
        "signal", "other"))
    for sweep, (start, success, limits, table, faults) in zip(sweeps, results):
        print("{:24} {:>9} {:>9} {:>26} {:>5} {:>8} {:>6} {:>4} {:>4} {:>6} {:>5}".format(
            sweep.name, start, success, "{}..{} ({})".format(limits[0], limits[-1], len(limits)),
            sweep.count, table["not started"], table["loader"], table["0"], table["1"],
            table["signal"], table["other"]))
        for limit, status, errors in faults:
            failed = True
            print("  {} KiB: status {}: {!r}".format(limit, status, errors))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
