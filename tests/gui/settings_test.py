"""The settings window in a bare zarnik: Ctrl+, opens it; its pages write the settings file at once
(theme, existing files, one job at a time);
the File types page makes the program the desktop's default application through GIO. Screenshots
of each page in both themes."""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import tomllib
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

TOOLBAR_FILL = {"Light": (246, 246, 248), "Dark": (17, 18, 20)}
DESKTOP_FILE = os.path.join(os.path.dirname(__file__), "..", "..", "packaging", "linux", "com.velmora.zarnik.desktop")
NOT_INSTALLED = "com.velmora.zarnik.desktop is not installed"


def press(window, keys):
    """Focuses the window and lets its focus events settle before the key: a focus change that
    arrives with the key would make the window drop it."""
    harness.xdotool("windowfocus", "--sync", str(window))
    time.sleep(1.0)
    harness.key(window, keys)


def make_text_7z(path, seed):
    """A PPMd 7z archive of two text files, 8 MiB together: several seconds of decoding for us."""
    words = [f"w{i:04d}" for i in range(3000)]
    rng = random.Random(seed)
    folder = tempfile.mkdtemp()
    try:
        for name in ("one.txt", "two.txt"):
            with open(os.path.join(folder, name), "w") as f:
                written = 0
                while written < 4 << 20:
                    line = " ".join(rng.choice(words) for _ in range(12)) + "\n"
                    f.write(line)
                    written += len(line)
        subprocess.run(["7zz", "a", "-bd", "-m0=PPMd", path, "one.txt", "two.txt"], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL, timeout=120)
    finally:
        shutil.rmtree(folder, True)
    return path


