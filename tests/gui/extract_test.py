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
        # "Open the folder when done" reaches this opener, which only notes what it was given.
        self.opened = harness.shim_opener(self.home, self.env)

    def steady(self, **match):
        return harness.steady_item(self.report, timeout=30, **match)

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

    def test_shrink_extract_confirms_with_the_space_it_needs_and_cuts_the_archive_away(self):
        archive = make_zip(os.path.join(self.work, "b.zip"))
        oracle = seven_zip_x(shutil.copy(archive, os.path.join(self.home, "copy.zip")),
                             os.path.join(self.home, "oracle"))
        _, window = self.launch("extract", "--here", "--shrink", archive)
        needs = self.steady(scope="confirm_shrink", kind="text", where=lambda item: item["text"].startswith("Needs "))
        self.assertRegex(needs["text"], r"^Needs .+, .+ free$")
        harness.capture(window, "confirm-shrink.png")
        harness.click(self.steady(scope="confirm_shrink", kind="button", text="Shrink-extract"))
        # Two top items: the files go into a folder named after the archive, and the archive and its
        # journal go as they come out.
        out = os.path.join(self.work, "b")
        wait_until(lambda: os.listdir(self.work) == ["b"], what="the shrink-extraction")
        same_tree(self, oracle, out)

    def test_recover_files_takes_the_readable_entries_of_a_damaged_zip(self):
        archive = make_zip(os.path.join(self.work, "dmg.zip"))
        with open(archive, "r+b") as f:
            data = bytearray(f.read())
            at = data.index(b"PK\x03\x04") + 30 + len("docs/readme.txt") + 5
            data[at] ^= 0xFF
            f.seek(0)
            f.write(data)
        _, window = self.launch(archive)
        self.item(kind="row", text="top.txt")
        focus(window)
        harness.click(self.item(kind="button", text="Repair", scope=""))
        self.steady(kind="text", text="ZIP archives have no recovery record to rebuild from.")
        recover = self.steady(kind="button", text="Recover files")
        harness.capture(window, "repair-window.png")
        harness.click(recover)
        out = os.path.join(self.work, "dmg_recovered")

        def content(name):
            try:
                with open(os.path.join(out, name)) as f:
                    return f.read()
            except FileNotFoundError:
                return None
        # The job ends telling of the damaged entry.
        self.item(scope="notice", where=lambda item: item["text"].startswith("Extracting dmg.zip: "))
        self.assertEqual(content("top.txt"), "top\n")
        self.assertEqual(content(os.path.join("docs", "more", "notes.txt")), "notes\n")
        self.assertIsNotNone(content(os.path.join("docs", "readme.txt")), "a partly damaged file is kept")
        harness.capture(window, "repair-recovered.png")

    def test_a_destination_typed_from_home_extracts_there_not_in_the_working_folder(self):
        archive = make_zip(os.path.join(self.work, "h.zip"))
        elsewhere = os.path.join(self.home, "elsewhere")
        os.makedirs(elsewhere)
        program = harness.Program([harness.BIN + "/zarnik", "extract", "--dialog", archive], self.env, cwd=elsewhere)
        self.addCleanup(program.stop)
        [window] = harness.wait_windows(1, program)
        self.item(kind="field", text="Destination", scope="extract_sheet")
        # Read once the window is placed and focused: the window manager may move a new window after
        # its first frames, and the report gives screen positions.
        focus(window)
        harness.click(self.steady(kind="field", text="Destination", scope="extract_sheet"))
        time.sleep(0.3)
        harness.xdotool("key", "ctrl+a")
        harness.xdotool("type", "--delay", "30", "~/out")
        self.item(kind="button", text="out", scope="extract_sheet")  # the path's crumbs show the typed text
        harness.capture(window, "extract-sheet-typed.png")
        harness.click(self.steady(kind="button", text="Extract", scope="extract_sheet"))
        out = os.path.join(self.home, "out", "h")
        wait_until(lambda: os.path.exists(os.path.join(out, "top.txt")), what="the extraction")
        time.sleep(1)
        same_tree(self, seven_zip_x(archive, os.path.join(self.home, "oracle")), out)
        self.assertEqual(os.listdir(elsewhere), [])
        with open(os.path.join(self.home, "com.velmora.zarnik", "settings.toml"), "rb") as f:
            self.assertEqual(tomllib.load(f)["destinations"][0], os.path.join(self.home, "out"))

    def test_the_sheet_dims_the_window_behind_it_until_it_closes(self):
        # The light theme's bright background shows the dimming best.
        os.makedirs(os.path.join(self.home, "com.velmora.zarnik"))
        with open(os.path.join(self.home, "com.velmora.zarnik", "settings.toml"), "w") as f:
            f.write('theme = "Light"\n')
        archive = make_zip(os.path.join(self.work, "e.zip"))
        _, window = self.launch(archive)
        self.item(kind="row", text="top.txt")
        focus(window)
        spot = (600, 600)  # in the listing, left of where the sheet comes
        before = harness.pixel(window, *spot)
        for close in ("Escape", "backdrop"):
            harness.click(self.item(kind="button", text="Extract To", scope=""))
            self.item(kind="text", text="DESTINATION", scope="extract_sheet")
            time.sleep(0.5)
            during = harness.pixel(window, *spot)
            # Black at 110 of 255 over the window: 57 % of each channel is left.
            for was, dimmed in zip(before, during):
                self.assertAlmostEqual(dimmed, was * (255 - 110) / 255, delta=2, msg=f"{before} -> {during}")
            if close == "Escape":
                harness.capture(window, "extract-sheet-dim-light.png")
                press(window, "Escape")
            else:
                harness.click(self.item(kind="button", scope="extract_sheet_backdrop"))
            # A screenshot takes a moment: one begun half a second after the close must show the
            # window as it was.
            closed, seen = time.monotonic(), []
            while not seen or (seen[-1][1] != before and seen[-1][0] < 3):
                seen.append((round(time.monotonic() - closed, 2), harness.pixel(window, *spot)))
            late = [begun for begun, value in seen if value != before and begun >= 0.5]
            self.assertEqual(late, [], f"still dimmed after {close}: {seen}")

    def test_disk_deletion_to_the_trash_and_permanently(self):
        for name in ("keep.txt", "trash-me.txt", "zap-me.txt"):
            with open(os.path.join(self.work, name), "w") as f:
                f.write(name)
        _, window = self.launch(self.work)
        self.item(kind="row", text="trash-me.txt")
        focus(window)
        # The listing may still be laid out again in its first frames: the row is taken once it stays.
        harness.click(self.steady(kind="row", text="trash-me.txt"))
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
        self.item(kind="row", text="top.txt")
        focus(window)
        # The listing may still be laid out again in its first frames: the row is taken once it stays.
        harness.click(self.steady(kind="row", text="top.txt"))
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
