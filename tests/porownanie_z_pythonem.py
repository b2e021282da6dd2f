#!/usr/bin/python3
"""Compares the site reader's tokenizer with html.parser (fed once, never closed) on a corpus
of pages, and its robots rules with urllib.robotparser on a table (and, where they differ on
purpose, with the answers the rules give). Exits 77 (skipped) when this Python has not the
expected version's parsers, 1 on any difference."""
import json
import os
import subprocess
import sys
import tempfile

if sys.version_info[:2] != (3, 11):
    sys.exit(77)

from html.parser import HTMLParser
from urllib.robotparser import RobotFileParser

NARZEDZIE = sys.argv[1]
KORPUS = sys.argv[2]  # pages; an optional third argument names a folder of robots files


class Zdarzenia(HTMLParser):
    def __init__(self):
        super().__init__()
        self.lista = []

    def handle_starttag(self, tag, attrs):
        self.lista.append(["s", tag, [[n, v] for n, v in attrs]])

    def handle_endtag(self, tag):
        self.lista.append(["e", tag])

    def handle_data(self, d):
        if self.lista and self.lista[-1][0] == "d":
            self.lista[-1][1] += d
        else:
            self.lista.append(["d", d])


def pythonowe(dok):
    p = Zdarzenia()
    try:
        p.feed(dok)
    except AssertionError:
        pass  # the tokenizer gave up; what it delivered stands
    return p.lista


ROBOTY = [
    ("User-agent: *\nDisallow: /", ["/", "/a", "http://x/y?z"]),
    ("User-agent: *\nDisallow: /prywatne\nAllow: /", ["/prywatne/a", "/prywatnex", "/publ"]),
    ("User-agent: valmo\nDisallow: /kontakt\n\nUser-agent: *\nDisallow: /", ["/kontakt", "/", "/kontakt/x"]),
    ("User-agent: al\nDisallow: /a\n", ["/a", "/b"]),
    ("User-agent: Googlebot\nDisallow: /\n", ["/"]),
    ("User-agent: *\nAllow: /a\nDisallow: /\n", ["/a/b", "/b"]),
    ("User-agent: *\nDisallow: /\nAllow: /a\n", ["/a/b"]),
    ("User-agent: *\nDisallow:\n", ["/x"]),
    ("Disallow: /\nUser-agent: *\nAllow: /\n", ["/x"]),
    ("User-agent: *\n\nDisallow: /\n", ["/x"]),
    ("User-agent: *\nDisallow: /a%20b # komentarz\n", ["/a b", "/a%20b", "/a%2520b"]),
    ("User-agent: *\nDisallow: /x\nUser-agent: *\nDisallow: /\n", ["/y", "/x"]),
    ("# tylko komentarz\n", ["/"]),
    ("User-agent: *\nDisallow: /*.pdf$\n", ["/a.pdf", "/*.pdf"]),
    ("User-agent: *\nDisallow: /szukaj?\n", ["/szukaj?q=1", "/szukaj"]),
    ("User-agent: *\nDisallow: /a;b\n", ["/a;b", "/a"]),
    ("User-agent: *\nDisallow: /ż\n", ["/ż", "/%C5%BC", "/z"]),
    ("USER-AGENT: *\nDISALLOW: /A\n", ["/A", "/a"]),
    ("User-agent: * \n Disallow : /x \n", ["/x"]),
    ("User-agent: a\nUser-agent: valmo\nDisallow: /x\n", ["/x", "/y"]),
    ("User-agent: *\nDisallow: /x\n   \nDisallow: /y\n", ["/y"]),
    ("Sitemap: http://a/s.xml\nUser-agent: *\nDisallow: /s\n", ["/s"]),
    ("User-agent: *\nDisallow: http://inny/x\n", ["/x", "http://inny/x"]),
    ("User-agent: *\nDisallow: /#frag\n", ["/", "/#frag"]),
]
AGENCI = ["Valmo/0.1 (narzedzie B2B; kontakt w ustawieniach klienta)", "Inny/1.0"]

