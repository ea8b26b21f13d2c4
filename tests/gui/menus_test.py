"""The window's menu strip and toolbar in a bare zarnik: the File menu, the open-file dialog of
Ctrl+O, the Options switches written to the settings file and shown at once, and the windows that
New window and Ctrl+W open and close."""
import os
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


def press(window, keys):
    """Focuses the window and lets its focus events settle before the key: a focus change that
    arrives with the key would make the window drop it."""
    harness.xdotool("windowfocus", "--sync", str(window))
    time.sleep(1.0)
    harness.key(window, keys)


def dialogs_named(name):
    out = harness.xdotool("search", "--onlyvisible", "--name", name)
    return out.split() if out else []


class MenuStrip(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.report = os.path.join(self.home, "report.jsonl")
        self.settings_file = os.path.join(self.home, "com.velmora.zarnik", "settings.toml")
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=self.home, ZARNIK_UI_REPORT=self.report)
        self.program = harness.Program([harness.BIN + "/zarnik"], env)
        self.addCleanup(self.program.stop)
        [self.main] = harness.wait_windows(1, self.program)
        harness.wait_item(self.report, kind="menu", text="File", timeout=60)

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
        screenshot(self.main, "menus-file-dark.png")
        harness.key(self.main, "Escape")
        self.program.stop()

    def test_ctrl_o_shows_one_open_archive_dialog_and_escape_closes_it(self):
        for attempt in range(2):
            # As with Ctrl+W: a key that arrives with the window's focus events is dropped.
            press(self.main, "ctrl+o")
            deadline = time.monotonic() + 15
            while not dialogs_named("Open archive") and time.monotonic() < deadline:
                time.sleep(0.1)
            if dialogs_named("Open archive"):
                break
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
        self.assertTrue(self.settings()["view"]["show_hidden"])
        harness.click(self.item(kind="menu", text="File", scope=""))
        self.item(scope="File", text="New window")
        screenshot(self.main, "menus-file-light-then-dark.png")

    def test_new_window_and_ctrl_w(self):
        self.choose("File", "New window")
        windows = harness.wait_windows(2, self.program)
        [extra] = [w for w in windows if w != self.main]
        self.assertEqual(harness.geometry(extra)[2:], (1040, 680))
        # The extra window closes through its own File menu (the report's items inside its frame).
        x, y, width, height = harness.geometry(extra)

        def inside(item):
            return x <= item["x"] < x + width and y <= item["y"] < y + height

        deadline = time.monotonic() + 30
        while True:
            found = [i for i in harness.read_report(self.report) if i["kind"] == "menu" and i["text"] == "File" and inside(i)]
            if found or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertTrue(found, "the extra window's File menu is not in the report")
        harness.click(found[0])
        close = [i for i in [self.item(scope="File", text="Close window")] if inside(i)]
        self.assertTrue(close, "the open File menu is not the extra window's")
        harness.click(close[0])
        harness.wait_windows(1, self.program)
        # A key that comes with a focus change is dropped (see press): it is pressed again then.
        for _ in range(3):
            press(self.main, "ctrl+w")
            try:
                self.assertEqual(self.program.wait_exit(timeout=5), 0)
                break
            except subprocess.TimeoutExpired:
                continue
        self.assertEqual(self.program.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
