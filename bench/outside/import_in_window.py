#!/usr/bin/python3
"""The import as a user meets it, measured from outside the program.

Starts the built program on a virtual display (a fresh home, no network but loopback), sets a
passphrase, clicks Import, types the file's path into the file dialog and presses Enter. From that
Enter it measures, until the new map's card is on the screen: the time, the program's peak resident
memory (VmHWM, reset at Enter, and VmRSS polled every few ms) and the longest time the program took
to answer the window manager's ping (_NET_WM_PING), which is how long its window was frozen.

    bench/outside/import_in_window.py BUILD_DIR FILE [--runs N] [--display 93] [--limit 120]
        [--quit-after SECONDS]

With --quit-after, the window is asked to close that many seconds after Enter (while the import
still runs), and the run measures instead the time from that close request until the process has
ended (quit_s), with its exit status.

Needs Xvfb, dbus-run-session, unshare and python3-xlib (Debian packages). Run as root (unshare).
"""

import argparse
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, XK, display, protocol
from Xlib.ext import xtest

PASSPHRASE = "correct horse battery staple 9"
# Places inside the 1280x720 window, in its own pixels.
PASSPHRASE_FIELD = (640, 236)
CONFIRM_FIELD = (640, 314)
IMPORT_BUTTON = (1156, 31)
# The first card's icon, a light disc at the left of the card.
CARD_ICON = (281, 103)


def rss_kib(pid, key):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


class Screen:
    def __init__(self, name):
        self.d = display.Display(name)
        self.root = self.d.screen().root
        self.ping_atom = self.d.intern_atom("_NET_WM_PING")
        self.protocols = self.d.intern_atom("WM_PROTOCOLS")
        # The answers come to the root with this mask. Not SubstructureRedirect: that would make this
        # the window manager, and nothing would map.
        self.root.change_attributes(event_mask=X.StructureNotifyMask)
        self.window = None

    def find_window(self, pid, timeout=20):
        pid_atom = self.d.intern_atom("_NET_WM_PID")
        end = time.time() + timeout
        while time.time() < end:
            for child in self.root.query_tree().children:
                try:
                    name = child.get_wm_name()
                    owner = child.get_full_property(pid_atom, X.AnyPropertyType)
                except Exception:
                    continue
                if name and name.startswith("Idealoom") and owner and owner.value[0] == pid:
                    geometry = child.get_geometry()
                    if geometry.width >= 1000:
                        self.window = child
                        return child
            time.sleep(0.1)
        raise RuntimeError("no program window")

    def origin(self):
        translated = self.window.translate_coords(self.root, 0, 0)
        return -translated.x, -translated.y

    def click(self, place):
        x0, y0 = self.origin()
        xtest.fake_input(self.d, X.MotionNotify, x=x0 + place[0], y=y0 + place[1])
        xtest.fake_input(self.d, X.ButtonPress, 1)
        xtest.fake_input(self.d, X.ButtonRelease, 1)
        self.d.sync()

    def key(self, name):
        code = self.d.keysym_to_keycode(XK.string_to_keysym(name))
        xtest.fake_input(self.d, X.KeyPress, code)
        xtest.fake_input(self.d, X.KeyRelease, code)
        self.d.sync()

    def type(self, text):
        for ch in text:
            keysym = XK.string_to_keysym({" ": "space", "/": "slash", ".": "period", "-": "minus",
                                          "_": "underscore"}.get(ch, ch))
            code = self.d.keysym_to_keycode(keysym)
            shift = ch.isupper() or ch == "_"
            if shift:
                xtest.fake_input(self.d, X.KeyPress, self.d.keysym_to_keycode(XK.XK_Shift_L))
            xtest.fake_input(self.d, X.KeyPress, code)
            xtest.fake_input(self.d, X.KeyRelease, code)
            if shift:
                xtest.fake_input(self.d, X.KeyRelease, self.d.keysym_to_keycode(XK.XK_Shift_L))
            self.d.sync()
            time.sleep(0.01)

    def pixel(self, place):
        x0, y0 = self.origin()
        image = self.root.get_image(x0 + place[0], y0 + place[1], 1, 1, X.ZPixmap, 0xFFFFFFFF)
        b, g, r = image.data[0], image.data[1], image.data[2]
        return r, g, b

    def close(self):
        """Asks the window to close, as the window manager's close button does."""
        delete = self.d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=self.window, client_type=self.protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        self.window.send_event(event, event_mask=X.NoEventMask)
        self.d.flush()

    def ping(self, stamp):
        event = protocol.event.ClientMessage(window=self.window, client_type=self.protocols,
                                             data=(32, [self.ping_atom, stamp, self.window.id, 0, 0]))
        self.window.send_event(event, event_mask=X.NoEventMask)
        self.d.flush()

    def pong(self, stamp, wait):
        """True once the answer to ping `stamp` came, within `wait` seconds."""
        end = time.time() + wait
        while True:
            while self.d.pending_events():
                event = self.d.next_event()
                if event.type == X.ClientMessage and event.client_type == self.protocols:
                    if event.data[1][0] == self.ping_atom and event.data[1][1] == stamp:
                        return True
            left = end - time.time()
            if left <= 0:
                return False
            select.select([self.d.fileno()], [], [], min(left, 0.002))


