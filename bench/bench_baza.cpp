// Company insertion and card reads on a real data base file.
#include <benchmark/benchmark.h>

#include "pelta/baza.hpp"
#include "tests/baza_pomoc.hpp"

namespace {

using pelta::baza::Baza;

// One whole run: 10,000 realistic records into a fresh data base (with 200 exclusions);
// bench/podloga_bazy.py times the same statements through Python's sqlite3.
void BM_DodajFirme10000(benchmark::State& stan) {
    std::vector<pelta::json> rekordy;
    for (int i = 0; i < baza_pomoc::FIRM_WSTAWIANIA; ++i)
        rekordy.push_back(baza_pomoc::rekord_firmy(i));
    for (auto _ : stan) {
        stan.PauseTiming();
        baza_pomoc::TymczasowyKatalog tmp;
        auto b = std::make_unique<Baza>(tmp.sciezka() / "pelta.db");
        baza_pomoc::wykluczenia_klientow(*b);
        stan.ResumeTiming();
        for (const auto& f : rekordy) benchmark::DoNotOptimize(b->dodaj_firme(f));
        stan.PauseTiming();
        b.reset();
        stan.ResumeTiming();
    }
    stan.SetItemsProcessed(stan.iterations() * baza_pomoc::FIRM_WSTAWIANIA);
}
BENCHMARK(BM_DodajFirme10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);

// 1,000 company cards (each with a contact and two queue items) read in a row.
void BM_Karta1000(benchmark::State& stan) {
    baza_pomoc::TymczasowyKatalog tmp;
    Baza b(tmp.sciezka() / "pelta.db");
    std::vector<std::int64_t> ids;
    for (int i = 0; ids.size() < 1000; ++i) {
        auto id = b.dodaj_firme(baza_pomoc::rekord_firmy(i));
        if (!id) continue;
        ids.push_back(*id);
        b.x("UPDATE firmy SET analiza=? WHERE id=?",
            {R"({"emaile": ["info@firma.de"], "opis": "Bäckerei"})", *id});
        for (int d = 0; d < 2; ++d)
            b.x("INSERT INTO drafty(firma_id, temat) VALUES (?, 'Angebot')", {*id});
    }
    for (auto _ : stan)
        for (auto id : ids) benchmark::DoNotOptimize(b.firma(id));
    stan.SetItemsProcessed(stan.iterations() * 1000);
}
BENCHMARK(BM_Karta1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
