/*
 * Checks the account module from the password hash up to the session cookie. Most tests go through
 * login and setup, which turn a refusal into its text, so whole runs of attempts can be compared
 * with expected messages. Three kinds of state are in play: the account file in the temporary data
 * folder, and the failure counter and the sessions, both held in process memory. A test that loops
 * over cases must therefore reset the file and the memory separately. Time comes from the
 * fixture's test clock, so expiry and blocking are tried without waiting.
 */
#include <sys/stat.h>

#include <functional>
#include <regex>
#include <thread>
#include <vector>

#include "pelta/bledy.hpp"
#include "pelta/pelta.hpp"
#include "pelta/pliki.hpp"
#include "pelta/profile.hpp"
#include "tests/test_konta_srodowisko.hpp"

namespace {

namespace konta = pelta::konta;
namespace fs = std::filesystem;
using konta_test::Konta;

// Already in the stored form, trimmed and in lower case; tests type it differently to show that it
// is normalised.
const char* const EMAIL = "jan@example.pl";
const char* const HASLO = "dobre-haslo-123";
// The messages are compared in full, since the text is the only thing that tells one refusal from
// another here.
const char* const LIMIT = "Za dużo prób. Spróbuj za minutę.";
const char* const ZLE = "Nieprawidłowy e-mail lub hasło";
const char* const KROTKIE = "Hasło musi mieć co najmniej 10 znaków";
const char* const INNE_KONTO = "Ta instalacja jest już przypisana do innego konta";
const char* const JEST_KONTO = "Konto jest już założone. Zaloguj się.";
const char* const BRAK_KONTA = "Konto nie jest jeszcze założone. Najpierw załóż konto.";

// "ok" when the call succeeds, else the text of its ValueError.
std::string wynik(const std::function<std::string()>& f) {
    // Only ValueError becomes text. A file error, for example, leaves this helper as an exception,
    // and the token of a successful call is dropped, so tests that need either one call the module
    // directly.
    try {
        f();
        return "ok";
    } catch (const pelta::ValueError& e) {
        return e.what();
    }
}

// Passes real texts, even when empty. An absent value is a different input and has to be passed as
// std::nullopt through wynik.
std::string login(const char* email, const char* haslo) {
    return wynik([&] { return konta::zaloguj(std::string(email), std::string(haslo)); });
}
std::string setup(const char* email, const char* haslo) {
    return wynik([&] { return konta::aktywuj(std::string(email), std::string(haslo)); });
}

// The record keeps the salt as hex digits while the hash takes raw bytes. Each pair of digits
// becomes one byte, so "0a" gives the single byte 10.
std::string z_hex(const std::string& h) {
    std::string out;
    for (std::size_t i = 0; i < h.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// The mask keeps the permission and special bits and drops the file type, so a private file
// compares as plain 0600. If stat fails, the failure is recorded and the zeroed struct gives 0.
unsigned tryb(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Fixed answers pin the algorithm itself: a test that only compared the hash with itself would
// pass after a change that made every stored password useless. The iteration count is passed in,
// so the fixture's cheap setting plays no part.
TEST(Hash, MatchesPbkdf2KnownAnswers) {
    struct Wiersz {
        const char* nazwa;
        const char* haslo;
        const char* sol;
        int iteracje;
        const char* oczekiwany;
    };
    const Wiersz wiersze[] = {
        {"rfc7914 passwd", "passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
        {"rfc7914 Password", "Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(konta::_hash(w.haslo, w.sol, w.iteracje), w.oczekiwany);
    }
}

TEST_F(Konta, SetupWritesTheFourKeysPrivatelyAndAtomically) {
    konta::_ustaw_iteracje(0);  // the real count once: the stored hash must use it
    // Spaces and capitals are given on purpose; the record and the session below must both hold
    // the normalised address.
    std::string token = konta::aktywuj(std::string("  Jan@Example.PL "), std::string(HASLO));

    const fs::path dane = pelta::DANE();
    EXPECT_EQ(konta::PLIK(), dane / "konto.json");
    std::string tresc = czytaj(konta::PLIK());
    auto rekord = pelta::json::parse(tresc);
    std::vector<std::string> klucze;
    // Collected in file order, so the test fixes the order of the keys as well as their names.
    for (const auto& [k, v] : rekord.items()) klucze.push_back(k);
    EXPECT_EQ(klucze, (std::vector<std::string>{"email", "sol", "hash", "utworzono"}));
    EXPECT_EQ(rekord["email"], EMAIL);
    // 32 hex digits are a salt of 16 bytes, and the 64 digits of the hash are 32 bytes.
    EXPECT_TRUE(std::regex_match(rekord["sol"].get<std::string>(), std::regex("[0-9a-f]{32}")));
    EXPECT_TRUE(std::regex_match(rekord["hash"].get<std::string>(), std::regex("[0-9a-f]{64}")));
    EXPECT_TRUE(std::regex_match(rekord["utworzono"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})")));
    // Recomputes the hash from the stored salt with the real iteration count. A record written
    // with the fixture's count of 2 would not match.
    EXPECT_EQ(rekord["hash"], konta::_hash(HASLO, z_hex(rekord["sol"]), konta::ITERACJE));
    // The line break and two spaces before the key show that the file is written indented.
    EXPECT_NE(tresc.find("\n  \"email\": \"jan@example.pl\""), std::string::npos) << tresc;
    EXPECT_EQ(tresc.find(HASLO), std::string::npos);

    // Both the file and its folder are open to the owner alone.
    EXPECT_EQ(tryb(konta::PLIK()), 0600u);
    EXPECT_EQ(tryb(dane), 0700u);
    // After a finished write the temporary file has been moved into place, so none may remain in
    // the folder.
    for (const auto& e : fs::directory_iterator(dane))
        EXPECT_FALSE(pelta::pliki::tymczasowy(e.path().filename().string())) << e.path();
    ASSERT_TRUE(konta::sesja(token));
    EXPECT_EQ(konta::sesja(token)->email, EMAIL);
    EXPECT_TRUE(konta::aktywowane());
}

TEST_F(Konta, LeftoverTemporaryFileIsNotReusedAndGoesAtStart) {
    // A write interrupted before its move: the old file (here unreadable) and stale temporaries
    // of the older fixed name and of the suffixed one.
    zapisz_tekst(pelta::DANE() / "konto.json", "{nie json");
    // The leftovers get mode 0644, wider than an account file may have, so reusing one of them
    // could show in the mode checked below.
    for (const char* t : {"konto.tmp", "konto.json.tmp0123abcd"}) {
        zapisz_tekst(pelta::DANE() / t, "stare");
        ::chmod((pelta::DANE() / t).c_str(), 0644);
    }
    EXPECT_FALSE(konta::konto());
    // Content that cannot be parsed counts as no account, so it does not stand in the way of a
    // set-up.
    EXPECT_EQ(setup(EMAIL, HASLO), "ok");
    EXPECT_EQ(konta::konto()->at("email"), EMAIL);
    EXPECT_EQ(tryb(konta::PLIK()), 0600u);
    EXPECT_EQ(czytaj(pelta::DANE() / "konto.tmp"), "stare") << "a write has a temporary of its own";
    // Two is the count of removed files: both the older fixed name and the suffixed name are
    // recognised, and the real account file stays.
    EXPECT_EQ(pelta::profile::usun_tymczasowe(), 2);
    EXPECT_FALSE(fs::exists(pelta::DANE() / "konto.tmp"));
    EXPECT_FALSE(fs::exists(pelta::DANE() / "konto.json.tmp0123abcd"));
    EXPECT_EQ(konta::konto()->at("email"), EMAIL);
}

// A set-up has effects in three places: the file, the other sessions and the counter. When the
// write fails, none of them may have changed.
TEST_F(Konta, FailedWriteKeepsOldFileSessionsAndCounter) {
    // Valid JSON but empty, so the set-up gets past the check for an existing account and reaches
    // the write.
    const std::string stary = "[]";
    zapisz_tekst(konta::PLIK(), stary);
    // The temporary file cannot be made.
    pelta::pliki::_ustaw_awarie([](pelta::pliki::Krok k, const fs::path& p) {
        // Returns an error code to make the step fail, or 0 to let it go on. Only opening a
        // temporary file of the account file fails, so other file work is untouched.
        return k == pelta::pliki::Krok::otwarcie_zapisu &&
                       p.filename().string().rfind("konto.json.tmp", 0) == 0
                   ? EACCES
                   : 0;
    });
    std::string inna = konta::nowa_sesja("ktos@x.pl");
    for (int i = 0; i < 4; ++i) EXPECT_EQ(setup(EMAIL, "krotkie"), KROTKIE);

    // The file error comes out as its own type, not as a refusal meant for the user.
    EXPECT_THROW(konta::aktywuj(std::string(EMAIL), std::string(HASLO)), pelta::pliki::BladPliku);
    EXPECT_EQ(czytaj(konta::PLIK()), stary);
    // Other sessions end only once the new account is stored, so this one is still alive.
    EXPECT_TRUE(konta::sesja(inna));
    // Four failures counted: the file error was not the fifth, so one more is still answered.
    EXPECT_EQ(setup(EMAIL, "krotkie"), KROTKIE);
    // The short password just before was the fifth failure, so this sixth attempt is blocked.
    EXPECT_EQ(setup(EMAIL, "krotkie"), LIMIT);
}

TEST_F(Konta, AccountFileThatCannotBeReadMeansNoAccount) {
    struct Wiersz {
        const char* nazwa;
        const char* tresc;  // nullptr: no file
    };
    const Wiersz wiersze[] = {
        {"missing", nullptr},
        {"not json", "{\"email\": "},
        {"bom", "\xEF\xBB\xBF{\"email\": \"a\"}"},
        {"not utf-8", "{\"email\": \"\xff\"}"},
        {"empty object", "{}"},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // Removing first makes the "missing" row a real absence; for a file that is not there,
        // remove simply returns false.
        fs::remove(konta::PLIK());
        if (w.tresc) zapisz_tekst(konta::PLIK(), w.tresc);
        EXPECT_FALSE(konta::aktywowane());
        // Not counted: seven refusals in a row never reach the limit.
        for (int i = 0; i < 7; ++i) EXPECT_EQ(login(EMAIL, HASLO), BRAK_KONTA);
    }
    // A set-up over an empty record creates the account.
    EXPECT_EQ(setup(EMAIL, HASLO), "ok");
    // The last row left "{}" on disk, so the set-up above replaced an empty record, and this login
    // proves that the new one is complete.
    EXPECT_EQ(login(EMAIL, HASLO), "ok");
}

// These files parse and are not empty, but cannot be used: keys missing, a salt that is not hex,
// an address that is a number, an array instead of an object. Unlike unparseable content, they
// block a set-up as well as a login.
TEST_F(Konta, DamagedRecordRefusesLoginWithoutCounting) {
    const char* const tresci[] = {R"({"email": "jan@example.pl"})",
                                  R"({"email": "jan@example.pl", "sol": "zz", "hash": "00"})",
                                  R"({"email": 5, "sol": "00", "hash": "00"})", "[1]"};
    for (const char* t : tresci) {
        SCOPED_TRACE(t);
        zapisz_tekst(konta::PLIK(), t);
        // Six rounds, because five counted failures would make the sixth answer the limit message.
        for (int i = 0; i < 6; ++i) {
            std::string w = login(EMAIL, HASLO);
            EXPECT_NE(w, "ok");
            EXPECT_NE(w, LIMIT);
            // The wrong-password text would blame the user for a damaged file, so it must not
            // appear either.
            EXPECT_NE(w, ZLE);
        }
        EXPECT_NE(setup(EMAIL, HASLO), "ok");  // a non-empty record is never replaced
        EXPECT_EQ(czytaj(konta::PLIK()), t);
        // The refused set-up may have been counted, so the counter is cleared before the next
        // content.
        konta::_wyczysc();
    }
}

// The nine accented letters take 18 bytes in UTF-8, so a length counted in bytes would wrongly
// accept them. The next row adds one letter to reach ten characters, and its address shows that
// trimming covers the no-break space and lower case covers Polish letters.
TEST_F(Konta, EmailIsNormalisedAndPasswordLengthCountsCharacters) {
    struct Wiersz {
        const char* nazwa;
        const char* email;
        const char* haslo;
        const char* oczekiwany;
        const char* zapisany;  // stored e-mail after a successful set-up
    };
    const Wiersz wiersze[] = {
        {"9 accented characters", EMAIL, "ąęśćżźółń", KROTKIE, nullptr},
        {"10 accented characters", " ŻÓŁW@X.PL\u00a0", "ąęśćżźółńa", "ok", "żółw@x.pl"},
        {"absent password", EMAIL, "", KROTKIE, nullptr},
        {"empty e-mail is allowed", "", "0123456789", "ok", ""},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // Every row needs a clean start: an account left from the row before would refuse the
        // set-up, and failures would add up.
        fs::remove(konta::PLIK());
        konta::_wyczysc();
        EXPECT_EQ(setup(w.email, w.haslo), w.oczekiwany);
        if (w.zapisany) {
            EXPECT_EQ(konta::konto()->at("email"), w.zapisany);
        }
    }
    fs::remove(konta::PLIK());
    konta::_wyczysc();
    // An absent password is treated as one that is too short, not as a separate error.
    EXPECT_EQ(wynik([] { return konta::aktywuj(std::nullopt, std::nullopt); }), KROTKIE);
    EXPECT_EQ(setup("  Jan@Example.PL", HASLO), "ok");
    EXPECT_EQ(login(" JAN@EXAMPLE.pl\t", HASLO), "ok");
    // A wrong address and a wrong password give the same text, so the answer does not tell which
    // of the two was wrong.
    EXPECT_EQ(login("inny@example.pl", HASLO), ZLE);
    EXPECT_EQ(login(EMAIL, "dobre-haslo-124"), ZLE);
    EXPECT_EQ(wynik([] { return konta::zaloguj(std::nullopt, std::nullopt); }), ZLE);
}

// Which refusal comes back depends on the address after normalising: another one is told that the
// installation is taken, the same one is told to log in. Neither touches the file or the open
// sessions.
TEST_F(Konta, SetupNeverReplacesAnAccount) {
    std::string pierwszy = konta::aktywuj(std::string(EMAIL), std::string(HASLO));
    std::string drugi = konta::zaloguj(std::string(EMAIL), std::string(HASLO));
    const std::string plik = czytaj(konta::PLIK());
    EXPECT_EQ(setup("inny@example.pl", "inne-haslo-456"), INNE_KONTO);
    EXPECT_EQ(setup(" JAN@example.pl", "inne-haslo-456"), JEST_KONTO);
    EXPECT_EQ(czytaj(konta::PLIK()), plik);
    EXPECT_TRUE(konta::sesja(pierwszy));
    EXPECT_TRUE(konta::sesja(drugi));
}

// A new account ends the sessions opened before it, while the token it returns stays valid.
TEST_F(Konta, SetupEndsEverySessionButItsOwn) {
    std::string a = konta::nowa_sesja("a@x.pl");
    std::string b = konta::nowa_sesja("b@x.pl");
    std::string nowy = konta::aktywuj(std::string(EMAIL), std::string(HASLO));
    EXPECT_FALSE(konta::sesja(a));
    EXPECT_FALSE(konta::sesja(b));
    EXPECT_TRUE(konta::sesja(nowy));
}

// A scripted run of attempts against the counter: at time t, a login or a set-up with the given
// password, and the answer expected.
struct Krok {
    // Seconds after the common start of 1.7e9, not after the step before.
    double t;
    bool konfiguracja;
    const char* haslo;
    const char* oczekiwany;
};

// Steps must run in order, since each one depends on the counter left by those before it. The
// clock is set to an absolute time, so rounding does not build up from step to step.
void przebieg(pelta::testy::ZegarTestowy& zegar, const std::vector<Krok>& kroki) {
    for (std::size_t i = 0; i < kroki.size(); ++i) {
        const Krok& k = kroki[i];
        SCOPED_TRACE("step " + std::to_string(i) + " at t+" + std::to_string(k.t));
        zegar.ustaw(1.7e9 + k.t);
        EXPECT_EQ(k.konfiguracja ? setup(EMAIL, k.haslo) : login(EMAIL, k.haslo), k.oczekiwany);
    }
}

// Five failures inside a window of sixty seconds block further attempts, even with the right
// password. The window is measured from its first failure, and a time exactly sixty seconds later
// is already free.
TEST_F(Konta, FailedAttemptsBlockForSixtySecondsFromTheFirst) {
    const char* Z = "zle-haslo-000";
    struct Scenariusz {
        const char* nazwa;
        std::vector<Krok> kroki;
    };
    // In the third run the old window has ended by 61, so that failure counts as the first of a
    // new one. The failures at 61, 62, 63, 64 and 100 make five, the right password is refused at
    // 110, and it works at 121, which is 61 plus 60. In the second run the refusals at 30 and 59
    // count for nothing, so 60 is open again.
    const std::vector<Scenariusz> scenariusze = {
        {"five failures, then the right password is refused until the window ends",
         {{0, false, Z, ZLE},
          {10, false, Z, ZLE},
          {20, false, Z, ZLE},
          {30, false, Z, ZLE},
          {40, false, Z, ZLE},
          {41, false, HASLO, LIMIT},
          {59.9, false, HASLO, LIMIT},
          {59.95, true, HASLO, LIMIT},
          {60, false, HASLO, "ok"}}},
        {"refusals do not extend the block",
         {{0, false, Z, ZLE},
          {1, false, Z, ZLE},
          {2, false, Z, ZLE},
          {3, false, Z, ZLE},
          {4, false, Z, ZLE},
          {30, false, Z, LIMIT},
          {59, false, Z, LIMIT},
          {60, false, Z, ZLE},
          {61, false, HASLO, "ok"}}},
        {"a failure after the window starts a new one at 1",
         {{0, false, Z, ZLE},
          {1, false, Z, ZLE},
          {2, false, Z, ZLE},
          {3, false, Z, ZLE},
          {4, false, Z, ZLE},
          {61, false, Z, ZLE},
          {62, false, Z, ZLE},
          {63, false, Z, ZLE},
          {64, false, Z, ZLE},
          {100, false, Z, ZLE},
          {110, false, HASLO, LIMIT},
          {121, false, HASLO, "ok"}}},
        {"a success resets the count",
         {{0, false, Z, ZLE},
          {1, false, Z, ZLE},
          {2, false, Z, ZLE},
          {3, false, Z, ZLE},
          {4, false, HASLO, "ok"},
          {5, false, Z, ZLE},
          {6, false, Z, ZLE},
          {7, false, Z, ZLE},
          {8, false, Z, ZLE},
          {9, false, HASLO, "ok"},
          {10, false, Z, ZLE}}},
        {"refused set-ups count with failed logins",
         {{0, true, "krotkie", KROTKIE},
          {1, true, HASLO, JEST_KONTO},
          {2, true, "krotkie", KROTKIE},
          {3, false, Z, ZLE},
          {4, true, HASLO, JEST_KONTO},
          {5, false, HASLO, LIMIT},
          {6, true, HASLO, LIMIT}}},
    };
    for (const auto& s : scenariusze) {
        SCOPED_TRACE(s.nazwa);
        konta::_wyczysc();
        fs::remove(konta::PLIK());
        // The account is made 1000 seconds before step zero, so the set-up lies well outside the
        // window being tested.
        zegar().ustaw(1.7e9 - 1000);
        ASSERT_EQ(setup(EMAIL, HASLO), "ok");
        przebieg(zegar(), s.kroki);
    }
}

// With the file gone, an attempt that read it would answer that there is no account. Getting the
// limit message proves that the counter is checked first.
TEST_F(Konta, BlockedAttemptReadsNoFile) {
    ASSERT_EQ(setup(EMAIL, HASLO), "ok");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(login(EMAIL, "zle-haslo-000"), ZLE);
    fs::remove(konta::PLIK());
    EXPECT_EQ(login(EMAIL, HASLO), LIMIT);  // not the account-missing message
    EXPECT_EQ(setup(EMAIL, HASLO), LIMIT);
}

TEST_F(Konta, ConcurrentFailuresAreAllCounted) {
    ASSERT_EQ(setup(EMAIL, HASLO), "ok");
    std::vector<std::thread> watki;
    // Sized before the threads start, so each one writes to its own element and the vector never
    // reallocates under them.
    std::vector<std::string> wyniki(5);
    for (int i = 0; i < 5; ++i)
        watki.emplace_back([&, i] { wyniki[i] = login(EMAIL, "zle-haslo-000"); });
    for (auto& w : watki) w.join();
    for (const auto& w : wyniki) EXPECT_EQ(w, ZLE);
    // If two threads had overwritten each other's count, only four failures would be known and
    // this correct password would be accepted.
    EXPECT_EQ(login(EMAIL, HASLO), LIMIT);
}

// --- sessions --------------------------------------------------------------------------------

TEST_F(Konta, SessionLivesTwelveHoursFromCreationWithoutSliding) {
    // The clock stands still until it is set, so this is the exact moment at which the session is
    // created.
    const double start = zegar().sciana();
    std::string t = konta::nowa_sesja(EMAIL);
    // 43 characters of the URL-safe alphabet is the length of 32 bytes in base64 without padding.
    EXPECT_TRUE(std::regex_match(t, std::regex("[A-Za-z0-9_-]{43}"))) << t;
    for (double po : {0.0, 1000.0, 30000.0, 43199.0, 43199.999}) {
        zegar().ustaw(start + po);
        ASSERT_TRUE(konta::sesja(t)) << po;
        EXPECT_EQ(konta::sesja(t)->email, EMAIL);
        // The end time stays the same after each use, so reading a session does not prolong it.
        EXPECT_DOUBLE_EQ(konta::sesja(t)->do_, start + konta::CZAS_SESJI);
    }
    // 43200 seconds are twelve hours. The end is exclusive: 43199.999 still works, this moment
    // does not.
    zegar().ustaw(start + 43200);
    EXPECT_FALSE(konta::sesja(t));
    zegar().ustaw(start + 10);  // the expired entry was removed, not just hidden
    EXPECT_FALSE(konta::sesja(t));
}

// The first session ends at 43200 and the second at 63200. Creating the third at exactly 43200
// removes only the first, so even a clock turned back to 30000 no longer finds it.
TEST_F(Konta, CreatingASessionPurgesExpiredOnes) {
    const double start = zegar().sciana();
    std::string stara = konta::nowa_sesja("a@x.pl");
    zegar().ustaw(start + 20000);
    std::string mloda = konta::nowa_sesja("b@x.pl");
    zegar().ustaw(start + 43200);
    std::string nowa = konta::nowa_sesja("c@x.pl");
    zegar().ustaw(start + 30000);  // before either expiry: only the purged entry is gone
    EXPECT_FALSE(konta::sesja(stara));
    EXPECT_TRUE(konta::sesja(mloda));
    EXPECT_TRUE(konta::sesja(nowa));
}

TEST_F(Konta, LogoutEndsOnlyItsOwnSession) {
    ASSERT_EQ(setup(EMAIL, HASLO), "ok");
    std::string a = konta::zaloguj(std::string(EMAIL), std::string(HASLO));
    std::string b = konta::zaloguj(std::string(EMAIL), std::string(HASLO));
    EXPECT_NE(a, b);
    EXPECT_TRUE(konta::sesja(a));
    EXPECT_TRUE(konta::sesja(b));
    // Ending an unknown or empty token does nothing, and so does ending the same token twice, as
    // below.
    for (const char* obcy : {"", "nieznany", "x"}) konta::wyloguj(obcy);
    EXPECT_TRUE(konta::sesja(a));
    konta::wyloguj(a);
    konta::wyloguj(a);
    EXPECT_FALSE(konta::sesja(a));
    EXPECT_TRUE(konta::sesja(b));
    EXPECT_FALSE(konta::sesja(""));
}

// Max-Age equals the session's twelve hours, so browser and server forget it together. An empty
// token gives Max-Age=0, which makes the browser delete the cookie.
TEST(Ciasteczko, SetsForTheSessionLifetimeAndClearsWithZero) {
    EXPECT_EQ(konta::naglowek_ciasteczka("abc_-9"),
              "vm_sesja=abc_-9; HttpOnly; SameSite=Strict; Path=/; Max-Age=43200");
    EXPECT_EQ(konta::naglowek_ciasteczka(""),
              "vm_sesja=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
}

}  // namespace