def is_card_icon(rgb):
    r, g, b = rgb
    return b > 200 and r < 235 and b - r > 15


def process_gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().split(")")[-1].split()[0] == "Z"
    except FileNotFoundError:
        return True


def one_run(build, path, display_name, limit, quit_after=None):
    home = tempfile.mkdtemp(prefix="idealoom-outside-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=home + "/.local/share", XDG_CONFIG_HOME=home + "/.config",
               XDG_CACHE_HOME=home + "/.cache", DISPLAY=display_name)
    env.pop("QT_QPA_PLATFORM", None)
    program = subprocess.Popen(
        ["unshare", "--net", "sh", "-c", 'ip link set lo up; exec "$@"', "sh", "dbus-run-session", "--",
         build + "/idealoom"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    screen = Screen(display_name)
    try:
        pid = None
        for _ in range(200):
            found = subprocess.run(["pgrep", "-n", "-f", "^" + build + "/idealoom$"], capture_output=True, text=True)
            if found.stdout.split():
                pid = int(found.stdout.split()[0])
                break
            time.sleep(0.1)
        if pid is None:
            raise RuntimeError("the program did not start")
        screen.find_window(pid)
        time.sleep(2)
        screen.click(PASSPHRASE_FIELD)
        screen.type(PASSPHRASE)
        screen.click(CONFIRM_FIELD)
        screen.type(PASSPHRASE)
        screen.key("Return")
        time.sleep(6)
        screen.click(IMPORT_BUTTON)
        time.sleep(2)
        screen.type(path)
        time.sleep(0.3)
        with open(f"/proc/{pid}/clear_refs", "w") as refs:
            refs.write("5")
        started = time.monotonic()
        screen.key("Return")
        if quit_after is not None:
            time.sleep(quit_after)
            asked = time.monotonic()
            screen.close()
            while not process_gone(pid):
                if time.monotonic() - asked > limit:
                    raise RuntimeError(f"the process did not end within {limit} s of the close request")
                time.sleep(0.005)
            ended = time.monotonic()
            program.wait(30)
            logs = [os.path.join(folder, name) for folder, _, names in os.walk(home) for name in names
                    if name.startswith("app-") and name.endswith(".log")]
            for log in logs:
                with open(log, errors="replace") as lines:
                    for line in lines:
                        if "[exit]" in line:
                            print("  " + line.rstrip(), flush=True)
            return {"quit_s": ended - asked, "exit_status": float(program.returncode)}
        longest_ping = 0.0
        peak_rss = 0
        stamp = 1
        card_at = None
        while time.monotonic() - started < limit:
            stamp += 1
            sent = time.monotonic()
            screen.ping(stamp)
            while not screen.pong(stamp, 0.005):
                peak_rss = max(peak_rss, rss_kib(pid, "VmRSS"))
                if time.monotonic() - sent > 60:
                    raise RuntimeError("no answer to the ping for 60 s")
            longest_ping = max(longest_ping, time.monotonic() - sent)
            peak_rss = max(peak_rss, rss_kib(pid, "VmRSS"))
            if is_card_icon(screen.pixel(CARD_ICON)):
                card_at = time.monotonic()
                break
            time.sleep(0.003)
        if card_at is None:
            subprocess.run(["import", "-display", display_name, "-window", "root", "/tmp/import_in_window_failed.png"],
                           check=False)
            raise RuntimeError(f"no card within {limit} s (the screen: /tmp/import_in_window_failed.png)")
        hwm = rss_kib(pid, "VmHWM")
        return {"to_card_s": card_at - started, "peak_MB": max(hwm, peak_rss) / 1024.0,
                "longest_ping_ms": longest_ping * 1000.0}
    finally:
        subprocess.run(["pkill", "-P", str(program.pid)], check=False)
        program.terminate()
        try:
            program.wait(10)
        except subprocess.TimeoutExpired:
            program.kill()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("file")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--display", default="93")
    parser.add_argument("--limit", type=float, default=120, help="seconds to wait for the card")
    parser.add_argument("--quit-after", type=float, default=None,
                        help="close the window this many seconds after Enter and time the quit")
    args = parser.parse_args()
    name = ":" + args.display
    xvfb = subprocess.Popen(["Xvfb", name, "-screen", "0", "1600x1000x24"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    time.sleep(1)
    results = []
    try:
        for run in range(args.runs):
            result = one_run(os.path.abspath(args.build), os.path.abspath(args.file), name, args.limit,
                             args.quit_after)
            print(f"run {run + 1}: " + ", ".join(f"{k} {v:.2f}" for k, v in result.items()), flush=True)
            results.append(result)
    finally:
        xvfb.terminate()
    with open("/proc/loadavg") as load:
        print("load average:", " ".join(load.read().split()[:3]))
    for key in results[0]:
        values = [r[key] for r in results]
        print(f"{key}: min {min(values):.2f} median {statistics.median(values):.2f} max {max(values):.2f} "
              f"({len(values)} runs)")


if __name__ == "__main__":
    sys.exit(main())
