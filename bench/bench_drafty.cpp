// Message-writing costs for 1,000 realistic companies: the fact lines, the signature and
// footer, and the whole mail and letter prompts, without any model request.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pelta/drafty.hpp"
#include "pelta/tekst.hpp"

namespace {

using pelta::json;
namespace dr = pelta::drafty;

// Times the text-building functions one by one over the same 1,000 generated companies, each held
// as a card, a site analysis and a contact. The companies are built once, on first use, and every
// benchmark fetches them before its timed loop, so generation is never measured. One iteration
// covers all the companies, so a result of 5 ms means 5 µs per company. The sender's settings are
// built anew by each benchmark that needs them, also before the loop.
struct Firma {
    json karta, analiza, kontakt;
};

// Callers hold references into this vector, so it stays constant after it is built. The benchmarks
// read its fields by key from const records, where a missing key is not added, so a key dropped
// here must also go from its readers.
const std::vector<Firma>& FIRMY() {
    static const std::vector<Firma> f = [] {
        std::vector<Firma> w;
        std::string strona;
        // Sixty sentences of 67 bytes in UTF-8 make a page text of 4,020 bytes, the same for every
        // company.
        for (int i = 0; i < 60; ++i)
            strona += "Piekarnia rzemieślnicza od 1985 roku, chleb na zakwasie i ciasta. ";
        for (int i = 0; i < 1000; ++i) {
            std::string n = std::to_string(i);
            // The flags of the three records follow remainders of i by 2, 3, 4, 5 and 7, so their
            // pattern repeats after 420 companies and each combination that can occur does so at
            // least twice. The postcode adds 10 before printing to keep two digits: i = 95 gives
            // 80-015, and the range is 80-010 to 80-099.
            json karta = {
                {"id", i},
                {"nazwa", "PIEKARNIA ZŁOTY KŁOS " + n + " SP. Z O.O."},
                {"adres", "ul. Młyńska " + n + ", 80-0" + std::to_string(10 + i % 90) + " Gdańsk"},
                {"miasto", "Gdańsk"},
                {"typy", "1071Z, bakery, food"},
                {"opinie_google", 40 + i % 200},
                {"ocena_google", 4.3},
                {"adres_niepewny", i % 5 == 0},
                {"zrodlo", i % 2 ? "ceidg" : "osm"}};
            json analiza = {{"dostep", "ok"},
                            {"tytul", "Złoty Kłos " + n},
                            {"opis", "Chleb na zakwasie, ciasta, catering"},
                            {"slowa_pozytywne", {"chleb", "zakwas", "catering", "ciasta"}},
                            {"mobile", i % 3 != 0},
                            {"https", i % 4 != 0},
                            {"rok_na_stronie", 2019},
                            {"tekst_strony", strona},
                            {"research",
                             {{"ta_sama_firma", true},
                              {"opis", "Rodzinna piekarnia z Gdańska"},
                              {"wyroznik", "piec opalany drewnem"},
                              {"uslugi", {"chleb", "ciasta", "catering"}}}}};
            json kontakt = {
                {"imie_nazwisko", "Jan Kowalski " + n},
                {"rola", "właściciel"},
                {"email", i % 7 ? "jan@zloty-klos-" + n + ".pl" : "zlotyklos" + n + "@gmail.com"},
                {"zrodlo_url", "https://zloty-klos-" + n + ".pl/kontakt"}};
            w.push_back({karta, analiza, kontakt});
        }
        return w;
    }();
    return f;
}

// Each inner list is a name and its value, which is what makes the json constructor build objects;
// a third element in one pair would turn the object around it into an array.
json ustawienia() {
    return {
        {"firma",
         {{"nazwa", "Webmistrz Sp. z o.o."},
          {"adres", "ul. Długa 5, 80-001 Gdańsk"},
          {"www", "webmistrz.pl"},
          {"telefon", "+48 58 123 45 67"},
          {"email", "biuro@webmistrz.pl"},
          {"jezyk_maili", "pl"},
          {"oferta",
           "Strony internetowe dla firm.\nSklepy online z płatnościami.\nOpieka techniczna."},
          {"nastepny_krok",
           "zaproponuj przesłanie krótkiej wyceny mailem; nie proponuj rozmów telefonicznych"}}},
        {"nadawca",
         {{"imie_nazwisko", "Anna Nowak"},
          {"stanowisko", "Opiekunka"},
          {"email", "anna@webmistrz.pl"}}},
        {"typ", {{"nadawca", "firma"}, {"odbiorcy", "firmy"}, {"cel", "oferta"}}},
        {"stopka", {{"tekst", ""}}}};
}

void BM_Fakty1000(benchmark::State& s) {
    const auto& f = FIRMY();
    for (auto _ : s)
        for (const auto& x : f) benchmark::DoNotOptimize(dr::fakty(x.karta, x.analiza));
}
BENCHMARK(BM_Fakty1000)->Unit(benchmark::kMillisecond);

// Taking the two strings out of the contact happens inside the loop, so their copies are part of
// the measured time.
void BM_Stopka1000(benchmark::State& s) {
    const auto& f = FIRMY();
    json u = ustawienia();
    for (auto _ : s)
        for (const auto& x : f)
            benchmark::DoNotOptimize(dr::stopka(u, x.kontakt["zrodlo_url"].get<std::string>(),
                                                x.kontakt["email"].get<std::string>()));
}
BENCHMARK(BM_Stopka1000)->Unit(benchmark::kMillisecond);

void BM_PromptMaila1000(benchmark::State& s) {
    const auto& f = FIRMY();
    json u = ustawienia();
    for (auto _ : s)
        for (const auto& x : f)
            benchmark::DoNotOptimize(dr::_prompt_maila(x.karta, x.analiza, x.kontakt, u));
}
BENCHMARK(BM_PromptMaila1000)->Unit(benchmark::kMillisecond);

void BM_PromptListu1000(benchmark::State& s) {
    const auto& f = FIRMY();
    json u = ustawienia();
    for (auto _ : s)
        for (const auto& x : f)
            benchmark::DoNotOptimize(dr::_prompt_listu(x.karta, x.analiza, x.kontakt, u, ""));
}
BENCHMARK(BM_PromptListu1000)->Unit(benchmark::kMillisecond);

void BM_ZlozList1000(benchmark::State& s) {
    const auto& f = FIRMY();
    json u = ustawienia();
    // A fixed date keeps the clock out of the letter, so its input is the same on every run.
    dr::Data d{2026, 3, 5};
    for (auto _ : s)
        for (const auto& x : f)
            benchmark::DoNotOptimize(dr::zloz_list(u, x.karta, x.karta["adres"].get<std::string>(),
                                                   x.kontakt, "Chleb: oferta", "Akapit.\n\nDrugi.",
                                                   d));
}
BENCHMARK(BM_ZlozList1000)->Unit(benchmark::kMillisecond);

}  // namespace
