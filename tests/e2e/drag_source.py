"""A tiny GTK 3 window that offers files as a drag source ("text/uri-list"), the way a file
manager does, so that a test can drop real files on the application window with the mouse.

  drag_source.py X Y PATH...

Shows a 160x160 window titled "morvane drag source" at (X, Y), prints "ready" once mapped, and
prints "dropped" when a drag from it has ended. Needs python3-gi (Debian's python3).
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402


def main():
    x, y = int(sys.argv[1]), int(sys.argv[2])
    uris = [GLib.filename_to_uri(path, None) for path in sys.argv[3:]]
    window = Gtk.Window(title="morvane drag source")
    window.set_default_size(160, 160)
    window.move(x, y)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="files"))
    window.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    box.drag_source_add_uri_targets()

    def on_get(_widget, _context, data, _info, _time):
        data.set_uris(uris)

    def on_end(_widget, _context):
        print("dropped", flush=True)

    box.connect("drag-data-get", on_get)
    box.connect("drag-end", on_end)
    window.connect("map-event", lambda *_: print("ready", flush=True))
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    main()
