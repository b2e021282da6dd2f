// The panel's request handling without sockets: checks, dispatch, static files, answers and
// the error mapping, each through obsluz() or the piece that decides it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "pelta/baza.hpp"
#include "pelta/bledy.hpp"
#include "pelta/i18n.hpp"
#include "pelta/konta.hpp"
#include "pelta/pelta.hpp"
#include "pelta/pliki.hpp"
#include "pelta/serwer/http.hpp"
#include "pelta/serwer/start.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pelta::serwer;
using pelta::json;

// Runs the panel's request handling in memory. Most tests describe a request as a Zadanie, which
// wyslij() turns into the raw record for obsluz() along with a reader that hands out the body; the
// answer comes back as a Wynik with status, headers and body. Other tests call one deciding piece,
// such as the host rule, the route lookup or the error mapping, with a table of inputs. Sessions,
// the language, the quota recogniser and the file fault hook are state shared by the process, so
// tests set or reset what they depend on. The port here must match the one written out in the host
// headers.
constexpr int PORT = 8765;

// A data folder of its own, so account reads never touch a real one.
class Serwer : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps two test runs at the same time out of each other's folder.
        dane_ = fs::temp_directory_path() / ("serwer-test-" + std::to_string(::getpid()));
        fs::create_directories(dane_);
        ::setenv("LOCALAPPDATA", dane_.c_str(), 1);
        pelta::konta::_wyczysc();
    }
    void TearDown() override {
        // Account state is cleared at both ends of a test, so that a session opened in one does
        // not count in another.
        pelta::konta::_wyczysc();
        fs::remove_all(dane_);
    }
    fs::path dane_;
};

struct Zadanie {
    std::string metoda = "GET";
    std::string cel = "/";
    // Host stays at index 0, because the language test replaces it by position.
    std::vector<std::pair<std::string, std::string>> naglowki = {{"host", "127.0.0.1:8765"}};
    std::string cialo;
    // Null switches the counting off; otherwise the target must live until wyslij() returns.
    std::size_t* przeczytano = nullptr;  // body bytes the handler asked for
};

Wynik wyslij(const Zadanie& z) {
    Surowe s;
    s.metoda = z.metoda;
    s.cel = z.cel;
    s.naglowki = z.naglowki;
    std::string reszta = z.cialo;
    std::size_t* licznik = z.przeczytano;
    // The lambda is mutable because it uses up its own copy of the body. Each call removes the
    // bytes it returns, so reading 4 and then 4 of "abcdef" gives "abcd" and then "ef", and after
    // that empty text. The counter adds the bytes handed over, not the number requested.
    s.czytaj = [reszta, licznik](std::size_t n) mutable {
        std::string c = reszta.substr(0, n);
        reszta.erase(0, c.size());
        if (licznik) *licznik += c.size();
        return c;
    };
    return obsluz(s, PORT);
}

Zadanie get(std::string cel, std::vector<std::pair<std::string, std::string>> dodatkowe = {}) {
    Zadanie z;
    z.cel = std::move(cel);
    z.naglowki.insert(z.naglowki.end(), dodatkowe.begin(), dodatkowe.end());
    return z;
}

Zadanie post(std::string cel, std::string cialo,
             std::vector<std::pair<std::string, std::string>> dodatkowe = {}) {
    Zadanie z = get(std::move(cel), std::move(dodatkowe));
    z.metoda = "POST";
    // The length is taken before the body is moved on the next line; afterwards the size would no
    // longer be reliable. This header also has to stay last, since one test changes it through
    // back().
    z.naglowki.emplace_back("content-length", std::to_string(cialo.size()));
    z.cialo = std::move(cialo);
    return z;
}

// An answer without a "blad" field gives empty text, while a body that is not JSON throws and
// fails the test.
std::string blad_z(const Wynik& w) { return json::parse(w.cialo).value("blad", ""); }

TEST(RegulaHosta, AcceptsOnlyLoopbackNamesWithTheBoundPort) {
    struct Wiersz {
        const char* host;
        bool ok;
    };
    const Wiersz wiersze[] = {
        {"127.0.0.1:8765", true},     {"localhost:8765", true},
        {"LOCALHOST:8765", true},     {"localhost", false},
        {"127.0.0.1", false},         {"127.0.0.1:8766", false},
        {"[::1]:8765", false},        {"", false},
        {"evil.example:8765", false}, {"127.0.0.1:08765", false},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.host);
        EXPECT_EQ(_host_ok(w.host, PORT), w.ok);
    }
}

TEST(RegulaOrigin, AuthorityMustEqualTheHostHeader) {
    struct Wiersz {
        const char* origin;
        bool ok;
    };
    const Wiersz wiersze[] = {
        {"", true},
        {"http://127.0.0.1:8765", true},
        {"http://localhost:8765", false},
        {"null", false},
        {"http://evil.example", false},
        {"http://127.0.0.1:8765.evil.example", false},
        {"http://user@127.0.0.1:8765", false},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.origin);
        EXPECT_EQ(_origin_ok(w.origin, "127.0.0.1:8765"), w.ok);
    }
}

// Pieces are split at semicolons and trimmed, and the first "=" ends the name. So "vm_sesja = abc"
// has a name with a trailing space and does not match, while "vm_sesja=a=b" gives "a=b". A bare
// name gives an empty token, which is different from no token.
TEST(Ciasteczko, FirstExactVmSesjaPieceGivesTheToken) {
    struct Wiersz {
        const char* cookie;
        std::optional<std::string> token;
    };
    const Wiersz wiersze[] = {
        {"a=1; vm_sesja=abc; vm_sesja=def", "abc"},
        {"vm_sesja = abc", std::nullopt},
        {"", std::nullopt},
        {"vm_sesja", ""},
        {"  vm_sesja=a=b ;x=1", "a=b"},
        {"VM_SESJA=abc", std::nullopt},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.cookie);
        EXPECT_EQ(_token(w.cookie), w.token);
    }
}

