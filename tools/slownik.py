#!/usr/bin/env python3
"""The panel dictionary: merge new entries into it, or check it against the sources.

  slownik.py dodaj NOWE.json   merge entries {"polish": {"en":..,"de":..,"es":..,"fr":..}}
  slownik.py scal BAZA NASZ ICH  git merge driver: the union of both sides' entries into NASZ
  slownik.py sprawdz           every key the code passes to tl/tl_pl/N_/mnoga is present,
                               fully translated, with the key's {fields}
"""
import fcntl
import json
import os
import re
import sys

KORZEN = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PLIK = os.path.join(KORZEN, "pelta", "panel", "i18n", "slownik.json")
JEZYKI = ("en", "de", "es", "fr")

# A C++ string literal, possibly several adjacent ones.
_LIT = r'"(?:[^"\\\n]|\\.)*"(?:\s*"(?:[^"\\\n]|\\.)*")*'
_WYWOLANIA = [
    re.compile(r'\b(?:tl|tl_pl|N_)\(\s*(' + _LIT + ')'),
    re.compile(r'\bmnoga(?:_pl)?\([^,;]+,\s*(' + _LIT + r')\s*,\s*(' + _LIT + r')\s*,\s*(' + _LIT + ')'),
]
_POLE = re.compile(r"\{(\w+)\}")
_ESC = {"n": "\n", "t": "\t", "r": "\r", '"': '"', "\\": "\\", "'": "'", "0": "\0"}


def _literal(kod):
    out = []
    for czesc in re.findall(r'"((?:[^"\\\n]|\\.)*)"', kod):
        b = bytearray()
        i = 0
        raw = czesc.encode("utf-8")
        while i < len(raw):
            c = raw[i:i + 1]
            if c == b"\\":
                n = chr(raw[i + 1])
                if n == "x":
                    m = re.match(rb"[0-9a-fA-F]+", raw[i + 2:])
                    b.append(int(m.group(0), 16))
                    i += 2 + len(m.group(0))
                    continue
                b += _ESC[n].encode()
                i += 2
                continue
            b += c
            i += 1
        out.append(b.decode("utf-8"))
    return "".join(out)


def klucze_zrodel():
    klucze = {}
    for katalog, _, pliki in os.walk(os.path.join(KORZEN, "pelta")):
        for nazwa in sorted(pliki):
            if not nazwa.endswith((".cpp", ".hpp")):
                continue
            sciezka = os.path.join(katalog, nazwa)
            kod = open(sciezka, encoding="utf-8").read()
            kod = re.sub(r"//[^\n]*", "", kod)
            for w in _WYWOLANIA:
                for m in w.finditer(kod):
                    for g in m.groups():
                        klucze.setdefault(_literal(g), os.path.relpath(sciezka, KORZEN))
    return klucze


def wczytaj():
    with open(PLIK, encoding="utf-8") as f:
        return json.load(f)


def zapisz(slownik):
    tmp = PLIK + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(slownik, f, ensure_ascii=False, indent=1)
        f.write("\n")
    os.replace(tmp, PLIK)


def dodaj(plik_nowych):
    nowe = json.load(open(plik_nowych, encoding="utf-8"))
    with open(PLIK + ".lock", "w") as blokada:
        fcntl.flock(blokada, fcntl.LOCK_EX)
        slownik = wczytaj()
        for k, v in nowe.items():
            slownik[k] = {j: v[j] for j in JEZYKI}
        zapisz(slownik)
    print(f"{len(nowe)} wpisów dodano; słownik ma {len(slownik)}")


def sprawdz():
    slownik = wczytaj()
    bledy = []
    for klucz, skad in klucze_zrodel().items():
        wpis = slownik.get(klucz)
        if not isinstance(wpis, dict):
            bledy.append(f"{skad}: brak klucza {klucz!r}")
            continue
        pola = sorted(set(_POLE.findall(klucz)))
        for j in JEZYKI:
            t = wpis.get(j)
            if not isinstance(t, str) or not t.strip():
                bledy.append(f"{skad}: {klucz!r} bez tłumaczenia {j}")
            elif sorted(set(_POLE.findall(t))) != pola:
                bledy.append(f"{skad}: {klucz!r} [{j}] ma inne pola: {t!r}")
    for b in bledy:
        print(b)
    print(f"słownik: {len(slownik)} kluczy, {len(bledy)} błędów")
    return 1 if bledy else 0


def scal(baza, nasz, ich):
    def czytaj(p):
        try:
            with open(p, encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}
    b, a, c = czytaj(baza), czytaj(nasz), czytaj(ich)
    wynik = dict(a)
    for k, v in c.items():
        if k not in a or (a.get(k) == b.get(k) and v != b.get(k)):
            wynik[k] = v
    for k in b:
        if k not in c and a.get(k) == b.get(k):
            wynik.pop(k, None)
    with open(nasz, "w", encoding="utf-8") as f:
        json.dump(wynik, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "dodaj":
        dodaj(sys.argv[2])
    elif len(sys.argv) == 5 and sys.argv[1] == "scal":
        scal(*sys.argv[2:])
    elif len(sys.argv) == 2 and sys.argv[1] == "sprawdz":
        sys.exit(sprawdz())
    else:
        print(__doc__)
        sys.exit(2)
