#!/usr/bin/env python3
"""Writes the committed seed corpus of the fuzz targets (run from anywhere)."""
import io, json, os, tarfile, zipfile

ICI = os.path.dirname(os.path.abspath(__file__))


def ecrire(cible, nom, octets):
    dossier = os.path.join(ICI, "corpus", cible)
    os.makedirs(dossier, exist_ok=True)
    with open(os.path.join(dossier, nom), "wb") as f:
        f.write(octets)


REGLAGES = {
    "hotkey": "Ctrl+Alt+Space", "microphone": "", "min_duration_ms": 300, "max_duration_s": 120,
    "silence_threshold": 0.01, "start_beep": True, "end_beep": True, "beep_frequency_hz": 880,
    "beep_duration_ms": 80, "pause_media": False, "model": "small", "language": "auto", "threads": 4,
    "temperature": 0.0, "live_transcription": False, "compute": "linux-x64-cpu", "injection_delay_ms": 0,
    "auto_enter": False, "leading_space": False, "auto_capitalize": True, "french_typography": True,
    "copy_to_clipboard": False,
    "substitutions": [{"from": "virgule", "to": ",", "case_sensitive": False},
                      {"from": "Zelto", "to": "zelto", "case_sensitive": True}],
    "vocabulary": ["whisper", "ggml", "Malvorenta"], "notifications": True, "history_size": 20,
    "auto_update": True, "log_level": "info", "show_advanced": False,
}
ecrire("reglages", "complet.json", json.dumps(REGLAGES, indent=2, ensure_ascii=False).encode())
ecrire("reglages", "compact.json", json.dumps(REGLAGES, separators=(",", ":")).encode())
ecrire("reglages", "partiel.json", b'{"temperature": 0.30000001, "threads": 4294967295, "language": "fr\\u00e9"}')
ecrire("reglages", "inconnu.json", b'{"futur": [1, {"a": null}], "model": "medium", "silence_threshold": 1e-7}')
ecrire("reglages", "double.json", b'{"model": "small", "model": "medium"}')
ecrire("reglages", "type.json", b'{"threads": -1}')
# Beyond the float range: read as an infinity, brought into range by normalisation.
ecrire("reglages", "flottant-hors-limites.json", b'{"temperature": 5.3044967e47, "language": "f94967e9"}')

HISTORIQUE = [{"at": 1765000000, "text": "Bonjour « ça va » ?"}, {"at": 0, "text": "première"}]
ecrire("historique", "deux.json", json.dumps(HISTORIQUE, indent=2, ensure_ascii=False).encode())
ecrire("historique", "vide.json", b"[]")
ecrire("historique", "inconnu.json", b'[{"text": "x", "at": 18446744073709551615, "autre": true}]')
ecrire("historique", "faux.json", b'[{"at": 1.5, "text": "x"}]')


def tar(entrees):
    flux = io.BytesIO()
    with tarfile.open(fileobj=flux, mode="w", format=tarfile.GNU_FORMAT) as t:
        for nom, sorte, valeur in entrees:
            info = tarfile.TarInfo(nom)
            if sorte == "f":
                info.size = len(valeur)
                info.mode = 0o755
                t.addfile(info, io.BytesIO(valeur))
            elif sorte == "d":
                info.type = tarfile.DIRTYPE
                t.addfile(info)
            elif sorte == "l":
                info.type = tarfile.SYMTYPE
                info.linkname = valeur
                t.addfile(info)
            elif sorte == "h":
                info.type = tarfile.LNKTYPE
                info.linkname = valeur
                t.addfile(info)
    return flux.getvalue()


class Flux(io.RawIOBase):
    """A stream that cannot seek: zipfile then writes data descriptors."""

    def __init__(self):
        self.octets = bytearray()

    def writable(self):
        return True

    def write(self, b):
        self.octets += b
        return len(b)


def zip_(entrees, flux=None):
    flux = flux or io.BytesIO()
    with zipfile.ZipFile(flux, "w") as z:
        for nom, sorte, valeur in entrees:
            info = zipfile.ZipInfo(nom, date_time=(2026, 1, 1, 0, 0, 0))
            if sorte == "l":
                info.create_system = 3
                info.external_attr = (0o120777 << 16)
                z.writestr(info, valeur)
            elif sorte == "c":
                info.create_system = 3
                info.external_attr = (0o020644 << 16)
                z.writestr(info, valeur)
            else:
                z.writestr(info, valeur, compress_type=zipfile.ZIP_DEFLATED)
    return flux.getvalue() if isinstance(flux, io.BytesIO) else bytes(flux.octets)


# First byte: bit 0 zip, bit 1 empty prefix (see extraction.cpp).
ecrire("extraction", "tar-simple", b"\x00" + tar([("p/", "d", None), ("p/whisper-cli", "f", b"#!/bin/sh\n"),
                                                  ("p/lib/libx.so", "f", b"ELF"), ("p/lien", "l", "lib/libx.so")]))
ecrire("extraction", "tar-chaine", b"\x00" + tar([("p/l1", "l", "."), ("p/x", "l", "l1/..")]))
ecrire("extraction", "tar-chaine-double", b"\x00" + tar([("p/a/", "d", None), ("p/a/b", "l", ".."),
                                                         ("p/a/c", "l", "b/../..")]))
ecrire("extraction", "tar-point", b"\x02" + tar([(".", "l", "/tmp")]))
ecrire("extraction", "tar-dur", b"\x02" + tar([("f", "f", b"x"), ("g", "h", "f"), ("h", "h", "../temoin")]))
ecrire("extraction", "zip-simple", b"\x01" + zip_([("p/whisper-cli", "f", b"#!/bin/sh\n"), ("p/a/b.txt", "f", b"b")]))
ecrire("extraction", "zip-lien", b"\x03" + zip_([("l1", "l", "."), ("x", "l", "l1/.."), ("y", "l", "../../..")]))
ecrire("extraction", "zip-descripteur", b"\x01" + zip_([("p/whisper-cli", "f", b"#!/bin/sh\n" * 40),
                                                       ("p/d/", "f", b""), ("p/d/e", "f", b"e")], Flux()))
ecrire("extraction", "zip-peripherique", b"\x01" + zip_([("p/a", "f", b"a"), ("p/null", "c", b"")]))
