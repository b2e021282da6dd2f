"""Reads a print file back for the tests, printing JSON: the members of a DOCX package, its
document part, its paragraphs as a word processor library sees them, or the rows of a CSV."""
import csv
import json
import sys
import zipfile


def czlonki(plik):
    with zipfile.ZipFile(plik) as z:
        assert z.testzip() is None
        return [[i.filename, i.compress_type] for i in z.infolist()]


def dokument(plik):
    with zipfile.ZipFile(plik) as z:
        return z.read("word/document.xml").decode("utf-8")


def akapity(plik):
    import docx

    wynik = []
    for a in docx.Document(plik).paragraphs:
        r = a.runs[0] if a.runs else None
        wynik.append({
            "tekst": a.text,
            "prawo": a.alignment is not None and int(a.alignment) == 2,
            "rozmiar": r.font.size.pt if r is not None and r.font.size else None,
            "szary": bool(r is not None and r.font.color.rgb is not None
                          and str(r.font.color.rgb) == "595959"),
            "czcionka": r.font.name if r is not None else None,
        })
    return wynik


def wiersze(plik):
    with open(plik, encoding="utf-8-sig", newline="") as f:
        return list(csv.reader(f, delimiter=";"))


if __name__ == "__main__":
    polecenie, plik = sys.argv[1], sys.argv[2]
    f = {"czlonki": czlonki, "dokument": dokument, "akapity": akapity, "csv": wiersze}[polecenie]
    json.dump(f(plik), sys.stdout, ensure_ascii=False)
