"""Task-only windows: a job asked for on the command line runs in a small window of its own that
closes itself once the job is done (later after a test, so that its result can be read), and stays
open while a job's message is shown."""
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


def make_zip(path):
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as z:
        z.writestr("docs/readme.txt", "hello, task window\n" * 200)
        z.writestr("top.txt", "top\n")
    return path


class TaskWindow(harness.WindowManagerCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.home, True)
        self.env = dict(os.environ, HOME=self.home, ZARNIK_UI_REPORT=os.path.join(self.home, "report.jsonl"))
        self.env.pop("XDG_CONFIG_HOME", None)
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.home, "run")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        os.makedirs(os.path.join(self.home, "w"))
        os.makedirs(os.path.join(self.home, "elsewhere"))

    def launch(self, *args):
        program = harness.Program([harness.BIN + "/zarnik", *args], self.env)
        self.addCleanup(program.stop)
        return program

    def test_a_test_job_shows_a_482_wide_window_that_closes_itself_2_5_s_after(self):
        archive = make_zip(os.path.join(self.home, "w", "ok.zip"))
        program = self.launch("test", archive)
        [window] = harness.wait_windows(1, program)
        shown = time.monotonic()
        deadline = time.monotonic() + 10
        while harness.geometry(window)[2] != 482 and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(harness.geometry(window)[2], 482)
        harness.capture(window, "task-test.png")
        self.assertEqual(program.wait_exit(30), 0)
        self.assertGreaterEqual(time.monotonic() - shown, 2.5)

    def test_extract_here_from_another_folder_lands_beside_the_archive(self):
        archive = make_zip(os.path.join(self.home, "w", "x.zip"))
        elsewhere = os.path.join(self.home, "elsewhere")
        done = subprocess.run([harness.BIN + "/zarnik", "extract", "--here", "../w/x.zip"], cwd=elsewhere,
                              env=self.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertEqual(os.listdir(elsewhere), [])
        oracle = os.path.join(self.home, "oracle")
        subprocess.run(["unzip", "-q", archive, "-d", oracle], check=True, timeout=30)
        # The smart folder rule wraps the archive's two top-level items in a folder named after it.
        result = subprocess.run(["diff", "-r", oracle, os.path.join(self.home, "w", "x")], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_a_damaged_archive_keeps_the_window_open(self):
        archive = make_zip(os.path.join(self.home, "w", "bad.zip"))
        with open(archive, "r+b") as f:
            data = bytearray(f.read())
            at = data.index(b"PK\x03\x04") + 30 + len("docs/readme.txt") + 5  # inside the first entry's data
            data[at] ^= 0xFF
            f.seek(0)
            f.write(data)
        program = self.launch("test", archive)
        [window] = harness.wait_windows(1, program)
        time.sleep(5)
        self.assertIsNone(program.proc.poll())
        harness.capture(window, "task-bad.png")


if __name__ == "__main__":
    unittest.main()
