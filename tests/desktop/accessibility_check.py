#!/usr/bin/python3
"""Reads the desktop window through the accessibility bus (AT-SPI), as a screen reader would:
every interactive control on every tab must have a name, and the sidebar's tabs must switch when their press
action is performed; the texts a person reads are there with their roles (headings, static texts), the
connection code modal is a dialog named after its title with its body, and a toast reaches the bus as a
notification that becomes showing without the focus moving. Prints one line per problem and exits 1 on any.
Usage: accessibility_check.py (with the program already running on the same bus)"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
import gi.repository.GLib  # noqa: E402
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


def shown_nodes(app):
    return [(n.get_role_name(), n.get_name() or "") for n, _ in walk(app) if showing(n)]


def wait_node(app, role, name=None, seconds=5):
    """The first shown node of this role (and name, when given), waiting up to `seconds`."""
    deadline = time.time() + seconds
    while True:
        for n, _ in walk(app):
            if n.get_role_name() == role and showing(n) and (name is None or n.get_name() == name):
                return n
        if time.time() >= deadline:
            return None
        time.sleep(0.1)


def press(node):
    names = [node.get_action_name(i).lower() for i in range(node.get_n_actions())]
    if "press" in names:
        node.do_action(names.index("press"))
        return True
    return False


def check_texts(app, problems):
    """Texts with their roles, the code modal as a named dialog, a toast announced."""
    press(tabs(app)["Receive"])
    time.sleep(0.5)
    if wait_node(app, "heading") is None:
        problems.append("Receive: the device name is no heading")
    if not any(role in ("static", "label") and name in ("Ready", "Offline") for role, name in shown_nodes(app)):
        problems.append("Receive: the Ready/Offline status is not read")

    code = wait_node(app, "push button", "Connection Code")
    if code is None or not press(code):
        problems.append("Receive: no Connection Code button to press")
    else:
        dialog = wait_node(app, "dialog", "Connection Code")
        if dialog is None:
            problems.append("the connection code modal is no dialog named 'Connection Code': "
                            + repr([n for n in shown_nodes(app) if n[0] == "dialog"]))
        else:
            inside = [(n.get_role_name(), n.get_name() or "") for n, _ in walk(dialog) if showing(n)]
            if not any(r == "heading" and t == "Connection Code" for r, t in inside):
                problems.append(f"the dialog's title is not a heading: {inside}")
            if not any(r in ("static", "label") and t.startswith("Scan the QR code") for r, t in inside):
                problems.append(f"the dialog's explanation is not read: {inside}")
            # This namespace has no LAN: the reason takes the code's place, and is read too.
            if not any(r in ("static", "label") and "connection code" in t for r, t in inside) and \
               not any(r == "image" and t == "Connection Code" for r, t in inside):
                problems.append(f"neither the code nor why there is none is read: {inside}")
            close = next((n for n, _ in walk(dialog) if n.get_role_name() == "push button"
                          and n.get_name() == "Close"), None)
            if close is None or not press(close):
                problems.append("the dialog has no Close button to press")
            else:
                deadline = time.time() + 3
                while time.time() < deadline and wait_node(app, "dialog", "Connection Code", seconds=0):
                    time.sleep(0.1)
                if wait_node(app, "dialog", "Connection Code", seconds=0):
                    problems.append("pressing Close left the dialog open")

    # A toast while the focus stays where it is: Save Name on Settings always confirms.
    heard = []

    def on_event(event):
        try:
            role = event.source.get_role_name()
            name = event.source.get_name() or ""
        except Exception:  # the source may be gone already
            return
        heard.append((event.type, event.detail1, role, name))

    listener = Atspi.EventListener.new(on_event)
    listener.register("object:state-changed:showing")
    listener.register("object:property-change:accessible-name")
    press(tabs(app)["Settings"])
    time.sleep(0.5)
    for role, name in (("heading", "General"), ("static", "Device Name"), ("static", "Appearance")):
        if not any(r in (role, "label") and t == name for r, t in shown_nodes(app)):
            problems.append(f"Settings: no {role} {name!r}")
    save = wait_node(app, "push button", "Save Name")
    if save is None or not press(save):
        problems.append("Settings: no Save Name button to press")
    else:
        deadline = time.time() + 5
        while time.time() < deadline and not any(
                t == "object:state-changed:showing" and d == 1 and r == "notification" and n == "Device name updated"
                for t, d, r, n in heard):
            # The listener's events arrive through the main loop of this process.
            ctx = gi.repository.GLib.MainContext.default()
            while ctx.iteration(False):
                pass
            time.sleep(0.05)
        if "-v" in sys.argv:
            for h in heard:
                print("event:", h)
        if not any(t == "object:state-changed:showing" and d == 1 and r == "notification" and n == "Device name updated"
                   for t, d, r, n in heard):
            problems.append(f"the toast was not announced as a notification: {heard}")
    listener.deregister("object:state-changed:showing")
    listener.deregister("object:property-change:accessible-name")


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
        """Every interactive control shown on this tab has a name. A redraw that rebuilds the
        screen's items while the tree is read leaves stale nodes behind: the reading starts over."""
        for _ in range(5):
            named, unnamed = set(), []
            try:
                for node, depth in walk(app):
                    role = node.get_role_name()
                    if role in INTERACTIVE and showing(node):
                        named.add((where, depth, role, node.get_name()))
                        if not node.get_name():
                            unnamed.append(f"unnamed {role} at depth {depth} on {where}")
            except gi.repository.GLib.GError:
                time.sleep(0.3)
                continue
            seen.update(named)
            problems.extend(unnamed)
            return
        problems.append(f"the tree of {where} kept changing while it was read")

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
    if not problems:
        check_texts(app, problems)
    for p in problems:
        print("accessibility:", p)
    print(f"accessibility: {len(seen)} controls, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
