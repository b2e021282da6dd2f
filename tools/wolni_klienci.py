#!/usr/bin/python3
"""Slow clients against the built program, with the real time limits.

Starts the program on a free port with a fresh data folder, connects N clients (300 by default)
that each send one byte of a request a second, and meanwhile asks GET /api/konto every half
second. Prints how long after its connect each slow client was closed (median and largest) and
the latency of the normal requests (median, 90th percentile, largest). Exits 1 when a slow client
stays open longer than the limit plus one second or a normal request is not answered.

Usage: tools/wolni_klienci.py build/start [N] [--port P]   (without --port: a free port)
"""
import os
import select
import socket
import statistics
import subprocess
import sys
import tempfile
import time

LIMIT_S = 60.0


def wolny_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def zapytaj(port):
    poczatek = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(b"GET /api/konto HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port)
        odp = b""
        while True:
            kawalek = s.recv(65536)
            if not kawalek:
                break
            odp += kawalek
    return (time.monotonic() - poczatek) * 1000.0, odp.startswith(b"HTTP/1.0 200")


def main():
    argumenty = sys.argv[1:]
    port = None
    if "--port" in argumenty:
        i = argumenty.index("--port")
        port = int(argumenty[i + 1])
        del argumenty[i:i + 2]
    program = argumenty[0]
    ile = int(argumenty[1]) if len(argumenty) > 1 else 300
    port = port or wolny_port()
    with tempfile.TemporaryDirectory() as dane:
        srodowisko = dict(os.environ, LOCALAPPDATA=dane)
        serwer = subprocess.Popen([program, str(port), "--bez-przegladarki"], env=srodowisko,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        try:
            serwer.stdout.readline()  # the banner
            return zmierz(port, ile)
        finally:
            serwer.kill()
            serwer.wait()


def zmierz(port, ile):
    zadanie = b"GET /api/konto HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Wypelnienie: " % port
    klienci = {}
    for _ in range(ile):
        s = socket.create_connection(("127.0.0.1", port))
        s.setblocking(False)
        klienci[s] = [time.monotonic(), 0]
    zamkniete = []
    opoznienia, bledy = [], 0
    nastepny_bajt = time.monotonic()
    nastepne_zapytanie = time.monotonic() + 0.5
    while klienci and time.monotonic() < nastepny_bajt + LIMIT_S + 30:
        teraz = time.monotonic()
        if teraz >= nastepny_bajt:
            for s, (od, wyslane) in list(klienci.items()):
                try:
                    s.send(zadanie[wyslane % len(zadanie):][:1] or b"x")
                    klienci[s][1] += 1
                except OSError:
                    pass
            nastepny_bajt += 1.0
        if teraz >= nastepne_zapytanie:
            ms, ok = zapytaj(port)
            opoznienia.append(ms)
            bledy += not ok
            nastepne_zapytanie += 0.5
        gotowe, _, _ = select.select(list(klienci), [], [], 0.05)
        for s in gotowe:
            try:
                dane = s.recv(4096)
            except OSError:
                dane = b""
            if not dane:
                zamkniete.append(time.monotonic() - klienci.pop(s)[0])
                s.close()
    for s in klienci:
        s.close()
    print("slow clients: %d, closed: %d, open at the end: %d" % (ile, len(zamkniete), len(klienci)))
    if zamkniete:
        print("closed after connect: median %.2f s, largest %.2f s"
              % (statistics.median(zamkniete), max(zamkniete)))
    if opoznienia:
        opoznienia.sort()
        print("GET /api/konto meanwhile: %d requests, median %.2f ms, p90 %.2f ms, largest %.2f ms, "
              "failed %d" % (len(opoznienia), statistics.median(opoznienia),
                             opoznienia[int(0.9 * (len(opoznienia) - 1))], opoznienia[-1], bledy))
    zle = klienci or bledy or any(t > LIMIT_S + 1 for t in zamkniete)
    return 1 if zle else 0


if __name__ == "__main__":
    sys.exit(main())
