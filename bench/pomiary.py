#!/usr/bin/python3
"""Every benchmark, each peer comparison with ours and the peer's runs taken in turns, and one
table of the speed goals.

  bench/pomiary.py FOLDER [--budowa build] [--powtorzenia 3] [--rundy 7] [--port P]
                   [--tylko czesc,...] [--bez-budowania]
  bench/pomiary.py --porownaj A.json B.json

Builds what it needs in the build folder, then runs the parts (--tylko picks some):
  lawki   every bench_* executable with --powtorzenia repetitions taken in random order
          (benchmarks that set their own count keep it); the hostile pages, the gateway and
          the linear rows of the table are read from these
  serwer  the program beside bench/podloga_serwera.c answering its bytes for /api/konto,
          ab -n 20000 -c 50 on each in turn
  baza    BM_DodajFirme10000 beside the same statements through Python's sqlite3
          (bench/podloga_bazy.cpp records them, bench/podloga_bazy.py replays them)
  html    the tokenizer beside html.parser (bench/porownaj_html.py) on the fuzz seeds, real
          pages and a dense page
  pdf     1,000 letters to PDF beside reportlab (bench/listy_reportlab.py)
  panel   bench/panel_wydajnosc.mjs (needs npm ci in tests/przegladarka), no goal
Each comparison runs --rundy rounds, ours first in odd rounds and the peer first in even ones,
so a change of load moves both sides; its figure is the median of the rounds' ratios.

Writes one JSON file per run into FOLDER (commit, nproc, load before and after, every figure)
and prints the table. With --port P the program listens on P, the bare loop on P+1, the panel
trace's program on P+2 and the benchmarks' fakes from P+3 (VALMO_PORT_ATRAP); without it each
takes a free port. --porownaj prints how the absolute times and the ratios of two runs differ.
"""
import argparse
import datetime
import glob
import json
import math
import os
import re
import resource
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

KORZEN = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(KORZEN, "bench")
PYTHON = "/usr/bin/python3"
CZESCI = ("lawki", "serwer", "baza", "html", "pdf", "panel")
ZAPYTAN_AB = 20000
# The tokenizer cases of bench_analiza that bench/porownaj_html.py times alike.
PRZYPADKI_HTML = ("BM_TokenizerStrony", "BM_TokenizerKorpus", "BM_TokenizerGestaStrona")
WSPOLBIEZNIE_AB = 50

# --- reading Google Benchmark output ----------------------------------------------------------

MNOZNIK_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def nazwa_przypadku(run_name):
    """A benchmark's name without the options Google Benchmark adds (iterations:1, repeats:5,
    real_time, ...): "BM_WrogaStrona/zwykly_tekst/1500000"."""
    return "/".join(c for c in run_name.split("/")
                    if ":" not in c and c not in ("real_time", "manual_time"))


def mediany(wynik):
    """{case: {"real_ms", "cpu_ms", "counters", ...}} from a Google Benchmark JSON document: the
    median aggregate where there is one, else the median of the repetitions."""
    powtorzenia, agregaty = {}, {}
    for b in wynik.get("benchmarks", []):
        nazwa = nazwa_przypadku(b.get("run_name", b["name"]))
        if b.get("error_occurred"):
            agregaty[nazwa] = {"error": b.get("error_message", "")}
            continue
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                agregaty[nazwa] = b
            continue
        powtorzenia.setdefault(nazwa, []).append(b)

    def czasy(b):
        m = MNOZNIK_MS[b.get("time_unit", "ns")]
        return b["real_time"] * m, b["cpu_time"] * m

    w = {}
    for nazwa, lista in powtorzenia.items():
        r = [czasy(b) for b in lista]
        w[nazwa] = {"real_ms": statistics.median(x for x, _ in r),
                    "cpu_ms": statistics.median(y for _, y in r), "runs": len(r),
                    "counters": {k: v for k, v in lista[0].items() if k not in SKLADNIKI}}
    for nazwa, b in agregaty.items():
        if "error" in b:
            w[nazwa] = b
            continue
        real, cpu = czasy(b)
        w[nazwa] = {"real_ms": real, "cpu_ms": cpu, "runs": b.get("repetitions"),
                    "counters": {k: v for k, v in b.items() if k not in SKLADNIKI}}
    return w


