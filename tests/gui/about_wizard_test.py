"""The About window and the wizard in the running program: About's link reaches the desktop's opener
(a stand-in first on PATH that notes what it was given), and the wizard's Browse takes a path typed
into the GTK file chooser and opens that archive."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402


class AboutAndWizard(harness.WindowManagerCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.home, True)
        self.report = os.path.join(self.home, "report.jsonl")
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=self.home, ZARNIK_UI_REPORT=self.report)
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.home, "run")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.opened = harness.shim_opener(self.home, self.env)

    def launch(self, *args):
        program = harness.Program([harness.BIN + "/zarnik", *args], self.env)
        self.addCleanup(program.stop)
        [window] = harness.wait_windows(1, program)
        harness.wait_item(self.report, kind="menu", text="File")
        return window

    def steady(self, **match):
        return harness.steady_item(self.report, timeout=30, **match)

    def test_about_shows_who_makes_it_and_its_project_page_reaches_the_opener_once(self):
        window = self.launch()
        harness.click(self.steady(kind="menu", text="Zarnik", scope=""))
        harness.click(self.steady(text="About Zarnik", scope="Zarnik"))
        for text in ("Zarnik", "Version 0.1.2", "Velmora"):
            self.steady(kind="text", text=text, scope="About Zarnik")
        time.sleep(0.3)
        harness.capture(window, "about-dark.png")
        harness.click(self.steady(kind="link", text="Project page"))
        deadline = time.monotonic() + 10
        while not os.path.exists(self.opened) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.5)  # a second call, if one came, is in the file by now
        with open(self.opened) as f:
            self.assertEqual(f.read().splitlines(), ["https://zarnik.example/"])

    def test_the_wizards_browse_opens_the_archive_typed_into_the_file_chooser(self):
        archive = os.path.join(self.home, "x.zip")
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("inside.txt", "inside\n")
        window = self.launch()
        harness.click(self.steady(kind="button", text="Wizard", scope=""))
        browse = self.steady(kind="button", text="Browse an archive")
        time.sleep(0.3)
        harness.capture(window, "wizard-dark.png")
        harness.click(browse)
        chooser = wait_named("Open archive")
        harness.xdotool("windowfocus", "--sync", str(chooser))
        time.sleep(0.5)
        harness.xdotool("key", "ctrl+l")
        time.sleep(0.3)
        harness.xdotool("type", "--delay", "20", archive)
        time.sleep(0.3)
        harness.xdotool("key", "Return")
        harness.window_titled("x.zip - Zarnik")
        harness.wait_item(self.report, kind="row", text="inside.txt")


def wait_named(name, timeout=30.0):
    """A visible window with this title, of whatever program."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        out = harness.xdotool("search", "--onlyvisible", "--name", f"^{name}$")
        if out:
            return int(out.split()[0])
        time.sleep(0.1)
    raise AssertionError(f"no window named {name!r}")


if __name__ == "__main__":
    unittest.main()
