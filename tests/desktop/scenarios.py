#!/usr/bin/env python3
"""What a user does on a real desktop, played on a desktop of desktop.py: the real
`somnivex` and `ztone` on an X server with openbox and a PulseAudio server whose
default sink is a null sink. Each test starts a desktop of its own (in a folder named
after it), so that the tests can run side by side, and one program process with a
HOME and XDG_CONFIG_HOME of its own; it drives the program with xdotool as a user
would, and judges what the screen, the window manager and the sound server show.

Run by ctest (label `desktop`), which names the folder of the sessions and the programs:
    SOMNIVEX_DESKTOP_SESSIONS=DIR SOMNIVEX_PROGRAM=... ZTONE_PROGRAM=... scenarios.py Class.test
"""

import math
import os
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

# The source tree gets no bytecode cache.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402

MAIN_TITLE = r"^Somnivex Hypnosis Software$"
ABOUT_TITLE = r"^About Somnivex$"
WARNING_TITLE = r"flashing"
# Titles of the program's own windows that are not messages.
KNOWN_TITLES = ("Somnivex Hypnosis Software", "About Somnivex", "Somnivex Help", "Somnivex Preferences",
                "Somnivex: flashing and striped patterns")
# The shipped sessions, in the source tree.
SESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sessions")

# The button bar at the top of the main window is 29 pixels high; what lies below it
# is the drawing area the checks look at.
BAR_MARGIN = 40
# The About button's middle and the sound switch's rectangle, in the main window's
# client coordinates (the bar's stored layout).
ABOUT_BUTTON = (679, 14)
SOUND_BUTTON = (310, 4, 75, 21)

# How long things may take on a loaded two-core machine. The promises are tighter
# (a second for a second Stop or SIGTERM, two seconds for a lost sound server).
START_TIMEOUT = 30
CLEAR_LIMIT = 2.0
SIGTERM_LIMIT = 1.5
SERVER_GONE_LIMIT = 3.0

ACCEPTED = "[General]\nwarningAccepted=true\nreducedFlashing=true\n"


