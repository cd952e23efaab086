"""What the engine tests share: a batch of small pictures, the targets of one run to compare
with, and daemons that never outlive the test.

Every daemon is started with a parent-death signal, so even a test killed outright (a CTest
timeout) takes its daemons with it; everything else the test sets up (namespaces, links) is
undone by the cleanups registered here, which run on a normal end, on an exception and on
SIGTERM, SIGINT and SIGHUP.
"""

import ctypes
import os
import random
import shlex
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from PIL import Image

_PR_SET_PDEATHSIG = 1
_cleanups = []


def _die_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def start_daemon(command, log_path, **options):
    """Starts a daemon in the foreground that is killed when the test goes, however it goes."""
    log = open(log_path, "wb")
    process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, preexec_fn=_die_with_parent, **options)
    log.close()

    def stop():
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    at_end(stop)
    return process


def at_end(cleanup):
    """Registers a cleanup; they run last registered first."""
    _cleanups.append(cleanup)


def run_cleanups():
    while _cleanups:
        cleanup = _cleanups.pop()
        try:
            cleanup()
        except Exception as error:  # one failed cleanup must not keep the others from running
            print("cleanup failed: {}".format(error), file=sys.stderr)


def _on_signal(number, _frame):
    run_cleanups()
    signal.signal(number, signal.SIG_DFL)
    os.kill(os.getpid(), number)


for _number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(_number, _on_signal)


def run(command, **options):
    """Runs a command, failing with its output when it fails."""
    result = subprocess.run(command, capture_output=True, **options)
    if result.returncode != 0:
        raise RuntimeError("{} failed ({}): {}".format(
            shlex.join(str(c) for c in command), result.returncode,
            (result.stdout + result.stderr).decode(errors="replace")))
    return result


def wait_until(condition, what, timeout=60):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.1)


def write_jpeg(path, seed):
    """A small JPEG of noise, of a size that varies with the seed, written by Pillow."""
    rng = random.Random(seed)
    width, height = 40 + seed % 53, 24 + seed % 37
    picture = Image.frombytes("RGB", (width, height), rng.randbytes(3 * width * height))
    picture.save(path, "JPEG", quality=85)


def name_of(index):
    # A few names that only a NUL list carries safely.
    special = {5: b"mit leerzeichen 005.jpg", 55: b"zeilen\numbruch 055.jpg",
               155: b"\xe4rger 155.jpg"}
    return special.get(index, b"scan-%03d.jpg" % index)


def target_of(name):
    return name[:-3] + b"bmp"


class SourceAndTarget(unittest.TestCase):
    """A test with a scratch folder of its own holding an empty source and target folder."""

    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.root = self.scratch.name
        self.source = os.path.join(self.root, "quelle")
        self.target = os.path.join(self.root, "ziel")
        os.mkdir(self.source)
        os.mkdir(self.target)

    def tearDown(self):
        self.scratch.cleanup()


def contents(folder):
    """Every entry of the folder, hidden ones too, with its bytes."""
    found = {}
    for name in os.listdir(os.fsencode(folder)):
        with open(os.path.join(os.fsencode(folder), name), "rb") as data:
            found[name] = data.read()
    return found


def leftovers(folder):
    """Hidden temporary files of the target writer (".NAME.tessaro-...")."""
    return [n for n in os.listdir(os.fsencode(folder))
            if n.startswith(b".") and b".tessaro-" in n]


def write_list(path, names):
    with open(path, "wb") as out:
        out.write(b"".join(n + b"\0" for n in names))


def write_batch(scratch, count):
    """`count` small JPEGs in SCRATCH/quelle and their names, each ended by a null byte, in
    SCRATCH/liste.nul; gives the folder, the names and the list."""
    source = os.path.join(scratch, "quelle")
    os.mkdir(source)
    names = [name_of(i) for i in range(count)]
    for i, name in enumerate(names):
        write_jpeg(os.path.join(os.fsencode(source), name), i)
    listed = os.path.join(scratch, "liste.nul")
    write_list(listed, names)
    return source, names, listed


def main(skip_reason):
    """Runs the calling module's tests, or skips them (status 77, for CTest) with the reason
    skip_reason() gives; the cleanups run last, whatever the tests did."""
    reason = skip_reason()
    if reason:
        print("SKIP: " + reason)
        sys.exit(77)
    try:
        unittest.main(module="__main__", verbosity=2)
    finally:
        run_cleanups()
