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
    pelta::i18n::ustaw(std::string_view(jezyk));
    pelta::serwer::Zapytanie z;
    z.metoda = "GET";
    z.sciezka = "/api/dziennik";
    z.jezyk = jezyk;
    return pelta::serwer::dziennik(z);
}

TEST(Dziennik, Podaje200NajnowszychWJezykuZapytania) {
    baza_pomoc::TymczasowyKatalog tmp;
    std::filesystem::create_directories(pelta::DANE() / "profile" / "a");
    auto& b = pelta::baza::baza("a");
    for (int i = 1; i <= 500; ++i) {
        std::string opis =
            i % 2
                ? pelta::i18n::zapisz_opis({pelta::i18n::tl_pl(
                      "Draft {id}: przerwana wysyłka, przeniesiony do zatrzymanych", {{"id", i}})})
                : "wiersz " + std::to_string(i);
        b.log("wysylka", opis);
    }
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
        ASSERT_EQ(o.dane.size(), 200u);
        EXPECT_EQ(o.dane[0]["id"], 501);
        EXPECT_TRUE(o.dane[0]["opis"].is_null());
        EXPECT_EQ(o.dane[1]["opis"], "wiersz 500");
        EXPECT_EQ(o.dane[2]["opis"], w.opis_500);
        EXPECT_EQ(o.dane[199]["id"], 302);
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
    b.log("wysylka", "Wysłano przez localhost");
    b.log("import", "gotowe: Wczytano 2, nowych 1");
    struct Wiersz {
        const char *jezyk, *wysylka, *import;
    } wiersze[] = {{"en", "Sent through localhost", "done: Loaded 2, new 1"},
                   {"de", "Gesendet über localhost", "fertig: Eingelesen 2, neu 1"},
                   {"pl", "Wysłano przez localhost", "gotowe: Wczytano 2, nowych 1"}};
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.jezyk);
        auto o = dziennik_w(w.jezyk);
        ASSERT_EQ(o.dane.size(), 2u);
        EXPECT_EQ(o.dane[0]["opis"], w.import);
        EXPECT_EQ(o.dane[1]["opis"], w.wysylka);
    }
}

}  // namespace
