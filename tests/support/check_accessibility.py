#!/usr/bin/python3
"""Drives the test build of the program in a real window under Xvfb, with the keyboard alone where a user
would, and reads what a screen reader gets through the accessibility bus (AT-SPI).

Usage: check_accessibility.py empty|sample PROGRAM WORK_FOLDER SCREENSHOT_FOLDER NO_FILE_LOCKS
  empty:  a new library: the first-run screens, Ask, Action Items, the menus and Settings, and the sample
          opened from the empty list.
  sample: a first start on a fresh home whose settings file can't be read, on a disk without file locks:
          its two alerts, then the welcome sheet, walked by the keyboard to the sample meeting; once it is
          processed: the list, a meeting opened from the keyboard, its summary, transcript, playback and
          action items, search, the delete confirmation and the Action Items screen; then two more starts,
          one with an alert and one without.
NO_FILE_LOCKS is the library that, preloaded, makes a file system without locks.

For every screen it prints the share of the window's shown texts that are in the accessibility tree and
the share of controls with a name, and it fails on a main-window screen under 95 %, on any control or
dialog without a name, on a text that must be read but isn't, and on keyboard paths that don't work.
Runs inside the private session bus of scripts/with-test-services, whose bus starts the AT-SPI bus."""
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time

import pyatspi
from gi.repository import Gio, GLib
from Xlib import X, XK, display as xdisplay
from Xlib.ext import xtest

LEAST_SHARE = 0.95
TIME_LIMIT = 60  # seconds to wait for one thing the program should show
PROCESSING_LIMIT = 600  # seconds the sample may take to be processed in a sanitizer build on a loaded machine

CONTROL_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM, pyatspi.ROLE_RADIO_MENU_ITEM, pyatspi.ROLE_MENU,
    pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_SLIDER, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_COMBO_BOX,
    pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_LIST, pyatspi.ROLE_LIST_ITEM,
    pyatspi.ROLE_LINK,
}
DIALOG_ROLES = {pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT, pyatspi.ROLE_FILE_CHOOSER}

failures = []


def fail(message):
    print(f"FAIL: {message}", flush=True)
    failures.append(message)


def wait_until(condition, what, limit=TIME_LIMIT):
    deadline = time.monotonic() + limit
    while True:
        try:
            value = condition()
        except GLib.Error:
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(0.2)


def normal(text):
    return " ".join(text.split())


class Keyboard:
    """Keys typed through the X server, as a person types them, into the window that has the focus."""

    MODIFIERS = {"ctrl": "Control_L", "shift": "Shift_L", "alt": "Alt_L"}

    def __init__(self, display_name):
        self.display = xdisplay.Display(display_name)

    def code(self, name):
        keysym = XK.string_to_keysym(self.MODIFIERS.get(name, name))
        if keysym == 0:
            raise ValueError(f"no key {name}")
        return self.display.keysym_to_keycode(keysym)

    def press(self, chord, times=1):
        """A chord such as "Tab", "ctrl+shift+Tab" or "alt+f"."""
        names = chord.split("+")
        for _ in range(times):
            codes = [self.code(name) for name in names]
            for code in codes:
                xtest.fake_input(self.display, X.KeyPress, code)
            for code in reversed(codes):
                xtest.fake_input(self.display, X.KeyRelease, code)
            self.display.sync()
            time.sleep(0.15)

    def type(self, text):
        for character in text:
            self.press("space" if character == " " else character)

    def click(self, x, y):
        xtest.fake_input(self.display, X.MotionNotify, x=int(x), y=int(y))
        xtest.fake_input(self.display, X.ButtonPress, 1)
        xtest.fake_input(self.display, X.ButtonRelease, 1)
        self.display.sync()
        time.sleep(0.2)

    def focus_window(self, title):
        """Gives the keyboard to the top-level window of that title (there is no window manager to do it)."""
        root = self.display.screen().root
        for window in root.query_tree().children:
            try:
                if window.get_wm_name() == title and window.get_attributes().map_state == X.IsViewable:
                    window.set_input_focus(X.RevertToParent, X.CurrentTime)
                    self.display.sync()
                    return True
            except Exception:  # a window gone in between
                continue
        return False


class Program:
    """The running program: its accessibility tree, and its own word on what its windows show."""

    def __init__(self, process):
        self.process = process
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        self.probe = f"org.quorvel.SceneTexts.p{process.pid}"
        self.application = wait_until(self.find_application, "the program on the accessibility bus")

    def find_application(self):
        if self.process.poll() is not None:
            raise RuntimeError(f"the program ended with status {self.process.returncode}")
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            application = desktop.getChildAtIndex(index)
            if application is not None and application.get_process_id() == self.process.pid:
                return application
        return None

    def call(self, method, arguments, reply):
        result = self.bus.call_sync(self.probe, "/SceneTexts", "org.quorvel.SceneTexts", method, arguments,
                                    GLib.VariantType(reply), Gio.DBusCallFlags.NONE, 10000, None)
        return result.unpack()[0]

    def shown_texts(self, title):
        for window in json.loads(self.call("visibleTexts", None, "(s)")):
            if window["title"] == title:
                return window["texts"]
        return None

    def item_area(self, name):
        area = self.call("itemArea", GLib.Variant("(s)", (name,)), "(ad)")
        return area if len(area) == 4 else None

    def screenshot(self, title, path):
        self.call("saveScreenshot", GLib.Variant("(ss)", (title, str(path))), "(b)")

    def shows_focus(self, title="Quorvel"):
        """Whether the window draws a focus ring on the control that has the keyboard focus."""
        return self.call("showsFocus", GLib.Variant("(s)", (title,)), "(b)")

    def frame(self, title):
        for index in range(self.application.childCount):
            child = self.application.getChildAtIndex(index)
            if child is not None and child.getRole() == pyatspi.ROLE_FRAME and child.name == title:
                return child
        return None


