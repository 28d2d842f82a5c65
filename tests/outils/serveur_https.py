#!/usr/bin/python3
"""Loopback HTTPS server for the download tests.

Serves the files of one folder; the first path segment picks the behaviour:
  /fichier/NOM       200, or 206 for "Range: bytes=N-" (416 when N >= size)
  /sans-plage/NOM    200 whole file, the range ignored
  /refus-plage/NOM   416 when a range is asked, else 200
  /redirection/REST  302 to /REST (with a body of its own)
  /vers-http/REST    302 to http:// on the same port
  /coupe/NOM         announces the whole length, sends half, closes
  /court/NOM         announces and sends half the file: ends early, cleanly
  /reinit/NOM        sends a little, then resets the connection
  /bloque/NOM        sends a little, then nothing more
  /lent/B/S/NOM      ranges as /fichier, the body in pieces of B bytes with
                     S seconds between them
  /retenu/NOM        ranges as /fichier, a first piece, then the rest once a
                     file NOM.suite appears in the folder: a download held
                     open for as long as a test needs, however loaded the host
  /fin-tardive/S/NOM the whole file with no announced length, then, after S
                     seconds, a clean close that ends the body
Parameters sit in the path so that an address can still end with the file's
name (the engine's archive kind is read from it).
anything else        404

Prints the port on its first line. Each request is appended to the journal
as one JSON line {"chemin": ..., "range": ...}.
"""
import argparse
import errno
import http.server
import json
import os
import random
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse

TAILLE_BLOC = 1 << 20


class Gestionnaire(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def journaliser(self):
        ligne = json.dumps({"chemin": self.path, "range": self.headers.get("Range")})
        with self.server.verrou_journal:
            with open(self.server.journal, "a") as f:
                f.write(ligne + "\n")

    def repondre_vide(self, statut, entetes=()):
        corps = f"statut {statut}\n".encode()
        self.send_response(statut)
        for nom, valeur in entetes:
            self.send_header(nom, valeur)
        self.send_header("Content-Length", str(len(corps)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(corps)

    def debut_plage(self):
        plage = self.headers.get("Range")
        if not plage or not plage.startswith("bytes=") or not plage.endswith("-"):
            return None
        return int(plage[len("bytes="):-1])

    def do_GET(self):
        self.journaliser()
        adresse = urllib.parse.urlsplit(self.path)
        morceaux = adresse.path.lstrip("/").split("/", 1)
        mode = morceaux[0]
        reste = morceaux[1] if len(morceaux) > 1 else ""
        parametres = []
        if mode in ("lent", "fin-tardive"):
            nombre = 2 if mode == "lent" else 1
            segments = reste.split("/", nombre)
            if len(segments) != nombre + 1:
                return self.repondre_vide(404)
            parametres, reste = segments[:nombre], segments[nombre]

        if mode == "redirection":
            cible = "/" + reste + (("?" + adresse.query) if adresse.query else "")
            return self.repondre_vide(302, [("Location", cible)])
        if mode == "vers-http":
            port = self.server.server_address[1]
            return self.repondre_vide(302, [("Location", f"http://127.0.0.1:{port}/{reste}")])

        chemin = os.path.join(self.server.dossier, reste)
        if mode not in ("fichier", "sans-plage", "refus-plage", "coupe", "court", "reinit", "bloque", "lent",
                        "fin-tardive", "retenu") \
                or not reste or "/" in reste or not os.path.isfile(chemin):
            return self.repondre_vide(404)
        taille = os.path.getsize(chemin)

        debut = 0
        statut = 200
        plage = self.debut_plage()
        if plage is not None and mode == "refus-plage":
            return self.repondre_vide(416)
        if plage is not None and mode in ("fichier", "lent", "retenu"):
            if plage >= taille:
                return self.repondre_vide(416, [("Content-Range", f"bytes */{taille}")])
            debut = plage
            statut = 206

        longueur = taille - debut
        envoyer = longueur
        if mode == "coupe":
            envoyer = longueur // 2
        elif mode == "court":
            longueur = envoyer = longueur // 2
        elif mode in ("reinit", "bloque"):
            envoyer = min(longueur, 1000)

        self.send_response(statut)
        self.send_header("Content-Type", "application/octet-stream")
        if mode != "fin-tardive":
            self.send_header("Content-Length", str(longueur))
        if statut == 206:
            self.send_header("Content-Range", f"bytes {debut}-{taille - 1}/{taille}")
        self.send_header("Connection", "close")
        self.end_headers()

        morceau = TAILLE_BLOC
        pause = 0.0
        if mode == "lent":
            morceau = int(parametres[0])
            pause = float(parametres[1])
        elif mode == "retenu":
            morceau = 16384
        try:
            with open(chemin, "rb") as f:
                f.seek(debut)
                while envoyer > 0:
                    bloc = f.read(min(morceau, envoyer))
                    if not bloc:
                        break
                    self.wfile.write(bloc)
                    self.wfile.flush()
                    envoyer -= len(bloc)
                    if pause:
                        time.sleep(pause)
                    if mode == "retenu":
                        while not os.path.exists(chemin + ".suite"):
                            time.sleep(0.02)
                        morceau = TAILLE_BLOC
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            return

        if mode == "reinit":
            # Lets the client read the headers and the first bytes first.
            time.sleep(0.3)
            brut = self.connection
            brut.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            # Closing the raw descriptor with a zero linger sends RST, not a TLS close.
            os.close(brut.detach())
            self.close_connection = True
            self.wfile = open(os.devnull, "wb")
            self.rfile = open(os.devnull, "rb")
        elif mode == "bloque":
            time.sleep(3600)
        elif mode == "fin-tardive":
            time.sleep(float(parametres[0]))
            self.close_connection = True
            try:
                self.connection.unwrap()
            except (OSError, ssl.SSLError):
                pass
        elif mode == "coupe":
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class Serveur(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, adresse, contexte, dossier, journal):
        super().__init__(adresse, Gestionnaire)
        self.contexte = contexte
        self.dossier = dossier
        self.journal = journal
        self.verrou_journal = threading.Lock()

    def get_request(self):
        brut, adresse = self.socket.accept()
        # The handshake happens on the handler's thread, at its first read.
        return self.contexte.wrap_socket(brut, server_side=True, do_handshake_on_connect=False), adresse

    def handle_error(self, request, client_address):
        pass


def main():
    analyse = argparse.ArgumentParser()
    analyse.add_argument("--dossier", required=True)
    analyse.add_argument("--certificat", required=True)
    analyse.add_argument("--cle", required=True)
    analyse.add_argument("--journal", required=True)
    options = analyse.parse_args()

    contexte = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    contexte.load_cert_chain(options.certificat, options.cle)
    # A port below the kernel's ephemeral range, as the C++ test listeners
    # take: the ephemeral range is where WebKitWebDriver probes a port for
    # its browser and then lets it go.
    with open("/proc/sys/net/ipv4/ip_local_port_range") as plage:
        debut = int(plage.read().split()[0])
    for _ in range(1000):
        try:
            serveur = Serveur(("127.0.0.1", random.randrange(max(1024, debut - 12000), debut)),
                              contexte, options.dossier, options.journal)
            break
        except OSError as erreur:
            if erreur.errno != errno.EADDRINUSE:
                raise
    else:
        raise SystemExit("no free loopback port below the ephemeral range")
    print(serveur.server_address[1], flush=True)
    serveur.serve_forever()


if __name__ == "__main__":
    main()
