// The outgoing HTTP client against the fake HTTP server on 127.0.0.1 in its raw mode.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pelta/siec.hpp"
#include "tests/fake_http.hpp"
#include "tests/strony_na_petli.hpp"
#include "tests/test_serwer_gniazda.hpp"

namespace {

using pelta::siec::BladCzasu;
using pelta::siec::BladSieci;
using pelta::siec::wykonaj;
using pelta::siec::Zadanie;
using pelta::testy::FakeHttp;
using pelta::testy::gzip;
using pelta::testy::OdpowiedzHttp;
using pelta::testy::ZadanieHttp;

// A server whose every answer is the raw bytes the script gives for the request.
class SerwerTestowy {
  public:
    using Skrypt = std::function<std::string(const ZadanieHttp& zadanie)>;

    explicit SerwerTestowy(Skrypt skrypt)
        : http_([s = std::move(skrypt)](const ZadanieHttp& z) {
              return OdpowiedzHttp::surowa(s(z));
          }) {}
    std::string url(const std::string& sciezka = "/") const { return http_.adres() + sciezka; }
    int polaczenia() const { return http_.polaczenia(); }
    // The raw bytes of every request, in order of arrival.
    std::vector<std::string> zadania() const {
        std::vector<std::string> w;
        for (const auto& z : http_.zadania()) w.push_back(z.surowe);
        return w;
    }

  private:
    FakeHttp http_;
};

std::string odpowiedz(const std::string& status, const std::string& cialo,
                      const std::string& naglowki = "") {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(cialo.size()) + "\r\n" +
           naglowki + "Connection: close\r\n\r\n" + cialo;
}

TEST(Siec, GetGivesStatusLowerCaseHeadersAndBody) {
    SerwerTestowy s(
        [](const ZadanieHttp&) { return odpowiedz("200 OK", "witaj", "X-Rzecz: Wartosc \r\n"); });
    Zadanie z;
    z.url = s.url("/a/b");
    auto o = wykonaj(z);
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.cialo, "witaj");
    EXPECT_EQ(o.naglowek("x-rzecz"), "Wartosc");
    EXPECT_EQ(o.naglowek("brak"), "");
    EXPECT_EQ(o.url, s.url("/a/b"));
    ASSERT_EQ(s.zadania().size(), 1u);
    EXPECT_EQ(s.zadania()[0].rfind("GET /a/b HTTP/1.1\r\n", 0), 0u);
}

TEST(Siec, ErrorStatusAndRedirectAreAnswersNotFollowed) {
    struct Wiersz {
        const char* nazwa;
        std::string odp;
        long status;
    };
    const Wiersz wiersze[] = {
        {"404", odpowiedz("404 Not Found", "nie"), 404},
        {"500", odpowiedz("500 Internal Server Error", ""), 500},
        {"302", odpowiedz("302 Found", "", "Location: /gdzie-indziej\r\n"), 302},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        SerwerTestowy s([&](const ZadanieHttp&) { return w.odp; });
        Zadanie z;
        z.url = s.url();
        auto o = wykonaj(z);
        EXPECT_EQ(o.status, w.status);
        EXPECT_EQ(s.polaczenia(), 1);
        if (w.status == 302) {
            EXPECT_EQ(o.naglowek("location"), "/gdzie-indziej");
        }
    }
}

