// The outside services of the company sources against local fakes on 127.0.0.1: the JSON
// request, Places paging, Overpass fail-over and split searches, Wikidata overload, the
// geocoder's spacing and cache. Clocks and sleeps are faked, so nothing waits for real.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "pelta/i18n.hpp"
#include "pelta/konta.hpp"
#include "pelta/serwer/geo.hpp"
#include "pelta/serwer/http.hpp"
#include "pelta/siec.hpp"
#include "pelta/wyrazenia.hpp"
#include "pelta/zrodla.hpp"
#include "tests/fake_http.hpp"
#include "tests/zegar_testowy.hpp"

namespace {

using namespace pelta::zrodla;
using pelta::json;
using pelta::JSONDecodeError;
using pelta::KeyError;
using pelta::RuntimeError;
using pelta::UnicodeDecodeError;
using pelta::siec::HTTPError;
using pelta::testy::FakeHttp;
using pelta::testy::OdpowiedzHttp;
using pelta::testy::ZadanieHttp;

// TearDown clears the variables named here. A service pointed at a fake through a variable missing
// from this list would keep a dead local address in later tests.
constexpr const char* ZMIENNE[] = {"VALMO_PLACES_URL", "VALMO_OVERPASS_URL", "VALMO_NOMINATIM_URL",
                                   "VALMO_WIKIDATA_URL"};

// Shared ground for the service tests. A test starts its own FakeHttp, points a service at it with
// wskaz, calls the code and then checks both the result and the requests the fake recorded. The
// clock, the time-out scale, the geocoder's memory, the remembered Overpass server, the language
// and the environment are process-wide, so SetUp puts them into a known state and the tests can
// count requests and pauses exactly.
class Uslugi : public ::testing::Test {
  protected:
    // Holds a value only between SetUp and TearDown; sny() and zegar() dereference it without a
    // check, so neither may run outside a test body.
    std::optional<pelta::testy::ZegarTestowy> zegar_;

