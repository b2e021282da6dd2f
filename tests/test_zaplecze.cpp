// The backend channel and the AI client against a scripted fake backend.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "pelta/pelta.hpp"
#include "pelta/siec.hpp"
#include "pelta/zrodla_ceidg.hpp"
#include "tests/test_serwer_gniazda.hpp"
#include "tests/zaplecze_srodowisko.hpp"

namespace {

using namespace zaplecze_test;
using pelta::json;
namespace zap = pelta::zaplecze;
namespace gem = pelta::gemini;

TEST(AdresZaplecza, PrzyjmujeHttpsAHttpNaAdresieLokalnymTylkoWTestach) {
    struct Wiersz {
        const char* adres;
        // Expected acceptance with loopback http allowed (first flag) and with it disallowed
        // (second flag).
        bool w_testach, w_programie;
    } wiersze[] = {
        {"https://zaplecze.example.pl", true, true},
        {"https://zaplecze.example.pl:8443//", true, true},
        {"http://127.0.0.1:8080", true, false},
        {"http://127.9.9.9", true, false},
        {"http://localhost:9000/", true, false},
        {"http://[::1]:9000", true, false},
        {"http://zaplecze.example.pl", false, false},
        {"http://10.0.0.1", false, false},
        {"ftp://127.0.0.1", false, false},
        {"https://u:p@zaplecze.example.pl", false, false},
        {"https://zaplecze.example.pl/v1", false, false},
        {"https://x.pl?a=1", false, false},
        {"", false, false},
        {"zaplecze.example.pl", false, false},
    };
    for (bool testy : {true, false}) {
        pelta::siec::_zezwol_petli_zwrotnej(testy);
        for (const auto& w : wiersze) {
            SCOPED_TRACE(std::string(w.adres) + (testy ? " (tests)" : " (program)"));
            // blad_adresu returns the reason for refusal, so an empty string means the address is
            // accepted.
            EXPECT_EQ(zap::blad_adresu(w.adres).empty(), testy ? w.w_testach : w.w_programie);
        }
    }
    // The loop ends with the switch at false. Calling without an argument puts it back to its
    // default, so the last pass does not carry over into tests run later in the same process.
    pelta::siec::_zezwol_petli_zwrotnej();
}

// The steps depend on their order: the address list is cleared after each change of the variable,
// so that the next read works it out from the environment again instead of from what was set
// before.
TEST_F(Zaplecze, ZmiennaSrodowiskaZastepujeAdresyAlboZatrzymujeStart) {
    setenv(zap::ZMIENNA, "http://evil.example", 1);
    zap::_ustaw_serwery({});
    // A refused address throws both in the explicit start-up check and on the first use of the
    // list. It does not quietly fall back to the built-in addresses.
    EXPECT_THROW(zap::sprawdz_srodowisko(), pelta::ValueError);
    EXPECT_THROW(zap::serwery(), pelta::ValueError);
    setenv(zap::ZMIENNA, (serwer.adres() + "///").c_str(), 1);
    zap::_ustaw_serwery({});
    EXPECT_NO_THROW(zap::sprawdz_srodowisko());
    // The variable replaces the whole list with one entry, and the three trailing slashes are gone
    // from it.
    EXPECT_EQ(zap::serwery(), std::vector<std::string>{serwer.adres()});
    unsetenv(zap::ZMIENNA);
    zap::_ustaw_serwery({});
    // With the variable unset, the list is the built-in pair, main address first.
    EXPECT_EQ(zap::serwery(), (std::vector<std::string>{zap::GLOWNY, zap::ZAPASOWY}));
}

TEST_F(Zaplecze, ZapasowyPrzejmujeGdyGlownyNieOdpowiadaIStajeSiePierwszy) {
    // Nothing may listen on this port: the test needs a failed connection, which moves on to the
    // next address, and not an HTTP status, which would end the search.
    std::string martwy = "http://127.0.0.1:" + std::to_string(gniazda::wolny_port());
    zap::_ustaw_serwery({martwy, serwer.adres()});
    serwer.dodaj("/v1/ai/saldo", 200, R"({"ok": 1})");
    auto o = zap::otworz("/v1/ai/saldo", zap::koperta(json::object()), 5);
    EXPECT_EQ(o.status, 200);
    // The address that answered moves to the front and the dead one is kept behind it, so {dead,
    // live} becomes {live, dead} and the next call starts with the live one.
    EXPECT_EQ(zap::serwery(), (std::vector<std::string>{serwer.adres(), martwy}));

    // An error status goes to the caller at once: no other address, no reordering.
    atrapa::Serwer drugi;
    zap::_ustaw_serwery({serwer.adres(), drugi.adres()});
    serwer.dodaj("/v1/ai", 503, R"({"kod": "x"})");
    try {
        zap::otworz("/v1/ai", zap::koperta(json::object()), 5);
        FAIL();
    } catch (const pelta::siec::HTTPError& e) {
        EXPECT_EQ(e.status(), 503);
        // The body travels inside the exception, so the caller can still read the backend's code
        // from it after the throw.
        EXPECT_EQ(zap::odpowiedz_bledu(e.cialo())["kod"], "x");
    }
    EXPECT_TRUE(drugi.zadania().empty());
    EXPECT_EQ(zap::serwery().front(), serwer.adres());

    // Appending a digit to the port gives a second, different dead address: 40000 becomes 400001,
    // which is above the highest port, 65535. When no address on the list answers, the call ends
    // in a network error and not in an HTTP error.
    zap::_ustaw_serwery({martwy, martwy + "1"});
    EXPECT_THROW(zap::otworz("/v1/ai", zap::koperta(json::object()), 5), pelta::siec::BladSieci);
}

// Forty calls from eight threads compete to move a live address to the front. A reordering that
// worked from a stale copy of the list could lose an address or list it twice, and the comparison
// at the end would show that.
TEST_F(Zaplecze, RownoczesnePrzestawianieZostawiaKazdyAdresRaz) {
    atrapa::Serwer drugi;
    std::string martwy = "http://127.0.0.1:" + std::to_string(gniazda::wolny_port());
    serwer.domyslnie([](const atrapa::Zadanie&) { return atrapa::Odp{200, "{}"}; });
    drugi.domyslnie([](const atrapa::Zadanie&) { return atrapa::Odp{200, "{}"}; });
    zap::_ustaw_serwery({martwy, serwer.adres(), drugi.adres()});
    std::vector<std::thread> watki;
    for (int i = 0; i < 8; ++i)
        watki.emplace_back([] {
            // Every call has to succeed, since an exception leaving a thread function would
            // terminate the whole test process.
            for (int k = 0; k < 5; ++k) zap::otworz("/v1/ai/saldo", json::object(), 5);
        });
    for (auto& w : watki) w.join();
    auto s = zap::serwery();
    // Which live address ends up first depends on timing, so both lists are sorted and compared as
    // sets of addresses.
    std::sort(s.begin(), s.end());
    std::vector<std::string> oczekiwane{martwy, serwer.adres(), drugi.adres()};
    std::sort(oczekiwane.begin(), oczekiwane.end());
    EXPECT_EQ(s, oczekiwane);
    // Each call that succeeds leaves a live address in front, so the dead one cannot be first once
    // all the threads are done.
    EXPECT_NE(zap::serwery().front(), martwy);
}

TEST_F(Zaplecze, KopertaMaPoswiadczenieJezykIWartosciWPorzadkuWAscii) {
    json k = zap::koperta(json{{"x", "zażółć 😀"}, {"jezyk", "de"}});
    std::vector<std::string> klucze;
    for (auto it = k.begin(); it != k.end(); ++it) klucze.push_back(it.key());
    // The members keep insertion order: sorted by name, jezyk would come before sekret_instalacji.
    // The caller gave x before jezyk, yet jezyk stays in the envelope's own place and only its
    // value changes to "de".
    EXPECT_EQ(klucze, (std::vector<std::string>{"instalacja", "sekret_instalacji", "jezyk", "x"}));
    EXPECT_EQ(k["jezyk"], "de");
    std::string cialo = zap::kodowanie(k);
    EXPECT_NE(cialo.find(R"("x": "za\u017c\u00f3\u0142\u0107 \ud83d\ude00")"), std::string::npos)
        << cialo;

    serwer.dodaj("/v1/ai/saldo", 200, "{}");
    zap::otworz("/v1/ai/saldo", k, 5);
    auto z = serwer.zadania().at(0);
    EXPECT_EQ(z.metoda, "POST");
    // The bytes on the wire are exactly what kodowanie gives for the same envelope.
    EXPECT_EQ(z.cialo, cialo);
    EXPECT_EQ(z.naglowek("content-type"), "application/json");
    EXPECT_EQ(z.naglowek("user-agent"), std::string("Valmo/") + pelta::WERSJA);

    // The credential is made once, kept owner-only, and stays the same.
    struct stat st {};
    ASSERT_EQ(stat((pelta::DANE() / "zaplecze.json").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second envelope carries the same secret, so it was reused and not generated again.
    EXPECT_EQ(zap::koperta(json::object())[zap::POLE_SEKRETU], k[zap::POLE_SEKRETU]);
    EXPECT_EQ(k[zap::POLE_SEKRETU].get<std::string>().size(), 64u);
}

// Every request kind the program sends to the backend, each as its caller makes it (with every
// member it can carry): the body holds the installation's own credential, which no member of
// the request replaces, and the request's members beside it.
TEST_F(Zaplecze, ZadenRodzajZapytaniaNieZastepujePoswiadczenia) {
    namespace zr = pelta::zrodla;
    // Taken before any row runs, as the reference that each request's credential is compared with.
    const json wlasne = zap::koperta(json::object());
    // A coverage answers ready at once, so its request is not asked again and again.
    serwer.domyslnie([](const atrapa::Zadanie& z) {
        return atrapa::Odp{200, z.sciezka == "/v1/ceidg/pokrycie"
                                    ? R"({"stan": "gotowe", "razem": 0, "firmy": []})"
                                    : "{}"};
    });
    const json kolo = {{"lat", 52.4}, {"lon", 16.9}, {"km", 5}};
    const struct Rodzaj {
        const char* nazwa;
        // Compared as a prefix, so a row also accepts a longer path that starts with this one.
        const char* sciezka;
        std::function<void()> wyslij;
        std::vector<std::string> pola;  // the request's own members, all of them present
    } rodzaje[] = {
        {"model: tekst z wiadomością",
         "/v1/ai",
         [] {
             gem::_zapytaj("tekst", "p", {"mail", "abc"});
         },
         {"rodzaj", "prompt", "wiadomosc", "firma"}},
        {"model: odpowiedź JSON",
         "/v1/ai",
         [] {
             gem::tekst_json("p", {"list", "abc"});
         },
         {"rodzaj", "prompt", "json", "wiadomosc", "firma"}},
        {"model: wyszukiwarka", "/v1/ai", [] { gem::z_wyszukiwarka("p"); }, {"rodzaj", "prompt"}},
        {"model: lekka wyszukiwarka",
         "/v1/ai",
         [] { gem::z_wyszukiwarka("p", true); },
         {"rodzaj", "prompt"}},
        {"model: grafika", "/v1/ai", [] { gem::grafika("p"); }, {"rodzaj", "prompt"}},
        {"saldo", "/v1/ai/saldo", [] { gem::saldo(true); }, {}},
        {"doładowanie", "/v1/doladowanie", [] { gem::doladowanie("maly"); }, {"pakiet"}},
        {"rejestr: szukanie w miejscu",
         "/v1/ceidg",
         [] {
             zr::ParametryCeidg p;
             p.miasto = "Poznań";
             p.pkd = {"4322Z"};
             p.kod = "61-001";
             p.gmina = "Poznań";
             p.powiat = "Poznań";
             p.wojewodztwo = "wielkopolskie";
             p.dataod = "2020-01-01";
             p.datado = "2024-01-01";
             zr::ceidg(p);
         },
         {"miasto", "kod", "gmina", "powiat", "wojewodztwo", "dataod", "datado", "pkd"}},
        {"rejestr: pokrycie miasta",
         "/v1/ceidg/pokrycie",
         [] {
             zr::ParametryPokrycia p;
             p.miasto = "Poznań";
             p.pkd = json::array({"4322Z"});
             zr::ceidg_pokrycie(p);
         },
         {"miasto", "pkd"}},
        {"rejestr: koło",
         "/v1/ceidg/kolo",
         [&] { zr::ceidg_kolo(kolo, {"4322Z"}, 50); },
         {"lat", "lon", "km", "pkd"}},
        {"rejestr: rozliczenie",
         "/v1/ceidg/pokrycie/rozliczenie",
         [] { zr::ceidg_rozliczenie("klucz-rozliczenia", 3); },
         {"klucz", "w_obszarze"}},
    };
    for (const auto& r : rodzaje) {
        SCOPED_TRACE(r.nazwa);
        // Clearing at the start of each pass leaves only this row's requests to inspect, and keeps
        // the last row's requests available after the loop.
        serwer.wyczysc();
        try {
            r.wyslij();
        } catch (const std::exception&) {
            // The fake's empty answer may be refused; the request was sent all the same.
        }
        const auto wyslane = serwer.zadania();
        ASSERT_FALSE(wyslane.empty());
        // Only the first request's path is checked, but the credential and the members are checked
        // in every request the call made, repeats included.
        EXPECT_EQ(wyslane.front().sciezka.rfind(r.sciezka, 0), 0u) << wyslane.front().sciezka;
        for (const auto& z : wyslane) {
            const json c = cialo(z);
            EXPECT_EQ(c[zap::POLE_INSTALACJI], wlasne[zap::POLE_INSTALACJI]) << z.cialo;
            EXPECT_EQ(c[zap::POLE_SEKRETU], wlasne[zap::POLE_SEKRETU]) << z.cialo;
            for (const auto& p : r.pola) EXPECT_TRUE(c.contains(p)) << p << ": " << z.cialo;
        }
    }
    // The last row sends a member named klucz, which an older credential file uses for the secret.
    // Its value must reach the backend unchanged, beside the secret and not in place of it.
    EXPECT_EQ(cialo(serwer.zadania().at(0))["klucz"], "klucz-rozliczenia");
}

// A credential file written before the secret had its own member name is read as it stands: the
// installation keeps its identity and the file is left as it was.
TEST_F(Zaplecze, PoswiadczenieZapisanePodDawnaNazwaCzytaneBezZmian) {
    const std::string dawne = pelta::tekst::dumps(
        json{{"instalacja", std::string(32, 'a')}, {"klucz", std::string(64, 'b')}});
    // The file has to exist before the envelope is built, because building one creates a
    // credential when none is stored.
    pelta::pliki::zapisz(pelta::DANE() / "zaplecze.json", dawne);
    // The request has its own klucz. The stored one must come out under the secret's present name,
    // so the two do not collide and both values survive.
    const json k = zap::koperta(json{{"klucz", "inny"}});
    EXPECT_EQ(k[zap::POLE_INSTALACJI], std::string(32, 'a'));
    EXPECT_EQ(k[zap::POLE_SEKRETU], std::string(64, 'b'));
    EXPECT_EQ(k["klucz"], "inny");
    // Compared as text, so even rewriting the same credential in another layout would fail here.
    EXPECT_EQ(pelta::pliki::czytaj(pelta::DANE() / "zaplecze.json"), dawne);
}

TEST(OdpowiedzBledu, CoNieJestObiektemJsonLiczySiePustymObiektem) {
    // This is valid JSON of 20011 characters, so its length is the only reason left for treating
    // it as empty.
    std::string dlugi = R"({"kod": ")" + std::string(20000, 'a') + R"("})";
    struct Wiersz {
        const char* nazwa;
        std::string cialo;
        json oczekiwane;
    } wiersze[] = {
        {"html", "<html>503</html>", json::object()},
        {"puste", "", json::object()},
        {"tablica", R"([{"kod": "x"}])", json::object()},
        {"za dlugi", dlugi, json::object()},
        {"obiekt", R"({"kod": "tempo", "blad": "B"})", json{{"kod", "tempo"}, {"blad", "B"}}},
        {"zle utf8", "{\"blad\": \"a\xff\"}", json{{"blad", "a\xef\xbf\xbd"}}},
    };
    // An array counts as no object even when it holds one. A byte that is not valid UTF-8 does not
    // spoil the whole body: 0xff is replaced with U+FFFD and the message around it is kept.
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(zap::odpowiedz_bledu(w.cialo), w.oczekiwane);
    }
}

// --- AI transport --------------------------------------------------------------------------

TEST_F(Zaplecze, ZasadyPonawianiaIBledowTransportuAI) {
    const atrapa::Odp ok{200, R"({"tekst": "x"})"};
    const atrapa::Odp zerwane{200, "", true};
    struct Wiersz {
        const char* nazwa;
        std::vector<atrapa::Odp> odpowiedzi;
        std::string rodzaj;  // "" for success
        // A fragment the message must contain. An empty fragment is found in any text, so success
        // rows pass this check.
        std::string tekst;
        // Expected waits in seconds between attempts, as recorded by the test clock.
        std::vector<double> przerwy;
    } wiersze[] = {
        {"503 trzy razy, potem sukces",
         {{503, "{}"}, {503, "{}"}, {503, "{}"}, ok},
         "",
         "",
         {5, 20, 45}},
        {"503 cztery razy",
         {{503, "{}"}, {503, "{}"}, {503, "{}"}, {503, "{}"}},
         "AwariaAI",
         "Serwer AI zwrócił błąd HTTP 503",
         {5, 20, 45}},
        {"502 ze strona html i blad",
         {{502, "<html/>"}, {502, "<html/>"}, {502, "<p>"}, {502, R"({"blad": "B"})"}},
         "AwariaAI",
         "B",
         {5, 20, 45}},
        {"tempo, potem brak odpowiedzi",
         {{429, R"({"kod": "tempo"})"}, zerwane, zerwane},
         "AwariaAI",
         "Brak połączenia z serwerem AI",
         {15, 3}},
        {"brak odpowiedzi, potem 503", {zerwane, zerwane, {503, "{}"}, ok}, "", "", {3, 3, 45}},
        {"429 bez kodu", {{429, "{}"}}, "AwariaAI", "Serwer AI zwrócił błąd HTTP 429", {}},
        {"400", {{400, R"({"blad": "zle"})"}}, "GeminiBlad", "zle", {}},
        {"413", {{413, ""}}, "GeminiBlad", "Serwer AI zwrócił błąd HTTP 413", {}},
        {"sukces bez JSON",
         {{200, "nie json"}},
         "AwariaAI",
         "Serwer AI zwrócił nieprawidłową odpowiedź",
         {}},
        {"sukces nie UTF-8", {{200, "{\"tekst\": \"\xff\"}"}}, "AwariaAI", "nieprawidłową", {}},
    };
    const std::string klucz = zap::koperta(json::object())[zap::POLE_SEKRETU];
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        serwer.wyczysc();
        zegar().zapomnij_sny();
        for (const auto& o : w.odpowiedzi) serwer.dodaj("/v1/ai", o);
        std::string rodzaj, tekst;
        try {
            gem::_post("/v1/ai", json{{"rodzaj", "tekst"}});
        } catch (const gem::GeminiBlad& e) {
            rodzaj = e.rodzaj();
            tekst = e.what();
        }
        EXPECT_EQ(rodzaj, w.rodzaj);
        EXPECT_NE(tekst.find(w.tekst), std::string::npos) << tekst;
        // Error texts may reach the user or a log, so the installation's secret must not appear in
        // them.
        EXPECT_EQ(tekst.find(klucz), std::string::npos);
        EXPECT_EQ(przerwy(), w.przerwy);
        // Equal counts show that every scripted reply was used and that no request was made beyond
        // them.
        EXPECT_EQ(serwer.zadania().size(), w.odpowiedzi.size());
        // None of these failures is a quota limit, so none may leave a block behind, not even the
        // 429 without a code.
        EXPECT_TRUE(gem::limit().empty());
    }
}

TEST_F(Zaplecze, LimitAIIPakietWiadomosciZapisujaStanIKod) {
    // Empty pack: the pack state, not the temporary block.
    serwer.dodaj("/v1/ai", 402, R"({"kod": "pakiet_wiadomosci", "zostalo": 0})");
    try {
        gem::_zapytaj("tekst", "p");
        FAIL();
    } catch (const gem::PakietWiadomosci& e) {
        EXPECT_STREQ(e.what(), "Wiadomości w pakiecie wyczerpane");
        // Only zostalo came in the reply. The other members are present as null, so a reader finds
        // the same set of keys whatever the backend left out.
        EXPECT_EQ(e.dane, (json{{"limit", nullptr},
                                {"uzyte", nullptr},
                                {"zostalo", 0},
                                {"z_doladowan", nullptr},
                                {"odnowienie", nullptr}}));
    }
    EXPECT_EQ(gem::limit_kod(), "pakiet_wiadomosci");
    EXPECT_TRUE(gem::pakiet_wyczerpany());
    // An empty pack sets no end time and stores no quota record, because it does not expire by the
    // clock as the other blocks do.
    EXPECT_EQ(gem::_stan().limit_do, 0.0);
    EXPECT_TRUE(gem::_stan().saldo_dane.is_null());

    // Another 402: a five-minute block with its code, and the carried quota record.
    gem::_zeruj_stan();
    serwer.dodaj("/v1/ai", 402, R"({"kod": "plan", "blad": "Koniec planu", "saldo": {"firm": 2}})");
    EXPECT_THROW(gem::_zapytaj("tekst", "p"), gem::LimitAI);
    EXPECT_EQ(gem::limit(), "Koniec planu");
    EXPECT_EQ(gem::limit_kod(), "plan");
    // The record has no wiadomosci part, so the count comes from its firm member.
    EXPECT_EQ(gem::zostalo_wiadomosci(), 2);
    przesun(299.5);
    EXPECT_EQ(gem::limit_kod(), "plan");
    przesun(0.5);  // a block ending exactly now is over
    EXPECT_EQ(gem::limit(), "");
    EXPECT_EQ(gem::limit_kod(), "");

    // The hourly ceiling blocks for an hour; the next success ends the block at once.
    serwer.dodaj("/v1/ai", 429, R"({"kod": "ai_sufit"})");
    EXPECT_THROW(gem::_zapytaj("tekst", "p"), gem::LimitAI);
    EXPECT_EQ(gem::limit(), "Limit AI wyczerpany");
    // The comparison can be exact because the test clock moves only when told to or during a
    // recorded wait.
    EXPECT_EQ(gem::_stan().limit_do, teraz() + 3600);
    serwer.dodaj("/v1/ai", 200, R"({"tekst": "ok"})");
    // The block is still running here, yet the request goes out: _zapytaj does not refuse on its
    // own account, which is what lets a success lift the block early.
    gem::_zapytaj("tekst", "p");
    EXPECT_EQ(gem::limit(), "");
}

TEST_F(Zaplecze, TekstJsonZaPierwszymRazemZaDrugimAlboNiepelnyJSON) {
    gem::Wiadomosc para{"mail", gem::skrot_firmy(json{{"id", 1}, {"nazwa", "A"}})};
    serwer.dodaj("/v1/ai", 200, odp_tekst("  \n{\"a\": 1}\n "));
    // White space around the object is accepted, so the first answer is enough and no second
    // request is made.
    EXPECT_EQ(gem::tekst_json("P", para), (json{{"a", 1}}));
    ASSERT_EQ(serwer.zadania().size(), 1u);

    serwer.wyczysc();
    serwer.dodaj("/v1/ai", 200, odp_tekst("{\"a\": 1} i zdanie"));
    serwer.dodaj("/v1/ai", 200, odp_tekst("[{\"b\": 2}, {\"c\": 3}]"));
    // The sentence after the object makes the first answer invalid JSON, so the model is asked
    // again. The second answer is a list, from which the first object is taken.
    EXPECT_EQ(gem::tekst_json("P", para), (json{{"b", 2}}));
    auto z = serwer.zadania();
    ASSERT_EQ(z.size(), 2u);
    EXPECT_EQ(cialo(z[0])["prompt"], "P");
    // The second request repeats the prompt with the JSON reminder appended, and keeps the same
    // message kind and company digest as the first.
    EXPECT_EQ(cialo(z[1])["prompt"], std::string("P") + gem::DOPISEK_JSON);
    for (const auto& x : z) {
        EXPECT_EQ(cialo(x)["json"], true);
        EXPECT_EQ(cialo(x)["wiadomosc"], "mail");
        EXPECT_EQ(cialo(x)["firma"], para.second);
    }

    serwer.wyczysc();
    // A fenced block is not accepted as JSON, even with a valid object inside, so it uses up the
    // first attempt. The cut-off second answer then ends the call.
    serwer.dodaj("/v1/ai", 200, odp_tekst("```json\n{}\n```"));
    serwer.dodaj("/v1/ai", 200, odp_tekst("{\"a\": "));
    try {
        gem::tekst_json("P");
        FAIL();
    } catch (const gem::NiepelnyJSON& e) {
        EXPECT_STREQ(e.what(), "AI zwróciło niepełny JSON (spróbuj ponownie)");
    }

    serwer.wyczysc();
    // This parses, but holds no object. Asking again is meant for text that does not parse, so the
    // call fails after one request, with a different message.
    serwer.dodaj("/v1/ai", 200, odp_tekst("[1, 2]"));
    try {
        gem::tekst_json("P");
        FAIL();
    } catch (const gem::NiepelnyJSON& e) {
        EXPECT_STREQ(e.what(), "AI zwróciło odpowiedź w złym formacie");
    }
    EXPECT_EQ(serwer.zadania().size(), 1u);
}

TEST_F(Zaplecze, WyszukiwarkaIGrafika) {
    serwer.dodaj("/v1/ai", 200,
                 R"({"tekst": " x ", "zrodla": [{"tytul": "T", "url": "https://a.pl"}]})");
    auto [t, zr] = gem::z_wyszukiwarka("P", true);
    // The text comes back untrimmed, although an answer of nothing but spaces counts as empty
    // further down.
    EXPECT_EQ(t, " x ");
    EXPECT_EQ(zr.size(), 1u);
    EXPECT_EQ(cialo(serwer.zadania()[0])["rodzaj"], "strona");
    serwer.dodaj("/v1/ai", 200, R"({"tekst": "   "})");
    try {
        gem::z_wyszukiwarka("P");
        FAIL();
    } catch (const gem::GeminiBlad& e) {
        EXPECT_STREQ(e.what(), "AI zwróciło pustą odpowiedź (bez powodu)");
    }
    serwer.dodaj("/v1/ai", 200, R"({"obraz": "aGV\nsbG8="})");
    // The JSON escape puts a real line break inside the base64 text, and decoding skips it. The
    // reply names no image type, so image/png is assumed.
    EXPECT_EQ(gem::grafika("P"), (std::pair<std::string, std::string>{"hello", "image/png"}));
    serwer.dodaj("/v1/ai", 200, R"({"obraz": ""})");
    EXPECT_THROW(gem::grafika("P"), gem::GeminiBlad);
}

TEST_F(Zaplecze, TrzecieZapytanieModeluCzekaNaWolnePozwolenie) {
    std::mutex m;
    std::condition_variable cv;
    // Releases still available and model requests that have arrived, both guarded by the mutex
    // because the fake's handlers and the test thread share them.
    int zwolnione = 0, przyszle = 0;
    serwer.domyslnie([&](const atrapa::Zadanie& z) {
        if (z.sciezka == "/v1/ai") {
            std::unique_lock<std::mutex> l(m);
            ++przyszle;
            cv.notify_all();
            // Holds the model request open, and with it the permit of the thread that sent it.
            // Other paths skip this branch, so the quota query below can be answered meanwhile.
            cv.wait(l, [&] { return zwolnione > 0; });
            --zwolnione;
        }
        return atrapa::Odp{200, R"({"tekst": "x"})"};
    });
    std::vector<std::thread> watki;
    for (int i = 0; i < 3; ++i) watki.emplace_back([] { gem::_zapytaj("tekst", "p"); });
    auto ile = [&] { return serwer.zadania("/v1/ai").size(); };
    // Two requests held at the server and the third thread parked on a permit.
    const auto granica = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait_until(l, granica, [&] { return przyszle == 2; });
    }
    // Waiting for a permit sends no signal to the test, so the count is polled. The shared
    // deadline keeps a failed expectation from hanging the run.
    while (gem::_czekajace_na_pozwolenie() < 1 && std::chrono::steady_clock::now() < granica)
        std::this_thread::yield();
    // These checks do not return on failure: leaving the test with threads still unjoined would
    // terminate the process.
    EXPECT_EQ(gem::_czekajace_na_pozwolenie(), 1);
    EXPECT_EQ(ile(), 2u);
    // The quota query never waits for a model permit.
    EXPECT_TRUE(gem::saldo(true).has_value());
    {
        std::lock_guard<std::mutex> l(m);
        // One release for each of the three requests. The third arrives only after a permit comes
        // free, and finds its release waiting.
        zwolnione = 3;
    }
    cv.notify_all();
    for (auto& w : watki) w.join();
    EXPECT_EQ(ile(), 3u);
}

TEST_F(Zaplecze, SaldoZPamieciaIStanPakietu) {
    serwer.dodaj("/v1/ai/saldo", 200,
                 R"({"wiadomosci": {"zostalo": 5, "limit": 10}, "pakiety": [{"id": "p1"}]})");
    auto s = gem::saldo();
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)["pakiety"][0]["id"], "p1");
    przesun(59);
    // After 59 seconds the record still comes from memory, as the unchanged request count
    // confirms.
    EXPECT_EQ(gem::saldo(), s);
    EXPECT_EQ(serwer.zadania().size(), 1u);
    serwer.dodaj("/v1/ai/saldo", 503, "{}");
    serwer.dodaj("/v1/ai/saldo", 400, "{}");
    EXPECT_EQ(gem::saldo(true), s);  // a failed query gives the cached record
    // The forced query retried once, after the 503. The 400 ended it without another wait.
    EXPECT_EQ(przerwy(), std::vector<double>{5});
    auto w = gem::wiadomosci();
    (*w)["zostalo"] = 99;
    // The caller gets a copy, so writing 99 into it leaves the remembered record at 5.
    EXPECT_EQ((*gem::wiadomosci())["zostalo"], 5);

    // A model answer whose quota field is oddly written keeps the answer; 0 sets the pack state.
    serwer.dodaj("/v1/ai", 200, R"({"tekst": "t", "saldo": {"wiadomosci": {"zostalo": "3.9"}}})");
    EXPECT_EQ(gem::_zapytaj("tekst", "p")["tekst"], "t");
    // The count arrived as the text "3.9" and is cut down to 3.
    EXPECT_EQ(gem::zostalo_wiadomosci(), 3);
    EXPECT_FALSE(gem::pakiet_wyczerpany());
    serwer.dodaj("/v1/ai", 200, R"({"tekst": "t", "saldo": {"wiadomosci": {"zostalo": 0}}})");
    gem::_zapytaj("tekst", "p");
    EXPECT_EQ(gem::limit(), "Wiadomości w pakiecie wyczerpane");

    // An empty pack is asked again only after the interval, through the quota query.
    serwer.wyczysc();
    // The interval is 900 seconds from the answer that reported 0. At 899 the stored block is
    // returned without a request, and one second later the backend is asked.
    przesun(899);
    EXPECT_FALSE(gem::sprawdz_pakiet().empty());
    EXPECT_TRUE(serwer.zadania().empty());
    przesun(1);
    serwer.dodaj("/v1/ai/saldo", 200, R"({"wiadomosci": {"zostalo": 4}})");
    EXPECT_EQ(gem::sprawdz_pakiet(), "");
    EXPECT_EQ(serwer.zadania("/v1/ai/saldo").size(), 1u);
    // The time of the check is stored, so the next interval counts from this query.
    EXPECT_EQ(gem::_stan().pakiet_sprawdzono, teraz());
}

