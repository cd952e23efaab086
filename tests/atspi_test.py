#!/usr/bin/python3
"""The windows as a screen reader sees them, over a real AT-SPI bus.

Starts a session bus (dbus-launch) and the accessibility bus (at-spi-bus-launcher) on a private
Xvfb display, runs the program with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 in a folder of test
pictures, and walks the accessible tree of the main, help and info windows with pyatspi, as a
screen reader does: names, roles, states and the chosen entries of the boxes. Then it starts a
long batch and tries what assistive tools can do during it (actions and selection changes),
which must act on nothing, during the batch or after. Last it listens to the events that arrow
keys and Tab send, as a screen reader hears them, and reads the program's standard error for
Qt's complaints about accessible children it could not make. Before all that, a start with
files named on the command line shows them selected.

    atspi_test.py TESSARO_EXE

Exits 77 (skipped) only when the bus or the display cannot be started.
"""

import functools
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
                                 "-nolisten", "tcp", "-noreset"], pass_fds=(write,),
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


def main_window_of(pyatspi, program, what):
    """The program's application and main window once the bus shows them; None for what
    never appeared (`what` names the run in the failure)."""
    app = wait_for(lambda: application(pyatspi, program.pid))
    check(app is not None, f"{what} never appeared")
    if app is None:
        return None, None
    window = wait_for(lambda: next((w for w in app if w and w.name == "Tessaro" and
                                    has_state(w, pyatspi.STATE_SHOWING)), None))
    check(window is not None, f"{what} showed no main window")
    return app, window


@functools.lru_cache(maxsize=None)
def qt_version():
    """The Qt release the program runs on, as (major, minor)."""
    out = subprocess.run(["qtpaths6", "--qt-version"], capture_output=True, text=True).stdout
    return tuple(int(part) for part in out.strip().split(".")[:2]) if out.strip() else (0, 0)


# libatspi 2.56 (Debian 13) calls the push button "button"; the role is the same.
ROLE_NAMES = {"button": "push button"}


def role_name(node):
    name = node.getRoleName()
    return ROLE_NAMES.get(name, name)


def mount_point(path):
    """The mount point of the file system that holds `path`: the drive the boxes show for it
    (in Debian 13's root, /tmp is a file system of its own)."""
    path = os.path.realpath(path)
    while not os.path.ismount(path):
        path = os.path.dirname(path)
    return path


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
    return role_name(node), node.name, names, text


def walk(node, pyatspi=None, depth=0, out=None):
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
        level = [a for a in node.getAttributes() if a.startswith("level:")]
        extra += f" {level[0]}" if level else ""
        print(f"{'  ' * depth}{role} {name!r} [{', '.join(states)}]{extra}")


def find(root, role, name):
    for _, node in walk(root, None):
        if role_name(node) == role and node.name == name:
            return node
    return None


def text_of(node):
    t = node.queryText()
    return t.getText(0, t.characterCount)


def has_state(node, state):
    return node.getState().contains(state)


def do_action(node, name):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) == name:
            return action.doAction(i)
    raise AssertionError(f"{node.name!r} has no action {name!r}")


def actions_of(node):
    action = node.queryAction()
    # Qt's bridge answers GetName with the action's localized name and has no GetLocalizedName.
    return [(action.getName(i), action.getName(i), action.getDescription(i))
            for i in range(action.nActions)]


def depth_in(node, ancestor):
    depth = 0
    while node is not None and node != ancestor:
        node = node.parent
        depth += 1
    return depth


# Qt's own descriptions of its standard actions, as they read untranslated.
ENGLISH = {"Shows the menu", "Triggers the action", "Toggles the state", "Set the focus",
           "Passes focus to this widget", "Sets the focus"}


def check_german_actions(node):
    """The names are the protocol's identifiers (Press, ShowMenu), which screen readers match
    on; the descriptions they speak are German."""
    for name, _, description in actions_of(node):
        check(description and description not in ENGLISH,
              f"{node.name!r}: action {name} is described in English ({description!r})")


