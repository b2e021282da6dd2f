// The bulk message task's own cost per company, with the model answered at once by the fake
// backend on loopback: store reads, the channel record, the gateway's address rules, the writer's
// prompt and template work and the item insert.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pelta/baza.hpp"
#include "pelta/gemini.hpp"
#include "pelta/pliki.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/kontakty.hpp"
#include "pelta/serwer/zadania.hpp"
#include "pelta/tekst.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/zaplecze.hpp"
#include "tests/atrapa_http.hpp"
#include "tests/srodowisko.hpp"

namespace {

using pelta::json;
namespace tk = pelta::tekst;

// Times _drafty_zbiorczo on one profile whose companies each have a contact at their own domain.
// Settings, companies and the fake server are prepared once; each iteration then empties the queue
// and runs a new task over the same ids. This constant sets both the rows inserted and the items
// reported, so the rate stays per company.
constexpr int FIRM = 100;

void BM_MaileZbiorczoNaFirme(benchmark::State& s) {
    pelta::testy::TymczasowyKatalog katalog;
    atrapa::Serwer serwer;
    serwer.domyslnie([](const atrapa::Zadanie&) {
        return atrapa::Odp{
            200,
            tk::dumps(json{{"tekst", tk::dumps(json{{"temat", "Neue Website"},
                                                    {"tresc", "Guten Tag Herr Kos,\n\nText."}})}})};
    });
    // Sends model calls to the fake server, whose answer is JSON text held as a string inside the
    // outer JSON.
    pelta::zaplecze::_ustaw_serwery({serwer.adres()});
    pelta::gemini::_zeruj_stan();
    pelta::pliki::utworz_folder(pelta::profile::FOLDER() / "p1");
    pelta::pliki::zapisz(pelta::ustawienia::plik("p1"),
                         tk::dumps(json{{"firma",
                                         {{"nazwa", "Webmistrz"},
                                          {"adres", "ul. Długa 5, 80-001 Gdańsk"},
                                          {"email", "biuro@webmistrz.pl"},
                                          {"jezyk_maili", "de"},
                                          {"oferta", "Strony internetowe dla firm."}}},
                                        {"nadawca", {{"imie_nazwisko", "Anna Nowak"}}}}));
    pelta::baza::Baza& B = pelta::baza::baza("p1");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < FIRM; ++i) {
        const std::string dom = "hydro-" + std::to_string(i) + ".de";
        // The insert returns the new row's id, which ties the contact to its company and goes into
        // the task's list.
        std::int64_t id =
            B.x("INSERT INTO firmy(nazwa, www, domena, kraj, adres) VALUES (?,?,?,?,?)",
                {"Hydro " + std::to_string(i), "https://" + dom, dom, "DE",
                 "Hauptstraße " + std::to_string(i + 1) + ", 70173 Stuttgart"});
        B.x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES (?,?,?,?)",
            {id, "Jan Kos", "Inhaber", "jan@" + dom});
        ids.push_back(id);
    }
    for (auto _ : s) {
        // Drafts from the previous iteration are removed off the clock, so each pass starts with
        // an empty queue.
        s.PauseTiming();
        B.x("DELETE FROM drafty");
        s.ResumeTiming();
        // A new task object per pass, so its counters don't carry over; creating it is part of the
        // measured time.
        pelta::serwer::Zadanie z("b1", "maile", "p1", pelta::baza::teraz());
        pelta::serwer::_drafty_zbiorczo(z, "p1", ids);
        benchmark::DoNotOptimize(z.pole("przygotowano"));
    }
    s.SetItemsProcessed(s.iterations() * FIRM);
    // Drops the address before serwer is destroyed at the end of the function, so later calls
    // don't go to a stopped server.
    pelta::zaplecze::_ustaw_serwery({});
}
BENCHMARK(BM_MaileZbiorczoNaFirme)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