    void SetUp() override {
        // The start value matters: the Retry-After date in the Wikidata overload test is worked
        // out from 1,000,000 s after the epoch.
        zegar_.emplace(1.0e6);
        // Network time-outs shrink to a fiftieth, so a hanging server costs 0.6 s, not 30 s.
        _ustaw_skale_limitow(0.02);
        // Answers remembered from an earlier test would suppress requests here and spoil the exact
        // request counts and memory sizes.
        _geo_reset();
        // The Overpass server that answered last is tried first, so a server remembered from
        // another test must not change the order these tests expect.
        _ustaw_overpass_ostatni("");
        // Several tests compare whole Polish error sentences, which depend on this language
        // setting.
        pelta::i18n::ustaw(std::string_view("pl"));
    }
    void TearDown() override {
        // The scale is global to the process, so real time-outs come back before anything outside
        // this fixture runs.
        _ustaw_skale_limitow(1.0);
        zegar_.reset();
        for (const char* z : ZMIENNE) ::unsetenv(z);
    }
    // The pauses requested so far, in order and in seconds. Tests compare the whole list, so an
    // extra or missing pause fails as surely as one of the wrong length.
    std::vector<double> sny() { return zegar_->sny(); }
    // The returned callback reads zegar_ through this, so it may be used only while the test runs.
    // A FakeHttp local to the test body is destroyed before TearDown and keeps to that.
    std::function<double()> zegar() {
        return [this] { return zegar_->mono(); };
    }
    // Overwrites an earlier value, so one test can switch a service from one fake to the next.
    static void wskaz(const char* zmienna, const std::string& adres) {
        ::setenv(zmienna, adres.c_str(), 1);
    }
};

// Keys in iteration order. The expected lists in the tests are not alphabetical, so the comparison
// also pins the order in which the code inserted the fields.
std::vector<std::string> klucze(const json& o) {
    std::vector<std::string> w;
    for (auto& [k, v] : o.items()) w.push_back(k);
    return w;
}

// --- the JSON request --------------------------------------------------------------------------

TEST_F(Uslugi, JsonWysylaAgentaINaglowkiIZnakiJakoEscape) {
    FakeHttp f([](const ZadanieHttp&) { return OdpowiedzHttp::json_({{"ok", true}}); });
    json w = _http_json(f.adres() + "/x", json{{"q", "Poznań 😀"}}, {{"X-Inny", "1"}});
    EXPECT_EQ(w, (json{{"ok", true}}));
    auto z = f.zadania().at(0);
    EXPECT_EQ(z.metoda, "POST");
    // The body is pure ASCII: ń (U+0144) becomes one escape, while the emoji U+1F600 lies above
    // U+FFFF and needs the surrogate pair d83d de00. The space after the colon is part of the
    // expected format too.
    EXPECT_EQ(z.cialo, R"({"q": "Pozna\u0144 \ud83d\ude00"})");
    EXPECT_EQ(z.naglowek("user-agent"), UA);
    EXPECT_EQ(z.naglowek("x-inny"), "1");

    // A string body goes out unchanged instead of being encoded as JSON, and a caller's user-agent
    // replaces the default one even when its name is written in lower case.
    _http_json(f.adres() + "/y", std::string("a=1&b"),
               {{"user-agent", "Inny/1"}, {"Content-Type", "text/plain"}});
    z = f.zadania().at(1);
    EXPECT_EQ(z.cialo, "a=1&b");
    EXPECT_EQ(z.naglowek("user-agent"), "Inny/1");
    EXPECT_EQ(z.naglowek("content-type"), "text/plain");
    // With no body the request turns into a GET; the two calls above were POSTs because they
    // carried one.
    _http_json(f.adres() + "/z");
    EXPECT_EQ(f.zadania().at(2).metoda, "GET");
}

TEST_F(Uslugi, JsonOdrzucaZleOdpowiedzi) {
    // One row per kind of answer: what the fake sends, and a check that makes the call itself, so
    // a row can expect an exception, a status or a value.
    struct Wiersz {
        const char* nazwa;
        OdpowiedzHttp odp;
        std::function<void(const std::string&)> sprawdz;
    };
    // The argument serves only to pass an exception type into the lambda; its value is never used.
    // The returned check demands that type from a plain GET.
    auto wyjatek = [](auto typ) {
        return [](const std::string& url) { EXPECT_THROW(_http_json(url), decltype(typ)); };
    };
    // An empty 200 body counts as broken JSON, not as null, whereas the literal null and an empty
    // list are valid answers and come back as such. The byte 0xff cannot occur in UTF-8, so that
    // row fails on decoding although its quotes are well formed.
    std::vector<Wiersz> wiersze = {
        {"pusta_200", {200, {}, ""}, wyjatek(JSONDecodeError(""))},
        {"nie_json", {200, {}, "<html>"}, wyjatek(JSONDecodeError(""))},
        {"zly_utf8", {200, {}, "\"\xff\""}, wyjatek(UnicodeDecodeError(""))},
        {"404_z_jsonem", OdpowiedzHttp::json_({{"a", 1}}, 404),
         [](const std::string& url) {
             // The body here is valid JSON, yet the status wins: the caller gets an HTTPError with
             // the code and never sees the body. ADD_FAILURE catches the case where nothing is
             // thrown.
             try {
                 _http_json(url);
                 ADD_FAILURE();
             } catch (const HTTPError& e) {
                 EXPECT_EQ(e.status(), 404);
             }
         }},
        {"null",
         {200, {}, "null"},
         [](const std::string& url) { EXPECT_TRUE(_http_json(url).is_null()); }},
        {"pusta_lista",
         {200, {}, "[]"},
         [](const std::string& url) { EXPECT_EQ(_http_json(url), json::array()); }},
        {"zawieszony",
         {200, {}, "", 0, true},
         [](const std::string& url) {
             // The limit of 5 s is scaled by 0.02 in SetUp, so the hanging server is given up
             // after about 0.1 s of real time.
             EXPECT_THROW(_http_json(url, {}, {}, 5), pelta::siec::BladCzasu);
         }},
    };
    for (auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // A fresh server per row keeps one row's queued answer from reaching the next.
        FakeHttp f;
        f.kolejka({w.odp});
        w.sprawdz(f.adres() + "/");
    }
}

TEST_F(Uslugi, JsonNiePrzekazujeKluczaPrzekierowaniem) {
    // The redirect target is a working server with a valid Places answer, so a followed redirect
    // would succeed quietly and show up in its request count.
    FakeHttp cel([](const ZadanieHttp&) {
        return OdpowiedzHttp::json_({{"places", json::array()}});
    });
    FakeHttp f;
    f.kolejka({{302, {{"Location", cel.adres() + "/v1/places:searchText"}}, ""}});
    wskaz("VALMO_PLACES_URL", f.adres());
    try {
        places("kamieniarz", "TAJNY-KLUCZ", 5);
        ADD_FAILURE();
    } catch (const HTTPError& e) {
        // The redirect itself is reported as the error, with its own status, rather than being
        // turned into an empty result.
        EXPECT_EQ(e.status(), 302);
        // Error texts can end up in logs or on screen, so the key sent with the request must not
        // appear in them.
        EXPECT_EQ(std::string(e.what()).find("TAJNY"), std::string::npos);
    }
    // Plain http is never followed either, not even for a GET without a key.
    EXPECT_THROW(_http_json(f.adres() + "/get"), HTTPError);
    // Covers both calls above: neither the request with the key nor the plain GET reached the
    // target.
    EXPECT_EQ(cel.ile(), 0u);
}

TEST_F(Uslugi, AdresUslugiHttpsAPetlaZwrotnaTylkoWTestach) {
    struct Wiersz {
        const char* wartosc;
        bool w_testach, w_programie;
    } wiersze[] = {
        {"http://127.0.0.1:8080", true, false},
        {"http://localhost:1/", true, false},
        {"https://places.example", true, true},
        {"http://[::1]:9", true, false},
        {"http://example.com", false, false},
        {"ftp://127.0.0.1", false, false},
        {"http://127.0.0.1.evil.example", false, false},
    };
    for (bool testy : {true, false}) {
        pelta::siec::_zezwol_petli_zwrotnej(testy);
        for (const auto& w : wiersze) {
            SCOPED_TRACE(std::string(w.wartosc) + (testy ? " (tests)" : " (program)"));
            // PLACES_URL() is called anew for each row and has to see the value just set, so it
            // cannot keep the address from an earlier call.
            wskaz("VALMO_PLACES_URL", w.wartosc);
            if (testy ? w.w_testach : w.w_programie)
                EXPECT_NO_THROW(PLACES_URL());
            else
                EXPECT_THROW(PLACES_URL(), RuntimeError);
        }
    }
    pelta::siec::_zezwol_petli_zwrotnej();
    // The list is split at commas, the blank after the comma is dropped, and the interpreter path
    // is added to each server.
    wskaz("VALMO_OVERPASS_URL", "http://127.0.0.1:1, http://127.0.0.1:2");
    EXPECT_EQ(OVERPASS(), (std::vector<std::string>{"http://127.0.0.1:1/api/interpreter",
                                                    "http://127.0.0.1:2/api/interpreter"}));
}

// --- Places ------------------------------------------------------------------------------------

json miejsce(const char* id, std::optional<std::pair<double, double>> punkt,
             const char* status = nullptr) {
    // One place as the Places service would return it. The website has a www prefix and the
    // address a postcode and country, so the tests can check how domain, city and country are
    // derived.
    json p = {{"id", id},
              {"displayName", {{"text", std::string("Firma ") + id}}},
              {"formattedAddress", "Polna 1, 61-001 Poznań, Polska"},
              {"websiteUri", "https://www.firma.pl/x"},
              {"types", {"store", "point_of_interest"}},
              {"rating", 4.5},
              {"userRatingCount", 12}};
    // A missing point or status leaves the key out altogether instead of setting it to null, which
    // is the case the parser has to cope with.
    if (punkt) p["location"] = {{"latitude", punkt->first}, {"longitude", punkt->second}};
    if (status) p["businessStatus"] = status;
    return p;
}

TEST_F(Uslugi, PlacesTrzyStronyZKolemIFiltremOdleglosci) {
    // Centre 52.4, 16.9 with 5 km: 0.08 degrees of latitude (8.9 km) lie outside.
    std::map<std::string, json> strony = {
        {"",
         {{"places",
           {miejsce("a", std::pair{52.41, 16.9}), miejsce("daleko", std::pair{52.48, 16.9})}},
          {"nextPageToken", "t2"}}},
        {"t2",
         {{"places",
           {miejsce("zamkniete", std::pair{52.4, 16.9}, "CLOSED_TEMPORARILY"),
            miejsce("bez_punktu", {})}},
          {"nextPageToken", "t3"}}},
        {"t3", {{"places", {miejsce("c", std::pair{52.4, 16.95}, "OPERATIONAL")}}}},
    };
    // The first request has no pageToken and gets the page stored under the empty key. An unknown
    // token makes at() throw, so a wrong token cannot pass as a valid page.
    FakeHttp f([&](const ZadanieHttp& z) {
        json c = z.json_ciala();
        return OdpowiedzHttp::json_(strony.at(c.value("pageToken", "")));
    });
    wskaz("VALMO_PLACES_URL", f.adres());
    int licznik = 0;
    // Of five places three remain. "a" is 0.01 degrees of latitude (1.1 km) from the centre and
    // "c" 0.05 degrees of longitude (about 3.4 km at this latitude), both within 5 km. The
    // temporarily closed one is dropped although it lies right at the centre.
    json w = places(
        "kamieniarz Poznań", "KLUCZ", 60, [&](long n) { licznik += n; }, "pl",
        json{{"lat", 52.4}, {"lon", 16.9}, {"km", 5}});

    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0]["zrodlo_id"], "a");
    // A place without coordinates cannot be measured against the circle, so it is kept, with null
    // for its position and for the origin of that position.
    EXPECT_EQ(w[1]["zrodlo_id"], "bez_punktu");
    EXPECT_TRUE(w[1]["lat"].is_null());
    EXPECT_TRUE(w[1]["geo"].is_null());
    EXPECT_EQ(w[2]["zrodlo_id"], "c");
    EXPECT_EQ(licznik, 3);
    // Two seconds before each follow-up page: three pages, two pauses, and none before the first
    // or after the last.
    EXPECT_EQ(sny(), (std::vector<double>{2, 2}));
    json r = w[0];
    EXPECT_EQ(r["nazwa"], "Firma a");
    // City and country are taken from the formatted address: "61-001 Poznań" gives the city and
    // "Polska" the code PL.
    EXPECT_EQ(r["miasto"], "Poznań");
    EXPECT_EQ(r["kraj"], "PL");
    EXPECT_EQ(r["domena"], "firma.pl");
    EXPECT_EQ(r["typy"], "store,point_of_interest");
    EXPECT_EQ(r["geo"], "places");
    // Pins the number of fields in a record, so a field added or lost by the parser shows up here.
    EXPECT_EQ(r.size(), 17u);

    auto zad = f.zadania();
    ASSERT_EQ(zad.size(), 3u);
    EXPECT_EQ(zad[0].sciezka, "/v1/places:searchText");
    EXPECT_EQ(zad[0].naglowek("x-goog-api-key"), "KLUCZ");
    EXPECT_EQ(zad[0].naglowek("x-goog-fieldmask"), PLACES_POLA);
    EXPECT_NE(zad[0].cialo.find("Pozna\\u0144"), std::string::npos);
    json c0 = zad[0].json_ciala();
    // The order of keys in the request body is checked as well, and the first request must not
    // contain a pageToken.
    EXPECT_EQ(klucze(c0), (std::vector<std::string>{"textQuery", "languageCode", "pageSize",
                                                    "regionCode", "locationRestriction"}));
    // The caller asked for 60 results, but a single page asks for 20; the rest has to come from
    // further pages.
    EXPECT_EQ(c0["pageSize"], 20);
    // One degree of latitude is taken as 111 km, so 5 km is about 0.045 degrees and the southern
    // edge lies near 52.355.
    EXPECT_NEAR(c0["locationRestriction"]["rectangle"]["low"]["latitude"].get<double>(),
                52.4 - 5 / 111.0, 1e-9);
    EXPECT_EQ(zad[2].json_ciala()["pageToken"], "t3");
}