class Node:
    """One object of the accessibility tree, read once."""

    def __init__(self, accessible, depth):
        self.accessible = accessible
        self.depth = depth
        self.role = accessible.getRole()
        self.role_name = accessible.getRoleName()
        self.name = normal(accessible.name or "")
        self.description = normal(accessible.description or "")
        states = accessible.getState()
        self.showing = states.contains(pyatspi.STATE_SHOWING)
        self.focused = states.contains(pyatspi.STATE_FOCUSED)
        self.enabled = states.contains(pyatspi.STATE_ENABLED)
        self.checked = states.contains(pyatspi.STATE_CHECKED)
        self.checkable = states.contains(pyatspi.STATE_CHECKABLE)
        self.editable = states.contains(pyatspi.STATE_EDITABLE)
        self.text = ""
        try:
            text = accessible.queryText()
            self.text = normal(text.getText(0, min(text.characterCount, 20000)))
        except NotImplementedError:
            pass
        self.extents = None
        try:
            box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            self.extents = (box.x, box.y, box.width, box.height)
        except NotImplementedError:
            pass

    def strings(self):
        return [value for value in (self.name, self.description, self.text) if value]

    def __str__(self):
        return f"{self.role_name} {self.name!r}" + (f" ({self.description!r})" if self.description else "")


def tree(root, depth=0, limit=4000):
    nodes = []
    pending = [(root, depth)]
    while pending and len(nodes) < limit:
        accessible, level = pending.pop()
        if accessible is None:
            continue
        try:
            node = Node(accessible, level)
            children = [accessible.getChildAtIndex(index) for index in range(accessible.childCount)]
        except GLib.Error:
            continue
        nodes.append(node)
        pending.extend((child, level + 1) for child in reversed(children))
    return nodes


def is_read(text, strings):
    """A shown text counts as read when some name, description or text of the tree holds it as words."""
    pattern = re.compile(r"(?<!\w)" + re.escape(text) + r"(?!\w)")
    return any(pattern.search(string) for string in strings)


