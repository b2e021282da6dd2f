// A company card with many contacts: the card route (the stored card and its channel record
// computed anew) and one contact added by hand (the row and the refreshed channel record), at
// 5,000 and 50,000 contacts with distinct addresses. The time must grow with the contacts, not
// with their square.
#include <benchmark/benchmark.h>

#include <string>

#include "pelta/baza.hpp"
#include "pelta/kanaly.hpp"
#include "pelta/pelta.hpp"
#include "pelta/pliki.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/firma.hpp"
#include "pelta/serwer/widoki.hpp"
#include "pelta/tekst.hpp"
#include "pelta/ustawienia.hpp"
#include "tests/srodowisko.hpp"

namespace {

using pelta::json;

// Profile "p", active, consent recorded so every address gets a basis; company 1 with n
// contacts and its channel record stored. The folder lives as long as tmp.
pelta::baza::Baza& karta_z_kontaktami(long n) {
    pelta::pliki::zapisz(pelta::DANE() / "profile" / "p" / "ustawienia.json", "{}");
    pelta::profile::ustaw_aktywny("p");
    auto& B = pelta::baza::baza("p");
    B.x("INSERT INTO firmy(id, nazwa, www, domena, kraj, zgoda_data, zgoda_forma) VALUES (1, "
        "'Hydro', 'https://hydro.de', 'hydro.de', 'DE', '2025-01-01', 'telefon')");
    B.x("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) INSERT "
        "INTO kontakty(firma_id, imie_nazwisko, email) SELECT 1, 'Osoba ' || i, 'osoba' || i || "
        "'@hydro.de' FROM n",
        {n});
    // The stored channel record the card reads, as a refresh leaves it.
    pelta::kanaly::odswiez(B, pelta::ustawienia::wczytaj("p"), 1);
    return B;
}

pelta::serwer::Zapytanie zapytanie(std::string metoda, json cialo = nullptr) {
    pelta::serwer::Zapytanie z;
    z.metoda = std::move(metoda);
    z.cialo = std::move(cialo);
    z.grupy = {"1"};
    z.email = "ja@firma.test";
    z.jezyk = "pl";
    return z;
}

void BM_KartaFirmy(benchmark::State& st) {
    pelta::testy::TymczasowyKatalog tmp;
    karta_z_kontaktami(st.range(0));
    const auto z = zapytanie("GET");
    for (auto _ : st) benchmark::DoNotOptimize(pelta::serwer::firma_karta(z));
}
BENCHMARK(BM_KartaFirmy)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

void BM_DodanyKontakt(benchmark::State& st) {
    pelta::testy::TymczasowyKatalog tmp;
    auto& B = karta_z_kontaktami(st.range(0));
    const auto z = zapytanie(
        "POST",
        json{{"imie_nazwisko", "Nowa Osoba"}, {"email", "nowa@hydro.de"}, {"rola", "Inhaber"}});
    for (auto _ : st) {
        benchmark::DoNotOptimize(pelta::serwer::firma_kontakt(z));
        st.PauseTiming();
        B.x("DELETE FROM kontakty WHERE email='nowa@hydro.de'");
        st.ResumeTiming();
    }
}
BENCHMARK(BM_DodanyKontakt)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace
