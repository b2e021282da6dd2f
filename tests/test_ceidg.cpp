// The business register client against the scripted fake backend.
#include <gtest/gtest.h>

#include "pelta/zrodla_ceidg.hpp"
#include "tests/test_serwer_gniazda.hpp"
#include "tests/zaplecze_srodowisko.hpp"

namespace {

using namespace zaplecze_test;
using pelta::json;
namespace zr = pelta::zrodla;

// Builds a register answer's company with four defaults, then copies the keys of dalej over them.
// A caller can so replace a default or add a field: {"status", "WYKRESLONY"} turns the active
// company into a struck-off one, and {"email", ...} adds a mailbox.
json rekord(const std::string& id, const std::string& nazwa, json dalej = json::object()) {
    json r{{"ceidg_id", id}, {"nazwa", nazwa}, {"status", "AKTYWNY"}, {"miasto", "Kraków"}};
    for (auto it = dalej.begin(); it != dalej.end(); ++it) r[it.key()] = it.value();
    return r;
}

// The fake backend takes its answers as text, so a JSON body passes through here before it is
// scripted.
std::string d(const json& j) { return pelta::tekst::dumps(j); }

using Ceidg = Zaplecze;

// Path, HTTP status and kod together pick the exception. The code ceidg_firmy gives CeidgLimitFirm
// under 429 but plain CeidgLimit under 503, and a 404 means missing coverage on the pokrycie path
// yet an ordinary error on the list path. A kod outside the CEIDG family, such as tempo, falls
// back to the general HTTP message.
TEST_F(Ceidg, KazdyKodOdmowyMaSwojWyjatek) {
    struct Wiersz {
        const char* nazwa;
        // The same path is used to script the answer and to make the call, so a row cannot be
        // served an answer meant for another endpoint.
        std::string sciezka;
        int status;
        std::string cialo;
        // The expected rodzaj() and the full user-facing what(). For the kolo row the text comes
        // from the answer's own blad field; the other rows get a fixed text or one with the HTTP
        // status.
        std::string rodzaj, tekst;
    } wiersze[] = {
        {"firmy", "/v1/ceidg/pokrycie", 429,
         R"({"kod": "ceidg_firmy", "pozostalo_firm": 12, "potrzeba": 40})", "CeidgLimitFirm",
         "Miesięczny limit firm z CEIDG wyczerpany"},
        {"bezpiecznik", "/v1/ceidg/pokrycie", 429,
         R"({"kod": "ceidg_bezpiecznik", "okres": "dzien"})", "CeidgBezpiecznik",
         "Limit CEIDG wyczerpany"},
        {"kolo", "/v1/ceidg/kolo", 429, R"({"kod": "ceidg_kolo_limit", "blad": "Dość na dziś"})",
         "CeidgKoloLimit", "Dość na dziś"},
        {"pokrycia", "/v1/ceidg/pokrycie", 429, R"({"kod": "ceidg_pokrycia"})",
         "CeidgLimitPokrycia", "Za dużo pobierań w toku, poczekaj na ich koniec"},
        {"inny ceidg", "/v1/ceidg", 429, R"({"kod": "ceidg_dzien"})", "CeidgLimit",
         "Limit CEIDG wyczerpany"},
        {"503 z kodem firm", "/v1/ceidg", 503, R"({"kod": "ceidg_firmy"})", "CeidgLimit",
         "Limit CEIDG wyczerpany"},
        {"tempo", "/v1/ceidg", 429, R"({"kod": "tempo"})", "CeidgBlad",
         "Serwer CEIDG zwrócił błąd HTTP 429"},
        {"404 pokrycie", "/v1/ceidg/pokrycie", 404, "{}", "CeidgBrakPokrycia",
         "Serwer nie zna jeszcze pełnego pokrycia CEIDG"},
        {"404 lista", "/v1/ceidg", 404, "{}", "CeidgBlad", "Serwer CEIDG zwrócił błąd HTTP 404"},
        {"503 html", "/v1/ceidg", 503, "<html>", "CeidgBlad", "Serwer CEIDG zwrócił błąd HTTP 503"},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        serwer.dodaj(w.sciezka, w.status, w.cialo);
        // The handler catches the base class, so one block serves all ten rows; rodzaj() then
        // tells the concrete type. FAIL() returns from the whole body, so a call that does not
        // throw also ends the remaining rows.
        try {
            zr::_ceidg_wolaj(w.sciezka, json{{"x", 1}});
            FAIL();
        } catch (const zr::CeidgBlad& e) {
            EXPECT_EQ(e.rodzaj(), w.rodzaj);
            EXPECT_EQ(std::string(e.what()), w.tekst);
            // The company-limit exception carries figures from the answer: 12 companies left
            // against 40 needed, so a caller can tell how far short it is.
            if (auto* f = dynamic_cast<const zr::CeidgLimitFirm*>(&e)) {
                EXPECT_EQ(f->pozostalo, 12);
                EXPECT_EQ(f->potrzeba, 40);
            }
            // The answer held just okres. The other three keys must still be present as null, so a
            // reader of dane can look them up without checking for them first.
            if (auto* b = dynamic_cast<const zr::CeidgBezpiecznik*>(&e)) {
                EXPECT_EQ(b->dane, (json{{"okres", "dzien"},
                                         {"limit", nullptr},
                                         {"uzyte", nullptr},
                                         {"odnowienie", nullptr}}));
            }
        }
        // Waiting and retrying belong to _ceidg_post. This lower-level call reports a 429 or 503
        // at once, without a pause.
        EXPECT_TRUE(przerwy().empty());
    }
}

// Two counters run side by side in _ceidg_post. A busy database is waited out with pauses that
// grow by the base each time and gives up on the fifth busy answer; a 504 or a lost connection
// gets one retry after 3 s. Neither counter resets or advances the other.
TEST_F(Ceidg, ZajetaBazaCzekaCorazDluzejAAwariaMaJednoPonowienie) {
    // The wait hint is taken as any JSON value, so rows can send a number, text, null or nonsense
    // in ponow_za.
    auto zajeta = [](json p) {
        return atrapa::Odp{503, d(json{{"kod", "baza_zajeta"}, {"ponow_za", p}})};
    };
    // In zerwane the third field makes the exchange fail as a lost connection, so its status of
    // 200 never counts as success.
    const atrapa::Odp ok{200, R"({"firmy": []})"}, e504{504, "{}"}, zerwane{200, "", true};
    struct Wiersz {
        const char* nazwa;
        std::vector<atrapa::Odp> odpowiedzi;
        bool sukces;
        // Expected pauses in seconds, in order. The base is the server's hint held between 1 and
        // 30, or 5 when the hint is missing, zero, not a number or not finite. A hint of 12 gives
        // 12, 24, 36, 48; a hint of 400 becomes 30 and gives 30, 60. In the row with 504 between
        // busy answers the pauses are 3, then 5, because the busy count starts at its own first
        // step.
        std::vector<double> przerwy;
    } wiersze[] = {
        {"12 s pięć razy",
         {zajeta(12), zajeta(12), zajeta(12), zajeta(12), zajeta(12)},
         false,
         {12, 24, 36, 48}},
        {"tekst 7", {zajeta("7"), ok}, true, {7}},
        {"0.2 to 1 s", {zajeta(0.2), ok}, true, {1}},
        {"400 to 30 s", {zajeta(400), zajeta(400), ok}, true, {30, 60}},
        {"brak i zero to 5 s", {zajeta(nullptr), zajeta(0), zajeta("x"), ok}, true, {5, 10, 15}},
        {"nieskonczonosc to 5 s", {zajeta("inf"), zajeta("nan"), ok}, true, {5, 10}},
        {"dwie zajete, 504, sukces",
         {zajeta(nullptr), zajeta(nullptr), e504, ok},
         true,
         {5, 10, 3}},
        {"504, zajeta, 504", {e504, zajeta(nullptr), e504}, false, {3, 5}},
        {"dwa razy brak polaczenia", {zerwane, zerwane}, false, {3}},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // Requests and pauses are both counted per row, so the leftovers of the row before must go
        // from the server and from the clock.
        serwer.wyczysc();
        zegar().zapomnij_sny();
        for (const auto& o : w.odpowiedzi) serwer.dodaj("/v1/ceidg", o);
        bool sukces = true;
        try {
            zr::_ceidg_post(json::object());
        } catch (const zr::CeidgBlad& e) {
            sukces = false;
            // Running out of retries raises the base type, not one of the limit types: a busy
            // server says nothing about a used-up quota.
            EXPECT_EQ(e.rodzaj(), "CeidgBlad");
        }
        EXPECT_EQ(sukces, w.sukces);
        EXPECT_EQ(przerwy(), w.przerwy);
        // As many requests as scripted answers proves both that no answer was left unused and that
        // no extra attempt followed the last one.
        EXPECT_EQ(serwer.zadania().size(), w.odpowiedzi.size());
    }
}

TEST_F(Ceidg, BrakPolaczeniaMowiRodzajAwarii) {
    // A port that was just found free has no listener, so the connection is refused at once and
    // the outcome does not hang on a timeout.
    pelta::zaplecze::_ustaw_serwery({"http://127.0.0.1:" + std::to_string(gniazda::wolny_port())});
    try {
        zr::_ceidg_post(json::object());
        FAIL();
    } catch (const zr::CeidgBlad& e) {
        std::string t = e.what();
        EXPECT_EQ(t, "Brak połączenia z serwerem CEIDG (connection-refused)");
        // The message names the kind of failure but must not show the user the server's address.
        EXPECT_EQ(t.find("127.0.0.1"), std::string::npos) << t;
    }
}

// A register of three list pages of 25 companies; detail answers add an e-mail.
void rejestr(atrapa::Serwer& s) {
    // One handler plays both roles of the list endpoint: a body with szczegoly asks for details of
    // the ids given, any other body asks for a list page.
    s.domyslnie([](const atrapa::Zadanie& z) {
        json b = *pelta::tekst::loads(z.cialo);
        long strona = b["page"];
        json firmy = json::array();
        if (b.contains("szczegoly")) {
            // Details give the company a proper name from its id, whatever the list said. That is
            // how 0-2, blank in the list, ends up with a name.
            for (const auto& id : b["szczegoly"])
                firmy.push_back(rekord(id, "Firma " + id.get<std::string>(),
                                       json{{"email", id.get<std::string>() + "@x.pl"}}));
            return atrapa::Odp{200, d(json{{"firmy", firmy}, {"pozostalo", 80}})};
        }
        // Indexes 0 to 3 are the special cases on each page: details already at hand, suspended,
        // blank name and a bare person name. The other 21 are ordinary active companies.
        for (int i = 0; i < 25; ++i) {
            std::string id = std::to_string(strona) + "-" + std::to_string(i);
            json dalej = json::object();
            if (i == 0) dalej["szczegoly"] = true;
            if (i == 1) dalej["status"] = "ZAWIESZONY";
            if (i == 2) dalej["nazwa"] = " ";
            if (i == 3) dalej["nazwa"] = "Jan Kowalski";
            firmy.push_back(rekord(id, "Firma " + id, dalej));
        }
        // Pages 0 and 1 announce another page and page 2 does not. The remaining quota falls with
        // the page, 90 then 89, while a detail answer says 80, so the value kept at the end shows
        // which answer was read last.
        return atrapa::Odp{
            200, d(json{{"firmy", firmy}, {"dalej", strona < 2}, {"pozostalo", 90 - strona}})};
    });
}

// Follows a search by place through its phases: list pages first, then one detail request paid
// from what the limit leaves, then the merge of both into the result.
TEST_F(Ceidg, SzukaniePoMiejscuPrzechodziStronyISzanujeBudzetSzczegolow) {
    rejestr(serwer);
    json stan = json::object();
    zr::ParametryCeidg p;
    p.miasto = " Kraków ";
    // Two spellings of one code, in lower case and with dots, must fold into a single 4321Z in the
    // request and in the description.
    p.pkd = {"4321z", "43.21.Z"};
    p.limit = 8;
    p.stan = &stan;
    // The filter decides who is worth a detail query, not who is returned. The person-name company
    // has no matching main code, so it gets no details but still appears in the result, without an
    // e-mail.
    p.filtr = zr::wstepny_filtr_ceidg({"4321Z"});
    json wynik = zr::ceidg(p);
    auto z = serwer.zadania("/v1/ceidg");
    ASSERT_EQ(z.size(), 3u);  // two list pages (limit 8: a third of it), one detail request
    EXPECT_EQ(cialo(z[0])["miasto"], "Kraków");
    EXPECT_EQ(cialo(z[0])["pkd"], json::array({"4321Z"}));
    EXPECT_EQ(cialo(z[0])["status"], json::array({"AKTYWNY"}));
    EXPECT_EQ(cialo(z[1])["page"], 1);
    // Budget min(40, 8 - 2) = 6: the first six companies of page 0 without details, the
    // cached, suspended and person-name ones left out.
    EXPECT_EQ(cialo(z[2])["szczegoly"], (json{"0-2", "0-4", "0-5", "0-6", "0-7", "0-8"}));
    // Quota is counted per company and not per HTTP request: 2 list pages plus 6 companies in the
    // single detail request make 8, exactly the limit.
    EXPECT_EQ(stan["zapytan"], 8);
    EXPECT_EQ(stan["pozostalo"], 80);
    ASSERT_EQ(wynik.size(), 47u);  // 2 x 24 active, minus the nameless one (details gave it one)
    EXPECT_EQ(wynik[0]["zrodlo_id"], "0-0");
    EXPECT_EQ(wynik[0]["zapytanie"], "CEIDG: miasto Kraków, PKD 4321Z");
    // The suspended 0-1 is dropped, so 0-2 follows 0-0, carrying the e-mail from its details.
    EXPECT_EQ(wynik[1]["zrodlo_id"], "0-2");
    EXPECT_EQ(wynik[1]["email"], "0-2@x.pl");
    EXPECT_EQ(wynik[2]["nazwa"], "Jan Kowalski");
    EXPECT_TRUE(wynik[2]["email"].is_null());
}

// The checks run before anything is sent: a place, at least one valid code and enough remaining
// quota. The same parameters are mended step by step, so each refusal has a single cause.
TEST_F(Ceidg, SzukanieOdmawiaBezMiejscaKoduAlboZapytan) {
    zr::ParametryCeidg p;
    p.pkd = {"4321Z"};
    // A start date narrows a search but does not stand in for a place.
    p.dataod = "2020-01-01";
    EXPECT_THROW(zr::ceidg(p), pelta::ValueError);
    p.miasto = "Kraków";
    // Without its closing letter the code is invalid, which leaves the search with no code at all.
    p.pkd = {"43.21"};
    EXPECT_THROW(zr::ceidg(p), pelta::ValueError);
    // stan is read as well as written: a remaining quota of 4 from an earlier call is enough to
    // refuse this one with CeidgLimit.
    json stan{{"pozostalo", 4}};
    p.pkd = {"4321Z"};
    p.stan = &stan;
    EXPECT_THROW(zr::ceidg(p), zr::CeidgLimit);
    EXPECT_TRUE(serwer.zadania().empty());
}

// A limit met midway keeps what was already fetched; a limit met on the first page has nothing to
// keep and is thrown to the caller.
TEST_F(Ceidg, LimitNaDrugiejStronieZostawiaPierwsza) {
    // The company is marked as having details, so no detail request follows the list and the two
    // scripted answers are both used by list pages.
    json strona{{"firmy", json::array({rekord("a", "Alfa Serwis", json{{"szczegoly", true}})})},
                {"dalej", true}};
    serwer.dodaj("/v1/ceidg", 200, d(strona));
    serwer.dodaj("/v1/ceidg", 429, R"({"kod": "ceidg_dzien"})");
    zr::ParametryCeidg p;
    p.miasto = "Kraków";
    p.pkd = {"4321Z"};
    json wynik = zr::ceidg(p);
    ASSERT_EQ(wynik.size(), 1u);
    EXPECT_EQ(wynik[0]["nazwa"], "Alfa Serwis");
    // The earlier answers are used up, so this refusal meets the first page of the new call.
    serwer.dodaj("/v1/ceidg", 429, R"({"kod": "ceidg_dzien"})");
    EXPECT_THROW(zr::ceidg(p), zr::CeidgLimit);
}

// Polls one coverage job through its states: in progress, a partial batch, ready with a first
// page, then a second page. Partial companies go out through a callback, and the returned list is
// built from the ready pages alone.
TEST_F(Ceidg, PokrycieMiastaGotowePoTrzecimPytaniu) {
    json partia = json::array();
    for (int i = 0; i < 100; ++i)
        partia.push_back(rekord("p" + std::to_string(i), "Firma " + std::to_string(i)));
    // The job waits for its hourly pool. czeka_do arrives in milliseconds, 1.7e12, and must reach
    // the callback in seconds, 1.7e9.
    serwer.dodaj("/v1/ceidg/pokrycie", 200,
                 d(json{{"stan", "w_toku"},
                        {"pobrano", 10},
                        {"razem", 120},
                        {"czeka_do", 1.7e12},
                        {"powod", "pula_godzinowa"},
                        {"pozostalo_firm", 500}}));
    // The batch brings cursor 7 for later requests. Its null pozostalo_firm must not wipe the 500
    // learnt from the first answer.
    serwer.dodaj("/v1/ceidg/pokrycie", 200,
                 d(json{{"pobrano", 100},
                        {"razem", 120},
                        {"czesciowe", true},
                        {"firmy", partia},
                        {"kursor", 7},
                        {"pozostalo_firm", nullptr}}));
    serwer.dodaj(
        "/v1/ceidg/pokrycie", 200,
        d(json{{"stan", "gotowe"},
               {"razem", 3},
               {"rozliczenie", "K1"},
               {"dalej", true},
               {"firmy", json::array({rekord("a", "Alfa"),
                                      rekord("b", "Beta", json{{"status", "WYKRESLONY"}})})},
               {"limit_firm", 1000}}));
    // The second page repeats id a under another name. The first record seen wins, so "Alfa 2" is
    // dropped.
    serwer.dodaj("/v1/ceidg/pokrycie", 200,
                 d(json{{"firmy", json::array({rekord("c", "Gamma"), rekord("a", "Alfa 2")})},
                        {"dalej", false}}));
    std::vector<std::pair<long long, long long>> postep;
    std::vector<double> czeka;
    std::size_t czesciowych = 0;
    json stan = json::object();
    zr::ParametryPokrycia p;
    p.miasto = "Kraków";
    // Three spellings of one code and a second code, out of order. The request must carry them
    // trimmed, in upper case, without duplicates and sorted.
    p.pkd = json::array({" 4321z ", "4321Z", "43.21.Z", "1234A"});
    p.stan = &stan;
    p.postep = [&](long long a, long long b) { postep.emplace_back(a, b); };
    p.czeka = [&](long long, long long, double t, const std::string& powod) {
        czeka.push_back(t);
        EXPECT_EQ(powod, "pula_godzinowa");
    };
    p.czesciowe = [&](const json& f) { czesciowych += f.size(); };
    json wynik = zr::ceidg_pokrycie(p);

    auto z = serwer.zadania("/v1/ceidg/pokrycie");
    ASSERT_EQ(z.size(), 4u);
    EXPECT_EQ(cialo(z[0])["pkd"], (json{"1234A", "4321Z"}));
    EXPECT_EQ(cialo(z[0])["czesciowe"], true);
    // No cursor has been received yet, so the key is left out of the body altogether.
    EXPECT_FALSE(cialo(z[1]).contains("kursor"));
    EXPECT_EQ(cialo(z[2])["kursor"], 7);
    // Once received, the cursor travels with the following requests, including the one for page 1
    // of the ready result.
    EXPECT_EQ(cialo(z[3])["kursor"], 7);
    EXPECT_EQ(cialo(z[3])["strona"], 1);
    // One pause after the first poll; a full partial batch is followed by the next poll at once.
    EXPECT_EQ(przerwy(), std::vector<double>{10});
    // The last pair uses the ready answer's own total of 3, not the 120 announced while the job
    // ran. The second ready page adds no report.
    EXPECT_EQ(postep,
              (std::vector<std::pair<long long, long long>>{{10, 120}, {100, 120}, {3, 3}}));
    EXPECT_EQ(czeka, std::vector<double>{1.7e9});
    EXPECT_EQ(czesciowych, 100u);
    // stan gathers the latest non-null values across all four answers, and the rozliczenie key
    // that a later settlement call needs.
    EXPECT_EQ(
        stan,
        (json{{"pozostalo_firm", 500}, {"limit_firm", 1000}, {"razem", 3}, {"rozliczenie", "K1"}}));
    // Four records came in the ready pages: the struck-off b and the repeated a fall out. The 100
    // partial companies are not added here.
    ASSERT_EQ(wynik.size(), 2u);
    EXPECT_EQ(wynik[0]["nazwa"], "Alfa");
    EXPECT_EQ(wynik[1]["nazwa"], "Gamma");
    EXPECT_EQ(wynik[1]["zapytanie"], "CEIDG: miasto Kraków, PKD 1234A, 4321Z");
}

// Five failed polls are ridden out and the sixth is thrown. A job that reports its own failure is
// a different matter and ends with a message of its own.
TEST_F(Ceidg, PokrycieZnosiPiecNieudanychPytanAOdstepMaDolnaGranice) {
    for (int i = 0; i < 5; ++i) serwer.dodaj("/v1/ceidg/pokrycie", 400, "{}");
    serwer.dodaj("/v1/ceidg/pokrycie", 200, R"({"stan": "gotowe"})");
    zr::ParametryPokrycia p;
    p.miasto = "Kraków";
    p.pkd = json::array({"4321Z"});
    // An interval of 0 is raised to 1 s, so polling cannot turn into a loop without pauses.
    p.odstep = 0;
    // A ready answer without a firmy list counts as zero companies, not as an error.
    EXPECT_TRUE(zr::ceidg_pokrycie(p).empty());
    EXPECT_EQ(przerwy(), (std::vector<double>{1, 1, 1, 1, 1}));

    serwer.wyczysc();
    for (int i = 0; i < 6; ++i) serwer.dodaj("/v1/ceidg/pokrycie", 400, R"({"blad": "zle"})");
    EXPECT_THROW(zr::ceidg_pokrycie(p), zr::CeidgBlad);
    EXPECT_EQ(serwer.zadania().size(), 6u);

    serwer.wyczysc();
    // The HTTP status is 200 here, so the failure is recognised from stan alone.
    serwer.dodaj("/v1/ceidg/pokrycie", 200, R"({"stan": "blad"})");
    try {
        zr::ceidg_pokrycie(p);
        FAIL();
    } catch (const zr::CeidgBlad& e) {
        EXPECT_STREQ(e.what(), "CEIDG nie odpowiada, spróbuj za kilka minut");
    }
}

// Walks the pages of a circle search until a limit stops it, then checks a refusal on the first
// page, the radius check and the settlement call.
TEST_F(Ceidg, KoloStronamiZKursoremIRozliczenie) {
    serwer.dodaj("/v1/ceidg/kolo", 200,
                 d(json{{"firmy", json::array({rekord("a", "Alfa"), rekord("b", "Beta")})},
                        {"razem", 3},
                        {"dalej", true},
                        {"kursor", "c1"}}));
    // This page has no razem, so the total of 3 from the first page stays in force for the
    // progress report.
    serwer.dodaj("/v1/ceidg/kolo", 200,
                 d(json{{"firmy", json::array({rekord("a", "Alfa"), rekord("c", "Gamma")})},
                        {"dalej", true},
                        {"kursor", 0}}));
    // With three companies already held, the refusal ends the paging quietly and leaves kolo_limit
    // in stan.
    serwer.dodaj("/v1/ceidg/kolo", 429, R"({"kod": "ceidg_kolo_limit"})");
    std::vector<std::pair<long long, long long>> postep;
    json stan = json::object();
    // The centre accepts a number or numeric text. Coordinates are rounded to five places and the
    // radius to one, so 12.345 km is sent, and described, as 12.3.
    json wynik = zr::ceidg_kolo(
        json{{"lat", 50.0614321}, {"lon", "19.93658"}, {"km", 12.345}}, json::array({"4321Z"}),
        zr::KOLO_MAKS_FIRM, [&](long long a, long long b) { postep.emplace_back(a, b); }, &stan);
    ASSERT_EQ(wynik.size(), 3u);
    EXPECT_EQ(wynik[0]["zapytanie"], "CEIDG: koło 12.3 km, PKD 4321Z");
    auto z = serwer.zadania("/v1/ceidg/kolo");
    ASSERT_EQ(z.size(), 3u);
    EXPECT_EQ(cialo(z[0])["lat"], 50.06143);
    EXPECT_EQ(cialo(z[0])["km"], 12.3);
    EXPECT_FALSE(cialo(z[0]).contains("kursor"));
    EXPECT_EQ(cialo(z[1])["kursor"], "c1");
    // The total learnt from page 0 is sent back with the next page, next to the cursor and the
    // page number.
    EXPECT_EQ(cialo(z[1])["razem"], 3);
    EXPECT_EQ(cialo(z[1])["strona"], 1);
    EXPECT_FALSE(cialo(z[2]).contains("kursor"));  // a cursor of 0 is no cursor
    // Duplicates do not count: page 1 brings two records but one new company, so progress goes
    // from 2 to 3. The refused page reports nothing.
    EXPECT_EQ(postep, (std::vector<std::pair<long long, long long>>{{2, 3}, {3, 3}}));
    EXPECT_EQ(stan, (json{{"razem", 3}, {"kolo_limit", true}, {"kolo", true}}));

    serwer.dodaj("/v1/ceidg/kolo", 429, R"({"kod": "ceidg_kolo_limit"})");
    EXPECT_THROW(zr::ceidg_kolo(json{{"lat", 50}, {"lon", 19}, {"km", 5}}, json::array({"4321Z"})),
                 zr::CeidgKoloLimit);
    // A radius of 0.3 km is rejected as invalid input, not raised to a permitted minimum.
    EXPECT_THROW(
        zr::ceidg_kolo(json{{"lat", 50}, {"lon", 19}, {"km", 0.3}}, json::array({"4321Z"})),
        pelta::ValueError);

    serwer.dodaj("/v1/ceidg/pokrycie/rozliczenie", 200,
                 R"({"ok": true, "zwrot": 40, "pozostalo_firm": 900})");
    // A negative count of companies in the area is sent as 0.
    json r = zr::ceidg_rozliczenie("K1", -3);
    EXPECT_EQ(r, (json{{"ok", true}, {"zwrot", 40}, {"pozostalo_firm", 900}}));
    json c = cialo(serwer.zadania("/v1/ceidg/pokrycie/rozliczenie").at(0));
    EXPECT_EQ(c["klucz"], "K1");
    EXPECT_EQ(c["w_obszarze"], 0);
}

// One page holds 120 companies against a cap of 100. The rest are cut, kolo_ucieto records it, and
// the progress total is capped as well, so the caller sees 100 of 100 and not 100 of 5000.
TEST_F(Ceidg, KoloUcinaNaLimicieFirm) {
    json firmy = json::array();
    for (int i = 0; i < 120; ++i)
        firmy.push_back(rekord(std::to_string(i), "F" + std::to_string(i)));
    serwer.dodaj("/v1/ceidg/kolo", 200,
                 d(json{{"firmy", firmy}, {"razem", 5000}, {"dalej", false}}));
    json stan = json::object();
    std::vector<std::pair<long long, long long>> postep;
    json wynik = zr::ceidg_kolo(
        json{{"lat", 50}, {"lon", 19}, {"km", 5}}, json::array({"4321Z"}), 100,
        [&](long long a, long long b) { postep.emplace_back(a, b); }, &stan);
    EXPECT_EQ(wynik.size(), 100u);
    EXPECT_EQ(stan["kolo_ucieto"], true);
    EXPECT_EQ(postep, (std::vector<std::pair<long long, long long>>{{100, 100}}));
}

// Texts are trimmed, the e-mail is lowered, the site gains a scheme and a blank phone becomes
// null. In typy the main code comes first and repeats are dropped: 6201Z with 6910Z, 6201Z, 6910Z
// gives "6201Z,6910Z".
TEST(FirmaZCeidg, MapujeRekordRejestru) {
    json f = zr::firma_z_ceidg(json{{"ceidg_id", " 0a1b2c3d-0000-4000-8000-00000000abcd "},
                                    {"nazwa", " Alfa "},
                                    {"email", " Biuro@Alfa.PL "},
                                    {"www", "alfa.pl"},
                                    {"telefon", "   "},
                                    {"lat", 50.1},
                                    {"lon", 19.9},
                                    {"pkd_glowny", "6201Z"},
                                    {"pkd", json::array({"6910Z", "6201Z", "6910Z"})},
                                    {"status", "AKTYWNY"}},
                               "Q");
    // Comparing the serialised text also fixes the key order and the difference between null and
    // an empty string, as in telefon against nip.
    EXPECT_EQ(
        pelta::tekst::dumps(f),
        R"({"zrodlo": "ceidg", "zrodlo_id": "0a1b2c3d-0000-4000-8000-00000000abcd", "nazwa": "Alfa", )"
        R"("adres": "", "miasto": null, "kraj": "PL", "telefon": null, "www": "https://alfa.pl", )"
        R"("domena": "alfa.pl", "email": "biuro@alfa.pl", )"
        R"("email_zrodlo": "https://dane.biznes.gov.pl/api/ceidg/v3/firma/0a1b2c3d-0000-4000-8000-00000000abcd", )"
        R"("zapytanie": "Q", "typy": "6201Z,6910Z", "lat": 50.1, "lon": 19.9, "geo": "miejscowosc", )"
        R"("nip": "", "kod": ""})");
    // Rows give an incomplete record and check a single output key. Latitude 56 falls outside the
    // accepted area, and text coordinates are not converted here. The source link needs an id: an
    // id with the nip prefix leads to the general search page, and other ids are percent-encoded,
    // so "../x?y" stays one path segment.
    struct Wiersz {
        const char* nazwa;
        json r;
        const char* klucz;
        json oczekiwane;
    } wiersze[] = {
        {"lat na granicy", json{{"lat", 56}, {"lon", 19}}, "geo", nullptr},
        {"lat tekstem", json{{"lat", "50"}, {"lon", 19}}, "lat", nullptr},
        {"email bez domeny", json{{"email", "a@b"}}, "email", nullptr},
        {"email nip", json{{"ceidg_id", "nip:123"}, {"email", "a@b.pl"}}, "email_zrodlo",
         "https://aplikacja.ceidg.gov.pl/ceidg/ceidg.public.ui/search.aspx"},
        {"obce id kodowane", json{{"ceidg_id", "../x?y"}, {"email", "a@b.pl"}}, "email_zrodlo",
         "https://dane.biznes.gov.pl/api/ceidg/v3/firma/..%2Fx%3Fy"},
        {"email bez id", json{{"email", "a@b.pl"}}, "email_zrodlo", nullptr},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(zr::firma_z_ceidg(w.r)[w.klucz], w.oczekiwane);
    }
}

// Values that fail their form are left out without an error: 30001 lacks the dash and 2020-1-01
// lacks a digit. Dates are matched by shape, so 2020-13-01 passes. Empty and null filters give no
// key.
TEST(FiltryCeidg, ZostawiajaTylkoPoprawneWartosci) {
    EXPECT_EQ(zr::_filtry_ceidg(" Kraków ", json::array({"30-001", "30001", " 31-002 "}), "",
                                " krakowski ", nullptr, "2020-1-01", "2020-13-01"),
              (json{{"miasto", "Kraków"},
                    {"kod", {"30-001", "31-002"}},
                    {"powiat", "krakowski"},
                    {"datado", "2020-13-01"}}));
    // Postal codes must come as an array; a comma-separated text is ignored, and with an empty
    // town nothing remains.
    EXPECT_EQ(zr::_filtry_ceidg("", "30-001, 31-002"), json::object());
}

// Two or three capitalised words pass, hyphens included, and a closing "Sc" is tolerated. A single
// word, four words, a digit, an initial or a trade word such as "Zakład" shows it is not a bare
// person name.
TEST(SamoImieNazwisko, RozpoznajeImieINazwisko) {
    struct Wiersz {
        const char* nazwa;
        bool oczekiwane;
    } wiersze[] = {
        {"Jan Kowalski", true},     {"Anna Nowak-Kowalska", true},
        {"Jan Maria Rokita", true}, {"Jan Kowalski Sc", true},
        {"Kowalski", false},        {"Jan Kowalski Adam Nowak", false},
        {"Jan Kowalski2", false},   {"J. Kowalski", false},
        {"Usługi Kowalski", false}, {"Zakład Nowak", false},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(zr::samo_imie_nazwisko(w.nazwa), w.oczekiwane);
    }
    // The filter rejects a company when both hold: its name is a bare person name and its main
    // code is not among the wanted ones. Either one alone lets it through, and the wanted codes
    // are compared in upper case.
    auto f = zr::wstepny_filtr_ceidg({"6201z"});
    EXPECT_TRUE(f(json{{"nazwa", "Jan Kowalski"}, {"pkd_glowny", "6201Z"}}));
    EXPECT_FALSE(f(json{{"nazwa", "Jan Kowalski"}, {"pkd_glowny", "4321Z"}}));
    EXPECT_TRUE(f(json{{"nazwa", "Serwis Kowalski"}, {"pkd_glowny", "4321Z"}}));
}

// Tries the ways a map record can match a register record: the tax number, the normalised name
// with the postal code taken from the address, and one name inside the other. Containment needs
// the same code and a long enough name: "Kowalski" matches, "Nowak" does not.
TEST(ScalCeidgZOsm, UsuwaDublePoNipKluczuIZawieraniu) {
    // Gives a register record its empty fields as explicit nulls, which the merge may then fill;
    // the row's own keys go over them.
    auto reg = [](json r) {
        json f{{"zrodlo", "ceidg"}, {"www", nullptr}, {"telefon", nullptr},
               {"lat", nullptr},    {"lon", nullptr}, {"geo", nullptr}};
        for (auto it = r.begin(); it != r.end(); ++it) f[it.key()] = it.value();
        return f;
    };
    // The tax number is cleaned on the map side alone: "PL 123-456-78-90" finds 1234567890, but
    // dashes in the register's number prevent a match. When two register records share a name key
    // the first takes the duplicate; when they share a tax number the last does.
    struct Wiersz {
        const char* nazwa;
        json rejestr, mapa;
        long duble;
        std::size_t cel;  // register record that took the first duplicate
    } wiersze[] = {
        {"nip z prefiksem", json::array({reg({{"nazwa", "A"}, {"nip", "1234567890"}})}),
         json::array({json{{"nazwa", "B"}, {"nip", "PL 123-456-78-90"}}}), 1, 0},
        {"nip rejestru z kreskami", json::array({reg({{"nazwa", "A"}, {"nip", "123-456-78-90"}})}),
         json::array({json{{"nazwa", "B"}, {"nip", "1234567890"}}}), 0, 0},
        {"klucz i kod mimo formy prawnej",
         json::array({reg({{"nazwa", "Alfa Bud Sp. z o.o."}, {"kod", "30-001"}})}),
         json::array({json{{"nazwa", "ALFA BUD"}, {"adres", "ul. Długa 1, 30-001 Kraków"}}}), 1, 0},
        {"klucz bez kodow", json::array({reg({{"nazwa", "Alfa Bud"}})}),
         json::array({json{{"nazwa", "alfa, bud"}}}), 1, 0},
        {"zawieranie 8 znakow",
         json::array({reg({{"nazwa", "Piekarnia Kowalski"}, {"kod", "30-001"}})}),
         json::array({json{{"nazwa", "Kowalski"}, {"adres", "30-001 Kraków"}}}), 1, 0},
        {"zawieranie 5 znakow", json::array({reg({{"nazwa", "Nowak Serwis"}, {"kod", "30-001"}})}),
         json::array({json{{"nazwa", "Nowak"}, {"adres", "30-001 Kraków"}}}), 0, 0},
        {"inny kod", json::array({reg({{"nazwa", "Piekarnia Kowalski"}, {"kod", "30-001"}})}),
         json::array({json{{"nazwa", "Kowalski"}, {"adres", "31-001 Kraków"}}}), 0, 0},
        {"ten sam klucz: pierwszy",
         json::array(
             {reg({{"nazwa", "Alfa"}, {"nip", "1"}}), reg({{"nazwa", "Alfa"}, {"nip", "2"}})}),
         json::array({json{{"nazwa", "Alfa"}, {"telefon", "1"}}}), 1, 0},
        {"ten sam nip: ostatni",
         json::array({reg({{"nazwa", "A1"}, {"nip", "1234567890"}}),
                      reg({{"nazwa", "A2"}, {"nip", "1234567890"}})}),
         json::array({json{{"nazwa", "X"}, {"nip", "1234567890"}, {"telefon", "1"}}}), 1, 1},
    };
    for (auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // Kept to prove that the merge hands back the remaining map records as a new list and
        // leaves its input as it was.
        json mapa_przed = w.mapa;
        auto [r, zostaja, duble] = zr::scal_ceidg_z_osm(w.rejestr, w.mapa);
        EXPECT_EQ(duble, w.duble);
        EXPECT_EQ(zostaja.size(), w.mapa.size() - static_cast<std::size_t>(w.duble));
        EXPECT_EQ(w.mapa, mapa_przed);
        // The phone is the trace that shows which register record received the data, so cel is
        // checked just where the map record has one.
        if (w.duble && w.mapa[0].contains("telefon")) {
            EXPECT_EQ(r[w.cel]["telefon"], "1");
        }
    }
}

// Plain fields are filled only where the register has none, while the position is replaced as a
// pair, even over an existing one of town accuracy.
TEST(ScalCeidgZOsm, UzupelniaPustePolaIPozycjeTylkoParami) {
    json rejestr = json::array(
        {json{{"nazwa", "Alfa Bud"},
              {"www", "https://alfa.pl"},
              {"telefon", nullptr},
              {"lat", 50.0},
              {"lon", 19.0},
              {"geo", "miejscowosc"}},
         json{{"nazwa", "Beta Bud"}, {"lat", 50.0}, {"lon", 19.0}, {"geo", "miejscowosc"}}});
    // Two map records match the same company. The first supplies the phone "12", so the second's
    // "34" comes too late, but its social links still fill a gap.
    json mapa = json::array(
        {json{{"nazwa", "Alfa Bud"},
              {"www", "https://inna.pl"},
              {"telefon", "12"},
              {"lat", 50.1},
              {"lon", 19.1}},
         json{{"nazwa", "Alfa Bud"}, {"telefon", "34"}, {"social", {{"Facebook", "f"}}}},
         json{{"nazwa", "Beta Bud"}, {"lat", 50.2}}, json{{"nazwa", "Gamma"}}});
    auto [r, zostaja, duble] = zr::scal_ceidg_z_osm(rejestr, mapa);
    // All three matching map records count as duplicates, including the Beta one that had nothing
    // usable to give.
    EXPECT_EQ(duble, 3);
    ASSERT_EQ(zostaja.size(), 1u);
    EXPECT_EQ(zostaja[0]["nazwa"], "Gamma");
    EXPECT_EQ(r[0]["www"], "https://alfa.pl");
    EXPECT_EQ(r[0]["telefon"], "12");
    EXPECT_EQ(r[0]["social"], (json{{"Facebook", "f"}}));
    EXPECT_EQ(r[0]["lat"], 50.1);
    EXPECT_EQ(r[0]["lon"], 19.1);
    // The town-level mark described the old coordinates, so it is cleared along with their
    // replacement.
    EXPECT_TRUE(r[0]["geo"].is_null());
    // A map record with half a position leaves the register record's position whole.
    EXPECT_EQ(r[1]["lat"], 50.0);
    EXPECT_EQ(r[1]["lon"], 19.0);
    EXPECT_EQ(r[1]["geo"], "miejscowosc");
    // With an empty map there is nothing to match, and the count is zero.
    json pusta = json::array();
    EXPECT_EQ(std::get<2>(zr::scal_ceidg_z_osm(rejestr, pusta)), 0);
}

}  // namespace