class Session:
    def __init__(self, launcher, keyboard, screenshots, library, environment):
        self.launcher = launcher
        self.program = launcher.start(environment)
        self.keyboard = keyboard
        self.screenshots = screenshots
        self.library = library
        self.figures = []

    def restart(self, environment=None):
        """The program ended and started again on the same home."""
        self.launcher.stop()
        self.program = self.launcher.start(environment)

    def nodes(self, title="Quorvel"):
        frame = wait_until(lambda: self.program.frame(title), f"the window {title!r}")
        return tree(frame)

    def focused(self, title="Quorvel"):
        """The control with the keyboard focus: the deepest of the focused objects, as every focus scope
        around it reports the focus too."""
        focused = [node for node in self.nodes(title) if node.focused and node.role != pyatspi.ROLE_FRAME]
        return max(focused, key=lambda node: node.depth) if focused else None

    def current_tabs(self, title="Quorvel"):
        return [node.name for node in self.nodes(title) if node.role == pyatspi.ROLE_PAGE_TAB and node.checked]

    def press(self, role, name, title="Quorvel", done=None):
        """Chooses a control as a screen reader's user does, through its press action; done tells that
        it took effect. Where the action is missing or does nothing, the focus goes to the control and
        Space presses it, so that the screens behind it can still be measured."""
        node = wait_until(lambda: self.find(role, name, title), f"{name!r}", 10)
        action = node.accessible.queryAction()
        names = [action.getName(index) for index in range(action.nActions)]
        if "Press" in names:
            action.doAction(names.index("Press"))
            try:
                wait_until(lambda: done is None or done(), f"the press of {node}", 5)
                time.sleep(0.5)
                return node
            except TimeoutError:
                fail(f"the press action of {node} does nothing")
        else:
            fail(f"{node} has no press action")
        action.doAction(names.index("SetFocus"))
        time.sleep(0.3)
        self.keyboard.press("space")
        time.sleep(0.5)
        return node

    def find(self, role, name, title="Quorvel", within=None):
        for node in within if within is not None else self.nodes(title):
            if node.role == role and node.showing and (node.name == name or re.fullmatch(name, node.name)):
                return node
        return None

    def measure(self, screen, title="Quorvel", main=True, must_read=()):
        """Figures for one screen; every shown text of must_read must be read."""
        time.sleep(0.5)  # let bindings and the bridge settle; what is measured is waited for already
        nodes = self.nodes(title)
        shown = self.program.shown_texts(title) or []
        strings = [string for node in nodes for string in node.strings()]
        missing = [entry["text"] for entry in shown if not is_read(entry["text"], strings)]
        controls = [node for node in nodes if node.showing and
                    (node.role in CONTROL_ROLES or (node.role == pyatspi.ROLE_TEXT and node.editable))]
        unnamed = [node for node in controls if not node.name]
        dialogs = [node for node in nodes if node.showing and node.role in DIALOG_ROLES]
        share = (len(shown) - len(missing)) / len(shown) if shown else 1.0
        named = (len(controls) - len(unnamed)) / len(controls) if controls else 1.0
        self.figures.append((screen, len(shown) - len(missing), len(shown), len(controls) - len(unnamed),
                             len(controls)))
        print(f"[{self.library}] {screen}: texts read {len(shown) - len(missing)}/{len(shown)} ({share:.0%}), "
              f"controls named {len(controls) - len(unnamed)}/{len(controls)} ({named:.0%})", flush=True)
        for text in missing:
            print(f"    not read: {text!r}")
        for node in unnamed:
            print(f"    no name: {node}")
        self.program.screenshot(title, self.screenshots / f"accessibility-{self.library}-{screen}.png")
        if main and share < LEAST_SHARE:
            fail(f"{screen}: only {share:.0%} of the shown texts are in the accessibility tree")
        if unnamed:
            fail(f"{screen}: {len(unnamed)} controls without a name")
        for dialog in dialogs:
            if not dialog.name:
                children = [Node(dialog.accessible.getChildAtIndex(index), 0) for index in
                            range(min(3, dialog.accessible.childCount))]
                fail(f"{screen}: a dialog without a name, holding {[str(child) for child in children]}")
        for text in must_read:
            if not any(text == entry["text"] or text in entry["text"] for entry in shown):
                fail(f"{screen}: {text!r} isn't shown")
            elif not is_read(text, strings):
                fail(f"{screen}: {text!r} isn't read")
        return nodes

    def region(self, node):
        """Which part of the main window holds the node: toolbar, sidebar, content, detail or menus."""
        frame = self.program.frame("Quorvel")
        if node is None or frame is None:
            return None
        extents = node.extents
        # Qt gives a list no place of its own: a list is where its rows are.
        for index in range(node.accessible.childCount if extents is None else 0):
            child = Node(node.accessible.getChildAtIndex(index), node.depth + 1)
            if child.showing and child.extents and child.extents[2] > 0:
                extents = child.extents
                break
        if extents is None:
            return None
        window = frame.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        x = extents[0] + extents[2] / 2 - window.x
        y = extents[1] + extents[3] / 2 - window.y
        for name, region in (("mainToolbar", "toolbar"), ("sidebarColumn", "sidebar"),
                             ("contentColumn", "content"), ("detailColumn", "detail")):
            area = self.program.item_area(name)
            if area and area[0] <= x < area[0] + area[2] and area[1] <= y < area[1] + area[3]:
                return region
        return "menus" if y < 40 else None

    def tab_cycle(self, screen, limit=60):
        """The focus after each Tab, once round the window: (region, node) pairs. The first stop on each
        kind of control is saved as a screenshot, to see that it shows its focus."""
        stops = []
        first = None
        kinds = set()
        for _ in range(limit):
            self.keyboard.press("Tab")
            time.sleep(0.2)
            node = self.focused()
            key = (node.role_name, node.name, node.extents) if node else None
            if key is not None and key == first:
                break
            if first is None:
                first = key
            region = self.region(node)
            stops.append((region, node))
            kind = (region, node.role_name, node.name.split(" ")[0]) if node else None
            if kind not in kinds:
                kinds.add(kind)
                self.program.screenshot("Quorvel", self.screenshots / (
                    f"accessibility-{self.library}-{screen}-focus-{len(stops):02}.png"))
        return stops

    def check_tab_order(self, screen, wanted):
        """Tab visits the regions in this order, the sidebar and each list in one stop."""
        stops = self.tab_cycle(screen)
        print(f"[{self.library}] {screen}: Tab stops: " +
              ", ".join(f"{region}:{node}" + ("" if region else f" at {node.extents}") if node else "(nothing exposed)"
                        for region, node in stops))
        if any(node is None for _, node in stops):
            fail(f"{screen}: Tab moves the focus to something the accessibility tree doesn't show")
        regions = [region for region, _ in stops]
        # Start where the toolbar starts, so that the order reads as a round from the top.
        if "toolbar" in regions:
            start = regions.index("toolbar")
            regions = regions[start:] + regions[:start]
        visited = []
        for region in regions:
            if region in wanted and region not in visited:
                visited.append(region)
        if visited != wanted:
            fail(f"{screen}: Tab reaches {visited}, expected {wanted} in that order")
        sidebar_stops = [node for region, node in stops if region == "sidebar"]
        if len(sidebar_stops) > 1:
            fail(f"{screen}: the sidebar takes {len(sidebar_stops)} Tab stops")
        lists = [node for _, node in stops if node is not None and node.role in (pyatspi.ROLE_LIST_ITEM,
                                                                                  pyatspi.ROLE_LIST)]
        by_list = {}
        for node in lists:
            by_list.setdefault(self.region(node), []).append(node)
        for region, nodes in by_list.items():
            if len(nodes) > 1 and region != "detail":
                fail(f"{screen}: the list in the {region} takes {len(nodes)} Tab stops")
        return stops

    def focus_on_region(self, region, roles=None, limit=60):
        """Tabs on until the focus is in that part of the window (on one of those roles, if given)."""
        for _ in range(limit):
            node = self.focused()
            if node is not None and self.region(node) == region and (roles is None or node.role in roles):
                return node
            self.keyboard.press("Tab")
        fail(f"Tab never reaches the {region}" + (f" ({[pyatspi.Role(role) for role in roles]})" if roles else ""))
        return None