class ProgramTest(unittest.TestCase):
    """One program process on the session's desktop, with its own home."""

    def setUp(self):
        folder = os.path.join(os.environ["SOMNIVEX_DESKTOP_SESSIONS"], self.id().split(".")[-1])
        self.session = desktop.own_desktop(self, folder)
        runs = os.path.join(self.session.folder, "runs")
        os.makedirs(runs, exist_ok=True)
        self.home = tempfile.mkdtemp(prefix=self.id().split(".")[-1] + "-", dir=runs)
        self.config = os.path.join(self.home, ".config")
        self.prefs = os.path.join(self.config, "Somnivex", "Somnivex.conf")
        os.makedirs(os.path.dirname(self.prefs))
        self.procs = []
        self.addCleanup(self.end_all)

    def env(self):
        return self.session.env(HOME=self.home, XDG_CONFIG_HOME=self.config)

    def write_prefs(self, content):
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(self.prefs, mode) as f:
            f.write(content)

    def start(self, program, args, name):
        log = os.path.join(self.home, name + ".log")
        proc = desktop.spawn([program] + list(args), self.env(), log, self.session)
        proc.log = log
        self.procs.append(proc)
        return proc

    def start_somnivex(self, *args):
        self.program = self.start(os.environ["SOMNIVEX_PROGRAM"], args, "somnivex")
        return self.program

    def end_all(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                desktop.end_process(proc.pid, None, grace=3.0)
                proc.wait()
            self.session.unregister(proc.pid)
            if os.path.exists(proc.log) and os.path.getsize(proc.log):
                with open(proc.log, errors="replace") as f:
                    sys.stderr.write("--- %s output:\n%s" % (os.path.basename(proc.log), f.read()[-4000:]))

    # --- windows

    def window(self, title, timeout=START_TIMEOUT):
        """The program's visible window whose title matches `title`."""
        found = desktop.poll(lambda: desktop.windows_of(self.session, self.program.pid, title), timeout, 0.2)
        if not found:
            self.assertIsNone(self.program.poll(), "somnivex ended (status %s)" % self.program.returncode)
            self.fail("no window titled %r appeared within %d s" % (title, timeout))
        return found[0]

    def main_window(self):
        """The main window, once the window manager has given it its size."""
        window = self.window(MAIN_TITLE)
        area = desktop.settled_geometry(self.session, window)
        self.assertIsNotNone(area, "the main window is not viewable")
        return window, area

    def messages(self):
        """The program's visible windows that are none of its known ones: its messages."""
        found = []
        for window in desktop.windows_of(self.session, self.program.pid):
            name = desktop.window_name(self.session, window)
            if name is not None and name not in KNOWN_TITLES and not name.startswith("Session — "):
                found.append((window, name))
        return found

    def heard_for(self, recording, seconds, floor):
        """Records until the program's sound (samples above `floor`) has been heard
        for `seconds`, then stops: the recording's channels and the frame where the
        sound began. The program must still run."""
        def heard():
            left, right = desktop.read_wave(recording.path)
            span = desktop.sounding_span(left, right, floor=floor)
            return span is not None and (len(left) - span[0]) / desktop.Recording.RATE > seconds
        sounded = desktop.poll(heard, START_TIMEOUT, 0.2)
        left, right = recording.stop()
        self.assertIsNone(self.program.poll(), "somnivex ended (status %s)" % self.program.returncode)
        self.assertTrue(sounded, "the session was not heard for %.1f s" % seconds)
        return left, right, desktop.sounding_span(left, right, floor=floor)[0]

    def play_session(self, name, text):
        """Writes `text` as the session file `name` in HOME, starts recording the sound
        server and starts somnivex playing it at full volume: the recording."""
        self.write_prefs(ACCEPTED)
        session = os.path.join(self.home, name)
        with open(session, "w") as f:
            f.write(text)
        recording = desktop.Recording(self.session, os.path.join(self.home, os.path.splitext(name)[0] + ".wav"))
        self.start_somnivex("--session", session, "--sound", "--volume", "100")
        self.main_window()
        return recording

    def heard_per_ear(self, recording):
        """Records 3.5 s of the program's sound: its channels, the bounds of a second
        well inside what was heard, and the frequency heard in each ear there."""
        left, right, start = self.heard_for(recording, 3.5, floor=200)
        rate = desktop.Recording.RATE
        first, last = start + rate, start + 2 * rate
        heard = (zero_crossing_frequency(left, first, last, rate), zero_crossing_frequency(right, first, last, rate))
        sys.stderr.write("heard %.3f Hz on the left, %.3f Hz on the right\n" % heard)
        return left, right, first, last, heard

    def frame_extents(self, window):
        values = [int(v) for v in desktop.prop(self.session, window, "_NET_FRAME_EXTENTS").replace(",", " ").split()
                  if v.isdigit()]
        return values if len(values) == 4 else [0, 0, 0, 0]

    def drawing_area(self, area):
        x, y, w, h = area
        return (x, y + BAR_MARGIN, w, h - BAR_MARGIN)


# ---------------------------------------------------------------- About

class AboutWindow(ProgramTest):
    MAXIMISE = ("_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT")

    def test_frame_and_return_from_minimised(self):
        self.write_prefs(ACCEPTED)
        self.start_somnivex()
        main, _ = self.main_window()
        desktop.click(self.session, main, *ABOUT_BUTTON)
        about = self.window(ABOUT_TITLE)
        desktop.settled_geometry(self.session, about, steady=0.5)

        with self.subTest("the frame has no minimise and no maximise box"):
            actions = desktop.prop(self.session, about, "_NET_WM_ALLOWED_ACTIONS")
            self.assertTrue(actions, "openbox gave the About window no _NET_WM_ALLOWED_ACTIONS")
            # openbox keeps minimising for every dialog, whatever the window asks (only
            # menus, toolbars and splash screens lose it): the window's own request is
            # checked in its Motif hints below, and the way back from minimised after that.
            for action in self.MAXIMISE:
                self.assertNotIn(action, actions)
            # What the window asks for itself, when it says: no minimise or maximise
            # function or box.
            hints = desktop.ids(desktop.prop(self.session, about, "_MOTIF_WM_HINTS"))
            if len(hints) >= 3:
                flags, functions, decorations = hints[:3]
                if flags & 1:
                    everything = bool(functions & 1)
                    self.assertEqual(bool(functions & 8), everything, "Motif hints allow minimising: %s" % hints)
                    self.assertEqual(bool(functions & 16), everything, "Motif hints allow maximising: %s" % hints)
                if flags & 2:
                    everything = bool(decorations & 1)
                    self.assertEqual(bool(decorations & 32), everything, "Motif hints ask for a minimise box")
                    self.assertEqual(bool(decorations & 64), everything, "Motif hints ask for a maximise box")

        with self.subTest("About brings the minimised window back, in front"):
            desktop.xdotool(self.session, "windowminimize", str(about))
            hidden = desktop.poll(lambda: "_NET_WM_STATE_HIDDEN" in desktop.prop(self.session, about, "_NET_WM_STATE"),
                                  5)
            if not hidden:
                sys.stderr.write("note: openbox did not minimise the About window\n")
            # openbox minimises a dialog together with the window it belongs to: the
            # user brings the main window back first (as from a task bar), then About.
            if "_NET_WM_STATE_HIDDEN" in desktop.prop(self.session, main, "_NET_WM_STATE"):
                desktop.xdotool(self.session, "windowactivate", str(main))
                desktop.poll(lambda: "_NET_WM_STATE_HIDDEN" not in desktop.prop(self.session, main, "_NET_WM_STATE"),
                             5)
            desktop.click(self.session, main, *ABOUT_BUTTON)

            def back():
                state = desktop.prop(self.session, about, "_NET_WM_STATE")
                stacking = desktop.ids(desktop.prop(self.session, None, "_NET_CLIENT_LIST_STACKING"))
                return (desktop.geometry(self.session, about) is not None and "_NET_WM_STATE_HIDDEN" not in state
                        and stacking and stacking[-1] == about)

            if not desktop.poll(back, 5):
                self.fail("after About the About window is not back in front: viewable %s, state [%s], "
                          "stacking (bottom to top) %s, About is %s"
                          % (desktop.geometry(self.session, about) is not None,
                             desktop.prop(self.session, about, "_NET_WM_STATE"),
                             [hex(w) for w in desktop.ids(desktop.prop(self.session, None,
                                                                       "_NET_CLIENT_LIST_STACKING"))],
                             hex(about)))


# ---------------------------------------------------------------- a centred start

class PatternStart(ProgramTest):
    """A pattern started at once is drawn on the window's final size, centred."""

    def centred_circles(self, *args, after_start=None):
        self.write_prefs(ACCEPTED)
        self.start_somnivex("--full-patterns", *args)
        main, area = self.main_window()
        if after_start:
            area = after_start(main)
        x, y, w, h = area
        left, right, top, bottom = self.frame_extents(main)
        # The figures are centred at half the window's outer size, in client
        # coordinates: the centre of the client area, or a frame's half away from it.
        expected = (x + (w + left + right) / 2, y + (h + top + bottom) / 2)
        tolerance = 4 + max(left + right, top + bottom) / 2
        smallest = 0.8 * (h - 2 * 52)
        last = {}

        def figure():
            box = desktop.grab(self.session).bbox(self.drawing_area(area))
            if box is None:
                return False
            x0, y0, x1, y1 = box
            # Rings about one centre: the bottom and the width give it, whatever the
            # bar covers at the top.
            centre = ((x0 + x1) / 2, y1 - (x1 - x0) / 2)
            last.update(box=box, centre=centre)
            return (abs(centre[0] - expected[0]) <= tolerance and abs(centre[1] - expected[1]) <= tolerance
                    and x1 - x0 >= smallest)

        if not desktop.poll(figure, 20, 0.5):
            self.fail("Rured-Uzo on the window's client area %s: the figure spans %s (centre %s), expected a "
                      "centre within %.0f px of %s and a width of at least %.0f px"
                      % (area, last.get("box"), last.get("centre"), tolerance, expected, smallest))

    def test_rured_uzo_maximised(self):
        self.centred_circles("--pattern", "rured-uzo")

    def test_rured_uzo_full_screen(self):
        self.centred_circles("--fullscreen", "--pattern", "rured-uzo")

    def test_key_right_after_full_screen(self):
        # F11, and a pattern's key while the window manager is still changing the size.
        def f11_then_key(main):
            desktop.activate(self.session, main)
            desktop.key(self.session, "F11")
            time.sleep(0.4)
            desktop.key(self.session, "1")
            return desktop.settled_geometry(self.session, main)

        self.centred_circles(after_start=f11_then_key)

    def whole_grid(self, *args, key=None):
        """D-Izozid's grid covers the whole client area, its rings centred on it."""
        self.write_prefs(ACCEPTED)
        self.start_somnivex("--full-patterns", *args)
        main, area = self.main_window()
        if key:
            desktop.activate(self.session, main)
            desktop.key(self.session, key)
        x, y, w, h = area
        left, right, top, bottom = self.frame_extents(main)
        expected = (x + (w + left + right) / 2, y + (h + top + bottom) / 2)
        tolerance = 4 + max(left + right, top + bottom) / 2
        drawing = self.drawing_area(area)
        last = {}

        def grid():
            picture = desktop.grab(self.session)
            lines = picture.bbox(drawing, channels=((150, 255), (150, 255), (150, 255)))
            rings = picture.bbox(drawing, channels=((150, 255), (0, 90), (0, 90)))
            last.update(lines=lines, rings=rings)
            if not lines or not rings:
                return False
            centre = ((rings[0] + rings[2]) / 2, (rings[1] + rings[3]) / 2)
            last["centre"] = centre
            return (lines[0] <= x + 7 and lines[2] >= x + w - 8 and lines[3] >= y + h - 2
                    and abs(centre[0] - expected[0]) <= tolerance and abs(centre[1] - expected[1]) <= tolerance)

        if not desktop.poll(grid, 20, 0.5):
            self.fail("D-Izozid on the window's client area %s: the grid spans %s (expected the whole width and "
                      "height), the rings %s (centre %s, expected within %.0f px of %s)"
                      % (area, last.get("lines"), last.get("rings"), last.get("centre"), tolerance, expected))

    def test_d_izozid_grid_full_screen(self):
        self.whole_grid("--fullscreen", "--pattern", "d-izozid")

    def test_d_izozid_grid_by_key_maximised(self):
        # Started by its key once the window has settled: nothing is changing.
        self.whole_grid(key="3")


# ---------------------------------------------------------------- a way out at once

class SecondStop(ProgramTest):
    def test_second_esc_clears_and_sigterm_ends(self):
        self.write_prefs(ACCEPTED)
        self.start_somnivex()
        main, area = self.main_window()
        drawing = self.drawing_area(area)
        desktop.activate(self.session, main)

        def drawn():
            return desktop.grab(self.session).bbox(drawing) is not None

        with self.subTest("a second Esc clears the window at once"):
            # The first Esc lets the breath finish; it must still be finishing when the
            # second comes, else the run is started again.
            for attempt in range(4):
                desktop.key(self.session, "2")
                self.assertTrue(desktop.poll(drawn, 10, 0.2), "Zorad-7 drew nothing")
                time.sleep(0.5)
                desktop.key(self.session, "Escape")
                if drawn():
                    break
            else:
                self.skipTest("each breath ended before a second Esc could be pressed")
            desktop.key(self.session, "Escape")
            pressed = time.monotonic()
            cleared = desktop.poll(lambda: not drawn(), 30, 0.1)
            took = time.monotonic() - pressed
            self.assertTrue(cleared, "the window was not cleared within 30 s of the second Esc")
            self.assertLessEqual(took, CLEAR_LIMIT, "the window was cleared %.1f s after the second Esc" % took)

        with self.subTest("SIGTERM during a run ends the program"):
            self.assertTrue(desktop.poll(lambda: not drawn(), 30, 0.2), "the window never cleared")
            desktop.activate(self.session, main)
            desktop.key(self.session, "2")
            self.assertTrue(desktop.poll(drawn, 10, 0.2), "Zorad-7 drew nothing")
            time.sleep(0.5)
            sent = time.monotonic()
            self.program.send_signal(signal.SIGTERM)
            try:
                self.program.wait(30)
            except subprocess.TimeoutExpired:
                self.fail("somnivex still runs 30 s after SIGTERM")
            took = time.monotonic() - sent
            self.assertLessEqual(took, SIGTERM_LIMIT, "somnivex ended %.2f s after SIGTERM" % took)


    def test_second_close_ends_the_program(self):
        # The close box asks as the window manager does (WM_DELETE_WINDOW, through
        # _NET_CLOSE_WINDOW): the first lets the breath finish, the second ends at once.
        self.write_prefs(ACCEPTED)
        self.start_somnivex()
        main, area = self.main_window()
        drawing = self.drawing_area(area)
        desktop.activate(self.session, main)
        desktop.key(self.session, "2")
        self.assertTrue(desktop.poll(lambda: desktop.grab(self.session).bbox(drawing) is not None, 10, 0.2),
                        "Zorad-7 drew nothing")
        time.sleep(0.5)
        desktop.run(["wmctrl", "-i", "-c", hex(main)], env=self.session.env())
        time.sleep(0.3)
        if self.program.poll() is not None:
            self.skipTest("the breath ended before the close box could be clicked again")
        desktop.run(["wmctrl", "-i", "-c", hex(main)], env=self.session.env())
        clicked = time.monotonic()
        try:
            self.program.wait(30)
        except subprocess.TimeoutExpired:
            self.fail("somnivex still runs 30 s after the close box was clicked twice")
        took = time.monotonic() - clicked
        self.assertLessEqual(took, CLEAR_LIMIT, "somnivex ended %.1f s after the second click of the close box"
                             % took)


# ---------------------------------------------------------------- the preferences file

class PreferencesFile(ProgramTest):
    """A preferences file that is not a plain, readable one is left as it is when the
    photosensitivity warning is answered."""

    def answer_warning(self):
        warning = self.window(WARNING_TITLE)
        desktop.settled_geometry(self.session, warning, steady=0.5)
        desktop.activate(self.session, warning)
        desktop.key(self.session, "Return")  # "Reduced flashing", the default button
        self.main_window()

    def assert_kept(self, content):
        self.write_prefs(content)
        before = os.stat(self.prefs)
        time.sleep(0.05)  # a rewrite would show in the modification time
        self.start_somnivex()
        self.answer_warning()
        shown = desktop.poll(self.messages, 10, 0.2)
        with self.subTest("the file is left as it was"):
            with open(self.prefs, "rb") as f:
                after_bytes = f.read()
            after = os.stat(self.prefs)
            expected = content if isinstance(content, bytes) else content.encode()
            self.assertEqual(after_bytes, expected, "the preferences file was rewritten")
            self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns),
                             "the preferences file was replaced or touched")
        with self.subTest("a message says what is wrong"):
            self.assertTrue(shown, "no message about the damaged preferences file")

    def test_link_to_a_device_stays(self):
        if os.geteuid() == 0:
            # As root a program that replaces the link's target would replace the
            # system's /dev/null: the link points at a device node of the test's own,
            # the same device.
            device = os.path.join(self.home, "null")
            try:
                os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
            except OSError as error:
                self.skipTest("cannot make a device node for the link (%s)" % error)
        else:
            device = "/dev/null"
        os.symlink(device, self.prefs)
        self.start_somnivex()
        self.answer_warning()
        time.sleep(0.5)
        self.assertTrue(os.path.islink(self.prefs), "the link was replaced")
        self.assertEqual(os.readlink(self.prefs), device)
        self.assertTrue(stat.S_ISCHR(os.stat(device).st_mode), "%s is no longer a device" % device)

    def test_pipe_is_not_waited_on(self):
        """A pipe with no writer in the preferences file's place: the program starts
        with the defaults and a message, the pipe stays, and SIGTERM ends it."""
        os.mkfifo(self.prefs)
        self.start_somnivex()
        self.answer_warning()
        with self.subTest("a message names the pipe"):
            self.assertTrue(desktop.poll(self.messages, 10, 0.2), "no message about the preferences file")
        self.assertTrue(stat.S_ISFIFO(os.stat(self.prefs).st_mode), "the pipe was replaced")
        sent = time.monotonic()
        self.program.send_signal(signal.SIGTERM)
        try:
            self.program.wait(30)
        except subprocess.TimeoutExpired:
            self.fail("somnivex still runs 30 s after SIGTERM")
        took = time.monotonic() - sent
        self.assertLessEqual(took, SIGTERM_LIMIT, "somnivex ended %.2f s after SIGTERM" % took)

    def test_binary_bytes_are_kept(self):
        self.assert_kept(b"\x7fELF\x02\x01\x01\x00[General]\x00warningAccepted=\xff\xfe\n" + bytes(range(256)) * 4)

    def test_comments_and_a_wrong_type_are_kept(self):
        self.assert_kept("; kept by hand: the evening sitting\n"
                         "[General]\n"
                         "# louder than the preset\n"
                         "volume=loud\n"
                         "timerMinutes=30\n"
                         "fadeSeconds=20\n")


