"""The panels around the listing in the program under a window manager, light theme: the start page
and its recent rows, the password card of an encrypted archive, a long path in the path bar, the
folder tree, and the banners of entries edited in their default application."""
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


def unzip_p(archive, member):
    return subprocess.run(["unzip", "-p", archive, member], check=True, capture_output=True).stdout


class Panels(harness.WindowManagerCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.home, True)
        self.work = os.path.join(self.home, "work")
        os.makedirs(self.work)
        self.report = os.path.join(self.home, "report.jsonl")
        self.settings = os.path.join(self.home, ".config", "com.velmora.zarnik", "settings.toml")
        os.makedirs(os.path.dirname(self.settings))
        self.write_settings()
        # xdg-open stand-in: records the file it was given.
        shim = os.path.join(self.home, "bin")
        os.makedirs(shim)
        self.opened = os.path.join(self.home, "opened")
        with open(os.path.join(shim, "xdg-open"), "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s" "$1" > {self.opened}.part\nmv {self.opened}.part {self.opened}\n')
        os.chmod(os.path.join(shim, "xdg-open"), 0o755)
        self.env = dict(os.environ, HOME=self.home, ZARNIK_UI_REPORT=self.report,
                        PATH=shim + ":" + os.environ["PATH"])
        self.env.pop("XDG_CONFIG_HOME", None)
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.home, "run")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)

    def write_settings(self, recent=()):
        with open(self.settings, "w") as f:
            f.write('theme = "Light"\n')
            f.write("recent = [" + ", ".join(f'"{p}"' for p in recent) + "]\n")

    def launch(self, *args):
        program = harness.Program([harness.BIN + "/zarnik", *args], self.env)
        self.addCleanup(program.stop)
        return program

    def make_outer(self, name="outer.zip"):
        for n in (1, 9):
            with zipfile.ZipFile(os.path.join(self.work, f"z{n}.zip"), "w") as z:
                z.writestr("notes.txt", f"notes of z{n}\n")
        outer = os.path.join(self.work, name)
        with zipfile.ZipFile(outer, "w") as z:
            z.writestr("a.txt", "first\n")
            z.writestr("adir/inside.txt", "inside\n")
            for n in (1, 9):
                z.write(os.path.join(self.work, f"z{n}.zip"), f"z{n}.zip")
        return outer

    def type_text(self, window, text):
        harness.xdotool("windowfocus", "--sync", str(window))
        harness.xdotool("type", "--delay", "30", text)

    def finish(self, program, window):
        harness.close(window)
        self.assertEqual(program.wait_exit(), 0)

    def test_start_page_and_its_recent_archive(self):
        program = self.launch()
        [window] = harness.wait_windows(1, program)
        harness.wait_item(self.report, window="Zarnik", kind="text", text="Archives you open will appear here")
        for tile in ("Open archive", "Create archive", "Browse files", "Wizard"):
            harness.wait_item(self.report, window="Zarnik", kind="button", text=tile)
        time.sleep(0.3)
        harness.capture(window, "panels-start-empty.png")
        self.finish(program, window)

        outer = self.make_outer()
        self.write_settings([outer, os.path.join(self.work, "z1.zip")])
        program = self.launch()
        [window] = harness.wait_windows(1, program)
        harness.wait_item(self.report, window="Zarnik", kind="button", text="Clear")
        harness.wait_item(self.report, window="Zarnik", kind="row", text="outer.zip")
        time.sleep(0.5)  # whether the file exists comes from the worker
        harness.capture(window, "panels-start-full.png")
        # Read where the row is once the window has settled (placed by the window manager, the worker's
        # answer drawn).
        harness.click(harness.steady_item(self.report, window="Zarnik", kind="row", text="outer.zip"))
        window = harness.window_titled("outer.zip - Zarnik")
        harness.wait_item(self.report, window="outer.zip - Zarnik", kind="row", text="z9.zip")
        self.finish(program, window)

    def edit_address(self, window, text):
        """Ctrl+L, the address replaced by text, Return."""
        harness.key(window, "ctrl+l")
        harness.wait_item(self.report, kind="field", text="Address")
        harness.key(window, "ctrl+a")
        self.type_text(window, text)
        harness.key(window, "Return")

    def test_address_and_filter_keys(self):
        outer = self.make_outer()
        shutil.copy(os.path.join(self.work, "z1.zip"), outer + "x")
        program = self.launch(outer)
        title = "outer.zip - Zarnik"
        window = harness.window_titled(title)
        harness.wait_item(self.report, window=title, kind="row", text="z9.zip")

        # An archive's path and a folder inside it show that folder.
        self.edit_address(window, outer + "/adir")
        harness.wait_item(self.report, window=title, kind="row", text="inside.txt")

        # A file whose name only begins with the archive's opens as itself.
        self.edit_address(window, outer + "x")
        window = harness.window_titled("outer.zipx - Zarnik")
        harness.wait_item(self.report, window="outer.zipx - Zarnik", kind="row", text="notes.txt")
        harness.key(window, "BackSpace")
        window = harness.window_titled("Zarnik")
        harness.wait_item(self.report, window="Zarnik", kind="row", text="outer.zip")

        # Return in the filter gives the keys back to the listing, the filter kept.
        harness.key(window, "ctrl+f")
        harness.wait_item(self.report, kind="field", text="Filter\u2026")
        self.type_text(window, "z9")
        harness.key(window, "Return")
        harness.key(window, "Down")
        harness.key(window, "Return")
        window = harness.window_titled("z9.zip - Zarnik")
        harness.wait_item(self.report, window="z9.zip - Zarnik", kind="row", text="notes.txt")
        self.finish(program, window)

    def test_password_card(self):
        secret = os.path.join(self.work, "secret.txt")
        with open(secret, "w") as f:
            f.write("hidden\n")
        enc = os.path.join(self.work, "enc.7z")
        subprocess.run(["7zz", "a", "-mhe=on", "-pright", enc, secret], check=True, capture_output=True)
        program = self.launch(enc)
        [window] = harness.wait_windows(1, program)
        harness.wait_item(self.report, window="Zarnik", kind="text", text="This archive is encrypted")
        harness.wait_item(self.report, window="Zarnik", kind="field", text="Password")
        time.sleep(0.3)
        self.type_text(window, "wrong")
        harness.key(window, "Return")
        harness.wait_item(self.report, window="Zarnik", kind="text", text="Wrong password, try again")
        time.sleep(0.6)  # the shake settles
        harness.capture(window, "panels-card-wrong-password.png")
        self.type_text(window, "right")
        harness.key(window, "Return")
        window = harness.window_titled("enc.7z - Zarnik")
        harness.wait_item(self.report, window="enc.7z - Zarnik", kind="row", text="secret.txt")
        self.finish(program, window)

    def test_tree(self):
        outer = self.make_outer()
        program = self.launch(outer)
        title = "outer.zip - Zarnik"
        window = harness.window_titled(title)
        tree_row = harness.wait_item(self.report, window=title, scope="sidebar", kind="row", text="adir")
        time.sleep(0.3)
        self.assertGreater(tree_row["w"], 0)
        harness.capture(window, "panels-tree.png")
        harness.click(harness.wait_item(self.report, window=title, scope="sidebar", kind="row", text="adir"))
        harness.wait_item(self.report, window=title, kind="row", text="inside.txt")
        self.finish(program, window)

    def test_long_path(self):
        deep = os.path.join(self.work, *[f"a-rather-long-folder-name-{i}" for i in range(8)])
        os.makedirs(deep)
        program = self.launch(deep)
        [window] = harness.wait_windows(1, program)
        harness.wait_item(self.report, window="Zarnik", kind="button", text="a-rather-long-folder-name-7")
        time.sleep(0.3)
        harness.capture(window, "panels-long-path.png")
        self.finish(program, window)

    def test_edited_entry_banner_updates_the_archive(self):
        outer = self.make_outer()
        with zipfile.ZipFile(os.path.join(self.work, "two.zip"), "w") as z:
            z.writestr("b.txt", "second\n")
        program = self.launch(outer)
        title = "outer.zip - Zarnik"
        window = harness.window_titled(title)
        harness.wait_item(self.report, window=title, kind="row", text="z9.zip")
        harness.key(window, "Home")
        harness.key(window, "Down")  # folders first: adir, then a.txt
        harness.key(window, "Return")
        harness.wait_file(self.opened)
        with open(self.opened) as f:
            copy = f.read()
        time.sleep(1.1)  # a modification time the watcher can tell apart
        with open(copy, "w") as f:
            f.write("changed in its application\n")
        harness.wait_item(self.report, window=title, kind="text", text="a.txt was modified. Update it in the archive?")
        time.sleep(0.3)
        harness.capture(window, "panels-banner.png")

        # A second edited entry: a second banner below the first.
        os.remove(self.opened)
        harness.key(window, "Home")
        harness.key(window, "Return")
        harness.wait_item(self.report, window=title, kind="row", text="inside.txt")
        harness.key(window, "Home")
        harness.key(window, "Return")
        harness.wait_file(self.opened)
        with open(self.opened) as f:
            second = f.read()
        time.sleep(1.1)
        with open(second, "w") as f:
            f.write("also changed\n")
        harness.wait_item(self.report, window=title, kind="text",
                          text="inside.txt was modified. Update it in the archive?")
        time.sleep(0.3)
        harness.capture(window, "panels-two-banners.png")
        update = harness.wait_item(self.report, window=title, kind="button", text="Update archive")
        harness.click(update)
        deadline = time.monotonic() + 30
        while unzip_p(outer, "a.txt") != b"changed in its application\n" and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(unzip_p(outer, "a.txt"), b"changed in its application\n")
        self.finish(program, window)


if __name__ == "__main__":
    unittest.main()
