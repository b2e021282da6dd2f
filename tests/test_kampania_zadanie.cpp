// The campaign task end to end against local fakes of every outside service: the map services,
// the register and the model behind the fake backend, and company sites reached through the site
// reader's own test seam. The clock is the test clock, so the campaign's pauses take no time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "pelta/analiza_siec.hpp"
#include "pelta/gemini.hpp"
#include "pelta/i18n.hpp"
#include "pelta/konta.hpp"
#include "pelta/serwer/http.hpp"
#include "pelta/serwer/kampania.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wzbogacanie.hpp"
#include "pelta/zrodla_ceidg.hpp"
#include "tests/strony_firm.hpp"
#include "tests/zadania_srodowisko.hpp"
#include "tests/zadanie_serwera.hpp"

namespace {

using namespace zadania_test;
namespace tekst = pelta::tekst;

class Kampania : public Srodowisko {
  protected:
    pelta::testy::StronyFirm strony;
    json rejestr_firm = json::array();

    void SetUp() override {
        Srodowisko::SetUp();
        serwer::_ustaw_analize({});
        pelta::gemini::_zeruj_stan();
        ustawienia({{"klucze", {{"google_places", "AIzaKLUCZ-testowy-42"}}},
                    {"odbiorcy",
                     {{"region", "Poznań"},
                      {"branze", {"Hydraulik", "Stolarz"}},
                      {"min_ocena", 0},
                      {"maks_maili", 3},
                      {"maks_listow", 1}}}});
        // The model by prompt: the research confirms the company, any other prompt writes.
        zaplecze.domyslnie([this](const atrapa::Zadanie& z) {
            if (z.sciezka == "/v1/ceidg/pokrycie")
                return atrapa::Odp{200, pokrycie_gotowe(rejestr_firm)};
            const std::string p = tekst::loads(z.cialo)->value("prompt", "");
            json d = {{"temat", "Krótkie pytanie"}, {"tresc", "Dzień dobry,\n\nTekst."}};
            if (tekst::zaczyna(p, "Research this local business"))
                d = {{"ta_sama_firma", true}, {"opis", "Instalacje"}, {"zamknieta", false}};
            return atrapa::Odp{
                200, tekst::dumps(json{{"tekst", tekst::dumps(d)}, {"zrodla", json::array()}})};
        });
    }
    void TearDown() override {
        Srodowisko::TearDown();
        pelta::gemini::_zeruj_stan();
    }

