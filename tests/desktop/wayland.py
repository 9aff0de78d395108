#!/usr/bin/env python3
"""The program on a Wayland compositor, weston, as Qt picks it where qt6-wayland is
installed. Each test starts a desktop of desktop.py (an X server, openbox and a sound
server) and a weston of its own on it:

- weston's x11 backend, nested in the X server: its output is an X window, so that
  xdotool's keys reach the program through weston and xwd takes its pictures;
- weston's headless backend, with weston-screenshooter (weston runs with --debug) to
  show that a picture can be taken of it.

The program runs with QT_QPA_PLATFORM=wayland and no X display, and with
WAYLAND_DEBUG=client, so that its log holds what it asked of the compositor (titles,
full screen) and what the compositor answered.

Run by ctest (label `desktop`), which names the folder of the sessions and the program:
    SOMNIVEX_DESKTOP_SESSIONS=DIR SOMNIVEX_PROGRAM=... wayland.py Class.test
"""

import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402

OUTPUT = (1280, 800)
ACCEPTED = "[General]\nwarningAccepted=true\nreducedFlashing=true\n"
# The navy of the button bar, and the stretch of it left of the first button.
NAVY = (0, 0, 128)
START_TIMEOUT = 30
# The colour of the title bar About draws itself on Wayland.
ABOUT_TITLE_BAR = (64, 64, 64)
# weston's own panel along the top, which Qt does not know of: the size weston offers
# a maximised window is the output's less the panel. No screen lock, no idle blanking.
WESTON_INI = "[core]\nidle-time=0\n[shell]\nlocking=false\n"
SESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sessions")