TEST(Siec, PostSendsBodyAndHeadersWithoutExpect) {
    std::string cialo(3000, 'x');  // long enough that libcurl would otherwise ask for 100-continue
    SerwerTestowy s([](const ZadanieHttp&) { return odpowiedz("201 Created", "{}"); });
    Zadanie z;
    z.metoda = "POST";
    z.url = s.url("/v1/ai");
    z.naglowki = {{"Content-Type", "application/json"}, {"X-Jezyk", "de"}};
    z.cialo = cialo;
    auto o = wykonaj(z);
    EXPECT_EQ(o.status, 201);
    auto zad = s.zadania().at(0);
    EXPECT_EQ(zad.rfind("POST /v1/ai HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(zad.find("X-Jezyk: de\r\n"), std::string::npos);
    EXPECT_NE(zad.find("Content-Length: 3000\r\n"), std::string::npos);
    EXPECT_EQ(zad.find("Expect:"), std::string::npos);
    EXPECT_EQ(zad.substr(zad.size() - cialo.size()), cialo);
}

TEST(Siec, HeaderWithLineBreakIsRefused) {
    Zadanie z;
    z.url = "http://127.0.0.1:9/";
    z.naglowki = {{"X-A", "b\r\nX-Wstrzykniety: 1"}};
    EXPECT_THROW(wykonaj(z), BladSieci);
}

TEST(Siec, AnswerOverTheCapFails) {
    struct Wiersz {
        const char* nazwa;
        std::string odp;
    };
    std::string duzo(5000, 'a');
    const Wiersz wiersze[] = {
        {"z dlugoscia", odpowiedz("200 OK", duzo)},
        {"bez dlugosci", "HTTP/1.0 200 OK\r\n\r\n" + duzo},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        SerwerTestowy s([&](const ZadanieHttp&) { return w.odp; });
        Zadanie z;
        z.url = s.url();
        z.maks_bajtow = 1000;
        try {
            wykonaj(z);
            ADD_FAILURE() << "no error";
        } catch (const BladCzasu&) {
            ADD_FAILURE() << "time-out instead of the cap";
        } catch (const BladSieci& e) {
            EXPECT_NE(std::string(e.what()).find("1000 bytes"), std::string::npos) << e.what();
        }
        z.maks_bajtow = 5000;
        EXPECT_EQ(wykonaj(z).cialo.size(), 5000u);
    }
}

TEST(Siec, CutBodyOrBadFramingIsAFailureNotAShortAnswer) {
    struct Wiersz {
        const char* nazwa;
        std::string odp;
    };
    const Wiersz wiersze[] = {
        {"cut body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nkrotko"},
        {"cut chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n64\r\nkrotko"},
        {"bad chunk size",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nx\r\n0\r\n\r\n"},
        {"no status line", "witaj\r\n\r\n"},
        {"nothing", ""},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        SerwerTestowy s([&](const ZadanieHttp&) { return w.odp; });
        Zadanie z;
        z.url = s.url();
        z.czas_s = 10;
        try {
            auto o = wykonaj(z);
            ADD_FAILURE() << "answer " << o.status << " " << o.cialo;
        } catch (const BladCzasu&) {
            ADD_FAILURE() << "time-out instead of a failure";
        } catch (const BladSieci&) {
        }
    }
}

TEST(Siec, SilentPeerEndsInTimeOut) {
    FakeHttp s([](const ZadanieHttp&) {
        OdpowiedzHttp o;
        o.zawies = true;
        return o;
    });
    Zadanie z;
    z.url = s.adres() + "/";
    z.czas_s = 0.3;
    EXPECT_THROW(wykonaj(z), BladCzasu);
}

TEST(Siec, GzipIsDecodedOnlyWhenAsked) {
    std::string tresc(2000, 'z');
    SerwerTestowy s([&](const ZadanieHttp& zad) {
        if (zad.naglowek("accept-encoding").empty()) return odpowiedz("200 OK", tresc);
        return odpowiedz("200 OK", gzip(tresc), "Content-Encoding: gzip\r\n");
    });
    Zadanie z;
    z.url = s.url();
    z.gzip = true;
    EXPECT_EQ(wykonaj(z).cialo, tresc);
    z.gzip = false;
    EXPECT_EQ(wykonaj(z).cialo, tresc);
    EXPECT_EQ(s.zadania().at(1).find("Accept-Encoding:"), std::string::npos);
}

TEST(Siec, EveryAddressPassesTheHookAndARefusedOneNeverConnects) {
    SerwerTestowy s([](const ZadanieHttp&) { return odpowiedz("200 OK", "ok"); });
    std::vector<std::string> widziane;
    Zadanie z;
    z.url = s.url();
    z.adres_dozwolony = [&](const sockaddr* a, socklen_t) {
        char b[INET6_ADDRSTRLEN] = {};
        if (a->sa_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, b, sizeof b);
        widziane.emplace_back(b);
        return false;
    };
    EXPECT_THROW(wykonaj(z), BladSieci);
    EXPECT_EQ(s.polaczenia(), 0);
    ASSERT_FALSE(widziane.empty());
    EXPECT_EQ(widziane[0], "127.0.0.1");

    z.adres_dozwolony = [](const sockaddr*, socklen_t) { return true; };
    EXPECT_EQ(wykonaj(z).cialo, "ok");
    EXPECT_EQ(s.polaczenia(), 1);
}

TEST(Siec, LoopbackIs127Slash8AndIpv6OneOnly) {
    struct Host {
        const char* host;
        bool petla;
    } hosty[] = {
        {"localhost", true},    {"LocalHost", true},
        {"[::1]", true},        {"127.0.0.1", true},
        {"127.9.9.9", true},    {"128.0.0.1", false},
        {"10.0.0.1", false},    {"127..0.1", false},
        {"127.999.0.1", false}, {"127.0.0.1.evil.example", false},
        {"::1", false},         {"", false},
        {"localhost.", false},
    };
    for (const auto& h : hosty) {
        SCOPED_TRACE(h.host);
        EXPECT_EQ(pelta::siec::host_petli_zwrotnej(h.host), h.petla);
    }
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    auto jak = [](const auto& a) { return reinterpret_cast<const sockaddr*>(&a); };
    for (const char* a : {"127.0.0.1", "127.200.1.2"}) {
        SCOPED_TRACE(a);
        inet_pton(AF_INET, a, &v4.sin_addr);
        EXPECT_TRUE(pelta::siec::adres_petli_zwrotnej(jak(v4), sizeof v4));
    }
    inet_pton(AF_INET, "192.168.1.1", &v4.sin_addr);
    EXPECT_FALSE(pelta::siec::adres_petli_zwrotnej(jak(v4), sizeof v4));
    inet_pton(AF_INET6, "::1", &v6.sin6_addr);
    EXPECT_TRUE(pelta::siec::adres_petli_zwrotnej(jak(v6), sizeof v6));
}

TEST(Siec, ErrorTextNeverCarriesTheQueryOrUserPart) {
    int port = gniazda::wolny_port();

    Zadanie z;
    z.url = "http://uzytkownik:TAJNEHASLO@127.0.0.1:" + std::to_string(port) +
            "/v1/x?klucz=TAJNYKLUCZ#f";
    try {
        wykonaj(z);
        ADD_FAILURE() << "no error";
    } catch (const BladSieci& e) {
        std::string t = e.what();
        EXPECT_EQ(t.find("TAJNYKLUCZ"), std::string::npos) << t;
        EXPECT_EQ(t.find("TAJNEHASLO"), std::string::npos) << t;
        EXPECT_NE(t.find("127.0.0.1"), std::string::npos) << t;
        EXPECT_EQ(std::string(e.rodzaj()), "BladSieci");
    }
}

TEST(Siec, UntrustedCertificateIsRefused) {
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl tool";
    namespace fs = std::filesystem;
    fs::path kat = fs::temp_directory_path() / ("siec-tls-" + std::to_string(::getpid()));
    fs::create_directories(kat);
    std::string klucz = (kat / "k.pem").string(), cert = (kat / "c.pem").string();
    std::string gen =
        "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -addext "
        "subjectAltName=IP:127.0.0.1 -days 1 -keyout " +
        klucz + " -out " + cert + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(gen.c_str()), 0);

    int port = gniazda::wolny_port();

    pid_t pid = ::fork();
    if (pid == 0) {
        int nul = ::open("/dev/null", O_WRONLY);
        ::dup2(nul, 1);
        ::dup2(nul, 2);
        std::string p = "127.0.0.1:" + std::to_string(port);
        ::execlp("openssl", "openssl", "s_server", "-accept", p.c_str(), "-cert", cert.c_str(),
                 "-key", klucz.c_str(), "-www", "-quiet", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    Zadanie z;
    z.url = "https://127.0.0.1:" + std::to_string(port) + "/";
    z.czas_s = 5;
    bool odrzucony = false;
    std::string opis;
    for (int i = 0; i < 50 && !odrzucony; ++i) {
        try {
            wykonaj(z);
            break;  // an answer: verification is off
        } catch (const BladSieci& e) {
            opis = e.what();
            if (opis.find("onnect") == std::string::npos) {
                odrzucony = true;  // not "could not connect": the handshake refused it
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    fs::remove_all(kat);
    EXPECT_TRUE(odrzucony) << opis;
}

}  // namespace