TEST_F(Uslugi, PlacesKonczyStronicowaniePoLimicieStron) {
    int n = 0;
    FakeHttp f([&](const ZadanieHttp&) {
        // Each page brings a new token and one permanently closed place. The result therefore
        // never fills up and the token never repeats, which leaves the page cap as the one thing
        // that can end the loop.
        return OdpowiedzHttp::json_({{"places", {miejsce("x", {}, "CLOSED_PERMANENTLY")}},
                                     {"nextPageToken", "t" + std::to_string(++n)}});
    });
    wskaz("VALMO_PLACES_URL", f.adres());
    EXPECT_EQ(places("x", "K", 60, {}, "en"), json::array());
    EXPECT_EQ(f.ile(), static_cast<std::size_t>(PLACES_MAKS_STRON));
    json c = f.zadania().at(0).json_ciala();
    EXPECT_EQ(c["languageCode"], "en");
    // Searching in English sends no region, unlike the Polish search in the test above.
    EXPECT_FALSE(c.contains("regionCode"));

    // A server that keeps returning the same token would lead to endless paging. The second page
    // brings the token it was asked with, so the search stops after two requests.
    FakeHttp powtorka([](const ZadanieHttp&) {
        return OdpowiedzHttp::json_({{"nextPageToken", "ten-sam"}});
    });
    wskaz("VALMO_PLACES_URL", powtorka.adres());
    places("x", "K", 5, {}, "it", json{{"lat", 1}, {"lon", 1}, {"km", 200}});
    EXPECT_EQ(powtorka.ile(), 2u);
    json c2 = powtorka.zadania().at(0).json_ciala();
    // A limit below the usual page size becomes the page size itself.
    EXPECT_EQ(c2["pageSize"], 5);
    // A circle of 200 km is too large to be sent as a restriction, so the field is left out.
    EXPECT_FALSE(c2.contains("locationRestriction"));
    // A limit of zero gives an empty list without contacting the service; the request count stays
    // at two.
    EXPECT_EQ(places("x", "K", 0), json::array());
    EXPECT_EQ(powtorka.ile(), 2u);
}

// --- Overpass ----------------------------------------------------------------------------------

json element(const char* typ, long id, double lat, double lon, json tagi) {
    // Puts the coordinates at the top level even for a way. The nested center form is covered
    // separately in OsmRekordyZTagowElementow.
    return {{"type", typ}, {"id", id}, {"lat", lat}, {"lon", lon}, {"tags", std::move(tagi)}};
}