    json kampania(const json& p = json::object()) {
        return uruchom("kampania", [p](serwer::Zadanie& z, const std::string& pid) {
            serwer::_kampania(z, pid, p);
        });
    }
    std::vector<std::string> pozycje(const std::string& rodzaj) {
        std::vector<std::string> w;
        for (auto& r : B().q("SELECT f.nazwa FROM drafty d JOIN firmy f ON f.id=d.firma_id "
                             "WHERE d.rodzaj=? AND d.status='do_akceptacji' ORDER BY d.id",
                             {rodzaj}))
            w.push_back(r["nazwa"].get<std::string>());
        return w;
    }
    // The model requests whose prompt begins with poczatek.
    std::size_t ile_promptow(std::string_view poczatek) {
        std::size_t n = 0;
        for (const auto& z : zaplecze.zadania("/v1/ai"))
            n += tekst::zaczyna(tekst::loads(z.cialo)->value("prompt", ""), poczatek);
        return n;
    }
};

TEST_F(Kampania, SzukaAnalizujeIWypelniaKolejkeDoLimitow) {
    // Places for the first industry only: its one page takes the last request of headroom, so
    // the second industry asks the map.
    B().ustaw_licznik("places", 897);
    auto hydraulik = [&](const char* id, const char* nazwa, int nr, const std::string& host) {
        json m = miejsce(id, nazwa, "ul. Polna " + std::to_string(nr) + ", 61-001 Poznań, Polska",
                         host.empty() ? "" : strony.www(host));
        m["types"] = {"plumber"};
        return m;
    };
    mapy.places(places_odp({hydraulik("p1", "Hydro Jeden", 1, "hydro-1.pl"),
                            hydraulik("p2", "Hydro Dwa", 2, "hydro-2.pl"),
                            hydraulik("p3", "Hydro Trzy", 3, "hydro-3.pl"),
                            hydraulik("p4", "Hydro Bez Strony", 4, "")}));
    auto stolarz = [&](int id, const char* nazwa, const std::string& host) {
        json w = wezel(id, nazwa, "61-001", strony.www(host));
        w["tags"]["craft"] = "carpenter";
        return w;
    };
    mapy.overpass(overpass_odp({stolarz(11, "Stolarz Jeden", "stolarz-1.pl"),
                                stolarz(12, "Stolarz Dwa", "stolarz-2.pl")}));
    rejestr_firm = {rejestr("r1", "Dachy Rejestr")};

    json r = kampania();
    ASSERT_EQ(r["stan"], "gotowe") << r["opis"];
    EXPECT_EQ(mapy.ile("places"), 1u);
    EXPECT_EQ(mapy.ile("overpass"), 1u);
    EXPECT_EQ(B().zuzycie("places"), 898);
    EXPECT_EQ(B().zuzycie("osm"), 1);
    EXPECT_EQ(zaplecze.zadania("/v1/ceidg/pokrycie").size(), 2u) << "once per industry";
    EXPECT_EQ(nazwy_firm().size(), 7u);
    // Equal scores: the two industries take turns; caps of three mails and one letter, the
    // letter to the better-scored of the two companies that have only a postal address.
    EXPECT_EQ(pozycje("mail"),
              (std::vector<std::string>{"Hydro Jeden", "Stolarz Jeden", "Hydro Dwa"}));
    EXPECT_EQ(pozycje("list"), std::vector<std::string>{"Hydro Bez Strony"});
    for (auto& f : B().q("SELECT nazwa, analiza FROM firmy WHERE status='draft'"))
        EXPECT_EQ((*tekst::loads(f["analiza"].get<std::string>()))["research"]["opis"],
                  "Instalacje")
            << f["nazwa"];
    EXPECT_EQ(ile_promptow("Research this local business"), 4u);
    EXPECT_EQ(zaplecze.zadania("/v1/ai").size(), 8u);

    const std::vector<std::string> opis_tl = {
        "Gotowe: 3 maile do zatwierdzenia",
        "",
        ".",
        " ",
        "Listy do druku: 1 (firmy bez e-maila, tylko z adresem pocztowym).",
        " ",
        "Firmy z e-mailem: 5, tylko z adresem pocztowym (list): 2.",
        " ",
        "Firm z kontaktem (e-mail albo adres do listu): 7 z 7 wszystkich.",
        " ",
        "Resztę firm program wzbogaca w tle: szuka kontaktów i dopisuje treść do maili do "
        "zatwierdzenia (postęp na ekranie Szukaj).",
        " ",
        serwer::UWAGA_CEIDG};
    EXPECT_EQ(r["opis_tl"], json(opis_tl));
    std::string razem;
    for (const auto& f : opis_tl) razem += f;
    EXPECT_EQ(r["opis"], razem);
    EXPECT_EQ(r["etap"], "tresci");
    EXPECT_EQ(r["ostrzezenia"], json::array());
    EXPECT_EQ(r["z"], 4);
    EXPECT_EQ(r["postep"], 4);
    EXPECT_EQ(r["ceidg_zapytan"], 0);
    EXPECT_FALSE(r.contains("limit"));
    EXPECT_EQ(
        dziennik("kampania"),
        (std::vector<json>{"Kampania rozpoczęta", "gotowe: " + pelta::i18n::zapisz_opis(opis_tl)}));
    pelta::i18n::ustaw(std::string_view("en"));
    EXPECT_TRUE(tekst::zaczyna(pelta::i18n::rozwin(r["opis_tl"]),
                               "Done: 3 mails to approve. Letters to print: 1 "))
        << pelta::i18n::rozwin(r["opis_tl"]);
    pelta::i18n::ustaw(std::string_view("pl"));
    // The batch ordered from the worker (three mails and one letter), all four counted.
    EXPECT_EQ(B().stale(pelta::wzbogacanie::ZLECONO), 4);
    EXPECT_EQ(B().stale(pelta::wzbogacanie::PRZYGOTOWANO), 4);
    EXPECT_EQ(zegar.sny(), std::vector<double>{serwer::PRZERWA_BRANZ});

    // A repeat of the map search: the same client search, no Places, no register, no pause and
    // no new batch; the queue fills from the companies already analysed.
    const auto szukanie = B().biezace_szukanie();
    zegar.zapomnij_sny();
    r = kampania({{"ponow", "osm"}});
    ASSERT_EQ(r["stan"], "gotowe") << r["opis"];
    EXPECT_EQ(B().biezace_szukanie(), szukanie);
    EXPECT_EQ(mapy.ile("places"), 1u);
    EXPECT_EQ(mapy.ile("overpass"), 3u);
    EXPECT_EQ(zaplecze.zadania("/v1/ceidg/pokrycie").size(), 2u);
    EXPECT_TRUE(zegar.sny().empty());
    EXPECT_EQ(B().stale(pelta::wzbogacanie::ZLECONO), 4);
    EXPECT_EQ(B().stale(pelta::wzbogacanie::PRZYGOTOWANO), 7);
    EXPECT_EQ(pozycje("mail"),
              (std::vector<std::string>{"Hydro Jeden", "Stolarz Jeden", "Hydro Dwa", "Hydro Trzy",
                                        "Stolarz Dwa"}));
    EXPECT_EQ(ile_promptow("Research this local business"), 7u) << "each company researched once";
    EXPECT_EQ(pozycje("list"), (std::vector<std::string>{"Hydro Bez Strony", "Dachy Rejestr"}));
    EXPECT_EQ(r["opis_tl"],
              json({"Gotowe: 2 maile do zatwierdzenia", "", ".", " ",
                    "Listy do druku: 1 (firmy bez e-maila, tylko z adresem pocztowym)."}));
}

// Companies already analysed, each researched by the fake model when its turn comes: a closed
// one, one the research cannot confirm, and two good ones, the model's pack running out after
// the first mail.
TEST_F(Kampania, ZamknietaNiepotwierdzonaIKoniecPakietu) {
    ustawienia({{"odbiorcy", {{"maks_maili", 10}}}});
    for (auto [nazwa, ocena] :
         {std::pair{"Zamknieta", 90}, {"Obca", 80}, {"Dobra Jeden", 70}, {"Dobra Dwa", 60}}) {
        const std::string dom = tekst::lower(tekst::zamien(nazwa, " ", "-")) + ".pl";
        auto id = B().x(
            "INSERT INTO firmy(nazwa, www, domena, kraj, status, ocena, analiza) VALUES "
            "(?,?,?,'PL','analizowana',?,'{}')",
            {nazwa, "https://" + dom, dom, ocena});
        B().x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES (?,?,?,?)",
              {id, "Jan Kos", "właściciel", "jan@" + dom});
    }
    zaplecze.domyslnie([](const atrapa::Zadanie& z) {
        if (z.sciezka == "/v1/ceidg/pokrycie") return atrapa::Odp{200, pokrycie_gotowe({})};
        const std::string p = tekst::loads(z.cialo)->value("prompt", "");
        json d = {{"temat", "Temat"}, {"tresc", "Dzień dobry,\n\nTekst."}};
        json odp = json::object();
        if (tekst::zaczyna(p, "Research this local business"))
            d = {{"ta_sama_firma", p.find("Obca") == std::string::npos},
                 {"zamknieta", p.find("Zamknieta") != std::string::npos}};
        else
            odp["saldo"] = {{"wiadomosci", {{"zostalo", 0}}}};
        odp["tekst"] = tekst::dumps(d);
        return atrapa::Odp{200, tekst::dumps(odp)};
    });
    json r = kampania();
    ASSERT_EQ(r["stan"], "gotowe") << r["opis"];
    EXPECT_EQ(pozycje("mail"), std::vector<std::string>{"Dobra Jeden"});
    EXPECT_EQ(r["limit"], "pakiet_wiadomosci");
    EXPECT_EQ(r["opis"], "Wiadomości w pakiecie wyczerpane");
    EXPECT_FALSE(r.contains("opis_tl"));
    EXPECT_EQ(r["postep"], 4);
    EXPECT_EQ(r["z"], 4);
    EXPECT_EQ(B().q("SELECT status FROM firmy WHERE nazwa='Zamknieta'")[0]["status"], "odrzucona");
    EXPECT_EQ(B().q("SELECT status FROM firmy WHERE nazwa='Obca'")[0]["status"], "analizowana");
    EXPECT_EQ(dziennik("research"),
              (std::vector<json>{
                  "Zamknieta: według sprawdzenia w sieci firma jest zamknięta, pominięta",
                  "Obca: nie udało się potwierdzić firmy w sieci, mail czeka na ręczny wybór w "
                  "bazie firm"}));
    EXPECT_EQ(
        dziennik("kampania"),
        (std::vector<json>{"Kampania rozpoczęta", "gotowe: Wiadomości w pakiecie wyczerpane"}));
    EXPECT_EQ(zaplecze.zadania("/v1/ai").size(), 4u) << "three researches and one mail";
}

