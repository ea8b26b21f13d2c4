"""The details table in the program under a window manager: the selected row's fill, a double click,
a marquee dragged up from below the rows, the row's context menu and the sort header each open the
archive they reach; screenshots in both themes and a narrow window."""
import collections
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

SELECTED_FILL = {"light": (236, 228, 253), "dark": (46, 38, 69)}
TITLE = "rs.zip - Zarnik"


class Table(harness.WindowManagerCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.home, True)
        work = os.path.join(self.home, "work")
        os.makedirs(work)
        # Twelve small archives inside one, made by zip itself.
        for n in range(1, 13):
            with zipfile.ZipFile(os.path.join(work, f"r{n}.zip"), "w") as z:
                z.writestr(f"inside{n}.txt", f"archive {n}\n")
        self.archive = os.path.join(self.home, "rs.zip")
        subprocess.run(["zip", "-q", self.archive] + [f"r{n}.zip" for n in range(1, 13)], cwd=work, check=True)
        self.report = os.path.join(self.home, "report.jsonl")
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                        ZARNIK_UI_REPORT=self.report, TMPDIR=os.path.join(self.home, "tmp"))
        os.makedirs(self.env["TMPDIR"])
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.home, "run")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)

    def start(self, theme="light"):
        settings = os.path.join(self.env["XDG_CONFIG_HOME"], "com.velmora.zarnik")
        os.makedirs(settings, exist_ok=True)
        with open(os.path.join(settings, "settings.toml"), "w") as f:
            f.write(f'theme = "{theme.capitalize()}"\n')
        if os.path.exists(self.report):
            os.remove(self.report)
        program = harness.Program([harness.BIN + "/zarnik", self.archive], self.env)
        self.addCleanup(program.stop)
        window = harness.window_titled(TITLE)
        self.row("r12.zip")
        return program, window

    def row(self, name):
        return harness.wait_item(self.report, window=TITLE, kind="row", text=name)

    def finish(self, program, window):
        harness.close(window)
        self.assertEqual(program.wait_exit(), 0)

    def assert_opens(self, name):
        harness.window_titled(f"{name} - Zarnik")
        harness.wait_item(self.report, window=f"{name} - Zarnik", kind="row", text=f"inside{name[1:-4]}.txt")

    def fill_of(self, window, item, shot):
        """The commonest colour along the row's middle line, away from the pointer."""
        xdotool_park(window)
        time.sleep(0.3)
        width, height, rows = harness.read_png(harness.capture(window, shot))
        wx, wy = client_origin(window)
        y = item["y"] + item["h"] // 2 - wy
        line = [rows[y][x][:3] for x in range(max(item["x"] - wx, 0), min(item["x"] - wx + item["w"], width))]
        return collections.Counter(line).most_common(1)[0][0]

    def test_selected_row_is_filled_in_both_themes(self):
        for theme in ("light", "dark"):
            with self.subTest(theme=theme):
                program, window = self.start(theme)
                harness.capture(window, f"table-{theme}.png")
                harness.click(self.row("r3.zip"))
                self.assertEqual(self.fill_of(window, self.row("r3.zip"), f"table-selected-{theme}.png"),
                                 SELECTED_FILL[theme])
                self.finish(program, window)

    def test_narrow_window_keeps_the_name_column(self):
        program, window = self.start()
        harness.xdotool("windowsize", "--sync", str(window), "520", "480")
        time.sleep(0.5)
        harness.capture(window, "table-narrow-light.png")
        name = harness.wait_item(self.report, window=TITLE, kind="button", text="Name")
        self.assertGreaterEqual(name["w"], 1)
        self.finish(program, window)

    def test_double_click_opens_the_row(self):
        program, window = self.start()
        r4 = self.row("r4.zip")
        harness.xdotool("mousemove", "--sync", str(r4["x"] + 60), str(r4["y"] + r4["h"] // 2))
        harness.xdotool("click", "--repeat", "2", "--delay", "80", "1")
        self.assert_opens("r4.zip")
        self.finish(program, window)

    def test_marquee_from_below_the_rows_up_to_a_row_then_return(self):
        program, window = self.start()
        r12, r6 = self.row("r12.zip"), self.row("r6.zip")
        x = r12["x"] + r12["w"] // 2
        harness.xdotool("mousemove", "--sync", str(x), str(r12["y"] + r12["h"] + 40))
        harness.xdotool("mousedown", "1")
        target = r6["y"] + r6["h"] // 2
        for y in range(r12["y"] + r12["h"] + 30, target - 1, -12):
            harness.xdotool("mousemove", "--sync", str(x), str(y))
            time.sleep(0.03)
        harness.xdotool("mousemove", "--sync", str(x), str(target))
        time.sleep(0.2)
        harness.capture(window, "table-marquee-light.png")
        harness.xdotool("mouseup", "1")
        harness.key(window, "Return")
        self.assert_opens("r6.zip")
        self.finish(program, window)

    def test_context_menu_open(self):
        program, window = self.start()
        harness.click(self.row("r8.zip"), button=3)
        item = harness.wait_item(self.report, window=TITLE, scope="row_menu", kind="menuitem", text="Open")
        time.sleep(0.2)
        harness.capture(window, "table-menu-light.png")
        harness.click(item)
        self.assert_opens("r8.zip")
        self.finish(program, window)

    def test_name_header_sorts_descending(self):
        program, window = self.start()
        harness.click(harness.wait_item(self.report, window=TITLE, kind="button", text="Name"))
        time.sleep(0.3)
        harness.key(window, "Home")
        harness.key(window, "Return")
        self.assert_opens("r12.zip")
        self.finish(program, window)


def client_origin(window):
    """The window's drawing area on the screen, where the report's pixels are counted from."""
    out = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True, check=True).stdout
    values = dict(line.strip().split(":", 1) for line in out.splitlines() if line.strip().startswith("Absolute"))
    return int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"])


def xdotool_park(window):
    """The pointer in the window's top-left corner, off the rows."""
    x, y, _, _ = harness.geometry(window)
    harness.xdotool("mousemove", "--sync", str(x + 2), str(y + 2))


if __name__ == "__main__":
    unittest.main()