TEST(Cialo, LengthHeaderAndBodyTextAsTheRoutesSeeThem) {
    struct Dlugosc {
        std::optional<std::string> naglowek;
        long long n;
    };
    // A missing or empty header means 0, and -1 marks a length that cannot be used, negative
    // numbers included. Spaces, a plus sign and an underscore between digits are accepted, so
    // "1_0" is 10.
    const Dlugosc dlugosci[] = {{std::nullopt, 0}, {"", 0},    {"5000000", 5000000}, {" +12 ", 12},
                                {"abc", -1},       {"-1", -1}, {"1_0", 10},          {"1.5", -1}};
    for (const auto& d : dlugosci) {
        SCOPED_TRACE(d.naglowek.value_or("(none)"));
        EXPECT_EQ(_dlugosc(d.naglowek), d.n);
    }
    // The first character after white space decides: "{" or "[" means JSON, and other text is
    // passed on as a string. An empty body is thus an empty string and not null.
    EXPECT_EQ(_cialo(""), json(""));
    EXPECT_EQ(_cialo(" \n[1, 2]"), json::parse("[1,2]"));
    EXPECT_EQ(_cialo("{\"a\": \"ż\"}"), json::parse("{\"a\":\"ż\"}"));
    EXPECT_EQ(_cialo("zwykły tekst"), json("zwykły tekst"));
    // The literals are split because the hex escape would otherwise take the following "b" as one
    // more digit. The invalid byte becomes the replacement character, written out below as its
    // three UTF-8 bytes.
    EXPECT_EQ(_cialo("a\xff"
                     "b"),
              json("a\xEF\xBF\xBD"
                   "b"));
    // Text that opens like JSON and does not parse is refused; it must not fall back to being
    // plain text.
    EXPECT_THROW(_cialo("{zepsute"), pelta::ValueError);
    // A body nested past any real request is refused, not walked until the stack runs out.
    EXPECT_THROW(_cialo(std::string(100000, '[') + std::string(100000, ']')), pelta::ValueError);
}

TEST(Zapytanie, FirstDecodedValueOfEachNonEmptyParameter) {
    // The first value of "a" wins and the empty "b" is left out. A plus becomes a space before
    // percent-decoding, so "x+y" turns into "x y" while "%2B" stays a real plus.
    auto p = _parametry("a=1&a=2&b=&c&d=x+y&e=%C5%BC&f=%ff&&g=%2B");
    std::map<std::string, std::string> oczekiwane = {
        {"a", "1"}, {"d", "x y"}, {"e", "ż"}, {"f", "\xEF\xBF\xBD"}, {"g", "+"}};
    EXPECT_EQ(p, oczekiwane);
    EXPECT_TRUE(_parametry("").empty());
}

TEST_F(Serwer, RefusalsInEveryPanelLanguage) {
    struct Wiersz {
        const char* jezyk;
        const char* host421;
        const char* obca403;
        const char* duze400;
        const char* nieznany404;
        const char* zaloguj401;
    };
    const Wiersz wiersze[] = {
        {"pl", "Nieprawidłowy adres. Otwórz panel przez http://127.0.0.1",
         "Żądanie z obcej strony odrzucone", "Za duże albo nieprawidłowe żądanie", "nieznany adres",
         "Zaloguj się"},
        {"en", "Invalid address. Open the panel at http://127.0.0.1",
         "Request from a foreign page refused", "Request too large or invalid", "unknown address",
         "Log in"},
        {"de", "Ungültige Adresse. Öffne das Panel über http://127.0.0.1",
         "Anfrage von einer fremden Seite abgelehnt", "Anfrage zu groß oder ungültig",
         "unbekannte Adresse", "Anmelden"},
        {"es", "Dirección no válida. Abra el panel en http://127.0.0.1",
         "Solicitud de una página ajena rechazada", "Solicitud demasiado grande o no válida",
         "dirección desconocida", "Iniciar sesión"},
        {"fr", "Adresse non valide. Ouvrez le panneau via http://127.0.0.1",
         "Requête provenant d'une page étrangère refusée", "Requête trop volumineuse ou non valide",
         "adresse inconnue", "Se connecter"},
    };
    // One session serves all five languages; the language comes with each request in its own
    // header.
    const std::string token = pelta::konta::nowa_sesja("ja@firma.pl");
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.jezyk);
        const std::pair<std::string, std::string> j{"x-jezyk", w.jezyk};

        Zadanie obcy = get("/api/konto", {j});
        // The host check comes first, so a wrong host gives 421 even for a route that needs no
        // login.
        obcy.naglowki[0].second = "evil.example:8799";
        Wynik r = wyslij(obcy);
        EXPECT_EQ(r.status, 421);
        EXPECT_EQ(blad_z(r), w.host421);

        r = wyslij(post("/api/konto/zaloguj", "{}", {j, {"origin", "http://evil.example"}}));
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(blad_z(r), w.obca403);

        Zadanie duze = post("/api/konto/zaloguj", "", {j});
        // The body is empty and only the declared length is one byte over the limit, so the
        // refusal has to come from the header alone.
        duze.naglowki.back().second = "5000001";
        r = wyslij(duze);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(blad_z(r), w.duze400);

        // Without a session an unknown address answers like a protected one, so the reply does not
        // reveal which routes exist. The same address gives 404 once the session cookie is added
        // below.
        r = wyslij(get("/api/nieznane", {j}));
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(blad_z(r), w.zaloguj401);

        r = wyslij(get("/api/nieznane", {j, {"cookie", "vm_sesja=" + token}}));
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(blad_z(r), w.nieznany404);
    }
}

