// Translation costs over a generated dictionary of realistic size and shape: many plain keys,
// a few hundred with {fields}, and 200 journal lines of the kinds the journal view shows.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "pelta/i18n.hpp"
#include "pelta/tekst.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pelta::i18n;
using pelta::json;

// Builds repeatable pseudo-random dictionaries and times pelta::i18n lookups, stored-text
// translation and loading on them. _zbuduj writes a dictionary to a temporary file and draws
// journal lines from its keys; _zestaw keeps one such set per size pair, so repeated runs share
// it. Most benchmarks go through _przygotuj, which points the library at the file, selects "de"
// and makes one warming call before the loop. The dictionary path and language outlive a
// benchmark, so each one must set both itself and not rely on what ran before it.
const std::vector<std::string> SLOWA = {
    "firma",       "kampania",   "wiadomość", "odbiorca", "zadanie", "profil",   "kolejka",
    "adres",       "branża",     "miasto",    "kontakt",  "wysyłka", "szablon",  "zgoda",
    "wykluczenie", "analiza",    "limit",     "serwer",   "poczta",  "strona",   "dane",
    "plik",        "lista",      "raport",    "import",   "został",  "zapisano", "usunięto",
    "brak",        "nowa",       "gotowe",    "błąd",     "dla",     "przy",     "z",
    "w",           "do",         "od",        "po",       "nie",     "można",    "trwa",
    "znaleziono",  "sprawdzono", "pominięto"};
// Names _zbuduj puts between braces in keys. BM_tl_z_polem needs a value for each, so a name added
// here belongs there too.
const std::vector<std::string> POLA = {"n",    "co",  "nazwa", "miasto",
                                       "blad", "kto", "adres", "ilość"};

// Filled once by _zbuduj and handed out as const. klucze and z_polami together list the keys of
// the dictionary in plik.
struct Zestaw {
    std::string plik;
    std::vector<std::string> klucze;    // plain keys
    std::vector<std::string> z_polami;  // keys with fields
    std::vector<std::string> dziennik;  // 200 stored journal lines
};

// Joins od to do_ words, both ends included. Zero words give an empty string, where s[0] is the
// terminator and stays null. Upper-casing changes a single byte, which works because the words in
// SLOWA start with ASCII letters.
std::string _zdanie(std::mt19937& los, int od, int do_) {
    std::uniform_int_distribution<int> ile(od, do_), slowo(0, static_cast<int>(SLOWA.size()) - 1);
    std::string s;
    for (int i = 0, n = ile(los); i < n; ++i) s += (i ? " " : "") + SLOWA[slowo(los)];
    s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    return s;
}

