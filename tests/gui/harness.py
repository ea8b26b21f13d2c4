"""Drives GUI programs in the X server the test runs in (xvfb-run): starts them, finds their windows
with xdotool, sends keys and close requests, reads the screenshots they write."""
import atexit
import ctypes
import ctypes.util
import os
import queue
import shutil
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import zlib

BIN = os.environ["ZARNIK_BIN"] + "/bin"
# The programs a test starts meet through the hand-off socket in the runtime folder: one of their
# own keeps them from handing their requests to an instance another test (or the desktop) runs.
os.environ["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="zarnik-run-")
atexit.register(shutil.rmtree, os.environ["XDG_RUNTIME_DIR"], True)
SHOTS = os.environ.get("ZARNIK_GUI_SHOTS", os.getcwd())
APP_CLASS = "com.velmora.zarnik"


class Program:
    """A started program whose standard output lines can be awaited."""

    def __init__(self, args, env=None, cwd=None):
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                                     cwd=cwd)
        self.lines = queue.Queue()
        # Standard error is read as it comes too: a full pipe would stall the program, and a program
        # that dies early is reported with what it said.
        self.errors = []
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._read_errors, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put((time.monotonic(), line.rstrip("\n")))

    def _read_errors(self):
        for line in self.proc.stderr:
            self.errors.append(line.rstrip("\n"))

    def wait_line(self, prefix, timeout=60.0):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no line starting with {prefix!r} within {timeout} s")
            try:
                _, line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line.startswith(prefix):
                return line

    def drain(self):
        out = []
        while True:
            try:
                out.append(self.lines.get_nowait()[1])
            except queue.Empty:
                return out

    def wait_exit(self, timeout=30.0):
        return self.proc.wait(timeout=timeout)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30).stdout.strip()


def windows(name_class=APP_CLASS):
    out = xdotool("search", "--onlyvisible", "--class", name_class)
    return [int(w) for w in out.split()] if out else []


def wait_windows(count, program, timeout=60.0):
    """The program's windows once there are count of them; fails at once if the program ends."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = windows()
        if len(found) == count:
            return found
        if program.proc.poll() is not None:
            time.sleep(0.2)  # let the reader take the last lines
            raise AssertionError(f"the program ended with {program.proc.returncode} before showing {count} "
                                 f"windows; its standard error:\n" + "\n".join(program.errors[-40:]))
        time.sleep(0.05)
    raise AssertionError(f"expected {count} windows, found {len(windows())}; the program's standard error:\n"
                         + "\n".join(program.errors[-40:]))


def window_titled(wanted, timeout=30.0):
    """The program's window with this title, once there is one."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for window in windows():
            if title(window) == wanted:
                return window
        time.sleep(0.05)
    raise AssertionError(f"no window titled {wanted!r}; titles: {[title(w) for w in windows()]}")


def geometry(window):
    """(x, y, width, height) of a window."""
    out = xdotool("getwindowgeometry", "--shell", str(window))
    values = dict(line.split("=", 1) for line in out.splitlines())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


def origin(window):
    """Where the window's own area (inside any frame a window manager put around it) lies on the
    screen: the origin of its screenshots and of the positions it reports."""
    out = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True, timeout=30).stdout
    values = dict(line.strip().split(":", 1) for line in out.splitlines() if line.strip().startswith("Absolute"))
    return int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])


def title(window):
    return xdotool("getwindowname", str(window))


def properties(window, *names):
    """The X properties of a window as xprop prints them."""
    return subprocess.run(["xprop", "-id", str(window), *names], capture_output=True, text=True,
                          timeout=30).stdout


def key(window, name):
    xdotool("windowfocus", "--sync", str(window))
    xdotool("key", name)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def _x11():
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                    ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
    x11.XDeleteProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def set_resources(text):
    """Sets the X resources (the root window's RESOURCE_MANAGER), as xrdb does, and returns the
    function that removes them. The connection stays open until then, so that the property outlives
    this call even on a server that resets when its last client leaves."""
    x11 = _x11()
    display = x11.XOpenDisplay(None)
    root, name = x11.XDefaultRootWindow(display), x11.XInternAtom(display, b"RESOURCE_MANAGER", 0)
    data = text.encode()
    x11.XChangeProperty(display, root, name, 31, 8, 0, data, len(data))  # 31: STRING, 0: replace
    x11.XFlush(display)

    def remove():
        x11.XDeleteProperty(display, root, name)
        x11.XCloseDisplay(display)
    return remove


