// The panel server on a real loopback port: wire form, refusals that stay readable, the exclusive
// port, a restart, silent and trickling connections that must not hold up anyone else, and the
// cap on connections served at once.
#include "tests/test_serwer_gniazda.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "pelta/bledy.hpp"
#include "pelta/konta.hpp"
#include "pelta/serwer/http.hpp"

namespace {

namespace fs = std::filesystem;
using pelta::serwer::SerwerPanelu;

// A server on its own thread, stopped and joined at the end.
struct Uruchomiony {
    explicit Uruchomiony(int port) : serwer(std::make_unique<SerwerPanelu>(port)) {
        watek = std::thread([this] { serwer->serwuj(); });
    }
    ~Uruchomiony() {
        serwer->zatrzymaj();
        watek.join();
    }
    std::unique_ptr<SerwerPanelu> serwer;
    std::thread watek;
};

class SerwerNaPorcie : public ::testing::Test {
  protected:
    void SetUp() override {
        dane_ = fs::temp_directory_path() / ("serwer-gniazda-" + std::to_string(::getpid()));
        fs::create_directories(dane_);
        ::setenv("LOCALAPPDATA", dane_.c_str(), 1);
        port_ = gniazda::wolny_port();
        serwer_ = std::make_unique<Uruchomiony>(port_);
    }
    void TearDown() override {
        serwer_.reset();
        pelta::serwer::_ustaw_limity({});
        fs::remove_all(dane_);
    }
    std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\n"; }
    fs::path dane_;
    int port_ = 0;
    std::unique_ptr<Uruchomiony> serwer_;
};

TEST_F(SerwerNaPorcie, AnswersOneRequestInHttp10FormAndCloses) {
    std::string odp = gniazda::get(port_, "/api/konto");
    EXPECT_EQ(odp.rfind("HTTP/1.0 200 OK\r\nServer: Valmo\r\nDate: ", 0), 0u) << odp;
    EXPECT_NE(odp.find("\r\nContent-Type: application/json; charset=utf-8\r\n"), std::string::npos);
    EXPECT_NE(odp.find("\r\n\r\n{\"aktywowane\": false, \"zalogowany\": false}"), std::string::npos)
        << odp;

    // A second request on the same connection is never read: one answer, then the close.
    std::string dwa =
        gniazda::wymiana(port_, "GET /api/konto HTTP/1.1\r\n" + host() +
                                    "\r\nGET /api/konto HTTP/1.1\r\n" + host() + "\r\n");
    EXPECT_EQ(dwa.find("HTTP/1.0", 1), std::string::npos);
}

TEST_F(SerwerNaPorcie, OtherMethodsGet501MalformedRequestsNoAnswer) {
    for (const char* metoda : {"HEAD", "PUT", "DELETE"}) {
        SCOPED_TRACE(metoda);
        std::string odp = gniazda::wymiana(
            port_, std::string(metoda) + " /api/konto HTTP/1.1\r\n" + host() + "\r\n");
        EXPECT_EQ(odp.rfind("HTTP/1.0 501 ", 0), 0u) << odp;
        EXPECT_NE(odp.find("Server: Valmo\r\n"), std::string::npos);
    }
    EXPECT_EQ(gniazda::wymiana(port_, "to nie jest HTTP\r\n\r\n"), "");
}

TEST_F(SerwerNaPorcie, RefusedPostsStayReadableWhileTheClientStillSends) {
    struct Wiersz {
        const char* nazwa;
        std::string naglowki;
        std::size_t cialo;
        const char* status;
    };
    const std::string obcy = "Host: evil.example:" + std::to_string(port_) + "\r\n";
    const Wiersz wiersze[] = {
        {"foreign host, drained", obcy + "Content-Length: 1000\r\n", 1000, "HTTP/1.0 421 "},
        {"foreign origin, drained",
         host() + "Origin: http://evil.example\r\nContent-Length: 1000\r\n", 1000, "HTTP/1.0 403 "},
        {"over the cap", host() + "Content-Length: 5000001\r\n", 5000001, "HTTP/1.0 400 "},
        {"exactly the cap", host() + "Content-Length: 5000000\r\n", 5000000, "HTTP/1.0 401 "},
        {"bad length", host() + "Content-Length: abc\r\n", 100, "HTTP/1.0 400 "},
        {"over an object route's budget", host() + "Content-Length: 262145\r\n", 262145,
         "HTTP/1.0 400 "},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // Only a text route takes the whole cap.
        const std::string cel =
            std::string(w.nazwa) == "exactly the cap" ? "/api/import" : "/api/cos";
        std::string odp =
            gniazda::wymiana(port_, "POST " + cel + " HTTP/1.1\r\n" + w.naglowki +
                                        "X-Jezyk: en\r\n\r\n" + std::string(w.cialo, 'x'));
        EXPECT_EQ(odp.rfind(w.status, 0), 0u) << odp.substr(0, 200);
        EXPECT_NE(odp.find("{\"blad\": "), std::string::npos);
    }
}

// Open descriptors of this process (the test's clients and the server's connections).
std::size_t deskryptory() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

// Threads of this process.
std::size_t watki() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator{}));
}

