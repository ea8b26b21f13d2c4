"""The zarnik program's main window: the normal window and the task-only window, and closing it."""
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402


class MainWindow(unittest.TestCase):
    def start(self, *args):
        home = tempfile.mkdtemp()
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, ZARNIK_UI_REPORT=os.path.join(home, "report.jsonl"))
        program = harness.Program([harness.BIN + "/zarnik", *args], env)
        program.home = home
        self.addCleanup(program.stop)
        return program

    def test_bare_start_opens_the_normal_window_and_closing_it_ends_the_program(self):
        program = self.start()
        [window] = harness.wait_windows(1, program)
        self.assertEqual(harness.title(window), "Zarnik")
        self.assertEqual(harness.geometry(window)[2:], (1120, 720))
        props = harness.properties(window, "WM_CLASS", "_MOTIF_WM_HINTS", "WM_NORMAL_HINTS")
        self.assertIn('WM_CLASS(STRING) = "com.velmora.zarnik", "com.velmora.zarnik"', props)
        self.assertIn("minimum size: 680 by 420", props)
        self.assertNotIn("maximum size", props)
        self.assertIn("_MOTIF_WM_HINTS:  not found", props)  # decorated
        harness.close(window)
        self.assertEqual(program.wait_exit(), 0)

    def test_test_command_opens_the_centred_task_only_window(self):
        program = self.start("test", "/nonexistent/a.zip")
        [window] = harness.wait_windows(1, program)
        # Centred on the 1600 x 1000 screen.
        self.assertEqual(harness.geometry(window), (559, 350, 482, 300))
        props = harness.properties(window, "_MOTIF_WM_HINTS", "WM_NORMAL_HINTS")
        # Not resizable: its minimum is its maximum. No decorations: the Motif hints clear them.
        self.assertIn("minimum size: 482 by 300", props)
        self.assertIn("maximum size: 482 by 300", props)
        self.assertIn("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0", props)
        harness.close(window)
        self.assertEqual(program.wait_exit(), 0)

    def test_sizes_are_points_scaled_by_the_screens_content_scale(self):
        # GLFW takes the scale from the X resources' Xft.dpi: 144 dots per inch is 1.5.
        self.addCleanup(harness.set_resources("Xft.dpi:\t144\n"))
        program = self.start()
        [window] = harness.wait_windows(1, program)
        self.assertEqual(harness.geometry(window)[2:], (1680, 1080))
        self.assertIn("minimum size: 1020 by 630", harness.properties(window, "WM_NORMAL_HINTS"))
        harness.close(window)
        self.assertEqual(program.wait_exit(), 0)

    def test_the_ui_report_follows_a_moved_window(self):
        # Its positions are on the screen: a window moved, as a window manager places a new one, is
        # reported where it now is without waiting for other input.
        program = self.start()
        [window] = harness.wait_windows(1, program)
        report = os.path.join(program.home, "report.jsonl")
        first = harness.steady_item(report, kind="menu", text="File")
        x, y = harness.origin(window)
        harness.xdotool("windowmove", "--sync", str(window), str(x + 37), str(y + 23))
        deadline = time.monotonic() + 10
        while harness.wait_item(report, kind="menu", text="File")["x"] == first["x"] and time.monotonic() < deadline:
            time.sleep(0.05)
        moved = harness.wait_item(report, kind="menu", text="File")
        self.assertEqual((moved["x"] - first["x"], moved["y"] - first["y"]), (37, 23))
        harness.close(window)
        self.assertEqual(program.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
