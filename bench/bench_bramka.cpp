// The gateway check of a queue of model-written mails, the waiting list beside a growing history
// of sent mails (spread over companies or on the checked company), the write of one queue item,
// and the refresh of every stored channel record after an exclusion-list change, on a real data
// base file.
#include <benchmark/benchmark.h>

#include "pelta/baza.hpp"
#include "pelta/bramka.hpp"
#include "pelta/kanaly.hpp"
#include "pelta/ustawienia.hpp"
#include "tests/baza_pomoc.hpp"

namespace {

using pelta::json;

json ustawienia_nadawcy() {
    json u = pelta::ustawienia::DOMYSLNE();
    u["firma"]["nazwa"] = "Steinmetz Nowak GmbH";
    u["firma"]["adres"] = "Hauptstraße 12, 01067 Dresden";
    u["firma"]["www"] = "https://steinmetz-nowak.de";
    u["firma"]["email"] = "info@steinmetz-nowak.de";
    u["firma"]["telefon"] = "+49 351 1234567";
    u["firma"]["oferta"] =
        "Grabsteine, Treppen und Fensterbänke aus Granit, siehe steinmetz-nowak.de/referenzen";
    return u;
}

// A mail as the model writes it: greeting, two paragraphs, a link or two, footer with privacy
// note and opt-out; every third one hides a foreign address, every fifth a foreign number. With
// kierunek it also holds a line with Hebrew words, which is drawn in another order than stored.
json mail(int i, bool kierunek = false) {
    std::string n = std::to_string(i);
    std::string tresc = "Sehr geehrter Herr Müller" + n +
                        ",\n\n"
                        "wir haben Ihre Seite www.baeckerei-mueller-" +
                        n +
                        ".de gesehen und fertigen "
                        "Fensterbänke, Treppen und Arbeitsplatten aus Naturstein nach Maß. Unsere "
                        "Referenzen finden Sie unter https://steinmetz-nowak.de/referenzen?id=" +
                        n +
                        ".\n\n"
                        "Gern senden wir Ihnen ein unverbindliches Angebot; rufen Sie uns an unter "
                        "0351 1234567 oder schreiben Sie an info@steinmetz-nowak.de.\n";
    if (i % 3 == 0) tresc += "Partner: vertrieb [at] granit-handel [dot] de\n";
    if (i % 5 == 0) tresc += "Mobil: +49 171 " + std::to_string(1000000 + i) + "\n";
    if (kierunek) tresc += "\u05E9\u05DC\u05D5\u05DD: 0351 1234567, www.steinmetz-nowak.de\n";
    tresc +=
        "\nMit freundlichen Grüßen\nSteinmetz Nowak GmbH, Hauptstraße 12, 01067 Dresden\n"
        "Datenschutz: Ihre Adresse stammt von Ihrer Website (Art. 14 DSGVO). Wenn Sie keine "
        "weiteren Nachrichten wünschen, antworten Sie mit abbestellen.";
    return {{"id", i + 1},
            {"do_email", "mueller@baeckerei-mueller-" + n + ".de"},
            {"temat", "Natursteinarbeiten für Ihre Bäckerei"},
            {"tresc", tresc}};
}

// The gateway check of the first n model-written mails, each iteration, to a verified owner.
void sprawdz_maile(benchmark::State& stan, pelta::baza::Baza& b, int n, bool kierunek = false) {
    const json u = ustawienia_nadawcy();
    std::vector<json> maile;
    for (int i = 0; i < n; ++i) maile.push_back(mail(i, kierunek));
    const json kontakt = {{"imie_nazwisko", "Hans Müller"},
                          {"rola", "Inhaber"},
                          {"zweryfikowano", "2026-01-02T10:00:00"}};
    const json rekord = {
        {"kanaly", {{"email", {{"ok", false}, {"adresy", json::object()}, {"kazdy", nullptr}}}}}};
    for (auto _ : stan)
        for (const json& m : maile)
            benchmark::DoNotOptimize(pelta::bramka::sprawdz(
                m, kontakt, b, u, std::string("2026-01-07T10:00:00"), "Bäckerei", rekord));
}

// The argument 1 adds a line drawn right to left to every mail, which the scan reads in each
// order it may be drawn in.
void BM_Bramka2000(benchmark::State& stan) {
    baza_pomoc::TymczasowyKatalog tmp;
    pelta::baza::Baza b(tmp.sciezka() / "pelta.db");
    for (int i = 0; i < 200; ++i)
        b.x("INSERT INTO wykluczenia(wartosc, powod) VALUES (?, 'klient')",
            {"klient-" + std::to_string(i) + ".de"});
    for (int i = 0; i < 500; ++i)
        b.x("INSERT INTO drafty(do_email, status, wyslano) VALUES (?, 'wyslany', "
            "'2026-01-02T09:00:00')",
            {"a@wyslany-" + std::to_string(i) + ".de"});
    sprawdz_maile(stan, b, 2000, stan.range(0) == 1);
    stan.SetItemsProcessed(stan.iterations() * 2000);
}
BENCHMARK(BM_Bramka2000)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);

