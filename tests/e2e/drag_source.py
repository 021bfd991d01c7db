"""A tiny GTK 3 window that offers files as a drag source ("text/uri-list"), the way a file
manager does, so that a test can drop real files on the application window with the mouse.

  drag_source.py X Y PATH...
  drag_source.py X Y --uris URI...      "text/uri-list" holding these URIs as given
  drag_source.py X Y --netscape-url URL  "_NETSCAPE_URL" only, as some browsers drag a link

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
    mode = sys.argv[3] if len(sys.argv) > 3 and sys.argv[3].startswith("--") else "--files"
    if mode == "--files":
        uris = [GLib.filename_to_uri(path, None) for path in sys.argv[3:]]
    else:
        uris = sys.argv[4:]
    window = Gtk.Window(title="morvane drag source")
    window.set_default_size(160, 160)
    window.move(x, y)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="files"))
    window.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY | Gdk.DragAction.LINK)
    netscape = Gdk.Atom.intern("_NETSCAPE_URL", False)
    if mode == "--netscape-url":
        box.drag_source_set_target_list(Gtk.TargetList.new([Gtk.TargetEntry.new("_NETSCAPE_URL", 0, 0)]))
    else:
        box.drag_source_add_uri_targets()

    def on_get(_widget, _context, data, _info, _time):
        if mode == "--netscape-url":
            data.set(netscape, 8, (uris[0] + "\n" + uris[0]).encode())
        else:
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
