#!/usr/bin/python3
"""A notification service for the end-to-end tests: owns
org.freedesktop.Notifications on the session bus, reads no markup, and writes
one JSON line per Notify or CloseNotification to the file given. Prints
"ready" once it owns the name; ends on SIGTERM."""
import json
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

INTERFACE = """<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
</interface></node>"""

log = open(sys.argv[1], "a", buffering=1, encoding="utf-8")
last_id = 0


def on_call(connection, sender, path, interface, method, parameters, invocation):
    global last_id
    if method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body"],)))
    elif method == "Notify":
        app, replaces, _icon, summary, body = parameters.unpack()[:5]
        if replaces == 0:
            last_id += 1
        notification = replaces or last_id
        record = {"call": "notify", "id": notification, "app": app, "summary": summary, "body": body}
        log.write(json.dumps(record, ensure_ascii=False) + "\n")
        invocation.return_value(GLib.Variant("(u)", (notification,)))
    elif method == "CloseNotification":
        log.write(json.dumps({"call": "close", "id": parameters.unpack()[0]}) + "\n")
        invocation.return_value(None)
    else:
        invocation.return_value(GLib.Variant("(ssss)", ("e2e", "kelo", "1", "1.2")))


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    connection.register_object("/org/freedesktop/Notifications", info, on_call, None, None)


def on_name(connection, name):
    print("ready", flush=True)


def on_lost(connection, name):
    print("cannot own " + name, file=sys.stderr, flush=True)
    sys.exit(1)


loop = GLib.MainLoop()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                 on_lost)
loop.run()
