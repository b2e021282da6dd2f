// Loading a profile's settings, which every request, sender pass and worker step does, on a
// realistic saved file: the whole document with the merged catalogue, own words, keywords, a
// protected password and both keys. Also settings with many unknown keys at one level: a
// refused save of 50,000 (the request's own refusal before its body is built, and the store's
// after it), and a save and a load of 900.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "pelta/pliki.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/http.hpp"
#include "pelta/ustawienia.hpp"
#include "tests/srodowisko.hpp"

namespace {

namespace fs = std::filesystem;

// A profile exists once its folder does; settings are saved only to an existing one.
void nowy_profil(const std::string& pid) {
    pelta::pliki::zapisz(pelta::DANE() / "profile" / pid / "ustawienia.json", "{}");
}

struct Profil {
    fs::path katalog;
    Profil() {
        std::string wzor = (fs::temp_directory_path() / "valmo-bench-XXXXXX").string();
        katalog = ::mkdtemp(wzor.data());
        uzyj();
        using pelta::json;
        json own = json::array();
        for (int i = 0; i < 5; ++i) {
            own.push_back({{"nazwa", "Własna branża " + std::to_string(i)},
                           {"places", "własna branża"},
                           {"osm", "craft=roofer"}});
        }
        pelta::json nowe = {
            {"firma",
             {{"nazwa", "Przykładowa Firma Sp. z o.o."},
              {"adres", "ul. Długa 1, 00-001 Warszawa"},
              {"oferta",
               "Obsługujemy fryzjerów, restauracje, hotele i kawiarnie: strony, "
               "rezerwacje online i wizytówki w mapach."},
              {"jezyk_maili", "pl"}}},
            {"odbiorcy",
             {{"branze", {"Fryzjer", "Restauracja", "Hotel", "Kawiarnia", "Hydraulik"}},
              {"wlasne", "kancelaria prawna; studio fotograficzne"},
              {"region", "Warszawa"}}},
            {"icp", {{"slowa_negatywne", "franczyza, sieć"}, {"pkd", {"5610A", "5510Z"}}}},
            {"nadawca",
             {{"imie_nazwisko", "Jan Kowalski"},
              {"email", "jan@example.org"},
              {"smtp_host", "smtp.example.org"},
              {"smtp_haslo", "tajne-hasło-skrzynki"}}},
            {"klucze", {{"google_places", "AIza-0123456789-abcdefghijklmnop"}}},
            {"katalog_branz", own}};
        // A second save stores the merged catalogue, as every profile's file holds after use.
        nowy_profil("bench");
        pelta::ustawienia::zapisz(nowe, "bench");
        pelta::ustawienia::zapisz({{"limity", {{"maili_dziennie", 8}}}}, "bench");
    }
    ~Profil() {
        std::error_code ec;
        fs::remove_all(katalog, ec);
    }
    // The data folder of the process is this one again: benchmarks taken in random order run
    // between the repetitions of one that keeps its profile.
    void uzyj() const {
        ::setenv("LOCALAPPDATA", (katalog / "app").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (katalog / "konfiguracja").c_str(), 1);
    }
};

void BM_wczytaj(benchmark::State& stan) {
    static Profil profil;
    profil.uzyj();
    std::size_t bajty = fs::file_size(profil.katalog / "app" / "Valmo" / "dane" / "profile" /
                                      "bench" / "ustawienia.json");
    for (auto _ : stan) {
        pelta::json u = pelta::ustawienia::wczytaj("bench");
        benchmark::DoNotOptimize(u);
    }
    stan.counters["bajty_pliku"] = static_cast<double>(bajty);
}
BENCHMARK(BM_wczytaj)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_zapisz(benchmark::State& stan) {
    static Profil profil;
    profil.uzyj();
    int i = 0;
    for (auto _ : stan) {
        pelta::json u =
            pelta::ustawienia::zapisz({{"limity", {{"maili_dziennie", ++i % 50}}}}, "bench");
        benchmark::DoNotOptimize(u);
    }
}
BENCHMARK(BM_zapisz)->Unit(benchmark::kMicrosecond);

// The active profile and the profile list, asked on every request and every background pass,
// with twenty saved profiles.
void BM_aktywny_i_lista(benchmark::State& stan) {
    static Profil profil;
    profil.uzyj();
    static const bool gotowe = [] {
        for (int i = 0; i < 19; ++i) {
            nowy_profil("klient-" + std::to_string(i));
            pelta::ustawienia::zapisz({{"profil", {{"nazwa", "Klient " + std::to_string(i)}}}},
                                      "klient-" + std::to_string(i));
        }
        pelta::profile::ustaw_aktywny("bench");
        return true;
    }();
    (void)gotowe;
    for (auto _ : stan) {
        std::string a = pelta::profile::aktywny();
        pelta::json l = pelta::profile::lista();
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(l);
    }
}
BENCHMARK(BM_aktywny_i_lista)->Unit(benchmark::kMicrosecond);

std::string klucze_tekst(int n) {
    std::string c = "{";
    for (int i = 0; i < n; ++i) c += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": 0";
    return c + "}";
}

pelta::json klucze(int n) {
    pelta::json o = pelta::json::object();
    auto& pola = o.get_ref<pelta::json::object_t&>();
    for (int i = 0; i < n; ++i) pola.emplace_back("k" + std::to_string(i), i);
    return o;
}

void BM_OdmowaPrzedZbudowaniem50000(benchmark::State& s) {
    const std::string t = klucze_tekst(50000);
    for (auto _ : s) {
        const auto p = pelta::serwer::_przeglad(t);
        try {
            pelta::ustawienia::sprawdz_pola_zapisu(p.najwiecej_pol);
        } catch (const std::exception&) {
        }
    }
}
BENCHMARK(BM_OdmowaPrzedZbudowaniem50000)->Unit(benchmark::kMillisecond);

void BM_OdmowaZapisu50000(benchmark::State& s) {
    pelta::testy::TymczasowyKatalog tmp;
    pelta::pliki::zapisz(pelta::DANE() / "profile" / "p" / "ustawienia.json", "{}");
    const pelta::json c = klucze(50000);
    for (auto _ : s) {
        try {
            pelta::ustawienia::zapisz(c, "p");
        } catch (const std::exception&) {
        }
    }
}
BENCHMARK(BM_OdmowaZapisu50000)->Unit(benchmark::kMillisecond);

void BM_Zapis900IOdczyt(benchmark::State& s) {
    pelta::testy::TymczasowyKatalog tmp;
    pelta::pliki::zapisz(pelta::DANE() / "profile" / "p" / "ustawienia.json", "{}");
    const pelta::json c = klucze(900);
    for (auto _ : s) {
        pelta::ustawienia::zapisz(c, "p");
        benchmark::DoNotOptimize(pelta::ustawienia::wczytaj("p"));
    }
}
BENCHMARK(BM_Zapis900IOdczyt)->Unit(benchmark::kMillisecond);

// A file stored before the bound, with 100,000 unknown keys: a load stays linear.
void BM_Wczytanie100000Nieznanych(benchmark::State& s) {
    pelta::testy::TymczasowyKatalog tmp;
    pelta::pliki::zapisz(pelta::DANE() / "profile" / "p" / "ustawienia.json",
                         pelta::tekst::dumps(klucze(100000)));
    for (auto _ : s) benchmark::DoNotOptimize(pelta::ustawienia::wczytaj("p"));
}
BENCHMARK(BM_Wczytanie100000Nieznanych)->Unit(benchmark::kMillisecond);

}  // namespace