// Waits (up to 30 s) until `ile()` gives `n`; the count reached last.
std::size_t czekaj_na(std::size_t (*ile)(), std::size_t n) {
    auto koniec = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::size_t d = ile();
    while (d != n && std::chrono::steady_clock::now() < koniec) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        d = ile();
    }
    return d;
}

TEST_F(SerwerNaPorcie, TwentySilentConnectionsDoNotDelayTheAccountState) {
    // Every connection the server takes starts a thread of this process, so the thread count
    // tells when all of them were accepted.
    const std::size_t przed = watki();
    std::vector<int> ciche;
    for (int i = 0; i < 20; ++i) ciche.push_back(gniazda::polacz(port_));
    for (int g : ciche) ASSERT_GE(g, 0);
    ASSERT_EQ(czekaj_na(watki, przed + 20), przed + 20);
    auto t = std::chrono::steady_clock::now();
    std::string odp = gniazda::get(port_, "/api/konto");
    double ms = gniazda::ms_od(t);
    EXPECT_EQ(odp.rfind("HTTP/1.0 200 OK", 0), 0u);
    // A connection stuck behind the silent ones would wait out their 60 s; the sanitizer build
    // runs every request several times slower, so it only gets a looser bound.
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(ms, 1000.0);
#else
    EXPECT_LT(ms, 100.0);
#endif
    for (int g : ciche) ::close(g);
}

// A client that sends `poczatek`, then `kawalek` every `co_ms` until the server answers or
// closes (at most `maks` pieces); what it received and how many pieces it sent.
struct Struzka {
    std::string odpowiedz;
    int kawalki = 0;
    bool zamkniete = false;
};
Struzka struzka(int port, const std::string& poczatek, const std::string& kawalek, int co_ms,
                int maks) {
    Struzka w;
    int g = gniazda::polacz(port);
    if (g < 0) return w;
    (void)::send(g, poczatek.data(), poczatek.size(), MSG_NOSIGNAL);
    pollfd p{g, POLLIN, 0};
    while (w.kawalki < maks) {
        if (::poll(&p, 1, co_ms) > 0) {
            char b[4096];
            ssize_t n = ::recv(g, b, sizeof b, 0);
            if (n <= 0) {
                w.zamkniete = true;
                break;
            }
            w.odpowiedz.append(b, static_cast<std::size_t>(n));
            continue;
        }
        if (::send(g, kawalek.data(), kawalek.size(), MSG_NOSIGNAL) < 0) {
            w.zamkniete = true;
            break;
        }
        ++w.kawalki;
    }
    ::close(g);
    return w;
}