def run_empty(session):
    keyboard = session.keyboard
    program = session.program
    # A start without the welcome sheet: the keyboard is on a control at once, so a reader says more than
    # the window's title.
    try:
        wait_until(lambda: session.focused() is not None, "a control focused at the start", 10)
    except TimeoutError:
        pass
    keyboard_step(session, "EmptyLibrary", "at the start")
    nodes = session.measure("EmptyLibrary", must_read=("No Meetings Yet", "Your meetings, remembered"))
    session.check_tab_order("EmptyLibrary", ["toolbar", "sidebar", "content", "detail"])
    if session.find(pyatspi.ROLE_PUSH_BUTTON, "Record", within=nodes) is None:
        fail("EmptyLibrary: no Record button")

    # The other screens of the sidebar, chosen through the tree; then the same by the keyboard.
    session.press(pyatspi.ROLE_LIST_ITEM, "Ask.*")
    nodes = session.measure("Ask")
    # With nothing asked yet, asking and clearing can't be done, and a reader says so.
    for name in ("Ask", "Clear"):
        button = session.find(pyatspi.ROLE_PUSH_BUTTON, name, within=nodes)
        if button is None or button.enabled:
            fail(f"Ask: the button {name!r} reads as {'missing' if button is None else 'enabled'}")
    session.press(pyatspi.ROLE_LIST_ITEM, "Action Items.*")
    session.measure("ActionItems")
    session.press(pyatspi.ROLE_LIST_ITEM, "All Meetings.*")
    stop = session.focus_on_region("sidebar")
    if stop is not None:
        keyboard.press("End")
        keyboard.press("Up")
        keyboard.press("Return")
        try:
            wait_until(lambda: any(entry["text"] == "Ask anything about your meetings…"
                                   for entry in program.shown_texts("Quorvel") or []),
                       "the Ask screen by End, Up and Return in the sidebar", 10)
        except TimeoutError as error:
            fail(f"Sidebar: {error}")
        session.press(pyatspi.ROLE_LIST_ITEM, "All Meetings.*")

    # The menus: F10 opens the first, Escape closes, Alt and the underlined letter open one by its letter.
    keyboard.press("F10")
    try:
        item = wait_until(lambda: session.find(pyatspi.ROLE_MENU_ITEM, ".*Import.*"), "the File menu on F10", 5)
        session.measure("FileMenu", main=False)
        binding = item.accessible.queryAction().getKeyBinding(0) or ""
        if "Ctrl+I" not in binding:
            fail(f"Menus: the Import item doesn't expose its shortcut (key binding {binding!r})")
    except TimeoutError as error:
        fail(f"Menus: {error}")
    keyboard.press("Escape")
    keyboard.press("alt+m")
    try:
        wait_until(lambda: session.find(pyatspi.ROLE_MENU_ITEM, ".*Ask.*"), "the Meeting menu on Alt+M", 5)
    except TimeoutError as error:
        fail(f"Menus: {error}")
    keyboard.press("Escape")
    # After Escape, one click on a menu's title opens it.
    meeting_title = next((node for node in session.nodes() if node.name == "Meeting" and node.role in (
        pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_MENU, pyatspi.ROLE_MENU_BAR)), None)
    if meeting_title is not None and meeting_title.role == pyatspi.ROLE_MENU_BAR:
        fail("Menus: a menu's title reads as a menu bar of its own")
    if meeting_title is not None and meeting_title.extents:
        x, y, width, height = meeting_title.extents
        keyboard.click(x + width / 2, y + height / 2)
        try:
            wait_until(lambda: session.find(pyatspi.ROLE_MENU_ITEM, ".*Ask.*"), "the Meeting menu on one click", 5)
        except TimeoutError as error:
            fail(f"Menus: {error}")
        keyboard.press("Escape")
    else:
        fail("Menus: no menu title \"Meeting\" in the tree")

    # Settings: each pane; Ctrl+Tab and Ctrl+Shift+Tab between them; Escape and Ctrl+W close the window.
    keyboard.press("ctrl+comma")
    title = "Settings"
    try:
        wait_until(lambda: program.shown_texts(title) is not None, "the Settings window", 10)
        keyboard.focus_window(title)
        time.sleep(0.5)
        # It comes forward with the keyboard on the tab shown.
        try:
            wait_until(lambda: session.focused(title) is not None, "a control focused in Settings", 10)
        except TimeoutError:
            pass
        node = keyboard_step(session, "Settings", "as the window opens", title)
        if node is not None and (node.role != pyatspi.ROLE_PAGE_TAB or node.name != "General"):
            fail(f"Settings: the window opens with the focus on {node}, not on the tab \"General\"")
        program.screenshot(title, session.screenshots / f"accessibility-{session.library}-keyboard-settings.png")
        for pane in ("General", "Speech", "Summaries", "Voices", "Privacy"):
            session.press(pyatspi.ROLE_PAGE_TAB, pane, title, done=lambda: session.current_tabs(title) == [pane])
            session.measure(f"Settings-{pane}", title=title, main=False)
        session.press(pyatspi.ROLE_PAGE_TAB, "General", title, done=lambda: session.current_tabs(title) == ["General"])
        keyboard.press("ctrl+Tab")
        keyboard.press("ctrl+Tab")
        keyboard.press("ctrl+shift+Tab")

        if session.current_tabs(title) != ["Speech"]:
            fail(f"Settings: Ctrl+Tab twice and Ctrl+Shift+Tab once from General show {session.current_tabs(title)}")
        keyboard.press("Escape")
        wait_until(lambda: program.shown_texts(title) is None, "Settings closed by Escape", 5)
    except TimeoutError as error:
        fail(f"Settings: {error}")
    keyboard.focus_window("Quorvel")
    keyboard.press("ctrl+comma")
    try:
        wait_until(lambda: program.shown_texts(title) is not None, "the Settings window", 10)
        keyboard.focus_window(title)
        time.sleep(0.5)
        keyboard.press("ctrl+w")
        wait_until(lambda: program.shown_texts(title) is None, "Settings closed by Ctrl+W", 5)
    except TimeoutError as error:
        fail(f"Settings: {error}")
    keyboard.focus_window("Quorvel")

    # Space on the empty list's "Try the Sample Meeting": the sample shows, the keyboard on its row.
    button = tab_to(session, lambda node: node.name == "Try the Sample Meeting" and session.region(node) == "content")
    if button is None:
        fail("EmptyList: Tab never reaches the list's \"Try the Sample Meeting\"")
        return
    keyboard.press("space")
    try:
        wait_until(lambda: not shows(program, "No Meetings Yet"), "the sample shown by Space on the list's button", 30)
    except TimeoutError as error:
        fail(f"EmptyList: {error}")
        return
    time.sleep(0.5)
    node = keyboard_step(session, "EmptyList", "once the sample is shown")
    if node is not None and (node.role != pyatspi.ROLE_LIST_ITEM or session.region(node) != "content"):
        fail(f"EmptyList: the focus goes to {node}, not to the sample's row in the list")
    program.screenshot("Quorvel", session.screenshots / f"accessibility-{session.library}-keyboard-sample-row.png")


