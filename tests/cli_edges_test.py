#!/usr/bin/env python3
"""tessaro-batch at the edges of a process: closed standard descriptors, a pipe whose reader goes
away, names that would speak to the terminal, a name without end, and how the memory limit is
written.

Usage: cli_edges_test.py TESSARO_BATCH
"""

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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine_support import SourceAndTarget, contents  # noqa: E402

EXE = sys.argv.pop(1)
ENV = dict(os.environ, LC_ALL="C.UTF-8")
MEMORY = ("Fehler von Win32. Code: 8.\n"
          "Nicht genügend Speicher verfügbar, um diesen Befehl auszuführen.\n").encode()


def write_bmp(path, seed, size=(5, 3)):
    """A 24-bit bitmap of noise, written by Pillow rather than by the program."""
    rng = random.Random(seed)
    picture = Image.frombytes("RGB", size, rng.randbytes(size[0] * size[1] * 3))
    with open(path, "wb") as out:
        picture.save(out, "BMP")


def shell(command, **options):
    return subprocess.run(["bash", "-c", command], capture_output=True, env=ENV, timeout=300,
                          **options)


def unquoted(text):
    """What bash makes of a word quoted as the program quotes names: the independent reader."""
    return subprocess.run(["bash", "-c", "printf %s " + text.decode("latin-1")],
                          capture_output=True, check=True,
                          env=dict(ENV, LC_ALL="C")).stdout


