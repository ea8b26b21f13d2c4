"""The add dialog in the running program, opened by `zarnik add --dialog`: what it proposes, the
archives it makes (checked with 7zz), deleting the sources to the Trash (checked with trash-list),
saving a profile, adding to an archive that exists, and every tab in both themes."""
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

TABS = ("General", "Compression", "Files", "Time & backup", "Comment", "Profiles")


def wait_until(check, timeout=30.0, what="the condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.1)
    raise AssertionError(f"{what} did not happen within {timeout} s")


def make_tree(root):
    os.makedirs(os.path.join(root, "docs"), exist_ok=True)
    with open(os.path.join(root, "readme.txt"), "w") as f:
        f.write("hello from the add dialog\n" * 200)
    with open(os.path.join(root, "docs", "notes.md"), "w") as f:
        f.write("# notes\n")
    return root


@unittest.skipUnless(shutil.which("7zz"), "7zz is not installed")
class AddDialog(harness.WindowManagerCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.home, True)
        self.work = os.path.join(self.home, "w")
        os.makedirs(self.work)
        self.report = os.path.join(self.home, "report.jsonl")
        self.data_home = os.path.join(self.home, "data")
        os.makedirs(self.data_home)
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=self.home, XDG_DATA_HOME=self.data_home,
                        ZARNIK_UI_REPORT=self.report)
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.home, "run")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.settings = os.path.join(self.home, "com.velmora.zarnik", "settings.toml")

    def launch(self, *args, theme=None):
        if theme:
            os.makedirs(os.path.dirname(self.settings), exist_ok=True)
            with open(self.settings, "w") as f:
                f.write(f'theme = "{theme}"\n')
        program = harness.Program([harness.BIN + "/zarnik", *args], self.env)
        self.addCleanup(program.stop)
        [window] = harness.wait_windows(1, program)
        self.item(kind="tab", text="General")
        time.sleep(0.5)  # the modal has measured itself and is placed
        return program, window

    def item(self, **match):
        return harness.wait_item(self.report, timeout=30, **match)

    def click(self, **match):
        harness.click(self.item(**match))
        time.sleep(0.3)

    def type_into(self, typed, **match):
        self.click(**match)
        harness.xdotool("type", "--delay", "30", typed)
        time.sleep(0.3)

    def held_click(self, **match):
        """A click whose press and release come in different frames: a button pressed while a text
        field still has the keyboard sees the field let go first."""
        item = self.item(**match)
        harness.xdotool("mousemove", "--sync", str(item["x"] + item["w"] // 2), str(item["y"] + item["h"] // 2))
        harness.xdotool("mousedown", "1")
        time.sleep(0.15)
        harness.xdotool("mouseup", "1")
        time.sleep(0.3)

    def create(self):
        self.click(kind="button", text="Create archive", scope="add_dialog")

    def test_the_proposal_and_a_password_set_in_the_editor(self):
        src = make_tree(os.path.join(self.work, "src"))
        _, window = self.launch("add", "--dialog", src)
        self.item(kind="field", text="src")
        self.item(kind="field", text=self.work)
        self.item(kind="text", text=".zip")
        self.click(kind="button", text="Set password\u2026")
        self.item(kind="text", text="Archive password", scope="add_password_modal")
        self.type_into("PW", kind="field", text="Enter password", scope="add_password_modal")
        self.type_into("PW", kind="field", text="Type it again", scope="add_password_modal")
        harness.capture(window, "add-dialog-password-editor.png")
        self.held_click(kind="button", text="Save", scope="add_password_modal")
        self.item(kind="text", text="Protected with AES-256")
        self.create()
        archive = os.path.join(self.work, "src.zip")
        wait_until(lambda: os.path.exists(archive), what="the archive")
        wait_until(lambda: subprocess.run(["7zz", "t", "-pPW", archive], capture_output=True).returncode == 0,
                   what="a complete archive")
        listing = subprocess.run(["7zz", "l", "-slt", "-pPW", archive], capture_output=True, text=True).stdout
        self.assertIn("Encrypted = +", listing)
        out = os.path.join(self.home, "out")
        subprocess.run(["7zz", "x", "-y", "-pPW", "-o" + out, archive], check=True, capture_output=True)
        result = subprocess.run(["diff", "-r", src, os.path.join(out, "src")], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    @unittest.skipUnless(shutil.which("trash-list"), "trash-cli is not installed")
    def test_deleting_the_sources_to_the_trash_keeps_what_was_excluded(self):
        src = make_tree(os.path.join(self.work, "src"))
        with open(os.path.join(src, "scratch.tmp"), "w") as f:
            f.write("left out\n")
        self.launch("add", "--dialog", src)
        self.click(kind="check", text="Delete files after archiving")
        self.item(kind="menu", text="Recycle Bin")
        self.click(kind="tab", text="Files")
        self.type_into("*.tmp", kind="field", text="*.tmp; Thumbs.db; node_modules")
        self.create()
        archive = os.path.join(self.work, "src.zip")
        wait_until(lambda: not os.path.exists(os.path.join(src, "readme.txt")), what="the deletion")
        names = subprocess.run(["7zz", "l", "-ba", "-slt", archive], capture_output=True, text=True).stdout
        self.assertIn("Path = src/readme.txt", names)
        self.assertIn("Path = src/docs/notes.md", names)
        self.assertNotIn("scratch.tmp", names)
        self.assertEqual(os.listdir(src), ["scratch.tmp"])
        trashed = subprocess.run(["trash-list"], capture_output=True, text=True, env=self.env).stdout
        self.assertIn(os.path.join(src, "readme.txt"), trashed)
        self.assertIn(os.path.join(src, "docs"), trashed)

    def test_saving_a_profile_writes_the_settings(self):
        src = make_tree(os.path.join(self.work, "src"))
        self.launch("add", "--dialog", src)
        self.click(kind="tab", text="Profiles")
        self.item(kind="text", text="No saved profiles yet")
        self.type_into("daily", kind="field", text="Profile name")
        self.held_click(kind="button", text="Save profile")
        self.item(kind="text", text='Saved profile "daily"')

        def saved():
            if not os.path.exists(self.settings):
                return False
            with open(self.settings, "rb") as f:
                return [p["name"] for p in tomllib.load(f).get("add_profiles", [])] == ["daily"]
        wait_until(saved, what="the profile in the settings")
        with open(self.settings, "rb") as f:
            profile = tomllib.load(f)["add_profiles"][0]
        self.assertEqual(profile["format"], "Zip")

    def test_adding_to_an_existing_archive_keeps_its_entries(self):
        src = os.path.join(self.work, "a")
        os.makedirs(src)
        with open(os.path.join(src, "new.txt"), "w") as f:
            f.write("new\n")
        with open(os.path.join(self.work, "old.txt"), "w") as f:
            f.write("old\n")
        archive = os.path.join(self.work, "a.zip")
        subprocess.run(["7zz", "a", "-tzip", archive, os.path.join(self.work, "old.txt")], check=True,
                       capture_output=True)
        self.launch("add", "--dialog", src)
        self.item(kind="text", text="a.zip exists and will be updated")
        self.create()

        def listed():
            return subprocess.run(["7zz", "l", "-ba", archive], capture_output=True, text=True).stdout
        wait_until(lambda: "new.txt" in listed(), what="the update")
        self.assertIn("old.txt", listed())

    def test_every_tab_in_both_themes(self):
        src = make_tree(os.path.join(self.work, "src"))
        for theme in ("Dark", "Light"):
            program, window = self.launch("add", "--dialog", src, theme=theme)
            for tab in TABS:
                self.click(kind="tab", text=tab)
                time.sleep(0.4)
                slug = tab.lower().replace(" & ", "-")
                harness.capture(window, f"add-dialog-{slug}-{theme.lower()}.png")
            program.stop()
            os.remove(self.report)


if __name__ == "__main__":
    unittest.main()
