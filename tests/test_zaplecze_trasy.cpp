// The AI routes of the panel through the request handling, against the fake backend.
#include <gtest/gtest.h>

#include "pelta/konta.hpp"
#include "pelta/serwer/ai.hpp"
#include "pelta/serwer/http.hpp"
#include "tests/test_serwer_gniazda.hpp"
#include "tests/zaplecze_srodowisko.hpp"

namespace {

using namespace zaplecze_test;
using pelta::json;
namespace srw = pelta::serwer;
namespace gem = pelta::gemini;

// The Host header in wyslij spells this port out as text, so the two must change together.
constexpr int PORT = 8765;

// Each test gets the base fixture's fake backend plus one logged-in session. Answers are set on
// the backend with serwer.dodaj, and wyslij then calls the request handler directly, so no socket
// is opened on the panel's side.
class Trasy : public Zaplecze {
  protected:
    std::string token;
    void SetUp() override {
        Zaplecze::SetUp();
        // Accounts are cleared before the session is made, so the token belongs to the state the
        // test then uses.
        pelta::konta::_wyczysc();
        token = pelta::konta::nowa_sesja("ja@firma.pl");
    }
    void TearDown() override {
        pelta::konta::_wyczysc();
        Zaplecze::TearDown();
    }
    srw::Wynik wyslij(const std::string& metoda, const std::string& cel,
                      const std::string& cialo = "") {
        srw::Surowe s;
        s.metoda = metoda;
        s.cel = cel;
        s.naglowki = {
            {"host", "127.0.0.1:8765"}, {"cookie", "vm_sesja=" + token}, {"x-jezyk", "pl"}};
        // The length counts bytes, not characters, so a body with Polish letters still matches
        // what czytaj hands out.
        if (metoda == "POST")
            s.naglowki.emplace_back("content-length", std::to_string(cialo.size()));
        std::string reszta = cialo;
        // The reader owns a copy of the body and eats it from the front, at most n bytes a call.
        // Once it is used up, substr(0, n) of the empty rest gives an empty string.
        s.czytaj = [reszta](std::size_t n) mutable {
            std::string c = reszta.substr(0, n);
            reszta.erase(0, c.size());
            return c;
        };
        return srw::obsluz(s, PORT);
    }
    // Meant for answers with a JSON body, since the result of loads is dereferenced without a
    // test.
    static json dane(const srw::Wynik& w) { return *pelta::tekst::loads(w.cialo); }
};

TEST_F(Trasy, SaldoPodajeRekordAlboKomunikatBrakuPolaczenia) {
    serwer.dodaj("/v1/ai/saldo", 200, R"({"wiadomosci": {"zostalo": 3}})");
    srw::Wynik w = wyslij("GET", "/api/ai/saldo");
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(dane(w), (json{{"wiadomosci", {{"zostalo", 3}}}}));
    wyslij("GET", "/api/ai/saldo");  // from the cache
    EXPECT_EQ(serwer.zadania().size(), 1u);
    // The cached record still says 3, so reading 2 proves that the odswiez query went to the
    // backend again.
    serwer.dodaj("/v1/ai/saldo", 200, R"({"wiadomosci": {"zostalo": 2}})");
    EXPECT_EQ(dane(wyslij("GET", "/api/ai/saldo?x=odswiez"))["wiadomosci"]["zostalo"], 2);

    // The cached balance has to go first, or it could answer in place of the failed connection.
    // The new backend address is a port with no listener, and the route still answers 200, with
    // the message in the body.
    gem::_zeruj_stan();
    pelta::zaplecze::_ustaw_serwery({"http://127.0.0.1:" + std::to_string(gniazda::wolny_port())});
    w = wyslij("GET", "/api/ai/saldo");
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(dane(w), (json{{"blad", "Brak połączenia z serwerem AI. Sprawdź internet."}}));
}

TEST_F(Trasy, DoladowanieDajeAdresAlbo502) {
    serwer.dodaj("/v1/doladowanie", 200, R"({"url": "https://platnosci.example.pl/p1"})");
    srw::Wynik w = wyslij("POST", "/api/ai/doladuj", R"({"pakiet": "p1"})");
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(dane(w), (json{{"url", "https://platnosci.example.pl/p1"}}));
    // The backend's 402 becomes a 502 here. Its text is passed on, while the exact comparison
    // shows that kod is dropped.
    serwer.dodaj("/v1/doladowanie", 402, R"({"kod": "pakiet_wiadomosci", "blad": "Pusto"})");
    w = wyslij("POST", "/api/ai/doladuj", "{}");
    EXPECT_EQ(w.status, 502);
    EXPECT_EQ(dane(w), (json{{"blad", "Pusto"}}));
    // The panel's request had no pakiet, and the backend still receives the field, as an empty
    // string.
    EXPECT_EQ(cialo(serwer.zadania().back())["pakiet"], "");
}

// Both 402 and 429 from the backend end as a 402 with the panel's own text, even when the backend
// sent another one. Only kod varies: it is copied from the answer, or is "limit_ai" when the body
// is empty.
TEST_F(Trasy, LimitAIWTrasiePostDaje402ZKodem) {
    const std::string tekst =
        "W tym miesiącu pakiet wiadomości jest wykorzystany. Doładuj go w Ustawieniach albo "
        "poczekaj na odnowienie.";
    struct Wiersz {
        const char* nazwa;
        int status;
        std::string cialo;
        std::string kod;
    } wiersze[] = {
        {"pakiet", 402, R"({"kod": "pakiet_wiadomosci", "blad": "obcy tekst"})",
         "pakiet_wiadomosci"},
        {"inny 402", 402, R"({"kod": "plan"})", "plan"},
        {"sufit", 429, R"({"kod": "ai_sufit"})", "ai_sufit"},
        {"402 bez kodu", 402, "", "limit_ai"},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // Without this reset the block left by the previous row could decide the result of the
        // next one.
        gem::_zeruj_stan();
        serwer.dodaj("/v1/ai", w.status, w.cialo);
        srw::Wynik r = srw::_z_mapowaniem("POST", "/api/x", [] {
            gem::tekst_json("P");
            return srw::Wynik{};
        });
        EXPECT_EQ(r.status, 402);
        EXPECT_EQ(dane(r), (json{{"blad", tekst}, {"kod", w.kod}}));
    }
    // A block that has already ended leaves no code: "limit_ai".
    gem::_zeruj_stan();
    srw::Wynik r =
        srw::_z_mapowaniem("POST", "/api/x", []() -> srw::Wynik { throw gem::LimitAI("x"); });
    EXPECT_EQ(dane(r)["kod"], "limit_ai");
    // Other model errors are ordinary POST failures.
    r = srw::_z_mapowaniem("POST", "/api/x", []() -> srw::Wynik { throw gem::AwariaAI("awaria"); });
    EXPECT_EQ(r.status, 400);
    // The limit is recognised by exception type, so an unrelated error with the same text "x"
    // gives no code.
    EXPECT_EQ(srw::rozpoznaj_limit_ai(std::runtime_error("x")), std::nullopt);
}

}  // namespace
