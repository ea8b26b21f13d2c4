"""The zarnik program's main window: the normal window and the task-only window, and closing it."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402


class MainWindow(unittest.TestCase):
    def start(self, *args):
        home = tempfile.mkdtemp()
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home)
        program = harness.Program([harness.BIN + "/zarnik", *args], env)
        self.addCleanup(program.stop)
        return program

    def test_bare_start_opens_the_normal_window_and_closing_it_ends_the_program(self):
        program = self.start()
        [window] = harness.wait_windows(1)
        self.assertEqual(harness.title(window), "Zarnik")
        self.assertEqual(harness.geometry(window)[2:], (1120, 720))
        harness.close(window)
        self.assertEqual(program.wait_exit(), 0)

    def test_test_command_opens_the_centred_task_only_window(self):
        program = self.start("test", "/nonexistent/a.zip")
        [window] = harness.wait_windows(1)
        # Centred on the 1600 x 1000 screen.
        self.assertEqual(harness.geometry(window), (559, 350, 482, 300))
        harness.close(window)
        self.assertEqual(program.wait_exit(), 0)


if __name__ == "__main__":
    unittest.main()