// The request refusals of the campaign itself (the record ends in "błąd", nothing stored) and
// the route's: the session gate and a second heavy task of the profile.
TEST_F(Kampania, OdmowyZadaniaITrasy) {
    struct Wiersz {
        const char* nazwa;
        json odbiorcy;
        const char* opis;
    };
    const Wiersz wiersze[] = {
        {"bez miasta i koła",
         {{"region", "  "}, {"obszar", nullptr}},
         "ValueError: Podaj miasto albo region"},
        {"koło spoza zakresu",
         {{"region", ""}, {"obszar", {{"lat", 52.4}, {"lon", 16.9}, {"km", 500}}}},
         "ValueError: Podaj miasto albo region"},
        {"bez branż",
         {{"region", "Poznań"}, {"branze", json::array()}, {"wlasne", ""}},
         "ValueError: Wybierz co najmniej jedną branżę albo wpisz własną"},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        ustawienia({{"odbiorcy", w.odbiorcy}});
        json r = kampania();
        EXPECT_EQ(r["stan"], "błąd");
        EXPECT_EQ(r["opis"], w.opis);
        EXPECT_FALSE(r.contains("ostrzezenia"));
        EXPECT_EQ(B().biezace_szukanie(), std::nullopt);
        EXPECT_EQ(mapy.zadania().size(), 0u);
    }

    ustawienia({{"odbiorcy", {{"region", "Poznań"}, {"branze", {"Hydraulik"}}}}});
    auto post = [](const std::string& cialo, bool sesja) {
        return pelta::testy::zadanie_serwera("POST", "/api/kampania", cialo, sesja);
    };
    const std::size_t zadan = serwer::zadania().size();
    EXPECT_EQ(post("{}", false).status, 401);
    EXPECT_EQ(serwer::zadania().size(), zadan);
    mapy.wstrzymaj_places();
    auto w = post("[1, 2]", true);
    ASSERT_EQ(w.status, 200) << w.cialo;
    const std::string id = json::parse(w.cialo)["zadanie"].get<std::string>();
    while (mapy.ile("places") == 0) std::this_thread::yield();
    w = post(R"({"ponow": "osm"})", true);
    EXPECT_EQ(w.status, 400);
    EXPECT_EQ(json::parse(w.cialo)["blad"],
              "Program jeszcze pracuje nad poprzednim zadaniem. Poczekaj, aż się skończy.");
    mapy.pusc();
    serwer::_czekaj_na_koniec(id);
    const json r = serwer::_zadanie(id)->migawka();
    EXPECT_EQ(r["typ"], "kampania");
    EXPECT_EQ(r["stan"], "gotowe") << r["opis"];
    EXPECT_EQ(serwer::zadania().size(), zadan + 1);
}