TEST_F(Uslugi, OverpassDzieliDuzeKoloIPrzechodziNaDrugiSerwerPoZawieszeniu) {
    // Listed first, this server accepts the request and never answers, so the search has to run
    // into its time-out before it moves on.
    FakeHttp wisi([](const ZadanieHttp&) { return OdpowiedzHttp{200, {}, "", 0, true}; });
    // Centre 52.4, 16.9, radius 15 km; the shared element lies on the rectangles' common edge.
    const json wspolny =
        element("node", 1, 52.4, 16.9, {{"name", "Wspólny"}, {"craft", "stonemason"}});
    // About 5.6 km south and 3.4 km west of the centre, so it belongs to the south-western
    // rectangle and lies well inside the circle.
    const json sw =
        element("way", 2, 52.35, 16.85, {{"name", "Południowy"}, {"addr:city", "Poznań"}});
    // About 14.4 km north and 14.2 km east: inside the rectangle, but roughly 20 km from the
    // centre. It must fall to the distance check, because a rectangle reaches beyond the 15 km
    // circle at its corners.
    const json rog = element("node", 3, 52.53, 17.11, {{"name", "Narożnik poza kołem"}});
    // Inside the circle but without a name, so it must be dropped for that reason alone.
    const json bez_nazwy = element("node", 4, 52.45, 16.95, {{"shop", "x"}});
    // Captures the first bounding box of a query as south, west, north and east, the order
    // Overpass uses.
    const pelta::wyrazenia::Wzorzec ramka(R"(\((-?[\d.]+),(-?[\d.]+),(-?[\d.]+),(-?[\d.]+)\))");
    FakeHttp dobry([&](const ZadanieHttp& z) {
        // The fake plays the map: it reads the rectangle from the query and returns what lies in
        // it. A query without a rectangle gets a 400, so an undivided search cannot pass by
        // accident.
        std::string q = z.pola_ciala()["data"];
        auto m = ramka.search(q);
        if (!m) return OdpowiedzHttp::json_({}, 400);
        double s = std::stod(m->grupa(1)), w = std::stod(m->grupa(2));
        // The shared element is in all four answers, which tests that results of the parts are
        // merged by their id.
        json el = json::array({wspolny});
        if (s < 52.4 && w < 16.9) el.push_back(sw);
        // The comma operator keeps both push_back calls under the one condition.
        if (s >= 52.4 && w >= 16.9) el.push_back(rog), el.push_back(bez_nazwy);
        return OdpowiedzHttp::json_({{"elements", el}});
    });
    wskaz("VALMO_OVERPASS_URL", wisi.adres() + "," + dobry.adres());

    WynikOsm w =
        osm("Poznań", {"craft=stonemason"}, {}, 50, json{{"lat", 52.4}, {"lon", 16.9}, {"km", 15}});

    EXPECT_FALSE(w.czesciowo);
    // Four copies of the shared element count once; the corner and the nameless element are gone.
    ASSERT_EQ(w.firmy.size(), 2u);
    EXPECT_EQ(w.firmy[0]["zrodlo_id"], "node/1");
    EXPECT_EQ(w.firmy[0]["typy"], "craft=stonemason");
    EXPECT_EQ(w.firmy[1]["zrodlo_id"], "way/2");
    EXPECT_EQ(w.firmy[1]["adres"], "Poznań");
    EXPECT_EQ(w.firmy[1]["zapytanie"], "Poznań: craft=stonemason");
    // The hanging server costs one time-out, not four: after the first part succeeds elsewhere,
    // the other three go straight to the server that answered.
    EXPECT_EQ(wisi.ile(), 1u);
    auto zad = dobry.zadania();
    ASSERT_EQ(zad.size(), 4u);
    EXPECT_EQ(zad[0].naglowek("content-type"), "application/x-www-form-urlencoded");
    std::string q0 = zad[0].pola_ciala()["data"];
    // The first part is the south-western rectangle. 15 km / 111 is 0.13514 degrees of latitude,
    // giving 52.26486; at this latitude the same distance is 0.22148 degrees of longitude, giving
    // 16.67852. The north-eastern corner of this part is the centre itself.
    EXPECT_NE(q0.find("nwr[\"craft\"=\"stonemason\"](52.26486,16.67852,52.40000,16.90000);"),
              std::string::npos)
        << q0;
    // With a circle given, the place name serves only as a label and must not also limit the query
    // to an administrative area.
    EXPECT_EQ(q0.find("area["), std::string::npos);
    EXPECT_EQ(_serwery_overpass().front(), dobry.adres() + "/api/interpreter");
    // Moving on to the next server happens at once; a pause belongs only between two passes over
    // the whole list.
    EXPECT_TRUE(sny().empty());
}

TEST_F(Uslugi, OverpassPomijaBladIUwageBezElementow) {
    FakeHttp a, b, c;
    // Three servers in a row: one overloaded, one that reports an error in a remark with status
    // 200 and no elements, and one that works. The first two must both count as failures.
    a.kolejka({OdpowiedzHttp::json_({{"remark", "x"}}, 429)});
    b.kolejka({OdpowiedzHttp::json_(
        {{"remark", "runtime error: out of memory"}, {"elements", json::array()}})});
    c.kolejka({OdpowiedzHttp::json_({{"elements", {element("node", 7, 1, 2, {{"name", "N"}})}}})});
    wskaz("VALMO_OVERPASS_URL", a.adres() + "," + b.adres() + "," + c.adres());
    json odp = _overpass("[out:json];");
    EXPECT_EQ(odp["elements"].size(), 1u);
    // The server that answered moves to the front and the others keep their relative order.
    EXPECT_EQ(_serwery_overpass(), (std::vector<std::string>{c.adres() + "/api/interpreter",
                                                             a.adres() + "/api/interpreter",
                                                             b.adres() + "/api/interpreter"}));
    // A cut answer (a remark with elements) is taken, and the search says it is partial.
    c.kolejka({OdpowiedzHttp::json_({{"remark", "runtime error: Query timed out"},
                                     {"elements", {element("node", 7, 1, 2, {{"name", "N"}})}}})});
    // Server c is now first in the list, so it alone needs a new answer. With no circle given, the
    // query has to select the area by name.
    WynikOsm w = osm("Gmina", {}, {"Stein"}, 10);
    EXPECT_TRUE(w.czesciowo);
    EXPECT_NE(w.uwagi.find("timed out"), std::string::npos);
    EXPECT_EQ(w.firmy.size(), 1u);
    // The last recorded request is the one from this search. The name pattern ends in i, so it
    // matches regardless of case.
    std::string q = c.zadania().back().pola_ciala()["data"];
    EXPECT_NE(q.find("area[\"name\"=\"Gmina\"][\"boundary\"=\"administrative\"]->.a;(nwr[\"name\"~"
                     "\"Stein\",i](area.a););"),
              std::string::npos);
}

TEST_F(Uslugi, OverpassRundyPauzaITermin) {
    FakeHttp a, b;
    a.kolejka({OdpowiedzHttp::json_({}, 500)});
    b.kolejka({{200, {}, "nie json"}});
    wskaz("VALMO_OVERPASS_URL", a.adres() + "," + b.adres());
    try {
        _overpass("q");
        ADD_FAILURE();
    } catch (const OsmBlad& e) {
        // Both servers fail for different reasons; the details keep the last failure, here the
        // unreadable answer of the second server and not the 500 of the first.
        EXPECT_EQ(e.szczegoly(), "JSONDecodeError: the answer is not JSON");
        EXPECT_EQ(std::string(e.what()),
                  "Mapa OpenStreetMap nie odpowiada, spróbuj za kilka minut");
    }
    // Two servers asked in two passes, with the one pause between the passes.
    EXPECT_EQ(a.ile() + b.ile(), 4u);
    EXPECT_EQ(sny(), (std::vector<double>{OSM_PAUZA}));

    // Four seconds left: nothing is sent. Twenty-four: no second pass.
    try {
        // The last argument is the time budget in seconds. With too little left for a useful
        // request the search gives up by itself and reports a time-out, so the request count stays
        // at four.
        osm("Poznań", {"shop"}, {}, 10, nullptr, 4);
        ADD_FAILURE();
    } catch (const OsmBlad& e) {
        EXPECT_EQ(e.szczegoly(), "TimeoutError: limit czasu mapy");
    }
    EXPECT_EQ(a.ile() + b.ile(), 4u);
    try {
        osm("Poznań", {"shop"}, {}, 10, nullptr, 24);
        ADD_FAILURE();
    } catch (const OsmBlad& e) {
        EXPECT_EQ(e.szczegoly(), "JSONDecodeError: the answer is not JSON");
    }
    // One pass over both servers raises the count from 4 to 6, and the list of pauses still has
    // its single entry from the first call.
    EXPECT_EQ(a.ile() + b.ile(), 6u);
    EXPECT_EQ(sny().size(), 1u);
    // A zero budget with a split circle: all four parts fail without a request.
    EXPECT_THROW(osm("P", {"shop"}, {}, 10, json{{"lat", 1}, {"lon", 1}, {"km", 20}}, 0), OsmBlad);
    EXPECT_EQ(a.ile() + b.ile(), 6u);
    // With neither tags nor names there is nothing to search for, which is an error of the caller
    // and not of the map.
    EXPECT_THROW(osm("P", {}, {}), pelta::ValueError);
}

