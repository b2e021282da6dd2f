// The built program under a descriptor limit: a burst of held connections larger than the limit
// neither replaces the account nor leaves the panel unusable once the connections close.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_serwer_gniazda.hpp"
#include "tests/test_serwer_start.hpp"

namespace {

using namespace start_testy;
using namespace std::chrono_literals;

const std::string WLASCICIEL = R"({"email": "wlasciciel@example.pl", "haslo": "dobre-haslo-123"})";
const std::string OBCY = R"({"email": "obcy@example.pl", "haslo": "inne-haslo-456"})";
const std::string ODMOWA = "Ta instalacja jest już przypisana do innego konta";

std::string post(int port, const std::string& sciezka, const std::string& cialo,
                 int czas_ms = 5000) {
    return gniazda::wymiana(
        port,
        "POST " + sciezka + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
            "\r\nX-Jezyk: pl\r\nContent-Length: " + std::to_string(cialo.size()) + "\r\n\r\n" +
            cialo,
        czas_ms);
}

// The stranger's tries among the requests sent during a burst.
bool obcy(std::size_t i) { return i == 1 || i == 3; }

bool status(const std::string& odp, const std::string& kod) {
    return odp.rfind("HTTP/1.0 " + kod + " ", 0) == 0;
}

TEST_F(Start, ABurstBeyondTheDescriptorLimitLeavesTheAccountAndThePanelWhole) {
    struct Wiersz {
        const char* nazwa;
        const char* folder;  // the data folder and output files of the row
        rlim_t limit;
        int polaczen;
        bool zadania_w_trakcie;  // requests queued behind the burst while it is held
    };
    const Wiersz wiersze[] = {
        {"the default limit, more connections than descriptors", "domyslny", 1024, 1100, true},
        {"a limit below the connection cap: accept runs out", "niski", 64, 200, false},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        const int port = gniazda::wolny_port();
        const fs::path dane = kat_ / w.folder;
        fs::create_directories(dane);
        ::setenv("LOCALAPPDATA", dane.c_str(), 1);
        pid_t pid = uruchom(w.folder, {std::to_string(port), "--bez-przegladarki"}, w.limit);
        ASSERT_EQ(pierwsza_linia(w.folder), baner(port)) << bledy(w.folder);
        ASSERT_TRUE(status(post(port, "/api/konto/aktywuj", WLASCICIEL), "200"));
        const fs::path plik = dane / "Valmo" / "dane" / "konto.json";
        const std::string konto = czytaj(plik);
        ASSERT_FALSE(konto.empty());

        std::vector<int> trzymane;
        for (int i = 0; i < w.polaczen; ++i) trzymane.push_back(gniazda::polacz(port));
        for (int g : trzymane) ASSERT_GE(g, 0);

        // Set-ups by a stranger and account reads that arrive during the burst wait behind it
        // and are answered once it ends; the stranger's tries stay below the attempt limit.
        std::vector<std::string> odpowiedzi(w.zadania_w_trakcie ? 20 : 0);
        std::vector<std::thread> klienci;
        for (std::size_t i = 0; i < odpowiedzi.size(); ++i) {
            klienci.emplace_back([&, i] {
                odpowiedzi[i] = obcy(i) ? post(port, "/api/konto/aktywuj", OBCY, 30000)
                                        : gniazda::wymiana(port,
                                                           "GET /api/konto HTTP/1.1\r\nHost: "
                                                           "127.0.0.1:" +
                                                               std::to_string(port) + "\r\n\r\n",
                                                           30000);
            });
        }
        std::this_thread::sleep_for(500ms);  // the queued requests are connected and sent
        for (int g : trzymane) ::close(g);

        // The first answer after the burst must come within 2 s of its end.
        std::string stan = gniazda::wymiana(
            port, "GET /api/konto HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n",
            2000);
        EXPECT_TRUE(status(stan, "200")) << stan.substr(0, 300);
        EXPECT_NE(stan.find("\"aktywowane\": true"), std::string::npos) << stan;
        EXPECT_TRUE(status(post(port, "/api/konto/zaloguj", WLASCICIEL), "200"));
        std::string odmowa = post(port, "/api/konto/aktywuj", OBCY);
        EXPECT_TRUE(status(odmowa, "400")) << odmowa.substr(0, 300);
        EXPECT_NE(odmowa.find(ODMOWA), std::string::npos) << odmowa;
        for (const char* sciezka : {"/", "/panel/styl.css", "/panel/logowanie.html"}) {
            SCOPED_TRACE(sciezka);
            EXPECT_TRUE(status(gniazda::get(port, sciezka), "200"));
        }

        for (auto& k : klienci) k.join();
        for (std::size_t i = 0; i < odpowiedzi.size(); ++i) {
            SCOPED_TRACE(i);
            const std::string& o = odpowiedzi[i];
            if (obcy(i)) {
                EXPECT_TRUE(status(o, "400")) << o.substr(0, 300);
                EXPECT_NE(o.find(ODMOWA), std::string::npos) << o;
            } else {
                EXPECT_NE(o.find("\"aktywowane\": true"), std::string::npos) << o.substr(0, 300);
            }
        }
        EXPECT_EQ(czytaj(plik), konto);
        EXPECT_EQ(::kill(pid, 0), 0) << "the server must keep running";
        zabij(pid);
    }
}

}  // namespace
