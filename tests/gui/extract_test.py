"""The extract sheet and the delete confirmations in the running program: each is driven through the
window's own report of its items, and what it leaves on disk is compared with what 7zz makes of the
same archive or with what the Trash holds."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import tomllib
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402


def make_zip(path):
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as z:
        z.writestr("docs/readme.txt", "hello from the sheet\n" * 300)
        z.writestr("docs/more/notes.txt", "notes\n")
        z.writestr("top.txt", "top\n")
    return path


def seven_zip_x(archive, out):
    subprocess.run(["7zz", "x", "-y", "-o" + out, archive], check=True, capture_output=True, timeout=60)
    return out


def same_tree(test, a, b):
    result = subprocess.run(["diff", "-r", a, b], capture_output=True, text=True)
    test.assertEqual(result.returncode, 0, result.stdout + result.stderr)


def wait_until(check, timeout=30.0, what="the condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return
        time.sleep(0.1)
    raise AssertionError(f"{what} did not happen within {timeout} s")


def focus(window):
    """Focuses the window and lets its focus events settle: a key or click that arrives with them is
    dropped."""
    harness.xdotool("windowfocus", "--sync", str(window))
    time.sleep(1.0)


def press(window, keys):
    focus(window)
    harness.key(window, keys)


@unittest.skipUnless(shutil.which("7zz"), "7zz is not installed")
class Sheets(harness.WindowManagerCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.home, True)
        self.work = os.path.join(self.home, "w")
        os.makedirs(self.work)
        os.makedirs(os.path.join(self.home, "Downloads"))
        self.report = os.path.join(self.home, "report.jsonl")
        self.data_home = os.path.join(self.home, "data")
        os.makedirs(self.data_home)
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=self.home, XDG_DATA_HOME=self.data_home,
                        ZARNIK_UI_REPORT=self.report)
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.home, "run")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)

    def launch(self, *args):
        program = harness.Program([harness.BIN + "/zarnik", *args], self.env)
        self.addCleanup(program.stop)
        [window] = harness.wait_windows(1, program)
        return program, window

    def item(self, **match):
        return harness.wait_item(self.report, timeout=30, **match)

    def test_the_sheet_extracts_into_a_chosen_place_and_remembers_it(self):
        archive = make_zip(os.path.join(self.work, "a.zip"))
        _, window = self.launch("extract", "--dialog", archive)
        self.item(kind="text", text="DESTINATION")
        time.sleep(0.5)  # the sheet has slid in
        harness.capture(window, "extract-sheet.png")
        harness.click(self.item(kind="button", text="Downloads"))
        time.sleep(0.3)
        harness.capture(window, "extract-sheet-downloads.png")
        harness.click(self.item(kind="button", text="Extract", scope="extract_sheet"))
        out = os.path.join(self.home, "Downloads", "a")
        wait_until(lambda: os.path.exists(os.path.join(out, "top.txt")), what="the extraction")
        time.sleep(1)
        same_tree(self, seven_zip_x(archive, os.path.join(self.home, "oracle")), out)
        with open(os.path.join(self.home, "com.velmora.zarnik", "settings.toml"), "rb") as f:
            settings = tomllib.load(f)
        self.assertEqual(settings["destinations"][0], os.path.join(self.home, "Downloads"))

    def test_disk_deletion_to_the_trash_and_permanently(self):
        for name in ("keep.txt", "trash-me.txt", "zap-me.txt"):
            with open(os.path.join(self.work, name), "w") as f:
                f.write(name)
        _, window = self.launch(self.work)

        harness.click(self.item(kind="row", text="trash-me.txt"))
        press(window, "Delete")
        harness.click(self.item(kind="button", text="Move to Recycle Bin", scope="confirm_disk_delete"))
        harness.capture(window, "confirm-trash.png")
        self.item(kind="text", text="Moved 1 item to the Recycle Bin")
        self.assertFalse(os.path.exists(os.path.join(self.work, "trash-me.txt")))
        trashed = os.listdir(os.path.join(self.data_home, "Trash", "files"))
        self.assertEqual(trashed, ["trash-me.txt"])
        press(window, "Return")
        wait_until(lambda: not any(i["text"].startswith("Moved ") for i in harness.read_report(self.report)),
                   what="the notice to close")

        harness.click(self.item(kind="row", text="zap-me.txt"))
        press(window, "shift+Delete")
        self.item(kind="text", text="Delete permanently?")
        harness.capture(window, "confirm-permanent.png")
        harness.click(self.item(kind="button", text="Delete permanently", scope="confirm_disk_delete"))
        self.item(kind="text", text="Deleted 1 item permanently")
        self.assertFalse(os.path.exists(os.path.join(self.work, "zap-me.txt")))
        self.assertTrue(os.path.exists(os.path.join(self.work, "keep.txt")))

    def test_an_entry_deleted_from_the_open_archive_is_gone(self):
        archive = make_zip(os.path.join(self.work, "c.zip"))
        _, window = self.launch(archive)
        harness.click(self.item(kind="row", text="top.txt"))
        press(window, "Delete")
        self.item(kind="text", text="Delete from archive?")
        harness.capture(window, "confirm-archive-delete.png")
        harness.click(self.item(kind="button", text="Delete", scope="confirm_delete"))

        def listed():
            out = subprocess.run(["7zz", "l", archive], capture_output=True, text=True).stdout
            return out
        wait_until(lambda: "top.txt" not in listed(), what="the update")
        self.assertIn("docs/readme.txt", listed())


if __name__ == "__main__":
    unittest.main()
