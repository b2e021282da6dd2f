/*
 * Checks that the journal route returns the newest 200 rows of a store, newest first, with each
 * description in the language of the request. Both tests write rows into the store of profile "a"
 * and then call the route function directly through dziennik_w, with no HTTP server in between.
 * The rows are written once and read back in English, German and Polish, so the same stored row
 * must yield three texts at reading time. Each test makes its own temporary directory and creates
 * the profile directory in it before asking for the store.
 */
#include <gtest/gtest.h>

#include "pelta/baza.hpp"
#include "pelta/i18n.hpp"
#include "pelta/pelta.hpp"
#include "pelta/serwer/dziennik.hpp"
#include "tests/baza_pomoc.hpp"

namespace {

using pelta::json;

// The journal route's answer to a request in that panel language.
pelta::serwer::Odpowiedz dziennik_w(const char* jezyk) {
    // The language goes into both the i18n state and the request, so the answer does not depend on
    // which of the two the route reads. The i18n state stays set after the call, and the next call
    // replaces it.
    pelta::i18n::ustaw(std::string_view(jezyk));
    pelta::serwer::Zapytanie z;
    z.metoda = "GET";
    z.sciezka = "/api/dziennik";
    z.jezyk = jezyk;
    return pelta::serwer::dziennik(z);
}

// The store gets 501 rows, more than twice what the route returns, so both the cut at 200 and the
// order can be checked by id: index k of the answer holds id 501 - k.
TEST(Dziennik, Podaje200NajnowszychWJezykuZapytania) {
    baza_pomoc::TymczasowyKatalog tmp;
    std::filesystem::create_directories(pelta::DANE() / "profile" / "a");
    auto& b = pelta::baza::baza("a");
    for (int i = 1; i <= 500; ++i) {
        // Odd rows hold a translatable text with its field id, even rows a plain text that reads
        // the same in the three languages. Rows 499 and 500 thus cover both kinds near the top of
        // the answer.
        std::string opis =
            i % 2
                ? pelta::i18n::zapisz_opis({pelta::i18n::tl_pl(
                      "Draft {id}: przerwana wysyłka, przeniesiony do zatrzymanych", {{"id", i}})})
                : "wiersz " + std::to_string(i);
        b.log("wysylka", opis);
    }
    // Written with plain SQL because the description must be NULL. This row gets id 501 and has to
    // lead the answer, although its time is a fixed one and not the moment of writing.
    b.x("INSERT INTO dziennik(czas, typ, opis) VALUES ('2024-01-01T00:00:00', 'inne', NULL)");

    struct Wiersz {
        const char* jezyk;
        const char* opis_500;
    };
    const Wiersz wiersze[] = {
        {"en", "Draft 499: sending interrupted, moved to the stopped items"},
        {"de", "Entwurf 499: Versand unterbrochen, zu den angehaltenen Einträgen verschoben"},
        {"pl", "Draft 499: przerwana wysyłka, przeniesiony do zatrzymanych"},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.jezyk);
        auto o = dziennik_w(w.jezyk);
        EXPECT_EQ(o.status, 200);
        // An ASSERT, since the lines below index up to element 199 and a shorter answer would be
        // read past its end.
        ASSERT_EQ(o.dane.size(), 200u);
        EXPECT_EQ(o.dane[0]["id"], 501);
        EXPECT_TRUE(o.dane[0]["opis"].is_null());
        EXPECT_EQ(o.dane[1]["opis"], "wiersz 500");
        EXPECT_EQ(o.dane[2]["opis"], w.opis_500);
        // The last of the 200 rows: 501 - 199 = 302. Rows 1 to 301 are left out.
        EXPECT_EQ(o.dane[199]["id"], 302);
        // The order of the keys is part of the answer. A JSON type that sorts its keys would give
        // czas, id, opis, typ and fail here.
        std::vector<std::string> klucze;
        for (auto& [k, v] : o.dane[2].items()) klucze.push_back(k);
        EXPECT_EQ(klucze, (std::vector<std::string>{"id", "czas", "typ", "opis"}));
    }
}