// A request that needs a login and has none is answered from its headers: the 401 comes before
// a byte of the declared body was sent, and the body sent after it is taken and dropped, so the
// client reads its answer whole. Such requests hold none of the places for large bodies, so a
// logged-in import is served while four of them trickle.
TEST_F(SerwerNaPorcie, WithoutALoginTheBodyIsNotReadAndTakesNoPlace) {
    const std::string bez_loginu =
        "POST /api/import HTTP/1.1\r\n" + host() + "X-Jezyk: pl\r\nContent-Length: 5000000\r\n\r\n";
    int g = gniazda::polacz(port_);
    ASSERT_GE(g, 0);
    ASSERT_EQ(::send(g, bez_loginu.data(), bez_loginu.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bez_loginu.size()));
    std::string odp;
    pollfd p{g, POLLIN, 0};
    char b[4096];
    while (odp.find("}") == std::string::npos && ::poll(&p, 1, 10000) > 0) {
        ssize_t n = ::recv(g, b, sizeof b, 0);
        if (n <= 0) break;
        odp.append(b, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(odp.rfind("HTTP/1.0 401 ", 0), 0u) << odp;
    EXPECT_NE(odp.find("{\"blad\": \"Zaloguj się\"}"), std::string::npos) << odp;
    // The body sent now is read and dropped: no reset, then the close.
    const std::string cialo(5000000, 'x');
    std::size_t wyslane = 0;
    while (wyslane < cialo.size()) {
        ssize_t n = ::send(g, cialo.data() + wyslane, cialo.size() - wyslane, MSG_NOSIGNAL);
        if (n <= 0) break;
        wyslane += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(wyslane, cialo.size());
    ::close(g);

    // Four clients declare 5 MB and trickle: their headers are in before the import starts.
    std::vector<std::thread> struzki;
    for (int i = 0; i < 4; ++i) {
        int s = gniazda::polacz(port_);
        ASSERT_GE(s, 0);
        ASSERT_GT(::send(s, bez_loginu.data(), bez_loginu.size(), MSG_NOSIGNAL), 0);
        struzki.emplace_back([s] {
            const std::string kawalek(1000, 'x');
            pollfd q{s, POLLIN, 0};
            for (int k = 0; k < 100 && ::poll(&q, 1, 50) == 0; ++k)
                if (::send(s, kawalek.data(), kawalek.size(), MSG_NOSIGNAL) < 0) break;
            ::close(s);
        });
    }
    // A large body of a logged-in exclusion list (a text route) needs one of those places.
    const std::string lista = R"({"tekst": "x@y.pl"})" + std::string(350 * 1024, ' ');
    const std::string z_loginem = "POST /api/wykluczenia HTTP/1.1\r\n" + host() +
                                  "Cookie: vm_sesja=" + pelta::konta::nowa_sesja("a@b.pl") +
                                  "\r\nContent-Length: " + std::to_string(lista.size()) +
                                  "\r\n\r\n" + lista;
    const std::string odp_listy = gniazda::wymiana(port_, z_loginem);
    EXPECT_EQ(odp_listy.rfind("HTTP/1.0 200 ", 0), 0u) << odp_listy.substr(0, 200);
    EXPECT_NE(odp_listy.find("{\"ok\": true, \"dodano\": "), std::string::npos)
        << odp_listy.substr(0, 300);
    for (auto& t : struzki) t.join();
}

TEST_F(SerwerNaPorcie, LateHeadersEndTheConnectionSilentlyALateBodyGets400) {
    pelta::serwer::_ustaw_limity({0.5, 0.5, 60.0});
    const std::string poczatek_post = "POST /api/konto/zaloguj HTTP/1.1\r\n" + host() +
                                      "X-Jezyk: pl\r\nContent-Length: 100\r\n\r\n";
    struct Wiersz {
        const char* nazwa;
        std::string poczatek, kawalek;
        const char* odpowiedz;  // the start of the answer; "" for none
    };
    const Wiersz wiersze[] = {
        // Each piece comes well within the limit; the whole header block never does.
        {"headers one line at a time", "GET /api/konto HTTP/1.1\r\n" + host(), "X-A: b\r\n", ""},
        {"request line one byte at a time", "G", "E", ""},
        {"body one byte at a time", poczatek_post, "x", "HTTP/1.0 400 "},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        Struzka s = struzka(port_, w.poczatek, w.kawalek, 50, 400);
        EXPECT_TRUE(s.zamkniete || !s.odpowiedz.empty());
        EXPECT_LT(s.kawalki, 400);
        EXPECT_EQ(s.odpowiedz.substr(0, std::strlen(w.odpowiedz)), w.odpowiedz);
        if (*w.odpowiedz == '\0') {
            EXPECT_EQ(s.odpowiedz, "");
        } else {
            EXPECT_NE(s.odpowiedz.find("{\"blad\": \"Treść żądania nie nadeszła na czas\"}"),
                      std::string::npos)
                << s.odpowiedz;
        }
    }
}

TEST_F(SerwerNaPorcie, ThreeHundredTricklingClientsAreClosedAtTheLimitWhileOthersAreServed) {
    const double limit_s = 2.0;
    pelta::serwer::_ustaw_limity({limit_s, limit_s, 60.0});
    const std::string zadanie = "GET /api/konto HTTP/1.1\r\n" + host() + "\r\n";
    std::vector<int> klienci;
    for (int i = 0; i < 300; ++i) klienci.push_back(gniazda::polacz(port_));
    for (int g : klienci) ASSERT_GE(g, 0);
    std::vector<int> wyslane(klienci.size(), 0);
    std::vector<bool> otwarte(klienci.size(), true);
    std::vector<std::string> dostane(klienci.size());
    std::size_t zostalo = klienci.size();
    std::string obsluzone;
    for (int runda = 0; zostalo > 0 && runda < 60; ++runda) {
        for (std::size_t i = 0; i < klienci.size(); ++i) {
            if (!otwarte[i]) continue;
            char bajt = zadanie[static_cast<std::size_t>(wyslane[i]) % zadanie.size()];
            if (::send(klienci[i], &bajt, 1, MSG_NOSIGNAL) == 1) ++wyslane[i];
        }
        // One byte a second from each of them.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (runda == 0) obsluzone = gniazda::get(port_, "/api/konto");
        for (std::size_t i = 0; i < klienci.size(); ++i) {
            if (!otwarte[i]) continue;
            char b[4096];
            ssize_t n = ::recv(klienci[i], b, sizeof b, MSG_DONTWAIT);
            if (n > 0) dostane[i].append(b, static_cast<std::size_t>(n));
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                otwarte[i] = false;
                --zostalo;
            }
        }
    }
    EXPECT_EQ(obsluzone.rfind("HTTP/1.0 200 OK", 0), 0u) << obsluzone;
    EXPECT_EQ(zostalo, 0u);
    for (std::size_t i = 0; i < klienci.size(); ++i) {
        SCOPED_TRACE(i);
        // Closed at the limit: no more bytes than seconds the limit allows, with one to spare.
        EXPECT_LE(wyslane[i], static_cast<int>(limit_s) + 2);
        EXPECT_EQ(dostane[i], "");
        ::close(klienci[i]);
    }
}

TEST_F(SerwerNaPorcie, AtTheCapTheNextConnectionWaitsUntilAServedOneEnds) {
    const std::size_t na_poczatku = deskryptory();
    const std::size_t cap = static_cast<std::size_t>(pelta::serwer::limit_polaczen());
    std::vector<int> ciche;
    for (std::size_t i = 0; i < cap + 20; ++i) ciche.push_back(gniazda::polacz(port_));
    for (int g : ciche) ASSERT_GE(g, 0);
    // The test's own sockets plus one server socket for each served connection; the rest wait in
    // the listen queue, holding no descriptor of the server.
    EXPECT_EQ(czekaj_na(deskryptory, na_poczatku + ciche.size() + cap),
              na_poczatku + ciche.size() + cap);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(deskryptory(), na_poczatku + ciche.size() + cap);

    // Once the served ones end, the waiting ones are taken and a request is answered.
    for (std::size_t i = 0; i < cap; ++i) ::close(ciche[i]);
    EXPECT_EQ(gniazda::get(port_, "/api/konto").rfind("HTTP/1.0 200 OK", 0), 0u);
    for (std::size_t i = cap; i < ciche.size(); ++i) ::close(ciche[i]);
}

TEST_F(SerwerNaPorcie, RequestThreadsAreReusedAndEndWhenIdle) {
    pelta::serwer::_ustaw_limity({60.0, 60.0, 60.0, 0.5});
    // The accepting thread is there already; threads of an earlier server may still be ending.
    std::size_t bez = watki();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (watki() == bez) break;
        bez = watki();
    }
    // Requests one after another are all served by the thread the first one started.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(gniazda::get(port_, "/api/konto").rfind("HTTP/1.0 200", 0), 0u);
    EXPECT_EQ(watki(), bez + 1);

    // Connections held at once each get a thread; idle, those threads all end.
    std::vector<int> ciche;
    for (int i = 0; i < 40; ++i) ciche.push_back(gniazda::polacz(port_));
    EXPECT_EQ(czekaj_na(watki, bez + 40), bez + 40);
    for (int g : ciche) ::close(g);
    EXPECT_EQ(czekaj_na(watki, bez), bez);
    EXPECT_EQ(gniazda::get(port_, "/api/konto").rfind("HTTP/1.0 200", 0), 0u);
}

TEST_F(SerwerNaPorcie, SecondListenerOnThePortIsRefused) {
    EXPECT_THROW(SerwerPanelu drugi(port_), boost::system::system_error);
    EXPECT_EQ(gniazda::sluchacz(port_, true), -1);
    EXPECT_EQ(gniazda::sluchacz(port_, false), -1);
}

TEST(SerwerRestart, BindsRightAfterAStopDespiteTimeWait) {
    fs::path dane = fs::temp_directory_path() / ("serwer-restart-" + std::to_string(::getpid()));
    fs::create_directories(dane);
    ::setenv("LOCALAPPDATA", dane.c_str(), 1);
    const int port = gniazda::wolny_port();
    {
        Uruchomiony pierwszy(port);
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(gniazda::get(port, "/api/konto").rfind("HTTP/1.0 200", 0), 0u);
    }
    // The server closed those connections first, so they sit in TIME_WAIT on its port: a listener
    // without SO_REUSEADDR is refused now ...
    EXPECT_EQ(gniazda::sluchacz(port, false), -1);
    // ... while the server's own bind goes through.
    Uruchomiony drugi(port);
    EXPECT_EQ(gniazda::get(port, "/api/konto").rfind("HTTP/1.0 200", 0), 0u);
    fs::remove_all(dane);
}

TEST(SerwerPort, UnusablePortIsNoOperatingSystemError) {
    for (int port : {0, -1, 65536}) {
        SCOPED_TRACE(port);
        EXPECT_THROW(SerwerPanelu s(port), pelta::ValueError);
    }
}

}  // namespace
