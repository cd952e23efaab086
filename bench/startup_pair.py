#!/usr/bin/env python3
"""Times the window of two builds (before and after a change) from its start to its mapping on
a virtual X server, in turns (A B, B A, A B, ...), and prints the medians of each and the median
of the paired differences, so that load from other programs falls on both alike.

The moment of mapping is the X server's own MapNotify, read from xev listening on the root
window, not a poll every few milliseconds; so differences of a millisecond show.

Usage: bench/startup_pair.py BEFORE_BUILD_DIR AFTER_BUILD_DIR [PAIRS]   (PAIRS: default 21)
"""
import os
import select
import statistics
import subprocess
import sys
import tempfile
import time


class Events:
    """What xev prints, read straight from its pipe: a buffered reader would hide lines it has
    read ahead from select()."""

    def __init__(self, pipe):
        self.fd = pipe.fileno()
        self.text = ""

    def wait_for(self, word, timeout):
        """The time `word` came, from now on, or None after `timeout` seconds."""
        end = time.monotonic() + timeout
        while word not in self.text:
            left = end - time.monotonic()
            if left <= 0 or not select.select([self.fd], [], [], left)[0]:
                return None
            chunk = os.read(self.fd, 65536)
            if not chunk:
                return None
            self.text += chunk.decode(errors="replace")
        now = time.monotonic()
        self.text = self.text[self.text.index(word) + len(word):]
        return now

    def drain(self, quiet):
        """Forgets what xev says until it has been silent for `quiet` seconds."""
        while select.select([self.fd], [], [], quiet)[0]:
            if not os.read(self.fd, 65536):
                break
        self.text = ""


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    builds = [os.path.realpath(path) for path in sys.argv[1:3]]
    pairs = int(sys.argv[3]) if len(sys.argv) > 3 else 21
    programs = [os.path.join(build, "app", "tessaro") for build in builds]
    display = ":" + os.environ.get("TESSARO_DISPLAY", "94")
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    xev = None
    try:
        time.sleep(1)
        xev = subprocess.Popen(["stdbuf", "-oL", "xev", "-display", display, "-root", "-event",
                                "substructure"], stdout=subprocess.PIPE)
        events = Events(xev.stdout)
        time.sleep(0.5)
        events.drain(0.2)
        environment = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
        with tempfile.TemporaryDirectory() as folder:
            def start_to_window(program):
                start = time.monotonic()
                app = subprocess.Popen([program], cwd=folder, env=environment,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                mapped = events.wait_for("MapNotify", 30)
                app.terminate()
                app.wait()
                events.drain(0.2)
                if mapped is None:
                    sys.exit(program + " showed no window")
                return (mapped - start) * 1000

            # The first start of each warms the caches; it is not counted.
            for program in programs:
                start_to_window(program)
            times = [[], []]
            for pair in range(pairs):
                order = (0, 1) if pair % 2 == 0 else (1, 0)
                for side in order:
                    times[side].append(start_to_window(programs[side]))
    finally:
        if xev:
            xev.terminate()
            xev.wait()
        xvfb.terminate()
        xvfb.wait()

    differences = [after - before for before, after in zip(*times)]
    print(f"start to window, {pairs} pairs in turns (ms):")
    for name, build, values in zip(("before", "after"), builds, times):
        quartiles = statistics.quantiles(values, n=4)
        print(f"  {name:6}  median {statistics.median(values):7.2f}  quartiles "
              f"{quartiles[0]:7.2f} {quartiles[2]:7.2f}  {build}")
    quartiles = statistics.quantiles(differences, n=4)
    print(f"  after - before, paired: median {statistics.median(differences):+.2f}  "
          f"quartiles {quartiles[0]:+.2f} {quartiles[2]:+.2f}")


if __name__ == "__main__":
    main()
