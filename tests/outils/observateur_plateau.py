#!/usr/bin/python3
# A fake org.kde.StatusNotifierWatcher for tests. Owns the name on the session
# bus and prints "pret" once it does, then one line "item SENDER SERVICE" for
# each RegisterStatusNotifierItem call, before answering it.
import sys

from gi.repository import Gio, GLib

INTERFACE = """<node><interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface></node>"""

items = []


def appel(connexion, expediteur, chemin, interface, methode, parametres, invocation):
    (service,) = parametres.unpack()
    if methode == "RegisterStatusNotifierItem":
        print("item", expediteur, service, flush=True)
        items.append(expediteur + service if service.startswith("/") else service)
        connexion.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                              "StatusNotifierItemRegistered", GLib.Variant("(s)", (items[-1],)))
    invocation.return_value(None)


def propriete(connexion, expediteur, chemin, interface, nom):
    if nom == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if nom == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def acquis(connexion, nom):
    print("pret", flush=True)


def perdu(connexion, nom):
    boucle.quit()


def sur_bus(connexion, nom):
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    connexion.register_object("/StatusNotifierWatcher", info, appel, propriete, None)


boucle = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE,
                 sur_bus, acquis, perdu)
boucle.run()
sys.exit(1)
