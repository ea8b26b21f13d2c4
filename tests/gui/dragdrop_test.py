"""Drag and drop with other programs under a window manager: rows of an archive dragged onto a GTK 3
drop target arrive as files equal to the archive's own, written only when the target asks; a drag
nobody takes leaves nothing behind; a GTK 3 source's archive dropped on a disk listing opens."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402

GTK_DND = os.path.join(os.path.dirname(__file__), "gtk_dnd.py")
TARGET_AT = (1220, 120)


def on_name(row):
    """A point on a row's name, where a press starts a drag (elsewhere in the row a marquee)."""
    return row["x"] + 40, row["y"] + row["h"] // 2


def uri_path(uri):
    parsed = urllib.parse.urlparse(uri)
    return urllib.parse.unquote_to_bytes(parsed.path).decode("utf-8", "surrogateescape")


class DragDrop(harness.WindowManagerCase):
    def setUp(self):
        self.home = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.home, True)
        self.work = os.path.join(self.home, "work")
        os.makedirs(self.work)
        self.report = os.path.join(self.home, "report.jsonl")
        self.tmp = os.path.join(self.home, "tmp")
        os.makedirs(self.tmp)
        self.env = dict(os.environ, HOME=self.home, ZARNIK_UI_REPORT=self.report, TMPDIR=self.tmp)
        self.env.pop("XDG_CONFIG_HOME", None)
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.home, "run")
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)

    def make_archive(self):
        src = os.path.join(self.work, "src")
        os.makedirs(os.path.join(src, "docs", "sub"))
        with open(os.path.join(src, "docs", "readme.txt"), "w") as f:
            f.write("read me\n")
        with open(os.path.join(src, "docs", "sub", "deep.txt"), "w") as f:
            f.write("deep down\n" * 100)
        with open(os.path.join(src, "big.bin"), "wb") as f:
            f.write(os.urandom(3 << 20))
        with open(os.path.join(src, "a b#.txt"), "w") as f:
            f.write("blank and hash\n")
        archive = os.path.join(self.work, "a.zip")
        subprocess.run(["zip", "-qr", archive, "docs", "big.bin", "a b#.txt"], cwd=src, check=True)
        return archive

    def start_gtk(self, *args):
        """The GTK program in that role, once shown, and the middle of its window (the window manager
        may place it elsewhere than asked)."""
        helper = harness.Program(["python3", GTK_DND, *args])
        self.addCleanup(helper.stop)
        helper.wait_line("READY")
        name = "drop-target" if args[0] == "target" else "drag-source"
        deadline = time.monotonic() + 10
        while not harness.xdotool("search", "--onlyvisible", "--name", name) and time.monotonic() < deadline:
            time.sleep(0.05)
        window = int(harness.xdotool("search", "--onlyvisible", "--name", name).split()[0])
        harness.xdotool("windowactivate", "--sync", str(window))
        time.sleep(0.3)
        x, y, w, h = harness.geometry(window)
        return helper, (x + w // 2, y + h // 2)

    def start_target(self):
        target, self.target_centre = self.start_gtk("target", *map(str, TARGET_AT))
        return target

    def target_point(self):
        return self.target_centre

    def drag_folders(self):
        base = os.path.join(self.tmp, "zarnik")
        if not os.path.isdir(base):
            return set()
        return {d for d in os.listdir(base) if d.startswith("drag-")}

    def uris(self, target):
        """The count the target reported for its next drop, and the paths of the URIs before it."""
        paths = []
        while True:
            line = target.wait_line("", timeout=60)
            if line.startswith("URI "):
                paths.append(uri_path(line[4:]))
            elif line.startswith("DROPPED "):
                return int(line.split()[1]), paths

    def open_archive(self, archive, shown="a b#.txt"):
        program = harness.Program([harness.BIN + "/zarnik", archive], self.env)
        self.addCleanup(program.stop)
        window = harness.window_titled("a.zip - Zarnik")
        harness.wait_item(self.report, window="a.zip - Zarnik", kind="row", text=shown)
        # A drag starts from the active window only.
        harness.xdotool("windowactivate", "--sync", str(window))
        time.sleep(0.3)
        return program, window

    def row(self, name):
        """The listing's row of that name (the folder tree, left of it, has rows of folders too)."""
        harness.wait_item(self.report, window="a.zip - Zarnik", kind="row", text=name)
        rows = [item for item in harness.read_report(self.report)
                if item["window"] == "a.zip - Zarnik" and item["kind"] == "row" and item["text"] == name]
        return max(rows, key=lambda item: item["x"])

    def test_rows_arrive_as_the_archives_files(self):
        archive = self.make_archive()
        reference = os.path.join(self.work, "reference")
        subprocess.run(["unzip", "-q", archive, "-d", reference], check=True)
        target = self.start_target()
        program, window = self.open_archive(archive)
        # Links planted at the next staging names are passed over, not written through.
        planted = os.path.join(self.home, "planted")
        os.makedirs(planted)
        os.makedirs(os.path.join(self.tmp, "zarnik"), mode=0o700, exist_ok=True)
        for n in range(1, 6):
            os.symlink(planted, os.path.join(self.tmp, "zarnik", f"drag-{program.proc.pid}-{n}"))
        before = self.drag_folders()

        # The folder: held over the target, its placeholder is staged empty in a private folder.
        harness.press_and_drag(on_name(self.row("docs")), self.target_point(), release=False)
        time.sleep(0.5)
        harness.capture(window, "dragdrop-dragging.png")
        [staging] = self.drag_folders() - before
        staging = os.path.join(self.tmp, "zarnik", staging)
        self.assertEqual(stat.S_IMODE(os.lstat(staging).st_mode), 0o700)
        self.assertEqual(os.listdir(staging), ["docs"])
        self.assertEqual(os.listdir(os.path.join(staging, "docs")), [])
        harness.xdotool("mouseup", "1")
        count, paths = self.uris(target)
        self.assertEqual((count, len(paths)), (1, 1))
        self.assertEqual(os.path.basename(paths[0]), "docs")
        subprocess.run(["diff", "-r", os.path.join(reference, "docs"), paths[0]], check=True)
        self.assertEqual(os.listdir(planted), [])

        # After the drag the window takes clicks again: two files selected, dragged, two URIs.
        harness.click(self.row("big.bin"))
        time.sleep(0.3)
        second = self.row("a b#.txt")
        # The window sees the key held down in a frame before the click comes.
        harness.xdotool("keydown", "ctrl")
        time.sleep(0.3)
        harness.click(second)
        time.sleep(0.3)
        harness.xdotool("keyup", "ctrl")
        time.sleep(0.3)
        harness.press_and_drag(on_name(second), self.target_point())
        count, paths = self.uris(target)
        self.assertEqual(count, 2)
        self.assertEqual(sorted(os.path.basename(p) for p in paths), ["a b#.txt", "big.bin"])
        for path in paths:
            member = os.path.basename(path)
            expected = subprocess.run(["unzip", "-p", archive, member], check=True, capture_output=True).stdout
            with open(path, "rb") as f:
                self.assertEqual(f.read(), expected, member)
        harness.capture(window, "dragdrop-after.png")

    def test_drags_nobody_takes_deliver_nothing(self):
        archive = self.make_archive()
        with open(archive, "rb") as f:
            original = f.read()
        target = self.start_target()
        program, window = self.open_archive(archive)
        before = self.drag_folders()

        # Escape over the target: nothing delivered, no staging folder left.
        harness.press_and_drag(on_name(self.row("a b#.txt")), self.target_point(), release=False)
        time.sleep(0.4)
        harness.xdotool("key", "Escape")
        time.sleep(0.3)
        harness.xdotool("mouseup", "1")
        time.sleep(1.0)
        self.assertEqual([line for line in target.drain() if line.startswith(("URI", "DROPPED"))], [])
        self.assertEqual(self.drag_folders(), before)

        # Released on its own window: refused, the archive untouched and still open.
        start = on_name(self.row("big.bin"))
        harness.press_and_drag(start, (start[0] + 40, start[1] + 200))
        time.sleep(1.0)
        self.assertEqual(self.drag_folders(), before)
        with open(archive, "rb") as f:
            self.assertEqual(f.read(), original)
        self.assertEqual(harness.title(window), "a.zip - Zarnik")
        # The window still answers the pointer: the next drag delivers.
        harness.press_and_drag(on_name(self.row("a b#.txt")), self.target_point())
        count, paths = self.uris(target)
        self.assertEqual([os.path.basename(p) for p in paths], ["a b#.txt"])

        # Released on another window of the program: refused as well, and no add dialog there.
        [menu] = [item for item in harness.read_report(self.report)
                  if item["window"] == "a.zip - Zarnik" and item["kind"] == "menu" and item["text"] == "File"]
        harness.click(menu)
        harness.click(harness.wait_item(self.report, window="a.zip - Zarnik", scope="File", text="New window"))
        extra = harness.window_titled("Zarnik")
        # Placed apart, so that the archive's window, raised again, leaves a part of the new one free.
        harness.xdotool("windowmove", "--sync", str(window), "0", "0")
        harness.xdotool("windowmove", "--sync", str(extra), "560", "300")
        harness.wait_item(self.report, window="Zarnik", kind="menu", text="File")
        harness.xdotool("windowactivate", "--sync", str(window))
        time.sleep(0.5)
        x, y, w, h = harness.geometry(extra)
        # The delivered drag's folder stays for its target; nothing is added beside it.
        kept = self.drag_folders()
        harness.press_and_drag(on_name(self.row("big.bin")), (x + w - 60, y + h - 60))
        time.sleep(1.0)
        self.assertEqual(self.drag_folders(), kept)
        with open(archive, "rb") as f:
            self.assertEqual(f.read(), original)
        self.assertEqual((harness.title(window), harness.title(extra)), ("a.zip - Zarnik", "Zarnik"))
        self.assertFalse([item for item in harness.read_report(self.report) if item.get("scope") == "add_dialog"])
        harness.capture(extra, "dragdrop-extra-window.png")

    def test_a_large_entry_is_written_from_the_start_while_frames_go_on(self):
        # Over the 32 MiB that are written as the drag starts, and seconds to decode.
        archive = os.path.join(self.work, "a.zip")
        text = harness.slow_zip(archive, "huge.txt")
        target = self.start_target()
        program, window = self.open_archive(archive, "huge.txt")
        notice = "Preparing the dragged items for the drop..."
        seen = []

        def wait_notice():
            # The window draws its notice while the entry is being written.
            harness.wait_item(self.report, timeout=10, window="a.zip - Zarnik", text=notice)
            seen.append(os.stat(self.report).st_mtime)
            harness.capture(window, "dragdrop-preparing.png")

        harness.press_and_drag(on_name(self.row("huge.txt")), self.target_point(), started=wait_notice)
        count, paths = self.uris(target)
        self.assertEqual(count, 1)
        with open(paths[0], "rb") as f:
            self.assertEqual(f.read(), text)
        # The report that listed the notice was written before the entry was finished.
        self.assertLess(seen[0], os.stat(paths[0]).st_ctime)
        # Once written, the notice goes by itself.
        deadline = time.monotonic() + 10
        while any(item["text"] == notice for item in harness.read_report(self.report)):
            self.assertLess(time.monotonic(), deadline, "the notice stayed")
            time.sleep(0.1)

    def test_an_archive_dropped_from_a_gtk_source_opens(self):
        x_zip = os.path.join(self.work, "x.zip")
        subprocess.run(["zip", "-q", x_zip, "-"], input=b"inside\n", check=True)
        program = harness.Program([harness.BIN + "/zarnik", "open", self.work], self.env)
        self.addCleanup(program.stop)
        window = harness.window_titled("Zarnik")
        harness.wait_item(self.report, window="Zarnik", kind="row", text="x.zip")
        source, source_centre = self.start_gtk("source", *map(str, TARGET_AT), x_zip)
        x, y, w, h = harness.geometry(window)
        harness.press_and_drag(source_centre, (x + w // 2, y + h // 2), release=False)
        time.sleep(0.5)
        harness.capture(window, "dragdrop-overlay.png")
        harness.wait_item(self.report, window="Zarnik", text="Drop to open or compress")
        harness.xdotool("mouseup", "1")
        window = harness.window_titled("x.zip - Zarnik")
        source.stop()
        harness.wait_item(self.report, window="x.zip - Zarnik", kind="row", text="-")
        harness.capture(window, "dragdrop-dropped.png")


if __name__ == "__main__":
    unittest.main()
