// The SMTP client against a scripted peer: every row of the failure texts, the login mechanisms,
// the encryption rules and the wire form of the data.
#include <gtest/gtest.h>

#include <functional>

#include "pelta/konta.hpp"
#include "pelta/serwer/http.hpp"
#include "pelta/serwer/skrzynka.hpp"
#include "pelta/ustawienia.hpp"
#include "tests/fake_smtp.hpp"
#include "tests/test_serwer_gniazda.hpp"
#include "tests/wysylka_srodowisko.hpp"

namespace pelta::wysylka {
namespace {

using testy::FakeSmtp;
using testy::HASLO;
using testy::UstawieniaSmtp;

// Fixture for the tests that talk to a scripted peer. On top of the base environment it adds a way
// to give the peer a usable certificate and a check over the lines the peer recorded.
class Smtp : public testy::SrodowiskoWysylki {
  protected:
    // Takes the peer's settings by value and overwrites just the certificate and key, so a test
    // can preset other fields, such as tls_od_razu, and pass them through. A test that wants
    // another certificate has to set it after this call.
    static UstawieniaSmtp tls(UstawieniaSmtp u = {}) {
        const auto& c = testy::Certyfikaty::wspolne();
        u.certyfikat = c.serwer;
        u.klucz = c.klucz;
        return u;
    }
    // Every AUTH exchange went over TLS.
    static void logowanie_szyfrowane(const FakeSmtp& f) {
        // Answers inside a login, such as a base64 user name, carry no command name. The flag
        // therefore stays up from an AUTH line until MAIL, EHLO or STARTTLS, and the lines between
        // are checked too.
        bool w_auth = false;
        for (const auto& l : f.linie()) {
            if (tekst::zaczyna(l.tekst, "AUTH")) w_auth = true;
            if (tekst::zaczyna(l.tekst, "MAIL") || tekst::zaczyna(l.tekst, "EHLO") ||
                tekst::zaczyna(l.tekst, "STARTTLS"))
                w_auth = false;
            // The check comes after both updates of the flag, so the AUTH line itself is covered
            // and the command that ends the exchange is not.
            if (w_auth) {
                EXPECT_TRUE(l.tls) << l.tekst;
            }
        }
    }
};

using gniazda::wolny_port;

// Runs each row twice against one peer, first through wyslij and then through test_polaczenia, and
// expects the same text from both. What the peer recorded therefore covers two attempts.
TEST_F(Smtp, KazdyWierszTabeliBledowMaSwojTekst) {
    const std::string login =
        "Serwer odrzucił login lub hasło. Przy Gmailu i Outlooku użyj hasła "
        "aplikacji, nie zwykłego hasła.";
    const std::string odbiorca =
        "Serwer odrzucił adres odbiorcy (adres nie istnieje albo jest zablokowany).";
    const std::string nadawca =
        "Serwer odrzucił adres nadawcy. Sprawdź, czy e-mail nadawcy zgadza się ze skrzynką.";
    const std::string chwilowo =
        "Serwer chwilowo odmówił (limit wysyłki albo przeciążenie). "
        "Spróbujemy ponownie później.";
    // The port is text here because the rows get it from two places: the peer's number, and the
    // smtp_port left in the settings by the row that changes it.
    auto brak = [](const std::string& host, const std::string& port, const std::string& rodzaj) {
        return "Brak połączenia z " + host + ":" + port + " (" + rodzaj +
               "). Sprawdź internet, serwer i port.";
    };
    // One failure: serwer alters the peer's script before it starts, nadawca alters the client's
    // settings once the peer's port is known, and tekst builds the expected message from that
    // port.
    struct Wiersz {
        const char* nazwa;
        std::function<void(UstawieniaSmtp&)> serwer;
        std::function<void(json&, int)> nadawca;  // settings group and the fake's port
        std::function<std::string(int)> tekst;
        int quit;  // 1: QUIT sent, 0: closed without it, -1: either
    };
    // Turns a fixed message into the port-taking form the table needs. The text is captured by
    // value, since the returned function outlives the argument.
    auto staly = [](std::string t) { return [t](int) { return t; }; };
    // Scripts the peer's behaviour at one named step and leaves the rest of its settings alone.
    // The step is copied into the function, which runs later, inside the loop.
    auto krok = [](const char* k, testy::KrokSmtp s) {
        return [k, s](UstawieniaSmtp& u) { u.kroki[k] = s; };
    };
    auto nic = [](UstawieniaSmtp&) {};
    auto bez = [](json&, int) {};
    std::vector<Wiersz> wiersze = {
        {"login odrzucony", krok("AUTH", {"535 5.7.8 bad credentials"}), bez, staly(login), 0},
        {"nadawca odrzucony", krok("MAIL", {"550 not yours"}), bez, staly(nadawca), 1},
        {"odbiorca odrzucony", krok("RCPT", {"550 no such user"}), bez, staly(odbiorca), 1},
        {"451 na końcu danych", krok("KONIEC", {"451 try later"}), bez, staly(chwilowo), 1},
        {"451 na DATA", krok("DATA", {"451 busy"}), bez, staly(chwilowo), 1},
        {"554 na końcu danych", krok("KONIEC", {"554 rejected"}), bez,
         staly("Błąd skrzynki (SMTPDataError)."), 1},
        {"brak STARTTLS", [](UstawieniaSmtp& u) { u.jawne = {"AUTH PLAIN"}; }, bez,
         [](int p) {
             return "Serwer 127.0.0.1:" + std::to_string(p) +
                    " nie obsługuje szyfrowania (STARTTLS). Użyj portu 465 albo 587.";
         },
         0},
        {"STARTTLS odrzucony", krok("STARTTLS", {"454 TLS not available"}), bez,
         staly("Błąd skrzynki (SMTPResponseException)."), -1},
        {"brak AUTH", [](UstawieniaSmtp& u) { u.szyfrowane = {"8BITMIME"}; }, bez,
         staly("Błąd skrzynki (SMTPNotSupportedError)."), 0},
        {"brak wspólnego mechanizmu", [](UstawieniaSmtp& u) { u.szyfrowane = {"AUTH XOAUTH2"}; },
         bez, staly("Błąd skrzynki (SMTPException)."), 0},
        {"hasło spoza ASCII", nic, [](json& n, int) { n["smtp_haslo"] = "hasłoŻ-42"; },
         staly("Hasło skrzynki ma polskie lub inne znaki spoza ASCII, których serwer nie "
               "przyjmuje przy logowaniu. Ustaw hasło aplikacji bez takich znaków."),
         0},
        {"nazwa się nie rozwiązuje", nic,
         [](json& n, int) { n["smtp_host"] = "nieistnieje.invalid"; },
         [&](int p) { return brak("nieistnieje.invalid", std::to_string(p), "gaierror"); }, -1},
        {"połączenie odrzucone", nic, [](json& n, int) { n["smtp_port"] = wolny_port(); },
         [](int) { return std::string(); }, -1},
        {"certyfikat obcego urzędu",
         [](UstawieniaSmtp& u) {
             // Replaces the pair that tls() has already filled in. Certificate and key change
             // together, because a server cannot use a certificate with a key that does not belong
             // to it.
             u.certyfikat = testy::Certyfikaty::wspolne().obcy;
             u.klucz = testy::Certyfikaty::wspolne().obcy_klucz;
         },
         bez,
         [&](int p) { return brak("127.0.0.1", std::to_string(p), "SSLCertVerificationError"); },
         -1},
        {"certyfikat innego hosta",
         [](UstawieniaSmtp& u) {
             // This certificate is wrong by its host name, not by its issuer, yet the expected
             // kind is the same as in the row before: both are failures of certificate
             // verification.
             u.certyfikat = testy::Certyfikaty::wspolne().inny_host;
             u.klucz = testy::Certyfikaty::wspolne().inny_host_klucz;
         },
         bez,
         [&](int p) { return brak("127.0.0.1", std::to_string(p), "SSLCertVerificationError"); },
         -1},
        {"powitanie inne niż 220", krok("POWITANIE", {"554 go away"}), bez,
         staly("Błąd skrzynki (SMTPConnectError)."), -1},
        {"zerwane połączenie", krok("MAIL", {"", false, true}), bez,
         staly("Błąd skrzynki (SMTPServerDisconnected)."), 0},
        {"cisza po RCPT", krok("RCPT", {"", true, false}), bez,
         staly("Błąd skrzynki (TimeoutError)."), 0},
        {"cisza zamiast powitania", krok("POWITANIE", {"", true, false}), bez,
         staly("Błąd skrzynki (TimeoutError)."), -1},
    };
    // The rows where the peer goes silent wait out this bound, and do so twice, once for each way
    // of sending. At 0.3 s they end quickly.
    smtp::_ustaw_czas_kroku(0.3);
    for (const Wiersz& r : wiersze) {
        SCOPED_TRACE(r.nazwa);
        // The order matters: the default certificate, then the row's change, then the peer's
        // start, which yields the port, then the client's settings with that port, and last the
        // row's change to them.
        UstawieniaSmtp us = tls();
        r.serwer(us);
        FakeSmtp f(us);
        json u = ustawienia("127.0.0.1", f.port());
        r.nadawca(u["nadawca"], f.port());
        std::string oczekiwany = r.tekst(f.port());
        // An empty text marks the refused connection. That row draws its free port while changing
        // the settings, so the expected message can be built only afterwards, from the value now
        // stored in u.
        if (oczekiwany.empty())
            oczekiwany = brak("127.0.0.1", tekst::str_py(u["nadawca"]["smtp_port"]),
                              "ConnectionRefusedError");
        try {
            wyslij(draft(), u, "p");
            ADD_FAILURE() << "sent";
        } catch (const std::exception& e) {
            std::string t = opis_bledu(e, u["nadawca"]);
            EXPECT_EQ(t, oczekiwany);
            // Both the message for the user and the raw exception text must be free of the
            // password. The fragment checked last covers the row that replaces the usual password
            // with one outside ASCII.
            EXPECT_FALSE(tekst::zawiera(t, HASLO));
            EXPECT_FALSE(tekst::zawiera(e.what(), HASLO));
            EXPECT_FALSE(tekst::zawiera(e.what(), "hasłoŻ"));
        }
        // The mailbox test reports the same text as a value error.
        try {
            // The second attempt uses the same settings and the same peer, so a scripted failure
            // has to show itself again on a new connection.
            test_polaczenia(u);
            ADD_FAILURE() << "tested";
        } catch (const ValueError& e) {
            EXPECT_EQ(e.what(), oczekiwany);
        }
        // Just the rows that end with QUIT may leave data at the peer: a 451 or 554 after the end
        // of the data comes when the message has already been transferred.
        EXPECT_TRUE(f.dane().empty() || r.quit == 1);
        // With -1 the check is skipped. Otherwise one QUIT in either attempt counts as sent, so a
        // row with 0 requires that both attempts closed without it.
        if (r.quit >= 0) {
            EXPECT_EQ(f.bylo("QUIT"), r.quit == 1);
        }
        // Refused before the login: the credentials never went out.
        for (std::string_view przed :
             {"brak STARTTLS", "brak AUTH", "brak wspólnego mechanizmu", "hasło spoza ASCII"})
            if (r.nazwa == przed) {
                // The row is found by the text of its name, so renaming one of these four rows in
                // the table without changing this list would silently drop the check.
                EXPECT_FALSE(f.bylo("AUTH"));
            }
        // Runs for the rows without any login as well, where it finds no AUTH line and so checks
        // nothing.
        logowanie_szyfrowane(f);
    }
}

// Every mechanism both sides offer is tried, PLAIN, then LOGIN, then CRAM-MD5, until one is
// accepted; only the last refusal is the wrong-password text. The AUTH lines show the order.
TEST_F(Smtp, MechanizmyLogowaniaPoKoleiAzKtorysPrzyjety) {
    // The length is given explicitly because the text starts with a NUL, at which a plain C string
    // would end. It is 1 + 3 + 1 + 16 = 21: NUL, user, NUL, password.
    const std::string plain =
        "AUTH PLAIN " + tekst::base64(std::string("\0tim\0tanstaaftanstaaf", 21));
    const std::string login_ = "AUTH LOGIN";
    const std::string uzytkownik = tekst::base64("tim");
    const std::string haslo = tekst::base64("tanstaaftanstaaf");
    // A CRAM-MD5 answer depends on the user, the password and the server's challenge. This fixed
    // value therefore holds only with the credentials set in the loop and an unchanging challenge
    // from the peer.
    const std::string cram = "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw";
    const std::string odmowa =
        "Serwer odrzucił login lub hasło. Przy Gmailu i Outlooku użyj hasła "
        "aplikacji, nie zwykłego hasła.";
    struct Wiersz {
        const char* nazwa;
        // What the peer offers once the connection is encrypted. The order of the names varies on
        // purpose: after CRAM-MD5 LOGIN PLAIN the client is still expected to begin with PLAIN, so
        // the order is its own.
        const char* rozszerzenie;
        std::vector<std::string> odmawia;  // mechanisms the peer refuses
        std::vector<std::string> linie;    // what the peer received from AUTH on
        bool wyslany;
    } wiersze[] = {
        {"tylko PLAIN", "AUTH LOGIN PLAIN", {}, {plain}, true},
        {"tylko LOGIN", "AUTH LOGIN", {}, {login_, uzytkownik, haslo}, true},
        {"tylko CRAM-MD5", "AUTH CRAM-MD5", {}, {"AUTH CRAM-MD5", cram}, true},
        {"CRAM-MD5 odmówiony, PLAIN przyjęty", "AUTH CRAM-MD5 PLAIN", {"CRAM-MD5"}, {plain}, true},
        {"PLAIN odmówiony, LOGIN przyjęty",
         "AUTH PLAIN LOGIN CRAM-MD5",
         {"PLAIN"},
         {plain, login_, uzytkownik, haslo},
         true},
        {"PLAIN i LOGIN odmówione, CRAM-MD5 przyjęty",
         "AUTH CRAM-MD5 LOGIN PLAIN",
         {"PLAIN", "LOGIN"},
         {plain, login_, uzytkownik, haslo, "AUTH CRAM-MD5", cram},
         true},
        {"wszystkie odmówione",
         "AUTH PLAIN LOGIN CRAM-MD5",
         {"PLAIN", "LOGIN", "CRAM-MD5"},
         {plain, login_, uzytkownik, haslo, "AUTH CRAM-MD5", cram},
         false},
    };
    // Through STARTTLS and with TLS from the start (the 465 path).
    for (bool od_razu : {false, true})
        for (const Wiersz& r : wiersze) {
            // The row name alone would be ambiguous, as each row runs in both modes.
            SCOPED_TRACE(std::string(r.nazwa) + (od_razu ? ", TLS od razu" : ", STARTTLS"));
            UstawieniaSmtp us = tls();
            us.tls_od_razu = od_razu;
            us.szyfrowane = {r.rozszerzenie};
            // The refusal is scripted per mechanism, under a key such as AUTH PLAIN, so the peer
            // can reject one and still accept the next on the same connection.
            for (const std::string& m : r.odmawia) us.kroki["AUTH " + m] = {"535 5.7.8 no"};
            FakeSmtp f(us);
            // Tells the client which port means TLS from the first byte. In the STARTTLS rounds it
            // is 0, which no listening peer can have, so the client must take the upgrade path.
            smtp::_ustaw_port_tls(od_razu ? f.port() : 0);
            json u = ustawienia("127.0.0.1", f.port());
            // These replace the default credentials and must match the constants above, from which
            // the expected AUTH lines are made.
            u["nadawca"]["smtp_uzytkownik"] = "tim";
            u["nadawca"]["smtp_haslo"] = "tanstaaftanstaaf";
            try {
                EXPECT_EQ(wyslij(draft(), u, "p"), (std::pair<std::string, std::string>{
                                                       "wyslany", "Wysłano przez 127.0.0.1"}));
                // Reached only when wyslij returned, so a row that should have been refused fails
                // here; the branch below does the same for a row that should have been sent.
                EXPECT_TRUE(r.wyslany);
            } catch (const std::exception& e) {
                EXPECT_FALSE(r.wyslany) << e.what();
                EXPECT_EQ(opis_bledu(e, u["nadawca"]), odmowa);
                // Looks for half of the password, which appears in it twice, so a message that
                // quotes a cut-off password is caught as well.
                EXPECT_FALSE(tekst::zawiera(e.what(), "tanstaaf"));
            }
            // Collects the lines from the first AUTH up to MAIL or QUIT, including answers without
            // a command name. For LOGIN alone that gives three lines: the command, the user and
            // the password.
            std::vector<std::string> od_auth;
            bool w = false;
            for (const auto& l : f.linie()) {
                if (tekst::zaczyna(l.tekst, "AUTH")) w = true;
                if (tekst::zaczyna(l.tekst, "MAIL") || tekst::zaczyna(l.tekst, "QUIT")) break;
                if (w) od_auth.push_back(l.tekst);
            }
            EXPECT_EQ(od_auth, r.linie);
            logowanie_szyfrowane(f);
            EXPECT_EQ(f.bylo("STARTTLS"), !od_razu);
            // A refused login must leave the peer without a message; an accepted one gives exactly
            // one, however many mechanisms were tried before.
            EXPECT_EQ(f.dane().size(), r.wyslany ? 1u : 0u);
        }
}

// A server that asks once more after the whole answer gets the exchange cancelled before the
// next mechanism, so it never reads a command as an answer.
TEST_F(Smtp, NiedokonczonaWymianaAuthAnulowana) {
    UstawieniaSmtp us = tls();
    // PLAIN is left out, so LOGIN is the first mechanism tried and CRAM-MD5 the one to fall back
    // to.
    us.szyfrowane = {"AUTH LOGIN CRAM-MD5"};
    // A 334 means that the server expects more input, so the exchange is neither accepted nor
    // refused. The client has nothing left to send and must end it itself.
    us.kroki["AUTH LOGIN"] = {"334 UGFzc3dvcmQ6"};
    FakeSmtp f(us);
    json u = ustawienia("127.0.0.1", f.port());
    EXPECT_EQ(wyslij(draft(), u, "p").first, "wyslany");
    std::vector<std::string> polecenia;
    // Drops the user and password answers and keeps the commands and the lone star, which in SMTP
    // cancels a running login. The star has to stand between the two mechanisms.
    for (const auto& l : f.linie())
        if (tekst::zaczyna(l.tekst, "AUTH") || l.tekst == "*") polecenia.push_back(l.tekst);
    EXPECT_EQ(polecenia, (std::vector<std::string>{"AUTH LOGIN", "*", "AUTH CRAM-MD5"}));
}

TEST_F(Smtp, PrzebiegJednejWysylkiPrzezStarttls) {
    FakeSmtp f(tls());
    EXPECT_EQ(wyslij(draft(), ustawienia("localhost", f.port()), "p").first, "wyslany");
    std::vector<std::string> polecenia;
    // Reduces a line to its command and adds a plus when it arrived through TLS. A line without a
    // space is kept whole, since find then returns npos. The second EHLO carries the plus, as the
    // capabilities must be asked for again after the upgrade.
    for (const auto& l : f.linie())
        polecenia.push_back(l.tekst.substr(0, l.tekst.find(' ')) + (l.tls ? "+" : ""));
    EXPECT_EQ(polecenia, (std::vector<std::string>{"EHLO", "STARTTLS", "EHLO+", "AUTH+", "MAIL+",
                                                   "RCPT+", "DATA+", "QUIT+"}));
    EXPECT_TRUE(f.bylo("MAIL FROM:<jan@firma.pl>"));
    EXPECT_TRUE(f.bylo("RCPT TO:<anna@klient.pl>"));
    // The upgrade and the whole mail share one connection; a second one would mean that the client
    // had dialled again.
    EXPECT_EQ(f.polaczen(), 1u);
}

// The time-out bounds each wait, not the whole mail: eight slow answers, each well inside it.
TEST_F(Smtp, CzasDotyczyKazdegoKrokuZOsobna) {
    UstawieniaSmtp us = tls();
    // Eight answers at 0.25 s take 2 s in total, more than the 1.5 s set below. A bound on the
    // whole mail would fail here, while a bound on each wait holds.
    us.zwloka_s = 0.25;
    FakeSmtp f(us);
    smtp::_ustaw_czas_kroku(1.5);
    EXPECT_EQ(wyslij(draft(), ustawienia("127.0.0.1", f.port()), "p").first, "wyslany");
    EXPECT_EQ(f.dane().size(), 1u);
}

// Only the reply to the end of the data may come late (a server checks the message first);
// every other reply keeps the step's bound. With both seams shortened: 0.3 s a step, 1.2 s the
// end of the data, and one reply 0.7 s late. Silence after the end of the data is an unknown
// outcome, silence anywhere else a plain failure.
TEST_F(Smtp, TylkoKoniecDanychCzekaDluzej) {
    struct Wiersz {
        const char* krok;
        // The members are the text, going silent, dropping the connection, and a delay in seconds.
        // With an empty text and both flags off the usual reply still comes, just late, as the
        // first row needs in order to succeed.
        testy::KrokSmtp odpowiedz;
        bool wyslany;
        bool nieznany;  // the failure is one after the end of the data
    } wiersze[] = {
        {"KONIEC", {"", false, false, 0.7}, true, false},
        {"MAIL", {"", false, false, 0.7}, false, false},
        {"DATA", {"", false, false, 0.7}, false, false},
        {"AUTH", {"", false, false, 0.7}, false, false},
        {"KONIEC", {"", true, false}, false, true},
        {"KONIEC", {"", false, true}, false, true},
        {"RCPT", {"", true, false}, false, false},
    };
    // The delay of 0.7 s lies between the two bounds: too long for MAIL, DATA and AUTH at 0.3 s,
    // short enough for the end of the data at 1.2 s.
    smtp::_ustaw_czas_kroku(0.3, 1.2);
    for (bool od_razu : {false, true})
        for (const Wiersz& r : wiersze) {
            // KONIEC stands in three rows, so the trace adds the kind of failure and the mode to
            // the step name.
            SCOPED_TRACE(std::string(r.krok) +
                         (r.odpowiedz.zawies   ? " cisza"
                          : r.odpowiedz.zerwij ? " zerwane"
                                               : " późno") +
                         (od_razu ? ", TLS od razu" : ", STARTTLS"));
            UstawieniaSmtp us = tls();
            us.tls_od_razu = od_razu;
            us.kroki[r.krok] = r.odpowiedz;
            FakeSmtp f(us);
            smtp::_ustaw_port_tls(od_razu ? f.port() : 0);
            try {
                EXPECT_EQ(wyslij(draft(), ustawienia("127.0.0.1", f.port()), "p").first, "wyslany");
                EXPECT_TRUE(r.wyslany);
            } catch (const std::exception& e) {
                EXPECT_FALSE(r.wyslany) << e.what();
                // Once the end of the data is out, the server may have accepted the mail although
                // no reply came. Such a failure has to be told apart, since sending again could
                // deliver the mail twice.
                EXPECT_EQ(wynik_nieznany(e), r.nieznany) << e.what();
            }
            EXPECT_EQ(f.bylo("STARTTLS"), !od_razu);
        }
}

TEST_F(Smtp, PortPustyToTlsOdRazu) {
    // The inner function is called on the spot and builds settings with only the TLS start
    // switched on; tls() then adds the certificate and key.
    FakeSmtp f(tls([] {
        UstawieniaSmtp u;
        u.tls_od_razu = true;
        return u;
    }()));
    // Points the port for TLS from the start at the peer, so that an empty port setting leads
    // there.
    smtp::_ustaw_port_tls(f.port());
    // Empty text, zero and null all stand for no port and must fall back to the TLS port. The last
    // value names that port outright and has to behave the same.
    for (json port : {json(""), json(0), json(nullptr), json(f.port())}) {
        SCOPED_TRACE(tekst::dumps(port));
        json u = ustawienia("localhost", 0);
        u["nadawca"]["smtp_port"] = port;
        EXPECT_EQ(wyslij(draft(), u, "p").first, "wyslany");
    }
    EXPECT_EQ(f.dane().size(), 4u);
    EXPECT_FALSE(f.bylo("STARTTLS"));
    // Covers the very first EHLO too: nothing may arrive in clear before the encryption starts.
    for (const auto& l : f.linie()) EXPECT_TRUE(l.tls) << l.tekst;
}

TEST_F(Smtp, PortNieBedacyLiczbaOdrzuconyPrzedPolaczeniem) {
    FakeSmtp f(tls());
    // Some of these would pass a loose conversion: 58.5 cut to 58 and true taken as 1 both fall
    // within 1 to 65535. They must be refused by type, and -1 and 70000 by range.
    for (json port : {json("abc"), json(58.5), json(-1), json(70000), json(true)}) {
        SCOPED_TRACE(tekst::dumps(port));
        json u = ustawienia("127.0.0.1", 0);
        u["nadawca"]["smtp_port"] = port;
        try {
            wyslij(draft(), u, "p");
            ADD_FAILURE() << "sent";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "Port serwera SMTP musi być liczbą całkowitą od 1 do 65535.");
        }
    }
    // A number written as text is accepted, which is the counterpart to abc in the loop. Outside
    // the loop the name port means the function again, no longer the loop variable.
    EXPECT_EQ(port(json{{"smtp_port", "587"}}), 587);
    EXPECT_EQ(f.polaczen(), 0u);
}

TEST_F(Smtp, DaneZKropkamiIKoncamiCrlf) {
    FakeSmtp f(tls());
    // Works one level below wyslij, on the connection itself, so that the exact message text is in
    // the test's hands. The caller owns the connection and ends it with zakoncz, which sends QUIT.
    std::unique_ptr<smtp::Polaczenie> c = _polacz(ustawienia("127.0.0.1", f.port())["nadawca"]);
    // A lone LF becomes CRLF, an existing CRLF stays as it is, a line that starts with a dot gets
    // one more, and the last line gets the ending it lacks. Without the extra dot, the third line
    // would end the data early in SMTP.
    c->wyslij("jan@firma.pl", "anna@klient.pl", "Subject: x\n\n.\n..x\nlinia\r\n.koniec\n.");
    c->zakoncz();
    ASSERT_EQ(f.dane().size(), 1u);
    EXPECT_EQ(f.dane()[0], "Subject: x\r\n\r\n..\r\n...x\r\nlinia\r\n..koniec\r\n..\r\n");
    EXPECT_TRUE(f.bylo("QUIT"));
}

TEST_F(Smtp, DaneZOdpowiedziaPoStarttlsOdrzucone) {
    // A reply smuggled in clear behind the STARTTLS reply must not be read as encrypted.
    UstawieniaSmtp us = tls();
    // Both lines leave the peer as one scripted reply, so the second is already waiting in clear
    // when the client has read the 220.
    us.kroki["STARTTLS"] = {"220 go ahead\r\n250 smuggled"};
    FakeSmtp f(us);
    json u = ustawienia("127.0.0.1", f.port());
    try {
        wyslij(draft(), u, "p");
        ADD_FAILURE() << "sent";
    } catch (const std::exception& e) {
        EXPECT_EQ(opis_bledu(e, u["nadawca"]), "Błąd skrzynki (SMTPResponseException).");
    }
    // The client must give up before the login, so no credentials follow.
    EXPECT_FALSE(f.bylo("AUTH"));
}

TEST_F(Smtp, TestSkrzynkiSprawdzaPolaIWysylaNaWlasnyAdres) {
    // The settings lack one or more required fields. The message names just the first one missing,
    // in the order address, server, password: the first row lacks two and reports the address.
    struct Wiersz {
        const char* nazwa;
        json nadawca;
        const char* tekst;
    } wiersze[] = {
        {"pusty adres i serwer",
         {{"email", ""}, {"smtp_host", ""}, {"smtp_haslo", "x"}},
         "Uzupełnij: adres e-mail"},
        {"pusty serwer",
         {{"email", "a@b.pl"}, {"smtp_host", ""}, {"smtp_haslo", "x"}},
         "Uzupełnij: serwer SMTP"},
        {"puste hasło",
         {{"email", "a@b.pl"}, {"smtp_host", "h"}, {"smtp_haslo", ""}},
         "Uzupełnij: hasło"},
    };
    for (const Wiersz& r : wiersze) {
        SCOPED_TRACE(r.nazwa);
        try {
            // The fields are checked before any connection is made: the last row's host leads
            // nowhere, yet the complaint is about the password.
            test_polaczenia({{"nadawca", r.nadawca}});
            ADD_FAILURE() << "tested";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), r.tekst);
        }
    }
    FakeSmtp f(tls());
    json u = ustawienia("127.0.0.1", f.port());
    u["tryb_testowy"] = true;  // the mailbox test sends for real all the same
    // With the interface in English the expected result and the subject stay Polish, so the
    // wording of the mailbox test does not follow the language.
    i18n::ustaw(std::string_view("en"));
    EXPECT_EQ(test_polaczenia(u), "Połączenie działa. Mail testowy wysłany na jan@firma.pl.");
    ASSERT_EQ(f.dane().size(), 1u);
    // The mail goes to the sender's own address, not to a customer's.
    EXPECT_TRUE(f.bylo("RCPT TO:<jan@firma.pl>"));
    EXPECT_TRUE(tekst::zawiera(f.dane()[0], "Subject: Valmo: test skrzynki\r\n"));
    EXPECT_FALSE(tekst::zawiera(f.dane()[0], "Message-ID"));
}

