"""The quick view, the status bar and the drives popup in the program under a window manager: Alt+V
opens an entry in a window of its own whose text copies as iconv reads it, a large entry pages, a
wave file opens on its media facts, Ctrl+D lists the volumes and one of them leaves the archive, and
an encrypted 7z shows the amber key and the purple format label."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402


def wave(seconds=1, rate=8000):
    samples = b"\0\0" * (rate * seconds)
    fmt = struct.pack("<4sIHHIIHH", b"fmt ", 16, 1, 1, rate, rate * 2, 2, 16)
    data = struct.pack("<4sI", b"data", len(samples)) + samples
    return b"RIFF" + struct.pack("<I", 4 + len(fmt) + len(data)) + b"WAVE" + fmt + data


def settled(report, **match):
    """The report item once it stays where it is over a few frames (a popup is laid out hidden, away
    from its place, in its first frame)."""
    item = harness.wait_item(report, **match)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        time.sleep(0.3)
        again = harness.wait_item(report, **match)
        if again == item:
            return item
        item = again
    return item


class QuickView(harness.WindowManagerCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.home, True)
        self.report = os.path.join(self.home, "report.jsonl")
        self.env = dict(os.environ, HOME=self.home, ZARNIK_UI_REPORT=self.report)
        self.env.pop("XDG_CONFIG_HOME", None)
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.home, "run")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)

    def start(self, archive):
        program = harness.Program([harness.BIN + "/zarnik", archive], self.env)
        self.addCleanup(program.stop)
        name = os.path.basename(archive)
        return harness.window_titled(f"{name} - Zarnik", timeout=60)

    def view(self, window, archive, entry):
        """Selects the entry's row and opens the quick view with Alt+V; the quick view's window."""
        name = os.path.basename(archive)
        # Read once it holds: the window manager may still move a new window after its first frames.
        row = harness.steady_item(self.report, window=f"{name} - Zarnik", kind="row", text=entry)
        harness.click(row)
        harness.key(window, "alt+v")
        return harness.window_titled(entry, timeout=30)

    def test_a_utf16_entry_opens_in_its_window_and_copies_as_iconv_reads_it(self):
        text = "Grüße aus Zürich\n" * 40 + "Ελληνικά και кириллица\n"
        data = b"\xff\xfe" + text.encode("utf-16-le")
        source = os.path.join(self.home, "wide.txt")
        with open(source, "wb") as f:
            f.write(data)
        archive = os.path.join(self.home, "texts.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.write(source, "wide.txt")
        window = self.start(archive)
        viewer = self.view(window, archive, "wide.txt")
        _, _, width, height = harness.geometry(viewer)
        self.assertEqual((width, height), (820, 560))
        harness.wait_item(self.report, window="wide.txt", kind="text", text="41 lines \u00b7 UTF-16LE")
        field = settled(self.report, window="wide.txt", kind="field", text="qv_text")
        harness.click(field)
        harness.key(viewer, "ctrl+a")
        harness.key(viewer, "ctrl+c")
        expected = subprocess.run(["iconv", "-f", "UTF-16", "-t", "UTF-8", source], check=True,
                                  capture_output=True, text=True).stdout
        deadline = time.monotonic() + 10
        copied = ""
        while time.monotonic() < deadline and copied != expected:
            copied = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                                    timeout=10).stdout
            time.sleep(0.1)
        self.assertEqual(copied, expected)
        harness.capture(viewer, "quickview-utf16.png")

    def test_a_40_mib_entry_pages_and_a_wave_opens_on_its_metadata(self):
        archive = os.path.join(self.home, "media.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("big.bin", b"\0" * (40 << 20))
            z.writestr("tone.wav", wave())
        window = self.start(archive)
        viewer = self.view(window, archive, "big.bin")
        harness.wait_item(self.report, window="big.bin", kind="text", text="Page 1")
        harness.wait_item(self.report, window="big.bin", kind="text", text="40.0 MB")
        harness.click(settled(self.report, window="big.bin", kind="button", text="Next page"))
        harness.wait_item(self.report, window="big.bin", kind="text", text="Page 2")
        # Page 2 holds the last 8 MiB, its first hex row at 32 MiB.
        first_row = "02000000  " + "00 " * 8 + " " + "00 " * 8 + " " + "." * 16
        harness.wait_item(self.report, window="big.bin", kind="text", text=first_row, timeout=60)
        harness.capture(viewer, "quickview-page2.png")
        harness.close(viewer)

        viewer = self.view(window, archive, "tone.wav")
        harness.wait_item(self.report, window="tone.wav", kind="text", text="Sample rate: 8000 Hz")
        harness.wait_item(self.report, window="tone.wav", kind="text", text="Duration: 1.000 s")
        harness.capture(viewer, "quickview-wave.png")

    def test_ctrl_d_lists_the_volumes_and_one_leaves_the_archive(self):
        archive = os.path.join(self.home, "some.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("a.txt", "a\n")
        window = self.start(archive)
        harness.wait_item(self.report, window="some.zip - Zarnik", kind="row", text="a.txt")
        harness.key(window, "ctrl+d")
        harness.wait_item(self.report, window="some.zip - Zarnik", scope="drives", kind="text", text="Drives")
        volume = settled(self.report, window="some.zip - Zarnik", scope="drives", kind="row")
        harness.xdotool("mousemove", "--sync", str(volume["x"] + volume["w"] // 2), str(volume["y"] + volume["h"] // 2))
        harness.wait_item(self.report, window="some.zip - Zarnik", scope="drives", kind="row")
        time.sleep(1.5)
        harness.click(volume)
        window = harness.window_titled("Zarnik", timeout=30)
        # Opened again on the disk, for the screenshot (taken before a click, it held the click back).
        harness.wait_item(self.report, window="Zarnik", kind="button", text="Drives (Ctrl+D)")
        harness.key(window, "ctrl+d")
        settled(self.report, window="Zarnik", scope="drives", kind="row")
        harness.capture(window, "drives-popup.png")

    def test_an_encrypted_7z_shows_the_amber_key_and_the_purple_format(self):
        if not shutil.which("7zz"):
            self.skipTest("7zz missing")
        source = os.path.join(self.home, "secret.txt")
        with open(source, "w") as f:
            f.write("secret\n")
        archive = os.path.join(self.home, "locked.7z")
        subprocess.run(["7zz", "a", "-bso0", "-psecret", archive, source], check=True)
        window = self.start(archive)
        key = settled(self.report, window="locked.7z - Zarnik", kind="button", text="Set default password (Ctrl+P)")
        settled(self.report, window="locked.7z - Zarnik", kind="text", text="7z")
        # The status bar's label is the lowest "7z" of the window.
        label = max((item for item in harness.read_report(self.report)
                     if item["window"] == "locked.7z - Zarnik" and item["text"] == "7z"), key=lambda item: item["y"])
        time.sleep(0.3)
        shot = harness.capture(window, "status-encrypted.png")
        width, height, rows = harness.read_png(shot)
        ox, oy = harness.origin(window)

        def colours(item):
            x0, y0 = item["x"] - ox, item["y"] - oy
            return {rows[y][x][:3] for y in range(max(y0, 0), min(y0 + item["h"], height))
                    for x in range(max(x0, 0), min(x0 + item["w"], width))}

        def near(found, wanted):
            # Antialiased small text never reaches the full colour: its strongest pixels keep its hue.
            top = max(wanted)
            return any(max(c) >= top * 0.5 and all(abs(a / max(c) - b / top) <= 0.08 for a, b in zip(c, wanted))
                       for c in found)

        # Dark theme: amber 245,179,63 and purple 181,123,255.
        self.assertTrue(near(colours(key), (245, 179, 63)), "no amber in the key")
        self.assertTrue(near(colours(label), (181, 123, 255)), "no purple in the format label")


if __name__ == "__main__":
    unittest.main()
