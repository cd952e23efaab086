#!/usr/bin/env python3
"""The README's recipe for many hosts with GNU parallel's --sshlogin, on hosts of this machine.

Two network namespaces stand in for two other hosts: each has its own address on a veth link
and its own sshd with a throwaway host key, reached with a throwaway client key. The namespaces
share this machine's file system, so every host sees the folders under the same paths, as the
recipe asks of a shared folder. The targets of the spread batch must be those of one run, byte
for byte, with no hidden file left, and the job log must show runs on every host. The time of
the spread batch is printed beside one run's.

Usage: parallel_ssh_test.py TESSARO_BATCH   (exit status 77: skipped, with the reason)
"""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import engine_support as support  # noqa: E402

EXE = os.path.abspath(sys.argv.pop(1))
FILES = 240
CHUNK = 30
HOSTS = 2
# A prefix of our own and this process's id name every namespace and link, so that runs side
# by side never meet and a run killed outright can be told from a living one.
PREFIX = "tsp"


def skip_reason():
    if os.geteuid() != 0:
        return "network namespaces and a second sshd need root"
    for tool in ["ip", "/usr/sbin/sshd", "ssh", "ssh-keygen", "parallel"]:
        if shutil.which(tool) is None:
            return tool + " is missing (packages iproute2, openssh-server, openssh-client, parallel)"
    probe = subprocess.run(["ip", "netns", "add", "%s%dprobe" % (PREFIX, os.getpid())],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        return "cannot make a network namespace: " + probe.stderr.strip()
    subprocess.run(["ip", "netns", "del", "%s%dprobe" % (PREFIX, os.getpid())])
    return None


def remove_stale_namespaces():
    """Namespaces that a test killed outright left behind: their process is gone."""
    listed = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True).stdout
    for line in listed.splitlines():
        name = line.split()[0] if line.split() else ""
        if not name.startswith(PREFIX):
            continue
        owner = name[len(PREFIX):].split("h")[0]
        if owner.isdigit() and not os.path.exists("/proc/" + owner):
            subprocess.run(["ip", "netns", "del", name])
            subprocess.run(["ip", "link", "del", name + "a"], capture_output=True)