SKLADNIKI = {"name", "family_index", "per_family_instance_index", "run_name", "run_type",
             "repetitions", "repetition_index", "threads", "iterations", "real_time", "cpu_time",
             "time_unit", "aggregate_name", "aggregate_unit", "error_occurred", "error_message"}


# --- running things ---------------------------------------------------------------------------

def obciazenie():
    return [round(x, 2) for x in os.getloadavg()]


def uruchom_lawke(program, argumenty, srodowisko):
    """Runs a Google Benchmark executable; its JSON document."""
    with tempfile.NamedTemporaryFile(suffix=".json") as plik:
        w = subprocess.run([program, "--benchmark_out=" + plik.name, "--benchmark_out_format=json",
                            *argumenty], env=srodowisko, capture_output=True, text=True)
        if w.returncode != 0:
            sys.stdout.write("".join(w.stderr.splitlines(True)[-10:]))
            raise subprocess.CalledProcessError(w.returncode, program)
        with open(plik.name, encoding="utf-8") as f:
            return json.load(f)


def json_z(polecenie, srodowisko=None):
    """The JSON line a peer script prints."""
    wynik = subprocess.run(polecenie, check=True, capture_output=True, text=True, env=srodowisko)
    return json.loads(wynik.stdout.strip().splitlines()[-1])


def przeplatane(rundy, nasz, obcy, opis=""):
    """Rounds of ours and the peer's run in turns, each round in the other order."""
    wyniki = []
    for k in range(rundy):
        runda = {"round": k + 1, "load": obciazenie()}
        kolejnosc = (("ours", nasz), ("peer", obcy))
        for strona, f in kolejnosc if k % 2 == 0 else reversed(kolejnosc):
            runda[strona] = f()
        wyniki.append(runda)
        print("    %sround %d (load %.1f): done" % (opis and opis + ", ", k + 1, runda["load"][0]),
              flush=True)
    return wyniki


def mediana_rund(rundy, f):
    wartosci = [f(r) for r in rundy]
    return {"median": statistics.median(wartosci), "min": min(wartosci), "max": max(wartosci),
            "rounds": wartosci}


def wolny_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# --- the parts --------------------------------------------------------------------------------