def shows(program, text):
    return any(entry["text"] == text for entry in program.shown_texts("Quorvel") or [])


def inside(node, area):
    x, y, width, height = node.extents
    return area[0] <= x and area[1] <= y and x + width <= area[0] + area[2] and y + height <= area[1] + area[3]


def keyboard_step(session, screen, what, title="Quorvel"):
    """One step of the keyboard walk: the focus is on something named, where the window shows it."""
    node = session.focused(title)
    if node is None or not node.name:
        fail(f"{screen}: the focus is lost {what} ({node})")
        return None
    if not session.program.shows_focus(title):
        fail(f"{screen}: {node} has the focus {what} but shows no focus ring")
    return node


SETTINGS_RESET = "Settings reset"
NO_FILE_LOCKS = "No file locks"


def run_startup_alerts(session, titles):
    """The alerts of a start show one at a time, in order, before the welcome sheet, each holding the
    keyboard: it starts on OK, Tab stays there, and Return answers it."""
    keyboard = session.keyboard
    program = session.program
    for title in titles:
        try:
            wait_until(lambda: shows(program, title), f"the start-up alert {title!r}")
        except TimeoutError as error:
            fail(f"StartupAlerts: {error}")
            return
        time.sleep(0.5)
        together = [other for other in ["Welcome to Quorvel"] + titles if other != title and shows(program, other)]
        if together:
            fail(f"StartupAlerts: {together} show together with {title!r}")
        program.screenshot("Quorvel", session.screenshots /
                           f"accessibility-{session.library}-keyboard-alert-{title.split()[-1]}.png")
        for step in ("as it opens", "after Tab"):
            if step == "after Tab":
                keyboard.press("Tab")
            node = keyboard_step(session, "StartupAlerts", f"{step} in {title!r}")
            if node is not None and node.name != "OK":
                fail(f"StartupAlerts: the focus is on {node} {step} in {title!r}, not on its OK")
        keyboard.press("Return")
        try:
            wait_until(lambda: not shows(program, title), f"{title!r} answered by Return", 10)
        except TimeoutError as error:
            fail(f"StartupAlerts: {error}")
            session.press(pyatspi.ROLE_PUSH_BUTTON, "OK", done=lambda: not shows(program, title))


def tab_to(session, wanted, limit=60, title="Quorvel"):
    """Tabs on until the focus is on a node that `wanted` accepts; that node, or None."""
    for _ in range(limit):
        node = session.focused(title)
        if node is not None and wanted(node):
            return node
        session.keyboard.press("Tab")
    return None


def run_welcome(session):
    """A first start: the welcome sheet holds the keyboard, named by its title; Tab stays inside it,
    Escape leaves it open, and "Try the Sample Meeting" is chosen by keys alone."""
    keyboard = session.keyboard
    program = session.program
    title = "Welcome to Quorvel"
    try:
        sheet = wait_until(lambda: next((node for node in session.nodes() if node.role in DIALOG_ROLES and
                                         node.showing and node.name == title), None), "the welcome sheet by its title")
    except TimeoutError as error:
        fail(f"WelcomeSheet: {error}")
        session.press(pyatspi.ROLE_PUSH_BUTTON, "Try the Sample Meeting",
                      done=lambda: not shows(program, "No Meetings Yet"))
        return
    session.measure("WelcomeSheet", main=False, must_read=(title, "Get Started"))
    node = keyboard_step(session, "WelcomeSheet", "as the sheet opens")
    if node is not None and node.name != "Get Started":
        fail(f"WelcomeSheet: the sheet opens with the focus on {node}, not on \"Get Started\"")
    program.screenshot("Quorvel", session.screenshots / f"accessibility-{session.library}-keyboard-welcome-00.png")
    names = []
    for step in range(1, 7):
        keyboard.press("Tab")
        node = keyboard_step(session, "WelcomeSheet", f"after Tab {step}")
        if node is None:
            continue
        if not inside(node, sheet.extents):
            fail(f"WelcomeSheet: Tab {step} reaches {node} behind the sheet")
        if node.name not in names:
            names.append(node.name)
            program.screenshot("Quorvel", session.screenshots /
                               f"accessibility-{session.library}-keyboard-welcome-{step:02}.png")
    print(f"[{session.library}] WelcomeSheet: Tab stops: {names}")
    for wanted in ("Get Started", "Try the Sample Meeting"):
        if wanted not in names:
            fail(f"WelcomeSheet: Tab never reaches {wanted!r}")
    keyboard.press("Escape")
    time.sleep(0.5)
    if not shows(program, title):
        fail("WelcomeSheet: Escape closed the sheet")
    for _ in range(6):
        node = session.focused()
        if node is not None and node.name == "Try the Sample Meeting":
            break
        keyboard.press("Tab")
    keyboard.press("space")
    try:
        wait_until(lambda: not shows(program, title) and not shows(program, "No Meetings Yet"),
                   "the sheet closed and the sample imported by Space on its button", 30)
    except TimeoutError as error:
        fail(f"WelcomeSheet: {error}")
        session.press(pyatspi.ROLE_PUSH_BUTTON, "Try the Sample Meeting",
                      done=lambda: not shows(program, "No Meetings Yet"))
    if session.focused() is None:
        fail("WelcomeSheet: the focus is lost once the sheet is closed")


TRANSCRIPT_LINE = re.compile(r"\d+:\d\d, .+")