TEST_F(Serwer, DispatchOnTheRawPathWithAndWithoutSession) {
    const std::string token = pelta::konta::nowa_sesja("ja@firma.pl");
    const std::pair<std::string, std::string> sesja{"cookie", "vm_sesja=" + token};
    struct Wiersz {
        const char* metoda;
        const char* cel;
        bool zalogowany;
        int status;
    };
    // The query is cut off, but the path is matched as sent: a trailing slash or an encoded letter
    // makes it a different address, which then needs a login. For GET the session check covers the
    // addresses below /api/ and /grafiki/, and other unknown paths give 404 at once. For POST an
    // unknown path anywhere gives 401 first.
    const Wiersz wiersze[] = {
        {"GET", "/api/konto", false, 200},
        {"GET", "/api/konto?x=1", false, 200},
        {"GET", "/api/konto/", false, 401},
        {"GET", "/api/konto/", true, 404},
        {"GET", "/api/stan", false, 401},
        {"GET", "/api/stan/", true, 404},
        {"GET", "/api", false, 404},
        {"GET", "/cokolwiek", false, 404},
        {"GET", "/index.html", false, 404},
        {"GET", "/grafiki/a.png", false, 401},
        {"GET", "/api/%6Bonto", false, 401},
        {"GET", "/panel/%2e%2e/%2e%2e/CMakeLists.txt", false, 404},
        {"GET", "/panel/i18n/slownik.json", false, 404},
        {"POST", "/api/nieznane", false, 401},
        {"POST", "/cokolwiek", false, 401},
        {"POST", "/api/nieznane", true, 404},
        {"POST", "/api/konto/wyloguj", false, 200},
        {"HEAD", "/api/konto", false, 501},
        {"PUT", "/api/konto", false, 501},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(std::string(w.metoda) + " " + w.cel + (w.zalogowany ? " (session)" : ""));
        Zadanie z = std::string(w.metoda) == "POST" ? post(w.cel, "") : get(w.cel);
        // HEAD and PUT are built like a GET and renamed here, so they carry no body or length.
        z.metoda = w.metoda;
        if (w.zalogowany) z.naglowki.push_back(sesja);
        EXPECT_EQ(wyslij(z).status, w.status);
    }
    Wynik stan = wyslij(get("/api/konto", {sesja}));
    EXPECT_EQ(stan.cialo,
              "{\"aktywowane\": false, \"zalogowany\": true, \"email\": \"ja@firma.pl\"}");
}

// A refused request still has its body read when the declared length is valid and within the
// limit. Closing a connection with unread data can reset it, and the client might then never see
// the answer. Too large or unreadable lengths are not drained, since there is no acceptable amount
// to read.
TEST_F(Serwer, RefusedPostsDrainTheirBodyUnlessItIsTooLarge) {
    struct Wiersz {
        const char* nazwa;
        std::string host, origin, dlugosc;
        // The real size of the body is kept apart from the declared length, so a row can announce
        // 6000000 bytes and hold only 10.
        std::size_t cialo;
        int status;
        std::size_t przeczytane;
        bool zalogowany = false;
    };
    const Wiersz wiersze[] = {
        {"421 drained", "evil.example:8765", "", "1000", 1000, 421, 1000},
        {"403 drained", "127.0.0.1:8765", "http://localhost:8765", "1000", 1000, 403, 1000},
        {"421 too large", "evil.example:8765", "", "6000000", 10, 421, 0},
        {"421 bad length", "evil.example:8765", "", "abc", 10, 421, 0},
        {"400 too large", "127.0.0.1:8765", "", "5000001", 10, 400, 0},
        {"400 bad length", "127.0.0.1:8765", "", "abc", 10, 400, 0},
        // (a plain text to the exclusion route, refused once read: no task is started)
        {"exact cap read", "127.0.0.1:8765", "", "5000000", 5000000, 400, 5000000, true},
        // Without a login nothing of the body is read: the answer comes from the headers.
        {"exact cap without a login", "127.0.0.1:8765", "", "5000000", 5000000, 401, 0},
        // Only the text routes take that much; the others at most 256 KB.
        {"object route over its budget", "127.0.0.1:8765", "", "262145", 262145, 400, 0},
        {"object route at its budget", "127.0.0.1:8765", "", "262144", 262144, 404, 262144, true},
        {"object route without a login", "127.0.0.1:8765", "", "262144", 262144, 401, 0},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        std::size_t przeczytane = 0;
        Zadanie z;
        z.metoda = "POST";
        // The row's name picks the route: one that begins with "object" goes to an address with
        // the small budget of 262144 bytes, which is 256 times 1024. Renaming such a row would
        // change what it tests.
        z.cel = std::string(w.nazwa).rfind("object", 0) == 0 ? "/api/cos"
                : w.zalogowany                               ? "/api/wykluczenia"
                                                             : "/api/import";
        // The whole header list is replaced, so the default host is gone and the length is the one
        // from the row.
        z.naglowki = {{"host", w.host}, {"content-length", w.dlugosc}};
        if (!w.origin.empty()) z.naglowki.emplace_back("origin", w.origin);
        if (w.zalogowany)
            z.naglowki.emplace_back("cookie", "vm_sesja=" + pelta::konta::nowa_sesja("a@b.pl"));
        z.cialo = std::string(w.cialo, 'x');
        z.przeczytano = &przeczytane;
        EXPECT_EQ(wyslij(z).status, w.status);
        EXPECT_EQ(przeczytane, w.przeczytane);
    }
}

