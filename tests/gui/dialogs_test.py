"""The password dialog (Ctrl+P) and the saved-password organizer in the program's window, against a
real Secret Service: run inside dbus-run-session with gnome-keyring unlocked (the CMake test does
so)."""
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

ORGANIZE = "Organize saved passwords\u2026"
SECRET = "hunter2-Secret"


class SavedPasswords(harness.WindowManagerCase):
    def start(self, theme, env_extra=None):
        home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, home, True)
        self.report = os.path.join(home, "report.jsonl")
        self.settings = os.path.join(home, "com.velmora.zarnik", "settings.toml")
        os.makedirs(os.path.dirname(self.settings))
        with open(self.settings, "w") as f:
            f.write(f'theme = "{theme.capitalize()}"\n')
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, ZARNIK_UI_REPORT=self.report, **(env_extra or {}))
        program = harness.Program([harness.BIN + "/zarnik"], env)
        self.addCleanup(program.stop)
        [self.window] = harness.wait_windows(1, program)
        self.program = program
        self.theme = theme
        # The window's first frame is reported; its focus events settle before the shortcut.
        harness.wait_item(self.report, kind="menu", text="File")
        harness.xdotool("windowfocus", "--sync", str(self.window))
        time.sleep(1.0)
        harness.key(self.window, "ctrl+p")
        return program

    def item(self, scope, text, **match):
        return harness.steady_item(self.report, scope=scope, text=text, **match)

    def click(self, scope, text, **match):
        harness.click(self.item(scope, text, **match))

    def gone(self, scope, timeout=10.0):
        harness.wait_gone(self.report, timeout, scope=scope)

    def text_starting(self, scope, prefix, timeout=30.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for item in harness.read_report(self.report) if os.path.exists(self.report) else []:
                if item["scope"] == scope and item["text"].startswith(prefix):
                    return item
            time.sleep(0.05)
        self.fail(f"no text starting with {prefix!r} in {scope}")

    def shot(self, name):
        time.sleep(0.3)
        harness.capture(self.window, f"{name}-{self.theme}.png")

    def saved(self):
        with open(self.settings, "rb") as f:
            return tomllib.load(f).get("saved_passwords", [])

    def lookup(self, account):
        return subprocess.run(["secret-tool", "lookup", "service", "com.velmora.zarnik.passwords", "account",
                               account], capture_output=True, text=True)

    def add_password(self):
        self.click("password_dialog", ORGANIZE)
        self.click("organizer", "Add")
        self.click("organizer_form", "Password", kind="field")
        harness.xdotool("type", "--delay", "20", SECRET)
        self.click("organizer_form", "Save")

    def test_saved_password_dark(self):
        self.saved_password_goes_to_the_keychain_and_only_its_id_to_the_settings("dark")

    def test_saved_password_light(self):
        self.saved_password_goes_to_the_keychain_and_only_its_id_to_the_settings("light")

    def test_without_a_keychain_dark(self):
        self.without_a_keychain_save_reports_it_and_changes_nothing("dark")

    def test_without_a_keychain_light(self):
        self.without_a_keychain_save_reports_it_and_changes_nothing("light")

    def saved_password_goes_to_the_keychain_and_only_its_id_to_the_settings(self, theme):
        self.start(theme)
        self.item("password_dialog", ORGANIZE)
        self.shot("password-dialog")
        self.add_password()
        self.item("organizer", "Password 1", kind="row")
        self.shot("organizer")
        [record] = self.saved()
        self.assertEqual(record["label"], "Password 1")
        self.assertTrue(record["id"].startswith("pw-"))
        self.assertEqual(self.lookup(record["id"]).stdout, SECRET)
        with open(self.settings, encoding="utf-8") as f:
            self.assertNotIn(SECRET, f.read())

        # The new row is the selection: Delete applies to it.
        self.click("organizer", "Delete")
        deadline = time.monotonic() + 10
        while self.saved() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(self.saved(), [])
        self.assertNotEqual(self.lookup(record["id"]).returncode, 0)

        harness.key(self.window, "Escape")
        self.gone("organizer")
        self.item("password_dialog", ORGANIZE)
        harness.key(self.window, "Escape")
        self.gone("password_dialog")

    def without_a_keychain_save_reports_it_and_changes_nothing(self, theme):
        self.start(theme, env_extra={"DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"})
        with open(self.settings, "rb") as f:
            before = f.read()
        self.add_password()
        self.text_starting("organizer_form", "Keychain error: ")
        self.item("organizer_form", "Password", kind="field")  # the form is open again
        self.shot("keychain-error")
        with open(self.settings, "rb") as f:
            self.assertEqual(f.read(), before)


if __name__ == "__main__":
    unittest.main()
