#!/usr/bin/python3
"""A stand-in for the desktop's notification service on the session bus.

It records every Notify call and answers with a new id. A second interface lets a test read
the calls (as JSON), press an action button on a notice, or close one, as a user would.
Started with --refuse it answers every Notify with an error, as a broken service would.
"""
import json
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="test.NotificationRecorder">
    <method name="Calls"><arg type="s" direction="out"/></method>
    <method name="InvokeAction">
      <arg type="u" direction="in"/><arg type="s" direction="in"/>
    </method>
    <method name="Close"><arg type="u" direction="in"/></method>
  </interface>
</node>
"""

refuse = "--refuse" in sys.argv
calls = []
connection = None


def emit(signal, signature, values):
    connection.emit_signal(None, PATH, NAME, signal, GLib.Variant(signature, values))


def on_call(conn, sender, path, interface, method, params, invocation):
    args = params.unpack()
    if method == "Notify":
        if refuse:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "refused")
            return
        app_name, replaces_id, app_icon, summary, body, actions, hints, timeout = args
        calls.append({"id": len(calls) + 1, "appName": app_name, "replacesId": replaces_id,
                      "appIcon": app_icon, "summary": summary, "body": body,
                      "actions": list(actions), "urgency": int(hints.get("urgency", 1)),
                      "desktopEntry": hints.get("desktop-entry", ""), "timeout": timeout})
        invocation.return_value(GLib.Variant("(u)", (len(calls),)))
    elif method == "CloseNotification":
        emit("NotificationClosed", "(uu)", (args[0], 3))
        invocation.return_value(None)
    elif method == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["actions", "body"],)))
    elif method == "GetServerInformation":
        invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "test", "1", "1.2")))
    elif method == "Calls":
        invocation.return_value(GLib.Variant("(s)", (json.dumps(calls),)))
    elif method == "InvokeAction":
        # As a desktop does: the action, then the notice closes (reason 2: dismissed).
        emit("ActionInvoked", "(us)", args)
        emit("NotificationClosed", "(uu)", (args[0], 2))
        invocation.return_value(None)
    elif method == "Close":
        emit("NotificationClosed", "(uu)", (args[0], 1))
        invocation.return_value(None)


def on_bus(conn, name):
    global connection
    connection = conn
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    for interface in node.interfaces:
        conn.register_object(PATH, interface, on_call, None, None)


def on_name(conn, name):
    # The test waits for this line: the name is ours and calls are answered from now on.
    print("ready", flush=True)


def on_lost(conn, name):
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                 on_lost)
GLib.MainLoop().run()
