// OpenStreetMap merging and area marking on a large search result, and reading a long
// customer list. Run with --benchmark_repetitions for medians.
#include <benchmark/benchmark.h>

#include <string>

#include "pelta/zrodla.hpp"

namespace {

using pelta::json;

// n records of map elements: every fifth repeats an earlier name and postcode, a tenth lie in
// another town.
json rekordy_osm(int n) {
    json w = json::array();
    for (int i = 0; i < n; ++i) {
        // A record with i % 5 == 4 takes the number of the one three places earlier: i = 9 repeats
        // 6, so both have the same name, address and 66-106. Their zrodlo_id stay different, and
        // as i and i - 3 differ in parity, just one of the two has a telephone. Such a pair never
        // includes a distant record, since its numbers end in 1, 4, 6 or 9 and never in 7.
        int nr = i % 5 == 4 ? i - 3 : i;
        bool daleko = i % 10 == 7;
        // The last part stays at three digits, 100 to 999. Nearby, nr = 12 gives 62-112; the
        // distant i = 17 gives 70-117 and Szczecin.
        std::string kod = daleko ? "70-" + std::to_string(100 + nr % 900) : "6" + std::to_string(nr % 10) + "-" + std::to_string(100 + nr % 900);
        std::string miasto = daleko ? "Szczecin" : "Poznań";
        w.push_back({{"email", nullptr},
                     {"social", i % 3 ? json::object() : json{{"Facebook", "https://www.facebook.com/f" + std::to_string(nr)}}},
                     {"zrodlo", "osm"},
                     {"zrodlo_id", "node/" + std::to_string(i)},
                     {"nazwa", "Kamieniarstwo Granit " + std::to_string(nr) + " Sp. z o.o."},
                     {"adres", "Polna " + std::to_string(nr) + ", " + kod + " " + miasto},
                     {"miasto", miasto},
                     {"telefon", i % 2 ? json("61 " + std::to_string(nr)) : json()},
                     {"www", nullptr},
                     {"domena", nullptr},
                     {"typy", i % 2 ? "craft=stonemason" : "craft=stonemason,shop=doityourself"},
                     {"lat", 52.4},
                     {"lon", 16.9},
                     {"geo", "osm"}});
    }
    return w;
}

void ScalanieOsm(benchmark::State& s) {
    const json wejscie = rekordy_osm(static_cast<int>(s.range(0)));
    for (auto _ : s) {
        // Copying the input and freeing the result are the caller's, not the merge's.
        s.PauseTiming();
        // The merge consumes its argument and the marking changes the result in place, so each
        // iteration needs a fresh copy of wejscie.
        json kopia = wejscie;
        s.ResumeTiming();
        json w = pelta::zrodla::scal_duplikaty_osm(std::move(kopia));
        pelta::zrodla::oznacz_poza_obszarem(w, "Poznań");
        benchmark::DoNotOptimize(w);
        s.PauseTiming();
        // Emptied here while the timer is paused; left to the end of the scope, the result would
        // be freed in timed code.
        w = json();
        s.ResumeTiming();
    }
    // Counts the records put in, not the fewer that may remain after merging.
    s.SetItemsProcessed(s.iterations() * s.range(0));
}
BENCHMARK(ScalanieOsm)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

std::string lista(int n) {
    std::string t;
    for (int i = 0; i < n; ++i) {
        // The four row forms take turns, 2,500 of each for 10,000 rows: full semicolon rows, bare
        // e-mails, web addresses with a path and a town after a comma, and tab-separated names.
        switch (i % 4) {
        case 0: t += "Firma " + std::to_string(i) + "; Poznań; www.firma" + std::to_string(i) + ".pl; biuro@firma" + std::to_string(i) + ".pl\n"; break;
        case 1: t += "biuro@zaklad" + std::to_string(i) + ".de\n"; break;
        case 2: t += "https://www.sklep" + std::to_string(i) + ".com/kontakt, Kraków\n"; break;
        // i / 8 makes each name occur twice: i = 3 and i = 7 both give 0, i = 11 and i = 15 both
        // give 1. These rows carry no e-mail or web address, so only name and town can tell them
        // apart.
        default: t += "Zakład Kamieniarski " + std::to_string(i / 8) + "\tŁódź\n"; break;
        }
    }
    return t;
}

void ZListy(benchmark::State& s) {
    const std::string t = lista(static_cast<int>(s.range(0)));
    for (auto _ : s) benchmark::DoNotOptimize(pelta::zrodla::z_listy(t));
    s.SetItemsProcessed(s.iterations() * s.range(0));
}
BENCHMARK(ZListy)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
