// The company search task in each source mode against local fakes of the map services and the
// backend, and the register step merged into the map companies with its error table.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pelta/bledy.hpp"
#include "pelta/serwer/dziennik.hpp"
#include "pelta/serwer/stan.hpp"
#include "pelta/zrodla_ceidg.hpp"
#include "tests/zadania_srodowisko.hpp"

namespace {

using namespace zadania_test;
namespace tekst = pelta::tekst;

// Both suites build on this fixture. It starts with a Google Places key in the settings, so a
// search without a source may pick Places; tests that need the other route blank the key or raise
// the counter.
class Szukanie : public Srodowisko {
  protected:
    // Distinctive enough to search for: the test of a failing Places request looks for this exact
    // text in the task description and in the journal.
    const std::string KLUCZ = "AIzaKLUCZ-testowy-42";

    void SetUp() override {
        Srodowisko::SetUp();
        ustawienia({{"klucze", {{"google_places", KLUCZ}}}});
    }
    // Writes the usage counter directly, so a case can begin just below the limit without sending
    // hundreds of requests.
    void zuzyte_places(long long n) { B().ustaw_licznik("places", n); }
    // Counts requests to the backend on whatever path, so callers compare a value from before the
    // search with one from after it.
    std::size_t rejestr_zapytan() { return zaplecze.zadania().size(); }
    // Ids given to the most recent analysis, or an empty list when none has been started, so a
    // comparison fails cleanly instead of reading past the end.
    std::vector<std::int64_t> przekazane() {
        auto a = analizy();
        return a.empty() ? std::vector<std::int64_t>{} : a.back().ids;
    }
};

// A failed search started in one language is read in another after a switch: the registry and
// the journal give its text in the reader's language and its kind name as it is.
TEST_F(Szukanie, NieudaneSzukanieCzytaneWJezykuCzytelnika) {
    // Replaces the fixture's key with an empty one, which makes the Places search fail inside the
    // task, after the request itself has already returned a task id.
    ustawienia({{"klucze", {{"google_places", ""}}}});
    pelta::i18n::ustaw(std::string_view("en"));
    serwer::Zapytanie z;
    z.metoda = "POST";
    z.profil = pid;
    z.sciezka = "/api/szukaj";
    z.jezyk = "en";
    z.cialo = {{"zrodlo", "places"}, {"zapytanie", "dekarz"}, {"region", "Poznań"}};
    const std::string id = serwer::szukaj(z).dane["zadanie"].get<std::string>();
    // The search runs as a task of its own, so its description is final only once this wait is
    // over.
    serwer::_czekaj_na_koniec(id);
    EXPECT_EQ(serwer::_zadanie(id)->migawka()["opis"],
              "RuntimeError: No Google Places key, or the monthly limit from Settings is used up");

    // The switch comes after the task has ended. German text below can therefore come only from
    // translating the stored failure again, not from the sentence composed when it happened.
    pelta::i18n::ustaw(std::string_view("de"));
    const std::string po_niemiecku =
        "RuntimeError: Kein Google-Places-Schlüssel oder das Monatslimit aus den Einstellungen "
        "ist erschöpft";
    const json z_rejestru = serwer::stan(pid)["zadania"];
    ASSERT_EQ(z_rejestru.size(), 1u);
    EXPECT_EQ(z_rejestru[0]["id"], id);
    // The state is a fixed value that stays Polish in each language; the description and the
    // journal's leading word are what change.
    EXPECT_EQ(z_rejestru[0]["stan"], "błąd");
    EXPECT_EQ(z_rejestru[0]["opis"], po_niemiecku);

    serwer::Zapytanie d;
    d.metoda = "GET";
    d.profil = pid;
    d.sciezka = "/api/dziennik";
    d.jezyk = "de";
    // The journal puts the translated word for the state before the description, while
    // RuntimeError stays untranslated in the middle.
    EXPECT_EQ(serwer::dziennik(d).dane[0]["opis"], "Fehler: " + po_niemiecku);
    serwer::_wyczysc_zadania();  // as after a restart: the state poll reads the journal
    const json z_dziennika = serwer::stan(pid)["zadania"];
    ASSERT_EQ(z_dziennika.size(), 1u);
    EXPECT_EQ(z_dziennika[0]["stan"], "błąd");
    // Only the ending is compared, because the entry rebuilt from the journal has more text in
    // front of the separator.
    EXPECT_TRUE(tekst::konczy(z_dziennika[0]["opis"].get<std::string>(), " · " + po_niemiecku))
        << z_dziennika[0]["opis"];
}

// Runs one search per row against the same fakes and checks which services were asked, what was
// stored and what was counted. Register companies are stored ahead of the ones found only on the
// map, so Dachy Nowak and Ceramika Bor lead whenever the register takes part.
TEST_F(Szukanie, KazdyTrybZrodla) {
    // Places: two companies, the first also in the register (same name key and postcode).
    mapy.places(places_odp({miejsce("p1", "Dachy Nowak", "ul. Polna 1, 61-001 Poznań, Polska"),
                            miejsce("p2", "Okna Kowal", "ul. Polna 2, 61-001 Poznań, Polska",
                                    "https://okna-kowal.pl")}));
    // Dachy Nowak is here as well as in the register, so an OSM search gives 2 + 2 - 1 = 3
    // companies. Tynki Lis, with another postcode, shows that a map company without a match is
    // kept.
    mapy.overpass(overpass_odp({wezel(1, "Dachy Nowak"), wezel(2, "Tynki Lis", "61-002")}));
    mapy.wikidata(
        OdpowiedzHttp::json_({{"results",
                               {{"bindings",
                                 {{{"g", {{"value", "http://www.wikidata.org/entity/Q1"}}},
                                   {"gLabel", {{"value", "Stadt Alfa"}}},
                                   {"www", {{"value", "https://alfa.de"}}}}}}}}}));
    // Kept as text because the same register answer is queued anew for each row.
    const std::string pokrycie =
        pokrycie_gotowe({rejestr("r1", "Dachy Nowak"), rejestr("r2", "Ceramika Bor")});

    struct Wiersz {
        const char* nazwa;
        json p;
        const char* klucz;
        // Places requests already used when the row starts. The first two rows mark the edge of
        // the automatic choice: at 897 of 900 three requests are left and Places is asked, at 898
        // two are left and the search goes to OSM, although one request would have been enough
        // here.
        long long zuzyte;
        const char* stan;
        std::string opis;
        std::vector<std::string> firmy;  // stored, in order
        // Expected requests to each map service during this row alone, not the running totals of
        // the fakes.
        std::size_t places, overpass, wikidata;
        // Tells only whether the backend was asked at all; the number of requests is not fixed by
        // the table.
        bool rejestr;
    } wiersze[] = {
        {"auto z kluczem, 897 z 900",
         {{"zapytanie", "dekarz"}, {"region", "Poznań"}},
         "k",
         897,
         "gotowe",
         "Znaleziono 3, nowych 3 (duplikaty po domenie pominięte)",
         {"Dachy Nowak", "Ceramika Bor", "Okna Kowal"},
         1,
         0,
         0,
         true},
        {"auto z kluczem, 898 z 900",
         {{"zapytanie", "dekarz"}, {"region", "Poznań"}},
         "k",
         898,
         "gotowe",
         "Znaleziono 3, nowych 3 (duplikaty po domenie pominięte)",
         {"Dachy Nowak", "Ceramika Bor", "Tynki Lis"},
         0,
         1,
         0,
         true},
        {"auto bez klucza",
         {{"zapytanie", "dekarz"}, {"region", "Poznań"}},
         "",
         0,
         "gotowe",
         "Znaleziono 3, nowych 3 (duplikaty po domenie pominięte)",
         {"Dachy Nowak", "Ceramika Bor", "Tynki Lis"},
         0,
         1,
         0,
         true},
        {"places",
         {{"zrodlo", "places"}, {"zapytanie", "dekarz"}, {"region", "Poznań"}},
         "k",
         0,
         "gotowe",
         "Znaleziono 3, nowych 3 (duplikaty po domenie pominięte)",
         {"Dachy Nowak", "Ceramika Bor", "Okna Kowal"},
         1,
         0,
         0,
         true},
        {"places z pustym kluczem",
         {{"zrodlo", "places"}, {"zapytanie", "dekarz"}, {"region", "Poznań"}},
         "",
         0,
         "błąd",
         "RuntimeError: Brak klucza Google Places albo wyczerpany miesięczny limit z Ustawień",
         {},
         0,
         0,
         0,
         false},
        {"wikidata",
         {{"zrodlo", "wikidata"}, {"region", "Stuttgart"}, {"maks", 100}},
         "k",
         0,
         "gotowe",
         "Znaleziono 1, nowych 1 (duplikaty po domenie pominięte)",
         {"Stadt Alfa"},
         0,
         0,
         1,
         false},
        {"osm",
         {{"zrodlo", "osm"}, {"zapytanie", "dach, tynk"}, {"region", "Poznań"}},
         "k",
         0,
         "gotowe",
         "Znaleziono 3, nowych 3 (duplikaty po domenie pominięte)",
         {"Dachy Nowak", "Ceramika Bor", "Tynki Lis"},
         0,
         1,
         0,
         true},
        {"tylko rejestr",
         {{"zrodlo", "ceidg"}, {"zapytanie", "dekarz"}, {"region", "Poznań"}},
         "k",
         0,
         "gotowe",
         "Znaleziono 2, nowych 2 (duplikaty po domenie pominięte)",
         {"Dachy Nowak", "Ceramika Bor"},
         0,
         0,
         0,
         true},
        {"nieznany tryb",
         {{"zrodlo", "inny"}},
         "k",
         0,
         "gotowe",
         "Znaleziono 0, nowych 0 (duplikaty po domenie pominięte)",
         {},
         0,
         0,
         0,
         false},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // Companies left from the previous row would count as known, and the number of new ones in
        // the description would drop.
        B().x("DELETE FROM firmy");
        // Must come before the Places counter is set, since it empties the same table. It also
        // lets the OSM usage below be compared with the row's own request count.
        B().x("DELETE FROM licznik");
        ustawienia({{"klucze", {{"google_places", w.klucz}}}});
        zuzyte_places(w.zuzyte);
        // The fakes keep counting across rows, so the checks work on differences from these
        // starting values.
        std::size_t p0 = mapy.ile("places"), o0 = mapy.ile("overpass"), w0 = mapy.ile("wikidata"),
                    r0 = rejestr_zapytan();
        zaplecze.dodaj("/v1/ceidg/pokrycie", 200, pokrycie);
        std::size_t analiz = analizy().size();

        json r = szukaj(w.p);
        EXPECT_EQ(r["stan"], w.stan);
        EXPECT_EQ(r["opis"], w.opis);
        EXPECT_EQ(nazwy_firm(), w.firmy);
        EXPECT_EQ(mapy.ile("places") - p0, w.places);
        EXPECT_EQ(mapy.ile("overpass") - o0, w.overpass);
        EXPECT_EQ(mapy.ile("wikidata") - w0, w.wikidata);
        EXPECT_EQ(rejestr_zapytan() > r0, w.rejestr);
        // The usage counter has to grow by exactly the requests sent: from 897 to 898 in the first
        // row, and not at all in the second.
        EXPECT_EQ(B().zuzycie("places") - w.zuzyte, static_cast<long long>(w.places));
        EXPECT_EQ(B().zuzycie("osm"), static_cast<long long>(w.overpass));
        // A journal entry is expanded to text before comparing; it reads as the state, a colon and
        // the task's description, for failures as well.
        EXPECT_EQ(pelta::i18n::rozwin_zapis(dziennik("szukaj").back()),
                  json(std::string(w.stan) + ": " + w.opis));
        // The new companies are handed on in store order.
        if (!w.firmy.empty()) {
            // One search starts one analysis for all its companies together, not one per company.
            ASSERT_EQ(analizy().size(), analiz + 1);
            std::vector<std::int64_t> ids;
            for (auto& f : B().q("SELECT id FROM firmy ORDER BY id")) ids.push_back(f["id"]);
            EXPECT_EQ(przekazane(), ids);
        } else {
            // Neither a failed search nor one that finds nothing may start an analysis.
            EXPECT_EQ(analizy().size(), analiz);
        }
        // Rows such as wikidata never ask the register, so their queued answer would otherwise be
        // left for the next row.
        zaplecze.wyczysc();
    }
    // The merge journal line of the last register search names the words and the town.
    EXPECT_EQ(
        B().q("SELECT opis FROM dziennik WHERE opis LIKE 'CEIDG (%' ORDER BY id DESC")[0]["opis"],
        "CEIDG (dekarz, Poznań): 2 firm, duplikaty z innymi źródłami: 0");
    // This line comes from the osm row: the register gave 2 companies and one of them, Dachy
    // Nowak, was also on the map, hence one duplicate.
    EXPECT_EQ(B().q("SELECT opis FROM dziennik WHERE opis LIKE 'CEIDG (dach%'")[0]["opis"],
              "CEIDG (dach, tynk, Poznań): 2 firm, duplikaty z innymi źródłami: 1");
}

// The automatic mode picks Places here, and once that request fails the task ends with an error.
// It does not fall back to OSM, and the failed request is not added to the usage counter.
TEST_F(Szukanie, NieudanePlacesKonczaZadanieBezOsmIBezKlucza) {
    // The service repeats the key in its error message, so passing that message on unchanged would
    // put the key into the task description and the journal.
    mapy.places({403, {}, R"({"error": {"message": "API key )" + KLUCZ + R"( is not valid"}})"});
    json r = szukaj({{"zapytanie", "dekarz"}, {"region", "Poznań"}});
    EXPECT_EQ(r["stan"], "błąd");
    EXPECT_EQ(mapy.ile("overpass"), 0u);
    EXPECT_EQ(B().zuzycie("places"), 0);
    EXPECT_EQ(r["opis"].get<std::string>().find(KLUCZ), std::string::npos);
    // Goes through all journal entries, not just the last, because the error text could be written
    // at more than one step.
    for (const auto& l : B().q("SELECT opis FROM dziennik"))
        EXPECT_EQ(l["opis"].get<std::string>().find(KLUCZ), std::string::npos) << l["opis"];
    EXPECT_TRUE(analizy().empty());

    // A wrong type inside the answer gives a readable failure, not the JSON library's.
    json zle = json::array({miejsce("p1", "Alfa", "Polna 1, 61-001 Poznań")});
    // The answer is still valid JSON, but the latitude is text where a number is expected, so the
    // failure arises while reading the fields and not while parsing.
    zle[0]["location"]["latitude"] = "52.4";
    mapy.places(places_odp(zle));
    r = szukaj({{"zapytanie", "dekarz"},
                {"region", "Poznań"},
                {"obszar", {{"lat", 52.4}, {"lon", 16.9}, {"km", 5}}}});
    EXPECT_EQ(r["opis"], "RuntimeError: Nieprawidłowa odpowiedź usługi Google Places");
}

// Follows the form values to the sources: the limit and the separate words reach the Overpass
// query, while the postcode sends the register step to the paged address.
TEST_F(Szukanie, MaksIZapytaniePrzekazaneZrodlom) {
    mapy.overpass(overpass_odp({wezel(1, "Dachy Nowak")}));
    zaplecze.dodaj("/v1/ceidg", 200,
                   tekst::dumps(json{{"firmy", json::array()}, {"dalej", false}}));
    // The limit arrives as text, as a form may send it, and must still end up as the number 100 in
    // the query.
    json r = szukaj({{"zrodlo", "osm"},
                     {"zapytanie", "dach, tynk;okno"},
                     {"region", "Poznań"},
                     {"maks", "100"},
                     {"kod", "61-001"},
                     {"analizuj", false}});
    ASSERT_EQ(r["stan"], "gotowe") << r["opis"];
    auto z = mapy.zadania();
    ASSERT_FALSE(z.empty());
    // The Overpass query travels in the data field of the form body, so it is checked there after
    // decoding.
    std::string q = z.back().pola_ciala()["data"];
    EXPECT_NE(q.find("out center tags 100;"), std::string::npos) << q;
    for (const char* s : {"dach", "tynk", "okno"}) EXPECT_NE(q.find(s), std::string::npos) << s;
    // A filter takes the paged path; the register gets the whole query as its one word.
    ASSERT_EQ(zaplecze.zadania("/v1/ceidg").size(), 1u);
    // The register's journal line shows the query unsplit, with its semicolon, whereas the map
    // search looked for three words.
    EXPECT_EQ(B().q("SELECT opis FROM dziennik WHERE opis LIKE 'CEIDG (%'")[0]["opis"],
              "CEIDG (dach, tynk;okno, Poznań): 0 firm, duplikaty z innymi źródłami: 0");
    // A new company was stored, yet no analysis starts, because the request switched it off.
    EXPECT_TRUE(analizy().empty());
    EXPECT_EQ(r["opis"], "Znaleziono 1, nowych 1 (duplikaty po domenie pominięte)");

    // Text without digits, null and a fraction are all refused with the same readable message
    // naming the field, rather than rounded or replaced by a default.
    for (json zly : {json("x"), json(nullptr), json("1.5")}) {
        SCOPED_TRACE(zly.dump());
        r = szukaj({{"zrodlo", "osm"}, {"zapytanie", "dach"}, {"region", "Poznań"}, {"maks", zly}});
        EXPECT_EQ(r["opis"], "ValueError: Nieprawidłowa liczba w polu maks");
    }
    // Commas and semicolons both separate, spaces around a word are trimmed and empty pieces are
    // dropped, so eight characters of separators and blanks still give just four words.
    EXPECT_EQ(serwer::_czesci_zapytania("a, b;c,, ;d"),
              (std::vector<std::string>{"a", "b", "c", "d"}));
}

// A filter of the wrong type or with a malformed postcode must not fail the task: the map company
// is still stored. The date filter is a number in each round, so two bad values meet at once.
TEST_F(Szukanie, WartoscFiltraNigdyNieKonczySzukania) {
    mapy.overpass(overpass_odp({wezel(1, "Dachy Nowak")}));
    for (json kod : {json(61001), json::array({"x"}), json({{"a", 1}}), json("zły kod")}) {
        SCOPED_TRACE(kod.dump());
        // Ensures that the one company found below was stored by this round and not by the one
        // before.
        B().x("DELETE FROM firmy");
        json r = szukaj({{"zrodlo", "osm"},
                         {"zapytanie", "dach"},
                         {"region", "Poznań"},
                         {"kod", kod},
                         {"dataod", 5},
                         {"analizuj", false}});
        EXPECT_EQ(r["stan"], "gotowe") << r["opis"];
        EXPECT_EQ(nazwy_firm(), std::vector<std::string>{"Dachy Nowak"});
    }
}

// Covers a circle search answered by the town coverage, where companies must be sorted by distance
// afterwards. Blisko lies at the centre, Daleko one degree of latitude (about 111 km) north, far
// beyond 5 km, and the third has no coordinates.
TEST_F(Szukanie, KoloPomijaCzekajaceNaGeoIZwalniaRozliczenia) {
    mapy.nominatim(OdpowiedzHttp::json_(json::array({{{"extratags", {{"population", 500000}}}}})));
    // No circle search at the backend: the town coverage follows, with a settlement key.
    zaplecze.dodaj("/v1/ceidg/kolo", 404, "{}");
    zaplecze.dodaj("/v1/ceidg/pokrycie", 200,
                   pokrycie_gotowe({rejestr("r1", "Blisko", {{"lat", 52.40}, {"lon", 16.92}}),
                                    rejestr("r2", "Daleko", {{"lat", 53.40}, {"lon", 16.92}}),
                                    rejestr("r3", "Bez punktu")},
                                   {{"rozliczenie", "rozl-1"}}));
    json r = szukaj({{"zrodlo", "ceidg"},
                     {"zapytanie", "dekarz"},
                     {"region", "Poznań"},
                     {"obszar", {{"lat", 52.40}, {"lon", 16.92}, {"km", 5}}}});
    ASSERT_EQ(r["stan"], "gotowe") << r["opis"];
    auto f = B().q("SELECT id, nazwa, status, wzbogacono FROM firmy ORDER BY id");
    ASSERT_EQ(f.size(), 3u);
    // A company outside the circle is kept in the store with a rejected status instead of being
    // dropped.
    EXPECT_EQ(f[1]["status"], "odrzucona");
    // Without coordinates the distance is unknown, so the company is marked as waiting for them
    // and not judged yet.
    EXPECT_EQ(f[2]["wzbogacono"], "do_geo");
    // The waiting company is held back from the analysis. The rejected one is still in the list
    // handed on.
    EXPECT_EQ(przekazane(), (std::vector<std::int64_t>{f[0]["id"], f[1]["id"]}));
    // Three were found, but the number of new ones is 2, the same as the number handed on and not
    // the number of rows stored.
    EXPECT_EQ(r["opis"], "Znaleziono 3, nowych 2 (duplikaty po domenie pominięte)");
    auto rozl = B().q("SELECT klucz, ids, gotowe FROM rozliczenia_ceidg");
    ASSERT_EQ(rozl.size(), 1u);
    EXPECT_EQ(rozl[0]["klucz"], "rozl-1");
    // The settlement is already released although one company still waits for its coordinates;
    // that wait must not hold it up.
    EXPECT_EQ(rozl[0]["gotowe"], 1);
    // The settlement lists the register's own ids, stored as JSON text, and includes the rejected
    // and the waiting company.
    EXPECT_EQ(*tekst::loads(rozl[0]["ids"].get<std::string>()), json({"r1", "r2", "r3"}));
}

// Reads task records from several threads while a search is running, then checks that a second
// task is refused in the same profile and allowed in another.
TEST_F(Szukanie, RekordCzytanyPodczasSzukaniaIOdmowaDrugiegoZadania) {
    mapy.places(places_odp({miejsce("p1", "Dachy Nowak", "ul. Polna 1, 61-001 Poznań")}));
    // Holds the Places answer back, which keeps the search running for as long as the checks need.
    mapy.wstrzymaj_places();
    zaplecze.dodaj("/v1/ceidg/pokrycie", 200, pokrycie_gotowe({}));
    // Starts the task directly, so its id is known while the search is still held; the readers and
    // the later checks need it.
    std::string id = serwer::zadanie(pid, "szukaj", [](serwer::Zadanie& z, const std::string& p) {
        serwer::_szukaj(z, p, {{"zapytanie", "dekarz"}, {"region", "Poznań"}});
    });
    std::atomic<long> odczyty{0};
    std::atomic<bool> koniec{false};
    std::vector<std::thread> czytelnicy;
    for (int t = 0; t < 3; ++t)
        czytelnicy.emplace_back([&] {
            // Each pass reads both ways in: the list of all tasks and a single field of one task.
            // Both must give whole values while the search writes to the same record.
            while (!koniec) {
                for (const auto& r : serwer::zadania()) {
                    EXPECT_TRUE(r["postep"].is_number() && r["z"].is_number() &&
                                r["opis"].is_string());
                    ++odczyty;
                }
                if (auto z = serwer::_zadanie(id)) z->pole("opis");
            }
        });
    // The search waits inside its Places request while the readers go on.
    while (odczyty < 1000 || mapy.ile("places") == 0) std::this_thread::yield();
    try {
        // The refused task is of another kind than the running one, which shows that the refusal
        // does not depend on the kind.
        serwer::zadanie(pid, "import", [](serwer::Zadanie&, const std::string&) {});
        ADD_FAILURE() << "no refusal";
    } catch (const pelta::ValueError& e) {
        EXPECT_STREQ(e.what(),
                     "Program jeszcze pracuje nad poprzednim zadaniem. Poczekaj, aż się skończy.");
    }
    // The refusal applies within one profile, so a task in this new one starts while the first
    // search is still held.
    pelta::profile::utworz("Drugi", "firma-b2b", "pl");
    std::string inne =
        serwer::zadanie("drugi", "import", [](serwer::Zadanie&, const std::string&) {});
    EXPECT_EQ(serwer::_zadanie(id)->pole("opis"), "Google Places: wyszukiwanie");
    // Has to come before the wait for the search, which would otherwise never end.
    mapy.pusc();
    serwer::_czekaj_na_koniec(id);
    serwer::_czekaj_na_koniec(inne);
    // The readers stop only after both tasks have finished, so reading also overlaps the final
    // writes. They hold references to local variables and must be joined before the test returns.
    koniec = true;
    for (auto& t : czytelnicy) t.join();
    EXPECT_EQ(serwer::_zadanie(id)->pole("stan"), "gotowe");
    EXPECT_EQ(serwer::_zadanie(inne)->pole("profil"), "drugi");
}

// --- the register step and its error table -------------------------------------------------------

class Rejestr : public Szukanie {
  protected:
    // The map companies given to the register step. When the register fails or is skipped, this
    // same list must come back unchanged.
    json inne = json::array({{{"zrodlo", "osm"},
                              {"zrodlo_id", "o1"},
                              {"nazwa", "Mapa Jeden"},
                              {"adres", "Polna 1, 61-001 Poznań"},
                              {"kod", "61-001"}}});
    json u() { return pelta::ustawienia::wczytaj(pid); }
    // Texts of the search journal in the order written, so the newest line is at the back.
    std::vector<std::string> linie() {
        std::vector<std::string> w;
        for (auto& l : dziennik("szukaj")) w.push_back(l.get<std::string>());
        return w;
    }
};

// Each row runs the register step twice with the same failing answer. Beside map companies the
// error goes into the shared state and the companies are returned; in register-only mode there is
// nothing to fall back on, so the error is thrown.
TEST_F(Rejestr, TabelaBledow) {
    // The used number is not in the answer: it is worked out as limit_firm 500 from the state
    // minus pozostalo_firm 20 from the backend, giving 480.
    const std::string LIMIT_TEKST =
        "Miesięczny limit firm z CEIDG wyczerpany (480 z 500). Zostają firmy z innych źródeł, "
        "limit "
        "wraca w nowym miesiącu.";
    struct Wiersz {
        const char* nazwa;
        std::string sciezka;
        int status;
        std::string cialo;
        // The first two choose the address asked: a circle goes to the circle search, a postcode
        // filter to the paged one, and neither to the town coverage. The third is the state the
        // step starts with.
        json obszar, filtry, stan;
        // Null means that no error entry may appear in the state, as for the daily page limit and
        // the circle limit, which set the limit flag instead.
        json blad;   // the expected blad_ceidg
        bool limit;  // the expected state's limit
        std::string linia;
        // Limit and used number, in that order. Set only where both can be worked out; without
        // limit_firm the message is shorter too.
        std::optional<std::pair<long long, long long>> liczniki;
    } wiersze[] = {
        {"limit firm w pokryciu",
         "/v1/ceidg/pokrycie",
         429,
         R"({"kod": "ceidg_firmy", "pozostalo_firm": 20})",
         nullptr,
         nullptr,
         {{"limit_firm", 500}},
         {{"kod", "ceidg_firmy"}, {"tekst", LIMIT_TEKST}},
         false,
         "CEIDG (dekarz): " + LIMIT_TEKST,
         {{500, 480}}},
        {"limit firm bez limit_firm",
         "/v1/ceidg/pokrycie",
         429,
         R"({"kod": "ceidg_firmy"})",
         nullptr,
         nullptr,
         json::object(),
         {{"kod", "ceidg_firmy"}, {"tekst", "Miesięczny limit firm z CEIDG wyczerpany"}},
         false,
         "CEIDG (dekarz): Miesięczny limit firm z CEIDG wyczerpany",
         std::nullopt},
        {"bezpiecznik",
         "/v1/ceidg/pokrycie",
         429,
         R"({"kod": "ceidg_bezpiecznik", "okres": "dzien", "limit": 9, "uzyte": 9, "odnowienie": "jutro"})",
         nullptr,
         nullptr,
         json::object(),
         {{"kod", "ceidg_bezpiecznik"},
          {"tekst", "Limit CEIDG wyczerpany"},
          {"okres", "dzien"},
          {"limit", 9},
          {"uzyte", 9},
          {"odnowienie", "jutro"}},
         false,
         "CEIDG (dekarz): Limit CEIDG wyczerpany",
         std::nullopt},
        {"limit pobierań",
         "/v1/ceidg/pokrycie",
         429,
         R"({"kod": "ceidg_pokrycia"})",
         nullptr,
         nullptr,
         json::object(),
         {{"kod", "ceidg_pokrycia"}, {"tekst", "Za dużo pobierań w toku, poczekaj na ich koniec"}},
         false,
         "CEIDG (dekarz): Za dużo pobierań w toku, poczekaj na ich koniec",
         std::nullopt},
        {"dzienny limit stron",
         "/v1/ceidg",
         429,
         R"({"kod": "ceidg_dzien"})",
         nullptr,
         {{"kod", "61-001"}},
         json::object(),
         nullptr,
         true,
         "CEIDG (dekarz): Limit CEIDG wyczerpany",
         std::nullopt},
        {"limit koła",
         "/v1/ceidg/kolo",
         429,
         R"({"kod": "ceidg_kolo_limit", "blad": "Dość na dziś"})",
         {{"lat", 52.4}, {"lon", 16.9}, {"km", 5}},
         nullptr,
         json::object(),
         nullptr,
         true,
         "CEIDG (dekarz): Dość na dziś",
         std::nullopt},
        {"ogólny błąd",
         "/v1/ceidg",
         404,
         "{}",
         nullptr,
         {{"kod", "61-001"}},
         json::object(),
         {{"kod", "ceidg"},
          {"tekst",
           "CEIDG nie odpowiedział, więc są tylko firmy z mapy: Serwer CEIDG zwrócił błąd "
           "HTTP 404"}},
         false,
         "CEIDG (dekarz): Serwer CEIDG zwrócił błąd HTTP 404",
         std::nullopt},
        {"ogólny błąd przy istniejącym wpisie",
         "/v1/ceidg",
         404,
         "{}",
         nullptr,
         {{"kod", "61-001"}},
         {{"blad_ceidg", {{"kod", "ceidg_pokrycia"}, {"tekst", "stary"}}}},
         {{"kod", "ceidg_pokrycia"}, {"tekst", "stary"}},
         false,
         "CEIDG (dekarz): Serwer CEIDG zwrócił błąd HTTP 404",
         std::nullopt},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        B().x("DELETE FROM licznik");
        zaplecze.dodaj(w.sciezka, w.status, w.cialo);
        // The step writes into the state it is given, so each call gets its own copy and the row
        // stays as written.
        json stan = w.stan;
        serwer::OpcjeCeidg o;
        o.obszar = w.obszar;
        o.filtry = w.filtry;
        o.stan = &stan;
        json wynik = serwer::_z_ceidg(u(), B(), w.obszar.is_null() ? json("Poznań") : json(),
                                      {"dekarz"}, inne, o);
        EXPECT_EQ(wynik, inne);
        // A missing entry is read as null to match the table. In the last row the earlier entry
        // must survive: a general error does not overwrite one that is already there.
        EXPECT_EQ(stan.contains("blad_ceidg") ? stan["blad_ceidg"] : json(), w.blad);
        EXPECT_EQ(stan.value("limit", false), w.limit);
        EXPECT_FALSE(stan.contains("kolo_limit"));
        EXPECT_EQ(linie().back(), w.linia);
        if (w.liczniki) {
            EXPECT_EQ(B().zuzycie("ceidg_firmy_limit"), w.liczniki->first);
            EXPECT_EQ(B().zuzycie("ceidg_firmy_uzyte"), w.liczniki->second);
        }
        // A refused or failed request is not added to the register usage.
        EXPECT_EQ(B().zuzycie("ceidg"), 0);
        // Register-only: the same error is raised after its line.
        std::size_t przed = linie().size();
        zaplecze.dodaj(w.sciezka, w.status, w.cialo);
        json stan2 = w.stan;
        // A fresh state matters here: the first run may have left a company limit in the old one,
        // and such an entry stops the step before it asks the backend, as the next test shows.
        o.stan = &stan2;
        o.tylko = true;
        EXPECT_ANY_THROW(serwer::_z_ceidg(u(), B(), w.obszar.is_null() ? json("Poznań") : json(),
                                          {"dekarz"}, inne, o));
        // Throwing must not skip the journal or write to it twice: exactly one line is added.
        EXPECT_EQ(linie().size(), przed + 1);
        zaplecze.wyczysc();
    }
}

// In these cases the register step gives up before any request: it returns the map companies as
// they are and stays silent in the journal.
TEST_F(Rejestr, WczesniejszeStopyIBrakMiejsca) {
    struct Wiersz {
        const char* nazwa;
        json u_zmiana;
        json stan;
        json obszar;
        json region;
    } wiersze[] = {
        {"rejestr wyłączony", {{"zrodla", {{"ceidg", false}}}}, json::object(), nullptr, "Poznań"},
        {"brak kodów", {{"icp", {{"pkd", json::array()}}}}, json::object(), nullptr, "Poznań"},
        {"limit firm wcześniej",
         json::object(),
         {{"blad_ceidg", {{"kod", "ceidg_firmy"}}}},
         nullptr,
         "Poznań"},
        {"bezpiecznik wcześniej",
         json::object(),
         {{"blad_ceidg", {{"kod", "ceidg_bezpiecznik"}}}},
         nullptr,
         "Poznań"},
        {"ani miejsca, ani koła", json::object(), json::object(), nullptr, nullptr},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        json uu = u();
        // The change is merged into a copy of the settings read anew for each row, so one row's
        // switch does not carry over to the next.
        pelta::ustawienia::_scal(uu, w.u_zmiana);
        json stan = w.stan;
        serwer::OpcjeCeidg o;
        o.stan = &stan;
        std::size_t linii = linie().size();
        EXPECT_EQ(serwer::_z_ceidg(uu, B(), w.region, {"xyz"}, inne, o), inne);
        EXPECT_EQ(linie().size(), linii);
    }
    // Checked once after the loop, as no row may have reached the backend.
    EXPECT_TRUE(zaplecze.zadania().empty());
}

// Takes one set of options through three ways of naming the place: a circle, the town at the
// centre of a circle, and filters alone.
TEST_F(Rejestr, KoloUcieteIMiastoZeSrodka) {
    mapy.nominatim(OdpowiedzHttp::json_({{"lat", "52.4"}, {"lon", "16.9"}, {"name", "Poznań"}}));
    // The answer holds 2 companies while announcing 7 in total and more to come, which is what
    // makes the step report that the circle was cut to the nearest 2.
    zaplecze.dodaj("/v1/ceidg/kolo", 200,
                   tekst::dumps(json{{"firmy", {rejestr("r1", "Alfa"), rejestr("r2", "Beta")}},
                                     {"razem", 7},
                                     {"dalej", true}}));
    json stan = json::object();
    serwer::OpcjeCeidg o;
    o.obszar = {{"lat", 52.4}, {"lon", 16.9}, {"km", 5}};
    o.kolo_maks = 2;
    o.stan = &stan;
    json w = serwer::_z_ceidg(u(), B(), nullptr, {"dekarz"}, json::array(), o);
    EXPECT_EQ(w.size(), 2u);
    // The notice about the cut comes before the merge line, and the whole number 5 for the radius
    // is printed as 5.0.
    EXPECT_EQ(linie(), (std::vector<std::string>{
                           "CEIDG (dekarz): w kole jest więcej firm (7), bierzemy najbliższe 2",
                           "CEIDG (dekarz, koło 5.0 km): 2 firm, duplikaty z innymi źródłami: 0"}));

    // Only date filters: the town at the centre, then the paged path for it.
    zaplecze.dodaj("/v1/ceidg", 200,
                   tekst::dumps(json{{"firmy", {rejestr("r3", "Gamma")}}, {"dalej", false}}));
    // The empty postcode counts as no filter, so only the date is left. The circle is still set,
    // but the search now covers the town found at its centre.
    o.filtry = {{"dataod", "2020-01-01"}, {"kod", ""}};
    w = serwer::_z_ceidg(u(), B(), nullptr, {"dekarz"}, json::array(), o);
    EXPECT_EQ(w.size(), 1u);
    auto l = linie();
    EXPECT_EQ(l[l.size() - 2],
              "CEIDG: miasto ze środka koła na mapie: Poznań (rejestr szuka w całym "
              "mieście, nie w promieniu)");
    EXPECT_EQ(l.back(), "CEIDG (dekarz, Poznań): 1 firm, duplikaty z innymi źródłami: 0");
    // Although a circle is set, results for the whole town are not measured against it, so the
    // company has neither the outside mark nor the waiting mark.
    EXPECT_FALSE(w[0].contains("poza_obszarem") || w[0].contains("do_geo"));

    // A place filter alone: the paged path without a town; the filters stand for the place.
    zaplecze.dodaj("/v1/ceidg", 200,
                   tekst::dumps(json{{"firmy", {rejestr("r4", "Delta")}}, {"dalej", false}}));
    o.obszar = nullptr;
    // With the circle removed and no town given, the postcode is enough to count as a place, and
    // the journal prints the filter where the town would stand.
    o.filtry = {{"kod", "61-001"}};
    w = serwer::_z_ceidg(u(), B(), nullptr, {"dekarz"}, json::array(), o);
    EXPECT_EQ(w.size(), 1u);
    EXPECT_EQ(linie().back(),
              "CEIDG (dekarz, {'kod': '61-001'}): 1 firm, duplikaty z innymi źródłami: 0");
}

// Batches of a running coverage are stored as they arrive. When a later one is refused, the final
// merge with the map companies must recognise those already stored.
TEST_F(Rejestr, PokrycieUpadlePoDwochPartiachNieDublujeFirm) {
    // Builds one unfinished batch of 100 companies: starting at 0 it holds r0 to r99 with cursor
    // 100, starting at 100 it holds r100 to r199 with cursor 200, out of 300.
    auto partia = [](int od) {
        json f = json::array();
        for (int i = od; i < od + 100; ++i)
            f.push_back(rejestr("r" + std::to_string(i), "Dachy " + std::to_string(i)));
        return tekst::dumps(json{{"stan", "trwa"},
                                 {"czesciowe", true},
                                 {"firmy", f},
                                 {"kursor", od + 100},
                                 {"pobrano", od + 100},
                                 {"razem", 300}});
    };
    zaplecze.dodaj("/v1/ceidg/pokrycie", 200, partia(0));
    zaplecze.dodaj("/v1/ceidg/pokrycie", 200, partia(100));
    // The queue is answered in order, so the limit strikes on the third request, after 200
    // companies have been received.
    zaplecze.dodaj("/v1/ceidg/pokrycie", 429, R"({"kod": "ceidg_firmy", "pozostalo_firm": 0})");
    // Map companies without a web domain: one the first batch holds, one of their own.
    mapy.overpass(overpass_odp({wezel(1, "Dachy 5"), wezel(2, "Tylko Mapa", "61-009")}));
    json r = szukaj({{"zrodlo", "osm"}, {"zapytanie", "dekarz"}, {"region", "Poznań"}});
    ASSERT_EQ(r["stan"], "gotowe") << r["opis"];
    // The task still ends as done, since companies were found, and this flag tells that the
    // register part is incomplete.
    EXPECT_EQ(r["czesciowe"], true);
    auto n = B().q("SELECT count(*) n FROM firmy WHERE nazwa='Dachy 5'")[0]["n"];
    EXPECT_EQ(n, 1);
    // Two batches of 100 plus 2 map companies, less Dachy 5, which is in both: 200 + 2 - 1 = 201.
    EXPECT_EQ(B().q("SELECT count(*) n FROM firmy")[0]["n"], 201);
    // The closing count covers only Tylko Mapa; the 200 stored during the coverage are not counted
    // again.
    EXPECT_EQ(r["opis"], "Znaleziono 1, nowych 1 (duplikaty po domenie pominięte)");
}

// A coverage that is first unfinished and paused, then ready. The step must report the progress
// and the pause, ask again and return the finished result.
TEST_F(Rejestr, PokrycieZPostepemIPauza) {
    std::vector<std::string> opisy;
    zaplecze.dodaj("/v1/ceidg/pokrycie", 200,
                   tekst::dumps(json{{"stan", "trwa"},
                                     {"pobrano", 10},
                                     {"razem", 50},
                                     {"czeka_do", (zegar.sciana() + 3600) * 1000}}));
    zaplecze.dodaj("/v1/ceidg/pokrycie", 200, pokrycie_gotowe({rejestr("r1", "Alfa")}));
    serwer::OpcjeCeidg o;
    // Collects each progress text in order, in the place where a task would show it as its
    // description.
    o.opis = [&](const std::string& t) { opisy.push_back(t); };
    json w = serwer::_z_ceidg(u(), B(), "Poznań", {"dekarz"}, json::array(), o);
    EXPECT_EQ(w.size(), 1u);
    ASSERT_EQ(opisy.size(), 3u);
    EXPECT_EQ(opisy[0], "pobrano 10 z 50 firm");
    // The resume time is an hour on: today's time of day, or with the date after midnight.
    EXPECT_EQ(opisy[1].rfind("pobrano 10 z 50 firm, reszta dojdzie ok. ", 0), 0u) << opisy[1];
    const std::string& t = opisy[1];
    ASSERT_GE(t.size(), 5u);
    EXPECT_EQ(t[t.size() - 3], ':') << t;
    // The closing text takes its numbers from the finished answer, not from the 10 of 50 reported
    // earlier.
    EXPECT_EQ(opisy.back(), "pobrano 1 z 1 firm");
    // The backend was asked twice, yet usage grows by one: asking again about the same coverage is
    // not counted as another.
    EXPECT_EQ(B().zuzycie("ceidg"), 1);
    EXPECT_EQ(B().q("SELECT razem FROM pokrycia")[0]["razem"], 1);
}

}  // namespace