class SettingsWindow(harness.WindowManagerCase):
    def start(self, desktop_file=True):
        self.home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.home, True)
        self.report = os.path.join(self.home, "report.jsonl")
        self.settings_file = os.path.join(self.home, "com.velmora.zarnik", "settings.toml")
        data = os.path.join(self.home, "data")
        os.makedirs(os.path.join(data, "applications"))
        if desktop_file:
            shutil.copy(DESKTOP_FILE, os.path.join(data, "applications"))
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=self.home, XDG_DATA_HOME=data,
                        XDG_DATA_DIRS="/usr/share", ZARNIK_UI_REPORT=self.report)
        # GIO takes the desktop entry only when its program is on PATH, as an installed one is.
        self.env["PATH"] = harness.BIN + os.pathsep + os.environ["PATH"]
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.home, "run")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.program = harness.Program([harness.BIN + "/zarnik"], self.env)
        self.addCleanup(self.program.stop)
        [self.main] = harness.wait_windows(1, self.program)
        harness.wait_item(self.report, kind="menu", text="File", timeout=60)
        for attempt in range(3):
            press(self.main, "ctrl+comma")
            try:
                harness.wait_item(self.report, kind="button", text="Performance", timeout=10)
                break
            except AssertionError:
                if attempt == 2:
                    raise

    def item(self, **match):
        # The window may still be settling into its size: the item is taken once two readings agree.
        found = harness.wait_item(self.report, timeout=30, **match)
        while True:
            time.sleep(0.15)
            again = harness.wait_item(self.report, timeout=30, **match)
            if again == found:
                return found
            found = again

    def click(self, **match):
        harness.click(self.item(**match))

    def settings(self):
        with open(self.settings_file, "rb") as f:
            return tomllib.load(f)

    def wait_settings(self, check, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.settings_file):
                try:
                    if check(self.settings()):
                        return
                except (tomllib.TOMLDecodeError, KeyError):
                    pass
            time.sleep(0.05)
        self.fail("the settings file was not rewritten as expected")

    def shot(self, name):
        time.sleep(0.5)  # the segment's fade settles
        return harness.read_png(harness.capture(self.main, name))[2]

    def toolbar_fill(self, rows):
        repair = self.item(kind="button", text="Repair")
        x0, y0, _, _ = harness.geometry(self.main)
        return rows[repair["y"] - y0 + repair["h"] // 2][repair["x"] - x0 + repair["w"] + 40][:3]

    def test_each_page_in_both_themes(self):
        self.start()
        for theme in ("Light", "Dark"):
            self.click(kind="button", text="General")
            self.click(kind="button", text=theme)
            self.wait_settings(lambda s: s["theme"] == theme)
            deadline = time.monotonic() + 30
            while True:
                rows = self.shot(f"settings-general-{theme.lower()}.png")
                if self.toolbar_fill(rows) == TOOLBAR_FILL[theme] or time.monotonic() > deadline:
                    break
            self.assertEqual(self.toolbar_fill(rows), TOOLBAR_FILL[theme], theme)
            self.click(kind="button", text="Performance")
            self.item(kind="check", text="One at a time")
            self.shot(f"settings-performance-{theme.lower()}.png")
            self.click(kind="button", text="File types")
            self.item(kind="check", text="Common archives")
            self.shot(f"settings-file-types-{theme.lower()}.png")

    def test_existing_files_skip(self):
        self.start()
        self.click(kind="menu", text="Ask")
        self.click(kind="menuitem", text="Skip")
        self.wait_settings(lambda s: s["extract"]["overwrite"] == "Skip")
        self.item(kind="menu", text="Skip")

    def test_one_at_a_time_runs_handed_over_extractions_in_turn(self):
        self.start()
        self.click(kind="button", text="Performance")
        self.click(kind="check", text="One at a time")
        self.wait_settings(lambda s: s["jobs"]["sequential"] is True)
        work = os.path.join(self.home, "w")
        os.makedirs(work)
        first, second = make_text_7z(os.path.join(work, "a.7z"), 1), make_text_7z(os.path.join(work, "b.7z"), 2)
        sizes = {}
        with subprocess.Popen(["7zz", "l", "-slt", first], stdout=subprocess.PIPE, text=True) as listing:
            name = None
            for line in listing.stdout:
                if line.startswith("Path = "):
                    name = line[7:].strip()
                elif line.startswith("Size = ") and name:
                    sizes[name] = int(line[7:])
        self.assertEqual(set(sizes), {"one.txt", "two.txt"})
        for archive in (first, second):
            done = subprocess.run([harness.BIN + "/zarnik", "extract", "--here", archive], env=self.env,
                                  capture_output=True, text=True, timeout=60)
            self.assertEqual(done.returncode, 0, done.stderr[-2000:])

        def first_done():
            return all(os.path.exists(os.path.join(work, "a", n)) and os.path.getsize(os.path.join(work, "a", n)) == s
                       for n, s in sizes.items())
        deadline = time.monotonic() + 240
        while not os.path.exists(os.path.join(work, "b")):
            self.assertLess(time.monotonic(), deadline, "the second extraction never started")
            time.sleep(0.01)
        self.assertTrue(first_done(), "the second extraction started before the first had finished")
        while not all(os.path.exists(os.path.join(work, "b", n)) for n in sizes):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.1)

    def desktop(self, *args):
        return subprocess.run(args, env=self.env, capture_output=True, text=True, timeout=60).stdout

    def test_common_and_apply_make_the_program_the_default(self):
        self.start()
        self.click(kind="button", text="File types")
        self.click(kind="button", text="Common")
        self.click(kind="button", text="Apply")
        mimeapps = os.path.join(self.home, "mimeapps.list")
        harness.wait_file(mimeapps)
        def written():
            with open(mimeapps) as f:
                return "application/x-zstd-compressed-tar" in f.read()
        deadline = time.monotonic() + 20
        while not written() and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(self.desktop("xdg-mime", "query", "default", "application/zip").strip(),
                         "com.velmora.zarnik.desktop")
        self.assertIn("com.velmora.zarnik.desktop", self.desktop("gio", "mime", "application/x-7z-compressed"))
        # Read back: the boxes of the group are ticked and nothing is left to apply.
        self.shot("settings-file-types-applied.png")

    def test_without_the_desktop_entry_apply_says_so_and_writes_nothing(self):
        self.start(desktop_file=False)
        self.click(kind="button", text="File types")
        self.click(kind="button", text="Common")
        self.click(kind="button", text="Apply")
        self.item(kind="text", text=NOT_INSTALLED)
        self.shot("settings-file-types-not-installed.png")
        self.assertFalse(os.path.exists(os.path.join(self.home, "mimeapps.list")))


if __name__ == "__main__":
    unittest.main()
