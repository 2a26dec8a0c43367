#!/usr/bin/python3
"""Reads the desktop window through the accessibility bus (AT-SPI), as a screen reader would:
every interactive control on every tab must have a name, and the sidebar's tabs must switch when their press
action is performed. Prints one line per problem and exits 1 on any.
Usage: accessibility_check.py (with the program already running on the same bus)"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

INTERACTIVE = {"push button", "page tab", "check box", "toggle button", "radio button",
               "combo box", "text", "entry", "slider", "spin button", "menu item"}


def find_app(deadline):
    while time.time() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            if app and app.get_name() in ("kestrava-desktop", "Kestrava"):
                return app
        time.sleep(0.2)
    return None


def walk(node, depth=0):
    yield node, depth
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from walk(child, depth + 1)


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def tabs(app):
    """The sidebar's tab buttons by name."""
    wanted = {"Receive", "Send", "History", "Settings"}
    return {n.get_name(): n for n, _ in walk(app)
            if n.get_role_name() in ("push button", "page tab") and n.get_name() in wanted}


def selected(node):
    states = node.get_state_set()
    return states.contains(Atspi.StateType.CHECKED) or states.contains(Atspi.StateType.SELECTED)


def main():
    app = find_app(time.time() + 15)
    if app is None:
        print("no accessible application named kestrava-desktop on the bus")
        return 1
    # The window's tree appears once its first frame is built.
    deadline = time.time() + 15
    while time.time() < deadline and len(tabs(app)) < 4:
        time.sleep(0.2)
    if "-v" in sys.argv:
        for node, depth in walk(app):
            print("  " * depth + f"{node.get_role_name()}: {node.get_name()!r}")
    problems = []
    seen = set()

    def check_controls(where):
        """Every interactive control shown on this tab has a name."""
        for node, depth in walk(app):
            role = node.get_role_name()
            if role in INTERACTIVE and showing(node):
                seen.add((where, depth, role, node.get_name()))
                if not node.get_name():
                    problems.append(f"unnamed {role} at depth {depth} on {where}")

    check_controls("Receive")
    found = tabs(app)
    for label in ("Receive", "Send", "History", "Settings"):
        if label not in found:
            problems.append(f"no tab named {label!r}; tabs: {sorted(found)}")
    if not problems:
        for label in ("Send", "History", "Settings", "Receive"):
            node = tabs(app)[label]
            names = [node.get_action_name(i).lower() for i in range(node.get_n_actions())]
            if "press" not in names:
                problems.append(f"tab {label!r} has no press action: {names}")
                continue
            node.do_action(names.index("press"))
            deadline = time.time() + 5
            while time.time() < deadline and not selected(tabs(app)[label]):
                time.sleep(0.1)
            if not selected(tabs(app)[label]):
                problems.append(f"pressing tab {label!r} did not select it")
                continue
            time.sleep(0.5)  # the tab's content is built
            check_controls(label)
    for p in problems:
        print("accessibility:", p)
    print(f"accessibility: {len(seen)} controls, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
