// The built program under a descriptor limit: a burst of held connections larger than the limit
// neither replaces the account nor leaves the panel unusable once the connections close, nor
// stops a running import; under an address-space limit, large bodies during an import leave
// the process alive.
#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "pelta/baza.hpp"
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

// Every outside service of the program at a closed loopback port: nothing leaves the computer.
void bez_uslug() {
    for (const char* z : {"VALMO_OVERPASS_URL", "VALMO_PLACES_URL", "VALMO_NOMINATIM_URL",
                          "VALMO_WIKIDATA_URL", "SERWER_ZAPLECZA"})
        ::setenv(z, "https://127.0.0.1:9", 1);
}

// The session cookie of an answer, "" when none.
std::string ciasteczko(const std::string& odp) {
    std::smatch m;
    if (std::regex_search(odp, m, std::regex("Set-Cookie: (vm_sesja=[^;\r\n]*)"))) return m[1];
    return "";
}

std::string post_z_sesja(int port, const std::string& sesja, const std::string& sciezka,
                         const std::string& cialo, int czas_ms = 30000) {
    return gniazda::wymiana(
        port,
        "POST " + sciezka + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
            "\r\nX-Jezyk: pl\r\nCookie: " + sesja +
            "\r\nContent-Length: " + std::to_string(cialo.size()) + "\r\n\r\n" + cialo,
        czas_ms);
}

// The JSON body of an answer (null when there is none).
pelta::json cialo_odp(const std::string& odp) {
    auto k = odp.find("\r\n\r\n");
    if (k == std::string::npos) return nullptr;
    return pelta::json::parse(odp.substr(k + 4), nullptr, false);
}

// The import task `id` once it has ended (its record from the state document), or null after
// `s` seconds.
pelta::json koniec_zadania(int port, const std::string& sesja, const std::string& id, int s) {
    for (int i = 0; i < s * 10; ++i) {
        pelta::json st = cialo_odp(gniazda::get(port, "/api/stan", "Cookie: " + sesja + "\r\n"));
        if (st.is_object() && st["zadania"].is_array())
            for (const auto& z : st["zadania"])
                if (z.value("id", "") == id && z.value("stan", "") != "trwa") return z;
        std::this_thread::sleep_for(100ms);
    }
    return nullptr;
}

// A list of n companies without a site: the import stores and analyses them without the net.
std::string lista(int n) {
    std::string t = "nazwa,miasto\n";
    for (int i = 0; i < n; ++i)
        t += "Firma " + std::to_string(i) + ",Miasto " + std::to_string(i % 50) + "\n";
    return pelta::json({{"csv", t}}).dump();
}

std::int64_t firm(const fs::path& dane) {
    pelta::baza::Baza b(dane / "Valmo" / "dane" / "profile" / "moj-profil" / "pelta.db");
    return b.q("SELECT count(*) n FROM firmy").front()["n"].get<std::int64_t>();
}

// Under a limit of 256 descriptors, 600 connections held while an import of 10,000 companies
// runs: the import completes, or ends with a translated text, and the program keeps serving.
TEST_F(Start, ABurstAtALowDescriptorLimitLetsARunningImportFinish) {
    bez_uslug();
    const int port = gniazda::wolny_port();
    const fs::path dane = kat_ / "import";
    fs::create_directories(dane);
    ::setenv("LOCALAPPDATA", dane.c_str(), 1);
    pid_t pid = uruchom("import", {std::to_string(port), "--bez-przegladarki"}, 256);
    ASSERT_EQ(pierwsza_linia("import"), baner(port)) << bledy("import");
    const std::string sesja = ciasteczko(post(port, "/api/konto/aktywuj", WLASCICIEL));
    ASSERT_FALSE(sesja.empty());
    const std::string start = post_z_sesja(port, sesja, "/api/import", lista(10000));
    const std::string id = cialo_odp(start).value("zadanie", "");
    ASSERT_FALSE(id.empty()) << start.substr(0, 300);

    std::vector<int> trzymane;
    for (int i = 0; i < 600; ++i) trzymane.push_back(gniazda::polacz(port));
    std::this_thread::sleep_for(3s);
    for (int g : trzymane)
        if (g >= 0) ::close(g);

    const pelta::json z = koniec_zadania(port, sesja, id, 300);
    ASSERT_TRUE(z.is_object()) << "the import never ended";
    std::cout << "import: " << z.dump() << ", companies stored: " << firm(dane) << std::endl;
    const std::string opis = z.value("opis", "");
    if (z.value("stan", "") == "gotowe") {
        EXPECT_EQ(firm(dane), 10000);
    } else {
        EXPECT_EQ(opis.find("unable to open"), std::string::npos) << opis;
        EXPECT_NE(opis.find("Program ma otwartych za dużo plików"), std::string::npos) << opis;
    }
    EXPECT_TRUE(status(gniazda::get(port, "/api/konto"), "200"));
    EXPECT_EQ(::kill(pid, 0), 0) << "the server must keep running";
    EXPECT_EQ(bledy("import").find("terminate"), std::string::npos) << bledy("import");
    zabij(pid);
}

