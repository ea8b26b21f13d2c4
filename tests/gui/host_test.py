"""The GUI host through its gallery program: extra windows, idle frames, the waker, and both themes'
screens with their panel background."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

PANEL = {"dark": (17, 18, 20, 255), "light": (246, 246, 248, 255)}


def shoot(window, name):
    """Has the window save its screen and returns the rows of its pixels."""
    path = os.path.join(harness.SHOTS, name)
    if os.path.exists(path):
        os.remove(path)
    harness.key(window, "F12")
    return harness.read_png(harness.wait_file(path))


def has_bright_text(rows):
    """Light text on the dark panel in the first lines: the window's glyphs were drawn."""
    return any(min(px[:3]) > 150 for row in rows[14:40] for px in row[14:400])


class Host(unittest.TestCase):
    def start(self, *args):
        program = harness.Program([harness.BIN + "/vitrine-gallery", "--shots", harness.SHOTS, *args])
        self.addCleanup(program.stop)
        program.wait_line("frame")
        return program

    def test_extra_window_opens_and_closes_without_ending_the_program(self):
        program = self.start()
        [main] = harness.wait_windows(1, program)
        harness.key(main, "n")
        program.wait_line("extra opened")
        extra = [w for w in harness.wait_windows(2, program) if w != main][0]
        self.assertEqual(harness.geometry(extra)[2:], (1040, 680))
        self.assertEqual(harness.title(extra), "Zarnik")
        # Each window draws the shared fonts from its own GL context's copy.
        width, height, rows = shoot(extra, "extra-dark.png")
        self.assertEqual((width, height), (1040, 680))
        self.assertEqual(rows[3][3], PANEL["dark"])
        self.assertTrue(has_bright_text(rows))
        harness.close(extra)
        program.wait_line("extra closed")
        harness.wait_windows(1, program)
        self.assertIsNone(program.proc.poll())
        # The main window still draws its text once the other window and its copy are gone.
        self.assertTrue(has_bright_text(shoot(main, "gallery-dark.png")[2]))
        harness.close(main)
        self.assertEqual(program.wait_exit(), 0)

    def test_idle_draws_nothing_and_a_waker_draws_within_50_ms(self):
        program = self.start("--wake-after-ms", "2500")
        harness.wait_windows(1, program)
        time.sleep(1.2)  # the start-up frames settle
        program.drain()
        time.sleep(1.0)
        self.assertEqual([line for line in program.drain() if line.startswith("frame")], [])
        delay = float(program.wait_line("woken-frame-after-ms").split()[1])
        self.assertLess(delay, 50.0)

    def test_report_lists_drawn_items_on_the_screen_and_rests_when_idle(self):
        report = os.path.join(harness.SHOTS, "gallery-report.jsonl")
        if os.path.exists(report):
            os.remove(report)
        program = harness.Program([harness.BIN + "/vitrine-gallery", "--shots", harness.SHOTS],
                                  env=dict(os.environ, ZARNIK_UI_REPORT=report))
        self.addCleanup(program.stop)
        [main] = harness.wait_windows(1, program)
        ok = harness.wait_item(report, kind="button", text="OK")
        self.assertEqual(ok["window"], "Zarnik")
        x, y, width, height = harness.geometry(main)
        self.assertTrue(x <= ok["x"] and ok["x"] + ok["w"] <= x + width, ok)
        self.assertTrue(y <= ok["y"] and ok["y"] + ok["h"] <= y + height, ok)
        self.assertGreater(ok["w"], 40)
        harness.wait_item(report, kind="button", text="Unlock")
        # The items do not change while nothing happens: the report is left alone.
        time.sleep(1.2)
        written = os.stat(report).st_mtime_ns
        time.sleep(1.0)
        self.assertEqual(os.stat(report).st_mtime_ns, written)
        self.assertFalse(os.path.exists(report + ".tmp"))

    def test_gallery_in_both_themes_shows_the_panel_background(self):
        program = self.start()
        [main] = harness.wait_windows(1, program)
        for theme in ("dark", "light"):
            path = os.path.join(harness.SHOTS, f"gallery-{theme}.png")
            if os.path.exists(path):
                os.remove(path)
            harness.key(main, "F12")
            harness.wait_file(path)
            width, height, rows = harness.read_png(path)
            self.assertEqual((width, height), (1120, 720))
            for x, y in ((3, 3), (width - 4, height - 4)):
                self.assertEqual(rows[y][x], PANEL[theme], f"{theme} at {x},{y}")
            # Something is drawn: text in the theme's text colour somewhere on the first lines.
            self.assertTrue(any(px != PANEL[theme] for row in rows[14:40] for px in row[14:400]))
            harness.key(main, "t")


if __name__ == "__main__":
    unittest.main()
