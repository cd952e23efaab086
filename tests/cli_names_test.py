#!/usr/bin/env python3
"""tessaro-batch's command line: NAMEs from a list (--files-from, --null) and strict arguments.

A list must act exactly as the same NAMEs on the command line do, so most checks compare a run
over a list with a run over arguments. Every usage error must exit with 2 before any file is
converted.

Usage: cli_names_test.py TESSARO_BATCH
"""

import fcntl
import os
import pty
import random
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine_support import SourceAndTarget, contents  # noqa: E402

EXE = sys.argv.pop(1)
# A UTF-8 locale, so that a name that is not valid UTF-8 is really invalid in it.
ENV = dict(os.environ, LC_ALL="C.UTF-8")
USAGE = b"Aufruf: tessaro-batch "


def write_bmp(path, seed):
    """A small 24-bit bitmap of noise, written by Pillow rather than by the program."""
    rng = random.Random(seed)
    width, height = 5 + seed % 7, 3 + seed % 5
    picture = Image.new("RGB", (width, height))
    picture.putdata([tuple(rng.randrange(256) for _ in range(3)) for _ in range(width * height)])
    with open(path, "wb") as out:
        picture.save(out, "BMP")


def run(*arguments, stdin=b""):
    result = subprocess.run([EXE, *arguments], input=stdin, capture_output=True, env=ENV,
                            timeout=120)
    return result.returncode, result.stdout, result.stderr