// The map search of each industry: attempts and when the map is given up, the warnings with their
// repeat offer (one per kind, the first text kept), and the closing journal line instead of the
// warning when the register brought companies.
TEST_F(Kampania, MapaPonawiaPoddajeSieIOstrzega) {
    const std::string NIE_ODPOWIADA = "Mapa OpenStreetMap nie odpowiada, spróbuj za kilka minut";
    const json czesciowa = {{"remark", "runtime error: Query timed out"},
                            {"elements", {wezel(21, "Elektro Mapa")}}};
    struct Wiersz {
        const char* nazwa;
        bool rejestr;
        OdpowiedzHttp mapa;
        json rejestr_firm;
        std::vector<std::string> proby;  // industries named by the attempt lines, in order
        json ostrzezenia;
        std::vector<std::string> koniec;  // the closing map line, when written
        long przerw;                      // at least this many 20 s waits
    };
    const Wiersz wiersze[] = {
        {"bez rejestru: dwie branże po trzy próby",
         false,
         {500, {}, "{}"},
         json::array(),
         {"Hydraulik, próba 1/3", "Hydraulik, próba 2/3", "Hydraulik, próba 3/3",
          "Stolarz, próba 1/3", "Stolarz, próba 2/3", "Stolarz, próba 3/3"},
         {{{"kod", "osm"}, {"tekst", NIE_ODPOWIADA}, {"ponow", "osm"}}},
         {},
         4},
        {"z rejestrem: jedna próba i koniec mapy",
         true,
         {500, {}, "{}"},
         {rejestr("r1", "Dachy Rejestr")},
         {"Hydraulik, próba 1/1"},
         json::array(),
         {"Mapa nie odpowiedziała dla branż: Hydraulik (reszta wyników jest)"},
         0},
        {"odpowiedź częściowa",
         false,
         OdpowiedzHttp::json_(czesciowa),
         json::array(),
         {},
         {{{"kod", "osm_czesciowo"},
           {"tekst", serwer::KOMUNIKAT_MAPA_CZESCIOWO},
           {"ponow", "osm"}}},
         {},
         0},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        for (const char* t : {"kontakty", "firmy", "dziennik"})
            B().x(std::string("DELETE FROM ") + t);
        ustawienia({{"klucze", {{"google_places", ""}}},
                    {"zrodla", {{"ceidg", w.rejestr}}},
                    {"odbiorcy", {{"branze", {"Hydraulik", "Stolarz", "Elektryk"}}}}});
        mapy.overpass(w.mapa);
        rejestr_firm = w.rejestr_firm;
        zegar.zapomnij_sny();
        const json r = kampania();
        ASSERT_EQ(r["stan"], "gotowe") << r["opis"];
        EXPECT_EQ(r["ostrzezenia"], w.ostrzezenia);
        std::vector<std::string> proby, koniec, czesciowo;
        for (const auto& l : dziennik("szukaj")) {
            const std::string t = l.get<std::string>();
            if (tekst::zaczyna(t, NIE_ODPOWIADA + " (")) {
                proby.push_back(
                    t.substr(NIE_ODPOWIADA.size() + 2, t.find(';') - NIE_ODPOWIADA.size() - 2));
                EXPECT_NE(t.find("; HTTPError"), std::string::npos) << t;
            }
            if (tekst::zaczyna(t, "Mapa nie odpowiedziała")) koniec.push_back(t);
            if (tekst::zaczyna(t, serwer::KOMUNIKAT_MAPA_CZESCIOWO)) czesciowo.push_back(t);
        }
        EXPECT_EQ(proby, w.proby);
        EXPECT_EQ(koniec, w.koniec);
        if (!w.ostrzezenia.empty() && w.ostrzezenia[0]["kod"] == "osm_czesciowo") {
            EXPECT_EQ(czesciowo.size(), 3u) << "a journal line per industry, one warning";
        }
        // The campaign's own pauses: 2 s between industries, 20 s between attempts.
        const auto sny = zegar.sny();
        EXPECT_EQ(std::count(sny.begin(), sny.end(), serwer::PRZERWA_BRANZ), 2);
        EXPECT_GE(std::count(sny.begin(), sny.end(), serwer::OSM_PRZERWA_BRANZY), w.przerw);
    }
}