TEST_F(Uslugi, OverpassKoloDziesieciuKmBezPodzialu) {
    FakeHttp f([](const ZadanieHttp&) {
        return OdpowiedzHttp::json_({{"elements", json::array()}});
    });
    wskaz("VALMO_OVERPASS_URL", f.adres());
    // 10 km still goes out as a single query, while the 15 km search above was split into four.
    // The radius is sent in metres, hence around:10000.
    WynikOsm w = osm("x", {"shop"}, {}, 10, json{{"lat", 52.1}, {"lon", 21.0}, {"km", 10}});
    // An empty element list without a remark is a complete answer: nothing was found, but nothing
    // was cut off.
    EXPECT_FALSE(w.czesciowo);
    ASSERT_EQ(f.ile(), 1u);
    EXPECT_NE(f.zadania()[0].pola_ciala()["data"].find("nwr[\"shop\"](around:10000,52.1,21.0);"),
              std::string::npos);
}

TEST_F(Uslugi, OsmRekordyZTagowElementow) {
    // Four elements for the different branches: a full node, a way with its position under center,
    // a relation with no position, and a node whose empty name must exclude it.
    json el = json::array({
        {{"type", "node"},
         {"id", 10},
         {"lat", 52.1},
         {"lon", 21.0},
         {"tags",
          {{"name", "Granit"},
           {"amenity", "x"},
           {"shop", "y"},
           {"website", ""},
           {"contact:website", "https://www.granit.pl/o"},
           {"addr:street", "Polna"},
           {"addr:housenumber", "3"},
           {"addr:postcode", "00-001"},
           {"addr:city", "Warszawa"},
           {"addr:country", "PL"},
           {"contact:phone", "22 1"},
           {"contact:email", "Biuro@Granit.pl"}}}},
        {{"type", "way"},
         {"id", 11},
         {"center", {{"lat", 52.11}, {"lon", 21.01}}},
         {"tags", {{"name", "Bez www"}, {"addr:street", "Długa"}, {"phone", "22 2"}}}},
        {{"type", "relation"},
         {"id", 12},
         {"tags", {{"name", "Bez punktu"}, {"addr:city", "Warszawa"}, {"url", "granit.example"}}}},
        {{"type", "node"}, {"id", 13}, {"lat", 52.1}, {"lon", 21.0}, {"tags", {{"name", ""}}}},
    });
    FakeHttp f([&](const ZadanieHttp&) { return OdpowiedzHttp::json_({{"elements", el}}); });
    wskaz("VALMO_OVERPASS_URL", f.adres());
    WynikOsm w = osm("Warszawa", {"shop"}, {}, 10, json{{"lat", 52.1}, {"lon", 21.0}, {"km", 5}});
    ASSERT_EQ(w.firmy.size(), 3u);
    const json& a = w.firmy[0];
    // The full list of fields in order; email_zrodlo is present only because this element has an
    // address, as the check on the second record shows.
    EXPECT_EQ(klucze(a),
              (std::vector<std::string>{"email", "social", "email_zrodlo", "zrodlo", "zrodlo_id",
                                        "nazwa", "adres", "miasto", "kraj", "telefon", "www",
                                        "domena", "zapytanie", "typy", "lat", "lon", "geo"}));
    // The e-mail address is turned to lower case, and the page of the map element is recorded as
    // its source.
    EXPECT_EQ(a["email"], "biuro@granit.pl");
    EXPECT_EQ(a["email_zrodlo"], "https://www.openstreetmap.org/node/10");
    EXPECT_EQ(a["zrodlo_id"], "node/10");
    EXPECT_EQ(a["adres"], "Polna 3, 00-001 Warszawa");
    EXPECT_EQ(a["kraj"], "PL");
    EXPECT_EQ(a["telefon"], "22 1");
    // The empty website tag must not win; the search goes on to contact:website.
    EXPECT_EQ(a["www"], "https://www.granit.pl/o");
    EXPECT_EQ(a["domena"], "granit.pl");
    // Built from the type tags of the element, joined with a comma; other tags such as the address
    // do not appear.
    EXPECT_EQ(a["typy"], "amenity=x,shop=y");
    EXPECT_EQ(a["geo"], "osm");
    const json& b = w.firmy[1];
    EXPECT_FALSE(b.contains("email_zrodlo"));
    // Only the parts that exist are joined, so a street without number and city leaves no stray
    // blanks or commas.
    EXPECT_EQ(b["adres"], "Długa");
    // Missing values are not uniform: city, website and domain become null, whereas country and
    // types become empty strings.
    EXPECT_TRUE(b["miasto"].is_null());
    EXPECT_EQ(b["kraj"], "");
    EXPECT_TRUE(b["www"].is_null());
    EXPECT_TRUE(b["domena"].is_null());
    EXPECT_EQ(b["lat"], 52.11);
    EXPECT_EQ(b["geo"], "osm");
    EXPECT_EQ(b["typy"], "");
    const json& c = w.firmy[2];
    EXPECT_EQ(c["adres"], "Warszawa");
    // An address without a scheme is stored as it stands in the tag.
    EXPECT_EQ(c["www"], "granit.example");
    // No position means the distance to the circle cannot be checked, so the record is kept with
    // null coordinates, as with Places.
    EXPECT_TRUE(c["lat"].is_null());
    EXPECT_TRUE(c["geo"].is_null());
}

TEST_F(Uslugi, NominatimPamiecWedlugAdresuIJejOproznianie) {
    FakeHttp f([](const ZadanieHttp&) { return OdpowiedzHttp::json_(json::array()); });
    wskaz("VALMO_NOMINATIM_URL", f.adres());
    // The two names differ only in character 201. One request for both shows that the text is cut
    // before the address is built and that the memory goes by the finished address.
    const std::string dlugi(200, 'a');
    geokoduj(dlugi + "b", nullptr, nullptr, "pl");
    geokoduj(dlugi + "c", nullptr, nullptr, "pl");
    EXPECT_EQ(f.ile(), 1u);
    // The same text in another language is a different address, so it needs a request of its own.
    geokoduj(dlugi, nullptr, nullptr, "de");
    EXPECT_EQ(f.ile(), 2u);
    // Fills the memory to 501 entries. The fake returns empty lists, so the loop can end only
    // because empty answers are remembered too.
    for (int i = 0; _geo_pamiec_rozmiar() < 501; ++i) geokoduj("m" + std::to_string(i));
    std::size_t wyslane = f.ile();
    geokoduj("m0");  // known: answered from memory, nothing emptied
    EXPECT_EQ(f.ile(), wyslane);
    EXPECT_EQ(_geo_pamiec_rozmiar(), 501u);
    geokoduj("nowe");
    // A new question asked when 501 answers are held empties the whole memory first, leaving just
    // the new answer. The known question before it did not trigger this.
    EXPECT_EQ(_geo_pamiec_rozmiar(), 1u);
    EXPECT_EQ(f.ile(), wyslane + 1);
}

