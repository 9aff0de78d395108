#!/usr/bin/env python3
"""The program as a citizen of the desktop, on a desktop of desktop.py with a private
session bus of its own: the X screen saver kept off while a pattern runs, the
requests a stand-in portal and screen saver service see (somnivex-standin-services),
and the media player as `playerctl` shows and drives it.

Run by ctest (label `desktop`):
    SOMNIVEX_DESKTOP_SESSIONS=DIR SOMNIVEX_PROGRAM=... SOMNIVEX_STANDIN=... dbus_scenarios.py Class.test
"""

import ctypes
import os
import subprocess
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop  # noqa: E402
import scenarios  # noqa: E402

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=%s</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
"""


class TScreenSaverInfo(ctypes.Structure):
    _fields_ = [("window", ctypes.c_ulong), ("state", ctypes.c_int), ("kind", ctypes.c_int),
                ("til_or_since", ctypes.c_ulong), ("idle", ctypes.c_ulong), ("eventMask", ctypes.c_ulong)]


def screen_saver_state(display):
    """What XScreenSaverQueryInfo says of the X screen saver: "off", "on" or
    "disabled"."""
    xlib = ctypes.CDLL("libX11.so.6")
    xss = ctypes.CDLL("libXss.so.1")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xss.XScreenSaverQueryInfo.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(TScreenSaverInfo)]
    handle = xlib.XOpenDisplay(display.encode())
    if not handle:
        raise RuntimeError("cannot open the display %s" % display)
    try:
        info = TScreenSaverInfo()
        if not xss.XScreenSaverQueryInfo(handle, xlib.XDefaultRootWindow(handle), ctypes.byref(info)):
            raise RuntimeError("the X server has no MIT-SCREEN-SAVER extension")
        return {0: "off", 1: "on", 3: "disabled"}.get(info.state, str(info.state))
    finally:
        xlib.XCloseDisplay(handle)


class BusTest(scenarios.ProgramTest):
    """A program test with a private session bus (dbus-daemon) that the program and
    the stand-ins share."""

    def setUp(self):
        super().setUp()
        folder = os.path.join(self.session.folder, "bus")
        os.makedirs(folder, exist_ok=True)
        config = os.path.join(folder, "bus.conf")
        with open(config, "w") as f:
            # The socket's path must fit in a sockaddr_un: in the short runtime folder.
            f.write(BUS_CONFIG % self.session["XDG_RUNTIME_DIR"])
        status, out = desktop.run(["dbus-daemon", "--config-file=" + config, "--fork", "--print-address=1", "--print-pid=1"],
                                  env=self.session.env(), check=True)
        lines = out.split()
        self.bus = lines[0]
        pid = int(lines[1])
        self.session.register(pid, "dbus-daemon")
        self.addCleanup(desktop.end_process, pid, "dbus-daemon")

    def env(self):
        env = super().env()
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus
        return env

    def start_stand_ins(self, *args):
        proc = self.start(os.environ["SOMNIVEX_STANDIN"], args, "standin")
        if not desktop.poll(lambda: "ready" in self.stand_in_events(), 10, 0.1):
            self.fail("the stand-in services did not start")
        return proc

    def stand_in_events(self):
        with open(os.path.join(self.home, "standin.log"), errors="replace") as f:
            return [line.strip() for line in f if line.strip()]

    def sees(self, event, timeout=10):
        """Waits until the stand-ins have seen an event that begins with `event`."""
        found = desktop.poll(lambda: [e for e in self.stand_in_events() if e.startswith(event)], timeout, 0.1)
        self.assertTrue(found, "the stand-ins never saw %r; they saw %s" % (event, self.stand_in_events()))

    def click_sound(self, main):
        x, y, w, h = scenarios.SOUND_BUTTON
        desktop.click(self.session, main, x + w // 2, y + h // 2)


class ScreenAndSleep(BusTest):
    def test_screen_saver_stays_off_during_a_run(self):
        # No service on the bus: the X screen saver itself is suspended.
        desktop.run(["xset", "s", "3", "0"], env=self.session.env(), check=True)
        display = self.session["DISPLAY"]
        self.write_prefs(scenarios.ACCEPTED)
        self.start_somnivex("--pattern", "rured-uzo")
        self.main_window()
        states = []
        for _ in range(12):
            desktop.poll(lambda: False, 0.5)
            states.append(screen_saver_state(display))
        self.assertNotIn("on", states, "the X screen saver came on during the run (every 0.5 s: %s)" % states)
        desktop.key(self.session, "Escape")
        came = desktop.poll(lambda: screen_saver_state(display) == "on", 15, 0.3)
        self.assertTrue(came, "the X screen saver did not come back after Stop")

    def test_stand_ins_see_the_requests(self):
        self.start_stand_ins()
        self.write_prefs(scenarios.ACCEPTED)
        self.start_somnivex("--pattern", "zorad-7")
        main, _ = self.main_window()
        self.sees("inhibit 8 x11:%x " % main)
        desktop.key(self.session, "Escape")
        self.sees("close 8")
        self.click_sound(main)
        self.sees("inhibit 4 x11:%x " % main)
        self.click_sound(main)
        self.sees("close 4")
        events = [e for e in self.stand_in_events() if e != "ready"]
        self.assertEqual([e.split()[0] + " " + e.split()[1] for e in events],
                         ["inhibit 8", "close 8", "inhibit 4", "close 4"], events)
        # Nothing is held once the program has been killed.
        self.click_sound(main)
        self.sees("inhibit 4", 10)
        self.program.kill()
        self.program.wait()
        self.sees("dropped 4")


class MediaKeys(BusTest):
    def playerctl(self, *args):
        status, out = desktop.run(["playerctl", "-p", "somnivex"] + list(args), env=self.env())
        return out.strip() if status == 0 else None

    def sink_inputs(self):
        return desktop.run(["pactl", "list", "short", "sink-inputs"], env=self.env())[1].strip()

    def test_playerctl_shows_and_drives_a_session(self):
        self.write_prefs(scenarios.ACCEPTED)
        self.start_somnivex("--session", os.path.join(scenarios.SESSIONS, "wind-down.zsession"))
        self.main_window()
        self.assertTrue(desktop.poll(lambda: self.playerctl("status") == "Stopped", 10, 0.2),
                        "playerctl does not see the program: %s" % self.playerctl("status"))
        self.assertEqual(self.playerctl("metadata", "title"), "Wind down")
        self.assertEqual(self.playerctl("metadata", "mpris:length"), str(20 * 60 * 1000000))
        # The null sink's monitor recorded, as a listener's ears.
        recording = desktop.Recording(self.session, os.path.join(self.home, "played.wav"))
        self.addCleanup(recording.stop)
        self.playerctl("play")
        self.assertTrue(desktop.poll(lambda: self.playerctl("status") == "Playing", 5, 0.2))
        self.assertTrue(desktop.poll(lambda: self.sink_inputs(), 5, 0.2), "the sound server plays nothing")
        first = float(self.playerctl("position"))
        desktop.poll(lambda: False, 1.5)
        second = float(self.playerctl("position"))
        self.assertGreater(second - first, 1.0, "the position does not move: %s, then %s" % (first, second))
        self.playerctl("position", "600")
        self.assertTrue(desktop.poll(lambda: 600 <= float(self.playerctl("position")) < 605, 5, 0.2),
                        "the session was not moved to 10:00: %s" % self.playerctl("position"))
        self.playerctl("play-pause")
        self.assertTrue(desktop.poll(lambda: self.playerctl("status") == "Paused", 5, 0.2))
        self.assertTrue(desktop.poll(lambda: not self.sink_inputs(), 5, 0.2),
                        "the sound server still plays: %s" % self.sink_inputs())
        paused = float(self.playerctl("position"))
        desktop.poll(lambda: False, 1.0)
        self.assertEqual(float(self.playerctl("position")), paused, "the position moves while paused")
        left, right = recording.stop()
        self.assertIsNotNone(desktop.sounding_span(left, right, floor=2), "nothing was heard while it played")


if __name__ == "__main__":
    unittest.main(verbosity=2, warnings="ignore")
