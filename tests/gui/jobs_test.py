"""Jobs in a window: a job's questions (password, overwrite) answered in the task window, its compact
and full views, a failed test with Retry and Close, and the tasks popup of a normal window. Buttons
are clicked at the centres the window reports for them."""
import base64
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

DANGER = {"dark": (255, 107, 107), "light": (220, 38, 38)}
AMBER = {"dark": (245, 179, 63), "light": (217, 119, 6)}


def shows_colour(window, item, colour, name):
    """Whether some pixel of the item's rectangle in the window's screenshot is near the colour."""
    path = harness.capture(window, name)
    width, height, rows = harness.read_png(path)
    wx, wy = harness.origin(window)
    for y in range(max(item["y"] - wy, 0), min(item["y"] - wy + item["h"], height)):
        for x in range(max(item["x"] - wx, 0), min(item["x"] - wx + item["w"], width)):
            r, g, b, _ = rows[y][x]
            if abs(r - colour[0]) + abs(g - colour[1]) + abs(b - colour[2]) < 100:
                return True
    return False


def type_text(window, text):
    harness.xdotool("windowfocus", "--sync", str(window))
    harness.xdotool("type", "--delay", "40", text)


class Jobs(harness.WindowManagerCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # A solid PPMd 7z that takes our decoder many seconds (its PPMd decoder is our own code, which
        # the test build instruments): base64 text of random bytes.
        cls.shared = tempfile.mkdtemp()
        big = os.path.join(cls.shared, "big")
        os.makedirs(big)
        with open(os.path.join(big, "data.txt"), "wb") as f:
            for _ in range(4):
                f.write(base64.encodebytes(os.urandom(3 * 1024 * 1024)))
        cls.big = os.path.join(cls.shared, "big.7z")
        subprocess.run(["7zz", "a", "-bd", "-m0=PPMd", cls.big, "data.txt"], cwd=big, check=True,
                       capture_output=True, timeout=300)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.shared, True)
        super().tearDownClass()

    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.home, True)
        self.report = os.path.join(self.home, "report.jsonl")
        self.env = dict(os.environ, HOME=self.home, ZARNIK_UI_REPORT=self.report)
        self.env.pop("XDG_CONFIG_HOME", None)
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.home, "run")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.work = os.path.join(self.home, "w")
        os.makedirs(self.work)

    def theme(self, name):
        folder = os.path.join(self.home, ".config", "com.velmora.zarnik")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "settings.toml"), "w") as f:
            f.write(f'theme = "{name.capitalize()}"\n')

    def launch(self, *args):
        program = harness.Program([harness.BIN + "/zarnik", *args], self.env)
        self.addCleanup(program.stop)
        return program

    def item(self, timeout=30.0, **match):
        return harness.wait_item(self.report, timeout=timeout, **match)

    # After the window changes its size: the first frames at the new size can still report the
    # places of the old layout.
    def steady(self, **match):
        return harness.steady_item(self.report, **match)

    def tree(self, folder):
        found = {}
        for root, _, files in os.walk(folder):
            for name in files:
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    found[os.path.relpath(path, folder)] = f.read()
        return found

    def make_sources(self):
        src = os.path.join(self.home, "src")
        os.makedirs(os.path.join(src, "docs"))
        with open(os.path.join(src, "docs", "readme.txt"), "w") as f:
            f.write("read me\n" * 300)
        with open(os.path.join(src, "top.txt"), "w") as f:
            f.write("top\n")
        return src

    def test_a_password_asked_twice_then_an_overwrite_answered_for_all(self):
        src = self.make_sources()
        archive = os.path.join(self.work, "secret.zip")
        subprocess.run(["7zz", "a", "-bd", "-tzip", "-mem=AES256", "-pSECRET", archive, "docs", "top.txt"], cwd=src,
                       check=True, capture_output=True, timeout=60)
        oracle = os.path.join(self.home, "oracle")
        subprocess.run(["7zz", "x", "-bd", "-pSECRET", "-o" + oracle, archive], check=True, capture_output=True,
                       timeout=60)

        program = self.launch("extract", "--here", archive)
        [window] = harness.wait_windows(1, program)
        self.item(text="Password required")
        harness.click(self.item(kind="field", text="Password"))
        type_text(window, "WRONG")
        harness.key(window, "Return")
        self.item(text="Wrong password, try again.")
        harness.capture(window, "jobs-password-shake-dark.png")
        type_text(window, "SECRET")
        harness.key(window, "Return")
        self.assertEqual(program.wait_exit(60), 0, "\n".join(program.errors[-20:]))
        out = os.path.join(self.work, "secret")
        result = subprocess.run(["diff", "-r", oracle, out], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

        # Both files changed: Skip for all keeps them, Overwrite for all brings the archive's back.
        changed = {}
        for name in ("top.txt", os.path.join("docs", "readme.txt")):
            with open(os.path.join(out, name), "w") as f:
                f.write("changed\n")
            changed[name] = b"changed\n"
        for answer, expected in (("Skip", changed), ("Overwrite", self.tree(oracle))):
            os.remove(self.report)
            program = self.launch("extract", "--here", archive)
            [window] = harness.wait_windows(1, program)
            harness.click(self.item(kind="field", text="Password"))
            type_text(window, "SECRET")
            harness.key(window, "Return")
            self.item(text="File already exists")
            harness.click(self.item(kind="check", text="Apply to all"))
            time.sleep(0.3)
            if answer == "Skip":
                harness.capture(window, "jobs-overwrite-dark.png")
            harness.click(self.item(kind="button", text=answer))
            self.assertEqual(program.wait_exit(60), 0, "\n".join(program.errors[-20:]))
            tree = self.tree(out)
            for name, content in expected.items():
                self.assertEqual(tree[name], content, f"{answer}: {name}")

    def compact_and_full(self, theme):
        self.theme(theme)
        program = self.launch("extract", "--here", self.big)
        [window] = harness.wait_windows(1, program)
        self.item(kind="button", text="Background", timeout=60)
        self.wait_width(window, 482)
        # The pointer stays where the last test clicked, which can be over a button of this window,
        # whose tooltip would then cover the figures the picture shows.
        harness.xdotool("mousemove", "0", "0")
        time.sleep(0.5)
        harness.capture(window, f"jobs-full-{theme}.png")
        harness.click(self.item(kind="button", text="Background"))
        self.wait_width(window, 340)
        time.sleep(0.3)
        harness.capture(window, f"jobs-compact-{theme}.png")
        harness.click(self.steady(kind="button", text="Show progress"))
        self.wait_width(window, 482)
        harness.click(self.steady(kind="button", text="Close"))
        self.assertEqual(program.wait_exit(30), 0)

    def wait_width(self, window, width):
        deadline = time.monotonic() + 10
        while harness.geometry(window)[2] != width and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(harness.geometry(window)[2], width)

    def test_background_makes_the_window_compact_and_show_progress_brings_it_back_dark(self):
        self.compact_and_full("dark")

    def test_background_makes_the_window_compact_and_show_progress_brings_it_back_light(self):
        self.compact_and_full("light")

    def test_a_damaged_archive_is_tested_again_on_retry_and_close_ends_the_program(self):
        archive = os.path.join(self.work, "bad.zip")
        with zipfile.ZipFile(archive, "w", compression=zipfile.ZIP_DEFLATED) as z:
            z.writestr("docs/readme.txt", "hello, task window\n" * 200)
            z.writestr("top.txt", "top\n")
        with open(archive, "r+b") as f:
            data = bytearray(f.read())
            at = data.index(b"PK\x03\x04") + 30 + len("docs/readme.txt") + 5
            data[at] ^= 0xFF
            f.seek(0)
            f.write(data)
        program = self.launch("test", archive)
        [window] = harness.wait_windows(1, program)
        retry = self.item(kind="button", text="Retry")
        message = self.item(text="Testing bad.zip: 1 errors")
        self.assertTrue(shows_colour(window, message, DANGER["dark"], "jobs-test-failed-dark.png"))
        harness.click(retry)
        # The job runs again and ends the same way: the message comes back with the footer.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            items = harness.read_report(self.report)
            if sum(1 for i in items if i.get("text") == "Testing bad.zip: 1 errors") >= 1 and \
                    any(i.get("text") == "Retry" for i in items):
                break
            time.sleep(0.05)
        harness.click(self.item(kind="button", text="Close"))
        self.assertEqual(program.wait_exit(30), 0)

    def test_a_long_extraction_from_a_window_shows_the_progress_modal_after_a_moment(self):
        archive = os.path.join(self.work, "big.zip")
        text = harness.slow_zip(archive, "big.txt")
        harness.shim_opener(self.home, self.env)  # the folder opened when done
        program = self.launch(archive)
        [window] = harness.wait_windows(1, program)
        self.item(kind="row", text="big.txt")
        harness.xdotool("windowfocus", "--sync", str(window))
        time.sleep(1.0)
        harness.click(self.item(kind="button", text="Extract To", scope=""))
        extract = harness.steady_item(self.report, kind="button", text="Extract", scope="extract_sheet")
        time.sleep(0.5)
        harness.click(extract)
        clicked = time.monotonic()
        self.item(kind="text", text="Extracting big.zip", scope="progress_dialog0", timeout=10)
        shown = time.monotonic() - clicked
        self.assertGreaterEqual(shown, 0.3)
        self.assertLess(shown, 3.0)
        time.sleep(0.3)
        harness.capture(window, "jobs-progress-modal-dark.png")
        out = os.path.join(self.work, "big.txt")
        deadline = time.monotonic() + 120
        while not (os.path.exists(out) and os.path.getsize(out) == len(text)) and time.monotonic() < deadline:
            time.sleep(0.2)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), text)

    def test_the_tasks_popup_pauses_resumes_and_cancels_a_background_job(self):
        program = self.launch()
        [window] = harness.wait_windows(1, program)
        self.item(kind="text")  # the first frame is reported
        subprocess.run([harness.BIN + "/zarnik", "extract", "--here", self.big], env=self.env, check=True,
                       capture_output=True, timeout=30)
        harness.click(self.item(kind="button", text="Background", timeout=60))
        # The status bar is drawn under the progress view: a click there before the view has gone
        # belongs to the view.
        harness.wait_gone(self.report, kind="button", text="Background")
        harness.click(self.steady(kind="button", text="Background tasks"))
        harness.click(self.steady(kind="button", text="Pause", scope="tasks"))
        paused = self.item(text="Paused", scope="tasks")
        time.sleep(0.3)
        self.assertTrue(shows_colour(window, paused, AMBER["dark"], "jobs-tasks-paused-dark.png"))
        harness.click(self.item(kind="button", text="Resume", scope="tasks"))
        harness.click(self.item(kind="button", text="Cancel", scope="tasks"))
        self.item(text="Cancelled", scope="tasks")
        harness.capture(window, "jobs-tasks-cancelled-dark.png")


if __name__ == "__main__":
    unittest.main()
