// The choice of the next company over 20,000 companies of one profile, on a real data base file,
// by the general order and by the ordered-batch path, at three points of a profile's life; and
// one pass of the worker over 20 profiles with nothing to do.
#include <benchmark/benchmark.h>

#include <string>

#include "pelta/baza.hpp"
#include "pelta/pelta.hpp"
#include "pelta/pliki.hpp"
#include "pelta/wzbogacanie.hpp"
#include "tests/srodowisko.hpp"

namespace {

// 20,000 companies in ten industries. A fresh search: all open and unanalysed. Otherwise a tenth
// is not analysed, the rest analysed with scores spread over 0..99, every other company has an
// e-mail contact and every third a letter channel, and of the analysed ones every gotowe-th
// out of each group of gotowe + 1 is still open. The current search holds every fourth company;
// 3,000 queue items are open.
void wypelnij(pelta::baza::Baza& B, bool swieze, int gotowe) {
    B.x("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "INSERT INTO firmy(id, nazwa, typy, status, ocena, analiza, kanaly, wzbogacono) "
        "SELECT i, 'Firma ' || i, 'typ' || (i % 10) || ',store', "
        "CASE WHEN ? OR i % 10 = 0 THEN 'nowa' ELSE 'analizowana' END, "
        "CASE WHEN ? OR i % 10 = 0 THEN NULL ELSE (i * 37) % 100 END, "
        "CASE WHEN ? OR i % 10 = 0 THEN NULL ELSE '{}' END, "
        "CASE WHEN i % 3 = 0 THEN '{\"kanaly\": {\"list\": {\"ok\": 1}}}' END, "
        "CASE WHEN ? THEN NULL WHEN i % 10 = 0 THEN NULL WHEN i % (? + 1) <> 1 THEN 'gotowe' "
        "ELSE 'kontakt' END FROM n",
        {swieze, swieze, swieze, swieze, gotowe});
    B.x("INSERT INTO kontakty(firma_id, email) SELECT id, 'biuro@firma' || id || '.pl' FROM firmy "
        "WHERE id % 2 = 1");
    const std::int64_t nr = B.nowe_szukanie();
    B.x("INSERT INTO szukania_firmy(szukanie, firma_id) SELECT ?, id FROM firmy WHERE id % 4 = 1",
        {nr});
    B.x("INSERT INTO drafty(firma_id, status) SELECT id, 'do_akceptacji' FROM firmy WHERE id % 3 "
        "= 1 AND id <= 9000");
}

// range(0): 0 fresh search, else the finished share as gotowe out of gotowe + 1; range(1): 1 for
// the ordered-batch path (threshold 40), 0 for the general order.
void BM_Nastepna20000(benchmark::State& stan) {
    pelta::testy::TymczasowyKatalog tmp;
    pelta::baza::Baza B(tmp.sciezka() / "pelta.db");
    wypelnij(B, stan.range(0) == 0, static_cast<int>(stan.range(0)));
    const std::vector<std::int64_t> pomin = {4, 8, 12, 16, 20};
    const auto pisz_od = stan.range(1) ? std::optional<long long>(40) : std::nullopt;
    for (auto _ : stan) benchmark::DoNotOptimize(pelta::wzbogacanie::nastepna(B, pomin, pisz_od));
}
BENCHMARK(BM_Nastepna20000)
    ->ArgNames({"gotowe", "porcja"})
    ->ArgsProduct({{0, 2, 9}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// An idle profile: every company finished, so both paths find nothing.
void BM_NastepnaWszystkieGotowe20000(benchmark::State& stan) {
    pelta::testy::TymczasowyKatalog tmp;
    pelta::baza::Baza B(tmp.sciezka() / "pelta.db");
    wypelnij(B, false, 2);
    B.x("UPDATE firmy SET wzbogacono='gotowe'");
    for (auto _ : stan) benchmark::DoNotOptimize(pelta::wzbogacanie::nastepna(B, {}, 40));
}
BENCHMARK(BM_NastepnaWszystkieGotowe20000)->Unit(benchmark::kMillisecond);

// One pass of the worker over 20 profiles of 1,000 finished companies each: every step finds
// nothing and runs the settlement.
void BM_PustyPrzebieg20Profili(benchmark::State& stan) {
    pelta::testy::TymczasowyKatalog tmp;
    for (int p = 0; p < 20; ++p) {
        const std::string pid = "profil-" + std::to_string(p);
        pelta::pliki::zapisz(pelta::DANE() / "profile" / pid / "ustawienia.json", "{}");
        pelta::baza::baza(pid).x(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
            "INSERT INTO firmy(nazwa, status, ocena, wzbogacono) SELECT 'Firma ' || i, "
            "'analizowana', i % 100, CASE WHEN i % 10 = 0 THEN 'czeka' ELSE 'gotowe' END FROM n");
    }
    for (auto _ : stan) benchmark::DoNotOptimize(pelta::wzbogacanie::pracuj_raz());
}
BENCHMARK(BM_PustyPrzebieg20Profili)->Unit(benchmark::kMillisecond);

}  // namespace
