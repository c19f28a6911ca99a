#!/usr/bin/env python3
"""The program's windows for screen readers: the real program on the suite's X server and
accessibility bus, with the toolkit's accessibility bridge loaded (the privacy guard's reader has
a bus connection of its own beside it). A screen-reader-style client of the accessibility bus
(the AT-SPI client library through GObject introspection) finds the companion panel's controls by
role and name: its tabs, its quit button; and the privacy guard still watches password fields
meanwhile. Usage: accessibility.py <build-dir>; prints PASS/FAIL lines and "SUITE-RESULT"."""
import json
import os
import sys
import time

try:
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
except (ImportError, ValueError):
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", *sys.argv])
    print("FAIL accessibility_setup: the AT-SPI client library (gir1.2-atspi-2.0) is not installed")
    print("SUITE-RESULT 0 1")
    sys.exit(1)

import driver as d
import panel


def find_all(pids, wanted, limit_nodes=20000, limit_s=20.0):
    """Objects of the run's applications for which wanted(role, name) holds: (role name, name) each."""
    found, seen = [], 0
    end = time.monotonic() + limit_s
    desktop = Atspi.get_desktop(0)
    stack = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() in pids:
                stack.append(app)
        except Exception:  # an application that went away meanwhile
            continue
    while stack and seen < limit_nodes and time.monotonic() < end:
        node = stack.pop()
        seen += 1
        try:
            role, name = node.get_role_name(), node.get_name() or ""
            if wanted(role, name):
                found.append((role, name))
            for i in range(min(node.get_child_count(), 500)):
                child = node.get_child_at_index(i)
                if child is not None:
                    stack.append(child)
        except Exception:
            continue
    return found


def main():
    build = os.path.abspath(sys.argv[1])
    settings = {"alwaysOnTop": True, "clickThroughLocked": False, "showKeyBubbles": True, "soundEnabled": False}
    with d.Program(build, "a11y", settings=settings) as run:
        pet = d.find_window(run.proc.pid)
        d.case("a11y_pet_window_maps", pet is not None)
        if pet is None:
            return d.summary()
        d.run_until(lambda: run.probe.lines("main"), 15)
        panel.invoke(run.probe, "main", 1, "open_context_menu", {})
        wid = panel.menu_window(run.proc.pid)
        d.case("a11y_panel_opens", wid is not None)
        if wid is None:
            return d.summary()
        d.run_until(lambda: run.probe.lines("menu"), 15)
        time.sleep(1.0)  # the page has drawn its controls
        pids = set(d.processes_of_run(run.probe.folder))

        def controls():
            got = find_all(pids, lambda role, name: (role in ("push button", "button") and name.strip() == "退出")
                           or (role in ("page tab", "tab", "push button", "button", "toggle button") and "我的猫咪" in name))
            return got if any("退出" in n for _, n in got) and any("我的猫咪" in n for _, n in got) else None
        got = d.run_until(controls, 30.0, 1.0)
        d.case("a11y_client_finds_the_panels_tab_and_quit_button_by_role_and_name", bool(got),
               f"found {got or find_all(pids, lambda r, n: bool(n.strip()), 3000, 10)[:40]}")
        with open(run.log_path, errors="replace") as f:
            log = f.read()
        d.case("a11y_privacy_guard_reader_still_sees_the_bus", "no accessibility bus" not in log, log[-800:])
        d.case("a11y_program_still_running", run.proc.poll() is None, f"exited {run.proc.poll()}")
    return d.summary()


if __name__ == "__main__":
    sys.exit(main())