def read_png(path):
    """(width, height, rows of (r, g, b) bytes) of an 8-bit RGB or RGBA PNG, as
    weston-screenshooter writes them."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s is no PNG" % path)
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace:
        raise ValueError("%s: a PNG of depth %d, colour type %d" % (path, depth, colour))
    step = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up = previous[i]
            corner = previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append(bytes(line) if step == 3 else bytes(b for k, b in enumerate(line) if k % 4 != 3))
        previous = line
    return width, height, rows


def write_png(picture, path):
    """Writes `picture` as an RGB PNG, for a failed test's record."""
    rows = b"".join(b"\0" + bytes(v for x in range(picture.width) for v in picture.pixel(x, y))
                    for y in range(picture.height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", picture.width, picture.height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class Picture:
    """A picture of weston's output: pixel (x, y) as (r, g, b)."""

    def __init__(self, pixel, width, height, grab=None):
        self.pixel, self.width, self.height, self.grab = pixel, width, height, grab

    def row_runs(self, y, colour):
        """The first and last x of `colour` in row y, or None."""
        xs = [x for x in range(0, self.width, 2) if self.pixel(x, y) == colour]
        return (xs[0], xs[-1]) if xs else None

    def bar(self):
        """Where the button bar is: (top row, left x, right x), or None. The bar is the
        topmost row with a long navy stretch."""
        for y in range(0, self.height // 2):
            run = self.row_runs(y, NAVY)
            if run and run[1] - run[0] > self.width // 2:
                top = y
                # The stretch left of the first button runs the bar's whole height.
                return top, run[0], run[1]
        return None

    def bbox(self, rect, floor=40):
        """The box (x0, y0, x1, y1) of the pixels in rect (x, y, w, h) that are not black."""
        if self.grab is not None:
            return self.grab.bbox(rect, floor=floor)
        x, y, w, h = rect
        box = None
        for row in range(y, y + h):
            xs = [c for c in range(x, x + w) if max(self.pixel(c, row)) > floor]
            if xs:
                box = (xs[0], row, xs[-1], row) if box is None else (min(box[0], xs[0]), box[1],
                                                                      max(box[2], xs[-1]), row)
        return box


class WestonTest(unittest.TestCase):
    """A weston on the test's own X server, and the program on it."""

    BACKEND = "x11-backend.so"

    def setUp(self):
        name = self.id().split(".")[-1]
        folder = os.path.join(os.environ["SOMNIVEX_DESKTOP_SESSIONS"], "wayland-" + name)
        self.session = desktop.own_desktop(self, folder)
        self.home = tempfile.mkdtemp(prefix=name + "-", dir=self.session.folder)
        self.config = os.path.join(self.home, ".config")
        os.makedirs(os.path.join(self.config, "Somnivex"))
        self.socket = "somnivex-wayland"
        ini = os.path.join(self.session.folder, "weston.ini")
        with open(ini, "w") as f:
            f.write(WESTON_INI)
        args = ["weston", "--backend=" + self.BACKEND, "--use-pixman", "--socket=" + self.socket,
                "--width=%d" % OUTPUT[0], "--height=%d" % OUTPUT[1], "--config=" + ini, "--debug"]
        self.weston = desktop.spawn(args, self.session.env(), os.path.join(self.session.folder, "weston.log"),
                                    self.session)
        self.addCleanup(self.end, self.weston)
        socket = os.path.join(self.session["XDG_RUNTIME_DIR"], self.socket)
        if not desktop.poll(lambda: os.path.exists(socket), START_TIMEOUT, 0.1):
            self.fail("weston did not start: see %s" % os.path.join(self.session.folder, "weston.log"))
        self.output = None
        if self.BACKEND == "x11-backend.so":
            self.output = desktop.poll(self.output_window, START_TIMEOUT, 0.2)
            self.assertIsNotNone(self.output, "weston's output window did not appear")
        self.program = None

    def end(self, proc):
        if proc.poll() is None:
            desktop.end_process(proc.pid, None, grace=3.0)
            proc.wait()
        self.session.unregister(proc.pid)

    def output_window(self):
        status, out = desktop.run(["xwininfo", "-root", "-tree"], env=self.session.env())
        found = re.search(r"^\s+(0x[0-9a-f]+) \"Weston Compositor", out, re.M)
        return int(found.group(1), 16) if found else None

    def wayland_env(self):
        env = self.session.env(HOME=self.home, XDG_CONFIG_HOME=self.config, QT_QPA_PLATFORM="wayland",
                               WAYLAND_DISPLAY=self.socket, WAYLAND_DEBUG="client", SDL_AUDIODRIVER="dummy")
        env.pop("DISPLAY", None)
        return env

    def start_somnivex(self, *args):
        with open(os.path.join(self.config, "Somnivex", "Somnivex.conf"), "w") as f:
            f.write(ACCEPTED)
        self.starts = getattr(self, "starts", 0) + 1
        self.log = os.path.join(self.home, "somnivex-%d.log" % self.starts)
        self.program = desktop.spawn([os.environ["SOMNIVEX_PROGRAM"]] + list(args), self.wayland_env(), self.log,
                                     self.session)
        self.addCleanup(self.end, self.program)
        self.addCleanup(self.tell_output)

    def tell_output(self):
        if self.program.poll() is None and not self._outcome_failed():
            return
        with open(self.log, errors="replace") as f:
            lines = [line for line in f if "Protocol error" in line or "error" in line.lower()[:80]]
        sys.stderr.write("--- somnivex's errors:\n%s" % "".join(lines[-20:]))

    def _outcome_failed(self):
        outcome = getattr(self, "_outcome", None)
        errors = getattr(outcome, "errors", None) or []
        result = getattr(outcome, "result", None)
        return bool([e for e in errors if e[1]]) or bool(result and (result.failures or result.errors))

    def requests(self, pattern):
        """The lines of the program's protocol log that match `pattern`."""
        with open(self.log, errors="replace") as f:
            return [line for line in f if re.search(pattern, line)]

    def assert_running(self, seconds=0.0):
        """The program still runs, `seconds` from now, and no protocol error was logged."""
        deadline = time.monotonic() + seconds
        while True:
            self.assertIsNone(self.program.poll(), "somnivex ended (status %s): %s"
                              % (self.program.returncode, "".join(self.requests("error"))[-800:]))
            if time.monotonic() >= deadline:
                break
            time.sleep(0.2)
        self.assertEqual(self.requests("Protocol error|wl_display@1.error"), [])

    # --- what weston's output shows (x11 backend)

    def picture(self):
        grab = desktop.grab(self.session, self.output)
        return Picture(grab.pixel, grab.width, grab.height, grab)

    def key(self, *keys):
        # Keys reach the program once weston has given its window the keyboard.
        entered = desktop.poll(lambda: self.requests(r"wl_keyboard@\d+\.enter\("), 10, 0.1)
        self.assertTrue(entered, "weston never gave the program the keyboard")
        desktop.run(["xdotool", "windowfocus", "--sync", str(self.output)], env=self.session.env(), timeout=10)
        desktop.key(self.session, *keys)

    def wait_for(self, state, timeout=15, picture=None):
        """Waits until the window is `state` ("maximised", "full screen"); returns what it was."""
        last = {}

        def seen():
            last["picture"] = (picture or self.picture)()
            last["state"] = placement(last["picture"])
            return last["state"] == state
        if not desktop.poll(seen, timeout, 0.3):
            path = os.path.join(self.session.folder, "last-picture.png")
            write_png(last["picture"], path)
            self.fail("the window is %s, not %s: see %s" % (last.get("state"), state, path))

    def wait_for_title(self, title, timeout=15):
        pattern = r'xdg_toplevel@\d+\.set_title\("%s"\)' % re.escape(title)
        shown = desktop.poll(lambda: self.requests(pattern), timeout, 0.2)
        self.assertTrue(shown, "no window titled %r was shown" % title)


def placement(picture):
    """"maximised", "full screen" or None, from the bar and the frame."""
    bar = picture.bar()
    if bar and maximised(*bar):
        return "maximised"
    if bar and full_screen(*bar):
        return "full screen"
    # In full screen the bar hides after a while: no frame, no bar, all black (but for
    # the pointer, which weston draws at the output's corner).
    corners = [(40, 2), (picture.width // 2, 15), (picture.width - 3, 2), (40, 45), (picture.width - 3, 45)]
    if bar is None and all(max(picture.pixel(x, y)) <= 40 for x, y in corners):
        return "full screen"
    return None


def maximised(top, left, right):
    # Below weston's panel and the title bar of Qt's own decoration, across the output
    # less the decoration's border.
    return 50 <= top <= 90 and left <= 10 and right >= OUTPUT[0] - 12


def full_screen(top, left, right):
    return top == 0 and left <= 2 and right >= OUTPUT[0] - 3


class WestonStart(WestonTest):
    def test_start_stays_maximised(self):
        self.start_somnivex()
        self.wait_for("maximised")
        # The moment a size of its own would have ended it has long passed.
        self.assert_running(3.0)
        self.assertTrue(self.requests(r"xdg_toplevel@\d+\.set_maximized\(\)"), "the window did not ask to be maximised")

    def test_full_screen_and_escape_back_to_maximised(self):
        self.start_somnivex("--fullscreen")
        self.wait_for("full screen")
        self.assert_running(1.0)
        self.key("Escape")
        self.wait_for("maximised")
        self.assert_running(2.0)

    def test_f11_and_back(self):
        self.start_somnivex()
        self.wait_for("maximised")
        for _ in range(2):
            self.key("F11")
            self.wait_for("full screen")
            self.assert_running(1.0)
            self.key("F11")
            self.wait_for("maximised")
            self.assert_running(1.5)


class WestonWindows(WestonTest):
    def test_about_help_and_session_windows(self):
        wind_down = os.path.join(SESSIONS, "wind-down.zsession")
        # About from the context menu (the menu key, then the entry above Exit).
        for keys, title in ((("Menu", "Up", "Up", "Return"), "About Somnivex"), (("F1",), "Somnivex Help"),
                            (("t",), "Session — Wind down")):
            self.start_somnivex("--session", wind_down)
            self.wait_for("maximised")
            for k in keys:
                self.key(k)
                time.sleep(0.5)
            self.wait_for_title(title)
            if title == "About Somnivex":
                # Its own title bar, with a close box only, in place of Qt's frame with
                # minimise and maximise buttons.
                def own_title_bar():
                    picture = self.picture()
                    for y in range(0, picture.height, 2):
                        run = picture.row_runs(y, ABOUT_TITLE_BAR)
                        if run and run[1] - run[0] >= 300:
                            return True
                    return False
                self.assertTrue(desktop.poll(own_title_bar, 10, 0.5), "About has no title bar of its own")
            self.assert_running(1.5)
            self.end(self.program)


class WestonPattern(WestonTest):
    def centred(self, *args):
        self.start_somnivex("--full-patterns", "--pattern", "rured-uzo", *args)
        last = {}

        def figure():
            picture = self.picture()
            bar = picture.bar()
            if bar is None:
                return False
            top, left, right = bar
            # The client area: from the bar's corner, as wide as the bar, down to the
            # first row at its left edge that is not black (the frame) or the output's end.
            bottom = top + 40
            while bottom + 1 < picture.height and max(picture.pixel(left, bottom + 1)) <= 40:
                bottom += 1
            area = (left, top + 40, right - left + 1, bottom - top - 40 + 1)
            box = picture.bbox((area[0] + 2, area[1], area[2] - 4, area[3]))
            if box is None:
                return False
            x0, y0, x1, y1 = box
            centre = ((x0 + x1) / 2, y1 - (x1 - x0) / 2)
            expected = ((left + right) / 2, (top + bottom) / 2)
            last.update(box=box, centre=centre, expected=expected)
            return (abs(centre[0] - expected[0]) <= 4 and abs(centre[1] - expected[1]) <= 4
                    and x1 - x0 >= 0.5 * (bottom - top))

        ok = desktop.poll(figure, 25, 0.5)
        self.assertTrue(ok, "Rured-Uzo spans %s (centre %s), expected a wide figure centred at %s"
                        % (last.get("box"), last.get("centre"), last.get("expected")))
        self.assert_running()

    def test_rured_uzo_centred_maximised(self):
        self.centred()

    def test_rured_uzo_centred_full_screen(self):
        self.centred("--fullscreen")


class WestonHeadless(WestonTest):
    """weston's headless backend, as on a machine with no display at all."""

    BACKEND = "headless-backend.so"

    def screenshot(self):
        folder = tempfile.mkdtemp(dir=self.session.folder)
        env = self.wayland_env()
        env.pop("WAYLAND_DEBUG")
        subprocess.run(["weston-screenshooter"], env=env, cwd=folder, timeout=30, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        names = [n for n in os.listdir(folder) if n.endswith(".png")]
        self.assertEqual(len(names), 1, "weston-screenshooter wrote %s" % names)
        width, height, rows = read_png(os.path.join(folder, names[0]))
        return Picture(lambda x, y: tuple(rows[y][3 * x:3 * x + 3]), width, height)

    def test_start_and_full_screen_stay(self):
        for args, placed in (((), "maximised"), (("--fullscreen",), "full screen")):
            self.start_somnivex(*args)
            self.wait_for(placed, 20, self.screenshot)
            self.assert_running(3.0)
            self.end(self.program)


if __name__ == "__main__":
    unittest.main(verbosity=2, warnings="ignore")
