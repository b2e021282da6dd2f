// Print files of 1,000 letters: PDF with the DejaVu font embedded, DOCX and CSV. The letters are
// those of bench/listy_reportlab.py, which times the same PDF written with reportlab
// (bench/pomiary.py runs both in turns). Run with --benchmark_repetitions for medians.
#include <benchmark/benchmark.h>

#include <string>

#include "pelta/listy_druk.hpp"

namespace {

using pelta::listy::json;

const char* AKAPIT =
    "Zwracamy się do Państwa z propozycją współpracy przy obsłudze księgowej firmy. Nasze "
    "biuro od piętnastu lat prowadzi pełną księgowość spółek, rozlicza podatki i płace, a także "
    "reprezentuje klientów przed urzędem skarbowym. Chętnie przygotujemy bezpłatną wycenę.";

// Letter i as the letter writer composes it: sender, place and date, recipient, subject,
// three paragraphs, closing, then the separator and the privacy footer.
std::string list(int i) {
    const std::string n = std::to_string(i);
    std::string t = "Biuro Rachunkowe Żuraw\nul. Długa 5\n80-001 Gdańsk\n\nGdańsk, 12.03.2025\n\n";
    t += "Firma Usługowa Łęcki " + n + " sp. z o.o.\nul. Źródlana " + n + "\n00-950 Warszawa\n\n";
    t += "Dotyczy: obsługa księgowa\n\nSzanowni Państwo,\n\n";
    for (int a = 0; a < 3; ++a) t += std::string(AKAPIT) + "\n\n";
    t += "Z poważaniem\nJan Kowalski\n\n--\n";
    t += "Administratorem danych osobowych jest Biuro Rachunkowe Żuraw, ul. Długa 5, 80-001 "
         "Gdańsk. Dane pochodzą z publicznych rejestrów. Przysługuje Państwu prawo sprzeciwu.";
    return t;
}

const json& listy() {
    static const json l = [] {
        json w = json::array();
        for (int i = 0; i < 1000; ++i) {
            w.push_back({{"id", i},
                         {"nazwa", "Firma " + std::to_string(i)},
                         {"adres", "ul. Źródlana 1\n00-950 Warszawa"},
                         {"tresc", list(i)}});
        }
        return w;
    }();
    return l;
}

void BM_Pdf1000Listow(benchmark::State& s) {
    const auto czcionka = pelta::listy::znajdz_czcionke();
    if (!czcionka) {
        s.SkipWithError("brak czcionki TrueType");
        return;
    }
    for (auto _ : s) benchmark::DoNotOptimize(pelta::listy::pdf(listy(), czcionka));
}
BENCHMARK(BM_Pdf1000Listow)->Unit(benchmark::kMillisecond);

void BM_Docx1000Listow(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(pelta::listy::docx(listy()));
}
BENCHMARK(BM_Docx1000Listow)->Unit(benchmark::kMillisecond);

void BM_Csv1000Listow(benchmark::State& s) {
    for (auto _ : s) benchmark::DoNotOptimize(pelta::listy::csv_drukarni(listy()));
}
BENCHMARK(BM_Csv1000Listow)->Unit(benchmark::kMillisecond);

}  // namespace
