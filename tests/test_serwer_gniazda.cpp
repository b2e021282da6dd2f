// The panel server on a real loopback port: wire form, refusals that stay readable, the exclusive
// port, a restart, and silent connections that must not hold up anyone else.
#include "tests/test_serwer_gniazda.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstdlib>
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
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        std::string odp =
            gniazda::wymiana(port_, "POST /api/cos HTTP/1.1\r\n" + w.naglowki +
                                        "X-Jezyk: en\r\n\r\n" + std::string(w.cialo, 'x'));
        EXPECT_EQ(odp.rfind(w.status, 0), 0u) << odp.substr(0, 200);
        EXPECT_NE(odp.find("{\"blad\": "), std::string::npos);
    }
}

TEST_F(SerwerNaPorcie, TwentySilentConnectionsDoNotDelayTheAccountState) {
    // Every connection the server takes starts a thread of this process, so the thread count
    // tells when all of them were accepted.
    auto watki = [] {
        auto n = std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
        return static_cast<int>(n);
    };
    const int przed = watki();
    std::vector<int> ciche;
    for (int i = 0; i < 20; ++i) ciche.push_back(gniazda::polacz(port_));
    for (int g : ciche) ASSERT_GE(g, 0);
    const auto granica = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (watki() < przed + 20 && std::chrono::steady_clock::now() < granica)
        std::this_thread::yield();
    ASSERT_GE(watki(), przed + 20);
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