// Mails missing after the candidate choice: the model's contact search runs for good companies
// without a site or mailbox until the mail count is reached. A found address joins as a mail
// even when it cannot pass the address rules; its draft is then refused and journaled.
TEST_F(Kampania, SzukanieKontaktuDoLiczbyMaili) {
    ustawienia({{"odbiorcy", {{"maks_maili", 2}, {"listy_do_druku", false}}}});
    auto firma = [&](const std::string& nazwa, int ocena, const std::string& email) {
        auto id = B().x(
            "INSERT INTO firmy(nazwa, miasto, kraj, status, ocena, analiza) VALUES "
            "(?,'Poznań','PL','analizowana',?,?)",
            {nazwa, ocena, R"({"dostep": "brak strony", "research": {"ta_sama_firma": true}})"});
        if (!email.empty())
            B().x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES (?,?,?,?)",
                  {id, "Jan Kos", "właściciel", email});
    };
    firma("Dobra Firma", 70, "jan@dobra-firma.pl");
    firma("Stolarz Kos", 60, "");
    firma("Stolarz Lis", 50, "");
    // The address the search will find was written to already, for another company.
    auto inna = B().x("INSERT INTO firmy(nazwa, status) VALUES ('Inna', 'wyslana')");
    B().x(
        "INSERT INTO drafty(firma_id, do_email, status, wyslano) VALUES (?, "
        "'stolarz.kos@gmail.com', 'wyslany', '2025-12-01T10:00:00')",
        {inna});
    zaplecze.domyslnie([](const atrapa::Zadanie& z) {
        if (z.sciezka == "/v1/ceidg/pokrycie") return atrapa::Odp{200, pokrycie_gotowe({})};
        const std::string p = tekst::loads(z.cialo)->value("prompt", "");
        json d = {{"temat", "Temat"}, {"tresc", "Dzień dobry,\n\nTekst."}};
        if (tekst::zaczyna(p, "Find public contact details"))
            d = {{"ta_sama_firma", true},
                 {"nazwa", "Stolarz Kos"},
                 {"miasto", "Poznań"},
                 {"email", "stolarz.kos@gmail.com"},
                 {"email_zrodlo", "https://katalog.pl/kos"},
                 {"email_cytat", "Kontakt: stolarz.kos@gmail.com"}};
        return atrapa::Odp{
            200, tekst::dumps(json{
                     {"tekst", tekst::dumps(d)},
                     {"zrodla", {{{"tytul", "Katalog"}, {"url", "https://katalog.pl/kos"}}}}})};
    });
    const json r = kampania();
    ASSERT_EQ(r["stan"], "gotowe") << r["opis"];
    EXPECT_EQ(ile_promptow("Find public contact details"), 1u)
        << "the second mail was found, so Stolarz Lis is not searched";
    EXPECT_EQ(B().q("SELECT email FROM kontakty WHERE email LIKE 'stolarz%'").size(), 1u);
    EXPECT_EQ(pozycje("mail"), std::vector<std::string>{"Dobra Firma"});
    const auto maile = dziennik("maile");
    ASSERT_EQ(maile.size(), 1u);
    // The refusal begins with the company's name: the line names it once.
    EXPECT_TRUE(tekst::zaczyna(maile[0].get<std::string>(),
                               "Stolarz Kos: pominięta, adres stolarz.kos@gmail.com "))
        << maile[0];
    EXPECT_EQ(r["etap"], "tresci");
    EXPECT_EQ(r["z"], 2);
    EXPECT_EQ(r["opis_tl"][0], "Gotowe: 1 mail do zatwierdzenia");
    EXPECT_EQ(r["opis_tl"][1], "") << "the chosen list was not empty";
}

// The register step of each industry: a used-up daily limit is warned about and journaled once
// and the later industries leave the register alone; a failing register becomes one warning and
// is asked again for the next industry.
TEST_F(Kampania, RejestrOstrzegaRazIOszczedzaLimit) {
    struct Wiersz {
        const char* nazwa;
        atrapa::Odp odpowiedz;
        std::vector<std::string> pytane;  // industries the register was asked for
        json ostrzezenia;
        std::size_t linii_limitu;
    };
    const Wiersz wiersze[] = {
        {"limit dzienny w pierwszej branży",
         {429,
          R"x({"kod": "ceidg_limit", "blad": "Limit CEIDG na dziś wyczerpany (wraca o północy)"})x"},
         {"Hydraulik"},
         {{{"kod", "ceidg_limit"}, {"tekst", pelta::zrodla::KOMUNIKAT_LIMIT_CEIDG}}},
         1},
        {"rejestr nie odpowiada",
         {500, "{}"},
         {"Hydraulik", "Stolarz", "Elektryk"},
         {{{"kod", "ceidg"},
           {"tekst",
            "CEIDG nie odpowiedział, więc są tylko firmy z mapy: Serwer CEIDG zwrócił błąd HTTP "
            "500"}}},
         0},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        B().x("DELETE FROM dziennik");
        zaplecze.wyczysc();
        ustawienia({{"klucze", {{"google_places", ""}}},
                    {"odbiorcy", {{"branze", {"Hydraulik", "Stolarz", "Elektryk"}}}}});
        const atrapa::Odp odp = w.odpowiedz;
        zaplecze.domyslnie([odp](const atrapa::Zadanie&) { return odp; });
        const json r = kampania();
        ASSERT_EQ(r["stan"], "gotowe") << r["opis"];
        EXPECT_EQ(r["ostrzezenia"], w.ostrzezenia);
        const auto linie = dziennik("szukaj");
        std::vector<std::string> pytane;
        for (const auto& l : linie) {
            const std::string t = l.get<std::string>();
            if (tekst::zaczyna(t, "CEIDG (")) pytane.push_back(t.substr(7, t.find(',') - 7));
        }
        EXPECT_EQ(pytane, w.pytane);
        EXPECT_EQ(
            std::count(linie.begin(), linie.end(), json(pelta::zrodla::KOMUNIKAT_LIMIT_CEIDG)),
            static_cast<long>(w.linii_limitu));
    }
}