// The waiting list of 12 items beside a history of sent mails (the argument): the day's count
// and the first-contact lookup of every item must not grow with the history.
void BM_Oczekujace12(benchmark::State& stan) {
    baza_pomoc::TymczasowyKatalog tmp;
    pelta::baza::Baza b(tmp.sciezka() / "pelta.db");
    b.x("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
        "INSERT INTO drafty(firma_id, do_email, status, wyslano) SELECT i, 'kontakt@firma-' || i "
        "|| '.de', CASE WHEN i % 7 = 0 THEN 'wyslany_test' ELSE 'wyslany' END, "
        "date('2026-01-07', '-' || (i % 400) || ' days') || 'T09:00:00' FROM n",
        {stan.range(0)});
    sprawdz_maile(stan, b, 12);
    stan.counters["wyslane"] = static_cast<double>(stan.range(0));
}
BENCHMARK(BM_Oczekujace12)
    ->Arg(0)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);

// The gateway check of 12 waiting items of one company as the queue runs it (the company's
// channel record, then the rule set), beside 50,000 sent items: spread over 1,000 companies
// (argument 0) or all of the checked items' own company (1). The check must not grow with the
// company's own history.
void BM_KolejkaFirmy50000(benchmark::State& stan) {
    baza_pomoc::TymczasowyKatalog tmp;
    pelta::baza::Baza b(tmp.sciezka() / "pelta.db");
    for (int i = 0; i < 1000; ++i) b.dodaj_firme(baza_pomoc::rekord_firmy(i));
    const json fid = b.q("SELECT min(id) id FROM firmy").front()["id"];
    b.x("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50000) "
        "INSERT INTO drafty(firma_id, do_email, temat, tresc, status, wyslano) SELECT "
        "CASE WHEN ? THEN ? ELSE (SELECT min(id) FROM firmy) + i % 1000 END, "
        "'kontakt@firma-' || i || '.de', 'Oferta', 'Treść maila ' || i, 'wyslany', "
        "date('2026-01-07', '-' || (i % 400) || ' days') || 'T09:00:00' FROM n",
        {stan.range(0) == 1, fid});
    const json u = ustawienia_nadawcy();
    std::vector<json> maile;
    for (int i = 0; i < 12; ++i) maile.push_back(mail(i));
    const json kontakt = {{"imie_nazwisko", "Hans Müller"},
                          {"rola", "Inhaber"},
                          {"zweryfikowano", "2026-01-02T10:00:00"}};
    for (auto _ : stan)
        for (const json& m : maile) {
            const auto kanaly = pelta::kanaly::dla_firmy(b, u, fid.get<std::int64_t>());
            benchmark::DoNotOptimize(pelta::bramka::sprawdz(
                m, kontakt, b, u, std::string("2026-01-07T10:00:00"), "Bäckerei", kanaly));
        }
    stan.counters["na_firmie"] = static_cast<double>(stan.range(0));
}
BENCHMARK(BM_KolejkaFirmy50000)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);

// One queue item written as the program writes it (its own statement and commit), beside 10,000
// items, with the domain table's triggers (argument 1) and without them (0).
void BM_WstawDraft(benchmark::State& stan) {
    baza_pomoc::TymczasowyKatalog tmp;
    pelta::baza::Baza b(tmp.sciezka() / "pelta.db");
    b.x("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
        "INSERT INTO drafty(firma_id, do_email, status) SELECT i, 'kontakt@biuro.firma-' || i "
        "|| '.de', 'wyslany' FROM n");
    if (stan.range(0) == 0)
        for (const char* t :
             {"domeny_nowego_draftu", "domeny_zmienionego_draftu", "domeny_usunietego_draftu"})
            b.x(std::string("DROP TRIGGER ") + t);
    int i = 0;
    for (auto _ : stan)
        b.x("INSERT INTO drafty(firma_id, do_email, status) VALUES (?, ?, 'do_akceptacji')",
            {i, "mueller@sklep.baeckerei-mueller-" + std::to_string(i++) + ".de"});
    stan.counters["wyzwalacze"] = static_cast<double>(stan.range(0));
}
BENCHMARK(BM_WstawDraft)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);

void BM_OdswiezWszystkie20000(benchmark::State& stan) {
    baza_pomoc::TymczasowyKatalog tmp;
    pelta::baza::Baza b(tmp.sciezka() / "pelta.db");
    for (int i = 0; i < 20000; ++i) {
        if (auto id = b.dodaj_firme(baza_pomoc::rekord_firmy(i)); id && i % 3 == 0)
            b.x("INSERT OR IGNORE INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES (?, "
                "'Hans Müller', 'Inhaber', ?)",
                {*id, "hans" + std::to_string(i) + "@example-" + std::to_string(i) + ".de"});
    }
    for (int i = 0; i < 200; ++i)
        b.x("INSERT INTO wykluczenia(wartosc, powod) VALUES (?, 'klient_pisze')",
            {"baeckerei-mueller-" + std::to_string(i * 7) + ".de"});
    const json u = ustawienia_nadawcy();
    for (auto _ : stan) benchmark::DoNotOptimize(pelta::kanaly::odswiez_wszystkie(b, u));
}
BENCHMARK(BM_OdswiezWszystkie20000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->UseRealTime()
    ->ReportAggregatesOnly(true);

}  // namespace
