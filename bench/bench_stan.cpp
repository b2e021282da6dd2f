// The panel's poll: the state document of a profile holding 20,000 companies (half with a
// contact), 5,000 queue items, a current search of 2,000 companies and 20,000 journal lines
// none of which closes a task, so the journal read-back walks the whole journal.
#include <benchmark/benchmark.h>

#include "pelta/baza.hpp"
#include "pelta/pelta.hpp"
#include "pelta/pliki.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/stan.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wzbogacanie.hpp"
#include "tests/srodowisko.hpp"

namespace {

void wypelnij(pelta::baza::Baza& B) {
    const char* n = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ";
    B.x(std::string(n) +
        "20000) INSERT INTO firmy(id, nazwa, status, ocena, analiza) SELECT i, 'Firma ' || i, "
        "CASE i % 10 WHEN 0 THEN 'odrzucona' ELSE 'analizowana' END, i % 100, "
        "CASE i % 3 WHEN 0 THEN NULL ELSE '{\"emaile\": []}' END FROM n");
    B.x(std::string(n) +
        "10000) INSERT INTO kontakty(firma_id, email) SELECT 2 * i, 'biuro@firma' || i || "
        "'.pl' FROM n");
    B.x(std::string(n) +
        "5000) INSERT INTO drafty(firma_id, status, plan, wyslano) SELECT i, CASE i % 5 WHEN 0 "
        "THEN 'do_akceptacji' WHEN 1 THEN 'zaplanowany' WHEN 2 THEN 'wyslany' WHEN 3 THEN "
        "'do_druku' ELSE 'odrzucony' END, '2999-01-01T08:00:00', '2020-01-01T08:00:00' FROM n");
    auto s = B.nowe_szukanie();
    B.x(std::string(n) + "2000) INSERT INTO szukania_firmy SELECT ?, 10 * i FROM n", {s});
    B.x(std::string(n) +
        "20000) INSERT INTO dziennik(czas, typ, opis) SELECT '2020-01-01T08:00:00', "
        "CASE i % 2 WHEN 0 THEN 'akceptacja' ELSE 'szukaj' END, 'wpis ' || i FROM n");
}

// Profile "p" filled as above, made the active one; the folder lives as long as tmp.
pelta::baza::Baza& pelny_profil() {
    pelta::pliki::zapisz(pelta::DANE() / "profile" / "p" / "ustawienia.json", "{}");
    pelta::profile::ustaw_aktywny("p");
    auto& B = pelta::baza::baza("p");
    wypelnij(B);
    return B;
}

void BM_StanPanelu20000Firm(benchmark::State& stan) {
    pelta::testy::TymczasowyKatalog tmp;
    pelny_profil();
    for (auto _ : stan) benchmark::DoNotOptimize(pelta::serwer::stan("p"));
}
BENCHMARK(BM_StanPanelu20000Firm)->Unit(benchmark::kMillisecond);

// The parts of that poll: the journal read-back and the enrichment status.
void BM_ZadaniaZDziennika20000Wpisow(benchmark::State& stan) {
    pelta::testy::TymczasowyKatalog tmp;
    auto& B = pelny_profil();
    for (auto _ : stan) benchmark::DoNotOptimize(pelta::serwer::_zadania_z_dziennika(B));
}
BENCHMARK(BM_ZadaniaZDziennika20000Wpisow)->Unit(benchmark::kMillisecond);

void BM_PasekWzbogacania20000Firm(benchmark::State& stan) {
    pelta::testy::TymczasowyKatalog tmp;
    auto& B = pelny_profil();
    const auto u = pelta::ustawienia::wczytaj("p");
    for (auto _ : stan) benchmark::DoNotOptimize(pelta::wzbogacanie::pasek("p", B, u));
}
BENCHMARK(BM_PasekWzbogacania20000Firm)->Unit(benchmark::kMillisecond);

void BM_StanPaneluPustegoProfilu(benchmark::State& stan) {
    pelta::testy::TymczasowyKatalog tmp;
    pelta::pliki::zapisz(pelta::DANE() / "profile" / "p" / "ustawienia.json", "{}");
    pelta::profile::ustaw_aktywny("p");
    for (auto _ : stan) benchmark::DoNotOptimize(pelta::serwer::stan("p"));
}
BENCHMARK(BM_StanPaneluPustegoProfilu)->Unit(benchmark::kMillisecond);

}  // namespace