class Pomiar:
    def __init__(self, a):
        self.a = a
        self.budowa = os.path.abspath(a.budowa)
        self.tmp = tempfile.mkdtemp(prefix="valmo-pomiary-")
        self.srodowisko = dict(os.environ)
        if a.port:
            self.srodowisko["VALMO_PORT_ATRAP"] = str(a.port + 3)
        self.strony = os.path.join(self.tmp, "strony")
        self.srodowisko["VALMO_STRONY_HTML"] = self.strony
        self.opis_stron = json_z([PYTHON, os.path.join(BENCH, "porownaj_html.py"), "strony",
                                  self.strony])

    def program(self, nazwa):
        return os.path.join(self.budowa, nazwa)

    def lawki(self):
        wyniki = {}
        for sciezka in sorted(glob.glob(os.path.join(BENCH, "bench_*.cpp"))):
            nazwa = os.path.splitext(os.path.basename(sciezka))[0]
            t0 = time.monotonic()
            try:
                wyniki[nazwa] = uruchom_lawke(self.program(nazwa), [
                    "--benchmark_repetitions=%d" % self.a.powtorzenia,
                    "--benchmark_enable_random_interleaving=true"], self.srodowisko)
                print("  %-20s %4.0f s" % (nazwa, time.monotonic() - t0), flush=True)
            except subprocess.CalledProcessError as e:
                wyniki[nazwa] = {"error": "exit status %d" % e.returncode}
                print("  %-20s failed (exit status %d)" % (nazwa, e.returncode), flush=True)
        return wyniki

    def pdf(self):
        def nasz():
            return mediany(uruchom_lawke(self.program("bench_listy_druk"), [
                "--benchmark_filter=^BM_Pdf1000Listow$",
                "--benchmark_repetitions=%d" % self.a.powtorzenia], self.srodowisko))["BM_Pdf1000Listow"]

        def obcy():
            return json_z([PYTHON, os.path.join(BENCH, "listy_reportlab.py"), str(self.a.powtorzenia)])

        return {"rounds": przeplatane(self.a.rundy, nasz, obcy)}

    def html(self):
        # Each input on its own, so ours and the peer's runs of one input lie close in time.
        rundy = [{"round": k + 1, "ours": {}, "peer": {}} for k in range(self.a.rundy)]
        for nazwa in PRZYPADKI_HTML:
            def nasz():
                return mediany(uruchom_lawke(self.program("bench_analiza"), [
                    "--benchmark_filter=^%s$" % nazwa,
                    "--benchmark_repetitions=%d" % self.a.powtorzenia], self.srodowisko))[nazwa]

            def obcy():
                return json_z([PYTHON, os.path.join(BENCH, "porownaj_html.py"), "python", self.strony,
                               str(self.a.powtorzenia), nazwa])[nazwa]

            for k, runda in enumerate(przeplatane(self.a.rundy, nasz, obcy, nazwa)):
                rundy[k]["ours"][nazwa], rundy[k]["peer"][nazwa] = runda["ours"], runda["peer"]
                rundy[k]["load " + nazwa] = runda["load"]
        return {"pages": self.opis_stron, "rounds": rundy}

    def baza(self):
        zapis = os.path.join(self.tmp, "podloga_bazy")
        subprocess.run([self.program("podloga_bazy"), zapis], check=True, env=self.srodowisko,
                       stdout=subprocess.DEVNULL)

        def nasz():
            return mediany(uruchom_lawke(self.program("bench_baza"), [
                "--benchmark_filter=^BM_DodajFirme10000"], self.srodowisko))["BM_DodajFirme10000"]

        def obcy():
            w = json_z([PYTHON, os.path.join(BENCH, "podloga_bazy.py"), zapis,
                        str(self.a.powtorzenia)])
            return {"real_ms": statistics.median(w["real_ms"]),
                    "cpu_ms": statistics.median(w["cpu_ms"]), "statements": w["polecen"]}

        return {"rounds": przeplatane(self.a.rundy, nasz, obcy)}

    def serwer(self):
        port = self.a.port or wolny_port()
        port_petli = self.a.port + 1 if self.a.port else wolny_port()
        dane = os.path.join(self.tmp, "serwer")
        os.makedirs(dane)
        srodowisko = dict(self.srodowisko, LOCALAPPDATA=os.path.join(dane, "lad"),
                          XDG_CONFIG_HOME=os.path.join(dane, "konfiguracja"))
        nasz = subprocess.Popen([self.program("start"), str(port), "--bez-przegladarki"],
                                env=srodowisko, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                text=True)
        petla = None
        try:
            if "działa" not in pierwsza_linia(nasz):
                raise RuntimeError("the program did not start on port %d" % port)
            odpowiedz = os.path.join(dane, "odpowiedz")
            with open(odpowiedz, "wb") as f:
                f.write(zapytaj_jak_ab(port))
            petla = subprocess.Popen([self.program("podloga_serwera"), str(port_petli), odpowiedz],
                                     stdout=subprocess.PIPE, text=True)
            if "listening" not in pierwsza_linia(petla):
                raise RuntimeError("the bare loop did not start on port %d" % port_petli)
            with open(odpowiedz, "rb") as f:
                bajty = f.read()
            if zapytaj_jak_ab(port_petli) != bajty:
                raise RuntimeError("the bare loop does not answer the program's bytes")
            for p in (port, port_petli):
                ab(p, 2000, None)  # warm-up, not counted
            return {"answer_bytes": os.path.getsize(odpowiedz),
                    "rounds": przeplatane(self.a.rundy, lambda: ab(port, ZAPYTAN_AB, nasz.pid),
                                          lambda: ab(port_petli, ZAPYTAN_AB, petla.pid))}
        finally:
            for p in (nasz, petla):
                if p:
                    p.terminate()
                    p.wait()

    def panel(self):
        if not os.path.isdir(os.path.join(KORZEN, "tests", "przegladarka", "node_modules",
                                          "playwright-core")):
            return {"skipped": "playwright-core is missing: npm ci in tests/przegladarka first"}
        polecenie = ["node", os.path.join(BENCH, "panel_wydajnosc.mjs"), self.program("valmo_testowy")]
        if self.a.port:
            polecenie += ["--port", str(self.a.port + 2)]
        w = subprocess.run(polecenie, capture_output=True, text=True, env=self.srodowisko)
        return {"exit_status": w.returncode, "lines": w.stdout.splitlines(),
                "errors": w.stderr.splitlines()[-20:]}


