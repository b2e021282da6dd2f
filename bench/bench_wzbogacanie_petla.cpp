// One pass of the enrichment worker over 20 profiles with nothing to do: every profile holds
// 1,000 finished companies, on real data base files.
#include <benchmark/benchmark.h>

#include <string>

#include "pelta/baza.hpp"
#include "pelta/pelta.hpp"
#include "pelta/pliki.hpp"
#include "pelta/wzbogacanie.hpp"
#include "tests/srodowisko.hpp"

namespace {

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