TEST_F(Serwer, BrokenJsonBodyIsA400WithTheReadersMessage) {
    // The failure is also reported on standard error, so it is captured to check the report and to
    // keep the test output clear.
    testing::internal::CaptureStderr();
    Wynik w = wyslij(post("/api/konto/wyloguj", "  {nie json", {{"x-jezyk", "en"}}));
    std::string konsola = testing::internal::GetCapturedStderr();
    EXPECT_EQ(w.status, 400);
    // The leading spaces do not hide the brace, so the body counts as JSON. The message follows
    // the language header of the request.
    EXPECT_EQ(blad_z(w), "The request body is not valid JSON");
    EXPECT_NE(konsola.find("POST /api/konto/wyloguj: ValueError"), std::string::npos) << konsola;
    EXPECT_EQ(w.naglowek("Set-Cookie"), "");  // an error answer never touches the cookie
}

TEST_F(Serwer, LogoutClearsTheCookieAndEndsTheSession) {
    const std::string token = pelta::konta::nowa_sesja("ja@firma.pl");
    Wynik w = wyslij(post("/api/konto/wyloguj", "", {{"cookie", "vm_sesja=" + token}}));
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.cialo, "{\"ok\": true}");
    // A Max-Age of 0 makes the browser drop the cookie at once. Path and the other attributes
    // match the ones used at login, as the cookie to be replaced is found by name, domain and
    // path.
    EXPECT_EQ(w.naglowek("Set-Cookie"), "vm_sesja=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
    // Clearing the browser's cookie is not enough: the token itself must stop working, or a copy
    // kept elsewhere would still open the panel.
    EXPECT_FALSE(pelta::konta::sesja(token));
}

TEST(Odpowiedzi, JsonDownloadAndCookieBytes) {
    Wynik w = _wynik(json_odpowiedz({{"a", "ż"}, {"b", {1, 2.5, nullptr}}}, 201));
    EXPECT_EQ(w.status, 201);
    // The body has a space after each comma and colon and keeps "ż" as UTF-8 instead of an escape.
    // Comparing text and not parsed JSON pins this format.
    EXPECT_EQ(w.cialo, "{\"a\": \"ż\", \"b\": [1, 2.5, null]}");
    using N = std::vector<std::pair<std::string, std::string>>;
    // The list comparison fixes the order of the headers as well as their values. Content-Length
    // counts bytes, so "ż" adds two.
    EXPECT_EQ(w.naglowki, (N{{"Content-Type", "application/json; charset=utf-8"},
                             {"Content-Length", std::to_string(w.cialo.size())},
                             {"Cache-Control", "no-store"},
                             {"X-Content-Type-Options", "nosniff"}}));

    // The lifetime of 43200 seconds is twelve hours.
    EXPECT_EQ(_wynik(ok_z_ciasteczkiem("tok")).naglowek("Set-Cookie"),
              "vm_sesja=tok; HttpOnly; SameSite=Strict; Path=/; Max-Age=43200");

    Wynik p = _wynik(plik_dane("abc", "text/csv", "listy-2026-01-02.csv"));
    EXPECT_EQ(p.cialo, "abc");
    EXPECT_EQ(p.naglowki,
              (N{{"Content-Type", "text/csv"},
                 {"Content-Disposition", "attachment; filename=\"listy-2026-01-02.csv\""},
                 {"Content-Length", "3"},
                 {"Cache-Control", "no-store"},
                 {"X-Content-Type-Options", "nosniff"}}));

    Wynik b = _wynik(blad(402, "pakiet", "limit_ai"));
    EXPECT_EQ(b.status, 402);
    EXPECT_EQ(b.cialo, "{\"blad\": \"pakiet\", \"kod\": \"limit_ai\"}");
}

// Stands in for a quota error. Its message must not appear in an answer, and an empty code is
// allowed and leads to the default one.
struct LimitTestowy : std::runtime_error {
    std::string kod;
    LimitTestowy(std::string k) : std::runtime_error("tekst wyjatku"), kod(std::move(k)) {}
};

std::optional<std::string> rozpoznaj_testowy(const std::exception& e) {
    // The pointer form of the cast gives null for other errors instead of throwing. An empty code
    // is still a recognised quota error; only nullopt means that the error is something else.
    if (auto* l = dynamic_cast<const LimitTestowy*>(&e)) return l->kod;
    return std::nullopt;
}

