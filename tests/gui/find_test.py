"""The find window: F3 or the toolbar's Find opens it over a folder, a text and Enter list the hits,
Copy path of a hit inside a ZIP puts the archive's path and the entry's on the clipboard, a double
click on it shows it selected in its archive, and Stop during a long content search inside a solid 7z
leaves the program idle."""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class FindWindow(harness.WindowManagerCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.home, True)
        self.report = os.path.join(self.home, "report.jsonl")
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=self.home, ZARNIK_UI_REPORT=self.report)
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.home, "run")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.tree = os.path.join(self.home, "tree")
        os.makedirs(os.path.join(self.tree, "notes"))
        with open(os.path.join(self.tree, "a.txt"), "w") as f:
            f.write("a needle in a haystack\n")
        with open(os.path.join(self.tree, "notes", "b.md"), "w") as f:
            f.write("no such thing here\n")
        with zipfile.ZipFile(os.path.join(self.tree, "pack.zip"), "w", compression=zipfile.ZIP_DEFLATED) as z:
            z.writestr("docs/x.txt", "the needle, zipped\n" * 50)

    def open_find(self, key=False):
        program = harness.Program([harness.BIN + "/zarnik", self.tree], self.env)
        self.addCleanup(program.stop)
        [window] = harness.wait_windows(1, program)
        if key:
            harness.wait_item(self.report, kind="row", text="a.txt")
            harness.key(window, "F3")
        else:
            harness.click(harness.wait_item(self.report, kind="button", text="Find", scope=""))
        field = harness.wait_item(self.report, kind="field", text="String")
        # The window gives "File names" the keyboard in its first frames; a click on another field
        # before that has happened would lose its text to it.
        time.sleep(0.5)
        return program, window, field

    def search(self, window, field, text):
        harness.click(field)
        harness.xdotool("type", "--delay", "20", text)
        harness.key(window, "Return")

    def test_a_text_and_enter_list_the_hits_and_copy_path_names_the_entry(self):
        program, window, field = self.open_find(key=True)
        harness.capture(window, "find-form.png")
        self.search(window, field, "needle")
        harness.wait_item(self.report, kind="text", text="2 found \u00b7 3 scanned")
        inside = harness.wait_item(self.report, kind="row", text="x.txt")
        harness.wait_item(self.report, kind="row", text="a.txt")
        harness.capture(window, "find-results.png")

        harness.click(inside)
        harness.click(harness.wait_item(self.report, kind="button", text="Copy path"))
        expected = os.path.join(self.tree, "pack.zip") + "/docs/x.txt"
        deadline = time.monotonic() + 10
        copied = ""
        while time.monotonic() < deadline and copied != expected:
            copied = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True, text=True,
                                    timeout=10).stdout
            time.sleep(0.1)
        self.assertEqual(copied, expected)

    def test_the_results_in_the_light_theme(self):
        settings = os.path.join(self.home, "com.velmora.zarnik", "settings.toml")
        os.makedirs(os.path.dirname(settings))
        with open(settings, "w") as f:
            f.write('theme = "Light"\n')
        program, window, field = self.open_find()
        harness.capture(window, "find-form-light.png")
        self.search(window, field, "needle")
        harness.wait_item(self.report, kind="text", text="2 found \u00b7 3 scanned")
        harness.capture(window, "find-results-light.png")

        # A double click on the hit inside the ZIP opens the archive at its folder with the entry under
        # the listing's cursor: F2 starts renaming it in its row.
        harness.click(harness.wait_item(self.report, scope="Find files", kind="row", text="x.txt"), times=2)
        window = harness.window_titled("pack.zip - Zarnik")
        harness.wait_item(self.report, window="pack.zip - Zarnik", kind="button", text="docs")
        row = harness.wait_item(self.report, window="pack.zip - Zarnik", kind="row", text="x.txt",
                                where=lambda item: item["scope"] != "Find files")
        harness.capture(window, "find-gone-to-light.png")
        harness.key(window, "F2")
        rename = harness.wait_item(self.report, window="pack.zip - Zarnik", kind="field", text="Rename")
        self.assertLess(abs(rename["y"] + rename["h"] / 2 - (row["y"] + row["h"] / 2)), row["h"] / 2)
        harness.key(window, "Escape")

    def test_stop_during_a_solid_ppmd_search_leaves_the_program_idle(self):
        text = os.path.join(self.home, "big.txt")
        words = ["alpha", "beta", "gamma", "delta", "epsilon", "zeta", "theta", "kappa", "lambda", "omicron"]
        rng = random.Random(7)
        with open(text, "w") as f:
            while f.tell() < 32 << 20:
                f.write(" ".join(rng.choice(words) for _ in range(4096)) + "\n")
        subprocess.run(["7zz", "a", "-bd", "-bso0", "-m0=PPMd", "-ms=on", os.path.join(self.tree, "solid.7z"), text],
                       check=True, timeout=300)
        os.remove(text)
        program, window, field = self.open_find()
        self.search(window, field, "nowhere to be found")
        harness.wait_item(self.report, kind="button", text="Stop")
        time.sleep(1.5)  # the search is inside the 7z's one solid block by now
        busy_from = cpu_seconds(program.proc.pid)
        time.sleep(0.5)
        self.assertGreater(cpu_seconds(program.proc.pid) - busy_from, 0.1, "the search was not running")
        harness.click(harness.wait_item(self.report, kind="button", text="Stop"))
        harness.wait_item(self.report, kind="button", text="Find")
        # The entry's decoder finishes the step it is in before it sees the cancel: under the
        # sanitizers on a small machine, a megabyte of PPMd takes most of a second.
        time.sleep(1.5)
        idle_from = cpu_seconds(program.proc.pid)
        time.sleep(2.0)
        self.assertLess((cpu_seconds(program.proc.pid) - idle_from) / 2.0, 0.02)
        harness.capture(window, "find-stopped.png")


if __name__ == "__main__":
    unittest.main()
