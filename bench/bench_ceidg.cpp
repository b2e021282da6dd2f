// Merging register and map companies of one large search: 20,000 register records (the circle
// cap) against 5,000 map records, a third of them duplicates by name, postcode or tax number.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "pelta/tekst.hpp"
#include "pelta/zrodla_ceidg.hpp"

namespace {

using pelta::json;

// Times the merge of two company lists and, apart from it, the conversion of one register record.
// The merge input is generated once from the word tables and a seeded generator, then shared as
// constant data. Map records borrow names, addresses or tax numbers from register records, so the
// register list has to be complete before the map list is begun. The merge benchmark hands over a
// fresh copy of the register list each time.
const char* const SLOWA[] = {"Budowa",    "Dach",       "Okno",    "Serwis",     "Auto",
                             "Piekarnia", "Kwiaty",     "Zdrowie", "Dom",        "Ogród",
                             "Meble",     "Druk",       "Foto",    "Kosmetyka",  "Fryzjer",
                             "Transport", "Księgowość", "Elektro", "Hydraulika", "Malarz",
                             "Stolarz",   "Kamień",     "Szkło",   "Stal",       "Drewno"};
const char* const NAZWISKA[] = {"Kowalski",  "Nowak",       "Wiśniewski", "Wójcik",    "Kowalczyk",
                                "Kamiński",  "Lewandowski", "Zieliński",  "Szymański", "Woźniak",
                                "Dąbrowski", "Kozłowski",   "Jankowski",  "Mazur"};
// The empty form stands twice, so about two names in five carry no legal form.
const char* const FORMY[] = {"", " Sp. z o.o.", " S.C.", " sp. j.", ""};

struct Dane {
    json rejestr = json::array();
    json mapa = json::array();
};

// Built on the first call and kept for the process, so repetitions merge the same data. The fixed
// seed makes the companies repeat from run to run of the same build; an added or removed draw
// shifts all the later ones.
const Dane& dane() {
    static const Dane d = [] {
        Dane d;
        std::mt19937 los(42);
        auto slowo = [&](auto& t) { return std::string(t[los() % std::size(t)]); };
        for (int i = 0; i < 20000; ++i) {
            // Six characters and the terminator fit in the 8 bytes. The ranges 30 to 34 and 000 to
            // 199 give 1,000 postcodes, so about 20 register companies share each one.
            char kod[8];
            std::snprintf(kod, sizeof kod, "%02d-%03d", 30 + static_cast<int>(los() % 5),
                          static_cast<int>(los() % 200));
            // The running number keeps every register name distinct, as in "Dach Nowak 17 S.C.",
            // so a copied name points to one register record.
            std::string nazwa =
                slowo(SLOWA) + " " + slowo(NAZWISKA) + " " + std::to_string(i) + slowo(FORMY);
            d.rejestr.push_back(
                json{{"zrodlo", "ceidg"},
                     {"zrodlo_id", std::to_string(i)},
                     {"nazwa", nazwa},
                     {"adres", "ul. Długa " + std::to_string(i % 90) + ", " + kod + " Kraków"},
                     {"miasto", "Kraków"},
                     {"telefon", nullptr},
                     {"www", nullptr},
                     {"domena", ""},
                     {"email", nullptr},
                     {"lat", 50.06},
                     {"lon", 19.94},
                     {"geo", "miejscowosc"},
                     {"nip", std::to_string(1000000000 + i)},
                     {"kod", kod}});
        }
        for (int i = 0; i < 5000; ++i) {
            json o{{"zrodlo", "osm"},
                   {"telefon", "+48 12 000 00 00"},
                   {"www", "https://firma" + std::to_string(i) + ".pl"},
                   {"lat", 50.0 + i * 1e-5},
                   {"lon", 19.9}};
            // Drawn with repetition, so several map records may come from one register record. The
            // reference stays valid because the register list no longer grows.
            const json& r = d.rejestr[(los() % 20000)];
            switch (i % 6) {
                case 0:  // same name, other legal form, postcode in the address
                    o["nazwa"] = pelta::tekst::upper(r["nazwa"].get<std::string>());
                    o["adres"] = r["adres"];
                    break;
                case 1:  // tax number with a prefix
                    // This name matches no register name and the record has no address, so only
                    // the tax number links the two: "PL 1000000017" against "1000000017".
                    o["nazwa"] = "Inna nazwa " + std::to_string(i);
                    o["nip"] = "PL " + r["nip"].get<std::string>();
                    break;
                default:  // a different company under a postcode of the area
                    // The word "mapa" keeps the name unlike any register name, while the borrowed
                    // address puts the record among some 20 companies of the same postcode.
                    o["nazwa"] = slowo(SLOWA) + " " + slowo(SLOWA) + " " + slowo(NAZWISKA) +
                                 " mapa " + std::to_string(i);
                    o["adres"] = r["adres"];
            }
            d.mapa.push_back(std::move(o));
        }
        return d;
    }();
    return d;
}

void BM_ScalCeidgZOsm(benchmark::State& state) {
    const Dane& d = dane();
    long duble = 0;
    for (auto _ : state) {
        // The copy is made off the clock and leaves the shared list as generated, whatever the
        // merge does to its argument.
        state.PauseTiming();
        json rejestr = d.rejestr;
        state.ResumeTiming();
        auto wynik = pelta::zrodla::scal_ceidg_z_osm(rejestr, d.mapa);
        duble = std::get<2>(wynik);
        benchmark::DoNotOptimize(duble);
    }
    state.counters["duble"] = static_cast<double>(duble);
}
BENCHMARK(BM_ScalCeidgZOsm)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// The phone has outer spaces, the web address no scheme and the e-mail capitals, so the conversion
// is timed on untidy values.
void BM_FirmaZCeidg(benchmark::State& state) {
    json r{{"ceidg_id", "0a1b2c3d-0000-4000-8000-00000000abcd"},
           {"nazwa", "Budowa Kowalski Sp. z o.o."},
           {"adres", "ul. Długa 1, 30-001 Kraków"},
           {"miasto", "Kraków"},
           {"telefon", " 12 000 00 00 "},
           {"www", "www.budowa.pl"},
           {"email", "Biuro@Budowa.pl"},
           {"lat", 50.06},
           {"lon", 19.94},
           {"pkd_glowny", "4321Z"},
           {"pkd", json::array({"4321Z", "4322Z"})},
           {"nip", "1234567890"},
           {"kod", "30-001"}};
    for (auto _ : state)
        benchmark::DoNotOptimize(pelta::zrodla::firma_z_ceidg(r, "CEIDG: miasto Kraków"));
}
BENCHMARK(BM_FirmaZCeidg)->Unit(benchmark::kMicrosecond);

}  // namespace
