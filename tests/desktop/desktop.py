#!/usr/bin/env python3
"""The desktop a desktop test runs on: an X server (Xvfb, 1920 x 1080 x 24), the
openbox window manager and a private PulseAudio server whose default sink is a null
sink, "somnivex_test", recorded from its monitor. Each test has a desktop of its own,
so that tests run side by side: the X server picks a free display itself, and
nothing is shared or the user's: the servers get their own HOME, runtime folder
(the sound server's socket) and no D-Bus, inside the session folder.

    desktop.py start SESSION    starts the three servers, writes SESSION/env
    desktop.py stop SESSION     ends them, and anything a test left running
    desktop.py stop-all FOLDER  stops every session in FOLDER

Each server's process id is kept in SESSION/*.pid; every program a test starts
registers its id in SESSION/procs/, so that `stop` ends whatever a failed test left
behind. The module also holds what the tests use to look at and drive the desktop:
windows (xdotool, xprop, xwininfo), screen grabs (xwd) and recordings (parec).
"""

import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

SINK = "somnivex_test"
SCREEN = (1920, 1080)


def poll(condition, timeout, interval=0.1):
    """Calls `condition` until it returns something true or `timeout` seconds have
    passed; returns its last result."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result or time.monotonic() >= deadline:
            return result
        time.sleep(interval)


def run(args, env=None, timeout=30, check=False):
    """Runs a short command, returns (status, stdout)."""
    done = subprocess.run(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout, text=True, errors="replace")
    if check and done.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(args), done.returncode, done.stderr.strip()))
    return done.returncode, done.stdout


# ---------------------------------------------------------------- the session

class Session:
    """The servers' settings, read back from SESSION/env."""

    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        self.values = {}
        path = os.path.join(self.folder, "env")
        if os.path.exists(path):
            with open(path) as f:
                for line in f:
                    key, _, value = line.rstrip("\n").partition("=")
                    if key:
                        self.values[key] = value

    def __getitem__(self, key):
        return self.values[key]

    def env(self, **extra):
        """The environment of a program run on this desktop: the session's X display
        and sound server, Qt on X11, SDL choosing its own audio driver."""
        env = dict(os.environ)
        for key in ("QT_QPA_PLATFORM", "SDL_AUDIODRIVER", "WAYLAND_DISPLAY", "SESSION_MANAGER"):
            env.pop(key, None)
        env.update(self.values)
        env["QT_QPA_PLATFORM"] = "xcb"
        env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:"
        env["TMPDIR"] = self["SOMNIVEX_DESKTOP_TMP"]
        env.update(extra)
        return env

    def register(self, pid, name):
        """Notes a process a test started, for `stop` to end if the test cannot."""
        procs = os.path.join(self.folder, "procs")
        os.makedirs(procs, exist_ok=True)
        with open(os.path.join(procs, "%d.pid" % pid), "w") as f:
            f.write("%d %s\n" % (pid, name))

    def unregister(self, pid):
        try:
            os.unlink(os.path.join(self.folder, "procs", "%d.pid" % pid))
        except FileNotFoundError:
            pass

    # The sound server can be ended by a test.
    def pulseaudio_pid(self):
        return read_pid(os.path.join(self.folder, "pulseaudio.pid"))


def read_pid(path):
    try:
        with open(path) as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def process_name(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return os.path.basename(f.read().split(b"\0")[0].decode(errors="replace"))
    except OSError:
        return None


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().split(") ")[-1].split()[0] != "Z"
    except OSError:
        return False


def end_process(pid, name, grace=5.0):
    """SIGTERM, then SIGKILL, to `pid` when it still runs the program `name`."""
    found = process_name(pid)
    if found is None or (name and found != name):
        return
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            return
        if poll(lambda: not alive(pid), wait, 0.05):
            return


def spawn(args, env, log, session=None, pass_fds=()):
    """Starts a long-running process in a session of its own, its output in `log`;
    registered with `session` when given."""
    with open(log, "ab") as out:
        proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                start_new_session=True, pass_fds=pass_fds)
    if session is not None:
        session.register(proc.pid, os.path.basename(args[0]))
    return proc


def start_pulseaudio(folder, env):
    """Starts the private sound server and waits until it answers; returns its pid."""
    env = dict(env)
    env.pop("DISPLAY", None)  # no X11 modules, no D-Bus autolaunch through X
    env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:"
    # No pid file: a server killed by a test may linger as a zombie until something
    # reaps it, and a new server would take its pid file for a running daemon.
    proc = spawn(["pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no", "--exit-idle-time=-1", "--disallow-exit",
                  "--log-target=stderr", "-L", "module-null-sink sink_name=%s" % SINK,
                  "-L", "module-native-protocol-unix auth-anonymous=1"],
                 env, os.path.join(folder, "pulseaudio.log"))
    with open(os.path.join(folder, "pulseaudio.pid"), "w") as f:
        f.write("%d\n" % proc.pid)
    if not poll(lambda: proc.poll() is None and run(["pactl", "info"], env=env)[0] == 0, 30, 0.2):
        raise RuntimeError("the sound server did not start: see %s" % os.path.join(folder, "pulseaudio.log"))
    run(["pactl", "set-default-sink", SINK], env=env, check=True)
    return proc.pid


