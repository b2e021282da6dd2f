#!/usr/bin/python3
"""The floor of BM_DodajFirme10000: the statements the program ran for its 10,000 insertions
(recorded by the podloga_bazy executable into FOLDER), replayed through Python's sqlite3 on a
fresh data base built from the schema dumped from the one the program made, with the program's
connection settings. Times only the insertions, as the benchmark does, and checks once that the
replay leaves the program's rows. Prints one JSON object: real and CPU milliseconds per run.

  bench/podloga_bazy.py FOLDER [RUNS]
"""
import json
import os
import re
import shutil
import sqlite3
import sys
import tempfile
import time

LICZBA = re.compile(r"-?[0-9]+(\.[0-9]*)?([eE][-+]?[0-9]+)?")


def literal(t, j):
    """The value SQLite wrote at t[j] in an expanded statement, and the index after it."""
    if t.startswith("NULL", j):
        return None, j + 4
    if t[j] == "'":
        k, czesci = j + 1, []
        while True:
            q = t.index("'", k)
            czesci.append(t[k:q])
            if t.startswith("''", q):
                czesci.append("'")
                k = q + 2
                continue
            return "".join(czesci), q + 1
    if t.startswith("x'", j):
        q = t.index("'", j + 2)
        return bytes.fromhex(t[j + 2:q]), q + 1
    m = LICZBA.match(t, j)
    if not m:
        raise ValueError("no value at %d of %r" % (j, t[:200]))
    s = m.group(0)
    return (float(s) if m.group(1) or m.group(2) else int(s)), m.end()


def wartosci(szablon, rozwiniete):
    """The values bound to the markers of szablon, read from its expanded text: the text between
    the markers (quoted parts and comments included) is the same in both."""
    w, i, j = [], 0, 0
    while i < len(szablon):
        c = szablon[i]
        if c == "?":
            v, j = literal(rozwiniete, j)
            w.append(v)
            i += 1
            continue
        if c in "'\"`[":
            zamkniecie = "]" if c == "[" else c
            k = szablon.index(zamkniecie, i + 1)
            while zamkniecie != "]" and szablon.startswith(zamkniecie * 2, k):
                k = szablon.index(zamkniecie, k + 2)
            kawalek = szablon[i:k + 1]
        elif szablon.startswith("--", i):
            k = szablon.find("\n", i)
            kawalek = szablon[i:] if k < 0 else szablon[i:k + 1]
        elif szablon.startswith("/*", i):
            k = szablon.find("*/", i + 2)
            kawalek = szablon[i:] if k < 0 else szablon[i:k + 2]
        else:
            kawalek = c
        if not rozwiniete.startswith(kawalek, j):
            raise ValueError("the expanded text differs from %r at %d" % (szablon[:200], i))
        i += len(kawalek)
        j += len(kawalek)
    if j != len(rozwiniete):
        raise ValueError("values left over in %r" % rozwiniete[:200])
    return w


def wczytaj(folder):
    sekcje = {"przygotowanie": [], "wstawianie": []}
    with open(os.path.join(folder, "polecenia.jsonl"), encoding="utf-8") as f:
        for linia in f:
            p = json.loads(linia)
            sekcje[p["sekcja"]].append((p["sql"], wartosci(p["sql"], p["rozwiniete"])))
    return sekcje


def otworz(sciezka, ustawienia, schemat):
    c = sqlite3.connect(sciezka, isolation_level=None)
    for nazwa, wartosc in ustawienia.items():
        c.execute("PRAGMA %s=%s" % (nazwa, wartosc)).fetchall()
    c.executescript(schemat)
    return c


def wykonaj(c, polecenia):
    for sql, w in polecenia:
        try:
            c.execute(sql, w).fetchall()
        except sqlite3.IntegrityError:
            pass  # the program answers a refused insert with its rollback, recorded next


def _wiersz(w):
    # SQLite writes reals in an expanded statement with 15 digits.
    return repr(tuple(float("%.15g" % v) if isinstance(v, float) else v for v in w))


def wiersze(sciezka):
    c = sqlite3.connect(sciezka)
    tabele = [r[0] for r in c.execute(
        "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name")]
    w = {t: sorted(map(_wiersz, c.execute('SELECT * FROM "%s"' % t))) for t in tabele}
    c.close()
    return w


def main():
    folder = sys.argv[1]
    przebiegi = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    with open(os.path.join(folder, "ustawienia.json"), encoding="utf-8") as f:
        ustawienia = json.load(f)
    zrodlo = sqlite3.connect(os.path.join(folder, "swieza.db"))
    schemat = "\n".join(zrodlo.iterdump())
    zrodlo.close()
    sekcje = wczytaj(folder)
    rzeczywisty, procesora = [], []
    for n in range(przebiegi):
        tmp = tempfile.mkdtemp(prefix="valmo-podloga-")
        try:
            sciezka = os.path.join(tmp, "pelta.db")
            c = otworz(sciezka, ustawienia, schemat)
            wykonaj(c, sekcje["przygotowanie"])
            t0, p0 = time.perf_counter(), time.process_time()
            wykonaj(c, sekcje["wstawianie"])
            rzeczywisty.append((time.perf_counter() - t0) * 1000)
            procesora.append((time.process_time() - p0) * 1000)
            c.close()
            if n == 0 and wiersze(sciezka) != wiersze(os.path.join(folder, "nasza.db")):
                sys.exit("the replayed statements no longer leave the program's rows")
        finally:
            shutil.rmtree(tmp)
    print(json.dumps({"real_ms": rzeczywisty, "cpu_ms": procesora,
                      "polecen": len(sekcje["wstawianie"])}))


if __name__ == "__main__":
    main()