# ---------------------------------------------------------------- sound

def spinning(test):
    """Keeps every processor busy until the test ends."""
    for _ in range(os.cpu_count() or 2):
        test.start("/bin/sh", ["-c", "while :; do :; done"], "spin")


class ToneOnTheServer(ProgramTest):
    def ztone(self, *args):
        return self.start(os.environ["ZTONE_PROGRAM"], args, "ztone")

    def test_loop_has_no_gaps_on_a_busy_machine(self):
        recording = desktop.Recording(self.session, os.path.join(self.home, "loop.wav"))
        spinning(self)
        tone = self.ztone("play", "--loop")
        time.sleep(20)
        self.assertIsNone(tone.poll(), "ztone play --loop ended by itself (status %s)" % tone.returncode)
        tone.send_signal(signal.SIGINT)
        try:
            tone.wait(10)
        except subprocess.TimeoutExpired:
            tone.kill()
        left, right = recording.stop()
        rate = desktop.Recording.RATE
        span = desktop.sounding_span(left, right)
        self.assertIsNotNone(span, "nothing was heard")
        self.assertGreater((span[1] - span[0]) / rate, 15, "the tone sounded for %.1f s only"
                           % ((span[1] - span[0]) / rate))
        found = desktop.gaps([left, right], rate)
        described = ", ".join("%.3f s: %.1f ms" % ((start - span[0]) / rate, 1000 * length / rate)
                              for start, length in found[:20])
        self.assertEqual(len(found), 0, "%d gaps of 1 ms or more in %.1f s of tone (from its start): %s"
                         % (len(found), (span[1] - span[0]) / rate, described))

    def test_seconds_last_as_long(self):
        # Looping, the default 100 ms image sounds until the 3 s have passed.
        recording = desktop.Recording(self.session, os.path.join(self.home, "seconds.wav"))
        tone = self.ztone("play", "--loop", "--seconds", "3")
        try:
            status = tone.wait(30)
        except subprocess.TimeoutExpired:
            self.fail("ztone play --loop --seconds 3 still runs after 30 s")
        self.assertEqual(status, 0)
        time.sleep(1.0)  # what the server still had to play
        left, right = recording.stop()
        span = desktop.sounding_span(left, right)
        self.assertIsNotNone(span, "nothing was heard")
        heard = (span[1] - span[0] + 1) / desktop.Recording.RATE
        sys.stderr.write("ztone play --loop --seconds 3 sounded for %.3f s\n" % heard)
        self.assertAlmostEqual(heard, 3.0, delta=0.05, msg="ztone play --loop --seconds 3 sounded for %.3f s" % heard)


    def test_fades_sit_inside_the_seconds(self):
        # Raised-cosine fades are half way up 1.5 s after the start and half way down
        # 1 s before the end: 3.5 s apart when both sit inside the 6 s.
        recording = desktop.Recording(self.session, os.path.join(self.home, "fades.wav"))
        tone = self.ztone("play", "--loop", "--seconds", "6", "--fade-in", "3", "--fade-out", "2")
        try:
            self.assertEqual(tone.wait(30), 0)
        except subprocess.TimeoutExpired:
            self.fail("ztone play --loop --seconds 6 still runs after 30 s")
        time.sleep(1.0)
        left, right = recording.stop()
        rate = desktop.Recording.RATE
        window = rate // 200
        envelope = [max(max(abs(v) for v in left[k:k + window]), max(abs(v) for v in right[k:k + window]))
                    for k in range(0, len(left) - window, window)]
        self.assertTrue(envelope and max(envelope) > 0, "nothing was heard")
        half = max(envelope) / 2
        up = next(k for k, v in enumerate(envelope) if v >= half) * window / rate
        down = max(k for k, v in enumerate(envelope) if v >= half) * window / rate
        span = desktop.sounding_span(left, right)
        start, end = up - 1.5, span[1] / rate
        sys.stderr.write("fades half way at %.3f s and %.3f s; sound from %.3f s to %.3f s\n" % (up, down, start, end))
        self.assertAlmostEqual(down - up, 3.5, delta=0.05, msg="the fades' middles lie %.3f s apart" % (down - up))
        self.assertAlmostEqual(end - start, 6.0, delta=0.05, msg="the faded sound lasted %.3f s" % (end - start))