# Where the site reader's rules differ from robotparser on purpose: Crawl-delay and Request-rate
# are no rules, so a group holding only them is dropped (robotparser keeps it when the value is
# an integer). Each row: file, addresses, the answer for every agent of AGENCI.
ROBOTY_WEDLUG_REGUL = [
    ("User-agent: *\nCrawl-delay: 5\n\nUser-agent: *\nDisallow: /\n", ["/"], [False, False]),
    ("User-agent: *\nCrawl-delay: 0.5\n\nUser-agent: *\nDisallow: /\n", ["/"], [False, False]),
    ("User-agent: *\nRequest-rate: 1/5\n\nUser-agent: *\nDisallow: /\n", ["/"], [False, False]),
    ("User-agent: valmo\nCrawl-delay: 5\n\nUser-agent: *\nDisallow: /\n", ["/"], [False, False]),
]


def pliki_robotow(katalog):
    """More robots files from a folder, each asked about a few addresses and its last line."""
    wynik = []
    for n in sorted(os.listdir(katalog)):
        with open(os.path.join(katalog, n), "rb") as f:
            plik = f.read().decode("utf-8", "replace")
        linie = plik.splitlines()
        wynik.append((plik, ["/", "/kontakt", "/a b", "/x?y=1"] + linie[-1:]))
    return wynik


def porownaj_roboty():
    tabela, oczekiwane = [], []
    for plik, adresy in ROBOTY + (pliki_robotow(sys.argv[3]) if len(sys.argv) > 3 else []):
        rp = RobotFileParser()
        try:
            rp.parse(plik.splitlines())
        except ValueError:
            rp = RobotFileParser()  # the site reader reads no rules when parsing fails
            rp.parse([])
        for agent in AGENCI:
            for url in adresy:
                tabela.append({"plik": plik, "agent": agent, "url": url})
                try:
                    oczekiwane.append(rp.can_fetch(agent, url))
                except ValueError:
                    oczekiwane.append(False)  # decided: such an address is not fetched
    for plik, adresy, odpowiedzi in ROBOTY_WEDLUG_REGUL:
        for agent, odpowiedz in zip(AGENCI, odpowiedzi):
            for url in adresy:
                tabela.append({"plik": plik, "agent": agent, "url": url})
                oczekiwane.append(odpowiedz)
    nasze = json.loads(subprocess.run([NARZEDZIE, "roboty"], input=json.dumps(tabela), capture_output=True,
                                      text=True, check=True).stdout)
    bledy = 0
    for w, o, n in zip(tabela, oczekiwane, nasze):
        if o != n:
            bledy += 1
            print("robots differ:", json.dumps(w, ensure_ascii=False), "python", o, "ours", n)
    print("robots: %d cases, %d differences" % (len(tabela), bledy))
    return bledy


def porownaj_html():
    bledy = 0
    strony = sorted(os.listdir(KORPUS))
    for nazwa in strony:
        with open(os.path.join(KORPUS, nazwa), "rb") as f:
            dok = f.read().decode("utf-8", "replace")
        with tempfile.NamedTemporaryFile("wb", suffix=".html") as t:
            t.write(dok.encode("utf-8"))
            t.flush()
            nasze = json.loads(subprocess.run([NARZEDZIE, "html", t.name], capture_output=True, text=True,
                                              check=True).stdout)
        python = pythonowe(dok)
        if nasze != python:
            bledy += 1
            for i, (a, b) in enumerate(zip(python, nasze)):
                if a != b:
                    print("%s: event %d: python %s ours %s" % (nazwa, i, json.dumps(a, ensure_ascii=False),
                                                              json.dumps(b, ensure_ascii=False)))
                    break
            else:
                print("%s: python %d events, ours %d" % (nazwa, len(python), len(nasze)))
    print("html: %d pages, %d differ" % (len(strony), bledy))
    return bledy


if __name__ == "__main__":
    sys.exit(1 if porownaj_roboty() + porownaj_html() else 0)
