// Loading a profile's settings, which every request, sender pass and worker step does, on a
// realistic saved file: the whole document with the merged catalogue, own words, keywords, a
// protected password and both keys.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "pelta/profile.hpp"
#include "pelta/ustawienia.hpp"

namespace {

namespace fs = std::filesystem;

struct Profil {
    fs::path katalog;
    Profil() {
        std::string wzor = (fs::temp_directory_path() / "valmo-bench-XXXXXX").string();
        katalog = ::mkdtemp(wzor.data());
        ::setenv("LOCALAPPDATA", (katalog / "app").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (katalog / "konfiguracja").c_str(), 1);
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
        pelta::ustawienia::zapisz(nowe, "bench");
        pelta::ustawienia::zapisz({{"limity", {{"maili_dziennie", 8}}}}, "bench");
    }
    ~Profil() {
        std::error_code ec;
        fs::remove_all(katalog, ec);
    }
};

void BM_wczytaj(benchmark::State& stan) {
    static Profil profil;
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
    static const bool gotowe = [] {
        for (int i = 0; i < 19; ++i) {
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

}  // namespace