TEST_F(Smtp, TrasaTestuZapisujeCzasTylkoPoSukcesie) {
    FakeSmtp f(tls());
    json n = ustawienia("127.0.0.1", f.port())["nadawca"];
    // The route works from the stored settings: the request below carries only its method.
    ustawienia::zapisz({{"nadawca", n}});
    serwer::Zapytanie z;
    z.metoda = "POST";
    serwer::Odpowiedz o = serwer::smtp_test(z);
    EXPECT_EQ(o.dane, (json{{"ok", true},
                            {"opis", "Połączenie działa. Mail testowy wysłany na jan@firma.pl."}}));
    std::string czas = ustawienia::wczytaj()["nadawca"]["smtp_sprawdzono"];
    // Nineteen characters are a date and time down to the second, as in 2023-11-01T10:00:00. The
    // value depends on the clock, so only its length is checked.
    EXPECT_EQ(czas.size(), 19u);

    // Empties the stored time along with pointing the port at nothing. Otherwise the time left by
    // the success above could not be told from one written by the failed attempt.
    ustawienia::zapisz({{"nadawca", {{"smtp_sprawdzono", ""}, {"smtp_port", wolny_port()}}}});
    EXPECT_THROW(serwer::smtp_test(z), ValueError);
    EXPECT_EQ(ustawienia::wczytaj()["nadawca"]["smtp_sprawdzono"], "");
}

