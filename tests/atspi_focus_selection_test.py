#!/usr/bin/python3
"""What a screen reader hears when Tab enters a list and when Ctrl+A selects thousands of files,
over a real AT-SPI bus (the session of atspi_test.py).

Tab from the source drive box into the directory box, and on into the file list: the last
focus event names the list's line, not the list, so a screen reader that announces the last
focus says where the user is. Under GTK's platform theme the process is one application on the
bus, not two. Ctrl+A over 20,000 files is told as a change within the list,
not as one event a line, which kept the window busy for seconds with a listener attached.

    atspi_focus_selection_test.py TESSARO_EXE

Exits 77 (skipped) only when the bus or the display cannot be started.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi_test  # noqa: E402  (the session, the waits and the key presses)
from atspi_test import Session, application, check, find, has_state, press, pump_events, wait_for  # noqa: E402

FILES = 20000
# One event a line was what the window sent; coalesced, a handful remain.
MOST_SELECTION_EVENTS = 50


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
            heard.append((event.type, event.source.getRoleName(), event.source.name, event.detail1))
        except Exception as error:  # the source is gone
            heard.append((event.type, "gone", repr(error), event.detail1))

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

        lines = ("table cell", "tree item", "list item")  # Qt 6.4 sends tree items as table cells
        for box in ("Quellverzeichnis", "Quelldateien"):
            heard.clear()
            press("Tab")
            pump_events(0.6)
            last = last_focus()
            check(last is not None and last[1] in lines,
                  f"Tab into {box}: the last focus event is {last}, not its line ({heard})")
            print(f"Tab into {box}: last focus event {last}")

        heard.clear()
        started = time.monotonic()
        press("ctrl+a")
        # The list answers once the window has sent what the selection change told.
        check(wait_for(lambda: has_state(files.getChildAtIndex(FILES - 1), pyatspi.STATE_SELECTED), 60),
              "Ctrl+A did not select the last file")
        answered = time.monotonic() - started
        pump_events(1.0)
        selection = [entry for entry in heard if entry[0].startswith("object:selection-changed") or
                     entry[0] == "object:state-changed:selected"]
        check(len(selection) <= MOST_SELECTION_EVENTS,
              f"Ctrl+A on {FILES} files sent {len(selection)} selection events")
        print(f"Ctrl+A on {FILES} files: {len(selection)} selection events, "
              f"the list answered after {answered:.2f} s (key press and bus included)")
    finally:
        try:
            pyatspi.Registry.deregisterEventListener(listener, *kinds)
        except Exception:
            pass
        program.terminate()
        program.wait(10)
    return 1 if atspi_test.failures else 0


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
