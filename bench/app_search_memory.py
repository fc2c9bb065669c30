#!/usr/bin/python3
"""Measures the running program on a large library: starts the test build (it answers on the session bus
with what its window shows) on the library folder with a private home under Xvfb, clicks into the search
field and types each query through the X server as a person would, waits for the hits, and prints how
long they took after the last key and the program's resident memory then.

With --day MINUTES it instead goes through a day of use for that long, round after round: a search typed
and one of its hits opened, the list scrolled and a meeting opened, the sidebar's sources and the list's
date filters chosen and put back; every 10 s it prints the resident memory, threads and open files, and
at the end the largest and the growth over the second half.

The libraries of SearchBench serve: its first run leaves them in the temporary folder, with the
Quorvel folder inside ("quorvel-search-bench-1000x400-shuffled/Quorvel").

Usage, inside scripts/with-test-services:
    app_search_memory.py build/Release/Quorvel/quorvel-scripted LIBRARY_FOLDER WORK_FOLDER QUERY...
    app_search_memory.py --day 40 build/Release/Quorvel/quorvel-scripted LIBRARY_FOLDER WORK_FOLDER QUERY..."""
import json
import os
import pathlib
import shutil
import subprocess
import sys
import threading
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


def counts(pid):
    with open(f"/proc/{pid}/status") as status:
        threads = next(int(line.split()[1]) for line in status if line.startswith("Threads:"))
    return threads, len(os.listdir(f"/proc/{pid}/fd"))


class MemoryLog:
    """Samples the program's resident memory, threads and open files every 10 s on a thread of its own."""

    def __init__(self, pid):
        self.pid, self.samples, self.stop = pid, [], threading.Event()
        self.started = time.monotonic()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.wait(10):
            moment = time.monotonic() - self.started
            resident = megabytes(self.pid, "VmRSS:")
            threads, files = counts(self.pid)
            self.samples.append((moment, resident))
            print(f"{moment:6.0f} s: resident {resident:.0f} MB, {threads} threads, {files} open files", flush=True)

    def summary(self):
        self.stop.set()
        self.thread.join()
        if not self.samples:
            return "no samples"
        half = self.samples[-1][0] / 2
        second = [resident for moment, resident in self.samples if moment >= half]
        return (f"largest {max(r for _, r in self.samples):.0f} MB; second half from {second[0]:.0f} to "
                f"{second[-1]:.0f} MB (lowest {min(second):.0f}, highest {max(second):.0f})")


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

    def click_in(self, title, area, button=1, times=1):
        """Clicks into an item's area of the window of that title, which it gives the keyboard to; buttons
        4 and 5 turn the wheel."""
        root = self.display.screen().root
        for window in root.query_tree().children:
            if window.get_wm_name() == title and window.get_attributes().map_state == X.IsViewable:
                window.set_input_focus(X.RevertToParent, X.CurrentTime)
                origin = window.translate_coords(root, 0, 0)
                x, y = -origin.x + area[0] + min(60, area[2] / 2), -origin.y + area[1] + area[3] / 2
                xtest.fake_input(self.display, X.MotionNotify, x=int(x), y=int(y))
                for _ in range(times):
                    xtest.fake_input(self.display, X.ButtonPress, button)
                    xtest.fake_input(self.display, X.ButtonRelease, button)
                    self.display.sync()
                    time.sleep(0.05)
                return
        raise RuntimeError(f"no window {title!r}")


def main():
    arguments = sys.argv[1:]
    day_minutes = None
    if arguments[0] == "--day":
        day_minutes = float(arguments[1])
        arguments = arguments[2:]
    program, library, work = arguments[:3]
    queries = arguments[3:]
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

        def click(name, button=1, times=1, required=True):
            """Clicks the shown item of that name; one that need not be there is given 5 s to show."""
            try:
                found = wait_until(lambda: (lambda a: a if len(a) == 4 else None)(
                    call("itemArea", GLib.Variant("(s)", (name,)), "(ad)")), f"the item {name!r}",
                    60 if required else 5)
            except TimeoutError:
                if not required:
                    return
                call("saveScreenshot", GLib.Variant("(ss)", ("Quorvel", str(work / "timed-out.png"))), "(b)")
                raise
            keyboard.click_in("Quorvel", found, button, times)

        def clear_search():
            keyboard.click_in("Quorvel", area)
            time.sleep(0.3)
            keyboard.press("Control_L", "a")
            keyboard.press("BackSpace")
            time.sleep(0.5)

        def search(query):
            clear_search()
            keyboard.type(query)
            typed = time.monotonic()
            word = query.split()[0].lower()
            # A hit's text holds a word of the query and is longer than the query itself.
            wait_until(lambda: any(word in text.lower() and len(text) > len(query) + 5 for text in shown_texts()),
                       f"the hits for {query!r}")
            return time.monotonic() - typed

        if day_minutes is None:
            for query in queries:
                took = search(query)
                time.sleep(2)
                print(f"{query!r}: hits {took:.2f} s after the last key; {memory(process.pid)}", flush=True)
            time.sleep(5)
            print(f"5 s later: {memory(process.pid)}")
            return
        log = MemoryLog(process.pid)
        end = time.monotonic() + day_minutes * 60
        round_number = 0
        while time.monotonic() < end:
            query = queries[round_number % len(queries)]
            search(query)
            time.sleep(2)
            click("searchResult")
            time.sleep(3)
            clear_search()
            click("meetingList", button=5, times=10 + 7 * (round_number % 5))
            time.sleep(1)
            click("meetingRow")
            time.sleep(3)
            click("sidebarRow.source." + ("recorded", "imported", "iphone")[round_number % 3])
            time.sleep(1)
            search(query)
            time.sleep(2)
            clear_search()
            click("filterButton")
            time.sleep(0.5)
            click("dateFilter." + ("pastWeek", "pastMonth", "pastYear")[round_number % 3])
            time.sleep(1)
            click("meetingRow", required=False)
            time.sleep(2)
            click("filterButton")
            time.sleep(0.5)
            click("dateFilter.anyTime")
            click("sidebarRow.allMeetings")
            time.sleep(2)
            round_number += 1
        print(f"{round_number} rounds in {day_minutes:.0f} min: {log.summary()}", flush=True)
    finally:
        process.terminate()
        try:
            process.wait(30)
        except subprocess.TimeoutExpired:
            process.kill()
        xvfb.terminate()
        xvfb.wait()


main()