// The summary when nothing reaches the threshold: the note of the first sentence follows the
// letter switch, the background sentence the enrichment switch; older unanalysed companies join
// the run and are counted.
TEST_F(Kampania, PodsumowanieBezKandydatow) {
    struct Wiersz {
        const char* nazwa;
        bool listy, w_tle;
        std::vector<std::string> opis_tl;
    };
    const std::string TLO =
        "Resztę firm program wzbogaca w tle: szuka kontaktów i dopisuje treść do maili do "
        "zatwierdzenia (postęp na ekranie Szukaj).";
    const Wiersz wiersze[] = {
        {"listy i tło włączone",
         true,
         true,
         {"Gotowe: 0 maili do zatwierdzenia", " (brak nowych firm z kontaktem powyżej progu oceny)",
          ".", " ", "Firmy z e-mailem: 0, tylko z adresem pocztowym (list): 1.", " ",
          "Firm z kontaktem (e-mail albo adres do listu): 1 z 2 wszystkich.", " ", TLO, " ",
          "Pominięte firmy bez kontaktu (bez e-maila, strony i adresu): 1."}},
        {"listy i tło wyłączone",
         false,
         false,
         {"Gotowe: 0 maili do zatwierdzenia", " (brak nowych firm z e-mailem powyżej progu oceny)",
          ".", " ", "Firmy z e-mailem: 0, tylko z adresem pocztowym (list): 1.", " ",
          "Firm z kontaktem (e-mail albo adres do listu): 1 z 2 wszystkich.", " ",
          "Pominięte firmy bez kontaktu (bez e-maila, strony i adresu): 1."}},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        B().x("DELETE FROM firmy");
        B().x("INSERT INTO firmy(nazwa, kraj) VALUES ('Pusta', 'PL')");
        B().x(
            "INSERT INTO firmy(nazwa, adres, miasto, kraj) VALUES "
            "('Z Adresem', 'ul. Polna 3, 61-001 Poznań', 'Poznań', 'PL')");
        ustawienia({{"odbiorcy", {{"min_ocena", 100}, {"listy_do_druku", w.listy}}},
                    {"research", {{"wzbogacaj_w_tle", w.w_tle}}}});
        const json r = kampania();
        ASSERT_EQ(r["stan"], "gotowe") << r["opis"];
        EXPECT_EQ(r["opis_tl"], json(w.opis_tl));
        EXPECT_EQ(r["z"], 0);
        EXPECT_EQ(r["etap"], "strony") << "no contact search and no message loop ran";
    }
}

// A circle campaign whose run holds companies its analysis rejected, each with a postal address
// and a mailbox on its site: the summary's reachable counts leave them out, while "of all" counts
// every company of the run. A company rejected before the run (outside the circle) is no company
// of the run at all.
TEST_F(Kampania, PodsumowanieKolaPomijaFirmyOdrzucone) {
    B().x("DELETE FROM firmy");
    auto firma = [&](const std::string& nazwa, const json& adres, const json& www, bool skrzynka) {
        const std::string dom = tekst::lower(nazwa) + ".pl";
        const json fid = B().x(
            "INSERT INTO firmy(nazwa, domena, www, adres, miasto, kraj) VALUES (?,?,?,?,?,'PL')",
            {nazwa, dom, www, adres, adres.is_null() ? json() : json("Gniezno")});
        if (skrzynka)
            B().x(
                "INSERT INTO kontakty(firma_id, rola, email, zweryfikowano) VALUES "
                "(?, 'adres ogólny', ?, '2026-01-05')",
                {fid, "biuro@" + dom});
        return fid;
    };
    const std::string adres = "ul. Leśna 1, 62-200 Gniezno";
    firma("Listowa", adres, nullptr, false);
    firma("Mailowa", nullptr, nullptr, true);
    // Their sites name the word the profile rejects, and no word of its industry.
    for (const char* n : {"DalekaMail", "DalekaMailDwa", "DalekaList"})
        firma(n, adres, strony.www(tekst::lower(n) + ".pl"), std::string(n) != "DalekaList");
    const json stara = firma("StaraDaleka", adres, nullptr, true);
    B().x(
        "UPDATE firmy SET status='odrzucona', powod='poza wybranym obszarem (31.2 km)' WHERE id=?",
        {stara});
    ustawienia({{"icp", {{"slowa_negatywne", {"daleka"}}, {"slowa_pozytywne", json::array()}}},
                {"odbiorcy",
                 {{"region", ""},
                  {"branze", {"Elektryk"}},
                  {"obszar", {{"lat", 52.4}, {"lon", 16.9}, {"km", 5}}},
                  {"min_ocena", 100}}}});
    const json r = kampania();
    ASSERT_EQ(r["stan"], "gotowe") << r["opis"];
    EXPECT_EQ(B().ile("SELECT count(*) n FROM firmy WHERE status='odrzucona' AND nazwa LIKE "
                      "'Daleka%'"),
              3);
    EXPECT_TRUE(B().q("SELECT analiza FROM firmy WHERE id=?", {stara})[0]["analiza"].is_null());
    const json& opis = r["opis_tl"];
    EXPECT_NE(std::find(opis.begin(), opis.end(),
                        "Firmy z e-mailem: 1, tylko z adresem pocztowym (list): 1."),
              opis.end())
        << opis.dump(1);
    EXPECT_NE(std::find(opis.begin(), opis.end(),
                        "Firm z kontaktem (e-mail albo adres do listu): 2 z 5 wszystkich."),
              opis.end())
        << opis.dump(1);
}