def pierwsza_linia(proces, sekundy=60):
    """The first line a started server prints, or "" when none comes in time."""
    gotowe, _, _ = select.select([proces.stdout], [], [], sekundy)
    return proces.stdout.readline() if gotowe else ""


def zapytaj_jak_ab(port):
    """The answer to GET /api/konto as ab asks for it."""
    z = ("GET /api/konto HTTP/1.0\r\nHost: 127.0.0.1:%d\r\nUser-Agent: ApacheBench/2.3\r\n"
         "Accept: */*\r\n\r\n" % port).encode()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(z)
        odp = b""
        while True:
            k = s.recv(65536)
            if not k:
                return odp
            odp += k


def czas_procesora(pid):
    """User and system CPU seconds of a process, all its threads."""
    with open("/proc/%d/stat" % pid) as f:
        pola = f.read().rsplit(")", 1)[1].split()
    takt = os.sysconf("SC_CLK_TCK")
    return int(pola[11]) / takt, int(pola[12]) / takt


def ab(port, n, pid):
    with tempfile.NamedTemporaryFile(suffix=".csv", mode="r") as csv:
        przed = czas_procesora(pid) if pid else None
        dzieci = resource.getrusage(resource.RUSAGE_CHILDREN)
        w = subprocess.run(["ab", "-q", "-n", str(n), "-c", str(WSPOLBIEZNIE_AB), "-e", csv.name,
                            "http://127.0.0.1:%d/api/konto" % port], capture_output=True, text=True)
        po = czas_procesora(pid) if pid else None
        dzieci_po = resource.getrusage(resource.RUSAGE_CHILDREN)
        if w.returncode != 0:
            raise RuntimeError("ab failed: " + w.stderr.strip())
        procenty = {}
        for linia in csv.read().splitlines()[1:]:
            p, ms = linia.split(",")
            procenty[int(float(p))] = float(ms)

    def pole(nazwa):
        return float(re.search(r"^%s:\s+([0-9.]+)" % nazwa, w.stdout, re.M).group(1))

    wynik = {"requests_per_s": pole("Requests per second"), "failed": int(pole("Failed requests")),
             "complete": int(pole("Complete requests")), "p50_ms": procenty.get(50),
             "p99_ms": procenty.get(99), "largest_ms": procenty.get(100),
             # ab is one thread: near 1e6 / requests_per_s it is the limit, not the server
             "ab_cpu_us_per_request": (dzieci_po.ru_utime + dzieci_po.ru_stime - dzieci.ru_utime
                                       - dzieci.ru_stime) / n * 1e6}
    if przed:
        wynik["user_us_per_request"] = (po[0] - przed[0]) / n * 1e6
        wynik["system_us_per_request"] = (po[1] - przed[1]) / n * 1e6
    return wynik


# --- the goals --------------------------------------------------------------------------------

def na_4x(t1, t2, n1, n2):
    """Growth of the time per ×4 of size between two sizes."""
    return (t2 / t1) ** (math.log(4) / math.log(n2 / n1))


def rodziny(przypadki, wzor):
    """{family: {size: real_ms}} of the cases whose name matches wzor (groups: family, size)."""
    w = {}
    for nazwa, m in przypadki.items():
        d = re.fullmatch(wzor, nazwa)
        if d and "real_ms" in m:
            w.setdefault(d.group(1), {})[int(d.group(2))] = m["real_ms"]
    return w


def cel(nazwa, wartosc, met, jednostka, szczegoly, prog, absolutne=None, zakres=None):
    return {"goal": nazwa, "value": wartosc, "unit": jednostka, "threshold": prog,
            "met": met, "detail": szczegoly, "absolute": absolutne or {}, "range": zakres}