class CommandLine(SourceAndTarget):
    def setUp(self):
        super().setUp()
        for seed, name in enumerate(["a.bmp", "b.bmp", "c.bmp"]):
            write_bmp(os.path.join(self.source, name), seed)
        # A bitmap header and nothing after it: fails to convert.
        with open(os.path.join(self.source, "kaputt.bmp"), "wb") as broken:
            broken.write(b"BM" + bytes(30))

    def clear_target(self):
        """Empties the target folder, so that one case's failure does not spill into the next."""
        for name in os.listdir(os.fsencode(self.target)):
            os.unlink(os.path.join(os.fsencode(self.target), name))

    def list_file(self, data, name="liste"):
        path = os.path.join(self.root, name)
        with open(path, "wb") as out:
            out.write(data)
        return path

    def by_arguments(self, names, *options):
        """The targets the same NAMEs give as arguments, in a folder of their own."""
        folder = tempfile.mkdtemp(dir=self.root)
        status, _, errors = run("--to", "jpeg", *options, self.source, folder, *names)
        self.assertEqual((status, errors), (0, b""))
        return contents(folder)

    def run_list(self, data, via, *options):
        """Runs over a list handed over `via` a file, standard input or a FIFO."""
        if via == "stdin":
            return run("--to", "jpeg", *options, "--files-from", "-", self.source, self.target,
                       stdin=data)
        if via == "file":
            return run("--to", "jpeg", *options, "--files-from", self.list_file(data),
                       self.source, self.target)
        fifo = os.path.join(self.root, "fifo")
        os.mkfifo(fifo)
        process = subprocess.Popen([EXE, "--to", "jpeg", *options, "--files-from", fifo,
                                    self.source, self.target], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, env=ENV)
        with open(fifo, "wb") as writer:
            writer.write(data)
        out, errors = process.communicate(timeout=120)
        os.unlink(fifo)
        return process.returncode, out, errors

    def test_a_list_converts_as_the_same_names_on_the_command_line(self):
        expected = self.by_arguments([b"c.bmp", b"a.bmp"])
        for data, null, via, jobs in [
            (b"c.bmp\na.bmp\n", False, "file", "1"),
            (b"c.bmp\na.bmp", False, "stdin", "2"),  # no newline after the last name
            (b"c.bmp\na.bmp\n", False, "fifo", "2"),
            (b"c.bmp\0a.bmp\0", True, "stdin", "1"),
            (b"c.bmp\0a.bmp", True, "file", "2"),  # no NUL after the last name
        ]:
            with self.subTest(data=data, via=via, jobs=jobs):
                self.clear_target()
                options = ["--jobs", jobs] + (["--null"] if null else [])
                self.assertEqual(self.run_list(data, via, *options), (0, b"", b""))
                self.assertEqual(contents(self.target), expected)

    # The list's order is the order of work: the first failure in it ends the run, files
    # before it keep their targets and no later one gets one, side by side as one by one.
    def test_the_first_failure_in_list_order_ends_the_run(self):
        for data, kept in [(b"c.bmp\nkaputt.bmp\na.bmp\n", b"c.jpg"),
                           (b"a.bmp\nkaputt.bmp\nc.bmp\n", b"a.jpg")]:
            for jobs in ["1", "3"]:
                with self.subTest(data=data, jobs=jobs):
                    self.clear_target()
                    status, out, errors = self.run_list(data, "file", "--jobs", jobs)
                    self.assertEqual((status, out), (1, b""))
                    # The message names no file, so a second line says which one it was.
                    self.assertEqual(errors, "Bitmap ist ungültig.\nDatei: kaputt.bmp\n".encode())
                    self.assertEqual(list(contents(self.target)), [kept])

    # Names are bytes: one that is not valid UTF-8 in a UTF-8 locale, a space, a leading dash
    # and, in a NUL list, a newline all reach the file system unchanged.
    def test_names_are_taken_byte_for_byte(self):
        odd = [b"\xe4rger.bmp", b" mit leerzeichen.bmp", b"-strich.bmp", b"zwei\nzeilen.bmp"]
        for seed, name in enumerate(odd):
            write_bmp(os.path.join(os.fsencode(self.source), name), 10 + seed)
        expected = self.by_arguments(odd)
        self.assertEqual(self.run_list(b"\0".join(odd) + b"\0", "stdin", "--null"), (0, b"", b""))
        self.assertEqual(contents(self.target), expected)
        self.assertIn(b"zwei\nzeilen.jpg", expected)

        self.clear_target()
        self.assertEqual(self.run_list(b"\n".join(odd[:3]), "file"), (0, b"", b""))
        self.assertEqual(sorted(contents(self.target)), sorted(n[:-3] + b"jpg" for n in odd[:3]))

    # A carriage return is no separator: a list with Windows line ends names files whose names
    # end in one, and the message shows which, the carriage return quoted as ls quotes it.
    def test_a_carriage_return_belongs_to_the_name(self):
        status, _, errors = self.run_list(b"a.bmp\r\n", "file")
        self.assertEqual(status, 1)
        self.assertEqual(errors, b"Datei '" + os.fsencode(self.source) +
                         b"/a.bmp'$'\\r' kann nicht ge\xc3\xb6ffnet werden.\n")
        self.assertEqual(contents(self.target), {})
        # With a file of that name the list converts it, as the name as an argument does.
        write_bmp(os.path.join(self.source, "a.bmp\r"), 20)
        expected = self.by_arguments([b"a.bmp\r"])
        self.assertEqual(self.run_list(b"a.bmp\r\n", "file"), (0, b"", b""))
        self.assertEqual(contents(self.target), expected)

    # An empty list chooses no file; it is not a call without names, which would convert the
    # whole folder.
    def test_an_empty_list_converts_nothing(self):
        for via in ["file", "stdin", "fifo"]:
            for options in [[], ["--null"]]:
                with self.subTest(via=via, options=options):
                    self.clear_target()
                    self.assertEqual(self.run_list(b"", via, *options), (0, b"", b""))
                    self.assertEqual(contents(self.target), {})

    # A list is checked as it is read: a list that goes on forever ends the run at its first bad
    # name or byte, whatever follows, rather than being read to the end first.
    def test_an_endless_list_ends_at_its_first_bad_name(self):
        for shell, null, entry in [
            ("cat /dev/zero", True, 1),  # an empty name at the first NUL
            ("cat /dev/zero", False, 1),  # a NUL inside the first line
            ("printf 'a.bmp\\nb.bmp\\nunter/c.bmp\\n'; yes a.bmp", False, 3),
            ("printf 'a.bmp\\nb/'; yes a.bmp", False, 2),  # "/" ends it before its line does
            ("yes 'a.bmp' | head -c 100000; printf '\\n\\n'; yes a.bmp", False, 16668),
        ]:
            with self.subTest(shell=shell, null=null):
                self.clear_target()
                command = "{{ {}; }} | {} --to jpeg --files-from - {} {} {}".format(
                    shell, EXE, "--null" if null else "", self.source, self.target)
                result = subprocess.run(["bash", "-c", command], capture_output=True, env=ENV,
                                        timeout=120)
                self.assertEqual((result.returncode, result.stdout), (2, b""))
                self.assertTrue(result.stderr.endswith(
                    "Ungültiger NAME: Eintrag {} der LISTE.\n".format(entry).encode()),
                    result.stderr)
                self.assertEqual(contents(self.target), {})

    # A list larger than the memory limit fails with the memory message as soon as it passes
    # it: short good names without end, and the longest good names without end. (One name
    # without end is an improper NAME long before; cli_edges_test.py shows it.)
    def test_a_list_beyond_the_memory_limit_fails_at_once(self):
        memory = ("Fehler von Win32. Code: 8.\n"
                  "Nicht genügend Speicher verfügbar, um diesen Befehl auszuführen.\n").encode()
        for shell in ["yes a.bmp", "yes " + "a" * 251 + ".bmp"]:
            with self.subTest(shell=shell):
                command = "{{ {}; }} | {} --to jpeg --files-from - {} {}".format(
                    shell, EXE, self.source, self.target)
                result = subprocess.run(["bash", "-c", command], capture_output=True,
                                        env=dict(ENV, TESSARO_MEMORY_LIMIT_MIB="8"),
                                        timeout=120)
                self.assertEqual((result.returncode, result.stderr), (1, memory))
                self.assertEqual(contents(self.target), {})

    # Every name of a list is checked before the first file is converted, so a bad one late in
    # the list leaves the target folder untouched; the message says which entry it was.
    def test_a_bad_name_in_a_list_is_a_usage_error_before_any_file(self):
        for data, null, entry in [
            (b"a.bmp\n\nc.bmp\n", False, 2),  # an empty line is an empty name
            (b"a.bmp\nc.bmp\n\n", False, 3),  # so is one after the final newline
            (b"\n", False, 1),
            (b"a.bmp\n.\n", False, 2),
            (b"a.bmp\n..\n", False, 2),
            (b"a.bmp\nunter/b.bmp\n", False, 2),
            (b"a.bmp\n/etc/passwd\n", False, 2),
            (b"a.bmp\nb.bmp/\n", False, 2),
            (b"a.bmp\nc.bmp\0x.bmp\n", False, 2),  # a NUL would cut the path short
            (b"a.bmp\0\0c.bmp\0", True, 2),
            (b"\0", True, 1),
            (b"a.bmp\0../quelle/c.bmp", True, 2),
        ]:
            for via in ["file", "stdin"]:
                with self.subTest(data=data, via=via):
                    self.clear_target()
                    status, out, errors = self.run_list(data, via, *(["--null"] if null else []))
                    self.assertEqual((status, out), (2, b""))
                    self.assertTrue(errors.startswith(USAGE), errors)
                    self.assertTrue(errors.endswith(
                        "Ungültiger NAME: Eintrag {} der LISTE.\n".format(entry).encode()),
                        errors)
                    self.assertEqual(contents(self.target), {})
        self.assertEqual(sorted(os.listdir(self.source)),
                         ["a.bmp", "b.bmp", "c.bmp", "kaputt.bmp"])

    def test_a_list_that_cannot_be_read_fails_with_its_name(self):
        missing = os.path.join(self.root, "fehlt")
        for path in [missing, self.source]:
            with self.subTest(path=path):
                self.clear_target()
                status, out, errors = run("--to", "jpeg", "--files-from", path, self.source,
                                          self.target)
                self.assertEqual((status, out), (1, b""))
                self.assertEqual(errors, "Datei {} kann nicht geöffnet werden.\n"
                                 .format(path).encode())
                self.assertEqual(contents(self.target), {})

    def set_time(self, folder, name, offset):
        """Sets a file's times `offset` seconds from those of its source a.bmp."""
        when = os.stat(os.path.join(self.source, "a.bmp")).st_mtime_ns + int(offset * 1e9)
        os.utime(os.path.join(folder, name), ns=(when, when))

    # --update skips a NAME whose target exists and is not older than its source, as cp -u
    # does; everything else goes as without it.
    def test_update_skips_targets_that_are_not_older(self):
        fresh = self.by_arguments(["a.bmp", "b.bmp"])
        for offset, replaced in [(-5, True), (-0.001, True), (0, False), (5, False)]:
            for jobs in ["1", "3"]:
                with self.subTest(offset=offset, jobs=jobs):
                    self.clear_target()
                    with open(os.path.join(self.target, "a.jpg"), "wb") as old:
                        old.write(b"alt")
                    self.set_time(self.target, "a.jpg", offset)
                    status = run("--to", "jpeg", "--update", "--jobs", jobs, self.source,
                                 self.target, "a.bmp", "b.bmp")
                    self.assertEqual(status, (0, b"", b""))
                    self.assertEqual(contents(self.target),
                                     fresh if replaced else {**fresh, b"a.jpg": b"alt"})

        # A target that is no file (a folder) is not up to date; it fails as without --update.
        self.clear_target()
        os.mkdir(os.path.join(self.target, "a.jpg"))
        self.set_time(self.target, "a.jpg", 5)
        without = run("--to", "jpeg", self.source, self.target, "a.bmp")
        self.assertEqual(run("--to", "jpeg", "--update", self.source, self.target, "a.bmp"),
                         without)
        self.assertEqual(without[0], 1)
        os.rmdir(os.path.join(self.target, "a.jpg"))

    # Two names with one target name: one by one, the first writes it and the second, older,
    # is then skipped; side by side must end the same way.
    def test_update_side_by_side_gives_the_one_by_one_result(self):
        write_bmp(os.path.join(self.source, "a.BMP"), 50)
        self.set_time(self.source, "a.BMP", -10)
        results = []
        for jobs in ["1", "2", "3"]:
            self.clear_target()
            self.assertEqual(run("--to", "jpeg", "--update", "--jobs", jobs, self.source,
                                 self.target, "a.bmp", "a.BMP", "b.bmp"), (0, b"", b""))
            results.append(contents(self.target))
        self.assertEqual(results[0], self.by_arguments(["a.bmp", "b.bmp"]))
        self.assertEqual(results[1], results[0])
        self.assertEqual(results[2], results[0])

    # A re-run with --update completes a batch that a broken file ended: the first failure in
    # list order still ends it, with the same message, and once the file is mended the run
    # converts only what the first left undone.
    def test_update_completes_a_failed_batch(self):
        names = ["c.bmp", "kaputt.bmp", "a.bmp", "b.bmp"]
        mended = os.path.join(self.source, "kaputt.bmp")
        for jobs in ["1", "3"]:
            with self.subTest(jobs=jobs):
                self.clear_target()
                first = run("--to", "jpeg", "--jobs", jobs, self.source, self.target, *names)
                self.assertEqual(first[0], 1)
                self.assertEqual(list(contents(self.target)), [b"c.jpg"])
                again = run("--to", "jpeg", "--update", "--jobs", jobs, self.source,
                            self.target, *names)
                self.assertEqual(again, first)
                kept = os.stat(os.path.join(self.target, "c.jpg"))
                with open(mended, "rb") as broken:
                    damage = broken.read()
                write_bmp(mended, 30)
                try:
                    expected = self.by_arguments(names)
                    self.assertEqual(run("--to", "jpeg", "--update", "--jobs", jobs,
                                         self.source, self.target, *names), (0, b"", b""))
                finally:
                    with open(mended, "wb") as out:
                        out.write(damage)
                self.assertEqual(contents(self.target), expected)
                now = os.stat(os.path.join(self.target, "c.jpg"))
                self.assertEqual((now.st_ino, now.st_mtime_ns), (kept.st_ino, kept.st_mtime_ns))

    def run_on_terminal(self, *arguments, columns=60):
        """Runs with standard error on a pseudo-terminal of `columns`; status and what it got."""
        leader, follower = pty.openpty()
        fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        process = subprocess.Popen([EXE, *arguments], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=follower, env=ENV)
        os.close(follower)
        shown = b""
        while True:
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # the terminal's last writer has gone
                break
            if not chunk:
                break
            shown += chunk
        os.close(leader)
        return process.wait(timeout=120), shown

    @staticmethod
    def screen_line(shown):
        """What a terminal's last line shows after `shown`: "\r" returns to its start."""
        line = []
        column = 0
        for byte in shown.decode("utf-8"):
            if byte == "\r":
                column = 0
            elif byte == "\n":
                line, column = [], 0
            else:
                line[column:column + 1] = [byte]
                column += 1
        return "".join(line).rstrip(" ")

    # On a terminal the run shows one line that it redraws in place and erases at the end, so
    # a successful run leaves nothing on the screen; --no-progress silences it, --progress
    # forces it where standard error is no terminal, and a pipe gets nothing by default.
    def test_progress_shows_on_a_terminal_only_and_is_erased(self):
        many = [b"a.bmp", b"b.bmp", b"c.bmp"] * 20
        status, shown = self.run_on_terminal("--to", "jpeg", self.source, self.target, *many)
        self.assertEqual(status, 0)
        self.assertIn(b"von 60 Dateien", shown)
        self.assertNotIn(b"\n", shown)
        self.assertEqual(self.screen_line(shown), "")
        self.assertTrue(all(len(line.decode()) <= 59 for line in shown.split(b"\r")), shown)

        self.assertEqual(self.run_on_terminal("--to", "jpeg", "--no-progress", self.source,
                                              self.target, *many), (0, b""))
        self.assertEqual(run("--to", "jpeg", self.source, self.target, *many), (0, b"", b""))
        status, _, errors = run("--to", "jpeg", "--progress", self.source, self.target, *many)
        self.assertEqual(status, 0)
        self.assertIn(b" von 60 Dateien", errors)
        self.assertEqual(self.screen_line(errors), "")
        self.assertEqual(run("--to", "jpeg", "--progress", "--no-progress", self.source,
                             self.target, "a.bmp")[0], 2)

    # A failure's message stands on a line of its own, the progress line erased before it.
    def test_a_failure_ends_the_progress_on_a_line_of_its_own(self):
        alone = run("--to", "jpeg", self.source, self.target, "kaputt.bmp")[2]
        status, shown = self.run_on_terminal("--to", "jpeg", self.source, self.target,
                                             "a.bmp", "kaputt.bmp", "b.bmp")
        self.assertEqual(status, 1)
        # The terminal turns "\n" into "\r\n".
        tail = b"\r" + alone.replace(b"\n", b"\r\n")
        self.assertTrue(shown.endswith(tail), shown)
        self.assertEqual(self.screen_line(shown[:-len(tail)]), "")

    # The line fits the terminal however long or odd the name in work: control characters and
    # bytes that are not UTF-8 show as "?", and the name is cut at its front.
    def test_the_progress_line_fits_whatever_the_name(self):
        odd = [b"\x1b[31mrot\x07.bmp", b"\xe4rger.bmp", b"lang-" + b"\xc3\xa9" * 100 + b".bmp",
               "日本語の名前".encode() * 10 + b".bmp"]
        for seed, name in enumerate(odd):
            write_bmp(os.path.join(os.fsencode(self.source), name), 40 + seed)
        names = [n for n in odd for _ in range(30)]
        for columns in [30, 80]:
            with self.subTest(columns=columns):
                status, shown = self.run_on_terminal("--to", "jpeg", "--jobs", "1",
                                                     self.source, self.target, *names,
                                                     columns=columns)
                self.assertEqual(status, 0)
                self.assertNotIn(b"\x1b", shown)
                self.assertNotIn(b"\x07", shown)
                for line in shown.split(b"\r"):
                    text = line.decode("utf-8")
                    width = sum(2 if ord(c) >= 0x1100 else 1 for c in text)
                    self.assertLessEqual(width, columns - 1, text)
                self.assertEqual(self.screen_line(shown), "")

    def test_usage_errors_exit_with_two_and_write_nothing(self):
        s, t = self.source, self.target
        listed = self.list_file(b"a.bmp\n")
        for arguments in [
            ["--to", "jpeg", "--files-from", listed, s, t, "b.bmp"],  # a list and NAMEs
            ["--to", "jpeg", "--null", s, t],  # --null without a list
            ["--to", "jpeg", "--null", s, t, "a.bmp"],
            ["--to", "jpeg", "--files-from", listed, "--files-from", listed, s, t],
            ["--to", "jpeg", "--files-from", listed, "--null", "--null", s, t],
            ["--to", "jpeg", "--files-from", "", s, t],
            ["--to", "jpeg", s, t, "--files-from", listed],  # a NAME there, and with a "/"
            ["--to", "jpeg", "--files-from"],
            ["--to", "jpeg", "", t],
            ["--to", "jpeg", s, ""],
            ["--to", "jpeg", "", t, "a.bmp"],
            ["--to", "jpeg", "--files-from", listed, s, ""],
            ["--to", "jpeg", "--update", "--update", s, t, "a.bmp"],
            ["--to", "jpeg", "--progress", "--progress", s, t, "a.bmp"],
            ["--to", "jpeg", "--no-progress", "--progress", s, t, "a.bmp"],
        ]:
            with self.subTest(arguments=arguments):
                self.clear_target()
                status, out, errors = run(*arguments)
                self.assertEqual((status, out), (2, b""))
                self.assertTrue(errors.startswith(USAGE), errors)
                self.assertEqual(contents(t), {})

    # --seed and --jobs take digits alone; a sign, a space, a prefix or a value out of range is
    # a usage error, not a number read leniently.
    def test_numbers_are_digits_alone(self):
        rejected = {
            "--seed": ["", " 1", "1 ", "+1", "-1", " -1", "0x1", "1e3", "1.0", "١",
                       "18446744073709551616", "99999999999999999999999"],
            "--jobs": ["", "0", "00", " 2", "2 ", "+2", "-1", "2x", "4097",
                       "18446744073709551617", "99999999999999999999999"],
        }
        for option, values in rejected.items():
            for value in values:
                with self.subTest(option=option, value=value):
                    self.clear_target()
                    status, out, errors = run("--to", "pcx", option, value, self.source,
                                              self.target, "a.bmp")
                    self.assertEqual((status, out), (2, b""))
                    self.assertTrue(errors.startswith(USAGE), errors)
                    self.assertEqual(contents(self.target), {})

        # Leading zeros are digits too: "007" seeds the dither as 7 does.
        expected = None
        for option, value in [("--seed", "7"), ("--seed", "007"), ("--jobs", "1"),
                              ("--jobs", "02"), ("--jobs", "4096")]:
            with self.subTest(option=option, value=value):
                seed = [] if option == "--seed" else ["--seed", "7"]
                status, out, errors = run("--to", "pcx", *seed, option, value, self.source,
                                          self.target, "a.bmp", "b.bmp")
                self.assertEqual((status, out, errors), (0, b"", b""))
                expected = expected or contents(self.target)
                self.assertEqual(contents(self.target), expected)
        self.assertEqual(run("--to", "pcx", "--seed", "18446744073709551615", self.source,
                             self.target, "a.bmp"), (0, b"", b""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