// The pass before a body is built: nesting and the widest object, texts and escapes skipped.
TEST(Przeglad, DepthAndWidestObjectWithoutBuilding) {
    struct Wiersz {
        std::string tekst;
        int glebokosc;
        // The number of fields in the widest single object, not a total over the text.
        std::size_t pol;
    };
    // In the second row the outer object has two fields and the inner one has one, and the array
    // inside makes the depth 3. Brackets and colons within strings do not count, even after an
    // escaped quote. Depth 64 is the last one walked in full; the unclosed run of 100000 brackets
    // stops at 65.
    const Wiersz wiersze[] = {
        {"", 0, 0},
        {R"({"a": 1, "b": {"c": [1, 2]}})", 3, 2},
        {R"({"a": "{[{[:::", "b": "\"{", "c": 3})", 1, 3},
        {R"([{"a": 1}, {"a": 1, "b": 2, "c": NaN}])", 2, 3},
        {std::string(64, '[') + std::string(64, ']'), 64, 0},
        {std::string(65, '[') + std::string(65, ']'), 65, 0},
        {std::string(100000, '['), 65, 0},  // stops past the bound
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.tekst.substr(0, 40));
        const Przeglad p = _przeglad(w.tekst);
        EXPECT_EQ(p.glebokosc, w.glebokosc);
        EXPECT_EQ(p.najwiecej_pol, w.pol);
    }
}

// Answers are strict JSON: a stored non-finite number goes out as null, wherever it stands.
TEST(Odpowiedzi, NonFiniteNumbersGoOutAsNull) {
    const double inf = std::numeric_limits<double>::infinity();
    // The last field is the text "NaN", which must stay as it is; only real numbers that are not
    // finite are replaced.
    json d = {{"a", std::nan("")}, {"b", {{"c", json::array({inf, -inf, 1.5})}}}, {"d", "NaN"}};
    EXPECT_EQ(_wynik(json_odpowiedz(d)).cialo,
              R"({"a": null, "b": {"c": [null, null, 1.5]}, "d": "NaN"})");
    // The replacement happens in what is sent, so the caller's own value still holds NaN
    // afterwards.
    EXPECT_TRUE(std::isnan(d["a"].get<double>()));
}

TEST(MapowanieBledow, GetAndPostMapFailuresApartAndNameNoPath) {
    // The recogniser is shared by the whole process, so it is taken away again at the end of the
    // test.
    ustaw_rozpoznanie_limitu(&rozpoznaj_testowy);
    const std::string dane = pelta::DANE().string(), korzen = pelta::KORZEN().string();
    const auto za_duzo = std::make_error_code(std::errc::too_many_files_open);
    const std::string pakiet =
        "W tym miesiącu pakiet wiadomości jest wykorzystany. Doładuj go w Ustawieniach albo "
        "poczekaj na odnowienie.";
    const std::string ogolny = "Nie udało się wykonać tej operacji. Szczegóły są w oknie programu.";
    struct Wiersz {
        const char* nazwa;
        const char* metoda;
        std::function<void()> rzuc;
        int status;
        std::string blad;
        std::optional<std::string> kod;
        bool na_konsoli;
    };
    // On GET, ValueError and invalid_argument give 400 and other failures 500. On POST a
    // recognised quota error gives 402 and the rest give 400. The program's own error types keep
    // their text, while errors from the standard or other libraries get the general sentence. The
    // console stays silent for the quota answer and for a GET refused with 400.
    const Wiersz wiersze[] = {
        {"GET ValueError",
         "GET",
         [] { throw pelta::ValueError("zla wartosc"); },
         400,
         "zla wartosc",
         {},
         false},
        {"GET invalid_argument",
         "GET",
         [] { throw std::invalid_argument("zly"); },
         400,
         ogolny,
         {},
         false},
        {"GET other", "GET", [] { throw std::runtime_error("awaria"); }, 500, ogolny, {}, true},
        {"GET quota is no 402", "GET", [] { throw LimitTestowy(""); }, 500, ogolny, {}, true},
        {"POST quota no code", "POST", [] { throw LimitTestowy(""); }, 402, pakiet, "limit_ai",
         false},
        {"POST quota code", "POST", [] { throw LimitTestowy("pakiet_wiadomosci"); }, 402, pakiet,
         "pakiet_wiadomosci", false},
        {"POST ValueError",
         "POST",
         [] { throw pelta::ValueError("zla wartosc"); },
         400,
         "zla wartosc",
         {},
         true},
        {"POST other", "POST", [] { throw std::runtime_error("awaria"); }, 400, ogolny, {}, true},
        // Engine and library texts never reach an answer; the console keeps them.
        {"POST data-store constraint",
         "POST",
         [] {
             // The message names a table and its columns, so it may go to the console but not into
             // the answer.
             throw pelta::baza::IntegrityError(
                 "UNIQUE constraint failed: kontakty.firma_id, kontakty.email", 2067);
         },
         400,
         ogolny,
         {},
         true},
        {"POST JSON library",
         "POST",
         [] { (void)json::object().at("tresc"); },
         400,
         ogolny,
         {},
         true},
        {"GET stoll",
         "GET",
         [] { (void)std::stoll("9999999999999999999999999"); },
         500,
         ogolny,
         {},
         true},
        {"POST file error",
         "POST",
         [] { throw pelta::pliki::BladPliku("zapis", ENOSPC); },
         400,
         ogolny,
         {},
         true},
        {"POST our own family keeps its text",
         "POST",
         [] { throw pelta::KeyError("Nie ma takiej firmy"); },
         400,
         "Nie ma takiej firmy",
         {},
         true},
        // No answer tells where the program and its data live; the console keeps the path.
        {"GET file-system error",
         "GET",
         [&] { throw fs::filesystem_error("create_directories", fs::path(dane) / "p", za_duzo); },
         500,
         ogolny,
         {},
         true},
        {"POST system error",
         "POST",
         [&] { throw std::system_error(EACCES, std::generic_category(), "open " + dane + "/k"); },
         400,
         ogolny,
         {},
         true},
        {"GET text with the install root",
         "GET",
         [&] { throw pelta::RuntimeError("bad template: " + korzen + "/profile/x/opis.json"); },
         500,
         "bad template: …",
         {},
         true},
        {"POST user text with the data folder",
         "POST",
         [&] { throw pelta::ValueError("nie da się zapisać " + dane + "/konto.json teraz"); },
         400,
         "nie da się zapisać … teraz",
         {},
         true},
    };
    // The expected texts are Polish and _z_mapowaniem receives no language header, so the language
    // has to be set here.
    pelta::i18n::ustaw(std::string_view("pl"));
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        testing::internal::CaptureStderr();
        Wynik r = _z_mapowaniem(w.metoda, "/api/x", [&]() -> Wynik {
            w.rzuc();
            // Needed only for the return type: each row throws before this. If one did not, the
            // empty result would fail the checks below.
            return {};
        });
        std::string konsola = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.status, w.status);
        json d = json::parse(r.cialo);
        EXPECT_EQ(d["blad"], w.blad);
        // Without a code the field must be missing altogether, not empty or null.
        EXPECT_EQ(d.contains("kod"), w.kod.has_value());
        if (w.kod) {
            EXPECT_EQ(d["kod"], *w.kod);
        }
        EXPECT_EQ(!konsola.empty(), w.na_konsoli) << konsola;
        // Checked for all rows, not just those that carry a path. Where a path does occur it is
        // replaced as a whole, so "zapisać <folder>/konto.json teraz" becomes "zapisać … teraz"
        // and the file name goes too.
        EXPECT_EQ(r.cialo.find(dane), std::string::npos);
        EXPECT_EQ(r.cialo.find(korzen), std::string::npos);
    }
    ustaw_rozpoznanie_limitu(nullptr);
}