// --- Wikidata ----------------------------------------------------------------------------------

json wiersz_wd(const char* q, const char* etykieta, const char* www = nullptr,
               const char* plz = nullptr) {
    // One result row in the SPARQL JSON form. The item id is the last part of the entity address,
    // and an optional value that is not bound has no key at all, as in that format.
    json w = {
        {"g", {{"type", "uri"}, {"value", std::string("http://www.wikidata.org/entity/") + q}}},
        {"gLabel", {{"value", etykieta}}}};
    if (www) w["www"] = {{"value", www}};
    if (plz) w["plz"] = {{"value", plz}};
    return w;
}

TEST_F(Uslugi, WikidataPoDwoch429) {
    // Q1 comes twice with different websites and postcodes, as a join over several values
    // produces; the first row must win. Q3 is there to show that the limit of 2 ends the list.
    const json odp = {
        {"results",
         {{"bindings",
           {wiersz_wd("Q1", "Backnang", "https://www.backnang.de", "71522"),
            wiersz_wd("Q1", "Backnang", "https://inna.de", "71523"),
            wiersz_wd("Q2", "Stadt Murrhardt"), wiersz_wd("Q3", "gemeinde Aspach")}}}}};
    FakeHttp f;
    f.kolejka({{429, {{"Retry-After", "120"}}, ""}, {429, {}, ""}, OdpowiedzHttp::json_(odp)});
    wskaz("VALMO_WIKIDATA_URL", f.adres());
    json w = wikidata_gminy("Rems-\"Murr\"-Kreis", 2);

    // The first pause follows the Retry-After header; the second answer has none and gets the
    // default of 65 s.
    EXPECT_EQ(sny(), (std::vector<double>{120, 65}));
    ASSERT_EQ(w.size(), 2u);
    // "Gemeinde" is put before a bare label, but "Stadt Murrhardt" below already names its kind
    // and stays as it is. The label of the search keeps the quotation marks the user typed.
    EXPECT_EQ(w[0], (json{{"zrodlo", "wikidata"},
                          {"zrodlo_id", "Q1"},
                          {"nazwa", "Gemeinde Backnang"},
                          {"adres", "71522 Backnang"},
                          {"miasto", "Backnang"},
                          {"kraj", "DE"},
                          {"www", "https://www.backnang.de"},
                          {"domena", "backnang.de"},
                          {"zapytanie", "Wikidata: gminy w Rems-\"Murr\"-Kreis"},
                          {"typy", "gmina"}}));
    EXPECT_EQ(w[1]["nazwa"], "Stadt Murrhardt");
    // Without a postcode the address is just the label, with no leading blank.
    EXPECT_EQ(w[1]["adres"], "Stadt Murrhardt");
    EXPECT_TRUE(w[1]["www"].is_null());
    EXPECT_TRUE(w[1]["domena"].is_null());
    auto z = f.zadania();
    ASSERT_EQ(z.size(), 3u);
    EXPECT_EQ(z[0].sciezka, "/sparql");
    EXPECT_EQ(z[0].naglowek("accept"), "application/sparql-results+json");
    auto pola = z[0].pola();
    // Quotation marks are taken out of the region before it enters the query, since inside a
    // SPARQL string they would end the literal early.
    EXPECT_EQ(pola["query"], pelta::tekst::zamien(WIKIDATA_Q, "{region}", "Rems-Murr-Kreis"));
    EXPECT_EQ(pola["format"], "json");
}

TEST_F(Uslugi, WikidataPrzeciazenieLimitPauzyIInneBledy) {
    // The fake clock stands at 1e6 s since the epoch; the date lies 100 s after the first wait.
    FakeHttp f;
    // Covers the forms of Retry-After in turn: a number far too large, an HTTP date, text that is
    // neither, and no header. Six requests are expected from four queued answers, so the last 429
    // has to repeat.
    f.kolejka({{429, {{"Retry-After", "86400"}}, ""},
               {429, {{"Retry-After", "Mon, 12 Jan 1970 13:53:20 GMT"}}, ""},
               {429, {{"Retry-After", "za chwilę"}}, ""},
               {429, {}, ""}});
    wskaz("VALMO_WIKIDATA_URL", f.adres());
    try {
        wikidata_gminy("X");
        ADD_FAILURE();
    } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "Wikidata jest przeciążone, spróbuj za kilka minut");
    }
    EXPECT_EQ(f.ile(), 6u);
    // The day-long wait is cut to the maximum. The date is 1,000,400 s after the epoch, so the
    // wait of 100 s fits only if the capped pause moved the clock to 1,000,300. Unreadable text
    // and a missing header both fall back to 65 s. No pause follows the sixth and last attempt.
    EXPECT_EQ(sny(), (std::vector<double>{WIKIDATA_MAKS_PAUZA, 100, 65, 65, 65}));

    // Only overload is retried: the 500 surfaces after a single request. The second answer is
    // valid JSON without bindings, which must raise an error and not look like a region with no
    // municipalities.
    f.kolejka({OdpowiedzHttp::json_({}, 500), OdpowiedzHttp::json_({{"results", json::object()}})});
    EXPECT_THROW(wikidata_gminy("X"), HTTPError);
    EXPECT_EQ(f.ile(), 7u);
    EXPECT_THROW(wikidata_gminy("X"), KeyError);
}

// --- Nominatim ---------------------------------------------------------------------------------

TEST_F(Uslugi, NominatimCzteryWatkiWOdstepachIZPamieci) {
    // Echoes the question in the answer, so each thread can tell whether it received its own
    // result or that of another thread.
    FakeHttp f([](const ZadanieHttp& z) {
        auto p = z.pola();
        OdpowiedzHttp o =
            OdpowiedzHttp::json_(json::array({{{"lat", "52.4"},
                                               {"lon", "16.9"},
                                               {"name", p["q"]},
                                               {"display_name", p["q"] + ", Polska"}}}));
        // Keeps every request open for a moment, so that two sent at the same time would overlap
        // and be counted by najwiecej_naraz.
        o.zwloka_s = 0.01;
        return o;
    });
    // The fake stamps requests with the test clock; with real time the spacing would not be
    // visible, because the sleeps are not real.
    f.ustaw_zegar(zegar());
    wskaz("VALMO_NOMINATIM_URL", f.adres());
    const std::vector<std::string> miasta = {"Poznań", "Kraków", "Gdańsk", "Łódź"};
    // The first round sends the four requests; the second asks the same names again and must be
    // served from memory, so eight calls make four requests.
    for (int runda = 0; runda < 2; ++runda) {
        std::vector<std::thread> watki;
        for (const auto& m : miasta)
            watki.emplace_back([&, m] {
                json w = geokoduj(m, nullptr, nullptr, "pl");
                EXPECT_EQ(w.at(0)["nazwa"], m);
            });
        for (auto& w : watki) w.join();
    }
    auto z = f.zadania();
    ASSERT_EQ(z.size(), 4u);
    EXPECT_EQ(f.najwiecej_naraz(), 1);
    // At least 1.1 s between neighbours on the fake clock, with a tiny allowance for rounding. The
    // order of the cities is up to the threads, so the checks below use only fields that are the
    // same for all.
    for (std::size_t i = 1; i < z.size(); ++i) EXPECT_GE(z[i].czas - z[i - 1].czas, 1.1 - 1e-9);
    EXPECT_EQ(z[0].sciezka, "/search");
    EXPECT_EQ(z[0].pola()["accept-language"], "pl");
    EXPECT_EQ(z[0].pola()["limit"], "5");
    EXPECT_EQ(_geo_pamiec_rozmiar(), 4u);
}

