"""A GTK 3 program on the other side of a drag: `target X Y` opens a window at X, Y that takes
text/uri-list drops and prints "URI <uri>" for each item and "DROPPED <count>" after each drop;
`source X Y PATH` opens one whose drag carries PATH's file URL. Both print "READY" once shown."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

URI_LIST = Gtk.TargetEntry.new("text/uri-list", 0, 0)


def say(text):
    print(text, flush=True)


def received(widget, context, x, y, data, info, time):
    uris = data.get_uris() or []
    for uri in uris:
        say("URI " + uri)
    say(f"DROPPED {len(uris)}")
    Gtk.drag_finish(context, bool(uris), False, time)


def data_get(widget, context, data, info, time, uri):
    data.set_uris([uri])


def main():
    mode, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    window = Gtk.Window(title="drop-target" if mode == "target" else "drag-source")
    window.set_default_size(360, 260)
    window.move(x, y)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="drop here" if mode == "target" else "drag me"))
    window.add(area)
    if mode == "target":
        area.drag_dest_set(Gtk.DestDefaults.ALL, [URI_LIST], Gdk.DragAction.COPY)
        area.connect("drag-data-received", received)
    else:
        uri = GLib.filename_to_uri(sys.argv[4], None)
        area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [URI_LIST], Gdk.DragAction.COPY)
        area.connect("drag-data-get", data_get, uri)
    window.connect("destroy", Gtk.main_quit)
    window.connect("map-event", lambda *a: say("READY") or False)
    window.show_all()
    Gtk.main()


main()