// A panel folder with a file of each kind and a link that leads out of it.
class Pliki : public ::testing::Test {
  protected:
    void SetUp() override {
        baza_ = fs::temp_directory_path() / ("serwer-pliki-" + std::to_string(::getpid()));
        panel_ = baza_ / "panel";
        fs::create_directories(panel_ / "js");
        // The temporary stream is closed at the end of its statement, so the content is on disk
        // before the next step. Binary mode keeps the byte counts that the header test expects.
        auto zapisz = [](const fs::path& p, const std::string& t) {
            std::ofstream(p, std::ios::binary) << t;
        };
        zapisz(panel_ / "app.js", "var a;");
        zapisz(panel_ / "DUZE.JS", "var b;");
        zapisz(panel_ / "m.mjs", "export {}");
        zapisz(panel_ / "f.ico", "ico");
        zapisz(panel_ / "notes.txt", "nie");
        zapisz(panel_ / "dane.json", "{}");
        zapisz(panel_ / "index.html", "<p>panel</p>");
        zapisz(panel_ / "STRONA.HTML", "<p>duza</p>");
        zapisz(panel_ / "js" / "x.js", "x");
        // The file really exists, so a 404 for it shows that the path was refused and not merely
        // that nothing was found.
        zapisz(baza_ / "tajne.js", "tajne");
        fs::create_symlink(baza_ / "tajne.js", panel_ / "link.js");
        // Here the link is a folder in the middle of the path, so checking the last component
        // alone would miss it.
        fs::create_directory_symlink(baza_, panel_ / "wyjscie");
        // Its full path begins with the same text as the panel folder. A comparison of plain text
        // without a separator would take it for a file inside.
        zapisz(baza_ / "panelx.js", "obok");
    }
    void TearDown() override { fs::remove_all(baza_); }
    fs::path baza_, panel_;
};

TEST_F(Pliki, ServesOnlySafePathsWithAllowedExtensions) {
    pelta::i18n::ustaw(std::string_view("pl"));
    struct Wiersz {
        const char* rel;
        int status;
        const char* typ;
        const char* tresc;
    };
    // The path is decoded once and then has to stay inside the folder. "js%2Fx.js" is therefore
    // served, and so is "js/../app.js", which ends up back inside, while "%252e%252e" decodes to a
    // literal "%2e%2e" and finds nothing. The extension is compared without regard to case, and
    // types off the list, such as .txt and .json, are refused although the files exist.
    const Wiersz wiersze[] = {
        {"app.js", 200, "text/javascript", "var a;"},
        {"js/../app.js", 200, "text/javascript", "var a;"},
        {"js%2Fx.js", 200, "text/javascript", "x"},
        {"DUZE.JS", 200, "text/javascript", "var b;"},
        {"m.mjs", 200, "text/javascript", "export {}"},
        {"f.ico", 200, "image/x-icon", "ico"},
        {"", 404, nullptr, nullptr},
        {"C:/x.js", 404, nullptr, nullptr},
        {"%2e%2e/%2e%2e/x.js", 404, nullptr, nullptr},
        {"%2e%2e/tajne.js", 404, nullptr, nullptr},
        {"..%5Ctajne.js", 404, nullptr, nullptr},
        {"%252e%252e/tajne.js", 404, nullptr, nullptr},
        {"a%00.js", 404, nullptr, nullptr},
        {"%5C%5Cserver%5Cshare%5Cx.js", 404, nullptr, nullptr},
        {"/etc/passwd", 404, nullptr, nullptr},
        {"link.js", 404, nullptr, nullptr},
        {"wyjscie/tajne.js", 404, nullptr, nullptr},
        {"../panelx.js", 404, nullptr, nullptr},
        {"notes.txt", 404, nullptr, nullptr},
        {"dane.json", 404, nullptr, nullptr},
        {"js", 404, nullptr, nullptr},
        {"brak.js", 404, nullptr, nullptr},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.rel);
        Wynik r = _plik(panel_, std::string_view(w.rel));
        EXPECT_EQ(r.status, w.status);
        // Refused rows hold null for type and content, so those fields may be read only here.
        if (w.status == 200) {
            EXPECT_EQ(r.naglowek("Content-Type"), w.typ);
            EXPECT_EQ(r.cialo, w.tresc);
        } else {
            // One body serves all refusals, so an answer does not tell a forbidden file from a
            // missing one.
            EXPECT_EQ(r.cialo, "{\"blad\": \"nie ma\"}");
        }
    }
}

