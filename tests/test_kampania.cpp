// The kind of queue item a company gets and the caps on a candidate list, on a real data store
// with the gateway's two calls scripted.
#include <gtest/gtest.h>

#include "pelta/serwer/kampania.hpp"
#include "tests/baza_pomoc.hpp"

namespace {

using pelta::json;
namespace sw = pelta::serwer;

// Runs each test on a real database in a temporary directory, with a gateway that answers from a
// script. firma() stores a company with its contacts in the database and its channel record in
// rekordy; the gateway's second call reads that record back, while the first notes each address it
// is asked about in pytania. The tests then compare the kind or order returned with the value
// worked out in their tables.
class Rodzaj : public ::testing::Test {
  protected:
    baza_pomoc::TymczasowyKatalog katalog;
    // Must stay declared after katalog: members are built in order, so the directory exists before
    // the database file, and B is destroyed before it.
    pelta::baza::Baza B{katalog.sciezka() / "pelta.db"};
    std::vector<std::string> pytania;  // addresses the gateway was asked about
    std::map<std::int64_t, json> rekordy;
    // Both lambdas capture this, so g reads and changes the pytania and rekordy of the same
    // fixture and can't be used beyond its life.
    sw::Bramka g{
        [this](const std::string& e, pelta::baza::Baza&, const json&, const std::string& nazwa,
               std::int64_t) {
            pytania.push_back(e + "|" + nazwa);
            return e.find("zly") != std::string::npos ? std::vector<std::string>{"adres odrzucony"}
                                                      : std::vector<std::string>{};
        },
        [this](pelta::baza::Baza& b, const json&, std::int64_t fid) -> std::optional<json> {
            if (!b.firma(fid)) return std::nullopt;
            auto it = rekordy.find(fid);
            // A company stored without a record still gets one, with its letter channel closed;
            // only an unknown company gets nullopt.
            return it == rekordy.end() ? json{{"kanaly", {{"list", {{"ok", false}}}}}} : it->second;
        }};