def brak(nazwa, dlaczego):
    return {"goal": nazwa, "value": None, "met": None, "detail": dlaczego, "absolute": {}}


def cele_lawek(lawki):
    """Goals read from the full pass: hostile pages, the gateway, linear growth."""
    def przypadki(nazwa):
        return mediany(lawki[nazwa]) if nazwa in lawki and "error" not in lawki[nazwa] else {}

    w = []
    analiza = przypadki("bench_analiza")
    wrogie = rodziny(analiza, r"BM_WrogaStrona/([^/]+)/(\d+)")

    def czasy(k, n):
        m = analiza["BM_WrogaStrona/%s/%d" % (k, n)]
        return "%.0f ms real, %.0f ms CPU" % (m["real_ms"], m["cpu_ms"])

    zwykla = wrogie.get("zwykly_tekst", {})
    ilorazy = [(t / zwykla[n], k, n) for k, rozmiary in wrogie.items() if k != "zwykly_tekst"
               for n, t in rozmiary.items() if n in zwykla]
    if ilorazy:
        najgorszy = max(ilorazy)
        w.append(cel("every hostile page / plain page of its size", najgorszy[0],
                     najgorszy[0] <= 3, "x", "worst: %s at %d bytes (%s; plain page %s)" % (
                         najgorszy[1], najgorszy[2], czasy(najgorszy[1], najgorszy[2]),
                         czasy("zwykly_tekst", najgorszy[2])),
                     "<= 3", {"%s/%d ms" % (k, n): wrogie[k][n] for _, k, n in ilorazy}))
    else:
        w.append(brak("every hostile page / plain page of its size", "no BM_WrogaStrona rows"))
    wzrosty = [(na_4x(r[min(r)], r[max(r)], min(r), max(r)), k, min(r), max(r))
               for k, r in wrogie.items() if len(r) > 1]
    if wzrosty:
        najgorszy = max(wzrosty)
        w.append(cel("hostile pages: time per x4 size", najgorszy[0], najgorszy[0] <= 5, "x",
                     "worst: %s, %d to %d bytes (%s to %s)" % (
                         *najgorszy[1:], czasy(najgorszy[1], najgorszy[2]),
                         czasy(najgorszy[1], najgorszy[3])), "<= 5",
                     {"%s/%d ms" % (k, n): t for k, r in wrogie.items() for n, t in r.items()}))

    bramka = rodziny(przypadki("bench_bramka"), r"(BM_Oczekujace\w*)/(\d+)")
    baza_zero = bramka.get("BM_Oczekujace12", {}).get(0)
    ilorazy = []
    for rodzina, r in bramka.items():
        zero = r.get(0, baza_zero)
        ilorazy += [(t / zero, rodzina, n, t, zero) for n, t in r.items() if n >= 50000 and zero]
    if ilorazy:
        najgorszy = max(ilorazy)
        w.append(cel("gateway at 50,000 sent items / no history", najgorszy[0], najgorszy[0] <= 2,
                     "x", "worst: %s/%d" % najgorszy[1:3], "<= 2",
                     {"%s/%d ms" % (k, n): t for k, r in bramka.items() for n, t in r.items()}))
    else:
        w.append(brak("gateway at 50,000 sent items / no history", "no BM_Oczekujace rows"))

    for opis, zrodla in (("request bodies (tekst::loads): time per x4 size",
                          [("bench_tekst", r"(\w+)/(\d+)")]),
                         ("company card: time per x4 contacts or address length",
                          [("bench_kanaly", r"(BM_\w+)/(\d+)"),
                           ("bench_serwer", r"(KartaZDlugimAdresem)/(\d+)")])):
        r = {}
        for lawka, wzor in zrodla:
            r.update(rodziny(przypadki(lawka), wzor))
        wzrosty = [(na_4x(t[min(t)], t[max(t)], min(t), max(t)), k, min(t), max(t))
                   for k, t in r.items() if len(t) > 1]
        if not wzrosty:
            w.append(brak(opis, "no rows"))
            continue
        najgorszy = max(wzrosty)
        w.append(cel(opis, najgorszy[0], najgorszy[0] <= 5, "x",
                     "worst: %s, %d to %d" % najgorszy[1:], "<= 5",
                     {"%s/%d ms" % (k, n): x for k, t in r.items() for n, x in t.items()}))
    return w


