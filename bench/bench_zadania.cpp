// The company search storing and merging 5,000 map companies with 20,000 register records (the
// whole task against local fakes of the map service and the backend), and the import of a
// 10,000-row list, each into an emptied data base of a real profile.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "bench/port_atrapy.hpp"
#include "pelta/baza.hpp"
#include "pelta/i18n.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/zadania.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/zaplecze.hpp"
#include "pelta/zrodla.hpp"
#include "tests/atrapa_http.hpp"
#include "tests/fake_http.hpp"

namespace {

using pelta::json;
namespace fs = std::filesystem;
namespace serwer = pelta::serwer;

// A data folder with one profile aimed at Poland, removed at the end.
struct Profil {
    fs::path katalog;
    std::string pid;
    // The environment is set before the first call that touches a profile, because the data folder
    // lies under LOCALAPPDATA; in another order the profile would be created outside the temporary
    // folder.
    Profil() {
        std::string wzor = (fs::temp_directory_path() / "valmo-bench-zadania-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X in place, so wzor has to be a writable
        // string that ends in them.
        katalog = ::mkdtemp(wzor.data());
        ::setenv("LOCALAPPDATA", (katalog / "app").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (katalog / "konfiguracja").c_str(), 1);
        pelta::i18n::ustaw(std::string_view("pl"));
        pelta::profile::utworz("Bench", "firma-b2b", "pl");
        // The id is read back as the active profile, so this relies on the profile just created
        // being the active one.
        pid = pelta::profile::aktywny();
        pelta::ustawienia::zapisz({{"icp", {{"kraje", {"PL"}}, {"pkd", {"4322Z"}}}}}, pid);
        // The analysis step is replaced by a body that only looks at the number of ids. The
        // measured time is then that of storing and merging, without analysing the companies
        // handed over.
        serwer::_ustaw_analize(
            [](serwer::Zadanie&, const std::string&, const std::vector<std::int64_t>& ids) {
                benchmark::DoNotOptimize(ids.size());
            });
    }
    // Takes down in order: the replaced analysis goes first, then the tasks and the data bases
    // kept by the process, and only then the folder that holds their files. The error_code form of
    // remove_all reports a failed removal without throwing out of the destructor.
    ~Profil() {
        serwer::_ustaw_analize({});
        serwer::_wyczysc_zadania();
        pelta::baza::_zapomnij_bazy();
        std::error_code ec;
        fs::remove_all(katalog, ec);
    }
    // Only rows go; the data base file and its schema stay. The benchmarks call this with the
    // timer paused, so each timed run starts without companies and does not pay for the deletion.
    void oproznij() { pelta::baza::baza(pid).x("DELETE FROM firmy"); }
    // Starts cialo as a task of this profile, blocks until it has ended and returns its final
    // snapshot, whose "stan" and "opis" the callers check. Because it waits, a body may capture
    // the caller's locals by reference.
    json uruchom(serwer::CialoZadania cialo) {
        std::string id = serwer::zadanie(pid, "szukaj", std::move(cialo));
        serwer::_czekaj_na_koniec(id);
        return serwer::_zadanie(id)->migawka();
    }
};

// range(0) map companies (every fifth also in the register, none with a web domain) and
// range(1) register companies of one town; the half size shows the growth is linear.
void BM_Szukanie(benchmark::State& stan) {
    const int mapa = static_cast<int>(stan.range(0)), rejestr_n = static_cast<int>(stan.range(1));
    json elementy = json::array(), rejestr = json::array();
    for (int i = 0; i < mapa; ++i) {
        std::string n = std::to_string(i);
        // Every fifth element takes the name of the register record with the same number, and both
        // sides derive the postcode alike: i = 10 gives "Rejestr Dach 10" and 61-110 in both,
        // while i = 11 is "Mapa Dach 11" here. The streets differ. With 5,000 elements, 1,000 have
        // a counterpart in the register.
        std::string nazwa = i % 5 ? "Mapa Dach " + n : "Rejestr Dach " + n;
        elementy.push_back({{"type", "node"},
                            {"id", i + 1},
                            {"lat", 52.40},
                            {"lon", 16.92},
                            {"tags",
                             {{"name", nazwa},
                              {"addr:postcode", "61-" + std::to_string(100 + i % 800)},
                              {"addr:city", "Poznań"},
                              {"addr:street", "Polna"},
                              {"addr:housenumber", n}}}});
    }
    for (int i = 0; i < rejestr_n; ++i) {
        std::string n = std::to_string(i);
        // The number added to 7000000000 gives each record its own ten-digit nip; the base does
        // not fit in 32 bits, hence the LL. The coordinates are the same for all records and equal
        // those of the map elements.
        rejestr.push_back({{"ceidg_id", "r" + n},
                           {"nazwa", "Rejestr Dach " + n},
                           {"status", "AKTYWNY"},
                           {"miasto", "Poznań"},
                           {"kod", "61-" + std::to_string(100 + i % 800)},
                           {"adres", "ul. Długa " + n + ", Poznań"},
                           {"nip", std::to_string(7000000000LL + i)},
                           {"lat", 52.40},
                           {"lon", 16.92}});
    }
    // Both replies are serialised once, before the timer runs, so the fakes only hand out finished
    // text.
    const std::string overpass = pelta::tekst::dumps(json{{"elements", elementy}});
    const std::string pokrycie = pelta::tekst::dumps(
        json{{"stan", "gotowe"}, {"razem", rejestr.size()}, {"firmy", rejestr}});
    // The handler refers to overpass, and the one below to pokrycie. Both strings are declared
    // before the servers and so outlive them.
    pelta::testy::FakeHttp mapy(bench_pomoc::port_atrapy(0), [&](const pelta::testy::ZadanieHttp&) {
        return pelta::testy::OdpowiedzHttp{200, {{"Content-Type", "application/json"}}, overpass};
    });
    atrapa::Serwer zaplecze(bench_pomoc::port_atrapy(1));
    // Any request gets the whole register at once, already marked "gotowe", with razem equal to
    // the number of records.
    zaplecze.domyslnie([&](const atrapa::Zadanie&) { return atrapa::Odp{200, pokrycie}; });
    ::setenv("VALMO_OVERPASS_URL", mapy.adres().c_str(), 1);
    pelta::zaplecze::_ustaw_serwery({zaplecze.adres()});
    {
        // The inner block ends the profile, and with it the tasks, while both fakes still answer
        // and before the server addresses are reset below.
        Profil p;
        const json zapytanie = {{"zrodlo", "osm"}, {"zapytanie", "dekarz"}, {"region", "Poznań"}};
        for (auto _ : stan) {
            stan.PauseTiming();
            p.oproznij();
            stan.ResumeTiming();
            json r = p.uruchom([&](serwer::Zadanie& z, const std::string& pid) {
                serwer::_szukaj(z, pid, zapytanie);
            });
            // A search that failed is reported as an error with its own description, so its short
            // time is not taken for a result.
            if (r["stan"] != "gotowe") stan.SkipWithError(r["opis"].get<std::string>().c_str());
        }
    }
    pelta::zaplecze::_ustaw_serwery({});
    ::unsetenv("VALMO_OVERPASS_URL");
    // Items are map and register records together: 12,500 for the smaller size and 25,000 for the
    // larger.
    stan.SetItemsProcessed(stan.iterations() * (mapa + rejestr_n));
}
// One iteration per repetition means the function runs anew each time, with its own profile and
// fakes, and the five runs are reported as aggregates. Real time is used because the calling
// thread mostly waits for the task, which its CPU time would not show.
BENCHMARK(BM_Szukanie)
    ->Args({2500, 10000})
    ->Args({5000, 20000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);

// A 10,000-row ";" list with web addresses for half of the rows.
std::string lista10000() {
    std::string csv = "Firma;Miasto;WWW;E-mail;Telefon\n";
    for (int i = 0; i < 10000; ++i) {
        std::string n = std::to_string(i);
        csv += "Firma " + n + ";Poznań;" + (i % 2 ? "https://firma" + n + ".pl" : "") + ";biuro@f" +
               n + ".pl;61 " + std::to_string(1000000 + i) + "\n";
    }
    return csv;
}

void BM_Import10000(benchmark::State& stan) {
    const std::string csv = lista10000();
    Profil p;
    for (auto _ : stan) {
        stan.PauseTiming();
        p.oproznij();
        stan.ResumeTiming();
        json r = p.uruchom(
            [&](serwer::Zadanie& z, const std::string& pid) { serwer::_import(z, pid, csv); });
        // The exact text proves that every row was read and that none was known before, which
        // holds only after oproznij. It is a Polish text, so it goes with the "pl" set in Profil.
        if (r["opis"] != "Wczytano 10000, nowych 10000")
            stan.SkipWithError(r["opis"].get<std::string>().c_str());
    }
    stan.SetItemsProcessed(stan.iterations() * 10000);
}
BENCHMARK(BM_Import10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);

// The same list read again after an interrupted run: every row is known and still "nowa", so
// each is looked up and handed to the analysis again.
void BM_Import10000Ponownie(benchmark::State& stan) {
    const std::string csv = lista10000();
    Profil p;
    auto wczytaj = [&] {
        return p.uruchom(
            [&](serwer::Zadanie& z, const std::string& pid) { serwer::_import(z, pid, csv); });
    };
    for (auto _ : stan) {
        stan.PauseTiming();
        p.oproznij();
        // This untimed first reading stores all the rows. Its result is not checked here, but if
        // it had stored fewer, the timed reading would find new rows and fail the check for
        // "nowych 0".
        wczytaj();
        stan.ResumeTiming();
        json r = wczytaj();
        if (r["opis"] != "Wczytano 10000, nowych 0")
            stan.SkipWithError(r["opis"].get<std::string>().c_str());
    }
    stan.SetItemsProcessed(stan.iterations() * 10000);
}
BENCHMARK(BM_Import10000Ponownie)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);

}  // namespace