def zero_crossing_frequency(samples, first, last, rate):
    """The frequency of a sine in samples[first:last] from its rising zero crossings,
    each placed between its two samples by linear interpolation; 0 without two."""
    crossings = []
    for k in range(max(first, 1), min(last, len(samples))):
        a, b = samples[k - 1], samples[k]
        if a < 0 <= b:
            crossings.append(k - 1 + a / (a - b))
    if len(crossings) < 2:
        return 0.0
    return (len(crossings) - 1) * rate / (crossings[-1] - crossings[0])


class SessionOnTheServer(ProgramTest):
    """somnivex --session FILE --sound plays the session through the sound server: the
    beat is heard on each channel."""

    SESSION = ("title Desktop beat\n"
               "length 1:00\n"
               "layer a binaural carrier 250 beat 6 level -10\n")

    def test_session_beat_per_channel(self):
        recording = self.play_session("beat.zsession", self.SESSION)
        _, _, _, _, heard = self.heard_per_ear(recording)
        self.assertAlmostEqual(heard[0], 247.0, delta=0.3, msg="left channel at %.3f Hz" % heard[0])
        self.assertAlmostEqual(heard[1], 253.0, delta=0.3, msg="right channel at %.3f Hz" % heard[1])
        self.assertAlmostEqual(heard[1] - heard[0], 6.0, delta=0.2, msg="a beat of %.3f Hz" % (heard[1] - heard[0]))


