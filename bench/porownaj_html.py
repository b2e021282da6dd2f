#!/usr/bin/python3
"""The peer of the tokenizer benchmarks (bench_analiza BM_Tokenizer*): Python's html.parser (fed
once, never closed) on the same inputs: the fuzz seeds, real pages found on this machine and the
1 MB tag-dense page. bench/pomiary.py runs it beside bench_analiza, round by round.

  bench/porownaj_html.py strony FOLDER     copies the real pages into FOLDER (for
                                           VALMO_STRONY_HTML) and prints what it took, as JSON
  bench/porownaj_html.py python FOLDER N [CASE]
                                           times N runs over each input (or the one of that
                                           benchmark case), prints the medians (real and CPU ms)

The real pages are the HTML documents of the installed Debian packages (/usr/share/doc, gzip
ones unpacked), each content once, none over 1 MB, taken in the order of their SHA-1 until
3 MB: the same pages on every run on this machine.
"""
import gzip
import hashlib
import json
import os
import statistics
import sys
import time
from html.parser import HTMLParser

KORZEN = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DOKUMENTACJA = "/usr/share/doc"
NAJWIEKSZA = 1000000
RAZEM = 3000000


class Licznik(HTMLParser):
    def __init__(self):
        super().__init__()
        self.n = 0

    def handle_starttag(self, tag, attrs):
        self.n += 1 + len(attrs)

    def handle_endtag(self, tag):
        self.n += 1

    def handle_data(self, d):
        self.n += len(d)


def gesta_strona():
    """The recipe of bench_analiza's gesta_strona: 1,000,000 bytes or a little more."""
    czesci, dl, i = [], 0, 0
    while dl < 1000000:
        s = ('<div class="k" id="d%d"><a href="/p/%d?a=1&amp;b=2">Pozycja %d</a><br/><span>x&nbsp;y</span></div>\n'
             % (i, i, i))
        czesci.append(s)
        dl += len(s.encode("utf-8"))
        i += 1
    return "".join(czesci)


def pliki(katalog):
    """The bytes of the files of a folder, in name order, as bench_analiza reads them."""
    w = []
    for n in sorted(os.listdir(katalog)):
        with open(os.path.join(katalog, n), "rb") as f:
            w.append(f.read())
    return w


def prawdziwe_strony():
    """[(path, bytes)] of the real pages, see the module's text."""
    tresci = {}
    for katalog, _, nazwy in os.walk(DOKUMENTACJA):
        for n in nazwy:
            if not n.endswith((".html", ".htm", ".html.gz", ".htm.gz")):
                continue
            sciezka = os.path.join(katalog, n)
            try:
                with open(sciezka, "rb") as f:
                    b = f.read()
                if n.endswith(".gz"):
                    b = gzip.decompress(b)
            except (OSError, EOFError, gzip.BadGzipFile):
                continue
            if len(b) <= NAJWIEKSZA:
                tresci.setdefault(hashlib.sha1(b).hexdigest(), (sciezka, b))
    wybrane, razem = [], 0
    for klucz in sorted(tresci):
        if razem >= RAZEM:
            break
        wybrane.append(tresci[klucz])
        razem += len(tresci[klucz][1])
    return wybrane


def mediany_pythona(strony, powtorzenia):
    """The median real and CPU seconds of html.parser over the pages."""
    czasy, procesora = [], []
    for _ in range(powtorzenia):
        t0, p0 = time.perf_counter(), time.process_time()
        for s in strony:
            try:
                Licznik().feed(s)
            except AssertionError:
                pass  # gave up on a marked section, as the site reader's parser does
        czasy.append(time.perf_counter() - t0)
        procesora.append(time.process_time() - p0)
    return statistics.median(czasy), statistics.median(procesora)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "strony":
        os.makedirs(sys.argv[2], exist_ok=True)
        strony = prawdziwe_strony()
        for i, (_, b) in enumerate(strony):
            with open(os.path.join(sys.argv[2], "%04d.html" % i), "wb") as f:
                f.write(b)
        print(json.dumps({"pages": len(strony), "bytes": sum(len(b) for _, b in strony),
                          "sources": [s for s, _ in strony]}))
    elif len(sys.argv) in (4, 5) and sys.argv[1] == "python":
        n = int(sys.argv[3])
        dane = {"BM_TokenizerKorpus": lambda: pliki(os.path.join(KORZEN, "fuzz", "korpus", "fuzz_html")),
                "BM_TokenizerStrony": lambda: pliki(sys.argv[2]),
                "BM_TokenizerGestaStrona": lambda: [gesta_strona().encode("utf-8")]}
        wynik = {}
        for nazwa in sys.argv[4:] or dane:
            strony = dane[nazwa]()
            teksty = [b.decode("utf-8", "replace") for b in strony]
            rzeczywisty, procesora = mediany_pythona(teksty, n)
            wynik[nazwa] = {"real_ms": rzeczywisty * 1e3, "cpu_ms": procesora * 1e3,
                            "bytes": sum(len(b) for b in strony)}
        print(json.dumps(wynik))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