def cel_obok(opis, r, przypadek, prog, obcy, dopisek=""):
    """A goal on the peer / ours ratio of a CPU-bound pair, read on CPU time: on a machine with
    more runnable threads than cores, real time also counts the wait for a core, which falls on
    either side by chance. The real-time ratio stands beside it."""
    def iloraz(rodzaj):
        return mediana_rund(r, lambda x: przypadek(x["peer"])[rodzaj] / przypadek(x["ours"])[rodzaj])

    procesor, rzeczywisty = iloraz("cpu_ms"), iloraz("real_ms")
    czasy = {"%s %s ms" % (strona, rodzaj[:-3]): statistics.median(przypadek(x[klucz])[rodzaj] for x in r)
             for strona, klucz in (("ours", "ours"), (obcy, "peer")) for rodzaj in ("cpu_ms", "real_ms")}
    return cel(opis + " (CPU time)", procesor["median"],
               procesor["median"] >= prog if prog else None, "x",
               "CPU: ours %s ms, %s %s ms; real time: %s / %s ms, ratio %s (rounds %s-%s)%s" % (
                   liczba(czasy["ours cpu ms"]), obcy, liczba(czasy[obcy + " cpu ms"]),
                   liczba(czasy["ours real ms"]), liczba(czasy[obcy + " real ms"]),
                   liczba(rzeczywisty["median"]), liczba(rzeczywisty["min"]),
                   liczba(rzeczywisty["max"]), dopisek),
               ">= %d" % prog if prog else "-", dict(czasy, **{"real-time ratio": rzeczywisty["median"]}),
               procesor)


def cele_porownan(p):
    w = []
    if "serwer" in p and "rounds" in p["serwer"]:
        r = p["serwer"]["rounds"]
        iloraz = mediana_rund(r, lambda x: x["ours"]["requests_per_s"] / x["peer"]["requests_per_s"])

        def nasz(k):
            return statistics.median(x["ours"][k] for x in r)

        def obcy(k):
            return statistics.median(x["peer"][k] for x in r)
        w.append(cel("panel server / bare accept loop, ab -c 50, /api/konto", iloraz["median"],
                     iloraz["median"] >= 0.8, "x",
                     "ours %.0f req/s, CPU %.0f user + %.0f system us/request; loop %.0f req/s, "
                     "CPU %.0f + %.0f us/request; ab's CPU %.0f / %.0f us/request" % (
                         nasz("requests_per_s"), nasz("user_us_per_request"),
                         nasz("system_us_per_request"), obcy("requests_per_s"),
                         obcy("user_us_per_request"), obcy("system_us_per_request"),
                         nasz("ab_cpu_us_per_request"), obcy("ab_cpu_us_per_request")),
                     ">= 0.8", {"ours req/s": nasz("requests_per_s"),
                                "loop req/s": obcy("requests_per_s")}, iloraz))
        p99 = mediana_rund(r, lambda x: x["ours"]["p99_ms"])
        w.append(cel("panel server p99 under ab -c 50", p99["median"], p99["median"] < 10, "ms",
                     "failed requests: %d" % sum(x["ours"]["failed"] for x in r), "< 10",
                     {"ours p99 ms": p99["median"]}, p99))
    if "baza" in p and "rounds" in p["baza"]:
        r = p["baza"]["rounds"]
        iloraz = mediana_rund(r, lambda x: x["peer"]["real_ms"] / x["ours"]["real_ms"])
        procesor = mediana_rund(r, lambda x: x["peer"]["cpu_ms"] / x["ours"]["cpu_ms"])
        czasy = {"%s %s ms" % (strona, rodzaj): statistics.median(x[klucz][rodzaj + "_ms"] for x in r)
                 for strona, klucz in (("ours", "ours"), ("floor", "peer")) for rodzaj in ("real", "cpu")}
        w.append(cel("dodaj_firme x 10,000 / sqlite3 floor of the same statements", iloraz["median"],
                     iloraz["median"] >= 0.85, "x",
                     "ours %.0f ms real, %.0f ms CPU; floor %.0f ms real, %.0f ms CPU "
                     "(CPU ratio %.2f)" % (*czasy.values(), procesor["median"]),
                     ">= 0.85", czasy, iloraz))
    if "html" in p and "rounds" in p["html"]:
        r = p["html"]["rounds"]
        for nazwa, opis, prog in zip(PRZYPADKI_HTML, ("tokenizer / html.parser, real pages",
                                                      "tokenizer / html.parser, fuzz seeds",
                                                      "tokenizer / html.parser, 1 MB dense page"),
                                     (40, None, None)):
            if "cpu_ms" not in r[0]["ours"].get(nazwa, {}):
                w.append(brak(opis, "no %s row" % nazwa))
                continue
            bajty = r[0]["peer"][nazwa]["bytes"]
            w.append(cel_obok(opis, r, lambda x: x[nazwa], prog, "html.parser",
                              ", %d bytes" % bajty))
            if nazwa == "BM_TokenizerStrony":
                mbs = mediana_rund(r, lambda x: bajty / x["ours"][nazwa]["cpu_ms"] / 1e3)
                w.append(cel("tokenizer throughput, real pages (CPU time)", mbs["median"],
                             mbs["median"] >= 100, "MB/s",
                             "%d pages of /usr/share/doc, %d bytes" % (p["html"]["pages"]["pages"], bajty),
                             ">= 100", {}, mbs))
    if "pdf" in p and "rounds" in p["pdf"]:
        w.append(cel_obok("1,000 letters to PDF: reportlab / ours", p["pdf"]["rounds"], lambda x: x, 10,
                          "reportlab"))
    return w