def start(folder):
    folder = os.path.abspath(folder)
    if os.path.isdir(folder):
        stop(folder)
        shutil.rmtree(folder, ignore_errors=True)
    home = os.path.join(folder, "home")
    os.makedirs(home)
    scratch = os.path.join(folder, "tmp")
    os.makedirs(scratch)
    # The sound server's socket path must fit in a sockaddr_un (108 bytes).
    runtime = os.path.join(folder, "run")
    if len(runtime) > 80:
        runtime = tempfile.mkdtemp(prefix="somnivex-desktop-")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    os.chmod(runtime, 0o700)
    values = {
        "SOMNIVEX_DESKTOP_HOME": home,
        "SOMNIVEX_DESKTOP_TMP": scratch,
        "XDG_RUNTIME_DIR": runtime,
        "PULSE_RUNTIME_PATH": os.path.join(runtime, "pulse"),
        "PULSE_SERVER": "unix:" + os.path.join(runtime, "pulse", "native"),
    }
    env = dict(os.environ)
    for key in ("DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER", "PULSE_COOKIE"):
        env.pop(key, None)
    env.update(values)
    env["HOME"] = home
    env["XDG_CONFIG_HOME"] = os.path.join(home, ".config")
    env["TMPDIR"] = scratch
    env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:"

    # The X server picks a free display and writes its number to the pipe.
    read_end, write_end = os.pipe()
    xvfb = spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SCREEN,
                  "-nolisten", "tcp", "-noreset"], env, os.path.join(folder, "xvfb.log"), pass_fds=(write_end,))
    os.close(write_end)
    with open(os.path.join(folder, "xvfb.pid"), "w") as f:
        f.write("%d\n" % xvfb.pid)
    number = b""
    deadline = time.monotonic() + 30
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([read_end], [], [], 0.5)
        if ready:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
    os.close(read_end)
    if not number.strip():
        raise RuntimeError("the X server did not start: see %s" % os.path.join(folder, "xvfb.log"))
    values["DISPLAY"] = ":" + number.decode().strip()
    env["DISPLAY"] = values["DISPLAY"]

    openbox = spawn(["openbox"], env, os.path.join(folder, "openbox.log"))
    with open(os.path.join(folder, "openbox.pid"), "w") as f:
        f.write("%d\n" % openbox.pid)
    if not poll(lambda: "window id" in run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env)[1], 30, 0.2):
        raise RuntimeError("the window manager did not start: see %s" % os.path.join(folder, "openbox.log"))

    start_pulseaudio(folder, env)

    with open(os.path.join(folder, "env"), "w") as f:
        for key, value in values.items():
            f.write("%s=%s\n" % (key, value))
    print("desktop on %s, sound server at %s" % (values["DISPLAY"], values["PULSE_SERVER"]))


def stop(folder):
    folder = os.path.abspath(folder)
    procs = os.path.join(folder, "procs")
    if os.path.isdir(procs):
        for entry in os.listdir(procs):
            path = os.path.join(procs, entry)
            try:
                with open(path) as f:
                    pid, name = f.read().split()[:2]
                end_process(int(pid), name, grace=2.0)
            except (OSError, ValueError):
                pass
            os.unlink(path)
    for name, program in (("pulseaudio", "pulseaudio"), ("openbox", "openbox"), ("xvfb", "Xvfb")):
        path = os.path.join(folder, name + ".pid")
        pid = read_pid(path)
        if pid:
            end_process(pid, program)
        if os.path.exists(path):
            os.unlink(path)
    session = Session(folder)
    runtime = session.values.get("XDG_RUNTIME_DIR", "")
    if runtime and not runtime.startswith(folder + os.sep):
        shutil.rmtree(runtime, ignore_errors=True)



def own_desktop(test, folder):
    """Starts a desktop of its own in `folder` for the unittest case `test`, ended when
    the case ends (also when starting it fails): its Session."""
    try:
        start(folder)
    except Exception:
        stop(folder)
        raise
    test.addCleanup(stop, folder)
    return Session(folder)

def stop_all(base):
    """Stops every session in the folder `base`: what tests ended before their own
    cleanup (a timeout, say) left running."""
    if os.path.isdir(base):
        for entry in sorted(os.listdir(base)):
            if os.path.isfile(os.path.join(base, entry, "env")):
                stop(os.path.join(base, entry))