Zestaw _zbuduj(int wszystkich, int z_polami) {
    // The fixed seed repeats the same draws on each run, so timings compare like with like. Adding
    // or moving a draw changes everything generated after it.
    std::mt19937 los(42);
    Zestaw z;
    json slownik = json::object();
    // Returns false for a key already present, so the loops below count distinct keys only. The
    // translation is the key behind its language code, fields kept: "{n} firm" becomes "de: {n}
    // firm".
    auto dodaj = [&](const std::string& k) {
        if (slownik.contains(k)) return false;
        json wpis;
        for (const char* j : {"en", "de", "es", "fr"}) wpis[j] = std::string(j) + ": " + k;
        slownik[k] = wpis;
        return true;
    };
    // The count forms the journal lines use, as mnoga_pl writes them.
    for (const char* f : {"{n} wiadomość", "{n} wiadomości", "{n} firma", "{n} firmy", "{n} firm"})
        if (dodaj(f)) z.z_polami.push_back(f);
    std::uniform_int_distribution<int> ile_pol(1, 3), pole(0, static_cast<int>(POLA.size()) - 1);
    // The five count forms above already count towards z_polami: with 400 asked for, 395 are drawn
    // here.
    while (static_cast<int>(z.z_polami.size()) < z_polami) {
        std::string k = _zdanie(los, 1, 3);
        std::vector<std::string> uzyte;
        for (int i = 0, n = ile_pol(los); i < n; ++i) {
            std::string p = POLA[pole(los)];
            // A repeated name is skipped but i still advances, so draws n, n, co leave two fields.
            // The first draw can't repeat, so a key has at least one.
            if (std::find(uzyte.begin(), uzyte.end(), p) != uzyte.end()) continue;
            uzyte.push_back(p);
            k += (i % 2 ? " " : ": ") + ("{" + p + "}") + " " + _zdanie(los, 0, 2);
        }
        // The tail may be zero words, which leaves "Firma: {n} " with a trailing blank to cut.
        k = pelta::tekst::rstrip(k);
        if (dodaj(k)) z.z_polami.push_back(k);
    }
    // Plain keys fill the remainder: 1500 in total with 400 field keys gives 1100.
    while (static_cast<int>(z.klucze.size()) + z_polami < wszystkich) {
        std::string k = _zdanie(los, 2, 8) + ".";
        if (dodaj(k)) z.klucze.push_back(k);
    }

    std::uniform_int_distribution<int> rodzaj(0, 9), liczba(0, 300);
    // Gives each field found in k a random value: in ten draws about four numbers, three counted
    // phrases, two whole plain keys and one fixed name. Phrases and keys make the value itself
    // translatable text.
    auto wypelniony = [&](const std::string& k) {
        json pola = json::object();
        for (const auto& m : POLA) {
            if (k.find("{" + m + "}") == std::string::npos) continue;
            int r = rodzaj(los);
            if (r < 4)
                pola[m] = liczba(los);
            else if (r < 7)
                pola[m] =
                    mnoga_pl(liczba(los), "{n} wiadomość", "{n} wiadomości", "{n} wiadomości");
            else if (r < 9)
                pola[m] = z.klucze[static_cast<std::size_t>(liczba(los)) % z.klucze.size()];
            else
                pola[m] = "Kowalski i Syn sp. z o.o.";
        }
        return tl_pl(k, pola);
    };
    // liczba ends at 300, so with 400 field keys only the first 301 can be picked.
    auto dowolny = [&] {
        return z.z_polami[static_cast<std::size_t>(liczba(los)) % z.z_polami.size()];
    };
    // Of ten lines about four join two filled descriptions as fragments, four hold one, one is a
    // plain key and one an error text that is not a dictionary key. The mix sets what the journal
    // benchmarks measure.
    for (int i = 0; i < 200; ++i) {
        int r = rodzaj(los);
        if (r < 4) {
            z.dziennik.push_back("gotowe: " + zapisz_opis({wypelniony(dowolny()), ", ",
                                                           wypelniony(dowolny()), "."}));
        } else if (r < 8) {
            z.dziennik.push_back(wypelniony(dowolny()));
        } else if (r < 9) {
            z.dziennik.push_back(z.klucze[static_cast<std::size_t>(i) % z.klucze.size()]);
        } else {
            z.dziennik.push_back("błąd: ConnectionError: połączenie z serwerem 10.0.0." +
                                 std::to_string(i) + " zostało zerwane po 30 s");
        }
    }

    // The process id keeps parallel runs apart. Within a run only the total tells files apart, so
    // two sets need different totals, as 1500 and 3000 are.
    z.plik = (fs::temp_directory_path() / ("valmo_bench_i18n_" + std::to_string(getpid()) + "_" +
                                           std::to_string(wszystkich) + ".json"))
                 .string();
    // The stream is a temporary, so the file is flushed and closed when this statement ends,
    // before a benchmark reads it.
    std::ofstream(z.plik, std::ios::binary) << pelta::tekst::dumps(slownik, 1);
    return z;
}

// Owns the temporary files: the static instance in _zestaw removes them when the process exits
// normally.
struct Zestawy : std::map<std::pair<int, int>, Zestaw> {
    ~Zestawy() {
        for (const auto& [_, z] : *this) fs::remove(z.plik);
    }
};

const Zestaw& _zestaw(int wszystkich, int z_polami) {
    static Zestawy zestawy;
    auto it = zestawy.find({wszystkich, z_polami});
    // Looked up first because emplace would evaluate _zbuduj even for a known pair. Map nodes
    // don't move, so references returned earlier stay valid.
    if (it == zestawy.end())
        it = zestawy.emplace(std::pair{wszystkich, z_polami}, _zbuduj(wszystkich, z_polami)).first;
    return it->second;
}

// Loads the dictionary and builds the patterns outside the timed part.
const Zestaw& _przygotuj(benchmark::State& stan) {
    const Zestaw& z = _zestaw(static_cast<int>(stan.range(0)), static_cast<int>(stan.range(1)));
    // Set again for each benchmark, since BM_tl_po_polsku leaves "pl" behind. The call on
    // dziennik[0] then does the first-use work.
    _ustaw_plik_slownika(z.plik);
    ustaw("de");
    benchmark::DoNotOptimize(tl_zapisany(std::string_view(z.dziennik[0])));
    return z;
}

