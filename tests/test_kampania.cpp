// The kind of queue item a company gets and the caps on a candidate list, on a real data store
// with the gateway's two calls scripted.
#include <gtest/gtest.h>

#include "pelta/serwer/kampania.hpp"
#include "tests/baza_pomoc.hpp"

namespace {

using pelta::json;
namespace sw = pelta::serwer;

class Rodzaj : public ::testing::Test {
  protected:
    baza_pomoc::TymczasowyKatalog katalog;
    pelta::baza::Baza B{katalog.sciezka() / "pelta.db"};
    std::vector<std::string> pytania;  // addresses the gateway was asked about
    std::map<std::int64_t, json> rekordy;
    sw::Bramka g{
        [this](const std::string& e, pelta::baza::Baza&, const json&, const std::string& nazwa) {
            pytania.push_back(e + "|" + nazwa);
            return e.find("zly") != std::string::npos ? std::vector<std::string>{"adres odrzucony"}
                                                      : std::vector<std::string>{};
        },
        [this](pelta::baza::Baza& b, const json&, std::int64_t fid) -> std::optional<json> {
            if (!b.firma(fid)) return std::nullopt;
            auto it = rekordy.find(fid);
            return it == rekordy.end() ? json{{"kanaly", {{"list", {{"ok", false}}}}}} : it->second;
        }};

    std::int64_t firma(const std::string& nazwa, const std::vector<json>& emaile, bool list_ok) {
        std::int64_t id = B.x("INSERT INTO firmy(nazwa) VALUES (?)", {nazwa});
        for (const auto& e : emaile)
            B.x("INSERT INTO kontakty(firma_id, email) VALUES (?,?)", {id, e});
        rekordy[id] = {{"kanaly", {{"list", {{"ok", list_ok}}}}}};
        return id;
    }
};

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
    for (json r : {json{{"kanaly", json::object()}}, json{{"kanaly", {{"list", {{"ok", 1}}}}}},
                   json("tekst")}) {
        rekordy[id] = r;
        EXPECT_EQ(sw::rodzaj_pozycji(B, json::object(), id, true, g), std::nullopt) << r.dump();
    }
}

TEST(Pulap, ZachowujeKolejnoscDoLimitowKazdegoRodzaju) {
    std::vector<std::int64_t> kand = {1, 2, 3, 4, 5, 6, 7};
    std::map<std::int64_t, std::string> rodzaje = {
        {1, "mail"}, {2, "list"}, {3, "mail"}, {4, "list"}, {5, "mail"}};
    EXPECT_EQ(sw::_pulap(kand, rodzaje, 2, 1), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(sw::_pulap(kand, rodzaje, 0, 5), (std::vector<std::int64_t>{2, 4}));
    EXPECT_EQ(sw::_pulap(kand, rodzaje, 5, 0), (std::vector<std::int64_t>{1, 3, 5}));
    EXPECT_EQ(sw::_pulap({}, rodzaje, 5, 5), std::vector<std::int64_t>{});
    EXPECT_EQ(sw::_pulap({5, 1, 3, 2}, rodzaje, 1, 1), (std::vector<std::int64_t>{5, 2}));
}

}  // namespace
