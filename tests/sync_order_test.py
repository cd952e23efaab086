#!/usr/bin/env python3
"""Traces tessaro-batch with strace and checks from the system calls alone that every target's
data is on the disk before it takes its name: its own fdatasync, or a syncfs that began after
its last write had returned, completed before its link. A syncfs counts only on a file system
whose syncfs reports failed writes (ext4, XFS, Btrfs, tmpfs on Linux 5.8 or later), and only
through the target folder opened before the first target, so that it reports the failure of any
target's data. Where syncfs counts, one more syncfs confirms the file system after the last
rename or link, and the folder's fsync follows it. Runs a batch replacing three targets and one
making 60 new ones.

    tests/sync_order_test.py TESSARO_BATCH SOURCE_BMP

Exits 77 where strace is missing or cannot trace here (no ptrace in a container).
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

CALL = re.compile(r"^(\d+) +(?:<\.\.\. (\w+) resumed>(.*)|(\w+)\((.*))$")


def calls(log):
    """Each traced call as (name, arguments text, result text, entry position, exit position):
    where strace split a call over two lines, its entry is the first and its exit the second."""
    pending = {}
    done = []
    for position, line in enumerate(log.splitlines()):
        match = CALL.match(line)
        if not match:
            continue
        pid, resumed, rest, name, text = match.groups()
        if resumed:
            entry_name, entry_text, entry = pending.pop((pid, resumed))
            done.append((entry_name, entry_text + rest, rest, entry, position))
        elif text.endswith("<unfinished ...>"):
            pending[(pid, name)] = (name, text[: -len("<unfinished ...>")], position)
        else:
            done.append((name, text, text, position, position))
    return sorted(done, key=lambda call: call[4])


def result(text):
    match = re.search(r"\) += (-?\d+)", text)
    return int(match.group(1)) if match else None


TRUSTED_TYPES = {"ext2/ext3", "xfs", "btrfs", "tmpfs"}


def syncfs_trusted(folder):
    """Whether one syncfs may stand for the fdatasyncs of the folder's files."""
    kernel = tuple(int(part) for part in re.findall(r"\d+", os.uname().release)[:2])
    kind = subprocess.run(["stat", "-f", "-c", "%T", folder], capture_output=True,
                          text=True).stdout.strip()
    return kind in TRUSTED_TYPES and kernel >= (5, 8)