TEST_F(Zaplecze, LiczbaWiadomosciNieliczbowaJestNieznana) {
    // The values are pasted in as raw JSON, quotes included. "inf" and "nan" would pass a plain
    // text-to-number conversion, so they test that the result must also be finite. An unknown
    // count must not be taken for 0, which would mark the pack as empty.
    for (const char* zostalo : {R"("inf")", R"("abc")", "null", R"("nan")"}) {
        SCOPED_TRACE(zostalo);
        serwer.dodaj("/v1/ai/saldo", 200,
                     std::string(R"({"wiadomosci": {"zostalo": )") + zostalo + "}}");
        ASSERT_TRUE(gem::saldo(true));
        EXPECT_FALSE(gem::zostalo_wiadomosci().has_value());
        EXPECT_FALSE(gem::pakiet_wyczerpany());
    }
}

TEST_F(Zaplecze, ZapytanieOSaldoNieTrzymaBlokadyPodczasCzekania) {
    serwer.dodaj("/v1/ai/saldo", 503, "{}");
    serwer.dodaj("/v1/ai/saldo", 200, R"({"wiadomosci": {"zostalo": 1}})");
    serwer.dodaj("/v1/ai/saldo", 200, R"({"wiadomosci": {"zostalo": 2}})");
    std::optional<json> w_czasie_czekania;
    // The wait between attempts runs another quota query; it would deadlock if the first one kept
    // the lock while waiting.
    zegar().przy_snie([&](double) {
        // Runs once, during the outer query's first wait. The outer query takes the 503, this one
        // takes the reply with 1, and the outer retry takes the reply with 2.
        if (!w_czasie_czekania) w_czasie_czekania = gem::saldo(true);
    });
    auto s = gem::saldo(true);
    ASSERT_TRUE(w_czasie_czekania && s);
    EXPECT_EQ((*w_czasie_czekania)["wiadomosci"]["zostalo"], 1);
    EXPECT_EQ((*s)["wiadomosci"]["zostalo"], 2);
}