# --- output -----------------------------------------------------------------------------------

def liczba(v):
    return "-" if v is None else ("%.3g" % v if abs(v) < 100 else "%.0f" % v)


def wypisz(wynik):
    print()
    print("commit %s%s, nproc %d, load %s before, %s after" % (
        wynik["commit"][:10], " (with uncommitted changes)" if wynik["uncommitted"] else "",
        wynik["nproc"], " ".join(map(str, wynik["load_before"])),
        " ".join(map(str, wynik["load_after"]))))
    szer = max([len(c["goal"]) for c in wynik["goals"]] + [4])
    print("%-*s  %-10s  %-13s  %-16s  %s" % (szer, "goal", "goal is", "measured", "rounds", "met"))
    for c in wynik["goals"]:
        zakres = c.get("range")
        rundy = "%s-%s" % (liczba(zakres["min"]), liczba(zakres["max"])) if zakres else ""
        met = {True: "yes", False: "NO", None: "-"}[c["met"]]
        print("%-*s  %-10s  %-13s  %-16s  %s" % (
            szer, c["goal"], c.get("threshold") or "", ("%s %s" % (liczba(c["value"]), c.get("unit", "")))
            if c["value"] is not None else "-", rundy, met))
        print("%-*s    %s" % (szer, "", c["detail"]))