def check_directory_tree(tree, directory, pyatspi):
    """The current directory's line sits as deep in the tree as the path has components, every
    line an item of the tree (a list item: Qt's bridge makes a tree item a table cell) with its
    level (from Qt 6.8 on, which passes one on) and expanded down to the current directory, the
    current one marked active and described as current, and can be opened."""
    components = [c for c in directory.split("/") if c]
    node = tree
    for level, expected in enumerate(["/"] + components, start=1):
        node = next((node.getChildAtIndex(i) for i in range(node.childCount)
                     if node.getChildAtIndex(i).name == expected), None)
        check(node is not None, f"{tree.name}: no line {expected!r} below its parent")
        if node is None:
            return None
        check(role_name(node) == "list item", f"{tree.name}: {expected!r} is a {role_name(node)}")
        check(has_state(node, pyatspi.STATE_EXPANDABLE) and has_state(node, pyatspi.STATE_EXPANDED),
              f"{tree.name}: {expected!r} is not told as expanded")
        if qt_version() >= (6, 8):
            attributes = node.getAttributes()
            check(f"level:{level}" in attributes, f"{tree.name}: {expected!r} has {attributes}")
    below = [node.getChildAtIndex(i) for i in range(node.childCount)]
    check(below and all(role_name(line) == "list item" and
                        has_state(line, pyatspi.STATE_COLLAPSED) for line in below),
          f"{tree.name}: the subfolders are not collapsed list items")
    if below and qt_version() >= (6, 8):
        check(f"level:{len(components) + 2}" in below[0].getAttributes(),
              f"{tree.name}: a subfolder has {below[0].getAttributes()}")
    check(depth_in(node, tree) == len(components) + 1, f"{tree.name}: depth of the current line")
    check(has_state(node, pyatspi.STATE_ACTIVE), f"{tree.name}: the current directory is not marked")
    check(node.description == "aktuelles Verzeichnis", f"{tree.name}: description {node.description!r}")
    check([(a[0], a[2]) for a in actions_of(node)] == [("Press", "Öffnet das Verzeichnis")],
          f"{tree.name}: actions {actions_of(node)}")
    return node


def round_trip(window):
    """Waits for the program to handle everything it was sent before: a method call (not a
    cached property) is answered by its main thread in the order of the messages on the bus, so
    an action it held back would have acted before the answer comes."""
    for _ in range(2):
        window.queryComponent().getExtents(0)


def pump_events(seconds):
    """Lets the accessibility bus deliver what the program sent."""
    from gi.repository import GLib
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.02)


def pump_until(predicate, seconds=20.0):
    """Lets the bus deliver until `predicate` holds, for a loaded machine as long as `seconds`;
    returns whether it held."""
    end = time.monotonic() + seconds
    while not predicate():
        if time.monotonic() >= end:
            return False
        pump_events(0.05)
    return True


def press(key, until=None):
    """A key as the user types it, into the program's focused window; then lets the bus deliver
    until `until` holds (a loaded machine may take seconds), or for a moment without one.
    Returns whether it held."""
    subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=False)
    if until is None:
        pump_events(0.6)
        return True
    return pump_until(until)


FOCUS_KINDS = ("focus:", "object:state-changed:focused")