TEST_F(Smtp, TrasaTestuZaBramkaSesji) {
    // Hands a raw request straight to obsluz without a socket. Host and origin carry the same port
    // as the second argument, and the content length of 2 matches the body.
    auto zadanie = [](bool z_sesja) {
        serwer::Surowe s;
        s.metoda = "POST";
        s.cel = "/api/smtp/test";
        s.naglowki = {{"host", "127.0.0.1:8799"},
                      {"origin", "http://127.0.0.1:8799"},
                      {"content-length", "2"},
                      {"x-jezyk", "pl"}};
        if (z_sesja) s.naglowki.emplace_back("cookie", "vm_sesja=" + konta::nowa_sesja("a@b.pl"));
        // The reader gives at most n bytes of the two-byte body and starts at its front on each
        // call.
        s.czytaj = [](std::size_t n) { return std::string("{}").substr(0, n); };
        return serwer::obsluz(s, 8799);
    };
    EXPECT_EQ(zadanie(false).status, 401);
    serwer::Wynik w = zadanie(true);
    // A 400 with the text about the missing address shows that the request got past the session
    // check and reached the mailbox test. Without a session it stops at 401.
    EXPECT_EQ(w.status, 400);
    EXPECT_EQ(w.cialo, R"({"blad": "Uzupełnij: adres e-mail"})");
}

}  // namespace
}  // namespace pelta::wysylka