def check(log, target_dir, trusted):
    """The faults found in one trace, as sentences; empty when there is none."""
    faults = []
    first_target = None  # entry of the first target's open
    folder_opened = None  # exit of the open of the target folder
    confirmed = -1  # entry of the last syncfs of the folder
    files = {}        # fd -> the target file's record
    targets = []
    last_name = -1    # exit of the last link or rename that gave a target its name
    folder_sync = -1  # entry of the last fsync of the target folder
    folder_fds = set()
    for name, text, _, entry, leave in calls(log):
        fd_match = re.match(r"(\d+)", text)
        fd = int(fd_match.group(1)) if fd_match else None
        value = result(text)
        if name == "openat" and value is not None and value >= 0:
            if "O_TMPFILE" in text or ".tessaro-" in text:
                record = {"opened": leave, "written": leave, "durable": -1}
                files[value] = record
                targets.append(record)
                if first_target is None:
                    first_target = entry
            elif "O_DIRECTORY" in text and target_dir.rstrip("/") in text:
                folder_fds.add(value)
                if folder_opened is None:
                    folder_opened = leave
        elif name in ("write", "pwrite64") and fd in files:
            files[fd]["written"] = leave
            files[fd]["durable"] = -1
        # Calls are taken in the order they returned, so the first sync that covers a file's
        # last write is the one that made it durable.
        elif name == "fdatasync" and fd in files and value == 0:
            if entry > files[fd]["written"] and files[fd]["durable"] < 0:
                files[fd]["durable"] = leave
        elif name == "syncfs" and value == 0:
            if not trusted:
                faults.append(f"syncfs stood for fdatasyncs where it reports nothing: {text.strip()}")
            elif fd not in folder_fds:
                faults.append(f"syncfs through another file than the target folder: {text.strip()}")
            else:
                confirmed = entry
                for record in files.values():
                    if entry > record["written"] and record["durable"] < 0:
                        record["durable"] = leave
        elif name == "linkat" and "/proc/self/fd/" in text:
            source = int(re.search(r"/proc/self/fd/(\d+)", text).group(1))
            record = files.get(source)
            if record is None or record["durable"] < 0 or record["durable"] > entry:
                faults.append(f"linked before its data was synced: {text.strip()}")
            if value == 0 and ".tessaro-" not in text:
                last_name = max(last_name, leave)
        elif name in ("rename", "renameat", "renameat2") and value == 0:
            # A rename names only a hidden file that a checked linkat or open made.
            if ".tessaro-" not in text:
                faults.append(f"renamed from no hidden file of the run: {text.strip()}")
            last_name = max(last_name, leave)
        elif name == "fsync" and fd in folder_fds and value == 0:
            folder_sync = entry
        # A close frees its number before it returns, so an open may return that number first:
        # the close ends only a file opened before it began.
        elif name == "close" and fd in files and files[fd]["opened"] < entry:
            del files[fd]
    if not targets:
        faults.append("no target was made")
    if folder_sync < last_name:
        faults.append("the folder was not synced after the last target took its name")
    if folder_opened is None or (first_target is not None and folder_opened > first_target):
        faults.append("the target folder was not opened before the first target")
    if trusted and confirmed < last_name:
        faults.append("no syncfs confirmed the file system after the last name")
    # The confirming syncfs commits the journal with the names in it; the folder's fsync after
    # it is the last word.
    if trusted and folder_sync < confirmed:
        faults.append("the folder's fsync did not follow the confirming syncfs")
    return faults


def trace(batch, source_dir, target_dir):
    # LeakSanitizer cannot work under ptrace; a sanitizer build is traced without it.
    environment = dict(os.environ)
    options = environment.get("ASAN_OPTIONS", "")
    environment["ASAN_OPTIONS"] = (options + ":" if options else "") + "detect_leaks=0"
    with tempfile.NamedTemporaryFile("r", suffix=".strace") as log:
        run = subprocess.run(["strace", "-f", "-o", log.name, "-e",
                              "trace=openat,write,pwrite64,fdatasync,syncfs,fsync,linkat,"
                              "rename,renameat,renameat2,close",
                              batch, "--to", "jpeg", source_dir, target_dir],
                             capture_output=True, text=True, env=environment)
        if run.returncode != 0:
            if "ptrace" in run.stderr or "Operation not permitted" in run.stderr:
                print(f"strace cannot trace here: {run.stderr.strip()}")
                sys.exit(77)
            sys.exit(f"the batch failed: {run.stderr}")
        return log.read()


def main():
    batch, picture = sys.argv[1], sys.argv[2]
    if not shutil.which("strace"):
        print("strace is missing")
        sys.exit(77)
    failed = False
    with tempfile.TemporaryDirectory() as work:
        for title, count, replace in (("three targets replaced", 3, True),
                                      ("60 new targets", 60, False)):
            source = os.path.join(work, f"quelle{count}")
            target = os.path.join(work, f"ziel{count}")
            os.makedirs(source)
            os.makedirs(target)
            for i in range(count):
                shutil.copy(picture, os.path.join(source, f"b{i:03d}.bmp"))
            if replace:
                subprocess.run([batch, "--to", "jpeg", source, target], check=True)
            faults = check(trace(batch, source, target), target, syncfs_trusted(target))
            print(f"{title}: {'; '.join(faults) if faults else 'every target synced first'}")
            failed = failed or bool(faults)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