    // Addresses are json rather than strings so that a row can store NULL as well as an empty
    // text.
    std::int64_t firma(const std::string& nazwa, const std::vector<json>& emaile, bool list_ok) {
        std::int64_t id = B.x("INSERT INTO firmy(nazwa) VALUES (?)", {nazwa});
        for (const auto& e : emaile)
            B.x("INSERT INTO kontakty(firma_id, email) VALUES (?,?)", {id, e});
        rekordy[id] = {{"kanaly", {{"list", {{"ok", list_ok}}}}}};
        return id;
    }
};

// One accepted address is enough for a mail. A letter needs both list_ok and listy_wl, and with
// neither kind possible the result is nullopt.
TEST_F(Rodzaj, MailListAlboNicWedlugKontaktowIKanaluListu) {
    struct Wiersz {
        const char* nazwa;
        std::vector<json> emaile;
        bool list_ok, listy_wl;
        std::optional<std::string> rodzaj;
        std::size_t pytan;
    };
    const Wiersz wiersze[] = {
        {"bez kontaktów, list otwarty", {}, true, true, "list", 0},
        {"bez kontaktów, list zamknięty", {}, false, true, std::nullopt, 0},
        {"puste adresy", {json(), json("")}, true, true, "list", 0},
        {"zły i dobry adres",
         {json("a@zly.example"), json("b@dobry.example")},
         false,
         true,
         "mail",
         2},
        {"dobry pierwszy",
         {json("b@zly.example"), json("a@dobry.example")},
         false,
         false,
         "mail",
         1},
        {"same złe, list otwarty", {json("a@zly.example")}, true, true, "list", 1},
        {"same złe, listy wyłączone", {json("a@zly.example")}, true, false, std::nullopt, 1},
        {"listy wyłączone, list otwarty", {}, true, false, std::nullopt, 0},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // The fixture lives through the whole table, so without this the questions of earlier rows
        // would add to the count.
        pytania.clear();
        std::int64_t id = firma(w.nazwa, w.emaile, w.list_ok);
        EXPECT_EQ(sw::rodzaj_pozycji(B, json::object(), id, w.listy_wl, g), w.rodzaj);
        EXPECT_EQ(pytania.size(), w.pytan);
        for (const auto& p : pytania) EXPECT_EQ(p.substr(p.find('|') + 1), w.nazwa);
    }
}

TEST_F(Rodzaj, NieznanaFirmaIRekordBezPoziomow) {
    EXPECT_FALSE(sw::mail_mozliwy(B, json::object(), 999, g));
    EXPECT_EQ(sw::rodzaj_pozycji(B, json::object(), 999, true, g), std::nullopt);
    std::int64_t id = firma("bez poziomu", {}, true);
    // Each record replaces the valid one firma() stored: no letter level, a number 1 where true is
    // expected, and a bare string. None may open the letter channel or throw.
    for (json r : {json{{"kanaly", json::object()}}, json{{"kanaly", {{"list", {{"ok", 1}}}}}},
                   json("tekst")}) {
        rekordy[id] = r;
        EXPECT_EQ(sw::rodzaj_pozycji(B, json::object(), id, true, g), std::nullopt) << r.dump();
    }
}

TEST(Pulap, ZachowujeKolejnoscDoLimitowKazdegoRodzaju) {
    std::vector<std::int64_t> kand = {1, 2, 3, 4, 5, 6, 7};
    // Companies 6 and 7 have no kind, so they never pass, however high the caps.
    std::map<std::int64_t, std::string> rodzaje = {
        {1, "mail"}, {2, "list"}, {3, "mail"}, {4, "list"}, {5, "mail"}};
    // 1 and 3 use up the two mails and 2 the one letter, so 4 and 5 are left out.
    EXPECT_EQ(sw::_pulap(kand, rodzaje, 2, 1), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(sw::_pulap(kand, rodzaje, 0, 5), (std::vector<std::int64_t>{2, 4}));
    EXPECT_EQ(sw::_pulap(kand, rodzaje, 5, 0), (std::vector<std::int64_t>{1, 3, 5}));
    EXPECT_EQ(sw::_pulap({}, rodzaje, 5, 5), std::vector<std::int64_t>{});
    // The order comes from the candidates, not from the ids. 5 takes the only mail, 1 and 3 are
    // skipped, and 2 still gets the letter: one full cap does not end the walk.
    EXPECT_EQ(sw::_pulap({5, 1, 3, 2}, rodzaje, 1, 1), (std::vector<std::int64_t>{5, 2}));
}

// The candidate order on a real store: rows given best first by the query, each with its
// industry code, stored score (null for none), current-search link and contact.
TEST_F(Rodzaj, KolejnoscKandydatowTabela) {
    struct Firma {
        const char* nazwa;
        const char* typy;
        json ocena;
        bool w_szukaniu, z_kontaktem;
    };
    struct Przypadek {
        const char* nazwa;
        bool jest_szukanie;
        std::vector<Firma> firmy;
        std::vector<std::string> kolejnosc;
    };
    // In the first case all six tie, so the industries take turns: a1, b1, c1, then a2, c2, then
    // a3 once the others run out. Turns stay within a tie: in the fourth case both companies of
    // the current search come before the two with only a contact.
    const Przypadek przypadki[] = {
        {"branże na zmianę w jednym biegu",
         true,
         {{"a1", "x_a", 50, true, true},
          {"a2", "x_a", 50, true, true},
          {"b1", "x_b", 50, true, true},
          {"c1", "x_c", 50, true, true},
          {"a3", "x_a", 50, true, true},
          {"c2", "x_c", 50, true, true}},
         {"a1", "b1", "c1", "a2", "c2", "a3"}},
        {"bieżące szukanie, potem kontakt, potem ocena",
         true,
         {{"bez_nic_90", "x_a", 90, false, false},
          {"kontakt_80", "x_a", 80, false, true},
          {"szukanie_50", "x_a", 50, true, false},
          {"oba_40", "x_a", 40, true, true}},
         {"oba_40", "szukanie_50", "kontakt_80", "bez_nic_90"}},
        {"bez bieżącego szukania decyduje kontakt i ocena",
         false,
         {{"s_90", "x_a", 90, false, false},
          {"k_60", "x_b", 60, false, true},
          {"k_70", "x_b", 70, false, true}},
         {"k_70", "k_60", "s_90"}},
        {"równa ocena, inna pozycja: osobne biegi",
         true,
         {{"a_k", "x_a", 50, false, true},
          {"a_s", "x_a", 50, true, false},
          {"b_k", "x_b", 50, false, true},
          {"b_s", "x_b", 50, true, false}},
         {"a_s", "b_s", "a_k", "b_k"}},
        {"brak oceny jak 0, ale osobny bieg",
         false,
         {{"a_0", "x_a", 0, false, false},
          {"a_brak", "x_a", nullptr, false, false},
          {"b_0", "x_b", 0, false, false},
          {"b_brak", "x_b", nullptr, false, false},
          {"a_5", "x_a", 5, false, false}},
         {"a_5", "a_0", "b_0", "a_brak", "b_brak"}},
        {"jedna branża zostaje w kolejności",
         false,
         {{"p", "x_a", 70, false, false},
          {"q", " X_A", 70, false, false},
          {"r", "x_a, x_b", 70, false, false}},
         {"p", "q", "r"}},
        {"pusty wynik", true, {}, {}},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        // Rows that refer to companies go before the companies. Leftovers from an earlier case
        // would come back from the query too.
        for (const char* t : {"kontakty", "szukania_firmy", "firmy", "licznik"})
            B.x(std::string("DELETE FROM ") + t);
        // The 0 is never stored: no case without a search links a company to one.
        std::int64_t szukanie = p.jest_szukanie ? B.nowe_szukanie() : 0;
        std::map<std::int64_t, std::string> nazwy;
        for (const auto& f : p.firmy) {
            // Companies are inserted in table order, and the query breaks equal scores by id, so
            // ties reach the function in the order written above.
            std::int64_t id = B.x("INSERT INTO firmy(nazwa, typy, ocena) VALUES (?,?,?)",
                                  {f.nazwa, f.typy, f.ocena});
            nazwy[id] = f.nazwa;
            if (f.z_kontaktem)
                B.x("INSERT INTO kontakty(firma_id, email) VALUES (?, 'biuro@firma.example')",
                    {id});
            if (f.w_szukaniu)
                B.x("INSERT INTO szukania_firmy(szukanie, firma_id) VALUES (?,?)", {szukanie, id});
        }
        // A parameter passed on to the query: the company 'wyłączona' never shows.
        B.x("INSERT INTO firmy(nazwa, typy, ocena) VALUES ('wyłączona', 'x_a', 99)");
        std::vector<std::string> wynik;
        // nazwy has no entry for 'wyłączona', so if the parameter were lost, its score of 99 would
        // let it through and at() would throw.
        for (auto id : sw::kolejnosc_kandydatow(
                 B, "SELECT id, typy, ocena FROM firmy WHERE nazwa <> ? ORDER BY ocena DESC, id",
                 {"wyłączona"}))
            wynik.push_back(nazwy.at(id));
        EXPECT_EQ(wynik, p.kolejnosc);
    }
}

}  // namespace