// Plain stored lines (a send, a finished task's state and description) are read back in the
// language of each request.
TEST(Dziennik, ZwykleLinieWJezykuZapytania) {
    baza_pomoc::TymczasowyKatalog tmp;
    std::filesystem::create_directories(pelta::DANE() / "profile" / "a");
    auto& b = pelta::baza::baza("a");
    // Each line as the code stores it, then as the route shows it in en and de; a field that is
    // itself a stored text (a place, an error) is read back too, a kind name stays.
    struct Wiersz {
        const char *pl, *en, *de;
    } wiersze[] = {
        {"Wysłano przez localhost", "Sent through localhost", "Gesendet über localhost"},
        {"gotowe: Wczytano 2, nowych 1", "done: Loaded 2, new 1", "fertig: Eingelesen 2, neu 1"},
        {"Mapa nie odpowiedziała dla branż: stolarz, dekarz (reszta wyników jest)",
         "The map did not answer for the industries: stolarz, dekarz (the other results are there)",
         "Die Karte hat für die Branchen nicht geantwortet: stolarz, dekarz (die übrigen "
         "Ergebnisse sind da)"},
        {"Mapa OpenStreetMap nie odpowiada, spróbuj za kilka minut (stolarz, próba 1/3; HTTP Error "
         "504)",
         "The OpenStreetMap map is not responding, try again in a few minutes (stolarz, attempt "
         "1/3; HTTP Error 504)",
         "Die OpenStreetMap-Karte antwortet nicht, versuche es in ein paar Minuten erneut "
         "(stolarz, "
         "Versuch 1/3; HTTP Error 504)"},
        {"sprawdzanie adresów pominięte (HTTPError)", "address check skipped (HTTPError)",
         "Adressprüfung übersprungen (HTTPError)"},
        {"Alfa: szukanie kontaktu pominięte (URLError)", "Alfa: contact search skipped (URLError)",
         "Alfa: Kontaktsuche übersprungen (URLError)"},
        {"Alfa: pominięta (HTTPError)", "Alfa: skipped (HTTPError)",
         "Alfa: übersprungen (HTTPError)"},
        {"Alfa: według sprawdzenia w sieci firma jest zamknięta, pominięta",
         "Alfa: according to the online check the company is closed, skipped",
         "Alfa: laut Prüfung im Netz ist die Firma geschlossen, übersprungen"},
        {"CEIDG (stolarz): Brak połączenia z serwerem CEIDG (timeout)",
         "CEIDG (stolarz): No connection to the CEIDG server (timeout)",
         "CEIDG (stolarz): Keine Verbindung zum CEIDG-Server (timeout)"},
        {"CEIDG (stolarz): w kole jest więcej firm (812), bierzemy najbliższe 500",
         "CEIDG (stolarz): there are more companies in the circle (812), taking the nearest 500",
         "CEIDG (stolarz): im Kreis sind mehr Firmen (812), wir nehmen die nächsten 500"},
        {"CEIDG (stolarz, koło 2.5 km): 7 firm, duplikaty z innymi źródłami: 2",
         "CEIDG (stolarz, circle 2.5 km): companies: 7, duplicates with other sources: 2",
         "CEIDG (stolarz, Kreis 2.5 km): Firmen: 7, Duplikate mit anderen Quellen: 2"},
        {"CEIDG: miasto ze środka koła na mapie: Gdańsk (rejestr szuka w całym mieście, nie w "
         "promieniu)",
         "CEIDG: city from the centre of the circle on the map: Gdańsk (the register searches the "
         "whole city, not within the radius)",
         "CEIDG: Stadt aus der Kreismitte auf der Karte: Gdańsk (das Register sucht in der ganzen "
         "Stadt, nicht im Radius)"},
        {"Alfa: AI nie napisało treści po 3 próbach, w kolejce zostaje szablon (przycisk „Napisz "
         "z AI”)",
         "Alfa: the AI did not write the text after 3 attempts, the template stays in the queue "
         "(button “Write with AI”)",
         "Alfa: die KI hat den Text nach 3 Versuchen nicht geschrieben, in der Warteschlange "
         "bleibt die Vorlage (Schaltfläche „Mit KI schreiben“)"},
        {"rozliczenie firm w kole: 5 z 9 firm pokrycia, zwrot 4 do limitu",
         "settlement of companies in the circle: 5 of 9 covered companies, 4 returned to the limit",
         "Abrechnung der Firmen im Kreis: 5 von 9 abgedeckten Firmen, 4 zurück ins Limit"},
        {"rozliczenie firm w kole: nie udało się zgłosić (HTTPError), ponowię",
         "settlement of companies in the circle: could not report (HTTPError), will retry",
         "Abrechnung der Firmen im Kreis: Meldung fehlgeschlagen (HTTPError), wird wiederholt"},
        {"rozliczenie firm w kole: uszkodzona lista firm, wpis usunięty bez zgłoszenia",
         "settlement of companies in the circle: damaged company list, entry removed without "
         "reporting",
         "Abrechnung der Firmen im Kreis: beschädigte Firmenliste, Eintrag ohne Meldung entfernt"},
    };
    // The Polish text is stored as it stands, without a template or separate fields, so the route
    // has to recognise the sentence and pick the variable parts out of it.
    for (const auto& w : wiersze) b.log("inne", w.pl);
    const std::size_t n = std::size(wiersze);
    for (const char* jezyk : {"en", "de", "pl"}) {
        SCOPED_TRACE(jezyk);
        auto o = dziennik_w(jezyk);
        // The table is far shorter than the route's 200 rows, so the answer must hold exactly the
        // rows logged here. The size is asserted first because the loop indexes by n.
        ASSERT_EQ(o.dane.size(), n);
        for (std::size_t i = 0; i < n; ++i) {
            const Wiersz& w = wiersze[i];
            const std::string_view j = jezyk;
            // Rows come back newest first, so table line i sits at n - 1 - i: the first line
            // logged is the last one returned. The language is compared as a string_view, because
            // == on two char pointers would compare addresses. For "pl" the stored text must come
            // back unchanged.
            EXPECT_EQ(o.dane[n - 1 - i]["opis"], j == "en" ? w.en : j == "de" ? w.de : w.pl);
        }
    }
}

}  // namespace
