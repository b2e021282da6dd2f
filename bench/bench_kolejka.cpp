// The background sender's pass over a profile holding 10,000 scheduled mails of which none is
// due yet, on a real data base file.
#include <benchmark/benchmark.h>

#include "pelta/baza.hpp"
#include "pelta/pelta.hpp"
#include "pelta/pliki.hpp"
#include "pelta/serwer/kolejka.hpp"
#include "pelta/ustawienia.hpp"
#include "tests/srodowisko.hpp"

namespace {

void BM_PrzebiegBezTerminow10000(benchmark::State& stan) {
    pelta::testy::TymczasowyKatalog tmp;
    pelta::pliki::zapisz(pelta::DANE() / "profile" / "p" / "ustawienia.json", "{}");
    pelta::ustawienia::zapisz({{"tryb_testowy", false}}, "p");
    pelta::baza::baza("p").x(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
        "INSERT INTO drafty(firma_id, do_email, temat, tresc, status, plan) SELECT i, "
        "'jan@firma' || i || '.pl', 'Temat', 'Treść', 'zaplanowany', "
        "'2999-01-01T08:' || printf('%02d', i % 60) || ':00' FROM n");
    for (auto _ : stan) pelta::serwer::przebieg_wysylacza();
}
BENCHMARK(BM_PrzebiegBezTerminow10000)->Unit(benchmark::kMillisecond);

}  // namespace
