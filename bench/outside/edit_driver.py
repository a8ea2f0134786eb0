#!/usr/bin/python3
"""Times edits of a large map in the real program window, from outside the program.

The program runs on a virtual display (Xvfb) in a network namespace with loopback only, as a new
user. Keys go in through XTest and the window's repaints come back as DAMAGE events: a rename is
timed from its Enter to the last repaint of the burst that follows, and the loop's answer while
the moved places are stored by arrow keys timed to their repaints; memory is VmRSS of the process.

    edit_driver.py BUILD_DIR --map FILE.mm --home DIR [--renames N] [--target root|child|leaf]

The first run with a fresh home sets up the passphrase and imports the map; later runs unlock.
Needs python3-xlib, xvfb, xdotool and imagemagick (for the screenshots it leaves in the home).
"""
import argparse
import json
import os
import select
import signal
import statistics
import subprocess
import sys
import time

from Xlib import X, XK, display
from Xlib.ext import damage, xtest
from Xlib.protocol import event

PASSPHRASE = "correct horse battery 9"


def descendants(pid):
    """The processes below pid, by their parent links in /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except OSError:
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


class Session:
    """Xvfb and the program on it, and the connection that drives and watches its window."""

    def __init__(self, build, home, number=93):
        self.env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/.local/share",
                        XDG_CONFIG_HOME=f"{home}/.config", XDG_CACHE_HOME=f"{home}/.cache",
                        DISPLAY=f":{number}", QT_QPA_PLATFORM="xcb", QT_LOGGING_RULES=os.environ.get("DRIVER_QT_LOG", ""))
        self.home = home
        self.xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1600x1000x24"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1)
        self.program = subprocess.Popen(
            ["unshare", "--net", "sh", "-c", 'ip link set lo up; exec "$@"', "sh",
             "dbus-run-session", "--", f"{build}/idealoom"],
            env=self.env, stdout=open(f"{home}/program.log", "ab"), stderr=subprocess.STDOUT)
        try:
            self.connect(number)
        except Exception:
            self.close()
            raise

    def connect(self, number):
        self.pid = None
        self.d = display.Display(f":{number}")
        self.root = self.d.screen().root
        self.window = self.find_window()
        self.pid = self.program_pid()
        geometry = self.window.get_geometry()
        origin = self.window.translate_coords(self.root, 0, 0)
        self.x, self.y = -origin.x, -origin.y
        self.width, self.height = geometry.width, geometry.height
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.d.damage_query_version()
        self.damage = self.window.damage_create(damage.DamageReportNonEmpty)
        self.d.flush()

    def find_window(self):
        """The program's main window: the largest top-level one of its name, once it is shown."""
        for _ in range(300):
            found = []
            for child in self.root.query_tree().children:
                try:
                    name = child.get_wm_name()
                    shown = child.get_attributes().map_state == X.IsViewable
                    area = child.get_geometry().width * child.get_geometry().height
                except Exception:
                    continue
                if name and name.startswith("Idealoom") and shown and area > 100 * 100:
                    found.append((area, child))
            if found:
                return max(found, key=lambda f: f[0])[1]
            time.sleep(0.1)
        raise RuntimeError("no program window")

    def program_pid(self):
        for pid in descendants(self.program.pid):
            try:
                with open(f"/proc/{pid}/comm") as comm:
                    if comm.read().strip() == "idealoom":
                        return pid
            except OSError:
                pass
        raise RuntimeError("no program process")

    def close(self):
        # Only what this session started, by id.
        for pid in [p for p in [getattr(self, "pid", None)] if p] + descendants(self.program.pid):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        try:
            self.program.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.program.kill()
        self.xvfb.terminate()
        self.xvfb.wait()

    # --- input ------------------------------------------------------------------------------
    def keycode(self, name):
        return self.d.keysym_to_keycode(XK.string_to_keysym(name))

    def key(self, name, modifier=None):
        """One key, pressed and released; the moment it went out, in seconds."""
        code = self.keycode(name)
        if modifier:
            xtest.fake_input(self.d, X.KeyPress, self.keycode(modifier))
        xtest.fake_input(self.d, X.KeyPress, code)
        xtest.fake_input(self.d, X.KeyRelease, code)
        if modifier:
            xtest.fake_input(self.d, X.KeyRelease, self.keycode(modifier))
        self.d.sync()
        return time.monotonic()

    def type(self, text):
        subprocess.run(["xdotool", "type", "--delay", "15", "--", text], env=self.env, check=True)

    def click(self, x, y):
        subprocess.run(["xdotool", "mousemove", str(self.x + x), str(self.y + y), "click", "1"],
                       env=self.env, check=True)

    def shot(self, name):
        subprocess.run(["import", "-window", "root", "-crop",
                        f"{self.width}x{self.height}+{self.x}+{self.y}", f"{self.home}/{name}.png"],
                       env=self.env, check=False)

    # --- watching -----------------------------------------------------------------------------
    def repaints(self, seconds, quiet_after=None, first=False):
        """The times of the window's repaints for `seconds`, or until `quiet_after` seconds went by
        without one (counted from the call when none came yet, or, with `first`, only once one came)."""
        start = time.monotonic()
        times = []
        while True:
            now = time.monotonic()
            if now - start > seconds:
                break
            if quiet_after and (times or not first) and now - (times[-1] if times else start) > quiet_after:
                break
            select.select([self.d.fileno()], [], [], 0.002)
            while self.d.pending_events():
                e = self.d.next_event()
                if e.__class__.__name__ == "DamageNotify":
                    times.append(time.monotonic())
                    self.d.damage_subtract(self.damage)
        return times

    def answer(self, key, limit=30.0):
        """A key that repaints the window, and how long the first repaint after it took, in ms."""
        self.repaints(0.0)
        pressed = self.key(key)
        times = self.repaints(limit, quiet_after=0.3, first=True)
        return (times[0] - pressed) * 1000 if times else None

    def settle(self, seconds=1.0):
        self.repaints(60, quiet_after=seconds)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--map", required=True)
    parser.add_argument("--home", required=True)
    parser.add_argument("--renames", type=int, default=5)
    parser.add_argument("--target", choices=["root", "child", "leaf"], default="root")
    parser.add_argument("--explore", action="store_true", help="only set up, with screenshots")
    args = parser.parse_args()
    os.makedirs(args.home, exist_ok=True)
    fresh = not os.path.exists(f"{args.home}/.local/share")
    s = Session(os.path.abspath(args.build), os.path.abspath(args.home))
    report = {"build": args.build, "target": args.target, "renames": []}
    try:
        time.sleep(3)
        if fresh:
            s.click(640, 237); s.type(PASSPHRASE)
            s.click(640, 315); s.type(PASSPHRASE)
            s.click(640, 505)
        else:
            s.type(PASSPHRASE); s.key("Return")
        s.settle(3)
        if not os.path.exists(f"{args.home}/imported"):
            s.click(1156, 32)
            time.sleep(2)
            s.type(os.path.abspath(args.map)); s.key("Return")
            s.repaints(300, quiet_after=20)
            open(f"{args.home}/imported", "w").close()
        s.shot("library")
        report["rss_library_mb"] = resident_mb(s.pid)
        s.click(500, 104)
        s.settle(3)
        s.shot("map")
        report["rss_open_mb"] = resident_mb(s.pid)
        targets = {"root": ["Home"], "child": ["Home", "Right"], "leaf": ["Home"] + ["Right"] * 9}
        for name in targets[args.target]:
            s.key(name)
            s.settle(0.3)
        s.key("F2")
        s.settle(0.5)
        s.shot("rename-dialog")
        s.key("Escape")
        s.settle(0.5)
        if args.explore:
            return
        for turn in range(args.renames):
            text = "A much longer name for this node, round %d" % turn if turn % 2 == 0 else "R%d" % turn
            for name in targets[args.target]:
                s.key(name)
                s.settle(0.3)
            s.key("F2")
            s.settle(0.5)
            s.key("a", "Control_L")
            s.type(text)
            s.settle(0.3)
            rss_before = resident_mb(s.pid)
            pressed = s.key("Return")
            times = s.repaints(120, quiet_after=1.0, first=True)
            # The first burst of repaints after Enter: the frame that shows the rename ends it.
            burst = times[:1]
            for t in times[1:]:
                if t - burst[-1] > 1.0:
                    break
                burst.append(t)
            last = burst[-1] if burst else pressed
            # Then the loop's answer to input while the moved places are stored: the rename dialog
            # opened (timed to its first repaint) and closed again, over and over for 4 s.
            probes = []
            probing = time.monotonic()
            while time.monotonic() - probing < 4.0:
                waited = s.answer("F2", limit=30.0)
                probes.append(waited if waited is not None else 30000.0)
                s.key("Escape")
                s.settle(0.3)
            s.settle(1.0)
            report["renames"].append({
                "text": text,
                "first_repaint_ms": round((times[0] - pressed) * 1000, 1) if times else None,
                "frame_ms": round((last - pressed) * 1000, 1),
                "slowest_answer_after_ms": round(max(probes), 1),
                "median_answer_after_ms": round(statistics.median(probes), 1),
                "rss_before_mb": round(rss_before, 1),
                "rss_after_mb": round(resident_mb(s.pid), 1),
            })
            s.shot("renamed-%d" % turn)
        rss = [r["rss_after_mb"] for r in report["renames"]]
        if len(rss) > 1:
            report["kept_mb_per_rename"] = round((rss[-1] - rss[0]) / (len(rss) - 1), 1)
        frames = [r["frame_ms"] for r in report["renames"]]
        report["frame_ms_min_median_max"] = [min(frames), statistics.median(frames), max(frames)]
        report["loadavg"] = open("/proc/loadavg").read().split()[:3]
    finally:
        print(json.dumps(report, indent=2))
        s.close()


if __name__ == "__main__":
    main()