def check_events_of_moves(pyatspi, main_window, names):
    """Arrow keys and Tab as a screen reader's user presses them: every move is heard as focus
    and selection events of the line under the cursor, from objects that still exist, and a
    list left by Tab says its line is no longer focused."""
    heard = []

    def listener(event):
        try:
            heard.append((event.type, event.source.getRoleName(), event.source.name, event.detail1))
        except Exception as error:  # the source is gone: a tool would ask it in vain
            heard.append((event.type, "gone", repr(error), event.detail1))

    def focused(line_names):
        return any(kind in FOCUS_KINDS and role == "list item" and name in line_names and detail
                   for kind, role, name, detail in heard)

    def selected(line_name):
        return any(kind == "object:state-changed:selected" and role == "list item" and
                   name == line_name and detail for kind, role, name, detail in heard)

    def unfocused():
        return any(kind == "object:state-changed:focused" and role == "list item" and not detail
                   for kind, role, name, detail in heard)

    kinds = FOCUS_KINDS + ("object:state-changed:selected",)
    pyatspi.Registry.registerEventListener(listener, *kinds)
    try:
        window = subprocess.run(["xdotool", "search", "--name", "^Tessaro$"],
                                capture_output=True, text=True).stdout.split()
        if window:
            subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], check=False)
        tree = find(main_window, "tree", "Quellverzeichnis")
        tree.queryComponent().grabFocus()
        # The box's own focus is heard before the move, so it is not taken for the move's.
        pump_until(lambda: any(kind in FOCUS_KINDS and detail for kind, _, _, detail in heard))
        heard.clear()
        press("Down", until=lambda: focused(("Unterordner",)) and selected("Unterordner"))
        check(focused(("Unterordner",)),
              f"Down in the directory box: no focus on its line 'Unterordner' ({heard})")
        check(selected("Unterordner"),
              f"Down in the directory box: no selection of 'Unterordner' ({heard})")
        all_heard = list(heard)
        heard.clear()
        check(press("Tab", until=lambda: focused(names)),
              f"Tab into the file list: no focus on its current line ({heard})")
        entered = next((name for kind, role, name, detail in reversed(heard)
                        if kind in FOCUS_KINDS and role == "list item" and detail and
                        name in names), None)
        all_heard += heard
        heard.clear()
        check(press("Down", until=lambda: focused([n for n in names if n != entered])),
              f"Down in the file list from {entered!r}: no focus on the next line ({heard})")
        all_heard += heard
        heard.clear()
        # On to the type box.
        check(press("Tab", until=unfocused),
              f"Tab out of the file list: no word that its line lost the focus ({heard})")
        files = find(main_window, "list", "Quelldateien")
        stale = [files.getChildAtIndex(i).name for i in range(files.childCount)
                 if has_state(files.getChildAtIndex(i), pyatspi.STATE_FOCUSED)]
        check(not stale, f"file lines still focused after Tab: {stale}")
        all_heard += heard
        gone = [entry for entry in all_heard if entry[1] == "gone"]
        check(not gone, f"events from objects that no longer exist: {gone}")
        print(f"heard {len(all_heard)} events of the moves, e.g. {all_heard[:3]}")
    finally:
        pyatspi.Registry.deregisterEventListener(listener, *kinds)


def check_files_handed_over(exe, work, pictures, names, pyatspi):
    """A real start as a file manager's "Open with" makes it, `tessaro FILE...` from another
    folder: the window opens on the folder of the first picture with exactly the named files
    of its type selected, converts nothing, and says once what it left out."""
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    env.pop("QT_SCALE_FACTOR", None)
    handed = [os.path.join(pictures, names[0]), os.path.join(pictures, names[2]),
              os.path.join(work, "anderswo.jpg")]
    before = sorted(os.listdir(pictures))
    log_path = os.path.join(work, "handed.log")
    with open(log_path, "w", encoding="utf-8") as log:
        program = subprocess.Popen([exe] + handed, cwd="/", env=env, stderr=log)
    try:
        app, main_window = main_window_of(pyatspi, program, "the program started with files")
        if main_window is None:
            return
        files = find(main_window, "list", "Quelldateien")
        selected = [files.getChildAtIndex(i).name for i in range(files.childCount)
                    if has_state(files.getChildAtIndex(i), pyatspi.STATE_SELECTED)]
        check(selected == [names[0], names[2]], f"handed over, selected: {selected}")
        check(text_of(find(main_window, "combo box", "Dateityp")) == "Bitmaps",
              "the type box does not follow the first file")
        tree = find(main_window, "tree", "Quellverzeichnis")
        check(tree is not None and check_directory_tree(tree, os.path.realpath(pictures), pyatspi),
              "the source side is not on the folder of the first file")
        round_trip(main_window)
        check(sorted(os.listdir(pictures)) == before, "files handed over were converted")
    finally:
        program.terminate()
        program.wait(10)
    with open(log_path, encoding="utf-8") as written:
        said = [line for line in written if "nicht ausgewählt" in line]
    check(len(said) == 1 and "anderswo.jpg" in said[0], f"what was left out was said as {said}")
    print(f"started with {len(handed)} files: selected {selected}; {said[0].strip() if said else ''}")


