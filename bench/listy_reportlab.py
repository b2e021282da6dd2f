"""The 1,000 letters of bench/bench_listy_druk.cpp written as one PDF with reportlab, with the
same font, page geometry, line wrap and page breaks. Prints the median real and CPU time in
milliseconds of the given number of runs, as JSON."""
import io
import json
import statistics
import sys
import time

from reportlab.lib.utils import simpleSplit
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas

CZCIONKA = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
AKAPIT = ("Zwracamy się do Państwa z propozycją współpracy przy obsłudze księgowej firmy. Nasze "
          "biuro od piętnastu lat prowadzi pełną księgowość spółek, rozlicza podatki i płace, a "
          "także reprezentuje klientów przed urzędem skarbowym. Chętnie przygotujemy bezpłatną "
          "wycenę.")
A4 = (595.28, 841.89)


def list_(i):
    t = "Biuro Rachunkowe Żuraw\nul. Długa 5\n80-001 Gdańsk\n\nGdańsk, 12.03.2025\n\n"
    t += f"Firma Usługowa Łęcki {i} sp. z o.o.\nul. Źródlana {i}\n00-950 Warszawa\n\n"
    t += "Dotyczy: obsługa księgowa\n\nSzanowni Państwo,\n\n"
    t += (AKAPIT + "\n\n") * 3
    t += "Z poważaniem\nJan Kowalski\n\n--\n"
    t += ("Administratorem danych osobowych jest Biuro Rachunkowe Żuraw, ul. Długa 5, 80-001 "
          "Gdańsk. Dane pochodzą z publicznych rejestrów. Przysługuje Państwu prawo sprzeciwu.")
    return t


def pdf(listy):
    bufor = io.BytesIO()
    c = canvas.Canvas(bufor, pagesize=A4)
    szer = A4[0] - 124
    for tresc in listy:
        korpus, _, stopka = tresc.partition("\n\n--\n")
        y = A4[1] - 64
        elementy = []
        for linia in korpus.split("\n"):
            if not linia.strip():
                elementy.append(("", 10.5, 6))
            for kawalek in simpleSplit(linia, "DejaVu", 10.5, szer):
                elementy.append((kawalek, 10.5, 0))
        elementy.append(("", 8, 10))
        for linia in stopka.split("\n"):
            for kawalek in simpleSplit(linia, "DejaVu", 8, szer):
                elementy.append((kawalek, 8, 0))
        for tekst, rozmiar, po in elementy:
            if y - rozmiar * 1.32 < 56:
                c.showPage()
                y = A4[1] - 64
            if tekst:
                c.setFont("DejaVu", rozmiar)
                c.drawString(62, y - rozmiar, tekst)
            y -= rozmiar * 1.32 + po
        c.showPage()
    c.save()
    return bufor.getvalue()


def main():
    powtorzenia = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    pdfmetrics.registerFont(TTFont("DejaVu", CZCIONKA))
    listy = [list_(i) for i in range(1000)]
    czasy, procesora = [], []
    for _ in range(powtorzenia):
        t0, p0 = time.perf_counter(), time.process_time()
        pdf(listy)
        czasy.append((time.perf_counter() - t0) * 1000)
        procesora.append((time.process_time() - p0) * 1000)
    print(json.dumps({"real_ms": statistics.median(czasy), "cpu_ms": statistics.median(procesora)}))


if __name__ == "__main__":
    main()
