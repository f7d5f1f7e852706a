#!/usr/bin/python3
# Drives one WebKitGTK 4.1 web view (the engine the program shows its pages
# in) for the page tests and the screenshots: one JSON command per line on
# stdin, one JSON answer per line on stdout. Needs an X display (run it under
# scripts/with-xvfb) and xdotool for keys.
#
#   {"open": URL, "script": JS, "width": W, "height": H, "dark": B,
#    "backdrop": "#RRGGBB", "files": {"clipimage://localhost/7": PATH, …}}
#        loads URL in a fresh window of W×H with JS run before the page's
#        scripts, the dark GTK theme preference set or not, the backdrop
#        behind the page's transparent parts, and the files the clipimage:
#        and appicon: addresses answer (without their query); answers once
#        the page has loaded
#   {"size": [W, H]} resizes the window
#   {"eval": BODY}   runs BODY as an async function; answers {"value": JSON}
#   {"keys": [K…]}   presses the keys (xdotool names) into the focused view
#   {"shot": PATH}   writes the window as a PNG file
#   {"pixels": [X, Y, W, H]}  answers {"rgb": BASE64} of that part of the
#                    window (W×H pixels, 3 bytes each, row after row)
# Every answer is {"ok": true, ...} or {"ok": false, "error": TEXT}.
import base64
import json
import subprocess
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gdk, Gio, GLib, Gtk, WebKit2  # noqa: E402

PICTURE_SCHEMES = ("clipimage", "appicon")


class Driver:
    def __init__(self):
        self.window = None
        self.view = None
        self.pending_load = False
        self.files = {}
        context = WebKit2.WebContext.get_default()
        for scheme in PICTURE_SCHEMES:
            context.register_uri_scheme(scheme, self.on_picture)
        GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, self.on_input)

    def answer(self, **fields):
        sys.stdout.write(json.dumps({"ok": True, **fields}) + "\n")
        sys.stdout.flush()

    def fail(self, error):
        sys.stdout.write(json.dumps({"ok": False, "error": str(error)}) + "\n")
        sys.stdout.flush()

    def on_input(self, source, condition):
        line = source.readline()
        if not line:
            Gtk.main_quit()
            return False
        try:
            command = json.loads(line)
            if "open" in command:
                self.open(command)
            elif "eval" in command:
                self.eval(command["eval"])
            elif "keys" in command:
                self.keys(command["keys"])
            elif "size" in command:
                self.window.resize(*command["size"])
                GLib.timeout_add(150, lambda: self.answer() and False)
            elif "shot" in command:
                self.shot(command["shot"])
            elif "pixels" in command:
                self.pixels(*command["pixels"])
            else:
                self.fail("unknown command")
        except Exception as error:  # an answer for every line, whatever went wrong
            self.fail(error)
        return True

    def open(self, command):
        if self.window is not None:
            self.window.destroy()
        settings = Gtk.Settings.get_default()
        settings.set_property("gtk-application-prefer-dark-theme", bool(command.get("dark")))
        content = WebKit2.UserContentManager()
        if command.get("script"):
            content.add_script(
                WebKit2.UserScript.new(
                    command["script"],
                    WebKit2.UserContentInjectedFrames.TOP_FRAME,
                    WebKit2.UserScriptInjectionTime.START,
                    None,
                    None,
                )
            )
        self.files = command.get("files", {})
        self.view = WebKit2.WebView.new_with_user_content_manager(content)
        backdrop = Gdk.RGBA()
        backdrop.parse(command.get("backdrop", "#ffffff"))
        self.view.set_background_color(backdrop)
        self.window = Gtk.Window()
        self.window.set_decorated(False)
        self.window.set_default_size(command.get("width", 860), command.get("height", 560))
        self.window.add(self.view)
        self.window.show_all()
        self.view.connect("load-changed", self.on_load)
        self.view.connect("load-failed", self.on_load_failed)
        self.pending_load = True
        self.view.load_uri(command["open"])

    def on_load(self, view, event):
        if event == WebKit2.LoadEvent.FINISHED and self.pending_load:
            self.pending_load = False
            self.window.present()
            self.answer()

    def on_load_failed(self, view, event, uri, error):
        if self.pending_load:
            self.pending_load = False
            self.fail(f"{uri}: {error.message}")
        return True

    def on_picture(self, request):
        path = self.files.get(request.get_uri().split("?")[0])
        if path is None:
            request.finish_error(GLib.Error.new_literal(Gio.io_error_quark(), "no such picture", Gio.IOErrorEnum.NOT_FOUND))
            return
        data = open(path, "rb").read()
        request.finish(Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(data)), len(data), "image/png")

    def eval(self, body):
        def done(view, result):
            try:
                value = view.call_async_javascript_function_finish(result)
                text = value.to_json(0) if not value.is_undefined() else "null"
                self.answer(value=json.loads(text or "null"))
            except Exception as error:
                self.fail(error)

        self.view.call_async_javascript_function(body, -1, None, None, None, None, done)

    def keys(self, names):
        if not self.window.is_active():
            window = str(self.window.get_window().get_xid())
            subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=10)
        subprocess.run(["xdotool", "key", "--delay", "20", *names], check=True, timeout=30)
        # Answered after the view has had time to handle the keys and draw.
        GLib.timeout_add(80, lambda: self.answer() and False)

    def pixels(self, x, y, width, height):
        # Grabbed until two grabs 30 ms apart agree: the view draws some time after the page changed.
        def read():
            part = Gdk.pixbuf_get_from_window(self.view.get_window(), x, y, width, height)
            channels, stride, data = part.get_n_channels(), part.get_rowstride(), part.get_pixels()
            rgb = bytearray()
            for row in range(height):
                line = data[row * stride : row * stride + width * channels]
                rgb += line if channels == 3 else b"".join(line[i : i + 3] for i in range(0, len(line), channels))
            return bytes(rgb)

        state = {"last": None, "tries": 0}

        def grab():
            current = read()
            state["tries"] += 1
            if current == state["last"] or state["tries"] >= 30:
                self.answer(rgb=base64.b64encode(current).decode("ascii"))
                return False
            state["last"] = current
            return True

        GLib.timeout_add(30, grab)

    def shot(self, path):
        # After the view's next drawing.
        GLib.timeout_add(100, lambda: self.capture(path) and False)

    def capture(self, path):
        allocation = self.view.get_allocation()
        pixels = Gdk.pixbuf_get_from_window(self.view.get_window(), 0, 0, allocation.width, allocation.height)
        pixels.savev(path, "png", [], [])
        self.answer()


if __name__ == "__main__":
    Driver()
    Gtk.main()