def check_failed_line(exe, work, pyatspi):
    """A batch of 30 bitmaps that fails on the 27th: while the error box is open and after it
    has been closed, a screen reader reads the failure with the failed line, as its
    description, and no other line's; the selection stays. Reading the list again and the next
    batch take the description away, and a reader is told each change of it."""
    described = []

    def listener(event):
        try:
            described.append((event.source.name, event.source.description))
        except Exception as error:  # the source is gone
            described.append(("gone", repr(error)))
    kind = "object:property-change:accessible-description"
    pyatspi.Registry.registerEventListener(listener, kind)
    try:
        failed_batches(exe, work, pyatspi, described)
    finally:
        pyatspi.Registry.deregisterEventListener(listener, kind)


FAILURE = "Fehler: Stream-Read-Fehler."


def failed_batches(exe, work, pyatspi, described):
    from PIL import Image

    folder = os.path.join(work, "dreissig")
    os.makedirs(folder)
    picture = Image.radial_gradient("L").resize((40, 30)).convert("RGB")
    for i in range(1, 31):
        picture.save(os.path.join(folder, f"bild{i:02}.bmp"))
    with open(os.path.join(folder, "bild27.bmp"), "wb") as broken:
        broken.write(b"BM" + bytes(8))
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    env.pop("QT_SCALE_FACTOR", None)
    program = subprocess.Popen([exe], cwd=folder, env=env, stderr=subprocess.DEVNULL)
    try:
        app, main_window = main_window_of(pyatspi, program, "the program for the failing batch")
        if main_window is None:
            return
        files = find(main_window, "list", "Quelldateien")
        failed = files.getChildAtIndex(26)

        def fail_all():
            """Selects every line and converts them: the box, once it is up, or None."""
            described.clear()
            for i in range(files.childCount):
                do_action(files.getChildAtIndex(i), "Toggle")
            do_action(find(main_window, "push button", "nach JPEG konvertieren"), "Press")
            box = wait_for(lambda: next((w for w in app if w and w.name == "Tessaro" and
                                         w != main_window and has_state(w, pyatspi.STATE_SHOWING)),
                                        None), 60)
            check(box is not None, "no error box after the failing batch")
            check(pump_until(lambda: ("bild27.bmp", FAILURE) in described),
                  f"no word that the failed line's description changed ({described})")
            return box

        def close(box):
            if box is None:
                return
            do_action(find(box, "push button", "OK"), "Press")
            # Without a window manager the window is not made active again after the box, so
            # the line's focus is left to ui_test; the box is gone once the window answers.
            check(wait_for(lambda: not has_state(box, pyatspi.STATE_SHOWING)), "the box stays open")
            round_trip(main_window)

        def check_gone(after):
            check(failed.description == "",
                  f"after {after} the failed line is described as {failed.description!r}")
            check(pump_until(lambda: ("bild27.bmp", "") in described),
                  f"after {after}, no word that the description went ({described})")

        box = fail_all()
        descriptions = [(line.name, line.description) for line in
                        (files.getChildAtIndex(i) for i in range(files.childCount))
                        if line.description]
        check(descriptions == [("bild27.bmp", FAILURE)],
              f"while the box is open, the lines described: {descriptions}")
        print(f"the failed line as a screen reader reads it: {role_name(failed)} "
              f"{failed.name!r}, description {failed.description!r}")
        close(box)
        check(failed.description == FAILURE and
              all(has_state(files.getChildAtIndex(i), pyatspi.STATE_SELECTED)
                  for i in range(files.childCount)),
              "after the box: the description went or the selection changed")

        # The folder entered again: the list is read again, and the mark goes.
        described.clear()
        tree = find(main_window, "tree", "Quellverzeichnis")
        current = next((node for _, node in walk(tree) if role_name(node) == "list item" and
                        has_state(node, pyatspi.STATE_ACTIVE)), None)
        check(current is not None and current.name == "dreissig", "no line of the current folder")
        if current is not None:
            do_action(current, "Press")
            check_gone("the folder was entered again")

        # The next batch, over the mended file, takes the mark away too.
        close(fail_all())
        picture.save(os.path.join(folder, "bild27.bmp"))
        described.clear()
        do_action(find(main_window, "push button", "nach PCX konvertieren"), "Press")
        check(wait_for(lambda: sum(name.endswith(".pcx") for name in os.listdir(folder)) == 30, 60),
              "the next batch did not convert the thirty files")
        round_trip(main_window)
        check_gone("the next batch")
    finally:
        program.terminate()
        program.wait(10)