def close(window):
    """Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW)."""
    x11 = _x11()
    display = x11.XOpenDisplay(None)
    event = _Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def read_png(path):
    """(width, height, rows of RGBA tuples) of an 8-bit RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert (depth, colour) == (8, 6), "only 8-bit RGBA"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, rows, previous = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up, corner = previous[i], previous[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x * 4:x * 4 + 4]) for x in range(width)])
        previous = line
    return width, height, rows


def wait_file(path, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            time.sleep(0.2)  # let the writer finish
            return path
        time.sleep(0.05)
    raise AssertionError(f"{path} was not written")


def read_report(path):
    """The items of the program's UI report (ZARNIK_UI_REPORT): one dict a line."""
    import json
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def wait_item(path, timeout=30.0, where=None, **match):
    """The first report item whose fields equal the given ones (and for which where, when given,
    is true), once the report lists it."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path):
            for item in read_report(path):
                if all(item.get(k) == v for k, v in match.items()) and (where is None or where(item)):
                    return item
        time.sleep(0.05)
    raise AssertionError(f"no report item with {match} within {timeout} s")


def slow_zip(archive, member, megabytes=40):
    """A ZIP of one bzip2 entry of random base64 text, some seconds to decode whatever the machine:
    a stored entry of any size that fits a test is copied out in a fraction of a second. The entry's
    bytes."""
    import base64
    text = base64.encodebytes(os.urandom(megabytes * 3 << 18))
    folder = tempfile.mkdtemp()
    try:
        with open(os.path.join(folder, member), "wb") as f:
            f.write(text)
        subprocess.run(["7zz", "a", "-bd", "-tzip", "-mm=BZip2", "-mx=1", archive, member], cwd=folder, check=True,
                       capture_output=True, timeout=120)
    finally:
        shutil.rmtree(folder, True)
    return text


def shim_opener(folder, env):
    """Puts an xdg-open first on env's PATH that writes each call's arguments as a line of a file
    and opens nothing; the file's path."""
    bin_folder, log = os.path.join(folder, "shim-bin"), os.path.join(folder, "opened.txt")
    os.makedirs(bin_folder, exist_ok=True)
    script = os.path.join(bin_folder, "xdg-open")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{log}"\n')
    os.chmod(script, 0o755)
    env["PATH"] = bin_folder + os.pathsep + env.get("PATH", "")
    return log


def wait_gone(path, timeout=10.0, **match):
    """Returns once the report lists no item whose fields equal the given ones."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if not any(all(item.get(k) == v for k, v in match.items()) for item in read_report(path)):
            return
        time.sleep(0.05)
    raise AssertionError(f"a report item with {match} still shown after {timeout} s")


def steady_item(path, timeout=30.0, **match):
    """The report item once two readings a moment apart agree: a dialog places itself by the size it
    measured in its first frames, so a first reading can be where it no longer is."""
    found = wait_item(path, timeout, **match)
    while True:
        time.sleep(0.15)
        again = wait_item(path, timeout, **match)
        if again == found:
            return found
        found = again


def click(item, button=1, times=1):
    """Clicks at the centre of a report item, as a person would (twice quickly: a double click)."""
    xdotool("mousemove", "--sync", str(item["x"] + item["w"] // 2), str(item["y"] + item["h"] // 2))
    xdotool("click", "--repeat", str(times), "--delay", "80", str(button))


def press_and_drag(start, end, steps=12, release=True, started=None):
    """Presses the left button at start (x, y), moves by small steps (the toolkit sees a drag once the
    pointer has travelled a few pixels, a frame later) to end, and lets go there unless told not to.
    started, if given, is called once the pointer has travelled those first pixels."""
    xdotool("mousemove", "--sync", str(start[0]), str(start[1]))
    xdotool("mousedown", "1")
    time.sleep(0.15)
    for i in range(1, 5):
        xdotool("mousemove", str(start[0] + 3 * i), str(start[1]))
        time.sleep(0.1)
    if started:
        try:
            started()
        except BaseException:
            # A button left down would start the next test in the middle of this drag.
            xdotool("mouseup", "1")
            raise
    for i in range(1, steps + 1):
        x = start[0] + (end[0] - start[0]) * i // steps
        y = start[1] + (end[1] - start[1]) * i // steps
        xdotool("mousemove", str(x), str(y))
        time.sleep(0.08)
    if release:
        xdotool("mouseup", "1")


def pixel(window, x, y):
    """The (r, g, b) the X server shows at the window's own point (x, y), read from an ImageMagick
    screenshot of that one pixel."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "pixel.png")
        subprocess.run(["import", "-window", str(window), "-crop", f"1x1+{x}+{y}", "PNG32:" + path], check=True,
                       timeout=60)
        return read_png(path)[2][0][0][:3]


def capture(window, name):
    """The window as the X server shows it, as an RGBA PNG kept among the screenshots; its path."""
    path = os.path.join(SHOTS, name)
    subprocess.run(["import", "-window", str(window), "PNG32:" + path], check=True, timeout=60)
    return path


class WindowManagerCase(unittest.TestCase):
    """Tests whose windows are raised, focused and decorated as on a desktop: openbox runs for the class."""

    @classmethod
    def setUpClass(cls):
        cls.wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)

    @classmethod
    def tearDownClass(cls):
        cls.wm.kill()
        cls.wm.wait()
