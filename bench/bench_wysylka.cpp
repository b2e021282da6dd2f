// Composing mails and the send-time forecast: 1,000 first-contact mails with Polish names,
// subject and a text of realistic length; a forecast over 10,000 planned mails.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pelta/wysylka.hpp"
#include "pelta/wysylka_plan.hpp"

namespace {

using pelta::json;
namespace wysylka = pelta::wysylka;

json ustawienia() {
    return {{"nadawca", {{"imie_nazwisko", "Jan Łęcki"}, {"email", "jan@firma.pl"}}},
            {"firma", {{"nazwa", "Firma Łęcki"}, {"jezyk_maili", "pl"}}},
            {"tryb_testowy", false},
            {"limity",
             {{"godziny_wysylki", {8, 17}},
              {"maili_dziennie", 5},
              {"odstep_sekund", {45, 120}},
              {"tylko_dni_robocze", true}}}};
}

std::vector<json> pozycje(int n) {
    std::string akapit =
        "Dzień dobry, piszę w sprawie współpracy przy obsłudze Państwa firmy & jej klientów. "
        "Zajmujemy się tym od lat i chętnie pokażemy, jak to wygląda w praktyce.\n";
    std::vector<json> w;
    for (int i = 0; i < n; ++i) {
        std::string tresc;
        // akapit already ends in a newline, so the one added here leaves an empty line between
        // paragraphs. Six of them and the signature make one mail's text, the same for each i; the
        // address, recipient name and subject carry the number.
        for (int k = 0; k < 6; ++k) tresc += akapit + "\n";
        tresc += "Pozdrawiam\nJan Łęcki\nFirma Łęcki, ul. Długa 5, 00-001 Warszawa";
        w.push_back(
            {{"id", i},
             {"rodzaj", "mail"},
             {"do_email", "osoba" + std::to_string(i) + "@klient.pl"},
             {"do_nazwa", "Zofia Żółkiewska " + std::to_string(i)},
             {"temat", "Współpraca z firmą nr " + std::to_string(i) + ": zażółć gęślą jaźń"},
             {"tresc", tresc}});
    }
    return w;
}

void BM_Zlozenie1000Maili(benchmark::State& stan) {
    json u = ustawienia();
    std::vector<json> p = pozycje(1000);
    for (auto _ : stan) {
        // Summed anew in each iteration over all the composed messages and then handed to
        // DoNotOptimize, so the compiler cannot drop the composing as unused work.
        std::size_t bajty = 0;
        for (const json& d : p) bajty += wysylka::wiadomosc(d, u).tekst().size();
        benchmark::DoNotOptimize(bajty);
    }
    // The factor must stay equal to the count given to pozycje above, or the reported rate per
    // mail is wrong.
    stan.SetItemsProcessed(stan.iterations() * 1000);
}
BENCHMARK(BM_Zlozenie1000Maili)->Unit(benchmark::kMillisecond);

void BM_Prognoza10000Planow(benchmark::State& stan) {
    json u = ustawienia();
    double teraz = wysylka::z_iso("2026-03-04T09:00:00").value();
    std::vector<std::string> plany;
    // Plan i lies i % 30 days and i seconds after teraz: i = 31 gives 86400 + 31 = 86431 s. The
    // list is therefore not in time order, as i = 29 lies 29 days ahead and i = 30 only 30 s. Each
    // of the 30 day offsets gets 333 or 334 plans. The texts are built before the loop, so
    // formatting them is not timed.
    for (int i = 0; i < 10000; ++i) plany.push_back(wysylka::iso(teraz + 86400.0 * (i % 30) + i));
    for (auto _ : stan) benchmark::DoNotOptimize(wysylka::prognoza(u, teraz, {}, plany));
}
BENCHMARK(BM_Prognoza10000Planow)->Unit(benchmark::kMillisecond);

}  // namespace