// The number of messages ordered replaces both caps and bounds the whole list; without it the
// mail and letter caps apply and the batch is their sum (letters only when switched on).
TEST_F(Kampania, LiczbaWiadomosciIZlecenie) {
    struct Wiersz {
        const char* nazwa;
        json odbiorcy;
        std::size_t maili, listow;
        long long zlecono;
    };
    const Wiersz wiersze[] = {
        {"trzy wiadomości", {{"ile_wiadomosci", 3}}, 3, 0, 3},
        {"pięć wiadomości", {{"ile_wiadomosci", 5}}, 4, 1, 5},
        {"pięć bez listów", {{"ile_wiadomosci", 5}, {"listy_do_druku", false}}, 4, 0, 5},
        {"limity 2 i 2",
         {{"ile_wiadomosci", nullptr}, {"maks_maili", 2}, {"maks_listow", 2}},
         2,
         2,
         4},
        {"limity 2 i 2 bez listów",
         {{"ile_wiadomosci", nullptr},
          {"maks_maili", 2},
          {"maks_listow", 2},
          {"listy_do_druku", false}},
         2,
         0,
         2},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        for (const char* t : {"drafty", "kontakty", "firmy", "licznik"})
            B().x(std::string("DELETE FROM ") + t);
        for (int i = 1; i <= 7; ++i) {
            const std::string nazwa = "Firma " + std::to_string(i);
            auto id = B().x(
                "INSERT INTO firmy(nazwa, adres, miasto, kraj, status, ocena, analiza) VALUES "
                "(?,?,'Poznań','PL','analizowana',50,'{}')",
                {nazwa, "ul. Polna " + std::to_string(i) + ", 61-001 Poznań"});
            if (i <= 4)
                B().x(
                    "INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES "
                    "(?,'Jan Kos','właściciel',?)",
                    {id, "jan@firma-" + std::to_string(i) + ".pl"});
        }
        // Stored settings merge: every row names the letter switch, letters on unless it says.
        json o = {{"min_ocena", 40}, {"listy_do_druku", true}};
        o.update(w.odbiorcy);
        ustawienia({{"odbiorcy", o}});
        const json r = kampania();
        ASSERT_EQ(r["stan"], "gotowe") << r["opis"];
        EXPECT_EQ(pozycje("mail").size(), w.maili);
        EXPECT_EQ(pozycje("list").size(), w.listow);
        EXPECT_EQ(B().stale(pelta::wzbogacanie::ZLECONO), w.zlecono);
    }
}

// A campaign started while the worker writes for one of its companies (the worker's model call
// held by the fake until the campaign asks for that company's text, then answered first): the
// company gets one item, the order of 3 gives 3 items with 3 counted, and the summary counts only
// the campaign's own items.
TEST_F(Kampania, KampaniaIWorkerLiczaJednaPozycjeRaz) {
    std::mutex m;
    std::condition_variable cv;
    int maile = 0;
    bool pusc = false, worker_skonczyl = false;
    zaplecze.domyslnie([&](const atrapa::Zadanie& z) {
        if (z.sciezka == "/v1/ceidg/pokrycie")
            return atrapa::Odp{200, pokrycie_gotowe(json::array())};
        if (z.sciezka != "/v1/ai") return atrapa::Odp{404, "{}"};
        std::unique_lock l(m);
        const int n = ++maile;
        if (n == 1) {
            cv.wait(l, [&] { return pusc; });
        } else if (n == 2) {
            pusc = true;
            cv.notify_all();
            cv.wait(l, [&] { return worker_skonczyl; });
        }
        return atrapa::Odp{
            200,
            tekst::dumps(json{{"tekst", tekst::dumps(json{{"temat", "T " + std::to_string(n)},
                                                          {"tresc", "Dzień dobry,\n\nTekst."}})}})};
    });
    ustawienia(
        {{"odbiorcy", {{"ile_wiadomosci", 3}, {"listy_do_druku", false}, {"min_ocena", 40}}}});
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(B().x(
            "INSERT INTO firmy(nazwa, adres, miasto, kraj, status, ocena, analiza, wzbogacono) "
            "VALUES (?, 'ul. Polna 3, 61-001 Poznań', 'Poznań', 'PL', 'analizowana', ?, ?, "
            "'kontakt')",
            {"Firma " + std::to_string(i), 90 - 10 * i,
             tekst::dumps(json{{"research", {{"ta_sama_firma", true}}}})}));
        B().x("INSERT INTO kontakty(firma_id, imie_nazwisko, rola, email) VALUES (?,?,?,?)",
              {ids.back(), "Jan Kos", "właściciel", "jan@firma-" + std::to_string(i) + ".pl"});
    }
    // The worker's step on the best company is under way when the campaign starts.
    std::thread worker([&] {
        try {
            EXPECT_EQ(
                pelta::wzbogacanie::_krok_firmy(pid, B(), pelta::ustawienia::wczytaj(pid), ids[0]),
                "ok");
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        std::lock_guard l(m);
        worker_skonczyl = true;
        cv.notify_all();
    });
    while (zaplecze.zadania("/v1/ai").empty()) std::this_thread::yield();
    const json r = kampania();
    worker.join();
    ASSERT_EQ(r["stan"], "gotowe") << r["opis"];
    EXPECT_EQ(maile, 4) << "the company's text was asked for twice, its item written once";
    for (auto fid : ids)
        EXPECT_EQ(B().ile("SELECT count(*) n FROM drafty WHERE firma_id=?", {fid}), 1) << fid;
    EXPECT_EQ(B().stale(pelta::wzbogacanie::ZLECONO), 3);
    EXPECT_EQ(B().stale(pelta::wzbogacanie::PRZYGOTOWANO), 3);
    EXPECT_EQ(r["opis_tl"].at(0), "Gotowe: 2 maile do zatwierdzenia");
}