# ---------------------------------------------------------------- windows

def xdotool(session, *args):
    status, out = run(["xdotool"] + list(args), env=session.env())
    return out.split() if status == 0 else []


def windows_of(session, pid, name=None):
    """The visible windows of process `pid`, optionally those whose title matches the
    regular expression `name`."""
    args = ["search", "--all", "--onlyvisible", "--pid", str(pid)]
    if name:
        args += ["--name", name]
    return [int(w) for w in xdotool(session, *args)]


def window_name(session, window):
    status, out = run(["xdotool", "getwindowname", str(window)], env=session.env())
    return out.strip() if status == 0 else None


def geometry(session, window):
    """The client area of `window` on the screen: (x, y, width, height)."""
    status, out = run(["xwininfo", "-id", str(window)], env=session.env())
    if status != 0:
        return None
    values = {}
    for key, field in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                       ("w", "Width"), ("h", "Height")):
        m = re.search(r"^\s*%s:\s*(-?\d+)" % re.escape(field), out, re.M)
        if not m:
            return None
        values[key] = int(m.group(1))
    if "IsViewable" not in out:
        return None
    return values["x"], values["y"], values["w"], values["h"]


def settled_geometry(session, window, steady=1.0, timeout=20):
    """The window's client area once it has kept the same place and size for
    `steady` seconds."""
    last = [None, time.monotonic()]

    def still():
        now = geometry(session, window)
        if now != last[0]:
            last[0], last[1] = now, time.monotonic()
            return None
        return now if now and time.monotonic() - last[1] >= steady else None

    return poll(still, timeout, 0.1) or last[0]


def prop(session, window, name):
    """The text of a window property as xprop prints it; empty when it is not set."""
    args = ["xprop"] + (["-root"] if window is None else ["-id", str(window)]) + [name]
    status, out = run(args, env=session.env())
    if status != 0 or "not found" in out or "no such atom" in out:
        return ""
    return out.split("=", 1)[1].strip() if "=" in out else out.strip()


def ids(text):
    return [int(v, 16) for v in re.findall(r"0x[0-9a-fA-F]+", text)]


def activate(session, window):
    """Gives `window` the keyboard, so that xdotool's keys (XTEST, as a user's) reach it."""
    run(["xdotool", "windowactivate", "--sync", str(window)], env=session.env(), timeout=10)
    run(["xdotool", "windowfocus", "--sync", str(window)], env=session.env(), timeout=10)


def key(session, *keys):
    run(["xdotool", "key", "--delay", "50"] + list(keys), env=session.env())


def click(session, window, x, y, button=1):
    run(["xdotool", "mousemove", "--window", str(window), str(x), str(y), "click", str(button)], env=session.env())


# ---------------------------------------------------------------- the screen

class Grab:
    """A picture of the whole screen, from `xwd -root`: true colour, 24 or 32 bits a
    pixel."""

    def __init__(self, data):
        header = struct.unpack(">25I", data[:100])
        (header_size, _, _, _, self.width, self.height, _, byte_order, _, _, _, bits_per_pixel,
         self.stride, _, red, green, blue, _, _, ncolors) = header[:20]
        if bits_per_pixel not in (24, 32):
            raise ValueError("xwd gave %d bits per pixel (header %s)" % (bits_per_pixel, header))
        self.step = bits_per_pixel // 8
        self.pixels = data[header_size + 12 * ncolors:]

        # Where each colour's byte sits in a pixel's bytes.
        def offset(mask):
            shift = (mask & -mask).bit_length() - 1
            return shift // 8 if byte_order == 0 else self.step - 1 - shift // 8

        self.offsets = (offset(red), offset(green), offset(blue))

    def pixel(self, x, y):
        base = y * self.stride + self.step * x
        return tuple(self.pixels[base + o] for o in self.offsets)

    def _rows(self, rect):
        x, y, w, h = rect
        x0, x1 = max(0, x), min(self.width, x + w)
        for row in range(max(0, y), min(self.height, y + h)):
            base = row * self.stride
            yield row, x0, self.pixels[base + self.step * x0: base + self.step * x1]

    def crop(self, rect):
        """The pixels of `rect`, row after row, for comparing two pictures."""
        return b"".join(line for _, _, line in self._rows(rect))

    def bbox(self, rect, channels=None, floor=40):
        """The bounding box (x0, y0, x1, y1, inclusive) of the pixels in `rect` that are
        not black (some colour above `floor`), or, with `channels` ((low, high) per
        red, green, blue, or None), of the pixels whose colours all lie in their
        ranges; None when there is none."""
        tables = []
        for k in range(3):
            if channels is None:
                table = bytes(1 if v > floor else 0 for v in range(256))
            elif channels[k] is None:
                table = None
            else:
                low, high = channels[k]
                table = bytes(1 if low <= v <= high else 0 for v in range(256))
            tables.append(table)
        box = None
        for row, x0, line in self._rows(rect):
            mask = None
            for k in range(3):
                if tables[k] is None:
                    continue
                part = int.from_bytes(line[self.offsets[k]::self.step].translate(tables[k]), "big")
                if mask is None:
                    mask = part
                else:
                    mask = (mask | part) if channels is None else (mask & part)
            if not mask:
                continue
            count = len(line) // self.step
            flags = mask.to_bytes(count, "big")
            first = count - len(flags.lstrip(b"\0"))
            last = len(flags.rstrip(b"\0")) - 1
            a, b = x0 + first, x0 + last
            box = (a, row, b, row) if box is None else (min(box[0], a), box[1], max(box[2], b), row)
        return box


