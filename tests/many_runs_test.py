#!/usr/bin/env python3
"""One batch spread by GNU parallel over several tessaro-batch runs that share a target folder.

A NUL list of a few hundred names goes to `parallel --pipe`, which hands each run a chunk on
standard input, as the README's recipe for many hosts does. The runs' targets must be those of
one run over the whole list, byte for byte, with no hidden temporary file left; a broken file
fails only the run whose chunk holds it. The time of the split is printed beside one run's
(TESSARO_ROUNDS=N measures N rounds, taken in turns), never asserted.

Usage: many_runs_test.py TESSARO_BATCH
"""

import os
import random
import resource
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine_support import contents, leftovers, write_list  # noqa: E402

EXE = sys.argv.pop(1)
FILES = 300
CHUNK = 40  # names per run
RUNS_AT_ONCE = 3
ROUNDS = int(os.environ.get("TESSARO_ROUNDS", "1"))


def write_bmp(path, seed):
    """A small 24-bit bitmap of noise, of a size that varies with the seed, written by Pillow."""
    rng = random.Random(seed)
    width, height = 48 + seed % 97, 32 + seed % 61
    picture = Image.frombytes("RGB", (width, height), rng.randbytes(3 * width * height))
    with open(path, "wb") as out:
        picture.save(out, "BMP")


def name_of(index):
    # A few names that only a NUL list carries safely: a space, a newline, a byte that is not
    # UTF-8.
    special = {7: b"mit leerzeichen 007.bmp", 77: b"zeilen\numbruch 077.bmp",
               177: b"\xe4rger 177.bmp"}
    return special.get(index, b"bild-%03d.bmp" % index)


def target_of(name, extension=b"jpg"):
    return name[:-3] + extension


