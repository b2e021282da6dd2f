// The queue's lists by status on a real data store: groups, order, the cap, what each entry
// carries, and the list route's parameter.
#include <gtest/gtest.h>

#include "pelta/baza.hpp"
#include "pelta/i18n.hpp"
#include "pelta/konta.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/http.hpp"
#include "pelta/serwer/kolejka_statusy.hpp"
#include "tests/test_profile_srodowisko.hpp"
#include "tests/zadanie_serwera.hpp"

namespace pelta::serwer {
namespace {

// Gives each test a fresh profile "p" holding one company with one contact. Company 2, which a
// test also uses as a foreign key, is deliberately never inserted, so the missing-company path can
// be tried.
class KolejkaStatusy : public testy::SrodowiskoProfili {
  protected:
    // The base set-up has to come first, because the profile and its store are made in the
    // environment it prepares. The language is pinned to Polish so that no test depends on one
    // chosen earlier.
    void SetUp() override {
        SrodowiskoProfili::SetUp();
        i18n::ustaw(std::string_view("pl"));
        zapisz_profil("p", {{"nazwa", "p"}});
        profile::ustaw_aktywny("p");
        auto& b = baza::baza("p");
        // The analiza column is filled on purpose: the entry test lists the company's keys
        // exactly, and analiza must not be among them.
        b.x("INSERT INTO firmy (id, nazwa, domena, miasto, www, ocena, segment, analiza) VALUES "
            "(1, 'Kamień Sp. z o.o.', 'kamien.pl', 'Łódź', 'https://kamien.pl', 70, 'mikro', "
            "'{\"research\": \"x\"}')");
        // Id 5 is the number that pozycja binds for items of company 1, so the two must change
        // together.
        b.x("INSERT INTO kontakty (id, firma_id, imie_nazwisko, rola, email) VALUES "
            "(5, 1, 'Anna Gęś', 'właścicielka', 'anna@kamien.pl')");
    }
    // Account state lives in process memory rather than in the temporary folder, so it is cleared
    // here by hand before the base class takes its environment down.
    void TearDown() override {
        konta::_wyczysc();
        SrodowiskoProfili::TearDown();
    }
    // A queue item of company fid in that status; times as given (none when empty).
    static std::int64_t pozycja(const std::string& status, int fid = 1, const char* wyslano = "",
                                const char* plan = "", const char* zaakceptowano = "",
                                const char* wydrukowano = "", const char* bramka = "",
                                const char* rodzaj = "mail") {
        // An empty text becomes JSON null, so the column is stored as NULL; binding "" would store
        // an empty time instead.
        auto t = [](const char* s) { return *s ? json(s) : json(); };
        // The fifteen values follow the order of the column list. The creation time is the same
        // for every item, so items without another time can only be told apart by id. The result
        // of the insert is used by the tests as the new item's id.
        return baza::baza("p").x(
            "INSERT INTO drafty (firma_id, kontakt_id, do_email, do_nazwa, temat, tresc, "
            "status, bramka, utworzono, wyslano, plan, zaakceptowano, wydrukowano, rodzaj, "
            "do_adres) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
            {fid, fid == 1 ? json(5) : json(), "anna@kamien.pl", "Anna Gęś", "Temat", "Dzień dobry",
             status, t(bramka), "2025-01-01 08:00:00", t(wyslano), t(plan), t(zaakceptowano),
             t(wydrukowano), rodzaj, "ul. Długa 1\n90-001 Łódź"});
    }
    // Keeps the list's own order, so a comparison checks both which items are present and how they
    // are sorted.
    static std::vector<std::int64_t> ids(const json& lista) {
        std::vector<std::int64_t> w;
        for (const auto& e : lista) w.push_back(e["id"].get<std::int64_t>());
        return w;
    }
    Wynik pobierz(const std::string& cel) {
        return testy::zadanie_serwera("GET", cel, "", true, 8767);
    }
};

// Items are inserted so that the order proves something. The stopped item has a higher id than the
// planned one but no plan time, and still comes second. The printed letter was accepted on 1
// January, before the other letter's 4 January, yet leads because it was printed on the 6th. The
// two drafts share a creation time, so the higher id wins.
TEST_F(KolejkaStatusy, GrupyOdNajnowszegoZdarzenia) {
    const auto wyslany = pozycja("wyslany", 1, "2025-01-03 10:00:00");
    const auto testowy = pozycja("wyslany_test", 1, "2025-01-05 10:00:00");
    const auto zaplanowany = pozycja("zaplanowany", 1, "", "2025-02-01T09:00:00");
    const auto zatrzymany = pozycja("zatrzymany");
    const auto do_druku = pozycja("do_druku", 1, "", "", "2025-01-04 10:00:00", "", "", "list");
    const auto wydrukowany =
        pozycja("wydrukowany", 1, "", "", "2025-01-01 10:00:00", "2025-01-06 10:00:00", "", "list");
    const auto czeka1 = pozycja("do_akceptacji");
    const auto czeka2 = pozycja("do_akceptacji");
    const auto odrzucony = pozycja("odrzucony");
    // A case names either a group or one exact status: "wyslane" takes in test sends while
    // "wyslany" leaves them out. An unknown name gives an empty list, not an error.
    struct Przypadek {
        const char* status;
        std::vector<std::int64_t> ids;
    } przypadki[] = {
        {"wyslane", {testowy, wyslany}},
        {"zaplanowane", {zaplanowany, zatrzymany}},
        {"listy", {wydrukowany, do_druku}},
        {"do_akceptacji", {czeka2, czeka1}},
        {"odrzucony", {odrzucony}},
        {"wyslany", {wyslany}},
        {"nieznany", {}},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.status);
        EXPECT_EQ(ids(kolejka("p", p.status)), p.ids);
    }
}

// Compares two sent items and a waiting one, which differ in whether the company exists and
// whether a gate result was stored.
TEST_F(KolejkaStatusy, PozycjaZFirmaKontaktemIBramka) {
    const char* zapisana = R"([{"regula": "zapisana", "ok": true}])";
    const auto wyslany = pozycja("wyslany", 1, "2025-01-03 10:00:00", "", "", "", zapisana);
    const auto bez_zapisu = pozycja("wyslany", 2, "2025-01-02 10:00:00");
    const auto czeka = pozycja("do_akceptacji", 1, "", "", "", "", zapisana);

    const json lista = kolejka("p", "wyslane");
    ASSERT_EQ(ids(lista), (std::vector<std::int64_t>{wyslany, bez_zapisu}));
    std::vector<std::string> klucze, oczekiwane;
    // The expected keys are read from the table itself, so a new column needs no change here. The
    // comparison is by sequence: columns in table order, then firma and kontakt at the end.
    for (const auto& k : baza::baza("p").q("SELECT name FROM pragma_table_info('drafty')"))
        oczekiwane.push_back(k["name"]);
    oczekiwane.insert(oczekiwane.end(), {"firma", "kontakt"});
    for (auto it = lista[0].begin(); it != lista[0].end(); ++it) klucze.push_back(it.key());
    EXPECT_EQ(klucze, oczekiwane);

    const json& f = lista[0]["firma"];
    // Also an exact sequence. It shows that the company is cut down to chosen fields, with
    // handlowa and wlasciciel added to what the set-up stored.
    std::vector<std::string> klucze_firmy;
    for (auto it = f.begin(); it != f.end(); ++it) klucze_firmy.push_back(it.key());
    EXPECT_EQ(klucze_firmy,
              (std::vector<std::string>{"id", "nazwa", "domena", "miasto", "www", "ocena",
                                        "segment", "handlowa", "wlasciciel"}));
    EXPECT_EQ(f["nazwa"], "Kamień Sp. z o.o.");
    EXPECT_EQ(f["ocena"], 70);
    EXPECT_EQ(lista[0]["kontakt"]["email"], "anna@kamien.pl");
    EXPECT_EQ(lista[0]["kontakt"].size(), 7u);
    // For a sent item the stored text is parsed and shown as it was saved.
    EXPECT_EQ(lista[0]["bramka"], json::parse(zapisana));

    // Company 2 does not exist and the item names no contact: it still lists.
    EXPECT_EQ(lista[1]["firma"], json::object());
    EXPECT_EQ(lista[1]["kontakt"], json::object());
    // With nothing stored, a sent item still carries gate results: a non-empty array, not null.
    EXPECT_TRUE(lista[1]["bramka"].is_array());
    EXPECT_FALSE(lista[1]["bramka"].empty());

    const json czekajace = kolejka("p", "do_akceptacji");
    ASSERT_EQ(ids(czekajace), std::vector<std::int64_t>{czeka});
    EXPECT_TRUE(czekajace[0]["bramka"].is_array());
    // This item has the same stored result as the sent one, but while it waits for acceptance the
    // list must not show that stored value.
    EXPECT_NE(czekajace[0]["bramka"], json::parse(zapisana));
}

// Row i is sent i seconds after 10:00:00, so row 305 has 10:05:05 and the newest item also has the
// highest id. Of ids 1 to 305 the newest 300 are kept, which leaves 305 first and 6 last; a cap
// applied before sorting would keep the wrong end.
TEST_F(KolejkaStatusy, NajwyzejTrzystaNajnowszychPozycji) {
    baza::baza("p").x(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 305) "
        "INSERT INTO drafty (firma_id, status, wyslano, bramka) SELECT 1, 'wyslany', "
        "printf('2025-01-01 10:%02d:%02d', i / 60, i % 60), '[]' FROM n");
    const json lista = kolejka("p", "wyslane");
    ASSERT_EQ(lista.size(), static_cast<std::size_t>(KOLEJKA_LIMIT));
    EXPECT_EQ(lista.front()["id"], 305);
    EXPECT_EQ(lista.back()["id"], 6);
}

// The first two addresses hold the same pair of values in opposite order, so only "the first one
// wins" explains both answers. A missing parameter and an empty one both mean the items waiting
// for acceptance.
TEST_F(KolejkaStatusy, TrasaBierzePierwszyParametrStatusu) {
    const auto wyslany = pozycja("wyslany", 1, "2025-01-03 10:00:00", "", "", "", "[]");
    const auto list = pozycja("do_druku", 1, "", "", "2025-01-04 10:00:00", "", "", "list");
    const auto czeka = pozycja("do_akceptacji");
    struct Przypadek {
        const char* cel;
        std::vector<std::int64_t> ids;
    } przypadki[] = {
        {"/api/drafty?status=listy&status=wyslane", {list}},
        {"/api/drafty?status=wyslane&status=listy", {wyslany}},
        {"/api/drafty", {czeka}},
        {"/api/drafty?status=", {czeka}},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.cel);
        const Wynik w = pobierz(p.cel);
        // Stops the test on another status, with the body as the message, before that body is
        // parsed as a list.
        ASSERT_EQ(w.status, 200) << w.cialo;
        EXPECT_EQ(ids(*tekst::loads(w.cialo)), p.ids);
    }
}

}  // namespace
}  // namespace pelta::serwer