def grab(session, window=None):
    """The whole screen, or with `window` that window's own picture as the X server
    holds it."""
    where = ["-root"] if window is None else ["-id", str(window)]
    done = subprocess.run(["xwd"] + where + ["-silent"], env=session.env(), stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=30)
    if done.returncode != 0:
        raise RuntimeError("xwd failed: " + done.stderr.decode(errors="replace"))
    return Grab(done.stdout)


# ---------------------------------------------------------------- sound

class Recording:
    """Records the null sink's monitor into a WAVE file (16-bit stereo, 44100 Hz)
    until stopped."""

    RATE = 44100

    def __init__(self, session, path):
        self.session = session
        self.path = path
        self.proc = spawn(["parec", "-d", SINK + ".monitor", "--file-format=wav", "--format=s16le",
                           "--rate=%d" % self.RATE, "--channels=2", "--latency-msec=20", path],
                          session.env(), path + ".log", session)
        # Recording has begun once the file holds more than its header.
        if not poll(lambda: os.path.exists(path) and os.path.getsize(path) > 4096, 20, 0.05):
            raise RuntimeError("parec did not record: see %s.log" % path)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.session.unregister(self.proc.pid)
        return read_wave(self.path)


def read_wave(path):
    """The frames of a 16-bit stereo WAVE file as (left, right) lists; the data chunk
    is taken to the end of the file, whatever its header says."""
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(b"data", 12)
    if at < 0:
        return [], []
    samples = data[at + 8:]
    samples = samples[: len(samples) // 4 * 4]
    values = struct.unpack("<%dh" % (len(samples) // 2), samples)
    return list(values[0::2]), list(values[1::2])


def sounding_span(left, right, floor=2):
    """The first and last frame where either channel reaches `floor`; None when silent."""
    first = next((k for k in range(len(left)) if abs(left[k]) >= floor or abs(right[k]) >= floor), None)
    if first is None:
        return None
    last = next(k for k in range(len(left) - 1, -1, -1) if abs(left[k]) >= floor or abs(right[k]) >= floor)
    return first, last


def gaps(channels, rate, shortest_ms=1.0, floor=2):
    """The gaps of a recorded sound, `channels` a list of sample lists (one a channel):
    between the first and the last frame where some channel reaches `floor`, the runs
    of at least `shortest_ms` where every channel stays below `floor` (silence, as a
    sound server left without samples plays), or where one frame repeats (a held
    value, as a driver that repeats its last buffer plays). A tone that plays on does
    neither for a millisecond. Returns a list of (start frame, length in frames)."""
    frames = list(zip(*channels))
    quiet = [all(abs(v) < floor for v in frame) for frame in frames]
    first = next((k for k in range(len(frames)) if not quiet[k]), None)
    if first is None:
        return []
    last = next(k for k in range(len(frames) - 1, -1, -1) if not quiet[k])
    shortest = max(2, int(rate * shortest_ms / 1000))
    found = []

    def runs(same):
        begin = first
        for k in range(first + 1, last + 2):
            if k > last or not same(k):
                if k - begin >= shortest:
                    found.append((begin, k - begin))
                begin = k

    runs(lambda k: quiet[k] and quiet[k - 1])
    runs(lambda k: not quiet[k] and frames[k] == frames[k - 1])
    return sorted(found)


def main(argv):
    if len(argv) != 3 or argv[1] not in ("start", "stop", "stop-all"):
        print("usage: desktop.py start|stop SESSION, or desktop.py stop-all FOLDER", file=sys.stderr)
        return 2
    if argv[1] == "stop-all":
        stop_all(argv[2])
        return 0
    if argv[1] == "start":
        try:
            start(argv[2])
        except Exception as error:  # the servers that did start are ended again
            print("desktop.py: %s" % error, file=sys.stderr)
            stop(argv[2])
            return 1
    else:
        stop(argv[2])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
