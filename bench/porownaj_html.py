#!/usr/bin/python3
"""Times Python's html.parser (fed once, never closed) on the same pages as the tokenizer
benchmark, in the same run as bench_analiza, and prints the medians and the ratio.

  bench/porownaj_html.py build/bench_analiza
"""
import json
import os
import statistics
import subprocess
import sys
import time
from html.parser import HTMLParser

KORZEN = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
POWTORZENIA = 9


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
    czesci, dl, i = [], 0, 0
    while dl < 1000000:
        s = ('<div class="k" id="d%d"><a href="/p/%d?a=1&amp;b=2">Pozycja %d</a><br/><span>x&nbsp;y</span></div>\n'
             % (i, i, i))
        czesci.append(s)
        dl += len(s.encode("utf-8"))
        i += 1
    return "".join(czesci)


def mediana_pythona(strony):
    czasy = []
    for _ in range(POWTORZENIA):
        t0 = time.perf_counter()
        for s in strony:
            try:
                Licznik().feed(s)
            except AssertionError:
                pass  # gave up on a marked section, as the site reader's parser does
        czasy.append(time.perf_counter() - t0)
    return statistics.median(czasy)


def main():
    katalog = os.path.join(KORZEN, "fuzz", "korpus", "fuzz_html")
    korpus = []
    for n in sorted(os.listdir(katalog)):
        with open(os.path.join(katalog, n), "rb") as f:
            korpus.append(f.read().decode("utf-8", "replace"))
    bajty_korpusu = sum(len(s.encode("utf-8")) for s in korpus)
    gesta = gesta_strona()
    wyniki = subprocess.run([sys.argv[1], "--benchmark_filter=Tokenizer|Parser", "--benchmark_format=json",
                             "--benchmark_repetitions=%d" % POWTORZENIA, "--benchmark_report_aggregates_only=true"],
                            capture_output=True, text=True, check=True)
    nasze = {b["run_name"]: b for b in json.loads(wyniki.stdout)["benchmarks"] if b.get("aggregate_name") == "median"}
    py_korpus = mediana_pythona(korpus)
    py_gesta = mediana_pythona([gesta])
    print("load average: %.2f %.2f %.2f" % os.getloadavg())
    for nazwa, py, bajty in (("BM_TokenizerKorpus", py_korpus, bajty_korpusu),
                             ("BM_TokenizerGestaStrona", py_gesta, len(gesta.encode("utf-8"))),
                             ("BM_ParserGestaStrona", py_gesta, len(gesta.encode("utf-8")))):
        b = nasze[nazwa]
        mnoznik = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b["time_unit"]]
        nasz = b["real_time"] * mnoznik
        print("%-24s ours %9.3f ms (%7.1f MB/s)  python %9.3f ms (%6.1f MB/s)  ratio %6.1f x" % (
            nazwa, nasz * 1e3, bajty / nasz / 1e6, py * 1e3, bajty / py / 1e6, py / nasz))


if __name__ == "__main__":
    main()
