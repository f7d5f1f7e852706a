#!/usr/bin/python3
# Drives one WebKitGTK 4.1 web view (the engine the program shows its pages
# in) for the page tests and the screenshots: one JSON command per line on
# stdin, one JSON answer per line on stdout. Needs an X display (run it under
# scripts/with-xvfb) and xdotool for keys.
#
#   {"open": URL, "script": JS, "width": W, "height": H, "dark": B,
#    "backdrop": "#RRGGBB", "files": {"clipimage://localhost/7": PATH, …},
#    "cpu_paint": B}
#        loads URL in a fresh window of W×H with JS run before the page's
#        scripts, the dark GTK theme preference set or not, the backdrop
#        behind the page's transparent parts, and the files the clipimage:
#        and appicon: addresses answer (without their query); cpu_paint:
#        the view paints on the CPU without compositing, as the program's
#        views do where there is no GPU and no compositor; answers once the
#        page has loaded
#   {"size": [W, H]} resizes the window
#   {"eval": BODY}   runs BODY as an async function; answers {"value": JSON}
#   {"keys": [K…]}   presses the keys (xdotool names) into the focused view
#   {"shot": PATH}   writes the window as a PNG file
#   {"pixels": [X, Y, W, H]}  answers {"rgb": BASE64} of that part of the
#                    window (W×H pixels, 3 bytes each, row after row)
#   {"painted": [K…], "quiet": MS}  presses the keys one at a time ("pointer
#                    X Y" moves the pointer there in the window instead); after
#                    each, waits until the view has drawn nothing for MS
#                    milliseconds and answers, per key, {"key", "draws",
#                    "rects": [[X, Y, W, H]…] (what the view redrew),
#                    "area" (pixels redrawn), "cpu_ms" (processor time of
#                    the web processes), "ms" (until the view was quiet)}
#   {"idle": MS}     the same for MS milliseconds without a key
# Every answer is {"ok": true, ...} or {"ok": false, "error": TEXT}.
import base64
import ctypes
import json
import os
import subprocess
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gdk, Gio, GLib, Gtk, WebKit2  # noqa: E402

try:  # the draw signal's cairo context, for "painted"
    gi.require_foreign("cairo")
    HAVE_CAIRO = True
except ImportError:
    HAVE_CAIRO = False

PICTURE_SCHEMES = ("clipimage", "appicon")
LIBC = ctypes.CDLL(None, use_errno=True)


class Driver:
    def __init__(self):
        self.window = None
        self.view = None
        self.pending_load = False
        self.files = {}
        self.draws = []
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
            elif "painted" in command:
                self.painted(command["painted"], command.get("quiet", 200))
            elif "idle" in command:
                self.painted([None], command["idle"], fixed=True)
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
        if command.get("cpu_paint"):
            self.view.get_settings().set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
        if HAVE_CAIRO:
            self.view.connect_after("draw", self.on_draw)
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

    def on_draw(self, view, cr):
        self.draws.append([[r.x, r.y, r.width, r.height] for r in cr.copy_clip_rectangle_list()])
        return False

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

    @staticmethod
    def web_cpu_ms():
        """Processor time of this process's children (the web and network processes), all their threads."""
        total = 0
        for task in os.listdir("/proc/self/task"):
            try:
                children = open(f"/proc/self/task/{task}/children").read().split()
            except OSError:
                continue
            for child in children:
                clock = ctypes.c_int()
                if LIBC.clock_getcpuclockid(int(child), ctypes.byref(clock)) == 0:
                    try:
                        total += time.clock_gettime_ns(clock.value)
                    except OSError:
                        pass
        return total / 1e6

    def painted(self, keys, quiet, fixed=False):
        if not HAVE_CAIRO:
            self.fail("python3-gi-cairo is missing")
            return
        if not self.window.is_active():
            window = str(self.window.get_window().get_xid())
            subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True, timeout=10)
        results = []
        state = {"at": 0}

        def finish_key(key, start, cpu):
            draws = self.draws
            rects = [rect for draw in draws for rect in draw]
            results.append({
                "key": key, "draws": len(draws), "rects": rects,
                "area": sum(w * h for _, _, w, h in rects), "cpu_ms": round(self.web_cpu_ms() - cpu, 2),
                "ms": round((time.monotonic() - start) * 1000),
            })

        def next_key():
            if state["at"] == len(keys):
                self.answer(keys=results)
                return False
            key = keys[state["at"]]
            state["at"] += 1
            self.draws = []
            cpu = self.web_cpu_ms()
            start = time.monotonic()
            if key is not None and key.startswith("pointer "):
                window = str(self.window.get_window().get_xid())
                subprocess.run(["xdotool", "mousemove", "--window", window, *key.split()[1:]], check=True, timeout=10)
            elif key is not None:
                subprocess.run(["xdotool", "key", key], check=True, timeout=10)
            seen = {"count": -1, "since": time.monotonic()}

            def poll():
                now = time.monotonic()
                if fixed:
                    if now - start < quiet / 1000:
                        return True
                elif len(self.draws) != seen["count"]:
                    seen["count"], seen["since"] = len(self.draws), now
                    return True
                elif now - seen["since"] < quiet / 1000 and now - start < 5:
                    return True
                finish_key(key, start, cpu)
                GLib.idle_add(next_key)
                return False

            GLib.timeout_add(5, poll)
            return False

        GLib.idle_add(next_key)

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