class Edges(SourceAndTarget):
    def clear_target(self):
        for name in os.listdir(os.fsencode(self.target)):
            os.unlink(os.path.join(os.fsencode(self.target), name))

    def many_bitmaps(self, count, size):
        names = ["p{:04d}.bmp".format(i) for i in range(count)]
        for seed, name in enumerate(names):
            write_bmp(os.path.join(self.source, name), seed, size)
        listed = os.path.join(self.root, "liste")
        with open(listed, "w") as out:
            out.write("".join(name + "\n" for name in names))
        return names, listed

    def reference(self, *options):
        """The targets of a plain run, in a folder of their own."""
        folder = tempfile.mkdtemp(dir=self.root)
        result = subprocess.run([EXE, "--to", "jpeg", *options, self.source, folder],
                                capture_output=True, env=ENV, timeout=300)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        return contents(folder)

    # A closed standard descriptor is taken by /dev/null at once, so no file the run opens gets
    # its number: while the run waits for its list, descriptors 0 to 2 are /dev/null.
    def test_closed_standard_descriptors_are_held_by_dev_null(self):
        fifo = os.path.join(self.root, "fifo")
        os.mkfifo(fifo)
        process = subprocess.Popen(
            ["bash", "-c", 'exec "$0" --to jpeg --files-from "$1" "$2" "$3" <&- >&- 2>&-',
             EXE, fifo, self.source, self.target], env=ENV)
        try:
            # The run blocks in opening the FIFO until a writer comes, which is this test.
            deadline = time.monotonic() + 60
            while True:
                held = {}
                for fd in (0, 1, 2):
                    try:
                        held[fd] = os.readlink("/proc/{}/fd/{}".format(process.pid, fd))
                    except FileNotFoundError:
                        held[fd] = None
                # bash exec'd the program once /proc shows its name.
                try:
                    started = os.readlink("/proc/{}/exe".format(process.pid)) == \
                        os.path.realpath(EXE)
                except FileNotFoundError:
                    started = False
                if started and all(held.values()) or time.monotonic() > deadline:
                    break
                time.sleep(0.01)
            self.assertEqual(held, {0: "/dev/null", 1: "/dev/null", 2: "/dev/null"})
        finally:
            with open(fifo, "wb"):
                pass
            process.wait(timeout=60)
        self.assertEqual(process.returncode, 0)

    # With its standard descriptors closed, a run that draws its progress and converts side by
    # side writes every target byte for byte as a normal run does. The output to a closed
    # standard output still fails as such.
    def test_closed_standard_descriptors_change_no_target(self):
        names, listed = self.many_bitmaps(400, (96, 64))
        expected = self.reference("--jobs", "1")
        self.assertEqual(len(expected), len(names))
        for closed in ["2>&-", ">&- 2>&-", "<&- >&- 2>&-"]:
            for jobs in ["1", "8"]:
                with self.subTest(closed=closed, jobs=jobs):
                    self.clear_target()
                    result = shell(" ".join(shlex.quote(part) for part in [
                        EXE, "--to", "jpeg", "--jobs", jobs, "--progress", "--files-from",
                        listed, self.source, self.target]) + " " + closed)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(contents(self.target), expected)
        result = shell(shlex.quote(EXE) + " --version >&-")
        self.assertEqual(result.returncode, 1)

    # A pipe whose reader has gone takes no more output, and that is all: the run converts to
    # the end, and its status says how the files went.
    def test_a_closing_pipe_ends_the_output_not_the_run(self):
        names, listed = self.many_bitmaps(120, (32, 24))
        expected = self.reference("--jobs", "1")
        for jobs in ["1", "8"]:
            arguments = [EXE, "--to", "jpeg", "--jobs", jobs, "--progress", "--files-from",
                         listed, self.source, self.target]
            with self.subTest(jobs=jobs, reader="head -c 60"):
                self.clear_target()
                result = shell("{} 2>&1 | head -c 60 >/dev/null; echo ${{PIPESTATUS[0]}}".format(
                    " ".join(shlex.quote(part) for part in arguments)))
                self.assertEqual(result.stdout, b"0\n", result.stderr)
                self.assertEqual(contents(self.target), expected)
            with self.subTest(jobs=jobs, reader="gone before the first byte"):
                self.clear_target()
                reader, writer = os.pipe()
                os.close(reader)
                process = subprocess.run(arguments, stderr=writer,
                                         stdout=subprocess.DEVNULL, env=ENV, timeout=300)
                os.close(writer)
                self.assertEqual(process.returncode, 0)
                self.assertEqual(contents(self.target), expected)
        # A failure's message into a gone reader: the status still says it.
        with open(os.path.join(self.source, "kaputt.bmp"), "wb") as broken:
            broken.write(b"BM" + bytes(30))
        self.clear_target()
        reader, writer = os.pipe()
        os.close(reader)
        process = subprocess.run([EXE, "--to", "jpeg", "--progress", self.source, self.target,
                                  "p0000.bmp", "kaputt.bmp"], stderr=writer, env=ENV,
                                 timeout=300)
        os.close(writer)
        self.assertEqual(process.returncode, 1)
        self.assertEqual(list(contents(self.target)), [b"p0000.jpg"])

    # A name longer than any entry can be ends the list as it is read, whatever the memory
    # limit: one name without end is an improper NAME at once, not a memory failure after
    # hundreds of megabytes.
    def test_a_name_longer_than_a_file_name_is_refused_as_it_is_read(self):
        write_bmp(os.path.join(self.source, "a.bmp"), 1)
        longest = b"x" * 251 + b".bmp"
        for command, entry in [
            ("yes a | tr -d '\\n'", 1),
            ("printf 'a.bmp\\n'; head -c 256 /dev/zero | tr '\\0' x; printf '\\n'", 2),
            ("printf 'a.bmp\\na.bmp\\n'; yes a | tr -d '\\n'", 3),
        ]:
            for limit in ["8", "64", None]:
                with self.subTest(command=command, limit=limit):
                    env = dict(ENV)
                    if limit:
                        env["TESSARO_MEMORY_LIMIT_MIB"] = limit
                    result = subprocess.run(
                        ["bash", "-c", "{{ {}; }} | {} --to jpeg --files-from - {} {}".format(
                            command, shlex.quote(EXE), shlex.quote(self.source),
                            shlex.quote(self.target))],
                        capture_output=True, env=env, timeout=120)
                    self.assertEqual(result.returncode, 2, result.stderr[-300:])
                    self.assertTrue(result.stderr.endswith(
                        "Ungültiger NAME: Eintrag {} der LISTE.\n".format(entry).encode()),
                        result.stderr[-300:])
                    self.assertEqual(contents(self.target), {})
        # 255 bytes are a name: missing here, so the file's own message, not a usage error.
        result = subprocess.run([EXE, "--to", "jpeg", "--files-from", "-", self.source,
                                 self.target], input=longest + b"\n", capture_output=True,
                                env=ENV, timeout=120)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(longest, result.stderr)
        # On the command line the same rule holds.
        for name, status in [(longest, 1), (b"x" + longest, 2)]:
            with self.subTest(argument=len(name)):
                result = subprocess.run([EXE, "--to", "jpeg", self.source, self.target, name],
                                        capture_output=True, env=ENV, timeout=120)
                self.assertEqual(result.returncode, status, result.stderr)

    # A name in a message is escaped where it holds a control character or a byte that is not
    # UTF-8, as ls and the GNU tools quote names on a terminal: no byte of it reaches the
    # terminal as a control, and bash reads the quoted word back as the name's own bytes.
    def test_names_in_messages_cannot_steer_the_terminal(self):
        source = os.fsencode(self.source)
        for name in [
            b"a.bmp\r",  # a Windows list's line end
            b"\x1b]0;Titel\x07.bmp",  # sets the terminal's title
            b"\x1b[2J\x1b[Hweg.bmp",  # clears the screen
            b"\xe4rger.bmp",  # Latin-1, not UTF-8
            b"\xc2\x9b31m.bmp",  # the C1 control CSI, as UTF-8
            b"it's\n\t\x7f.bmp",  # a quote beside controls
            b"\xed\xa0\x80.bmp",  # a UTF-16 surrogate
        ]:
            with self.subTest(name=name):
                result = subprocess.run([EXE, "--to", "jpeg", self.source, self.target, name],
                                        capture_output=True, env=ENV, timeout=120)
                self.assertEqual(result.returncode, 1)
                message = result.stderr
                self.assertTrue(message.startswith(b"Datei ") and
                                message.endswith(" kann nicht geöffnet werden.\n".encode()),
                                message)
                self.assertEqual(message.count(b"\n"), 1, message)
                quoted = message[len(b"Datei "):-len(" kann nicht geöffnet werden.\n".encode())]
                self.assertFalse(any(b < 0x20 or b == 0x7F for b in quoted), quoted)
                quoted.decode("utf-8")  # nothing but UTF-8 reaches the terminal
                self.assertNotIn(b"\xc2\x9b", quoted)
                self.assertEqual(unquoted(quoted), source + b"/" + name)
        # Printable names, in any script, stay as they are.
        for name in ["ärger.bmp", "日本語.bmp", "mit leerzeichen.bmp", "it's.bmp", "a\\b.bmp"]:
            with self.subTest(name=name):
                result = subprocess.run([EXE, "--to", "jpeg", self.source, self.target, name],
                                        capture_output=True, env=ENV, timeout=120)
                self.assertEqual(result.stderr, "Datei {}/{} kann nicht geöffnet werden.\n"
                                 .format(self.source, name).encode())

    # A message that names no file gets a second line that does, escaped the same way; one
    # that names its file, and a failure that is no file's, get none.
    def test_a_failure_that_names_no_file_is_told_its_file(self):
        for seed, name in enumerate(["a.bmp", "b.bmp", "c.bmp"]):
            write_bmp(os.path.join(self.source, name), seed)
        odd = b"kaputt\x1b[31m.bmp"
        for name in [b"kaputt.bmp", odd]:
            with open(os.path.join(os.fsencode(self.source), name), "wb") as broken:
                broken.write(b"BM" + bytes(30))
        for names, line in [
            ([b"a.bmp", b"kaputt.bmp", b"b.bmp"], b"Datei: kaputt.bmp\n"),
            ([b"kaputt.bmp"], b"Datei: kaputt.bmp\n"),
            ([b"a.bmp", b"b.bmp", odd, b"c.bmp"], b"Datei: 'kaputt'$'\\033''[31m.bmp'\n"),
        ]:
            for jobs in ["1", "3"]:
                with self.subTest(names=names, jobs=jobs):
                    self.clear_target()
                    result = subprocess.run([EXE, "--to", "jpeg", "--jobs", jobs, self.source,
                                             self.target, *names], capture_output=True,
                                            env=ENV, timeout=120)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stderr, "Bitmap ist ungültig.\n".encode() + line)
        # The message of a missing file names it already.
        result = subprocess.run([EXE, "--to", "jpeg", self.source, self.target, "a.bmp",
                                 "fehlt.bmp"], capture_output=True, env=ENV, timeout=120)
        self.assertEqual(result.stderr, "Datei {}/fehlt.bmp kann nicht geöffnet werden.\n"
                         .format(self.source).encode())
        # A source folder that cannot be listed is no file's failure.
        result = subprocess.run([EXE, "--to", "jpeg", os.path.join(self.root, "fehlt"),
                                 self.target], capture_output=True, env=ENV, timeout=120)
        self.assertEqual(result.returncode, 1)
        self.assertNotIn(b"Datei:", result.stderr)
        self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)

    # The limit's value counts, not how many digits it is written with.
    def test_the_memory_limit_takes_leading_zeros(self):
        write_bmp(os.path.join(self.source, "a.bmp"), 1)
        for value, status in [("0000000000064", 0), ("064", 0), ("00000000000000000000001", 0),
                              ("0000000000000", 2), ("0", 2)]:
            with self.subTest(value=value):
                result = subprocess.run([EXE, "--to", "jpeg", self.source, self.target],
                                        capture_output=True, timeout=120,
                                        env=dict(ENV, TESSARO_MEMORY_LIMIT_MIB=value))
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertEqual(result.stderr == b"", status == 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
