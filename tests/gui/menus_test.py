"""The window's menu strip and toolbar: in a bare zarnik the File menu, the open-file dialog of
Ctrl+O, the Options switches written to the settings file and shown at once, and the windows that
New window and Ctrl+W open and close; on an open archive the toolbar's extract drop-down and the
Favorites menu."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import tomllib
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

TOOLBAR_FILL = {"light": (246, 246, 248), "dark": (17, 18, 20)}


def screenshot(window, name):
    """The window as the X server shows it, kept among the screenshots; its rows of RGBA pixels."""
    return harness.read_png(harness.capture(window, name))[2]


def dialogs_named(name):
    out = harness.xdotool("search", "--onlyvisible", "--name", name)
    return out.split() if out else []


class ProgramCase(unittest.TestCase):
    """zarnik started with a home, settings and report of the test's own; its menus driven by clicks."""

    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.home, True)
        self.report = os.path.join(self.home, "report.jsonl")
        self.settings_file = os.path.join(self.home, "com.velmora.zarnik", "settings.toml")

    def start(self, *args):
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=self.home, ZARNIK_UI_REPORT=self.report)
        self.program = harness.Program([harness.BIN + "/zarnik", *args], env)
        self.addCleanup(self.program.stop)

    def item(self, **match):
        return harness.wait_item(self.report, timeout=30, **match)

    def choose(self, menu, *path):
        """Opens a menu of the strip and clicks through its entries; submenus open on hover."""
        harness.click(self.item(kind="menu", text=menu, scope=""))
        scope = menu
        for step in path[:-1]:
            entry = self.item(kind="menu", text=step, scope=scope)
            harness.xdotool("mousemove", "--sync", str(entry["x"] + entry["w"] // 2), str(entry["y"] + entry["h"] // 2))
            scope = step
        entry = self.item(text=path[-1], scope=scope)
        harness.click(entry)

    def settings(self):
        with open(self.settings_file, "rb") as f:
            return tomllib.load(f)

    def wait_settings(self, check):
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if os.path.exists(self.settings_file):
                try:
                    if check(self.settings()):
                        return
                except tomllib.TOMLDecodeError:
                    pass
            time.sleep(0.05)
        self.fail("the settings file was not rewritten as expected")


class MenuStrip(ProgramCase):
    def setUp(self):
        super().setUp()
        self.start()
        [self.main] = harness.wait_windows(1, self.program)
        harness.wait_item(self.report, kind="menu", text="File", timeout=60)

    def toolbar_fill(self, rows):
        # Right of the last button, halfway down the toolbar.
        repair = self.item(kind="button", text="Repair")
        x0, y0, _, _ = harness.geometry(self.main)
        return rows[repair["y"] - y0 + repair["h"] // 2][repair["x"] - x0 + repair["w"] + 40][:3]

    def test_file_menu_lists_its_entries(self):
        harness.click(self.item(kind="menu", text="File", scope=""))
        labels = [self.item(scope="File", text=t)["kind"] for t in ("New window", "Open archive…", "Close window")]
        self.assertEqual(labels, ["menuitem"] * 3)
        self.item(scope="File", kind="menu", text="Recent")
        screenshot(self.main, "menus-file-default.png")
        harness.key(self.main, "Escape")
        self.program.stop()

    def test_ctrl_o_shows_one_open_archive_dialog_and_escape_closes_it(self):
        harness.key(self.main, "ctrl+o")
        deadline = time.monotonic() + 15
        while not dialogs_named("Open archive") and time.monotonic() < deadline:
            time.sleep(0.1)
        found = dialogs_named("Open archive")
        self.assertEqual(len(found), 1)
        harness.key(int(found[0]), "Escape")
        deadline = time.monotonic() + 30
        while dialogs_named("Open archive") and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(dialogs_named("Open archive"), [])
        self.assertEqual(harness.title(self.main), "Zarnik")
        self.assertFalse(os.path.exists(self.settings_file))
        self.assertEqual(len(harness.windows()), 1)

    def test_options_switches_rewrite_the_settings_and_the_theme_shows_at_once(self):
        self.choose("Options", "Hidden files")
        self.wait_settings(lambda s: s["view"]["show_hidden"] is True)
        for theme in ("light", "dark"):
            self.choose("Options", "Theme", theme.capitalize())
            self.wait_settings(lambda s: s["theme"] == theme.capitalize())
            deadline = time.monotonic() + 30
            while True:
                rows = screenshot(self.main, f"menus-toolbar-{theme}.png")
                if self.toolbar_fill(rows) == TOOLBAR_FILL[theme] or time.monotonic() > deadline:
                    break
                time.sleep(0.2)
            self.assertEqual(self.toolbar_fill(rows), TOOLBAR_FILL[theme], theme)
            harness.click(self.item(kind="menu", text="File", scope=""))
            self.item(scope="File", text="New window")
            screenshot(self.main, f"menus-file-{theme}.png")
            harness.key(self.main, "Escape")
        self.assertTrue(self.settings()["view"]["show_hidden"])

    def test_new_window_and_ctrl_w(self):
        self.choose("File", "New window")
        windows = harness.wait_windows(2, self.program)
        [extra] = [w for w in windows if w != self.main]
        self.assertEqual(harness.geometry(extra)[2:], (1040, 680))
        # Keys pressed at once after a focus change count, in a window that has just opened too.
        harness.key(extra, "ctrl+w")
        harness.wait_windows(1, self.program)
        harness.key(self.main, "ctrl+w")
        self.assertEqual(self.program.wait_exit(), 0)


class OpenArchive(ProgramCase):
    """zarnik a.zip: the toolbar's drop-down extracts next to the archive, the Favorites menu keeps
    the archive once."""

    def setUp(self):
        super().setUp()
        self.work = os.path.join(self.home, "work")
        src = os.path.join(self.work, "src")
        os.makedirs(os.path.join(src, "docs", "deep"))
        os.makedirs(os.path.join(src, "empty"))
        with open(os.path.join(src, "docs", "deep", "notes.txt"), "w") as f:
            f.write("notes\n")
        with open(os.path.join(src, "data.bin"), "wb") as f:
            f.write(os.urandom(70000))
        self.archive = os.path.join(self.work, "a.zip")
        subprocess.run(["zip", "-qr", self.archive, "."], cwd=src, check=True)
        shutil.rmtree(src)
        self.start(self.archive)
        self.window = harness.window_titled("a.zip - Zarnik", timeout=60)

    def test_extract_to_the_folder_named_after_the_archive(self):
        harness.click(self.item(window="a.zip - Zarnik", kind="button", text="More extract options"))
        entry = self.item(window="a.zip - Zarnik", scope="More extract options", text='Extract to "a/"')
        screenshot(self.window, "menus-extract-options.png")
        harness.click(entry)
        reference = os.path.join(self.home, "reference")
        subprocess.run(["7zz", "x", "-bd", "-y", self.archive, "-o" + os.path.join(reference, "a")], check=True,
                       capture_output=True)
        extracted = os.path.join(self.work, "a")
        deadline = time.monotonic() + 60
        while True:
            same = subprocess.run(["diff", "-r", extracted, os.path.join(reference, "a")], capture_output=True,
                                  text=True)
            if same.returncode == 0 or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual(same.returncode, 0, same.stdout + same.stderr)
        self.assertEqual(sorted(os.listdir(self.work)), ["a", "a.zip"])

    def test_adding_the_current_location_twice_keeps_one_favorite(self):
        self.choose("Favorites", "Add current location")
        self.wait_settings(lambda s: s.get("favorites") == [self.archive])
        self.choose("Favorites", "Add current location")
        # The next change is saved after the second add was carried out.
        self.choose("Options", "Hidden files")
        self.wait_settings(lambda s: s["view"]["show_hidden"] is True)
        self.assertEqual(self.settings()["favorites"], [self.archive])


if __name__ == "__main__":
    unittest.main()