TEST_F(Zaplecze, SaldoBezPolaczeniaIBezPamieciToNic) {
    zap::_ustaw_serwery({"http://127.0.0.1:" + std::to_string(gniazda::wolny_port())});
    // With no remembered record to fall back on, the result is empty and not an exception. The two
    // waits of 3 seconds mean three attempts were made.
    EXPECT_FALSE(gem::saldo().has_value());
    EXPECT_EQ(przerwy(), (std::vector<double>{3, 3}));
}

TEST_F(Zaplecze, DoladowaniePrzyjmujeTylkoAdresHttps) {
    struct Wiersz {
        const char* nazwa;
        // The javascript row needs the longer raw-string delimiter because its text contains a
        // closing bracket followed by a quote, which would end the plain form early.
        std::string cialo;
        bool dobry;
    } wiersze[] = {
        {"https", R"({"url": "https://platnosci.example.pl/p/1?x=2"})", true},
        {"javascript", R"x({"url": "javascript:alert(1)"})x", false},
        {"http", R"({"url": "http://platnosci.example.pl/"})", false},
        {"wzgledny", R"({"url": "/platnosc"})", false},
        {"brak", R"({})", false},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        serwer.wyczysc();
        serwer.dodaj("/v1/doladowanie", 200, w.cialo);
        if (w.dobry)
            EXPECT_EQ(gem::doladowanie("p1"), (*pelta::tekst::loads(w.cialo))["url"]);
        else
            EXPECT_THROW(gem::doladowanie("p1"), gem::GeminiBlad);
        // Refused rows are inspected too: the check is on the address in the answer, so the
        // request has already been sent by then.
        json c = cialo(serwer.zadania().at(0));
        EXPECT_EQ(c["pakiet"], "p1");
        EXPECT_EQ(c.size(), 4u);  // the credential pair, jezyk, pakiet
    }
}

// Letter case, outer spaces, runs of spaces and the no-break space do not affect the digest, so
// both spellings of company 17 give one value. The digests are written out in full, so any change
// to the normalisation or the hashing shows up here.
TEST(SkrotFirmy, ZaleznyTylkoOdIdINormalizowanejNazwy) {
    EXPECT_EQ(gem::skrot_firmy(json{{"id", 17}, {"nazwa", "  Alfa   Bud Sp. z O.O. "}}),
              "c33783b90e0ae7e13263bdc6b0158d5b");
    EXPECT_EQ(gem::skrot_firmy(json{{"id", 17}, {"nazwa", "alfa\u00a0bud sp. z o.o."}}),
              "c33783b90e0ae7e13263bdc6b0158d5b");
    // An id of 0 and a null name are still accepted and give a fixed digest.
    EXPECT_EQ(gem::skrot_firmy(json{{"id", 0}, {"nazwa", nullptr}}),
              "63a15f21da541fb58cde8526a62aee57");
}

}  // namespace