// VmSize of a process, in bytes (0 when unknown).
rlim_t vmsize(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    for (std::string l; std::getline(f, l);)
        if (l.rfind("VmSize:", 0) == 0) return static_cast<rlim_t>(std::stoull(l.substr(7))) * 1024;
    return 0;
}

// Under an address-space limit of its size plus 150 MB, with an import running: 30 concurrent
// 5 MB array bodies to the settings are refused and 30 concurrent 5 MB texts to the import wait
// their turn and are answered; the process lives on and the import finishes.
TEST_F(Start, LargeBodiesUnderAnAddressSpaceLimitLeaveTheProcessAlive) {
    bez_uslug();
    const int port = gniazda::wolny_port();
    const fs::path dane = kat_ / "pamiec";
    fs::create_directories(dane);
    ::setenv("LOCALAPPDATA", dane.c_str(), 1);
    pid_t pid = uruchom("pamiec", {std::to_string(port), "--bez-przegladarki"});
    ASSERT_EQ(pierwsza_linia("pamiec"), baner(port)) << bledy("pamiec");
    const std::string sesja = ciasteczko(post(port, "/api/konto/aktywuj", WLASCICIEL));
    ASSERT_FALSE(sesja.empty());
    std::this_thread::sleep_for(1s);
    const rlim_t rozmiar = vmsize(pid);
    ASSERT_GT(rozmiar, 0u);
    rlimit r{rozmiar + 150u * 1024 * 1024, rozmiar + 150u * 1024 * 1024};
    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &r, nullptr), 0);
    std::cout << "VmSize " << rozmiar / 1024 / 1024 << " MB, limit +150 MB" << std::endl;

    const std::string start = post_z_sesja(port, sesja, "/api/import", lista(3000));
    const std::string id = cialo_odp(start).value("zadanie", "");
    ASSERT_FALSE(id.empty()) << start.substr(0, 300);

    std::string tablica = "[0";
    while (tablica.size() < 5000000 - 2) tablica += ",0";
    tablica += "]";
    // A 5 MB text of one company and blank lines.
    const std::string tekst = "nazwa,miasto\nJedna,Tu\n" + std::string(5000000 - 24, '\n');
    std::vector<std::string> ustawienia(30), importy(30);
    // A client that cannot connect records it as its answer: a throw would end the test.
    auto wyslij = [&](std::string& odp, const char* sciezka, const std::string& cialo, int ms) {
        try {
            odp = post_z_sesja(port, sesja, sciezka, cialo, ms);
        } catch (const std::exception& e) {
            odp = e.what();
        }
    };
    std::vector<std::thread> klienci;
    for (int i = 0; i < 30; ++i) {
        klienci.emplace_back([&, i] { wyslij(ustawienia[i], "/api/ustawienia", tablica, 60000); });
        klienci.emplace_back([&, i] { wyslij(importy[i], "/api/import", tekst, 120000); });
    }
    for (auto& k : klienci) k.join();
    int odmowy = 0, odpowiedzi = 0;
    for (int i = 0; i < 30; ++i) {
        SCOPED_TRACE(i);
        if (status(ustawienia[i], "400")) ++odmowy;
        EXPECT_TRUE(status(ustawienia[i], "400")) << ustawienia[i].substr(0, 200);
        if (status(importy[i], "200") || status(importy[i], "400")) ++odpowiedzi;
        EXPECT_TRUE(cialo_odp(importy[i]).is_object()) << importy[i].substr(0, 200);
    }
    std::cout << "settings bodies refused: " << odmowy
              << "/30, import texts answered: " << odpowiedzi << "/30" << std::endl;
    EXPECT_EQ(::kill(pid, 0), 0) << "the server must keep running";
    const pelta::json z = koniec_zadania(port, sesja, id, 300);
    ASSERT_TRUE(z.is_object()) << "the import never ended";
    EXPECT_EQ(z.value("stan", ""), "gotowe") << z.dump();
    EXPECT_GE(firm(dane), 3000);
    EXPECT_TRUE(status(gniazda::get(port, "/api/konto"), "200"));
    EXPECT_EQ(bledy("pamiec").find("terminate"), std::string::npos) << bledy("pamiec");
    zabij(pid);
}

}  // namespace