def strongest_frequency(samples, first, last, rate, low, high):
    """The frequency between `low` and `high` Hz with the most energy in
    samples[first:last] (Goertzel, a 1 Hz scan refined to 0.02 Hz)."""
    part = samples[first:last]

    def power(f):
        coeff = 2.0 * math.cos(2.0 * math.pi * f / rate)
        s1 = s2 = 0.0
        for x in part:
            s1, s2 = x + coeff * s1 - s2, s1
        return s1 * s1 + s2 * s2 - coeff * s1 * s2

    best = max((low + k for k in range(int(high - low) + 1)), key=power)
    return max((best - 1.0 + 0.02 * k for k in range(101)), key=power)


class ShippedSession(ProgramTest):
    """A shipped session chosen with --session: heard from the sound server with its
    beat on each channel, and its Session window shown above the main window in full
    screen."""

    WIND_DOWN = os.path.join(SESSIONS, "wind-down.zsession")
    SESSION_TITLE = r"^Session — Wind down$"

    def test_wind_down_beat_per_channel(self):
        # Wind down starts with a 10 Hz binaural beat on 200 Hz: 195 Hz on the left,
        # 205 Hz on the right, over pink noise and a pulse on 150 Hz.
        self.write_prefs(ACCEPTED)
        recording = desktop.Recording(self.session, os.path.join(self.home, "wind-down.wav"))
        self.start_somnivex("--session", self.WIND_DOWN, "--sound", "--volume", "100")
        self.main_window()

        left, right, start = self.heard_for(recording, 4.5, floor=20)
        rate = desktop.Recording.RATE
        # A second and a half well inside what was heard (the session fades in over 15 s).
        first, last = start + 2 * rate, start + 2 * rate + 3 * rate // 2
        heard = (strongest_frequency(left, first, last, rate, 185, 215),
                 strongest_frequency(right, first, last, rate, 185, 215))
        sys.stderr.write("heard %.2f Hz on the left, %.2f Hz on the right\n" % heard)
        self.assertAlmostEqual(heard[0], 195.0, delta=0.2, msg="left channel at %.2f Hz" % heard[0])
        self.assertAlmostEqual(heard[1], 205.0, delta=0.2, msg="right channel at %.2f Hz" % heard[1])

    def test_session_window_above_full_screen(self):
        self.write_prefs(ACCEPTED)
        self.start_somnivex("--session", self.WIND_DOWN, "--fullscreen")
        main, area = self.main_window()
        self.assertIn("_NET_WM_STATE_FULLSCREEN", desktop.prop(self.session, main, "_NET_WM_STATE"))
        desktop.activate(self.session, main)
        desktop.key(self.session, "t")
        window = self.window(self.SESSION_TITLE, 10)
        place = desktop.settled_geometry(self.session, window, steady=0.5)
        self.assertIsNotNone(place, "the Session window is not viewable")

        def on_top():
            stacking = desktop.ids(desktop.prop(self.session, None, "_NET_CLIENT_LIST_STACKING"))
            return window in stacking and main in stacking and stacking.index(window) > stacking.index(main)
        self.assertTrue(desktop.poll(on_top, 5), "the Session window is not above the full-screen main window")
        # The window has drawn its lanes: light lines and text in its middle, on black.
        # (Its own picture: Xvfb's screen shows a dialog that overlaps its parent as
        # black, whatever the dialog draws: seen with a plain Qt dialog too.)
        x, y, w, h = place
        middle = (w // 4, h // 4, w // 2, h // 2)
        lit = desktop.poll(lambda: desktop.grab(self.session, window).bbox(middle, floor=150), 5, 0.2)
        self.assertIsNotNone(lit, "the Session window drew no lanes")
        shot = desktop.grab(self.session, window)
        dark = sum(1 for px in range(middle[0], middle[0] + middle[2], 4)
                   for py in range(middle[1], middle[1] + middle[3], 4) if max(shot.pixel(px, py)) < 60)
        total = len(range(middle[0], middle[0] + middle[2], 4)) * len(range(middle[1], middle[1] + middle[3], 4))
        self.assertGreater(dark, 0.7 * total, "the Session window is not dark over the full-screen main window")
        self.assertIn("_NET_WM_STATE_FULLSCREEN", desktop.prop(self.session, main, "_NET_WM_STATE"),
                      "the main window left full screen")
        self.assertEqual(self.messages(), [], "a message came with the Session window")
        # Esc closes it; the main window stays as it was.
        desktop.activate(self.session, window)
        desktop.key(self.session, "Escape")
        self.assertTrue(desktop.poll(lambda: not desktop.windows_of(self.session, self.program.pid,
                                                                    self.SESSION_TITLE), 5),
                        "Esc did not close the Session window")
        self.assertIsNone(self.program.poll(), "somnivex ended (status %s)" % self.program.returncode)


class SoundServerGone(ProgramTest):
    """The sound server goes away while the tone plays: the switch goes back to
    "Sound On" and a message says so. The switch's label is read from the screen: the
    button's picture is the one it had at start, under "Sound On"."""

    def heard(self, recording):
        def sounding():
            left, right = desktop.read_wave(recording.path)
            return desktop.sounding_span(left, right) is not None
        return desktop.poll(sounding, 10, 0.2)

    def test_switch_and_message_when_the_server_goes(self):
        self.write_prefs(ACCEPTED)
        self.start_somnivex()
        main, (x, y, w, h) = self.main_window()
        button = (x + SOUND_BUTTON[0], y + SOUND_BUTTON[1], SOUND_BUTTON[2], SOUND_BUTTON[3])
        # The pointer rests on the drawing area, away from the bar's buttons.
        desktop.xdotool(self.session, "mousemove", str(x + w // 2), str(y + h // 2))
        desktop.activate(self.session, main)
        previous = [None]

        def steady_button():
            now = desktop.grab(self.session).crop(button)
            same = now == previous[0] and any(now)
            previous[0] = now
            return now if same else None

        sound_on = desktop.poll(steady_button, 10, 0.3)
        self.assertIsNotNone(sound_on, "the sound switch was not drawn")

        recording = desktop.Recording(self.session, os.path.join(self.home, "tone.wav"))
        desktop.key(self.session, "s")
        self.assertTrue(self.heard(recording), "Sound On played nothing")
        self.assertTrue(desktop.poll(lambda: desktop.grab(self.session).crop(button) != sound_on, 5, 0.2),
                        "the switch looks the same with the tone on")
        self.assertEqual(self.messages(), [], "a message came with Sound On")

        os.kill(self.session.pulseaudio_pid(), signal.SIGKILL)
        gone = time.monotonic()
        recording.stop()
        told = desktop.poll(self.messages, SERVER_GONE_LIMIT + 7, 0.1)
        took = time.monotonic() - gone
        self.assertIsNone(self.program.poll(), "somnivex ended when the sound server went away")
        with self.subTest("a message says the sound stopped"):
            self.assertTrue(told, "no message within %.0f s of the sound server going away"
                            % (SERVER_GONE_LIMIT + 7))
            self.assertLessEqual(took, SERVER_GONE_LIMIT, "the message came %.1f s after the server went away"
                                 % took)
        with self.subTest("the switch says \"Sound On\" again"):
            # Looked at as at the start: the main window active, the message behind.
            desktop.activate(self.session, main)
            back = desktop.poll(lambda: desktop.grab(self.session).crop(button) == sound_on, 2, 0.2)
            self.assertTrue(back, "the switch does not look as it did under \"Sound On\"")


class SessionSoundsOnTheServer(ProgramTest):
    """A session of the newer sounds played through the sound server: a negative beat
    puts the higher tone in the left ear, and a triangle carrier is heard as one (its
    peak sqrt(3) times its RMS, a sine's sqrt(2))."""

    SESSION = ("title Desktop triangle\n"
               "length 1:00\n"
               "layer a binaural carrier 250 beat -6 level -10 wave triangle\n")

    def test_negative_beat_and_triangle(self):
        recording = self.play_session("triangle.zsession", self.SESSION)
        left, right, first, last, heard = self.heard_per_ear(recording)
        self.assertAlmostEqual(heard[0], 253.0, delta=0.3, msg="left channel at %.3f Hz" % heard[0])
        self.assertAlmostEqual(heard[1], 247.0, delta=0.3, msg="right channel at %.3f Hz" % heard[1])
        for name, samples in (("left", left), ("right", right)):
            part = samples[first:last]
            rms = math.sqrt(sum(float(x) * x for x in part) / len(part))
            crest = max(abs(x) for x in part) / rms
            sys.stderr.write("%s: crest factor %.3f\n" % (name, crest))
            self.assertAlmostEqual(crest, math.sqrt(3), delta=0.06, msg="%s crest factor %.3f" % (name, crest))


# ---------------------------------------------------------------- full screen, and back

class FullScreenReturn(ProgramTest):
    def test_full_screen_start_escapes_to_maximised(self):
        # Leaving a full-screen start returns to the maximised start, not a small window.
        self.write_prefs(ACCEPTED)
        self.start_somnivex("--fullscreen")
        main, _ = self.main_window()
        self.assertTrue(desktop.poll(lambda: "_NET_WM_STATE_FULLSCREEN" in desktop.prop(self.session, main,
                                                                                     "_NET_WM_STATE"), 10))
        desktop.activate(self.session, main)
        desktop.key(self.session, "Escape")

        def maximised():
            state = desktop.prop(self.session, main, "_NET_WM_STATE")
            return ("_NET_WM_STATE_FULLSCREEN" not in state and "_NET_WM_STATE_MAXIMIZED_VERT" in state
                    and "_NET_WM_STATE_MAXIMIZED_HORZ" in state)
        self.assertTrue(desktop.poll(maximised, 10), "after Esc the window is [%s], with the client area %s"
                        % (desktop.prop(self.session, main, "_NET_WM_STATE"), desktop.geometry(self.session, main)))

    def test_bar_rows_show_the_grid_once_the_bar_hides(self):
        # D-Izozid started in full screen while the bar shows: once the bar hides, the
        # rows it covered show the grid drawn beneath it, not black.
        self.write_prefs(ACCEPTED)
        self.start_somnivex("--full-patterns", "--fullscreen", "--pattern", "d-izozid")
        main, area = self.main_window()
        x, y, w, h = area
        bar_rows = (x + 100, y, w - 200, 29)
        last = {}

        def grid_under_the_bar():
            picture = desktop.grab(self.session)
            # The grid's white lines; the bar's navy and its buttons are not white.
            lines = picture.bbox(bar_rows, channels=((200, 255), (200, 255), (200, 255)))
            navy = picture.bbox(bar_rows, channels=((0, 10), (0, 10), (118, 138)))
            last.update(lines=lines, navy=navy)
            return lines is not None and navy is None and lines[2] - lines[0] > w // 2

        # The bar hides 3 s after the last mouse movement.
        self.assertTrue(desktop.poll(grid_under_the_bar, 15, 0.5),
                        "the bar's rows %s: white lines %s, navy %s" % (bar_rows, last.get("lines"), last.get("navy")))
        time.sleep(2)
        self.assertTrue(grid_under_the_bar(), "the grid under the bar went black again")


def rms_db(samples):
    """The RMS of 16-bit samples, in dB below full scale."""
    power = sum(v * v for v in samples) / max(1, len(samples))
    return 10 * math.log10(max(power, 1e-9) / (32768.0 * 32768.0))


class SessionAtItsLevel(ProgramTest):
    """A session played with Sound On is heard from the sound server at the level its
    file gives: the null sink's monitor carries what `ztone session render` writes for
    the same span, within a decibel (not the tone's 20 % preset volume under it)."""

    SESSION = ("title Desktop level\n"
               "length 1:00\n"
               "layer tone  binaural   carrier 200 beat 8 level -14\n"
               "layer bed   noise      colour pink level -30\n"
               "layer pulse isochronic carrier 150 pulse 8 level -36\n")

    def test_heard_at_the_files_level(self):
        self.write_prefs(ACCEPTED)
        session = os.path.join(self.home, "level.zsession")
        with open(session, "w") as f:
            f.write(self.SESSION)
        rate = desktop.Recording.RATE
        rendered = os.path.join(self.home, "rendered.wav")
        desktop.run([os.environ["ZTONE_PROGRAM"], "session", "render", session, "-o", rendered, "--from", "1",
                     "--to", "4", "--rate", str(rate), "--bits", "16"], env=self.env(), timeout=60, check=True)
        file_left, file_right = desktop.read_wave(rendered)

        recording = desktop.Recording(self.session, os.path.join(self.home, "heard.wav"))
        # No --volume: the session's own volume, 100 % unless the user sets it.
        self.start_somnivex("--session", session, "--sound")
        self.main_window()
        left, right, start = self.heard_for(recording, 4.5, floor=20)
        # Seconds 1 to 4 of the session, as the render's span.
        first, last = start + rate, start + 4 * rate
        for name, heard, made in (("left", left[first:last], file_left), ("right", right[first:last], file_right)):
            heard_db, file_db = rms_db(heard), rms_db(made)
            sys.stderr.write("%s: heard %.2f dBFS, the file %.2f dBFS\n" % (name, heard_db, file_db))
            self.assertAlmostEqual(heard_db, file_db, delta=1.0,
                                   msg="the %s channel heard at %.2f dBFS, the render at %.2f dBFS"
                                   % (name, heard_db, file_db))


class SbgProgrammeOnTheServer(ProgramTest):
    """An SBaGen programme chosen with --session plays through the sound server as a
    session: `180+10/40` is heard at 185 Hz on the left and 175 Hz on the right (`+`
    puts the higher tone in the left ear)."""

    PROGRAMME = ("## Desktop programme\n"
                 "beat: 180+10/40\n"
                 "NOW beat\n"
                 "+00:01:00 beat\n")

    def test_programme_heard_per_ear(self):
        recording = self.play_session("beat.sbg", self.PROGRAMME)
        _, _, _, _, heard = self.heard_per_ear(recording)
        self.assertAlmostEqual(heard[0], 185.0, delta=0.3, msg="left channel at %.3f Hz" % heard[0])
        self.assertAlmostEqual(heard[1], 175.0, delta=0.3, msg="right channel at %.3f Hz" % heard[1])


class RecordingOnTheServer(ProgramTest):
    """A session with an audio layer, a FLAC recording made by ffmpeg at 44.1 kHz in a
    48 kHz session: heard from the sound server with the recording's tone in each ear.
    A recording cut short on its disk ends the session with a message naming it."""

    SESSION = ("title Desktop recording\n"
               "length 1:00\n"
               "layer voice audio file voice.flac level -6\n")

    def make_flac(self, path, seconds):
        # 330 Hz on the left, 495 Hz on the right.
        graph = ("sine=frequency=330:sample_rate=44100:duration={0}[l];"
                 "sine=frequency=495:sample_rate=44100:duration={0}[r];"
                 "[l][r]amerge=inputs=2[out]").format(seconds)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-filter_complex", graph, "-map", "[out]",
                        "-sample_fmt", "s16", path], check=True)

    def start_session(self, seconds):
        self.write_prefs(ACCEPTED)
        self.make_flac(os.path.join(self.home, "voice.flac"), seconds)
        session = os.path.join(self.home, "voice.zsession")
        with open(session, "w") as f:
            f.write(self.SESSION)
        return session

    def test_flac_recording_is_heard(self):
        session = self.start_session(30)
        recording = desktop.Recording(self.session, os.path.join(self.home, "session.wav"))
        self.start_somnivex("--session", session, "--sound", "--volume", "100")
        self.main_window()
        left, right, first, last, heard = self.heard_per_ear(recording)
        self.assertAlmostEqual(heard[0], 330.0, delta=0.3, msg="left channel at %.3f Hz" % heard[0])
        self.assertAlmostEqual(heard[1], 495.0, delta=0.3, msg="right channel at %.3f Hz" % heard[1])
        # At -6 dB of ffmpeg's sine (1/8 of full scale), within the sound server's resampling.
        peak = max(abs(v) for v in left[first:last])
        self.assertAlmostEqual(peak, 32767 / 8 * 10 ** (-6 / 20), delta=150, msg="a peak of %d" % peak)
        self.assertEqual(self.messages(), [], "a message came with the session")

    def test_cut_recording_ends_with_a_message(self):
        session = self.start_session(20)
        flac = os.path.join(self.home, "voice.flac")
        # About the first 2 s decode (heard up to the resampled segment that needs more,
        # 1.4 s in); the file's header still says 20 s.
        os.truncate(flac, os.path.getsize(flac) // 8)
        recording = desktop.Recording(self.session, os.path.join(self.home, "session.wav"))
        self.start_somnivex("--session", session, "--sound", "--volume", "100")
        self.main_window()
        self.assertEqual(self.messages(), [], "the session was refused when chosen")
        told = desktop.poll(self.messages, 20, 0.2)
        # What the device was handed before the failure reaches the recording.
        time.sleep(1.0)
        left, right = recording.stop()
        self.assertTrue(told, "no message when the recording failed")
        self.assertIsNone(self.program.poll(), "somnivex ended (status %s)" % self.program.returncode)
        span = desktop.sounding_span(left, right, floor=200)
        self.assertIsNotNone(span, "the recording was not heard before it failed")
        heard = (span[1] - span[0]) / desktop.Recording.RATE
        self.assertGreater(heard, 1.0, "heard for %.1f s only" % heard)
        self.assertLess(heard, 4.0, "heard for %.1f s: the session did not end where the file did" % heard)


if __name__ == "__main__":
    unittest.main(verbosity=2, warnings="ignore")
