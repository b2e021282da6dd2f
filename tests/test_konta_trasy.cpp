/*
 * Calls the account route handlers directly with hand-made requests and checks status, body and
 * cookie. The handlers sit on the same account file, counter and sessions as the account module,
 * so a token taken from one answer can be put into the next request or looked up in the module
 * itself. Refusals come out as ValueError, not as a response, so they are caught here.
 */
#include "pelta/bledy.hpp"
#include "pelta/serwer/konto.hpp"
#include "tests/test_konta_srodowisko.hpp"

namespace {

namespace konta = pelta::konta;
namespace serwer = pelta::serwer;
using konta_test::Konta;
using pelta::json;

// No token stands for a request without a cookie, which is not the same as a request with an empty
// one.
serwer::Zapytanie post(json cialo, std::optional<std::string> token = std::nullopt) {
    serwer::Zapytanie z;
    z.metoda = "POST";
    z.cialo = std::move(cialo);
    z.token = std::move(token);
    return z;
}

// The e-mail appears in the answer only for a live session. Otherwise the key is left out rather
// than set to null.
TEST_F(Konta, AccountStateFollowsAccountAndSession) {
    EXPECT_EQ(pelta::tekst::dumps(serwer::stan_konta(std::nullopt)),
              R"({"aktywowane": false, "zalogowany": false})");

    auto o =
        serwer::konto_aktywuj(post({{"email", " Jan@Example.PL"}, {"haslo", "dobre-haslo-123"}}));
    ASSERT_TRUE(o.ciasteczko);
    const std::string token = *o.ciasteczko;
    const double start = zegar().sciana();

    // The rows depend on their order: the last one turns the clock back and relies on the row
    // before it having removed the expired session.
    struct Wiersz {
        const char* nazwa;
        std::optional<std::string> token;
        double po;
        const char* oczekiwany;
    };
    const Wiersz wiersze[] = {
        {"no cookie", std::nullopt, 0, R"({"aktywowane": true, "zalogowany": false})"},
        {"foreign token", std::string("obcy"), 0, R"({"aktywowane": true, "zalogowany": false})"},
        {"live session", token, 43199,
         R"({"aktywowane": true, "zalogowany": true, "email": "jan@example.pl"})"},
        {"expired session", token, 43200, R"({"aktywowane": true, "zalogowany": false})"},
        // The expired entry is gone, so even an earlier clock no longer finds it.
        {"expired session removed", token, 0, R"({"aktywowane": true, "zalogowany": false})"},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // Each time is counted from the set-up, so the session is alive at 43199 and over at
        // 43200.
        zegar().ustaw(start + w.po);
        auto odp = serwer::konto_stan([&] {
            serwer::Zapytanie z;
            z.metoda = "GET";
            z.token = w.token;
            return z;
        }());
        EXPECT_EQ(odp.status, 200);
        // Asking for the state never sets or clears a cookie, even when the session has expired.
        EXPECT_FALSE(odp.ciasteczko);
        EXPECT_EQ(pelta::tekst::dumps(odp.dane), w.oczekiwany);
    }
}

// Both ways in give the same answer, and the login's capitals show that the address is normalised
// here too.
TEST_F(Konta, SetupAndLoginAnswerOkWithTheSessionCookie) {
    auto a =
        serwer::konto_aktywuj(post({{"email", "jan@example.pl"}, {"haslo", "dobre-haslo-123"}}));
    auto b =
        serwer::konto_zaloguj(post({{"email", "JAN@example.pl"}, {"haslo", "dobre-haslo-123"}}));
    for (const auto* o : {&a, &b}) {
        EXPECT_EQ(o->status, 200);
        EXPECT_EQ(pelta::tekst::dumps(o->dane), R"({"ok": true})");
        ASSERT_TRUE(o->ciasteczko);
        // The handler hands over the bare token of 43 characters, not the finished cookie header.
        EXPECT_EQ(o->ciasteczko->size(), 43u);
        EXPECT_TRUE(konta::sesja(*o->ciasteczko));
    }

    auto w = serwer::konto_wyloguj(post(json::object(), *b.ciasteczko));
    EXPECT_EQ(pelta::tekst::dumps(w.dane), R"({"ok": true})");
    // A present but empty value means that the cookie is to be cleared; no value at all would
    // leave the browser's cookie alone.
    EXPECT_EQ(w.ciasteczko, std::optional<std::string>(""));
    EXPECT_FALSE(konta::sesja(*b.ciasteczko));
    // Logging out ends the session of the request's own token, and the one from the set-up goes
    // on.
    EXPECT_TRUE(konta::sesja(*a.ciasteczko));
    // Logging out without a cookie is no error.
    EXPECT_EQ(serwer::konto_wyloguj(post(json::object())).ciasteczko,
              std::optional<std::string>(""));
}

// A missing key and a null password are both read as no password, hence the length message. A
// number or an array is refused for its type, even when its digits would be long enough.
TEST_F(Konta, RoutesRefuseWithTheAccountTexts) {
    struct Wiersz {
        const char* nazwa;
        bool logowanie;
        json cialo;
        const char* oczekiwany;
    };
    const Wiersz wiersze[] = {
        {"login without account",
         true,
         {{"email", "a@b.pl"}, {"haslo", "0123456789"}},
         "Konto nie jest jeszcze założone. Najpierw załóż konto."},
        {"set-up without keys", false, json::object(), "Hasło musi mieć co najmniej 10 znaków"},
        {"set-up with null password",
         false,
         {{"email", "a@b.pl"}, {"haslo", nullptr}},
         "Hasło musi mieć co najmniej 10 znaków"},
        {"password not a text",
         false,
         {{"email", "a@b.pl"}, {"haslo", 1234567890}},
         "E-mail i hasło muszą być tekstem"},
        {"e-mail not a text",
         true,
         {{"email", json::array()}, {"haslo", "0123456789"}},
         "E-mail i hasło muszą być tekstem"},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        try {
            w.logowanie ? serwer::konto_zaloguj(post(w.cialo))
                        : serwer::konto_aktywuj(post(w.cialo));
            // Reached only when the handler did not throw; without it an accepted request would
            // pass unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const pelta::ValueError& e) {
            EXPECT_STREQ(e.what(), w.oczekiwany);
        }
    }
    // None of the refused set-ups may have left an account behind.
    EXPECT_FALSE(konta::aktywowane());
}

}  // namespace
