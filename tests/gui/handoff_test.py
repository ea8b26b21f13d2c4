"""A second launch while the program runs: it hands its request to the running instance and exits,
opening no window of its own."""
import os
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402


class SecondLaunch(unittest.TestCase):
    def test_second_launch_hands_over_and_exits_at_once(self):
        home = tempfile.mkdtemp()
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, ZARNIK_LOG="debug", NO_COLOR="1")
        first = harness.Program([harness.BIN + "/zarnik"], env)
        self.addCleanup(first.stop)
        [window] = harness.wait_windows(1, first)

        w2 = tempfile.mkdtemp()
        # What merely starting the program costs here (a sanitizer build on a busy machine may take
        # a second for --version alone) is not the hand-off's: it is measured and set aside.
        started = time.monotonic()
        subprocess.run([harness.BIN + "/zarnik", "--version"], env=env, capture_output=True, timeout=30)
        start_cost = time.monotonic() - started
        started = time.monotonic()
        second = subprocess.run([harness.BIN + "/zarnik", "rel.zip"], cwd=w2, env=env, capture_output=True,
                                text=True, timeout=30)
        elapsed = time.monotonic() - started
        self.assertEqual(second.returncode, 0, second.stderr)
        self.assertLess(elapsed - start_cost, 1.0, f"{elapsed:.2f} s, of which {start_cost:.2f} s to start")
        self.assertEqual(second.stdout, "")
        logged = self.wait_logged(first, "launch request: Open " + os.path.join(w2, "rel.zip"))
        self.assertIn(" DEBUG zarnik: ", logged)
        # No second window: the request went to the instance that runs.
        time.sleep(0.5)
        self.assertEqual(harness.windows(), [window])
        harness.close(window)
        self.assertEqual(first.wait_exit(), 0)

    def wait_logged(self, program, text, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for line in program.drain():
                if line.endswith(text):
                    return line
            time.sleep(0.05)
        self.fail(f"the instance did not log {text!r}")


if __name__ == "__main__":
    unittest.main()