def walk_list(session, screen, stops, wanted, key):
    """A list of the meeting by the keyboard: one Tab stop, the arrows move in it, and the line or item
    moved to shows its focus and is in view."""
    keyboard = session.keyboard
    program = session.program
    visits = [node for _, node in stops if node is not None and wanted(node)]
    if len(visits) != 1:
        fail(f"MeetingKeyboard: the {screen} takes {len(visits)} Tab stops, not one")
    window = session.program.frame("Quorvel").queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    window = (window.x, window.y, window.width, window.height)
    node = None
    for _ in range(60):
        keyboard.press("Tab")
        node = session.focused()
        if node is not None and wanted(node):
            break
    else:
        fail(f"MeetingKeyboard: Tab never reaches the {screen}")
        return
    keyboard.press(key)
    moved = keyboard_step(session, "MeetingKeyboard", f"after {key} in the {screen}")
    if moved is None:
        return
    if not wanted(moved) or moved.name == node.name:
        fail(f"MeetingKeyboard: {key} in the {screen} moves from {node} to {moved}")
    elif not inside(moved, window):
        fail(f"MeetingKeyboard: {moved} has the focus out of view at {moved.extents}")
    print(f"[{session.library}] MeetingKeyboard: {key} in the {screen}: {node} -> {moved}")
    program.screenshot("Quorvel", session.screenshots / f"accessibility-{session.library}-keyboard-{screen}.png")


def run_sample(session):
    keyboard = session.keyboard
    program = session.program
    lists = (pyatspi.ROLE_LIST, pyatspi.ROLE_LIST_ITEM)
    run_startup_alerts(session, [SETTINGS_RESET, NO_FILE_LOCKS])
    run_welcome(session)
    # Processed: the detail shows every card read below, and nothing shows progress any more.
    summary_cards = ("Summary", "Key Points", "Decisions")
    wait_until(lambda: all(shows(program, card) for card in summary_cards) and
               not any(entry["text"].endswith("%") for entry in program.shown_texts("Quorvel") or []),
               "the sample to be processed", PROCESSING_LIMIT)
    title_area = program.item_area("meetingTitle")
    meeting = [entry["text"] for entry in program.shown_texts("Quorvel")
               if title_area and abs(entry["x"] - title_area[0]) < 1 and abs(entry["y"] - title_area[1]) < 1]
    print(f"[{session.library}] the meeting: {meeting}")
    if not meeting:
        raise RuntimeError("no meeting title shown")
    session.measure("MeetingSummary", must_read=summary_cards)
    nodes = session.nodes()
    if not any(node.role == pyatspi.ROLE_HEADING and node.name == "Key Points" for node in nodes):
        fail("MeetingSummary: the card title \"Key Points\" isn't a heading")
    slider = [node for node in nodes if node.role == pyatspi.ROLE_SLIDER]
    if not slider or not slider[0].name:
        fail("MeetingSummary: the playback slider has no name")
    plays = [node for node in nodes if node.role == pyatspi.ROLE_PUSH_BUTTON and node.name.startswith("Play from")]
    if not plays or not all(re.fullmatch(r"Play from \d+:\d\d", node.name) is None for node in plays):
        fail(f"MeetingSummary: the \"Play from\" buttons don't say what they play: {[str(node) for node in plays[:2]]}")
    stops = session.check_tab_order("MeetingSummary", ["toolbar", "sidebar", "content", "detail"])
    walk_list(session, "action-items", stops, lambda node: node.role == pyatspi.ROLE_LIST_ITEM and
              session.region(node) == "detail" and not TRANSCRIPT_LINE.fullmatch(node.name), "End")

    # The speed menu says which speed is in use; the speaker popover is a dialog named by its title.
    session.press(pyatspi.ROLE_PUSH_BUTTON, "Playback speed.*", done=lambda: shows(program, "2×"))
    speeds = [node for node in session.nodes() if node.role in (pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_CHECK_MENU_ITEM)
              and node.showing and node.name.endswith("×")]
    if [node.name for node in speeds if node.checked] != ["1×"]:
        fail(f"SpeedMenu: the checked speeds read {[node.name for node in speeds if node.checked]}, not 1×")
    keyboard.press("Escape")
    session.press(pyatspi.ROLE_PUSH_BUTTON, "Speaker 1.*", done=lambda: shows(program, "Cancel"))
    session.measure("SpeakerPopover", main=False)
    keyboard.press("Escape")
    if session.find(pyatspi.ROLE_PAGE_TAB, "Transcript", within=nodes):
        session.press(pyatspi.ROLE_PAGE_TAB, "Transcript", done=lambda: session.current_tabs() == ["Transcript"])
        session.measure("MeetingTranscript")
        walk_list(session, "transcript", session.tab_cycle("MeetingTranscript"),
                  lambda node: TRANSCRIPT_LINE.fullmatch(node.name), "Down")
        run_playback(session)
        session.press(pyatspi.ROLE_PAGE_TAB, "Summary", done=lambda: session.current_tabs() == ["Summary"])
    else:
        walk_list(session, "transcript", stops, lambda node: TRANSCRIPT_LINE.fullmatch(node.name), "Down")

    # The list without a selection: Escape in the list.
    if session.focus_on_region("content", lists):
        keyboard.press("Escape")
    try:
        wait_until(lambda: shows(program, "No Meeting Selected"), "no meeting selected after Escape in the list", 10)
    except TimeoutError as error:
        fail(f"MeetingList: {error}")
        session.press(pyatspi.ROLE_LIST_ITEM, "All Meetings.*")
    nodes = session.measure("MeetingList", must_read=("No Meeting Selected", "Today"))
    session.check_tab_order("MeetingList", ["toolbar", "sidebar", "content"])
    rows = [node for node in nodes if node.role == pyatspi.ROLE_LIST_ITEM and node.showing]
    meeting_rows = [node for node in rows if node.name.startswith(tuple(meeting[:1]) or "\0")]
    if not meeting_rows:
        fail(f"MeetingList: no row reads the meeting's title: {[str(row) for row in rows]}")
    elif not re.search(r"\d", meeting_rows[0].name[len(meeting[0]):]):
        fail(f"MeetingList: the meeting row reads only {meeting_rows[0].name!r}, without its date")
    if not any(re.fullmatch(r"All Meetings\W+1\b.*", node.name) for node in rows):
        fail(f"MeetingList: the sidebar row doesn't read its count: {[str(row) for row in rows[:2]]}")

    # Open the meeting with the keyboard alone: to the list, its first row, Return.
    if session.focus_on_region("content", lists):
        keyboard.press("Home")
        keyboard.press("Return")
    try:
        wait_until(lambda: shows(program, "Summary"), "the meeting opened by Home and Return in the list", 10)
    except TimeoutError as error:
        fail(f"MeetingList: {error}")
        session.press(pyatspi.ROLE_LIST_ITEM, re.escape(meeting[0]) + ".*")

    # Delete on the selected meeting asks first, naming the meeting; Escape cancels.
    if session.focus_on_region("content", lists):
        keyboard.press("Delete")
    else:
        meeting_rows = [node for node in session.nodes() if node.role == pyatspi.ROLE_LIST_ITEM and
                        node.name.startswith(meeting[0])]
        if meeting_rows:
            meeting_rows[0].accessible.queryAction().doAction(0)
    try:
        wait_until(lambda: shows(program, "Delete Meeting and Audio"), "the delete confirmation on Delete", 5)
        nodes = session.measure("DeleteConfirmation", main=False)
        dialogs = [node for node in nodes if node.role in DIALOG_ROLES and node.showing]
        if not dialogs or meeting[0] not in dialogs[0].name:
            fail(f"DeleteConfirmation: the dialog reads {[str(node) for node in dialogs]}, not what it deletes")
        # It opens on Cancel, so that Return keeps the meeting; Tab reaches the destructive button.
        for step, wanted in (("as it opens", "Cancel"), ("after Tab", "Delete Meeting and Audio")):
            if step == "after Tab":
                keyboard.press("Tab")
            node = keyboard_step(session, "DeleteConfirmation", step)
            if node is not None and node.name != wanted:
                fail(f"DeleteConfirmation: the focus is on {node} {step}, not on {wanted!r}")
            program.screenshot("Quorvel", session.screenshots /
                               f"accessibility-{session.library}-keyboard-delete-{wanted.split()[0]}.png")
        keyboard.press("shift+Tab")
        keyboard.press("Return")
        wait_until(lambda: not shows(program, "Delete Meeting and Audio"), "the confirmation gone on Return", 5)
        if not shows(program, meeting[0]):
            fail("DeleteConfirmation: Return on Cancel deleted the meeting")
        node = keyboard_step(session, "DeleteConfirmation", "once it is closed")
        if node is not None and session.region(node) != "content":
            fail(f"DeleteConfirmation: the focus goes to {node}, not back to the list")
    except TimeoutError as error:
        fail(f"DeleteConfirmation: {error}")
        session.press(pyatspi.ROLE_PUSH_BUTTON, "Cancel")

    # Search: the field by its name, a word of the meeting, the hits read with their text.
    field = session.focus_on_region("content", (pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT))
    if field is None:
        return
    if not field.name:
        fail("Search: the search field has no name")
    keyboard.type("launch")
    try:
        wait_until(lambda: any(node.role == pyatspi.ROLE_PUSH_BUTTON and "launch" in node.name.lower()
                               for node in session.nodes()), "search hits read with their text", 15)
    except TimeoutError as error:
        fail(f"Search: {error}")
    session.measure("SearchResults")
    run_action_items(session, meeting[0])
    run_later_starts(session)