TEST_F(Pliki, AFileThatCannotBeReadIsAFaultWhoseAnswerNamesNoPath) {
    // Only opening app.js fails. The file is present and allowed, which is what separates this
    // case from a 404.
    pelta::pliki::_ustaw_awarie([](pelta::pliki::Krok k, const fs::path& p) {
        return k == pelta::pliki::Krok::otwarcie && p.filename() == "app.js" ? EMFILE : 0;
    });
    testing::internal::CaptureStderr();
    Wynik r = _z_mapowaniem("GET", "/panel/app.js",
                            [&] { return _plik(panel_, std::string_view("app.js")); });
    // The captured text is not checked; the call is needed to end the capture.
    testing::internal::GetCapturedStderr();
    pelta::pliki::_ustaw_awarie({});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.cialo.find("app.js"), std::string::npos) << r.cialo;
    EXPECT_EQ(r.cialo.find(panel_.string()), std::string::npos) << r.cialo;
    // With the hook gone the same file is served, so the failure was not remembered and the path
    // itself was fine.
    EXPECT_EQ(_plik(panel_, std::string_view("app.js")).status, 200);
}

TEST_F(Pliki, PagesCarryTheSecurityHeadersScriptsOnlyThree) {
    using N = std::vector<std::pair<std::string, std::string>>;
    Wynik js = _plik(panel_, std::string_view("app.js"));
    EXPECT_EQ(js.naglowki, (N{{"Content-Type", "text/javascript"},
                              {"Content-Length", "6"},
                              {"X-Content-Type-Options", "nosniff"}}));
    // The page "<p>panel</p>" is 12 bytes long. Pages forbid framing and storing, as the same
    // address can show different content depending on the login.
    const N strona = {{"Content-Type", "text/html"},         {"Content-Length", "12"},
                      {"X-Content-Type-Options", "nosniff"}, {"X-Frame-Options", "DENY"},
                      {"Content-Security-Policy", CSP()},    {"Referrer-Policy", "no-referrer"},
                      {"Cache-Control", "no-store"}};
    EXPECT_EQ(_plik(panel_ / "index.html").naglowki, strona);
    // A page with an upper-case extension must get the page headers too, or it would be shown
    // without the content policy.
    Wynik duza = _plik(panel_, std::string_view("STRONA.HTML"));
    EXPECT_EQ(duza.naglowek("Content-Security-Policy"), CSP());
    EXPECT_EQ(duza.naglowek("X-Frame-Options"), "DENY");
    // The neighbouring literals join into one string, so the odd line breaks mean nothing. The
    // policy is pinned word for word, and a new source for scripts, images or connections has to
    // be added here as well.
    EXPECT_EQ(
        CSP(),
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
        "data: "
        "blob:; font-src 'self'; connect-src 'self' https://tiles.openfreemap.org; worker-src "
        "'self' "
        "blob:; child-src 'self' blob:; object-src 'none'; base-uri 'none'; form-action 'self'; "
        "frame-ancestors 'none'");
}

TEST_F(Serwer, RootServesTheLoginPageOrThePanelWithoutRedirect) {
    // These pages come from the program's real panel folder and not from a temporary one, so the
    // test is skipped where they are absent.
    if (!fs::exists(PANEL() / "logowanie.html") || !fs::exists(PANEL() / "index.html"))
        GTEST_SKIP() << "panel pages not present";
    Wynik login = wyslij(get("/"));
    EXPECT_EQ(login.status, 200);
    EXPECT_EQ(login.naglowek("Content-Security-Policy"), CSP());
    EXPECT_EQ(login.naglowek("Cache-Control"), "no-store");
    const std::string token = pelta::konta::nowa_sesja("ja@firma.pl");
    Wynik panel = wyslij(get("/", {{"cookie", "vm_sesja=" + token}}));
    EXPECT_EQ(panel.status, 200);
    // The same address answers 200 both times, so the differing bodies show that the session chose
    // the page.
    EXPECT_NE(login.cialo, panel.cialo);
}

TEST(Trasy, ExactPathsAndWholePathPatternsWithTheirGroups) {
    // Never called here; the table needs some handler, and the test looks only at which row is
    // found.
    const Obsluga nic = [](const Zapytanie&) { return json_odpowiedz(nullptr); };
    const std::vector<Trasa> trasy = {
        Trasa::sciezka("/api/kolejka/nastepny", true, nic),
        Trasa::wzorzec("/api/kolejka/([0-9]+)", true, nic),
        Trasa::wzorzec("/api/draft/([0-9]+)(?:/(akceptuj|odrzuc))?", true, nic),
    };
    struct Wiersz {
        const char* sciezka;
        int wiersz;  // -1: none
        std::vector<std::string> grupy;
    };
    // A pattern has to cover the whole path as sent, so "/api/kolejka/7/" and the encoded digit
    // "%37" find no row. An optional part that is absent still gives an empty group, so
    // "/api/draft/12" yields "12" and "" and a handler can read the second group without checking
    // the count.
    const Wiersz wiersze[] = {
        {"/api/kolejka/nastepny", 0, {}},
        {"/api/kolejka/007", 1, {"007"}},
        {"/api/kolejka/%37", -1, {}},
        {"/api/kolejka/7/", -1, {}},
        {"/api/kolejka/", -1, {}},
        {"/api/draft/12", 2, {"12", ""}},
        {"/api/draft/12/odrzuc", 2, {"12", "odrzuc"}},
        {"/api/draft/12/inne", -1, {}},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.sciezka);
        Zapytanie z;
        z.sciezka = w.sciezka;
        const Trasa* t = _trasa(trasy, z);
        // The result points into the table, so subtracting its start gives the row number; -1
        // stands for no match.
        EXPECT_EQ(t ? static_cast<int>(t - trasy.data()) : -1, w.wiersz);
        if (t) {
            EXPECT_EQ(z.grupy, w.grupy);
        }
    }
    // A broken pattern fails while the table is being built, not at the first request. It is
    // reported as invalid_argument, which the standard library's regex_error is not.
    EXPECT_THROW(Trasa::wzorzec("/api/(", true, nic), std::invalid_argument);
}

