// The panel's company list over 20,000 companies on a real data base file: one page with its
// counts as the panel asks for it, and apart from it the first call of a run, which also runs
// the contact repair over every stored analysis.
#include <benchmark/benchmark.h>

#include "pelta/baza.hpp"
#include "pelta/kanaly.hpp"
#include "pelta/pelta.hpp"
#include "pelta/pliki.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/widoki.hpp"
#include "pelta/ustawienia.hpp"
#include "tests/srodowisko.hpp"

namespace {

using pelta::json;
namespace sw = pelta::serwer;

constexpr int FIRM = 20000;

// 20,000 analysed companies with site mailboxes: 8,000 with a contact (the others are the
// repair's candidates), 16,000 with a stored channel record, 2,000 with an open queue item.
void wypelnij() {
    pelta::pliki::zapisz(pelta::DANE() / "profile" / "p" / "ustawienia.json", "{}");
    pelta::profile::ustaw_aktywny("p");
    auto& b = pelta::baza::baza("p");
    const json u = pelta::ustawienia::wczytaj("p");
    const json analiza = {
        {"emaile", {"biuro@firma.pl", "jan@gmail.com"}},
        {"impressum_url", "https://firma.pl/impressum"},
        {"social", {{"facebook", "https://facebook.com/firma"}}},
        {"technologia", {"WordPress", "PHP"}},
        {"kontakty", {{{"imie_nazwisko", "Jan Kowalski"}, {"rola", "właściciel"}}}},
        {"tytul", "Firma - usługi hydrauliczne w Krakowie"}};
    const json firma = {{"nazwa", "Firma"},
                        {"kraj", "PL"},
                        {"domena", "firma.pl"},
                        {"adres", "ul. Długa 5, 31-147 Kraków"},
                        {"telefon", "12 345 67 89"}};
    const std::string kanaly = pelta::tekst::dumps(
        pelta::kanaly::kanaly(firma, json::array({{{"email", "biuro@firma.pl"}}}), analiza, u));
    b.x("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO firmy(nazwa, miasto, adres, telefon, www, domena, ocena, status, zrodlo, "
        "kraj, analiza, kanaly) SELECT 'Firma ' || i, 'Kraków', 'ul. Długa ' || i || ', 31-147 "
        "Kraków', '12 345 67 89', 'https://firma' || i || '.pl', 'firma' || i || '.pl', "
        "CASE WHEN i % 3 = 0 THEN NULL ELSE i % 100 END, 'analizowana', 'places', 'PL', "
        "replace(?, 'firma.pl', 'firma' || i || '.pl'), CASE WHEN i % 5 = 0 THEN NULL ELSE ? END "
        "FROM n",
        {FIRM, pelta::tekst::dumps(analiza), kanaly});
    b.x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email, zrodlo_url) SELECT id, 'Jan "
        "Kowalski', 'właściciel', 'jan@' || domena, 'https://' || domena || '/kontakt' FROM firmy "
        "WHERE id % 2 = 0 AND id % 5 <> 0");
    b.x("INSERT INTO drafty(firma_id, rodzaj, status, do_email) SELECT id, 'mail', "
        "'do_akceptacji', 'jan@' || domena FROM firmy WHERE id % 10 = 4");
}

// Calls after the run's first (the repair done outside the measure): the route's page with its
// counts, or the page's rows alone.
void powtarzaj(benchmark::State& stan, sw::ParametryListy p, bool trasa) {
    pelta::testy::TymczasowyKatalog tmp;
    wypelnij();
    sw::Zapytanie z;
    z.profil = pelta::profile::aktywny();
    z.parametry = std::move(p);
    sw::lista_firm(z.profil, z.parametry);
    for (auto _ : stan) {
        if (trasa)
            benchmark::DoNotOptimize(sw::firmy_lista(z));
        else
            benchmark::DoNotOptimize(sw::lista_firm(z.profil, z.parametry));
    }
    sw::_zapomnij_naprawione();
}

void BM_StronaListyFirm20000(benchmark::State& stan) {
    powtarzaj(stan, {{"limit", "50"}, {"offset", "1000"}}, true);
}
BENCHMARK(BM_StronaListyFirm20000)->Unit(benchmark::kMillisecond);

// After each page one company changes status, as the worker's steps do: every count again.
void BM_StronaPoZmianie20000(benchmark::State& stan) {
    pelta::testy::TymczasowyKatalog tmp;
    wypelnij();
    auto& b = pelta::baza::baza("p");
    sw::Zapytanie z;
    z.parametry = {{"limit", "50"}, {"offset", "1000"}};
    sw::firmy_lista(z);
    for (auto _ : stan) {
        stan.PauseTiming();
        b.x("UPDATE firmy SET status = CASE status WHEN 'nowa' THEN 'analizowana' ELSE 'nowa' END "
            "WHERE id = 7");
        stan.ResumeTiming();
        benchmark::DoNotOptimize(sw::firmy_lista(z));
    }
    sw::_zapomnij_naprawione();
}
BENCHMARK(BM_StronaPoZmianie20000)->Unit(benchmark::kMillisecond);

void BM_WierszeStrony20000(benchmark::State& stan) {
    powtarzaj(stan, {{"limit", "50"}, {"offset", "1000"}}, false);
}
BENCHMARK(BM_WierszeStrony20000)->Unit(benchmark::kMillisecond);

void BM_StronaBezKontaktuZSzukaniem20000(benchmark::State& stan) {
    powtarzaj(stan, {{"limit", "50"}, {"kontakt", "bez"}, {"q", "Firma 1"}}, true);
}
BENCHMARK(BM_StronaBezKontaktuZSzukaniem20000)->Unit(benchmark::kMillisecond);

// The first call of a run: the repair gives 12,000 companies a contact, then the page.
void BM_PierwszeWywolanieZNaprawa20000(benchmark::State& stan) {
    pelta::testy::TymczasowyKatalog tmp;
    wypelnij();
    sw::_zapomnij_naprawione();
    sw::Zapytanie z;
    z.parametry = {{"limit", "50"}};
    for (auto _ : stan) benchmark::DoNotOptimize(sw::firmy_lista(z));
    sw::_zapomnij_naprawione();
}
BENCHMARK(BM_PierwszeWywolanieZNaprawa20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

}  // namespace
