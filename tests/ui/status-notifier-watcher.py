#!/usr/bin/python3
"""A stand-in for a StatusNotifierItem host's watcher on the session bus (what GNOME's
AppIndicator extension, KDE's and Xfce's panels run), with a host registered.

Every item that registers is written to standard output as "item <service> <process id>", after
"ready".
"""
import sys

from gi.repository import Gio, GLib

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

items = []
connection = None


def on_call(conn, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        # An item names its bus service, or only its object path (then the sender is the service).
        item = params.unpack()[0]
        service = sender if item.startswith("/") else item
        items.append(service)
        pid = conn.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                             GLib.Variant("(s)", (sender,)), GLib.VariantType("(u)"),
                             Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
        print("item", service, pid, flush=True)
        conn.emit_signal(None, PATH, NAME, "StatusNotifierItemRegistered",
                         GLib.Variant("(s)", (service,)))
    invocation.return_value(None)


def on_get(conn, sender, path, interface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def on_acquired(conn, name):
    print("ready", flush=True)


def on_lost(conn, name):
    print("lost the name", NAME, file=sys.stderr, flush=True)
    sys.exit(1)


def main():
    global connection
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    connection.register_object(PATH, node.interfaces[0], on_call, on_get, None)
    Gio.bus_own_name_on_connection(connection, NAME, Gio.BusNameOwnerFlags.NONE,
                                   on_acquired, on_lost)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
