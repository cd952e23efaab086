#!/usr/bin/python3
"""What a screen reader hears when Tab enters a list and when Ctrl+A selects thousands of files,
over a real AT-SPI bus (the session of atspi_test.py).

Tab from the source drive box into the directory box, and on into the file list: the last
focus event names the list's line, not the list, so a screen reader that announces the last
focus says where the user is. Under GTK's platform theme the process is one application on the
bus, not two. Every change of the selection of 20,000 files (Ctrl+A, Down cutting it to one,
Shift+End, a click) is heard as the list's selection-changed, as a handful of events, not as one
event a line, which kept the window busy for seconds with a listener attached, nor as none, as
Qt 6.4's bridge made of a change told only as within the list.

    atspi_focus_selection_test.py TESSARO_EXE

Exits 77 (skipped) only when the bus or the display cannot be started.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_test  # noqa: E402  (the session, the waits and the key presses)
from atspi_test import (Session, application, check, find, has_state, press, pump_events,  # noqa: E402
                        qt_version, wait_for)

FILES = 20000
# The file list's name, asked once: a name asked of a busy window may come back empty.
LIST_NAME = "Quelldateien"
# Told one event a line, 20,000 lines would be 20,000 events; told as one change, a handful.
MOST_SELECTION_EVENTS = 50
# How much longer than a key press and one question to the window (measured just before, under
# the same load) a change of thousands of lines may take to be heard and answered.
LATER_AT_MOST = 0.5


def timed_change(act, answered, heard, list_name):
    """Does `act` and pumps the bus until the list answers as `answered` says: the seconds until
    the first selection-changed of the list arrived and until the list answered (None for
    never), and every selection event heard, counted a second after the answer."""
    from gi.repository import GLib
    context = GLib.MainContext.default()

    def changes():
        return [at for kind, role, name, _, at in heard
                if kind == "object:selection-changed" and role == "list" and name == list_name]
    heard.clear()
    started = time.monotonic()
    act()
    answer = None
    # The change is waited for a while after the answer, not as long as the answer.
    while time.monotonic() - started < 30 and (
            answer is None or (not changes() and
                               time.monotonic() - started < answer + 2 * LATER_AT_MOST)):
        while context.pending():
            context.iteration(False)
        if answer is None and answered():
            answer = time.monotonic() - started
        time.sleep(0.01)
    pump_events(1.0)
    # Taken from everything heard, so that a change heard only after the wait counts as late,
    # not as never.
    first_change = min(changes()) - started if changes() else None
    selection = [entry[:4] for entry in heard if entry[0] in ("object:selection-changed",
                                                           "object:state-changed:selected")]
    return first_change, answer, selection


def run(exe, work, pyatspi):
    pictures = os.path.join(work, "bilder")
    os.makedirs(os.path.join(pictures, "Unterordner"))
    # The list reads names only; empty files serve.
    for i in range(FILES):
        open(os.path.join(pictures, f"bild{i:05}.bmp"), "wb").close()
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
    env.pop("QT_SCALE_FACTOR", None)
    program = subprocess.Popen([exe], cwd=pictures, env=env, stderr=subprocess.DEVNULL)
    heard = []

    def listener(event):
        try:
            heard.append((event.type, event.source.getRoleName(), event.source.name, event.detail1,
                          time.monotonic()))
        except Exception as error:  # the source is gone
            heard.append((event.type, "gone", repr(error), event.detail1, time.monotonic()))

    kinds = ("focus:", "object:state-changed:focused", "object:state-changed:selected",
             "object:selection-changed")
    try:
        app = wait_for(lambda: application(pyatspi, program.pid))
        check(app is not None, "the program never appeared on the accessibility bus")
        if app is None:
            return 1
        main_window = wait_for(lambda: next((w for w in app if w and w.name == "Tessaro" and
                                             has_state(w, pyatspi.STATE_SHOWING)), None))
        files = find(main_window, "list", "Quelldateien")
        check(files is not None and wait_for(lambda: files.childCount == FILES, 60),
              "the file list never held the files")
        window = subprocess.run(["xdotool", "search", "--name", "^Tessaro$"],
                                capture_output=True, text=True).stdout.split()
        if window:
            subprocess.run(["xdotool", "windowfocus", "--sync", window[0]], check=False)
        pyatspi.Registry.registerEventListener(listener, *kinds)
        pump_events(0.6)

        def last_focus():
            focus = [entry for entry in heard if entry[0] == "focus:" or
                     (entry[0] == "object:state-changed:focused" and entry[3])]
            return focus[-1] if focus else None

        lines = ("list item",)
        for box in ("Quellverzeichnis", "Quelldateien"):
            heard.clear()
            press("Tab")
            # A loaded machine may take a while to deliver them; once the line's focus is
            # heard, a moment more shows whether anything comes after it.
            end = time.monotonic() + 20
            while time.monotonic() < end and not (last_focus() and last_focus()[1] in lines):
                pump_events(0.1)
            pump_events(0.6)
            last = last_focus()
            check(last is not None and last[1] in lines,
                  f"Tab into {box}: the last focus event is {last}, not its line ({heard})")
            print(f"Tab into {box}: last focus event {last}")

        check_selection_changes(pyatspi, files, heard)
    finally:
        try:
            pyatspi.Registry.deregisterEventListener(listener, *kinds)
        except Exception:
            pass
        program.terminate()
        program.wait(10)
    return 1 if atspi_test.failures else 0


def check_selection_changes(pyatspi, files, heard):
    """Every kind of change of the file list's selection, as a user makes it, is heard as the
    list's selection-changed, as a handful of events at most, and heard and answered not much
    later than a move of one line; on Qt 6.5 and later the list tells through its selection
    interface what is selected and selects all or nothing when asked."""
    def selected(row):
        # A call the busy window did not answer in time gives no line: not answered yet.
        line = files.getChildAtIndex(row)
        return line is not None and has_state(line, pyatspi.STATE_SELECTED)

    def click(row):
        x, y, width, height = files.getChildAtIndex(row).queryComponent().getExtents(
            pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + width // 2),
                        str(y + height // 2), "click", "1"], check=False)

    def key(name):
        return lambda: subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=False)

    last = FILES - 1
    # The yardstick: Down moving the one selected line from the first line to the second.
    key("Home")()
    key("space")()
    # The window has done both keys once it answers with the first line alone selected; what
    # they sent is heard before the yardstick starts, so it is not taken for the yardstick's.
    check(wait_for(lambda: selected(0) and not selected(1), 30),
          "Home and space did not select the first line alone")
    pump_events(0.6)
    reference = timed_change(key("Down"), lambda: selected(1) and not selected(0), heard,
                             LIST_NAME)
    check(reference[0] is not None, f"Down: no selection-changed of the list ({reference[2]})")
    check(reference[1] is not None, f"Down from the first line did not select the second ({reference})")
    print(f"one line moved (Down): selection-changed after {reference[0]} s, answered after "
          f"{reference[1]} s, {len(reference[2])} selection events: {reference[2]}")
    if reference[1] is None:
        return

    def yardstick():
        """What a key press and one question to the window take right now, on this machine
        under its load: the time a change may take on top of that is bounded, not the whole."""
        started = time.monotonic()
        key("shift")()
        wait_for(lambda: files.getChildAtIndex(0) is not None, 30)
        return max(time.monotonic() - started, reference[1])
    cases = (
        ("Ctrl+A", key("ctrl+a"), lambda: selected(last) and selected(0)),
        ("Down cutting it to one", key("Down"), lambda: selected(2) and not selected(last)),
        ("Shift+End", key("shift+End"), lambda: selected(last) and selected(2) and not selected(1)),
        ("Ctrl+A again", key("ctrl+a"), lambda: selected(0)),
        # The last lines are in view since Shift+End.
        ("a click on the third line from the end", lambda: click(last - 2),
         lambda: selected(last - 2) and not selected(last) and not selected(0)),
    )
    for what, act, answered in cases:
        now = yardstick()
        first_change, answer, selection = timed_change(act, answered, heard, LIST_NAME)
        changes = [entry for entry in selection if entry[0] == "object:selection-changed" and
                   entry[2] == LIST_NAME]
        check(answer is not None, f"{what}: the list never answered with the new selection")
        check(len(changes) >= 1, f"{what}: no selection-changed of the list ({selection[:5]})")
        check(len(selection) <= MOST_SELECTION_EVENTS,
              f"{what} on {FILES} files sent {len(selection)} selection events")
        if first_change is not None:
            check(first_change <= now + LATER_AT_MOST,
                  f"{what}: heard after {first_change:.2f} s, a key and a question answered "
                  f"after {now:.2f} s")
        if answer is not None:
            check(answer <= now + LATER_AT_MOST,
                  f"{what}: answered after {answer:.2f} s, a key and a question after "
                  f"{now:.2f} s")
        print(f"{what} on {FILES} files: {len(selection)} selection events "
              f"({len(changes)} selection-changed of the list), heard after {first_change} s, "
              f"answered after {answer} s (a key and a question: {now:.3f} s)")

    if qt_version() < (6, 5):
        print(f"Qt {qt_version()}: no selection interface before Qt 6.5, not asked")
        return
    key("ctrl+a")()
    check(wait_for(lambda: selected(last) and selected(0)), "Ctrl+A did not select all")
    selection = files.querySelection()
    check(selection.nSelectedChildren == FILES,
          f"the selection interface says {selection.nSelectedChildren} selected, not {FILES}")
    check(selection.getSelectedChild(0).name == files.getChildAtIndex(0).name and
          selection.getSelectedChild(last).name == files.getChildAtIndex(last).name,
          "the selection interface names other lines")
    print(f"querySelection: {selection.nSelectedChildren} selected, the first "
          f"{selection.getSelectedChild(0).name!r}, the last {selection.getSelectedChild(last).name!r}")
    check(selection.clearSelection() and wait_for(lambda: not selected(0) and not selected(last)),
          "clearing through the selection interface left lines selected")
    check(selection.nSelectedChildren == 0, "the selection interface still counts selected lines")
    check(selection.selectChild(5) and wait_for(lambda: selected(5)) and
          selection.isChildSelected(5) and not selection.isChildSelected(4),
          "one line selected through the selection interface")
    check(selection.selectAll() and wait_for(lambda: selected(last) and selected(0)),
          "select all through the selection interface")
    print(f"after clear, one and all through the selection interface: "
          f"{selection.nSelectedChildren} selected")


def check_one_application(exe, work, pyatspi):
    """Under the desktop's GTK platform theme, which loads GTK into the process, the program is
    one application on the bus, not two."""
    plugins = subprocess.run(["qtpaths6", "--query", "QT_INSTALL_PLUGINS"], capture_output=True,
                             text=True).stdout.strip() or "/usr/lib/x86_64-linux-gnu/qt6/plugins"
    if not os.path.exists(os.path.join(plugins, "platformthemes", "libqgtk3.so")):
        print("not checked: Qt's gtk3 platform theme is not installed (qt6-gtk-platformtheme)")
        return
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
               QT_QPA_PLATFORMTHEME="gtk3")
    env.pop("QT_SCALE_FACTOR", None)
    program = subprocess.Popen([exe], cwd=work, env=env, stderr=subprocess.DEVNULL)
    try:
        app = wait_for(lambda: application(pyatspi, program.pid))
        check(app is not None, "the program with the GTK theme never appeared on the bus")
        # GTK registers itself as it starts, before the window is up; wait for the window.
        wait_for(lambda: app is not None and app.childCount > 0)
        pump_events(1.0)
        names = []
        for candidate in pyatspi.Registry.getDesktop(0):
            try:
                if candidate is not None and candidate.get_process_id() == program.pid:
                    names.append((candidate.name, candidate.childCount))
            except Exception:
                pass
        check(len(names) == 1, f"one process, {len(names)} applications on the bus: {names}")
        print(f"with the GTK theme, the process on the bus: {names}")
    finally:
        program.terminate()
        program.wait(10)


def main():
    exe = os.path.abspath(sys.argv[1])
    session = Session()
    try:
        session.start()
        import pyatspi  # after the bus exists: the module connects when imported
        check_one_application(exe, session.work, pyatspi)
        return run(exe, session.work, pyatspi)
    finally:
        session.stop()


if __name__ == "__main__":
    sys.exit(main())
