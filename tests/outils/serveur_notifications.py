#!/usr/bin/python3
# A fake org.freedesktop.Notifications server for tests. Usage: JOURNAL [--muet]
# Owns the name on the session bus, prints "pret" once it does, and appends
# each call it answers to JOURNAL as one JSON line, before answering. With
# --muet it logs Notify calls but never answers them, like a hung server.
import json
import sys

from gi.repository import Gio, GLib

INTERFACE = """<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg name="app_name" type="s" direction="in"/><arg name="replaces_id" type="u" direction="in"/>
    <arg name="app_icon" type="s" direction="in"/><arg name="summary" type="s" direction="in"/>
    <arg name="body" type="s" direction="in"/><arg name="actions" type="as" direction="in"/>
    <arg name="hints" type="a{sv}" direction="in"/><arg name="expire_timeout" type="i" direction="in"/>
    <arg name="id" type="u" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/>
  </method>
</interface></node>"""

journal = open(sys.argv[1], "a", encoding="utf-8")
muet = "--muet" in sys.argv[2:]
compteur = 0
sans_reponse = []


def appel(connexion, expediteur, chemin, interface, methode, parametres, invocation):
    global compteur
    entree = {"method": methode}
    if methode == "Notify":
        noms = ("app_name", "replaces_id", "app_icon", "summary", "body", "actions", "hints", "expire_timeout")
        entree.update((nom, valeur) for nom, valeur in zip(noms, parametres.unpack()) if nom != "hints")
    journal.write(json.dumps(entree, ensure_ascii=False) + "\n")
    journal.flush()
    if methode == "Notify" and muet:
        sans_reponse.append(invocation)
    elif methode == "Notify":
        compteur += 1
        invocation.return_value(GLib.Variant("(u)", (compteur,)))
    elif methode == "GetCapabilities":
        invocation.return_value(GLib.Variant("(as)", (["body"],)))
    else:
        invocation.return_value(GLib.Variant("(ssss)", ("serveur-factice", "zelto", "1.0", "1.2")))


def acquis(connexion, nom):
    print("pret", flush=True)


def perdu(connexion, nom):
    boucle.quit()


def sur_bus(connexion, nom):
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    connexion.register_object("/org/freedesktop/Notifications", info, appel, None, None)


boucle = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", Gio.BusNameOwnerFlags.NONE,
                 sur_bus, acquis, perdu)
boucle.run()
sys.exit(1)