TEST(Glowa, ParsesTheRequestAndKeepsContentLengthAsSent) {
    using N = std::vector<std::pair<std::string, std::string>>;
    struct Wiersz {
        const char* glowa;
        bool ok;
        const char* metoda;
        const char* cel;
        N naglowki;
    };
    // Header names become lower case and outer spaces are cut from values, while a length such as
    // "abc" or "+12" is left for later checks. When Content-Length is repeated, the first one is
    // kept. A head without a proper request line, with a header that lacks a colon or with an
    // unknown HTTP version is refused as a whole.
    const Wiersz wiersze[] = {
        {"GET /api/konto?x=1 HTTP/1.1\r\nHost: a\r\nX-Jezyk:  de \r\n\r\n", true, "GET",
         "/api/konto?x=1", N{{"host", "a"}, {"x-jezyk", "de"}}},
        {"POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: abc\r\n\r\n", true, "POST", "/x",
         N{{"host", "a"}, {"content-length", "abc"}}},
        {"POST /x HTTP/1.1\r\ncontent-length:  +12 \r\nContent-Length: 7\r\n\r\n", true, "POST",
         "/x", N{{"content-length", "+12"}}},
        {"GET /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", true, "GET", "/x",
         N{{"transfer-encoding", "chunked"}}},
        {"PUT /x HTTP/1.0\r\n\r\n", true, "PUT", "/x", N{}},
        {"to nie jest HTTP\r\n\r\n", false, "", "", N{}},
        {"GET /x HTTP/1.1\r\nZly Naglowek\r\n\r\n", false, "", "", N{}},
        {"GET /x HTTP/9.9\r\n\r\n", false, "", "", N{}},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.glowa);
        auto s = _glowa(w.glowa);
        ASSERT_EQ(s.has_value(), w.ok);
        // The rows that expect a refusal end here, since there is nothing to compare.
        if (!s) continue;
        EXPECT_EQ(s->metoda, w.metoda);
        EXPECT_EQ(s->cel, w.cel);
        EXPECT_EQ(s->naglowki, w.naglowki);
    }
}

TEST(NaDrut, StatusLineThenServerAndDateThenTheAnswer) {
    Wynik w;
    w.status = 421;
    w.naglowki = {{"Content-Type", "application/json; charset=utf-8"}, {"Content-Length", "2"}};
    w.cialo = "{}";
    std::string t = _na_drut(w);
    const std::string poczatek = "HTTP/1.0 421 Misdirected Request\r\nServer: Valmo\r\nDate: ";
    ASSERT_EQ(t.rfind(poczatek, 0), 0u) << t;
    // The date changes from run to run, so it is cut out and only its length and ending are
    // checked. The text before and after it is compared exactly.
    std::string data = t.substr(poczatek.size(), t.find("\r\n", poczatek.size()) - poczatek.size());
    EXPECT_EQ(data.size(), 29u) << data;  // "Mon, 21 Dec 2026 23:06:27 GMT"
    EXPECT_EQ(data.substr(25), " GMT");
    // The answer's own headers follow in their given order, and then an empty line separates them
    // from the body.
    EXPECT_EQ(t.substr(poczatek.size() + data.size()),
              "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 2\r\n\r\n{}");
}

TEST(Argumenty, PortAndBrowserFromTheCommandLine) {
    struct Wiersz {
        std::vector<const char*> argv;
        int port;
        bool otworz;
        bool blad;
    };
    // The port comes first and may be left out, the option works in either place, and an unknown
    // second word is ignored. Spaces around the number are accepted. Both 0 and 65536 are refused,
    // just outside the range of 1 to 65535.
    const Wiersz wiersze[] = {
        {{"start"}, 8765, true, false},
        {{"start", "--bez-przegladarki"}, 8765, false, false},
        {{"start", "9000", "--bez-przegladarki"}, 9000, false, false},
        {{"start", "9000", "cokolwiek"}, 9000, true, false},
        {{"start", " 9001 "}, 9001, true, false},
        {{"start", "abc"}, 0, true, true},
        {{"start", "0"}, 0, true, true},
        {{"start", "65536"}, 0, true, true},
        {{"start", "-5"}, 0, true, true},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.argv.size() > 1 ? w.argv[1] : "(none)");
        if (w.blad) {
            EXPECT_THROW(argumenty(static_cast<int>(w.argv.size()), w.argv.data()),
                         pelta::ValueError);
            // The port in the refused rows is a filler, so the comparison below must be skipped.
            continue;
        }
        Argumenty a = argumenty(static_cast<int>(w.argv.size()), w.argv.data());
        EXPECT_EQ(a.port, w.port);
        EXPECT_EQ(a.otworz, w.otworz);
    }
}

}  // namespace