class ManyRuns(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.TemporaryDirectory()
        cls.root = cls.scratch.name
        cls.source = os.path.join(cls.root, "quelle")
        os.mkdir(cls.source)
        cls.names = [name_of(i) for i in range(FILES)]
        for i, name in enumerate(cls.names):
            write_bmp(os.path.join(os.fsencode(cls.source), name), i)
        # The list's order is not the folder's.
        random.Random(19).shuffle(cls.names)
        cls.list = cls.write_list("liste", cls.names)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    @classmethod
    def write_list(cls, name, names):
        path = os.path.join(cls.root, name)
        write_list(path, names)
        return path

    def fresh_folder(self):
        return tempfile.mkdtemp(dir=self.root)

    def one_run(self, target, *options, names_list=None):
        result = subprocess.run([EXE, "--to", "jpeg", *options, "--files-from",
                                 names_list or self.list, "--null", self.source, target],
                                capture_output=True, timeout=600)
        return result.returncode, result.stderr

    def split_run(self, target, names_list=None, joblog=None, command=None):
        """The README's recipe on this host: one run per chunk of the NUL list."""
        command = command or shlex.join(
            [EXE, "--to", "jpeg", "--files-from", "-", "--null", self.source, target])
        parallel = ["parallel", "--will-cite", "--pipe", "--recend", "\\0", "-N", str(CHUNK),
                    "-j", str(RUNS_AT_ONCE)]
        if joblog:
            parallel += ["--joblog", joblog]
        with open(names_list or self.list, "rb") as names:
            result = subprocess.run(parallel + [command], stdin=names, capture_output=True,
                                    timeout=600)
        return result.returncode, result.stderr

    def test_split_runs_give_one_runs_targets(self):
        reference = None
        kinds = ["one", "split", "engine"]
        wall = {kind: [] for kind in kinds}
        cpu = {kind: [] for kind in kinds}
        for pair in range(ROUNDS):
            # Taken in turns, so that a warming cache or a busy neighbour favours none of them.
            for kind in kinds[pair % 3:] + kinds[:pair % 3]:
                folder = self.fresh_folder()
                before = resource.getrusage(resource.RUSAGE_CHILDREN)
                start = time.perf_counter()
                if kind == "one":
                    status, errors = self.one_run(folder)
                elif kind == "split":
                    status, errors = self.split_run(folder)
                else:
                    # The engine's own share: the same chunks to a command that only reads them.
                    status, errors = self.split_run(folder, command="cat > /dev/null")
                wall[kind].append(time.perf_counter() - start)
                after = resource.getrusage(resource.RUSAGE_CHILDREN)
                cpu[kind].append(after.ru_utime - before.ru_utime + after.ru_stime -
                                 before.ru_stime)
                self.assertEqual((status, errors), (0, b""), kind)
                self.assertEqual(leftovers(folder), [], kind)
                targets = contents(folder)
                shutil.rmtree(folder)
                if kind == "engine":
                    continue
                if reference is None:
                    self.assertEqual(sorted(targets), sorted(target_of(n) for n in self.names))
                    reference = targets
                # The same names, the same bytes: no target missing, torn or doubled.
                self.assertEqual(targets, reference, kind)
        median = {kind: (statistics.median(wall[kind]), statistics.median(cpu[kind]))
                  for kind in kinds}
        print("\n{} files, medians of {} round(s), wall / CPU time:\n"
              "  one run:                                 {:6.3f} s / {:6.3f} s\n"
              "  {} runs of {} names, {} at a time:         {:6.3f} s / {:6.3f} s\n"
              "  GNU parallel alone over the same chunks: {:6.3f} s / {:6.3f} s\n"
              "  the split's runs beyond one run:         {:6.3f} s / {:6.3f} s".format(
                  FILES, ROUNDS, *median["one"], -(-FILES // CHUNK), CHUNK, RUNS_AT_ONCE,
                  *median["split"], *median["engine"],
                  median["split"][0] - median["engine"][0] - median["one"][0],
                  median["split"][1] - median["engine"][1] - median["one"][1]),
              file=sys.stderr)

    # A broken file in the third chunk ends that run at it: its earlier names keep their
    # targets, it and its later names get none, and every other chunk is converted whole.
    def test_a_broken_file_fails_only_its_own_run(self):
        reference_folder = self.fresh_folder()
        self.assertEqual(self.one_run(reference_folder), (0, b""))
        reference = contents(reference_folder)

        broken_chunk, position = 2, 10
        names = list(self.names)
        broken_index = broken_chunk * CHUNK + position
        broken = b"kaputt.bmp"
        names[broken_index] = broken
        with open(os.path.join(self.source, "kaputt.bmp"), "wb") as out:
            out.write(b"BM" + bytes(30))
        try:
            result = subprocess.run([EXE, "--to", "jpeg", self.source, self.fresh_folder(),
                                     "kaputt.bmp"], capture_output=True, timeout=600)
            alone = result.stderr
            self.assertEqual(result.returncode, 1)
            # The message, then the line that names the file.
            self.assertEqual(alone, "Bitmap ist ungültig.\nDatei: kaputt.bmp\n".encode())
            listed = self.write_list("liste-mit-kaputt", names)
            folder = self.fresh_folder()
            joblog = os.path.join(self.root, "joblog")
            status, errors = self.split_run(folder, names_list=listed, joblog=joblog)
        finally:
            os.unlink(os.path.join(self.source, "kaputt.bmp"))

        # GNU parallel's status is the number of runs that failed, and the failed run said what
        # one run over the broken file alone says.
        self.assertEqual(status, 1, errors)
        self.assertEqual(errors, alone)
        with open(joblog) as log:
            rows = [line.split("\t") for line in log.read().splitlines()[1:]]
        failed = sorted(int(row[0]) for row in rows if row[6] != "0")
        self.assertEqual(failed, [broken_chunk + 1])  # parallel counts chunks from 1
        self.assertEqual(len(rows), -(-FILES // CHUNK))

        expected = {target_of(n): reference[target_of(n)]
                    for n in names[:broken_index] + names[(broken_chunk + 1) * CHUNK:]}
        self.assertEqual(leftovers(folder), [])
        self.assertEqual(contents(folder), expected)

    # A re-run of the split with --update completes a batch that lost some of its targets (a
    # kill, a power cut): the missing ones are converted, every other stays the very file
    # the first split wrote.
    def test_a_split_rerun_with_update_converts_only_what_is_missing(self):
        reference_folder = self.fresh_folder()
        self.assertEqual(self.one_run(reference_folder), (0, b""))
        reference = contents(reference_folder)
        folder = self.fresh_folder()
        self.assertEqual(self.split_run(folder), (0, b""))
        lost = random.Random(23).sample(sorted(reference), 25)
        for name in lost:
            os.unlink(os.path.join(os.fsencode(folder), name))
        kept = {n: os.stat(os.path.join(os.fsencode(folder), n)) for n in reference
                if n not in lost}
        command = shlex.join([EXE, "--to", "jpeg", "--update", "--files-from", "-", "--null",
                              self.source, folder])
        self.assertEqual(self.split_run(folder, command=command), (0, b""))
        self.assertEqual(leftovers(folder), [])
        self.assertEqual(contents(folder), reference)
        for name, status in kept.items():
            now = os.stat(os.path.join(os.fsencode(folder), name))
            self.assertEqual((now.st_ino, now.st_mtime_ns), (status.st_ino, status.st_mtime_ns))

    def check_racing_runs(self, shared, names_list):
        """Four runs of two kinds given the same names at once, into `shared`."""
        references = []
        for seed in ["1", "2"]:
            folder = self.fresh_folder()
            result = subprocess.run([EXE, "--to", "pcx", "--seed", seed, "--files-from",
                                     names_list, "--null", self.source, folder],
                                    capture_output=True, timeout=600)
            self.assertEqual((result.returncode, result.stderr), (0, b""))
            references.append(contents(folder))
        # Otherwise a target could not show which run wrote it.
        self.assertTrue(any(references[0][n] != references[1][n] for n in references[0]))
        runs = [subprocess.Popen([EXE, "--to", "pcx", "--seed", seed, "--jobs", "1",
                                  "--files-from", names_list, "--null", self.source, shared],
                                 stderr=subprocess.PIPE)
                for seed in ["1", "2", "1", "2"]]
        for run in runs:
            _, errors = run.communicate(timeout=600)
            self.assertEqual((run.returncode, errors), (0, b""))
        self.assertEqual(leftovers(shared), [])
        targets = contents(shared)
        self.assertEqual(sorted(targets), sorted(references[0]))
        for name, data in targets.items():
            self.assertIn(data, [references[0][name], references[1][name]], name)

    # Runs given the same names at the same time race for every target: each must end up as
    # one run's complete file, never a torn mix, and nothing hidden stays behind.
    def test_runs_over_the_same_names_each_write_complete_files(self):
        self.check_racing_runs(self.fresh_folder(), self.list)

    # exFAT has no unnamed files, so there every target passes through a hidden temporary name
    # beside it, as on many network file systems; the race must end the same way.
    def test_runs_over_the_same_names_on_exfat(self):
        if os.geteuid() != 0:
            self.skipTest("a loop device for the exFAT image needs root")
        for tool in ["losetup", "mkfs.exfat", "mount.exfat-fuse", "fusermount"]:
            if shutil.which(tool) is None:
                self.skipTest(tool + " is missing")
        if not os.path.exists("/dev/fuse"):
            self.skipTest("/dev/fuse is missing")
        image = os.path.join(self.root, "exfat.img")
        with open(image, "wb") as out:
            out.truncate(64 << 20)
        subprocess.run(["mkfs.exfat", image], check=True, capture_output=True)
        loop = subprocess.run(["losetup", "-f", "--show", image], capture_output=True, text=True)
        if loop.returncode != 0:
            self.skipTest("no loop device: " + loop.stderr.strip())
        device = loop.stdout.strip()
        mountpoint = self.fresh_folder()
        try:
            mounted = subprocess.run(["mount.exfat-fuse", device, mountpoint],
                                     capture_output=True, text=True)
            if mounted.returncode != 0:
                self.skipTest("cannot mount exFAT through FUSE: " + mounted.stderr.strip())
            try:
                shared = os.path.join(mountpoint, "ziel")
                os.mkdir(shared)
                # exFAT refuses control characters and bytes that are not UTF-8 in names.
                plain = [n for n in self.names if n.startswith(b"bild-")][:100]
                self.check_racing_runs(shared, self.write_list("liste-exfat", plain))
            finally:
                subprocess.run(["fusermount", "-u", mountpoint], check=True)
        finally:
            subprocess.run(["losetup", "-d", device], check=True)


if __name__ == "__main__":
    if shutil.which("parallel") is None:
        print("SKIP: GNU parallel (package parallel) is not installed")
        sys.exit(77)
    unittest.main(verbosity=2)