TEST_F(Uslugi, NominatimOdwrotnyCentroidAdresILudnosc) {
    FakeHttp f([](const ZadanieHttp& z) {
        auto p = z.pola();
        // Nominatim reports a point it cannot name with status 200 and an error object; the caller
        // should see that as an empty list.
        if (z.sciezka == "/reverse" && p["lat"] == "1.0")
            return OdpowiedzHttp::json_({{"error", "Unable to geocode"}});
        if (z.sciezka == "/reverse")
            return OdpowiedzHttp::json_({{"lat", "54.4"},
                                         {"lon", "18.6"},
                                         {"centroid", {{"coordinates", {18.65, 54.35}}}},
                                         {"address", {{"town", "Gdańsk"}}},
                                         {"display_name", std::string(300, 'x')}});
        // The address search is expected to try the full address first and, when that finds
        // nothing, again without the house number, so these two branches work as a pair.
        if (p["q"] == "Niepodległości 12, 61-001 Poznań, Polska")
            return OdpowiedzHttp::json_(json::array());
        if (p["q"] == "Niepodległości, 61-001 Poznań, Polska")
            return OdpowiedzHttp::json_(json::array({{{"lat", "52.4"}, {"lon", "16.93"}}}));
        if (p.count("extratags"))
            return OdpowiedzHttp::json_(json::array({{{"extratags", {{"population", "ok. 3000"}}}},
                                                     {{"extratags", json::object()}},
                                                     {{"extratags", {{"population", "12 345"}}}}}));
        return OdpowiedzHttp::json_({}, 500);
    });
    wskaz("VALMO_NOMINATIM_URL", f.adres());

    EXPECT_EQ(geokoduj("", "1", 2), json::array());
    // Text, integer and floating-point input for the same point must yield the same address, so
    // the second call is answered from memory and the count stays at one.
    EXPECT_EQ(geokoduj("", 1.0, "2"), json::array());
    EXPECT_EQ(f.ile(), 1u);
    EXPECT_EQ(f.zadania()[0].zapytanie, "lat=1.0&lon=2.0&format=jsonv2&zoom=10&accept-language=en");
    json g = geokoduj("", "54.4", "18.6", "pl");
    // The answer has no name of its own, so the town from the address part is used.
    EXPECT_EQ(g[0]["nazwa"], "Gdańsk");
    // The centroid takes precedence over the top-level point. Its coordinates are in GeoJSON
    // order, longitude first, so a swap would show up here.
    EXPECT_EQ(g[0]["lat"], 54.35);
    EXPECT_EQ(g[0]["lon"], 18.65);
    // The 300-character description is cut to 160.
    EXPECT_EQ(g[0]["opis"].get<std::string>().size(), 160u);
    EXPECT_THROW(geokoduj("", "abc", "1"), pelta::ValueError);

    // The prefix "ul." and the flat number after the slash are dropped and the country is added,
    // which gives the first query the fake knows.
    auto p = punkt_adresu("ul. Niepodległości 12/4, 61-001 Poznań");
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, std::make_pair(52.4, 16.93));
    // The figure "12 345" is read with its blank removed, and neither the first result nor the one
    // without a population may decide the answer.
    EXPECT_EQ(ludnosc_miasta("Swarzędz"), 12345);
    // A failing geocoder is passed on as an error; an empty point would wrongly mean that the
    // address does not exist.
    EXPECT_THROW(punkt_adresu("Polna, Gdzieś"), HTTPError);
    // Every request, the failed one included, waited for the one before it.
    auto z = f.zadania();
    EXPECT_EQ(sny().size(), z.size() - 1);
}

TEST_F(Uslugi, GeoSzukaNazwyAlboPunktuIOdrzucaZleWspolrzedne) {
    FakeHttp f([](const ZadanieHttp&) {
        return OdpowiedzHttp::json_(
            json::array({{{"lat", "52.4"}, {"lon", "16.9"}, {"name", "P"}}}));
    });
    wskaz("VALMO_NOMINATIM_URL", f.adres());
    // Builds a request for the handler directly, past the server's session check. The language
    // here is the one passed on to the geocoder.
    auto zapytanie = [](std::map<std::string, std::string> p) {
        pelta::serwer::Zapytanie z;
        z.metoda = "GET";
        z.sciezka = "/api/geo";
        z.parametry = std::move(p);
        z.jezyk = "de";
        return z;
    };
    // Rows the handler must reject with the given sentence. A latitude alone counts as no place at
    // all, while nan and infinity parse as numbers and have to be caught by the range check. The
    // text "1&x=2" would add a parameter of its own to the address if it were passed on unparsed.
    struct Wiersz {
        const char* nazwa;
        std::map<std::string, std::string> parametry;
        const char* blad;
    } zle[] = {
        {"sama_szerokosc", {{"lat", "52.4"}}, "Podaj nazwę miejsca"},
        {"nic", {}, "Podaj nazwę miejsca"},
        {"poza_zakresem", {{"lat", "91"}, {"lon", "1"}}, "Nieprawidłowe współrzędne"},
        {"nan", {{"lat", "nan"}, {"lon", "1"}}, "Nieprawidłowe współrzędne"},
        {"nieskonczonosc", {{"lat", "1"}, {"lon", "-inf"}}, "Nieprawidłowe współrzędne"},
        {"tekst", {{"lat", "1"}, {"lon", "1&x=2"}}, "Nieprawidłowe współrzędne"},
    };
    for (const auto& w : zle) {
        SCOPED_TRACE(w.nazwa);
        try {
            pelta::serwer::geo(zapytanie(w.parametry));
            ADD_FAILURE();
        } catch (const pelta::ValueError& e) {
            EXPECT_EQ(std::string(e.what()), w.blad);
        }
    }
    // The bad input was turned away before any request went out.
    EXPECT_EQ(f.ile(), 0u);
    // A name takes precedence, so the unusable latitude beside it is ignored. The & and = in the
    // name must arrive as part of q and not split the query string.
    auto o = pelta::serwer::geo(zapytanie({{"q", "Poznań & Co=1"}, {"lat", "x"}}));
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.dane.at(0)["nazwa"], "P");
    auto z = f.zadania().at(0);
    EXPECT_EQ(z.sciezka, "/search");
    EXPECT_EQ(z.pola()["q"], "Poznań & Co=1");
    EXPECT_EQ(z.pola()["accept-language"], "de");
    pelta::serwer::geo(zapytanie({{"lat", "52.4"}, {"lon", "16.9"}}));
    EXPECT_EQ(f.zadania().at(1).zapytanie,
              "lat=52.4&lon=16.9&format=jsonv2&zoom=10&accept-language=de");
}

