// The campaign's candidate order over 20,000 companies of one profile, on a real data base file:
// its three statements, the sort and the turns of the industries.
#include <benchmark/benchmark.h>

#include "pelta/baza.hpp"
#include "pelta/serwer/kampania.hpp"
#include "tests/srodowisko.hpp"

namespace {

// 20,000 analysed companies in ten industries with scores spread over 0..99 (so long runs of
// equal scores), every other with an e-mail contact, every third with a letter channel; the
// current search holds every fourth.
void wypelnij(pelta::baza::Baza& B) {
    B.x("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
        "INSERT INTO firmy(id, nazwa, typy, status, ocena, analiza, kanaly) "
        "SELECT i, 'Firma ' || i, 'typ' || (i % 10) || ',store', 'analizowana', (i * 37) % 100, "
        "'{}', CASE WHEN i % 3 = 0 THEN '{\"kanaly\": {\"list\": {\"ok\": 1}}}' END FROM n");
    B.x("INSERT INTO kontakty(firma_id, email) SELECT id, 'biuro@firma' || id || '.pl' FROM firmy "
        "WHERE id % 2 = 1");
    const std::int64_t nr = B.nowe_szukanie();
    B.x("INSERT INTO szukania_firmy(szukanie, firma_id) SELECT ?, id FROM firmy WHERE id % 4 = 1",
        {nr});
}

void BM_KolejnoscKandydatow20000(benchmark::State& stan) {
    pelta::testy::TymczasowyKatalog tmp;
    pelta::baza::Baza B(tmp.sciezka() / "pelta.db");
    wypelnij(B);
    for (auto _ : stan)
        benchmark::DoNotOptimize(pelta::serwer::kolejnosc_kandydatow(
            B,
            "SELECT id, typy, ocena FROM firmy WHERE status='analizowana' AND ocena >= ? ORDER BY "
            "ocena DESC",
            {40}));
}
BENCHMARK(BM_KolejnoscKandydatow20000)->Unit(benchmark::kMillisecond);

}  // namespace
