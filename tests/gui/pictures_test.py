"""Pictures in the program under a window manager: the grid of a ZIP of six solid-colour pictures, one
per format, and a hostile PNG shows six thumbnails of the right colours without the process growing;
clicking a picture fills the preview pane with it; a text shows numbered lines and a 10-byte file one
hex row. Screenshots in both themes."""
import collections
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

TITLE = "pics.zip - Zarnik"
# Name, colour, ImageMagick output prefix.
PICTURES = [
    ("red.png", (255, 0, 0), "PNG24:"),
    ("green.jpg", (0, 128, 0), ""),
    ("blue.gif", (0, 0, 255), ""),
    ("yellow.bmp", (255, 255, 0), "BMP3:"),
    ("magenta.tif", (255, 0, 255), ""),
    ("cyan.webp", (0, 255, 255), ""),
]


def hostile_png():
    """A 60000 x 60000 header with a tiny IDAT: it must fail, not allocate 14 GB."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 60000, 60000, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"\0" * 16)) + chunk(b"IEND", b""))


def resident_bytes(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) * 1024
    return 0


class Pictures(harness.WindowManagerCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.home, True)
        work = os.path.join(self.home, "work")
        os.makedirs(work)
        for name, colour, prefix in PICTURES:
            subprocess.run(["convert", "-size", "400x300", "xc:rgb(%d,%d,%d)" % colour, prefix + name],
                           cwd=work, check=True)
        with open(os.path.join(work, "hostile.png"), "wb") as f:
            f.write(hostile_png())
        with open(os.path.join(work, "notes.txt"), "w") as f:
            f.write("first line\nsecond line\n")
        with open(os.path.join(work, "ten.bin"), "wb") as f:
            f.write(bytes(range(10)))  # a zero among them: a dump
        self.archive = os.path.join(self.home, "pics.zip")
        names = [p[0] for p in PICTURES] + ["hostile.png", "notes.txt", "ten.bin"]
        subprocess.run(["zip", "-q", self.archive] + names, cwd=work, check=True)
        self.report = os.path.join(self.home, "report.jsonl")
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                        ZARNIK_UI_REPORT=self.report, TMPDIR=os.path.join(self.home, "tmp"))
        os.makedirs(self.env["TMPDIR"])
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.home, "run")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)

    def start(self, theme="light"):
        settings = os.path.join(self.env["XDG_CONFIG_HOME"], "com.velmora.zarnik")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "settings.toml"), "w") as f:
            f.write(f'theme = "{theme.capitalize()}"\n\n[view]\ngrid = true\npreview = true\n')
        if os.path.exists(self.report):
            os.remove(self.report)
        program = harness.Program([harness.BIN + "/zarnik", self.archive], self.env)
        self.addCleanup(program.stop)
        window = harness.window_titled(TITLE)
        self.item(kind="row", text="ten.bin")
        return program, window

    def item(self, **match):
        return harness.wait_item(self.report, window=TITLE, **match)

    def finish(self, program, window):
        harness.close(window)
        self.assertEqual(program.wait_exit(), 0)

    def test_grid_shows_six_thumbnails_of_their_colours(self):
        for theme in ("light", "dark"):
            with self.subTest(theme=theme):
                program, window = self.start(theme)
                thumbs = {name: self.item(text="thumbnail " + name) for name, _, _ in PICTURES}
                harness.xdotool("mousemove", "0", "0")
                time.sleep(0.5)
                width, height, rows = harness.read_png(harness.capture(window, f"pictures-grid-{theme}.png"))
                wx, wy = harness.origin(window)
                for name, colour, _ in PICTURES:
                    t = thumbs[name]
                    # The commonest colour inside the thumbnail, away from its rounded corners.
                    pixels = [rows[y][x][:3] for y in range(t["y"] - wy + 4, t["y"] - wy + t["h"] - 4)
                              for x in range(t["x"] - wx + 4, t["x"] - wx + t["w"] - 4)]
                    seen = collections.Counter(pixels).most_common(1)[0][0]
                    for got, want in zip(seen, colour):
                        self.assertLessEqual(abs(got - want), 12, f"{name}: {seen} for {colour}")
                # The hostile PNG keeps its glyph; nothing grew to hold it.
                self.assertFalse([i for i in harness.read_report(self.report) if i["text"] == "thumbnail hostile.png"])
                self.assertLess(resident_bytes(program.proc.pid), 1.5 * 2**30)
                harness.click(self.item(kind="row", text="notes.txt"))
                self.item(scope="preview", text="2 lines")
                time.sleep(0.3)
                harness.capture(window, f"pictures-preview-text-{theme}.png")
                self.finish(program, window)

    def test_preview_pane_shows_the_picture_the_text_and_the_dump(self):
        program, window = self.start()
        harness.click(self.item(kind="row", text="blue.gif"))
        picture = self.item(scope="preview", text="preview image")
        self.assertEqual((picture["w"], picture["h"]) > (100, 75), True)
        time.sleep(0.3)
        harness.capture(window, "pictures-preview-image-light.png")
        # The pane shows that picture: its middle is the GIF's blue.
        wx, wy = harness.origin(window)
        middle = harness.pixel(window, picture["x"] - wx + picture["w"] // 2, picture["y"] - wy + picture["h"] // 2)
        for got, want in zip(middle, (0, 0, 255)):
            self.assertLessEqual(abs(got - want), 12, f"the preview's middle is {middle}")

        harness.click(self.item(kind="row", text="notes.txt"))
        self.item(scope="preview", text="1 first line")
        self.item(scope="preview", text="2 second line")
        self.item(scope="preview", text="2 lines")
        time.sleep(0.3)
        harness.capture(window, "pictures-preview-text-light.png")

        harness.click(self.item(kind="row", text="ten.bin"))
        self.item(scope="preview", text="00000000  00 01 02 03 04 05 06 07  08 09" + " " * 19 + " " + "." * 10)
        time.sleep(0.3)
        harness.capture(window, "pictures-preview-hex-light.png")

        harness.click(self.item(kind="row", text="hostile.png"))
        self.item(scope="preview", text="Cannot decode image: image is too large")
        harness.capture(window, "pictures-preview-hostile-light.png")
        self.finish(program, window)


if __name__ == "__main__":
    unittest.main()
