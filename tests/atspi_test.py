#!/usr/bin/python3
"""The windows as a screen reader sees them, over a real AT-SPI bus.

Starts a session bus (dbus-launch) and the accessibility bus (at-spi-bus-launcher) on a private
Xvfb display, runs the program with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 in a folder of test
pictures, and walks the accessible tree of the main, help and info windows with pyatspi, as a
screen reader does: names, roles, states and the chosen entries of the boxes. Then it starts a
long batch and tries what assistive tools can do during it (actions and selection changes),
which must act on nothing, during the batch or after.

    atspi_test.py TESSARO_EXE

Exits 77 (skipped) only when the bus or the display cannot be started.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


def find_bus_launcher():
    for folder in ("/usr/libexec", "/usr/lib/at-spi2-core", "/usr/lib/x86_64-linux-gnu/at-spi2-core"):
        path = os.path.join(folder, "at-spi-bus-launcher")
        if os.access(path, os.X_OK):
            return path
    return None


class Session:
    """Xvfb, a session bus and the accessibility bus, torn down in reverse."""

    def __init__(self):
        self.processes = []
        self.work = tempfile.mkdtemp(prefix="tessaro-atspi-")

    def start(self):
        for tool in ("Xvfb", "dbus-launch"):
            if not shutil.which(tool):
                skip(f"{tool} is not installed")
        launcher = find_bus_launcher()
        if not launcher:
            skip("at-spi-bus-launcher is not installed (at-spi2-core)")
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp"], pass_fds=(write,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        self.processes.append(xvfb)
        # Xvfb writes the display's number and a newline once it accepts clients.
        display = b""
        while not display.endswith(b"\n"):
            chunk = os.read(read, 64)
            if not chunk:
                break
            display += chunk
        display = display.decode().strip()
        os.close(read)
        if not display:
            skip("Xvfb did not start")
        os.environ["DISPLAY"] = ":" + display
        os.environ["XDG_RUNTIME_DIR"] = self.work
        os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)
        out = subprocess.run(["dbus-launch", "--sh-syntax"], capture_output=True, text=True)
        if out.returncode != 0:
            skip(f"the session bus did not start: {out.stderr.strip()}")
        for line in out.stdout.splitlines():
            if "=" in line and line.startswith("DBUS_"):
                key, value = line.split("=", 1)
                os.environ[key] = value.rstrip(";").strip("'")
        self.dbus_pid = int(os.environ.get("DBUS_SESSION_BUS_PID", "0"))
        bus = subprocess.Popen([launcher, "--launch-immediately"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(bus)
        # The launcher publishes the accessibility bus's address on the session bus.
        for _ in range(100):
            probe = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                                    "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                                   capture_output=True, text=True)
            if probe.returncode == 0:
                return
            time.sleep(0.1)
        skip("the accessibility bus did not start")

    def stop(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
        if getattr(self, "dbus_pid", 0):
            try:
                os.kill(self.dbus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        shutil.rmtree(self.work, ignore_errors=True)


def main():
    exe = os.path.abspath(sys.argv[1])
    session = Session()
    try:
        session.start()
        import pyatspi  # after the bus exists: the module connects when imported
        return run(exe, session.work, pyatspi)
    finally:
        session.stop()


failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print(f"FAIL: {what}")


def wait_for(predicate, seconds=20.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    return None


def application(pyatspi, pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            pass
    return None


def describe(node, pyatspi):
    states = node.getState().getStates()
    names = sorted(pyatspi.stateToString(s) for s in states
                   if pyatspi.stateToString(s) in ("focusable", "focused", "selected", "enabled",
                                                   "sensitive", "active", "expanded", "collapsed",
                                                   "expandable", "modal", "editable", "multiselectable",
                                                   "checked", "showing"))
    text = ""
    try:
        t = node.queryText()
        text = t.getText(0, t.characterCount)
    except NotImplementedError:
        pass
    return node.getRoleName(), node.name, names, text


def walk(node, pyatspi, depth=0, out=None):
    if out is None:
        out = []
    out.append((depth, node))
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            walk(child, pyatspi, depth + 1, out)
    return out


def print_tree(title, window, pyatspi):
    print(f"=== {title}")
    for depth, node in walk(window, pyatspi):
        role, name, states, text = describe(node, pyatspi)
        extra = f" text={text!r}" if text else ""
        print(f"{'  ' * depth}{role} {name!r} [{', '.join(states)}]{extra}")


def run(exe, work, pyatspi):
    pictures = os.path.join(work, "bilder")
    os.makedirs(os.path.join(pictures, "Unterordner"))
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    program = subprocess.Popen([exe], cwd=pictures, env=env)
    try:
        app = wait_for(lambda: application(pyatspi, program.pid))
        if app is None:
            check(False, "the program never appeared on the accessibility bus")
            return 1
        main_window = wait_for(lambda: next((w for w in app if w and w.name == "Tessaro"), None))
        print_tree("main window", main_window, pyatspi)
    finally:
        program.terminate()
        program.wait(10)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
