#!/usr/bin/python3
"""Times the real program from the user's side: its own window on a virtual X display, driven
with synthetic input, watched through the screen and the window manager's ping.

For each run the program starts afresh on a copy of a library folder that
`IDEALOOM_BENCH_KEEP_LIBRARY=dir build/bench/idealoom_bench --benchmark_filter=...` left (the
passphrase is the benchmark's), then:
  unlock: Enter in the passphrase field until the window shows the library as it settles;
  open:   a click on the first card until the window shows the map as it settles;
  zoom:   Control+wheel notches on the map, each until the window changes.
The first run takes the settled pictures; later runs time against them. Beside each span it
reports the longest time the program left a _NET_WM_PING unanswered (the event loop's longest
stall as a window manager sees it) and the program's resident memory from /proc.

Needs Xvfb, python3-xlib and unshare (network namespace: the program never leaves loopback).
Usage: outside_driver.py BUILD_DIR LIBRARY_FOLDER [runs] [zoom_notches]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, XK, display, protocol
from Xlib.ext import xtest

PASSPHRASE = "a passphrase typed at every start"
DISPLAY_NUMBER = ":83"
WINDOW = (10, 10, 1280, 720)


def rss_mb(pid, key):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024.0
    return 0.0


class Screen:
    def __init__(self, d):
        self.d = d
        self.root = d.screen().root
        # A client answers a ping to the root with StructureNotify and SubstructureRedirect as the
        # event's masks: with SubstructureNotify alone no answer ever came, and every span counted
        # its pings as unanswered until its end.
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask | X.StructureNotifyMask)
        self.ping_atom = d.intern_atom("_NET_WM_PING")
        self.protocols = d.intern_atom("WM_PROTOCOLS")
        self.window = None
        self.sent = {}
        self.serial = 1

    def find_window(self, limit_s=30):
        end = time.time() + limit_s
        while time.time() < end:
            for w in self.root.query_tree().children:
                try:
                    name = w.get_wm_name()
                except Exception:
                    name = None
                attrs = w.get_attributes()
                if name and str(name).startswith("Idealoom") and attrs.map_state == X.IsViewable:
                    self.window = w
                    return w
            time.sleep(0.1)
        raise RuntimeError("no window")

    # Bands across the window: enough of it to tell one screen from another, cheap to read.
    def picture(self):
        x, y, w, h = WINDOW
        bands = []
        for top in (y + 80, y + 200, y + 360, y + 520):
            bands.append(self.root.get_image(x, top, w, 24, X.ZPixmap, 0xFFFFFFFF).data)
        return b"".join(bands)

    def ping(self):
        self.serial += 1
        ev = protocol.event.ClientMessage(window=self.window, client_type=self.protocols,
                                          data=(32, [self.ping_atom, self.serial, self.window.id, 0, 0]))
        self.window.send_event(ev, event_mask=0)
        self.sent[self.serial] = time.perf_counter()

    # Answers to pings so far: the longest time one waited.
    def answers(self):
        longest = 0.0
        while self.d.pending_events():
            ev = self.d.next_event()
            if ev.type == X.ClientMessage and ev.client_type == self.protocols:
                stamp = ev.data[1][1]
                if stamp in self.sent:
                    longest = max(longest, time.perf_counter() - self.sent.pop(stamp))
        return longest

    def key(self, keysym, shift=False):
        code = self.d.keysym_to_keycode(keysym)
        shift_code = self.d.keysym_to_keycode(XK.XK_Shift_L)
        if shift:
            xtest.fake_input(self.d, X.KeyPress, shift_code)
        xtest.fake_input(self.d, X.KeyPress, code)
        xtest.fake_input(self.d, X.KeyRelease, code)
        if shift:
            xtest.fake_input(self.d, X.KeyRelease, shift_code)
        self.d.sync()

    def type(self, text):
        for ch in text:
            self.key(XK.string_to_keysym("space" if ch == " " else ch))
            time.sleep(0.01)

    def click(self, x, y):
        xtest.fake_input(self.d, X.MotionNotify, x=x, y=y)
        self.d.sync()
        time.sleep(0.05)
        xtest.fake_input(self.d, X.ButtonPress, 1)
        xtest.fake_input(self.d, X.ButtonRelease, 1)
        self.d.sync()

    def wheel(self, x, y, up):
        ctrl = self.d.keysym_to_keycode(XK.XK_Control_L)
        xtest.fake_input(self.d, X.MotionNotify, x=x, y=y)
        xtest.fake_input(self.d, X.KeyPress, ctrl)
        xtest.fake_input(self.d, X.ButtonPress, 4 if up else 5)
        xtest.fake_input(self.d, X.ButtonRelease, 4 if up else 5)
        xtest.fake_input(self.d, X.KeyRelease, ctrl)
        self.d.sync()

    # Runs `act`, then watches until `done(picture)` (at most limit_s): the time to that picture
    # and the longest unanswered ping meanwhile (pings every 5 ms). With `first_change` given, the
    # time to the first picture that differs from it goes to self.first_change_s.
    def span(self, act, done, limit_s=60.0, settle_s=0.3, first_change=None):
        self.answers()
        self.first_change_s = None
        start = time.perf_counter()
        act()
        seen_at = None
        longest = 0.0
        last_ping = 0.0
        while time.perf_counter() - start < limit_s:
            now = time.perf_counter()
            if now - last_ping > 0.005:
                self.ping()
                last_ping = now
            longest = max(longest, self.answers())
            picture = self.picture()
            if first_change is not None and self.first_change_s is None and picture != first_change:
                self.first_change_s = time.perf_counter() - start
            if seen_at is None and done(picture):
                seen_at = time.perf_counter() - start
                stop = time.perf_counter() + settle_s
                while time.perf_counter() < stop:
                    self.ping()
                    time.sleep(0.005)
                    longest = max(longest, self.answers())
                break
        # Pings never answered count up to now.
        for sent in self.sent.values():
            longest = max(longest, time.perf_counter() - sent)
        self.sent.clear()
        return seen_at, longest


# With IDEALOOM_OUTSIDE_SHOTS naming a folder, the settled screens are saved there to look at.
def shot(home, name):
    folder = os.environ.get("IDEALOOM_OUTSIDE_SHOTS")
    if folder:
        x, y, w, h = WINDOW
        subprocess.call(["import", "-display", DISPLAY_NUMBER, "-window", "root", "-crop", f"{w}x{h}+{x}+{y}",
                         os.path.join(folder, name + ".png")])


def settled(screen, limit_s=120.0, quiet_s=1.0, unlike=None):
    """The picture once it has not changed for quiet_s while the program answers: a frozen window
    shows an unchanged picture too. With `unlike`, a picture equal to it never counts."""
    end = time.time() + limit_s
    last = screen.picture()
    since = time.time()
    while time.time() < end:
        time.sleep(0.05)
        now = screen.picture()
        if now != last or (unlike is not None and now == unlike):
            last, since = now, time.time()
        elif time.time() - since >= quiet_s:
            if answers_ping(screen, end) and screen.picture() == last:
                return last
            last, since = screen.picture(), time.time()
    return last


def answers_ping(screen, end):
    screen.answers()
    screen.sent.clear()
    screen.ping()
    serial = screen.serial
    while time.time() < end:
        screen.answers()
        if serial not in screen.sent:
            return True
        time.sleep(0.005)
    return False


def run_once(build, library, refs, notches):
    home = tempfile.mkdtemp(prefix="idealoom-outside-")
    data = os.path.join(home, ".local/share/Idealoom/Idealoom")
    os.makedirs(data)
    for name in os.listdir(library):
        shutil.copy(os.path.join(library, name), data)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"),
               XDG_CONFIG_HOME=os.path.join(home, ".config"), DISPLAY=DISPLAY_NUMBER)
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    program = subprocess.Popen(["unshare", "--net", "sh", "-c", 'ip link set lo up; exec "$@"', "sh",
                                os.path.join(build, "idealoom")], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    result = {}
    try:
        d = display.Display(DISPLAY_NUMBER)
        screen = Screen(d)
        screen.find_window()
        time.sleep(1.5)
        # unshare and the shell exec into the program: one process id throughout.
        pid = program.pid
        settled(screen, quiet_s=0.5)
        screen.type(PASSPHRASE)
        time.sleep(0.2)
        rss_before = rss_mb(pid, "VmRSS")
        if "library" not in refs:
            shown = screen.picture()
            screen.key(XK.XK_Return)
            refs["library"] = settled(screen, unlike=shown)
            shot(home, "library")
        else:
            t, stall = screen.span(lambda: screen.key(XK.XK_Return), lambda p: p == refs["library"])
            result["unlock_ms"], result["unlock_stall_ms"] = t and t * 1e3, stall * 1e3
        time.sleep(1.5)
        result["library_rss_mb"] = rss_mb(pid, "VmRSS")
        x, y, w, h = WINDOW
        card = (x + w // 2, y + 56 + 8 + 40)
        if "map" not in refs:
            shown = screen.picture()
            screen.click(*card)
            refs["map"] = settled(screen, unlike=shown)
            shot(home, "map")
        else:
            shown = screen.picture()
            t, stall = screen.span(lambda: screen.click(*card), lambda p: p == refs["map"], limit_s=120.0,
                                   first_change=shown)
            result["open_ms"], result["open_stall_ms"] = t and t * 1e3, stall * 1e3
            first = screen.first_change_s
            result["open_first_change_ms"] = first and first * 1e3
        time.sleep(1.0)
        result["map_rss_mb"] = rss_mb(pid, "VmRSS")
        result["peak_rss_mb"] = rss_mb(pid, "VmHWM")
        zooms, zoom_stalls = [], []
        centre = (x + w // 2, y + h // 2)
        for i in range(notches):
            before = screen.picture()
            t, stall = screen.span(lambda: screen.wheel(*centre, up=i % 2 == 0), lambda p: p != before,
                                   limit_s=10.0, settle_s=0.25)
            if t is not None:
                zooms.append(t * 1e3)
                zoom_stalls.append(stall * 1e3)
            time.sleep(0.3)
        if zooms:
            result["zoom_ms"] = statistics.median(zooms)
            result["zoom_stall_max_ms"] = max(zoom_stalls)
        result["rss_before_unlock_mb"] = rss_before
    finally:
        program.terminate()
        try:
            program.wait(10)
        except subprocess.TimeoutExpired:
            program.kill()
        shutil.rmtree(home, ignore_errors=True)
    return result


def main():
    build, library = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    notches = int(sys.argv[4]) if len(sys.argv) > 4 else 6
    xvfb = subprocess.Popen(["Xvfb", DISPLAY_NUMBER, "-screen", "0", "1600x1000x24"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    refs = {}
    results = []
    try:
        run_once(build, library, refs, 0)
        for _ in range(runs):
            results.append(run_once(build, library, refs, notches))
    finally:
        xvfb.terminate()
    with open("/proc/loadavg") as load:
        print("load:", load.read().strip())
    for key in sorted({k for r in results for k in r}):
        values = [r[key] for r in results if r.get(key) is not None]
        if values:
            print(f"{key:24s} min {min(values):9.1f}  median {statistics.median(values):9.1f}  "
                  f"max {max(values):9.1f}  runs {len(values)}")


if __name__ == "__main__":
    main()