def run(exe, work, pyatspi):
    from PIL import Image

    pictures = os.path.join(work, "bilder")
    os.makedirs(os.path.join(pictures, "Unterordner"))
    # Large enough that the batch lasts while the assistive actions are tried.
    picture = Image.radial_gradient("L").resize((3000, 2000)).convert("RGB")
    names = [f"bild{i}.bmp" for i in range(1, 9)]
    for name in names:
        picture.save(os.path.join(pictures, name))
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    env.pop("QT_SCALE_FACTOR", None)
    check_files_handed_over(exe, work, pictures, names, pyatspi)
    check_failed_line(exe, work, pyatspi)
    log_path = os.path.join(work, "tessaro.log")
    log = open(log_path, "w", encoding="utf-8")
    program = subprocess.Popen([exe], cwd=pictures, env=env, stderr=log)
    try:
        app = wait_for(lambda: application(pyatspi, program.pid))
        if app is None:
            check(False, "the program never appeared on the accessibility bus")
            return 1

        def window(name):
            return wait_for(lambda: next((w for w in app if w and w.name == name and
                                          has_state(w, pyatspi.STATE_SHOWING)), None))

        main_window = window("Tessaro")
        print_tree("main window", main_window, pyatspi)
        check(role_name(main_window) == "frame", f"main window role {main_window.getRoleName()}")
        drive = mount_point(pictures) + ":"
        for name, expected in (("Quelllaufwerk", drive), ("Ziellaufwerk", drive),
                               ("Dateityp", "Bitmaps")):
            box = find(main_window, "combo box", name)
            check(box is not None, f"no combo box {name}")
            if box is not None:
                check(text_of(box).startswith(expected), f"{name} shows {text_of(box)!r}")
                check_german_actions(box)
        for name in ("Quellverzeichnis", "Zielverzeichnis"):
            tree = find(main_window, "tree", name)
            check(tree is not None, f"no tree {name}")
            if tree is not None:
                check_directory_tree(tree, os.path.realpath(pictures), pyatspi)
        files = find(main_window, "list", "Quelldateien")
        listed = [files.getChildAtIndex(i).name for i in range(files.childCount)]
        check(listed == names, f"files listed {listed}")
        for name in ("nach Bitmap konvertieren", "nach JPEG konvertieren", "nach PCX konvertieren",
                     "Hilfe", "Info"):
            button = find(main_window, "push button", name)
            check(button is not None, f"no button {name}")
            if button is not None and name != "nach Bitmap konvertieren":
                check_german_actions(button)
        check(not has_state(find(main_window, "push button", "nach Bitmap konvertieren"),
                            pyatspi.STATE_ENABLED), "the BMP button is enabled at start")

        # Help and info, opened as a screen reader's user would.
        do_action(find(main_window, "push button", "Hilfe"), "Press")
        help_window = window("Hilfe")
        check(help_window is not None, "the help window did not open")
        if help_window is not None:
            print_tree("help window", help_window, pyatspi)
            check(help_window.getRoleName() == "dialog", f"help role {help_window.getRoleName()}")
            text = find(help_window, "text", "Hilfetext")
            check(text is not None and "Tessaro" in text_of(text), "no help text")
            close = find(help_window, "push button", "Schließen")
            check(close is not None, "help has no close button")
            do_action(close, "Press")
            check(wait_for(lambda: not has_state(help_window, pyatspi.STATE_SHOWING)),
                  "help did not close")
        do_action(find(main_window, "push button", "Info"), "Press")
        info_window = window("Info")
        check(info_window is not None, "the info window did not open")
        if info_window is not None:
            print_tree("info window", info_window, pyatspi)
            check(info_window.getRoleName() == "dialog", f"info role {info_window.getRoleName()}")
            check(find(info_window, "label", "Tessaro 2") is not None, "info names no version")
            do_action(find(info_window, "push button", "Schließen"), "Press")
            check(wait_for(lambda: not has_state(info_window, pyatspi.STATE_SHOWING)),
                  "info did not close")

        # The batch: every file selected through the list's own action, then JPEG pressed.
        for i in range(files.childCount):
            do_action(files.getChildAtIndex(i), "Toggle")
        check(all(has_state(files.getChildAtIndex(i), pyatspi.STATE_SELECTED)
                  for i in range(files.childCount)), "the files could not be selected")
        windows_before = app.childCount
        jpegs = lambda: sorted(f for f in os.listdir(pictures) if f.endswith(".jpg"))
        tree = find(main_window, "tree", "Quellverzeichnis")
        attempts = (
            ("Toggle on the first file", files.getChildAtIndex(0), "Toggle"),
            ("ShowMenu on the type box", find(main_window, "combo box", "Dateityp"), "ShowMenu"),
            ("Öffnen on a subfolder", find(tree, "list item", "Unterordner"), "Press"),
            ("Press on PCX", find(main_window, "push button", "nach PCX konvertieren"), "Press"),
            ("Press on Hilfe", find(main_window, "push button", "Hilfe"), "Press"))
        do_action(find(main_window, "push button", "nach JPEG konvertieren"), "Press")
        # What assistive tools do while it runs must act on nothing, then or later.
        tried = []
        for what, node, action in attempts:
            if len(jpegs()) < len(names):
                do_action(node, action)
                tried.append(what)
        during = len(jpegs()) < len(names)
        check(tried and during, f"the batch ended before everything was tried ({tried})")
        check(wait_for(lambda: len(jpegs()) == len(names), 120),
              f"the batch did not finish: {jpegs()} in {sorted(os.listdir(pictures))}")
        round_trip(main_window)  # anything held back has acted by now
        check(all(has_state(files.getChildAtIndex(i), pyatspi.STATE_SELECTED)
                  for i in range(files.childCount)), "a file was deselected during the batch")
        check(text_of(find(main_window, "combo box", "Dateityp")) == "Bitmaps", "the type changed")
        check(app.childCount == windows_before and
              not any(w and has_state(w, pyatspi.STATE_SHOWING) for w in app if w != main_window),
              "a drop-down or window opened during the batch")
        check(has_state(find(tree, "list item", "bilder"), pyatspi.STATE_ACTIVE),
              "the directory changed during the batch")
        check(not any(f.endswith(".pcx") for f in os.listdir(pictures)), "PCX ran during the batch")
        print(f"tried during the batch: {', '.join(tried)}")

        check_events_of_moves(pyatspi, main_window, names)
    finally:
        program.terminate()
        program.wait(10)
        log.close()
    with open(log_path, encoding="utf-8", errors="replace") as written:
        complaints = [line for line in written if "Cannot create accessible child interface" in line]
    check(not complaints, f"{len(complaints)} lines of 'Cannot create accessible child interface'")
    print("FAILED" if failures else "all checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