// Without the register the map is given up only after two industries in a row failed every
// attempt: a success in between starts the count again.
TEST_F(Kampania, UdanaMapaZerujeLicznikPorazek) {
    ustawienia({{"klucze", {{"google_places", ""}}},
                {"zrodla", {{"ceidg", false}}},
                {"odbiorcy", {{"branze", {"Hydraulik", "Stolarz", "Elektryk", "Fryzjer"}}}}});
    const OdpowiedzHttp zla{500, {}, "{}"};
    mapy.overpass(zla);
    // The map answers only for the second industry: the answer changes in the pauses between.
    int przerwa = 0;
    zegar.przy_snie([&](double s) {
        if (s != serwer::PRZERWA_BRANZ) return;
        ++przerwa;
        mapy.overpass(przerwa == 1 ? overpass_odp(json::array()) : zla);
    });
    const json r = kampania();
    zegar.przy_snie({});
    ASSERT_EQ(r["stan"], "gotowe") << r["opis"];
    EXPECT_EQ(r["ostrzezenia"], json::array());
    EXPECT_EQ(B().zuzycie("osm"), 1);
    const auto linie = dziennik("szukaj");
    EXPECT_EQ(std::count_if(linie.begin(), linie.end(),
                            [](const json& l) {
                                return l.get<std::string>().find("Fryzjer, próba 3/3") !=
                                       std::string::npos;
                            }),
              1)
        << "the fourth industry still asks the map";
    EXPECT_EQ(
        linie.back(),
        "Mapa nie odpowiedziała dla branż: Hydraulik, Elektryk, Fryzjer (reszta wyników jest)");
}

// The first progress text names the area: the region, the region with the circle's radius, or the
// map point with the radius when only a circle is set. Read while Places holds its first answer.
TEST_F(Kampania, PierwszyOpisPostepuNazywaObszar) {
    const json kolo = {{"lat", 52.4}, {"lon", 16.9}, {"km", 2.0}};
    // The map stores a whole radius as a whole number; it is still shown with one decimal.
    const json kolo_3 = {{"lat", 52.4}, {"lon", 16.9}, {"km", 3}};
    const struct Wiersz {
        const char* nazwa;
        json region, obszar;
        const char* opis;
    } wiersze[] = {
        {"tylko region", "Poznań", nullptr, "Szukam 1/2: Hydraulik · Poznań"},
        {"region i koło", "Poznań", kolo, "Szukam 1/2: Hydraulik · Poznań + 2.0 km"},
        {"tylko koło", "", kolo, "Szukam 1/2: Hydraulik · punkt na mapie + 2.0 km"},
        {"tylko koło, promień 3", "", kolo_3, "Szukam 1/2: Hydraulik · punkt na mapie + 3.0 km"},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        ustawienia({{"odbiorcy", {{"region", w.region}, {"obszar", w.obszar}}}});
        const std::size_t przed = mapy.ile("places");
        mapy.wstrzymaj_places();
        const std::string id =
            serwer::zadanie(pid, "kampania", [](serwer::Zadanie& z, const std::string& p) {
                serwer::_kampania(z, p, json::object());
            });
        while (mapy.ile("places") == przed) std::this_thread::yield();
        const json r = serwer::_zadanie(id)->migawka();
        mapy.pusc();
        serwer::_czekaj_na_koniec(id);
        EXPECT_EQ(r["opis"], w.opis);
        EXPECT_EQ(serwer::_zadanie(id)->migawka()["stan"], "gotowe");
    }
}

}  // namespace
