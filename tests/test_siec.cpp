// The outgoing HTTP client against a small scripted HTTP server on 127.0.0.1.
#include <gtest/gtest.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pelta/siec.hpp"
#include "tests/test_serwer_gniazda.hpp"

namespace {

using pelta::siec::BladCzasu;
using pelta::siec::BladSieci;
using pelta::siec::wykonaj;
using pelta::siec::Zadanie;

// Accepts connections, reads one request each (headers and a Content-Length body) and writes
// the answer the script gives for it.
class SerwerTestowy {
public:
    using Skrypt = std::function<std::string(const std::string& zadanie)>;

    explicit SerwerTestowy(Skrypt skrypt) : skrypt_(std::move(skrypt)) {
        gniazdo_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(gniazdo_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(gniazdo_, 16) != 0)
            throw std::runtime_error("test server could not listen");
        socklen_t d = sizeof a;
        ::getsockname(gniazdo_, reinterpret_cast<sockaddr*>(&a), &d);
        port_ = ntohs(a.sin_port);
        watek_ = std::thread([this] { petla(); });
    }
    ~SerwerTestowy() {
        koniec_ = true;
        ::shutdown(gniazdo_, SHUT_RDWR);
        ::close(gniazdo_);
        watek_.join();
    }
    std::string url(const std::string& sciezka = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + sciezka;
    }
    int polaczenia() const { return polaczenia_; }
    std::vector<std::string> zadania() {
        std::lock_guard l(blokada_);
        return zadania_;
    }

private:
    void petla() {
        while (!koniec_) {
            int k = ::accept(gniazdo_, nullptr, nullptr);
            if (k < 0) return;
            ++polaczenia_;
            std::string z = czytaj(k);
            {
                std::lock_guard l(blokada_);
                zadania_.push_back(z);
            }
            std::string odp = skrypt_(z);
            ::send(k, odp.data(), odp.size(), MSG_NOSIGNAL);
            ::close(k);
        }
    }
    static std::string czytaj(int k) {
        std::string s;
        char b[4096];
        size_t koniec_naglowkow = std::string::npos;
        size_t dlugosc = 0;
        while (true) {
            if (koniec_naglowkow != std::string::npos && s.size() >= koniec_naglowkow + 4 + dlugosc) break;
            ssize_t n = ::recv(k, b, sizeof b, 0);
            if (n <= 0) break;
            s.append(b, static_cast<size_t>(n));
            if (koniec_naglowkow == std::string::npos && (koniec_naglowkow = s.find("\r\n\r\n")) != std::string::npos) {
                auto p = s.find("Content-Length: ");
                if (p != std::string::npos && p < koniec_naglowkow) dlugosc = std::stoul(s.substr(p + 16));
            }
        }
        return s;
    }

    Skrypt skrypt_;
    int gniazdo_ = -1;
    int port_ = 0;
    std::atomic<bool> koniec_{false};
    std::atomic<int> polaczenia_{0};
    std::mutex blokada_;
    std::vector<std::string> zadania_;
    std::thread watek_;
};

std::string odpowiedz(const std::string& status, const std::string& cialo, const std::string& naglowki = "") {
    return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(cialo.size()) + "\r\n" + naglowki +
           "Connection: close\r\n\r\n" + cialo;
}

std::string gzip(const std::string& s) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::string out(s.size() + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(s.data()));
    z.avail_in = static_cast<uInt>(s.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(Siec, GetGivesStatusLowerCaseHeadersAndBody) {
    SerwerTestowy s([](const std::string&) { return odpowiedz("200 OK", "witaj", "X-Rzecz: Wartosc \r\n"); });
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
        SerwerTestowy s([&](const std::string&) { return w.odp; });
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
    SerwerTestowy s([](const std::string&) { return odpowiedz("201 Created", "{}"); });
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
        SerwerTestowy s([&](const std::string&) { return w.odp; });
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

TEST(Siec, SilentPeerEndsInTimeOut) {
    SerwerTestowy s([](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return odpowiedz("200 OK", "za pozno");
    });
    Zadanie z;
    z.url = s.url();
    z.czas_s = 0.3;
    EXPECT_THROW(wykonaj(z), BladCzasu);
}

TEST(Siec, GzipIsDecodedOnlyWhenAsked) {
    std::string tresc(2000, 'z');
    SerwerTestowy s([&](const std::string& zad) {
        if (zad.find("Accept-Encoding:") == std::string::npos) return odpowiedz("200 OK", tresc);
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
    SerwerTestowy s([](const std::string&) { return odpowiedz("200 OK", "ok"); });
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

TEST(Siec, ErrorTextNeverCarriesTheQueryOrUserPart) {
    int port = gniazda::wolny_port();

    Zadanie z;
    z.url = "http://uzytkownik:TAJNEHASLO@127.0.0.1:" + std::to_string(port) + "/v1/x?klucz=TAJNYKLUCZ#f";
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
    std::string gen = "openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -addext "
                      "subjectAltName=IP:127.0.0.1 -days 1 -keyout " + klucz + " -out " + cert +
                      " >/dev/null 2>&1";
    ASSERT_EQ(std::system(gen.c_str()), 0);

    int port = gniazda::wolny_port();

    pid_t pid = ::fork();
    if (pid == 0) {
        int nul = ::open("/dev/null", O_WRONLY);
        ::dup2(nul, 1);
        ::dup2(nul, 2);
        std::string p = "127.0.0.1:" + std::to_string(port);
        ::execlp("openssl", "openssl", "s_server", "-accept", p.c_str(), "-cert", cert.c_str(), "-key",
                 klucz.c_str(), "-www", "-quiet", static_cast<char*>(nullptr));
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
