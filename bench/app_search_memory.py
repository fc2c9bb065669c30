#!/usr/bin/python3
"""Measures the running program on a large library: starts the test build (it answers on the session bus
with what its window shows) on the library folder with a private home under Xvfb, clicks into the search
field and types each query through the X server as a person would, waits for the hits, and prints how
long they took after the last key and the program's resident memory then.

The libraries of SearchBench serve: its first run leaves them in the temporary folder, with the
Quorvel folder inside ("quorvel-search-bench-1000x400/Quorvel").

Usage, inside scripts/with-test-services:
    app_search_memory.py build/Release/Quorvel/quorvel-scripted LIBRARY_FOLDER WORK_FOLDER QUERY..."""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import time

from gi.repository import Gio, GLib
from Xlib import X, XK, display as xdisplay
from Xlib.ext import xtest

TIME_LIMIT = 600  # seconds for the window and for each search's hits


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
        time.sleep(0.05)


def megabytes(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field):
                return int(line.split()[1]) / 1024
    return 0


def memory(pid):
    return f"resident {megabytes(pid, 'VmRSS:'):.0f} MB, at most {megabytes(pid, 'VmHWM:'):.0f} MB"


class Keyboard:
    def __init__(self, display_name):
        self.display = xdisplay.Display(display_name)

    def key(self, name, down=True):
        code = self.display.keysym_to_keycode(XK.string_to_keysym(name))
        xtest.fake_input(self.display, X.KeyPress if down else X.KeyRelease, code)

    def press(self, *names):
        for name in names:
            self.key(name)
        for name in reversed(names):
            self.key(name, down=False)
        self.display.sync()

    def type(self, text):
        for character in text:
            self.press("space" if character == " " else character)
            time.sleep(0.03)

    def click_in(self, title, area):
        """Clicks into an item's area of the window of that title, which it gives the keyboard to."""
        root = self.display.screen().root
        for window in root.query_tree().children:
            if window.get_wm_name() == title and window.get_attributes().map_state == X.IsViewable:
                window.set_input_focus(X.RevertToParent, X.CurrentTime)
                origin = window.translate_coords(root, 0, 0)
                x, y = -origin.x + area[0] + min(60, area[2] / 2), -origin.y + area[1] + area[3] / 2
                xtest.fake_input(self.display, X.MotionNotify, x=int(x), y=int(y))
                xtest.fake_input(self.display, X.ButtonPress, 1)
                xtest.fake_input(self.display, X.ButtonRelease, 1)
                self.display.sync()
                return
        raise RuntimeError(f"no window {title!r}")


def main():
    program, library, work = sys.argv[1:4]
    queries = sys.argv[4:]
    work = pathlib.Path(work)
    shutil.rmtree(work, ignore_errors=True)
    for folder in ("home", "config/Quorvel", "data", "tmp"):
        (work / folder).mkdir(parents=True)
    (work / "runtime").mkdir(mode=0o700)
    (work / "data" / "Quorvel").symlink_to(pathlib.Path(library).resolve())
    (work / "config" / "Quorvel" / "defaults.json").write_text(json.dumps({"hasSeenWelcome": True}))

    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            pass_fds=[write], stderr=subprocess.DEVNULL)
    os.close(write)
    display_name = ":" + os.read(read, 64).decode().strip()
    environment = dict(os.environ, DISPLAY=display_name, QT_QPA_PLATFORM="xcb", LANG="en_US.UTF-8", TZ="UTC",
                       HOME=str(work / "home"), XDG_DATA_HOME=str(work / "data"), XDG_CONFIG_HOME=str(work / "config"),
                       XDG_RUNTIME_DIR=str(work / "runtime"), TMPDIR=str(work / "tmp"), OMP_WAIT_POLICY="passive",
                       # No model downloads while measuring.
                       https_proxy="http://127.0.0.1:9", http_proxy="http://127.0.0.1:9")
    started = time.monotonic()
    process = subprocess.Popen([program], env=environment, stdout=open(work / "program.log", "w"),
                               stderr=subprocess.STDOUT)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(method, arguments, reply):
        result = bus.call_sync(f"org.quorvel.SceneTexts.p{process.pid}", "/SceneTexts", "org.quorvel.SceneTexts",
                               method, arguments, GLib.VariantType(reply), Gio.DBusCallFlags.NONE, 60000, None)
        return result.unpack()[0]

    def shown_texts():
        for window in json.loads(call("visibleTexts", None, "(s)")):
            if window["title"] == "Quorvel":
                return [entry["text"] for entry in window["texts"]]
        return []

    try:
        area = wait_until(lambda: (lambda a: a if len(a) == 4 else None)(
            call("itemArea", GLib.Variant("(s)", ("searchField",)), "(ad)")), "the search field")
        print(f"window after {time.monotonic() - started:.1f} s, {memory(process.pid)}", flush=True)
        time.sleep(5)
        print(f"before searching: {memory(process.pid)}", flush=True)
        keyboard = Keyboard(display_name)
        for query in queries:
            keyboard.click_in("Quorvel", area)
            time.sleep(0.3)
            keyboard.press("Control_L", "a")
            keyboard.press("BackSpace")
            time.sleep(0.5)
            keyboard.type(query)
            typed = time.monotonic()
            word = query.split()[0].lower()
            # A hit's text holds a word of the query and is longer than the query itself.
            wait_until(lambda: any(word in text.lower() and len(text) > len(query) + 5 for text in shown_texts()),
                       f"the hits for {query!r}")
            shown = time.monotonic()
            time.sleep(2)
            print(f"{query!r}: hits {shown - typed:.2f} s after the last key; {memory(process.pid)}", flush=True)
        time.sleep(5)
        print(f"5 s later: {memory(process.pid)}")
    finally:
        process.terminate()
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            process.kill()
        xvfb.terminate()
        xvfb.wait()


main()