class Host:
    """One other host: a namespace, a veth link to it and an sshd listening there."""

    def __init__(self, index, scratch, client_key):
        self.name = "%s%dh%d" % (PREFIX, os.getpid(), index)
        # A subnet per host and per test run, from the process id, kept in 10.200.0.0/13.
        subnet = "10.%d.%d" % (200 + os.getpid() % 8, (os.getpid() // 8 * HOSTS + index) % 250)
        self.address = subnet + ".2"
        outside, inside = self.name + "a", self.name + "b"
        support.run(["ip", "netns", "add", self.name])
        support.at_end(lambda: subprocess.run(["ip", "netns", "del", self.name]))
        support.run(["ip", "link", "add", outside, "type", "veth", "peer", "name", inside])
        support.at_end(lambda: subprocess.run(["ip", "link", "del", outside],
                                              capture_output=True))
        support.run(["ip", "link", "set", inside, "netns", self.name])
        support.run(["ip", "addr", "add", subnet + ".1/24", "dev", outside])
        support.run(["ip", "link", "set", outside, "up"])
        inns = ["ip", "netns", "exec", self.name]
        support.run(inns + ["ip", "addr", "add", self.address + "/24", "dev", inside])
        support.run(inns + ["ip", "link", "set", inside, "up"])
        support.run(inns + ["ip", "link", "set", "lo", "up"])

        folder = os.path.join(scratch, self.name)
        os.mkdir(folder)
        host_key = os.path.join(folder, "host_key")
        support.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", host_key])
        config = os.path.join(folder, "sshd_config")
        with open(config, "w") as out:
            out.write("\n".join([
                "ListenAddress " + self.address,
                "HostKey " + host_key,
                "AuthorizedKeysFile " + client_key + ".pub",
                "PermitRootLogin prohibit-password",
                "PasswordAuthentication no",
                "KbdInteractiveAuthentication no",
                "UsePAM no",
                "StrictModes no",
                "PidFile none",
                # The runs need no more than the commands' own environment.
                "AcceptEnv none",
                ""]))
        # sshd insists on its privilege separation folder.
        os.makedirs("/run/sshd", exist_ok=True)
        self.sshd = support.start_daemon(inns + ["/usr/sbin/sshd", "-D", "-e", "-f", config],
                                         os.path.join(folder, "sshd.log"))


class ParallelOverSsh(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        remove_stale_namespaces()
        cls.scratch = tempfile.mkdtemp(prefix="tessaro-ssh-")
        support.at_end(lambda: shutil.rmtree(cls.scratch, ignore_errors=True))
        # The other hosts run the same commands as this one: the scratch folder must be open to
        # them under the same path.
        os.chmod(cls.scratch, 0o755)
        cls.source, cls.names, cls.list = support.write_batch(cls.scratch, FILES)

        client_key = os.path.join(cls.scratch, "client_key")
        support.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", client_key])
        cls.hosts = [Host(i, cls.scratch, client_key) for i in range(1, HOSTS + 1)]
        cls.ssh_config = os.path.join(cls.scratch, "ssh_config")
        with open(cls.ssh_config, "w") as out:
            for host in cls.hosts:
                out.write("Host {}\n  HostName {}\n  User root\n  IdentityFile {}\n"
                          "  IdentitiesOnly yes\n  BatchMode yes\n  StrictHostKeyChecking no\n"
                          "  UserKnownHostsFile /dev/null\n  LogLevel ERROR\n"
                          "  ConnectTimeout 10\n".format(host.name, host.address, client_key))
        cls.ssh = "ssh -F " + cls.ssh_config
        for host in cls.hosts:
            support.wait_until(
                lambda: subprocess.run(cls.ssh.split() + [host.name, "true"],
                                       capture_output=True).returncode == 0,
                "sshd on " + host.name)

    @classmethod
    def tearDownClass(cls):
        support.run_cleanups()

    def test_the_recipe_over_two_more_hosts_gives_one_runs_targets(self):
        one = tempfile.mkdtemp(dir=self.scratch)
        start = time.perf_counter()
        result = subprocess.run([EXE, "--to", "bmp", "--files-from", self.list, "--null",
                                 self.source, one], capture_output=True, timeout=600)
        one_time = time.perf_counter() - start
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        reference = support.contents(one)
        self.assertEqual(sorted(reference), sorted(support.target_of(n) for n in self.names))

        spread = tempfile.mkdtemp(dir=self.scratch)
        os.chmod(spread, 0o755)
        joblog = os.path.join(self.scratch, "joblog")
        # The README's recipe: this host (":") and the two others, two runs at a time on each.
        logins = ",".join(["2/:"] + ["2/" + host.name for host in self.hosts])
        command = ["parallel", "--will-cite", "--ssh", self.ssh, "--pipe", "--recend", "\\0",
                   "-N", str(CHUNK), "--sshlogin", logins, "--joblog", joblog,
                   shlex.join([EXE, "--to", "bmp", "--files-from", "-", "--null", self.source,
                               spread])]
        start = time.perf_counter()
        with open(self.list, "rb") as names:
            result = subprocess.run(command, stdin=names, capture_output=True, timeout=600)
        spread_time = time.perf_counter() - start
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        self.assertEqual(support.leftovers(spread), [])
        self.assertEqual(support.contents(spread), reference)

        with open(joblog) as log:
            rows = [line.split("\t") for line in log.read().splitlines()[1:]]
        self.assertEqual(len(rows), -(-FILES // CHUNK))
        used = {row[1] for row in rows}
        self.assertEqual(used, {":"} | {host.name for host in self.hosts}, rows)
        print("\n{} files, {} chunks of {} over this host and {} more: {:.2f} s; "
              "one run: {:.2f} s (runs per host {})".format(
                  FILES, len(rows), CHUNK, HOSTS, spread_time, one_time,
                  {h: sum(1 for r in rows if r[1] == h) for h in sorted(used)}),
              file=sys.stderr)


if __name__ == "__main__":
    support.main(skip_reason)