namespace pelta::smtp {
namespace {

// A connection failure's kind lives in the failure, so the kind of a temporary does not compile.
template <class E>
concept RodzajZBledu = requires(E&& e) {
    // Forwarding keeps the difference between a named object and a temporary, so the concept can
    // tell whether the call compiles for either.
    rodzaj_bledu(std::forward<E>(e));
};
static_assert(RodzajZBledu<const BladPolaczenia&>);
// A plain type stands for a temporary here. Should an overload ever accept one, this assertion
// stops the build before a dangling kind can be used.
static_assert(!RodzajZBledu<BladPolaczenia>);

// Reads one reply from the front of the buffer. A complete reply is removed and what follows it
// stays; an incomplete one leaves the buffer as it was, so more bytes can be appended and the
// reading repeated.
TEST(OdpowiedzSmtp, CalaOdpowiedzZPoczatkuBufora) {
    struct Wiersz {
        const char* nazwa;
        std::string bufor;
        int kod;  // 0: incomplete, -1: refused
        std::vector<std::string> linie;
        // What must be left in the buffer. After a bare 235 line the next reply, 354 dalej, has to
        // remain untouched for the next call.
        std::string reszta;
    } wiersze[] = {
        {"jedna linia", "220 gotowy\r\n", 220, {"gotowy"}, ""},
        {"wiele linii",
         "250-mx\r\n250-STARTTLS\r\n250 AUTH PLAIN\r\n",
         250,
         {"mx", "STARTTLS", "AUTH PLAIN"},
         ""},
        {"sam kod i samo LF", "235\n354 dalej\n", 235, {""}, "354 dalej\n"},
        {"niepełna", "250-mx\r\n250 AU", 0, {}, "250-mx\r\n250 AU"},
        {"bez kodu", "hello\r\n", -1, {}, ""},
        {"zmiana kodu", "250-a\r\n251 b\r\n", -1, {}, ""},
        {"zły separator", "250_x\r\n", -1, {}, ""},
        {"za długa linia", std::string(5000, '2'), -1, {}, ""},
    };
    for (const Wiersz& r : wiersze) {
        SCOPED_TRACE(r.nazwa);
        // The parser consumes its buffer, so each row works on a copy.
        std::string b = r.bufor;
        try {
            std::optional<Odpowiedz> o = czytaj_odpowiedz(b, Etap::ehlo);
            // No value means incomplete and counts as 0. A row marked -1 that returns without
            // throwing fails here too, as neither 0 nor a real code equals -1.
            EXPECT_EQ(o ? o->kod : 0, r.kod);
            if (o) {
                EXPECT_EQ(o->linie, r.linie);
            }
            EXPECT_EQ(b, r.reszta);
        } catch (const BladSmtp& e) {
            // A changed code, a wrong separator, a missing code and an overlong line all end here.
            // The overlong one has no line end at all, so the length alone has to stop the wait
            // for more.
            EXPECT_EQ(r.kod, -1);
            // The stage given to the parser comes back in the failure, so the caller can tell at
            // which step the reply was malformed.
            EXPECT_EQ(e.etap(), Etap::ehlo);
            EXPECT_EQ(e.rodzaj(), "SMTPResponseException");
        }
    }
}

}  // namespace
}  // namespace pelta::smtp