void BM_tl_klucz(benchmark::State& stan) {
    const Zestaw& z = _przygotuj(stan);
    std::size_t i = 0;
    for (auto _ : stan) benchmark::DoNotOptimize(tl(z.klucze[i++ % z.klucze.size()]));
    stan.SetItemsProcessed(stan.iterations());
}

void BM_tl_z_polem(benchmark::State& stan) {
    const Zestaw& z = _przygotuj(stan);
    // Covers all names in POLA, so any key can be filled; built before the loop to keep its cost
    // out of the timing.
    const json pola = {{"n", 5},
                       {"co", "x"},
                       {"nazwa", "Kowalski"},
                       {"miasto", "Łódź"},
                       {"blad", "timeout"},
                       {"kto", "ja"},
                       {"adres", "a@b.pl"},
                       {"ilość", 2.5}};
    std::size_t i = 0;
    for (auto _ : stan) benchmark::DoNotOptimize(tl(z.z_polami[i++ % z.z_polami.size()], pola));
    stan.SetItemsProcessed(stan.iterations());
}

void BM_tl_po_polsku(benchmark::State& stan) {
    const Zestaw& z = _przygotuj(stan);
    // Must follow _przygotuj, which selects "de". The keys are those of BM_tl_klucz, so the two
    // results compare directly.
    ustaw("pl");
    std::size_t i = 0;
    for (auto _ : stan) benchmark::DoNotOptimize(tl(z.klucze[i++ % z.klucze.size()]));
    stan.SetItemsProcessed(stan.iterations());
}

// The journal view: 200 lines, each a description with fragments or a stored text.
void BM_dziennik_200(benchmark::State& stan) {
    const Zestaw& z = _przygotuj(stan);
    for (auto _ : stan)
        for (const auto& linia : z.dziennik)
            benchmark::DoNotOptimize(rozwin_zapis(std::string_view(linia)));
    // Counts lines, not passes: one iteration adds 200 items.
    stan.SetItemsProcessed(stan.iterations() * static_cast<std::int64_t>(z.dziennik.size()));
}

void BM_tl_zapisany_200(benchmark::State& stan) {
    // Same lines as BM_dziennik_200, but passed to tl_zapisany instead of rozwin_zapis.
    const Zestaw& z = _przygotuj(stan);
    for (auto _ : stan)
        for (const auto& linia : z.dziennik)
            benchmark::DoNotOptimize(tl_zapisany(std::string_view(linia)));
    stan.SetItemsProcessed(stan.iterations() * static_cast<std::int64_t>(z.dziennik.size()));
}

// A stored text that matches no pattern: every pattern is tried.
void BM_tl_zapisany_bez_trafienia(benchmark::State& stan) {
    _przygotuj(stan);
    const std::string tekst = "Zupełnie inny tekst, którego nie ma w słowniku: 12 pozycji";
    for (auto _ : stan) benchmark::DoNotOptimize(tl_zapisany(std::string_view(tekst)));
}

// First use after start: reading the file and building the pattern list.
void BM_wczytanie_i_wzorce(benchmark::State& stan) {
    // Uses _zestaw directly, because _przygotuj would load the dictionary ahead. Generating the
    // set stays outside the loop.
    const Zestaw& z = _zestaw(static_cast<int>(stan.range(0)), static_cast<int>(stan.range(1)));
    ustaw("de");
    for (auto _ : stan) {
        // Setting the path in each iteration makes the next call a first use again.
        _ustaw_plik_slownika(z.plik);
        benchmark::DoNotOptimize(tl_zapisany(std::string_view("Zupełnie inny tekst")));
    }
}

// Total keys, then keys with fields, read as range(0) and range(1). Both grow twofold, so the two
// rows show how the cost scales.
#define ROZMIARY ->Args({1500, 400})->Args({3000, 800})

BENCHMARK(BM_tl_klucz) ROZMIARY;
BENCHMARK(BM_tl_z_polem) ROZMIARY;
BENCHMARK(BM_tl_po_polsku) ROZMIARY;
BENCHMARK(BM_dziennik_200) ROZMIARY;
BENCHMARK(BM_tl_zapisany_200) ROZMIARY;
BENCHMARK(BM_tl_zapisany_bez_trafienia) ROZMIARY;
BENCHMARK(BM_wczytanie_i_wzorce) ROZMIARY->Unit(benchmark::kMillisecond);

}  // namespace
