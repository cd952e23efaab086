#!/usr/bin/env python3
"""The README's Slurm job-array recipe, on a Slurm cluster of this machine alone.

The test starts munged, slurmctld and slurmd itself, with a key, a configuration, ports and
state folders of its own in a temporary folder, so it neither needs nor touches a cluster of the
machine. An array of tasks each takes its share of a NUL list with `split -n l/K/N` and hands it
to tessaro-batch, as the README says. Its targets must be one run's, byte for byte, with no
hidden file left. Then one task's share holds a broken file: that task fails, every other
task's targets are complete, and once the file is mended a second array with --update converts
only what the first left undone.

Usage: slurm_array_test.py TESSARO_BATCH   (exit status 77: skipped, with the reason)
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_support as support  # noqa: E402

EXE = os.path.abspath(sys.argv.pop(1))
FILES = 160
TASKS = 4
DAEMONS = ["/usr/sbin/munged", "/usr/sbin/slurmctld", "/usr/sbin/slurmd"]
COMMANDS = ["sbatch", "sinfo", "scontrol", "split"]


def skip_reason():
    if os.geteuid() != 0:
        return "slurmd runs the tasks as their users and needs root"
    for tool in DAEMONS + COMMANDS:
        if shutil.which(tool) is None:
            return tool + " is missing (packages munge, slurmctld, slurmd, slurm-client)"
    return None


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Cluster:
    """munged, slurmctld and slurmd of this test alone, on one node: this machine."""

    def __init__(self, folder):
        self.folder = folder
        os.mkdir(folder)
        munge = os.path.join(folder, "munge")
        os.mkdir(munge, 0o755)
        key = os.path.join(munge, "munge.key")
        with open(key, "wb") as out:
            out.write(os.urandom(1024))
        os.chmod(key, 0o600)
        self.socket = os.path.join(munge, "socket")
        support.start_daemon([DAEMONS[0], "--foreground", "--force", "--key-file=" + key,
                              "--socket=" + self.socket,
                              "--pid-file=" + os.path.join(munge, "pid"),
                              "--log-file=" + os.path.join(munge, "log"),
                              "--seed-file=" + os.path.join(munge, "seed")],
                             os.path.join(folder, "munged.out"))
        support.wait_until(lambda: os.path.exists(self.socket), "munged's socket")

        node = socket.gethostname().split(".")[0]
        for sub in ["state", "spool"]:
            os.mkdir(os.path.join(folder, sub))
        self.conf = os.path.join(folder, "slurm.conf")
        with open(self.conf, "w") as out:
            out.write("\n".join([
                "ClusterName=tessaro",
                "SlurmctldHost={}(127.0.0.1)".format(node),
                "SlurmctldPort={}".format(free_port()),
                "SlurmdPort={}".format(free_port()),
                "AuthType=auth/munge",
                "CredType=cred/munge",
                "AuthInfo=socket=" + self.socket,
                "SlurmUser=root",
                "SlurmdUser=root",
                "StateSaveLocation=" + os.path.join(folder, "state"),
                "SlurmdSpoolDir=" + os.path.join(folder, "spool"),
                "SlurmctldPidFile=" + os.path.join(folder, "slurmctld.pid"),
                "SlurmdPidFile=" + os.path.join(folder, "slurmd.pid"),
                "SlurmctldLogFile=" + os.path.join(folder, "slurmctld.log"),
                "SlurmdLogFile=" + os.path.join(folder, "slurmd.log"),
                # No cgroups: the tasks are tracked as processes, as a container allows.
                "ProctrackType=proctrack/linuxproc",
                "TaskPlugin=task/none",
                "SelectType=select/cons_tres",
                "SelectTypeParameters=CR_CPU",
                "MpiDefault=none",
                "JobAcctGatherType=jobacct_gather/none",
                "AccountingStorageType=accounting_storage/none",
                "ReturnToService=2",
                # Finished tasks stay known long enough for their exit codes to be read.
                "MinJobAge=600",
                "NodeName={} NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN".format(node),
                "PartitionName=tessaro Nodes=ALL Default=YES MaxTime=INFINITE State=UP",
                ""]))
        self.environment = dict(os.environ, SLURM_CONF=self.conf)
        support.start_daemon([DAEMONS[1], "-D", "-i", "-f", self.conf],
                             os.path.join(folder, "slurmctld.out"), env=self.environment)
        support.start_daemon([DAEMONS[2], "-D", "-f", self.conf],
                             os.path.join(folder, "slurmd.out"), env=self.environment)
        support.wait_until(self.node_is_idle, "the node to be idle", timeout=120)

    def node_is_idle(self):
        state = subprocess.run(["sinfo", "-h", "-o", "%t"], capture_output=True, text=True,
                               env=self.environment)
        return state.returncode == 0 and state.stdout.strip() == "idle"

    def run_array(self, script, tasks):
        """Runs `script` as an array of `tasks` tasks and waits for it; their exit codes."""
        submitted = subprocess.run(
            ["sbatch", "--parsable", "--wait", "--array=0-{}".format(tasks - 1),
             "--output=" + os.path.join(self.folder, "task-%A-%a.out"), script],
            capture_output=True, text=True, env=self.environment, timeout=900)
        job = submitted.stdout.strip().split(";")[0]
        shown = subprocess.run(["scontrol", "-o", "show", "job", job], capture_output=True,
                               text=True, env=self.environment, check=True).stdout
        codes = {}
        for line in shown.splitlines():
            task = re.search(r"ArrayTaskId=(\d+)", line)
            code = re.search(r" ExitCode=(\d+):", line)
            codes[int(task.group(1))] = int(code.group(1))
        return job, codes


class SlurmArray(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="tessaro-slurm-")
        support.at_end(lambda: shutil.rmtree(cls.scratch, ignore_errors=True))
        cls.source, cls.names, cls.list = support.write_batch(cls.scratch, FILES)
        cls.cluster = Cluster(os.path.join(cls.scratch, "slurm"))

    @classmethod
    def tearDownClass(cls):
        support.run_cleanups()

    def array_script(self, name, target, *options):
        """The README's task: its share of the list, K of N, to one tessaro-batch run."""
        path = os.path.join(self.scratch, name)
        with open(path, "w") as out:
            out.write("#!/bin/sh\n"
                      "split -t '\\0' -n l/$((SLURM_ARRAY_TASK_ID + 1))/$SLURM_ARRAY_TASK_COUNT "
                      "{} | {} --to bmp {} --files-from - --null {} {}\n".format(
                          self.list, EXE, " ".join(options), self.source, target))
        return path

    def share_of(self, task):
        """The names `split -n l/K/N` gives task K, asked of split itself."""
        shares = subprocess.run(["split", "-t", "\\0", "-n",
                                 "l/{}/{}".format(task + 1, TASKS), self.list],
                                capture_output=True, check=True).stdout
        return [n for n in shares.split(b"\0") if n]

    def one_run(self):
        folder = tempfile.mkdtemp(dir=self.scratch)
        start = time.perf_counter()
        result = subprocess.run([EXE, "--to", "bmp", "--files-from", self.list, "--null",
                                 self.source, folder], capture_output=True, timeout=600)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        return support.contents(folder), time.perf_counter() - start

    def test_the_array_gives_one_runs_targets(self):
        reference, one_time = self.one_run()
        target = tempfile.mkdtemp(dir=self.scratch)
        start = time.perf_counter()
        _, codes = self.cluster.run_array(self.array_script("array.sh", target), TASKS)
        array_time = time.perf_counter() - start
        self.assertEqual(codes, {task: 0 for task in range(TASKS)})
        self.assertEqual(support.leftovers(target), [])
        self.assertEqual(support.contents(target), reference)
        self.assertEqual(sorted(n for t in range(TASKS) for n in self.share_of(t)),
                         sorted(self.names))
        print("\n{} files, an array of {} tasks: {:.2f} s (Slurm's scheduling included); "
              "one run: {:.2f} s".format(FILES, TASKS, array_time, one_time), file=sys.stderr)

    def test_a_broken_file_fails_its_task_and_update_completes_the_batch(self):
        reference, _ = self.one_run()
        broken_task = 2
        share = self.share_of(broken_task)
        broken = share[len(share) // 2]
        path = os.path.join(os.fsencode(self.source), broken)
        with open(path, "rb") as original:
            good = original.read()
        with open(path, "wb") as out:
            out.write(b"\xff\xd8\xff" + bytes(40))
        target = tempfile.mkdtemp(dir=self.scratch)
        try:
            _, codes = self.cluster.run_array(self.array_script("array.sh", target), TASKS)
        finally:
            with open(path, "wb") as out:
                out.write(good)
        self.assertEqual(codes, {task: int(task == broken_task) for task in range(TASKS)})
        # The failed task kept the targets before the broken file, the others all of theirs.
        done = share[:share.index(broken)]
        expected = {support.target_of(n): reference[support.target_of(n)]
                    for t in range(TASKS) if t != broken_task for n in self.share_of(t)}
        expected.update({support.target_of(n): reference[support.target_of(n)] for n in done})
        self.assertEqual(support.leftovers(target), [])
        self.assertEqual(support.contents(target), expected)

        # A second array with --update converts only what is missing: every target the first
        # left stays the very file it wrote.
        before = {n: os.stat(os.path.join(os.fsencode(target), n)) for n in expected}
        _, codes = self.cluster.run_array(self.array_script("update.sh", target, "--update"),
                                          TASKS)
        self.assertEqual(codes, {task: 0 for task in range(TASKS)})
        self.assertEqual(support.leftovers(target), [])
        self.assertEqual(support.contents(target), reference)
        for name, status in before.items():
            now = os.stat(os.path.join(os.fsencode(target), name))
            self.assertEqual((now.st_ino, now.st_mtime_ns), (status.st_ino, status.st_mtime_ns),
                             name)


if __name__ == "__main__":
    support.main(skip_reason)
