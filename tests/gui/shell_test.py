"""The application shell under a window manager: launch routing between the main window and new
ones, window titles and sizes, the UI report of every window, remembered archives in the settings,
closing windows, and an idle program that draws nothing."""
import os
import shutil
import sys
import tempfile
import time
import tomllib
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402


def make_zip(path):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("docs/readme.txt", "hello\n")
    return path


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


class Shell(harness.WindowManagerCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.home, True)
        self.work = os.path.join(self.home, "work")
        os.makedirs(self.work)
        self.report = os.path.join(self.home, "report.jsonl")
        self.settings = os.path.join(self.home, ".config", "com.velmora.zarnik", "settings.toml")
        self.env = dict(os.environ, HOME=self.home, ZARNIK_UI_REPORT=self.report)
        self.env.pop("XDG_CONFIG_HOME", None)
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.home, "run")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)

    def launch(self, *args):
        program = harness.Program([harness.BIN + "/zarnik", *args], self.env)
        self.addCleanup(program.stop)
        return program

    def recent(self):
        with open(self.settings, "rb") as f:
            return tomllib.load(f).get("recent", [])

    def test_an_archive_on_the_command_line_opens_in_the_main_window_and_is_remembered(self):
        a, b = make_zip(os.path.join(self.work, "a.zip")), make_zip(os.path.join(self.work, "b.zip"))
        gone = make_zip(os.path.join(self.work, "gone.zip"))
        os.makedirs(os.path.dirname(self.settings))
        with open(self.settings, "w") as f:
            f.write(f'recent = ["{gone}", "{a}"]\n')
        os.remove(gone)
        program = self.launch(b)
        window = harness.window_titled("b.zip - Zarnik")
        self.assertEqual(harness.geometry(window)[2:], (1120, 720))
        # The deleted archive went at start; the opened one leads the list.
        deadline = time.monotonic() + 10
        while self.recent() != [b, a] and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.recent(), [b, a])
        item = harness.wait_item(self.report, window="b.zip - Zarnik", kind="button", text="b.zip")
        self.assertGreater(item["w"], 0)
        harness.capture(window, "shell-b-zip.png")
        harness.close(window)
        self.assertEqual(program.wait_exit(), 0)

    def test_the_frame_in_the_light_theme(self):
        os.makedirs(os.path.dirname(self.settings))
        with open(self.settings, "w") as f:
            f.write('theme = "Light"\n')
        program = self.launch(self.work)
        [window] = harness.wait_windows(1, program)
        harness.wait_item(self.report, window="Zarnik", kind="button", text=os.path.basename(self.work))
        time.sleep(0.5)
        harness.capture(window, "shell-light.png")
        harness.close(window)
        self.assertEqual(program.wait_exit(), 0)

    def test_an_idle_program_draws_nothing(self):
        program = self.launch()
        [window] = harness.wait_windows(1, program)
        harness.wait_item(self.report, window="Zarnik", kind="text")
        time.sleep(1.0)  # the first frames settle
        written, ticks = os.stat(self.report).st_mtime_ns, cpu_ticks(program.proc.pid)
        time.sleep(3.0)
        self.assertEqual(os.stat(self.report).st_mtime_ns, written)
        self.assertLessEqual(cpu_ticks(program.proc.pid) - ticks, 3)  # hundredths of a second
        harness.close(window)
        self.assertEqual(program.wait_exit(), 0)

    def test_later_launches_go_to_the_idle_main_window_then_to_new_windows(self):
        a, b = make_zip(os.path.join(self.work, "a.zip")), make_zip(os.path.join(self.work, "b.zip"))
        program = self.launch()
        [main] = harness.wait_windows(1, program)
        harness.wait_item(self.report, window="Zarnik", kind="text")
        # The second launch hands its request over and ends.
        self.assertEqual(self.launch(a).wait_exit(timeout=10), 0)
        self.assertEqual(harness.window_titled("a.zip - Zarnik"), main)
        third = self.launch(b)
        self.assertEqual(third.wait_exit(timeout=10), 0)
        extra = harness.window_titled("b.zip - Zarnik")
        self.assertNotEqual(extra, main)
        self.assertEqual(harness.geometry(extra)[2:], (1040, 680))
        # One report lists both windows' items under their titles.
        harness.wait_item(self.report, window="a.zip - Zarnik", kind="button", text="a.zip")
        harness.wait_item(self.report, window="b.zip - Zarnik", kind="button", text="b.zip")
        self.assertFalse(os.path.exists(self.report + ".tmp"))
        self.assertEqual(self.recent(), [b, a])
        harness.capture(main, "shell-main-a-zip.png")
        harness.capture(extra, "shell-extra-b-zip.png")
        harness.close(extra)
        deadline = time.monotonic() + 10
        while len(harness.windows()) != 1 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(harness.windows(), [main])
        self.assertIsNone(program.proc.poll())
        harness.close(main)
        self.assertEqual(program.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