TEST_F(Uslugi, GeoPrzezSerwerZaSesjaIWJezykuPanelu) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test processes running side by side out of each other's
    // data.
    const fs::path dane = fs::temp_directory_path() / ("zrodla-geo-" + std::to_string(::getpid()));
    fs::create_directories(dane);
    ::setenv("LOCALAPPDATA", dane.c_str(), 1);
    pelta::konta::_wyczysc();
    // The session has to be created after the stores were cleared above, or its token would be
    // unknown to the server.
    const std::string token = pelta::konta::nowa_sesja("ja@firma.pl");
    // The searched name selects the way in which the geocoder fails; a name not in the list gets a
    // normal answer.
    FakeHttp f([](const ZadanieHttp& z) {
        const std::string q = z.pola()["q"];
        if (q == "zepsute") return OdpowiedzHttp{200, {}, "<html>"};
        if (q == "niepelne") return OdpowiedzHttp{200, {}, R"([{"lat": "52)"};
        if (q == "zamyka") return OdpowiedzHttp{200, {}, "", 0, false, true};
        if (q == "za_duzo") return OdpowiedzHttp{200, {}, std::string(11 * 1024 * 1024, ' ')};
        if (q == "przekierowuje")
            return OdpowiedzHttp{302, {{"Location", "http://127.0.0.1:1/inny"}}, ""};
        if (q == "blad") return OdpowiedzHttp{503, {}, "Service Unavailable"};
        if (q == "pusto") return OdpowiedzHttp{200, {}, ""};
        if (q == "cisza") return OdpowiedzHttp{200, {}, "", 0, true};
        if (q == "odmowa") return OdpowiedzHttp{403, {}, "Forbidden"};
        if (q == "tlok") return OdpowiedzHttp{429, {}, "Too Many Requests"};
        return OdpowiedzHttp::json_(
            json::array({{{"lat", "52.4"}, {"lon", "16.9"}, {"name", "Poznań"}}}));
    });
    wskaz("VALMO_NOMINATIM_URL", f.adres());
    // Runs a raw request through the whole server path: session, routing, language and error
    // handling. The port in the host header matches the one given to obsluz, and the panel
    // language is English although the fixture set Polish.
    auto get = [&](const std::string& cel, bool sesja) {
        pelta::serwer::Surowe s;
        s.metoda = "GET";
        s.cel = cel;
        s.naglowki = {{"host", "127.0.0.1:8765"}, {"x-jezyk", "en"}};
        // Without this cookie the request counts as not signed in, which the 401 check below uses.
        if (sesja) s.naglowki.emplace_back("cookie", "vm_sesja=" + token);
        s.czytaj = [](std::size_t) { return std::string(); };
        return pelta::serwer::obsluz(s, 8765);
    };
    EXPECT_EQ(get("/api/geo?q=x", false).status, 401);
    auto bez = get("/api/geo?lat=52.4", true);
    EXPECT_EQ(bez.status, 400);
    EXPECT_EQ(pelta::tekst::loads(bez.cialo).value_or(json())["blad"], "Enter a place name");
    // %C5%84 is ń in UTF-8 and the plus sign stands for a blank; the fake must receive both
    // decoded.
    auto ok = get("/api/geo?q=Pozna%C5%84+centrum", true);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(pelta::tekst::loads(ok.cialo).value_or(json()).at(0)["nazwa"], "Poznań");
    // The refused request and the one without a place name never reached the geocoder. The
    // assertion also guards the access to the first element below.
    ASSERT_EQ(f.ile(), 1u);
    EXPECT_EQ(f.zadania()[0].pola()["q"], "Poznań centrum");
    EXPECT_EQ(f.zadania()[0].pola()["accept-language"], "en");
    // A geocoder that fails answers a sentence of its kind in the panel's language, with the
    // status of its kind; each names what the user can do without a geocoder setting (there is
    // none): no library text, no address of the service (the detail stays on the console).
    struct Awaria {
        // Names the branch of the fake to trigger, and is also the trace label of the row.
        const char* q;
        int status;
        std::string zdanie;
    };
    const std::string nieczytelna =
        "The place search answered in a form nobody can read. Try again in a few minutes or "
        "enter the circle's centre as numbers.";
    const std::string milczy =
        "The place search is not responding. Check the internet connection and try again, or "
        "enter the circle's centre as numbers.";
    // A body that fails to parse as JSON, an empty one included, gives 400. A broken or silent
    // connection, an oversized answer, a redirect and an HTTP error give 500. The status alone
    // does not decide the sentence: the oversized answer and the redirect share the text for
    // unreadable answers.
    const Awaria awarie[] = {
        {"zepsute", 400, nieczytelna},
        {"niepelne", 400, nieczytelna},
        {"pusto", 400, nieczytelna},
        {"zamyka", 500, milczy},
        {"cisza", 500, milczy},
        {"za_duzo", 500, nieczytelna},
        {"przekierowuje", 500, nieczytelna},
        {"odmowa", 500,
         "The place search refused the query (code 403). Check the place's name or enter the "
         "circle's centre as numbers."},
        {"tlok", 500,
         "The place search is getting too many requests right now (code 429). Wait a minute and "
         "search again, or enter the circle's centre as numbers."},
        {"blad", 500,
         "The place search has a problem on its side (code 503). Try again in a few minutes or "
         "enter the circle's centre as numbers."},
    };
    for (const Awaria& a : awarie) {
        SCOPED_TRACE(a.q);
        // The capture is started and ended within each row, because gtest allows only one stderr
        // capture at a time and the output has to belong to this request.
        testing::internal::CaptureStderr();
        const auto w = get(std::string("/api/geo?q=") + a.q, true);
        const std::string konsola = testing::internal::GetCapturedStderr();
        EXPECT_EQ(w.status, a.status);
        EXPECT_EQ(pelta::tekst::loads(w.cialo).value_or(json())["blad"], a.zdanie) << w.cialo;
        // The reply may hold no address of the service, while the console line checked next must
        // name the route that failed.
        EXPECT_EQ(w.cialo.find("http"), std::string::npos) << w.cialo;
        EXPECT_NE(konsola.find("GET /api/geo: "), std::string::npos) << konsola;
    }
    // Drops the session and account state before the directory behind it is removed, so that later
    // tests start without either.
    pelta::konta::_wyczysc();
    ::unsetenv("LOCALAPPDATA");
    fs::remove_all(dane);
}

}  // namespace
