"""Browsing archives in the program under a window manager: the listing's keys open a nested archive
from a private copy and leave it again, an entry goes to its default application as a private copy,
and a link planted where the program keeps its copies receives nothing."""
import os
import shutil
import stat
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


class Browse(harness.WindowManagerCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.home, True)
        self.work = os.path.join(self.home, "work")
        os.makedirs(self.work)
        self.report = os.path.join(self.home, "report.jsonl")
        # The copies' folder: a link planted at its usual name must not be used.
        self.tmp = os.path.join(self.home, "tmp")
        self.planted = os.path.join(self.home, "planted")
        os.makedirs(self.tmp)
        os.makedirs(self.planted)
        os.symlink(self.planted, os.path.join(self.tmp, "zarnik"))
        # xdg-open stand-in: records its arguments, with the file's bytes and mode.
        shim = os.path.join(self.home, "bin")
        os.makedirs(shim)
        self.opened = os.path.join(self.home, "opened")
        with open(os.path.join(shim, "xdg-open"), "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$#" "$@" > {self.opened}.part\n'
                    f'cp "$1" {self.opened}.copy\nstat -c %a "$1" >> {self.opened}.part\n'
                    f'mv {self.opened}.part {self.opened}\n'
                    'sleep "${SHIM_SLEEP:-0}"\nexit "${SHIM_STATUS:-0}"\n')
        os.chmod(os.path.join(shim, "xdg-open"), 0o755)
        self.env = dict(os.environ, HOME=self.home, ZARNIK_UI_REPORT=self.report, TMPDIR=self.tmp,
                        PATH=shim + ":" + os.environ["PATH"])
        self.env.pop("XDG_CONFIG_HOME", None)
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.home, "run")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)

    def make_outer(self):
        inner = {}
        for n in (1, 2, 9, 10):
            path = os.path.join(self.work, f"z{n}.zip")
            with zipfile.ZipFile(path, "w") as z:
                z.writestr("notes.txt", f"notes of z{n}\n")
            inner[n] = path
        outer = os.path.join(self.work, "outer.zip")
        with zipfile.ZipFile(outer, "w") as z:
            z.writestr("a.txt", "first\n")
            for n, path in inner.items():
                z.write(path, os.path.basename(path))
        return outer

    def test_keys_open_a_nested_archive_and_an_entry_from_private_copies(self):
        outer = self.make_outer()
        program = harness.Program([harness.BIN + "/zarnik", outer], self.env)
        self.addCleanup(program.stop)
        window = harness.window_titled("outer.zip - Zarnik")
        harness.wait_item(self.report, window="outer.zip - Zarnik", kind="row", text="z10.zip")
        harness.capture(window, "browse-outer.png")

        # End takes the naturally last row, z10.zip; Return opens it as a nested level.
        harness.key(window, "End")
        harness.key(window, "Return")
        window = harness.window_titled("z10.zip - Zarnik")
        harness.wait_item(self.report, window="z10.zip - Zarnik", kind="row", text="notes.txt")
        harness.capture(window, "browse-nested.png")
        private = os.path.join(self.tmp, f"zarnik-{os.getuid()}")
        self.assertEqual(stat.S_IMODE(os.lstat(private).st_mode), 0o700)
        [nested] = [d for d in os.listdir(private) if d.startswith("nested-")]
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(private, nested)).st_mode), 0o700)
        with open(os.path.join(private, nested, "z10.zip"), "rb") as f:
            self.assertEqual(f.read(), unzip_p(outer, "z10.zip"))

        # Return on the text entry hands xdg-open one absolute path of a copy that cannot run.
        harness.key(window, "Home")
        harness.key(window, "Return")
        harness.wait_file(self.opened)
        with open(self.opened) as f:
            count, path, mode = f.read().split("\n")[:3]
        self.assertEqual(count, "1")
        self.assertTrue(os.path.isabs(path), path)
        self.assertEqual(int(mode, 8) & 0o111, 0)
        with open(self.opened + ".copy", "rb") as f, zipfile.ZipFile(os.path.join(private, nested, "z10.zip")) as z:
            self.assertEqual(f.read(), z.read("notes.txt"))
        self.assertEqual(os.listdir(self.planted), [])

        # Backspace at the nested archive's root leaves it for the archive that holds it; its copy goes.
        harness.key(window, "BackSpace")
        window = harness.window_titled("outer.zip - Zarnik")
        harness.wait_item(self.report, window="outer.zip - Zarnik", kind="row", text="z10.zip")
        deadline = time.monotonic() + 10
        while os.path.exists(os.path.join(private, nested)) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(os.path.exists(os.path.join(private, nested)))
        harness.close(window)
        self.assertEqual(program.wait_exit(), 0)

    def open_first_entry(self, **shim):
        """zarnik outer.zip, Return on a.txt with the opener stand-in told how to end; the program and
        its window once the opener has been started."""
        outer = self.make_outer()
        program = harness.Program([harness.BIN + "/zarnik", outer], dict(self.env, **shim))
        self.addCleanup(program.stop)
        window = harness.window_titled("outer.zip - Zarnik")
        harness.wait_item(self.report, window="outer.zip - Zarnik", kind="row", text="a.txt")
        harness.key(window, "Home")
        harness.key(window, "Return")
        harness.wait_file(self.opened)
        return program, window

    def test_an_opener_that_fails_gives_a_notice(self):
        program, window = self.open_first_entry(SHIM_STATUS="3")
        with open(self.opened) as f:
            copy = f.read().split("\n")[1]
        notice = harness.wait_item(self.report, window="outer.zip - Zarnik", kind="text",
                                   where=lambda item: item["text"].startswith("Cannot open "))
        self.assertEqual(notice["text"], f"Cannot open {copy}: xdg-open exited with status 3")
        harness.capture(window, "browse-opener-failed.png")
        harness.close(window)
        self.assertEqual(program.wait_exit(), 0)

    def test_a_slow_opener_stalls_no_frame(self):
        program, window = self.open_first_entry(SHIM_SLEEP="10")
        started = time.monotonic()
        # The opener sleeps on; the window still takes a key and draws what it opened.
        harness.key(window, "F3")
        harness.wait_item(self.report, kind="field", text="String", timeout=5)
        self.assertLess(time.monotonic() - started, 5)
        harness.close(window)
        self.assertEqual(program.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