PLAY_BUTTON = re.compile(r"(Play|Pause) \(.*")


def run_playback(session):
    """Playback followed by the transcript leaves the keyboard where it is: Space on Play starts it, and the
    button keeps the focus while the lines go by."""
    keyboard = session.keyboard
    program = session.program
    if tab_to(session, lambda node: PLAY_BUTTON.fullmatch(node.name)) is None:
        fail("Playback: Tab never reaches the Play button")
        return
    keyboard.press("space")
    position = program.item_area("positionText")

    def played(seconds):
        texts = [entry["text"] for entry in program.shown_texts("Quorvel") or []
                 if position and abs(entry["x"] - position[0]) < 1 and abs(entry["y"] - position[1]) < 1]
        return any(re.fullmatch(r"\d+:\d\d", text) and int(text.split(":")[0]) * 60 + int(text.split(":")[1]) >= seconds
                   for text in texts)
    try:
        wait_until(lambda: shows(program, "Follow") and played(4), "four seconds played, followed")
    except TimeoutError as error:
        fail(f"Playback: {error}")
    node = keyboard_step(session, "Playback", "while the transcript follows playback")
    if node is not None and not node.name.startswith("Pause"):
        fail(f"Playback: the focus went to {node} during playback, not staying on the Pause button")
    program.screenshot("Quorvel", session.screenshots / f"accessibility-{session.library}-keyboard-playback.png")
    keyboard.press("space")