def porownaj(a, b):
    """How far the absolute times and the ratios of two runs lie apart."""
    with open(a, encoding="utf-8") as f:
        pierwszy = json.load(f)
    with open(b, encoding="utf-8") as f:
        drugi = json.load(f)
    print("load: %s / %s before, %s / %s after" % (pierwszy["load_before"], drugi["load_before"],
                                                 pierwszy["load_after"], drugi["load_after"]))
    cele = {c["goal"]: c for c in drugi["goals"]}
    for c in pierwszy["goals"]:
        d = cele.get(c["goal"])
        if not d or c["value"] is None or d["value"] is None:
            continue
        print("%s\n  figure %s -> %s (%+.0f %%)" % (c["goal"], liczba(c["value"]), liczba(d["value"]),
                                                  (d["value"] / c["value"] - 1) * 100))
        for k, v in c["absolute"].items():
            if k in d["absolute"] and v:
                print("  %-40s %s -> %s (%+.0f %%)" % (k, liczba(v), liczba(d["absolute"][k]),
                                                      (d["absolute"][k] / v - 1) * 100))


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("folder", nargs="?")
    p.add_argument("--budowa", default=os.path.join(KORZEN, "build"))
    p.add_argument("--powtorzenia", type=int, default=3)
    p.add_argument("--rundy", type=int, default=7)
    p.add_argument("--port", type=int)
    p.add_argument("--tylko", default=",".join(CZESCI))
    p.add_argument("--bez-budowania", action="store_true")
    p.add_argument("--porownaj", nargs=2, metavar="JSON")
    a = p.parse_args()
    if a.porownaj:
        return porownaj(*a.porownaj)
    if not a.folder:
        p.error("name the folder for the run's JSON file")
    czesci = a.tylko.split(",")
    if set(czesci) - set(CZESCI):
        p.error("parts: " + ", ".join(CZESCI))
    if a.port and not 0 < a.port < 65530:
        p.error("--port needs a port below 65530")
    for polecenie in ("ab", "cmake", "git"):
        if not shutil.which(polecenie):
            sys.exit("%s is missing (./test installs what the benchmarks need)" % polecenie)
    if not a.bez_budowania:
        cele = ["start", "valmo_testowy", "podloga_serwera", "podloga_bazy"] + sorted(
            os.path.splitext(os.path.basename(s))[0] for s in glob.glob(os.path.join(BENCH, "bench_*.cpp")))
        subprocess.run(["cmake", "--build", a.budowa, "-j", str(min(8, os.cpu_count())), "--target", *cele],
                       check=True, cwd=KORZEN)

    os.makedirs(a.folder, exist_ok=True)
    typ = re.search(r"^CMAKE_BUILD_TYPE:STRING=(.*)$",
                    open(os.path.join(a.budowa, "CMakeCache.txt")).read(), re.M)
    wynik = {"commit": subprocess.run(["git", "rev-parse", "HEAD"], cwd=KORZEN, capture_output=True,
                                      text=True).stdout.strip(),
             "uncommitted": bool(subprocess.run(["git", "status", "--porcelain", "--untracked-files=no"],
                                                cwd=KORZEN, capture_output=True, text=True).stdout.strip()),
             "nproc": os.cpu_count(), "build_type": typ.group(1) if typ else "",
             "started": datetime.datetime.now().isoformat(timespec="seconds"),
             "load_before": obciazenie(),
             "settings": {"repetitions": a.powtorzenia, "rounds": a.rundy, "parts": czesci,
                          "port": a.port}}
    pomiar = Pomiar(a)
    try:
        for czesc in CZESCI:
            if czesc not in czesci:
                continue
            print("%s (load %s)" % (czesc, " ".join(map(str, obciazenie()))), flush=True)
            try:
                wynik[czesc] = getattr(pomiar, czesc)()
            except (subprocess.CalledProcessError, RuntimeError, OSError) as e:
                wynik[czesc] = {"error": str(e)}
                print("  failed: %s" % e, flush=True)
    finally:
        shutil.rmtree(pomiar.tmp, ignore_errors=True)
    wynik["load_after"] = obciazenie()
    wynik["ended"] = datetime.datetime.now().isoformat(timespec="seconds")
    wynik["goals"] = (cele_lawek(wynik["lawki"]) if "lawki" in wynik else []) + cele_porownan(wynik)
    plik = os.path.join(a.folder, "%s-%s.json" % (datetime.datetime.now().strftime("%Y%m%d-%H%M%S"),
                                                  wynik["commit"][:10]))
    with open(plik, "w", encoding="utf-8") as f:
        json.dump(wynik, f, ensure_ascii=False, indent=1)
    if "panel" in wynik:
        print("\npanel trace:")
        for linia in wynik["panel"].get("lines") or [wynik["panel"].get("skipped", "")]:
            print("  " + linia)
    wypisz(wynik)
    print("\nwritten: " + plik)
    zle = [c for c in czesci if "error" in wynik[c]]
    zle += [n for n, w in wynik.get("lawki", {}).items() if isinstance(w, dict) and "error" in w]
    if zle:
        print("failed: " + ", ".join(zle))
    return 1 if zle else 0


if __name__ == "__main__":
    sys.exit(main())