def run_action_items(session, meeting):
    """The Action Items screen by the keyboard: from Show Done, Tab goes down the screen, the meeting's
    header and its button each with a ring, then the items, one stop; the item the keyboard is on reads
    whether it is done, and Space ticks it and unticks it."""
    keyboard = session.keyboard
    program = session.program
    session.press(pyatspi.ROLE_LIST_ITEM, "Action Items.*", done=lambda: shows(program, "Show Done"))
    show_done = tab_to(session, lambda node: node.name == "Show Done")
    if show_done is None:
        fail("ActionItemsScreen: Tab never reaches \"Show Done\"")
        return
    keyboard.press("space")
    wanted = [(pyatspi.ROLE_PUSH_BUTTON, meeting), (pyatspi.ROLE_PUSH_BUTTON, "Add to Reminders"),
              (pyatspi.ROLE_LIST_ITEM, None)]
    node = None
    for step, (role, name) in enumerate(wanted, 1):
        keyboard.press("Tab")
        node = keyboard_step(session, "ActionItemsScreen", f"after Tab {step} from Show Done")
        program.screenshot("Quorvel", session.screenshots /
                           f"accessibility-{session.library}-keyboard-action-items-{step:02}.png")
        if node is not None and (node.role != role or (name is not None and node.name != name)):
            fail(f"ActionItemsScreen: Tab {step} from Show Done reaches {node}, not {name or 'an item'}")
            return
    # Qt 6.4's bridge passes on whether an item is checked, not whether it can be.
    print(f"[{session.library}] ActionItemsScreen: {node}: checkable {node.checkable}, checked {node.checked}")
    if node.checked:
        fail(f"ActionItemsScreen: the open item {node} reads as done")
    for done in (True, False):
        keyboard.press("space")
        try:
            wait_until(lambda: (session.focused() or node).checked == done, f"the item read as {'done' if done else 'open'}", 10)
        except TimeoutError as error:
            fail(f"ActionItemsScreen: {error}")
    session.press(pyatspi.ROLE_LIST_ITEM, "All Meetings.*")


def run_later_starts(session):
    """Two later starts on the same home, the welcome seen: one on the disk without locks, whose alert alone,
    answered by Return, leaves the keyboard on a control of the window; one with nothing to say, which
    starts with the keyboard on one."""
    no_locks = {"LD_PRELOAD": session.launcher.no_file_locks,
                # The sanitizers' runtime need not come first for this.
                "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
    for environment, alerts in ((no_locks, [NO_FILE_LOCKS]), ({}, [])):
        session.restart(environment)
        run_startup_alerts(session, alerts)
        screen = "StartAfterAnAlert" if alerts else "StartWithNothingToSay"
        try:
            wait_until(lambda: session.focused() is not None, "a control focused", 10)
        except TimeoutError:
            pass
        if shows(session.program, "Welcome to Quorvel"):
            fail(f"{screen}: the welcome sheet shows again")
        keyboard_step(session, screen, "once the window is up" + (" and the alert answered" if alerts else ""))
        session.program.screenshot("Quorvel", session.screenshots /
                                   f"accessibility-{session.library}-keyboard-{screen}.png")


class Launcher:
    """Starts the program on the walk's home, each time with its window up and the keyboard in it."""

    def __init__(self, arguments, environment, log, keyboard, no_file_locks):
        self.arguments = arguments
        self.environment = environment
        self.log = log
        self.keyboard = keyboard
        self.no_file_locks = no_file_locks
        self.process = None

    def start(self, environment=None):
        """With `environment` over the walk's own."""
        self.process = subprocess.Popen(self.arguments, env=dict(self.environment, **(environment or {})), stdout=self.log,
                                        stderr=subprocess.STDOUT)
        program = Program(self.process)
        wait_until(lambda: program.frame("Quorvel"), "the main window")
        wait_until(lambda: self.keyboard.focus_window("Quorvel"), "the main window on the X server")
        wait_until(lambda: program.shown_texts("Quorvel"), "the main window's texts")
        return program

    def stop(self):
        if self.process is None:
            return
        self.process.terminate()
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
        self.process = None


def start_xvfb():
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as numbers:
        number = numbers.readline().strip()
    if not number:
        raise RuntimeError("Xvfb didn't start")
    return server, f":{number}"


def main():
    library, program_path, work, screenshots, no_file_locks = sys.argv[1:6]
    work = pathlib.Path(work)
    screenshots = pathlib.Path(screenshots)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    screenshots.mkdir(parents=True, exist_ok=True)
    if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        print("FAIL: no session bus: run under scripts/with-test-services")
        sys.exit(1)

    server, display_name = start_xvfb()
    environment = dict(os.environ, DISPLAY=display_name, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                       LANG="en_US.UTF-8", TZ="UTC")
    for variable, folder in (("HOME", "home"), ("XDG_DATA_HOME", "data"), ("XDG_CONFIG_HOME", "config"),
                             ("TMPDIR", "tmp")):
        (work / folder).mkdir()
        environment[variable] = str(work / folder)
    suppressions = pathlib.Path(__file__).with_name("lsan-suppressions.txt")
    environment["LSAN_OPTIONS"] = ":".join(
        filter(None, [environment.get("LSAN_OPTIONS"), f"suppressions={suppressions}"]))
    # The sample's walk is a first start on a fresh home, as a user has it: no test run, so the welcome sheet
    # shows; the program's own runtime folder keeps it apart from any other copy.
    arguments = [program_path] if library == "sample" else [program_path, "-uiTesting"]
    if library == "sample":
        (work / "runtime").mkdir(mode=0o700)
        environment["XDG_RUNTIME_DIR"] = str(work / "runtime")
    if library == "sample":
        # The first start says that the settings file can't be read and that the disk has no file locks.
        (work / "config" / "Quorvel").mkdir()
        (work / "config" / "Quorvel" / "defaults.json").write_text("{ not json")
        first = {"LD_PRELOAD": no_file_locks,
                 "ASAN_OPTIONS": environment.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
    else:
        first = {}
    log = open(work / "program.log", "w")
    keyboard = Keyboard(display_name)
    launcher = Launcher(arguments, environment, log, keyboard, no_file_locks)
    try:
        session = Session(launcher, keyboard, screenshots, library, first)
        (run_empty if library == "empty" else run_sample)(session)
        print("screen, texts read, texts shown, controls named, controls")
        for figures in session.figures:
            print(", ".join(str(value) for value in figures))
    except (TimeoutError, RuntimeError) as error:
        fail(str(error))
    finally:
        launcher.stop()
        server.terminate()
        server.wait()
        log.close()
    if failures:
        print(f"{len(failures)} failed")
        print("--- the program's output ---\n" + (work / "program.log").read_text(errors="replace")[-5000:])
        sys.exit(1)
    print("OK")


if __name__ == "__main__":
    main()
