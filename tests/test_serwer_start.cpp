// The built program as a user starts it: the banner, the hand-over to a running instance, the
// port message when another program holds the port, a bad argument, a quick restart and the
// browser opened after the banner.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/test_serwer_gniazda.hpp"

#ifndef VALMO_START
#error "VALMO_START must name the built start program"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string czytaj(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A temporary data folder and a browser stand-in that records the address it was given.
class Start : public ::testing::Test {
  protected:
    void SetUp() override {
        kat_ = fs::temp_directory_path() /
               ("serwer-start-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(kat_ / "dane");
        przegladarka_ = kat_ / "przegladarka.sh";
        std::ofstream(przegladarka_)
            << "#!/bin/sh\necho \"$1\" >> '" << (kat_ / "otwarte.txt").string() << "'\n";
        fs::permissions(przegladarka_, fs::perms::owner_all);
        ::setenv("LOCALAPPDATA", (kat_ / "dane").c_str(), 1);
        ::setenv("BROWSER", przegladarka_.c_str(), 1);
    }
    void TearDown() override {
        for (pid_t p : dzialajace_) {
            ::kill(p, SIGKILL);
            ::waitpid(p, nullptr, 0);
        }
        fs::remove_all(kat_);
    }

    // Starts the program with the arguments; its output goes to files named after `nazwa`.
    pid_t uruchom(const std::string& nazwa, std::vector<std::string> argumenty) {
        std::string wyj = (kat_ / (nazwa + ".out")).string(),
                    err = (kat_ / (nazwa + ".err")).string();
        std::vector<char*> argv;
        std::string program = VALMO_START;
        argv.push_back(program.data());
        for (auto& a : argumenty) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Only async-signal-safe calls between fork and exec.
        pid_t pid = ::fork();
        if (pid == 0) {
            int o = ::open(wyj.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(o, 1);
            ::dup2(e, 2);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        dzialajace_.push_back(pid);
        return pid;
    }
    std::string wyjscie(const std::string& nazwa) { return czytaj(kat_ / (nazwa + ".out")); }
    std::string bledy(const std::string& nazwa) { return czytaj(kat_ / (nazwa + ".err")); }

    // The exit status, or -1 when the program still runs after `czas`.
    int kod_wyjscia(pid_t pid, std::chrono::milliseconds czas = 15s) {
        auto koniec = std::chrono::steady_clock::now() + czas;
        while (std::chrono::steady_clock::now() < koniec) {
            int st = 0;
            if (::waitpid(pid, &st, WNOHANG) == pid) {
                dzialajace_.erase(std::remove(dzialajace_.begin(), dzialajace_.end(), pid),
                                  dzialajace_.end());
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
    void zabij(pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        dzialajace_.erase(std::remove(dzialajace_.begin(), dzialajace_.end(), pid),
                          dzialajace_.end());
    }
    // Waits until the file of `nazwa`'s output holds a whole line.
    std::string pierwsza_linia(const std::string& nazwa, std::chrono::milliseconds czas = 15s) {
        auto koniec = std::chrono::steady_clock::now() + czas;
        while (std::chrono::steady_clock::now() < koniec) {
            std::string w = wyjscie(nazwa);
            if (auto n = w.find('\n'); n != std::string::npos) return w.substr(0, n);
            std::this_thread::sleep_for(10ms);
        }
        return "";
    }
    std::string otwarte(std::chrono::milliseconds czas) {
        auto koniec = std::chrono::steady_clock::now() + czas;
        while (std::chrono::steady_clock::now() < koniec) {
            std::string t = czytaj(kat_ / "otwarte.txt");
            if (!t.empty()) return t;
            std::this_thread::sleep_for(20ms);
        }
        return "";
    }

    fs::path kat_, przegladarka_;
    std::vector<pid_t> dzialajace_;
};

std::string baner(int port) {
    return "Valmo 0.4.5 działa: http://127.0.0.1:" + std::to_string(port) +
           "/  (zamknij to okno, aby wyłączyć)";
}

TEST_F(Start, BannerThenASecondStartHandsOverWithExitZero) {
    const int port = gniazda::wolny_port();
    const std::string p = std::to_string(port);
    pid_t pierwszy = uruchom("pierwszy", {p, "--bez-przegladarki"});
    ASSERT_EQ(pierwsza_linia("pierwszy"), baner(port));
    EXPECT_EQ(gniazda::get(port, "/api/konto").rfind("HTTP/1.0 200 OK", 0), 0u);

    const std::string przekazanie =
        "Valmo już działa w innym oknie. Otwieram panel: http://127.0.0.1:" + p + "/\n";
    pid_t drugi = uruchom("drugi", {p, "--bez-przegladarki"});
    EXPECT_EQ(kod_wyjscia(drugi), 0);
    EXPECT_EQ(wyjscie("drugi"), przekazanie);
    EXPECT_EQ(bledy("drugi"), "");
    EXPECT_EQ(otwarte(300ms), "");  // told not to open the browser

    pid_t trzeci = uruchom("trzeci", {p});
    EXPECT_EQ(kod_wyjscia(trzeci), 0);
    EXPECT_EQ(wyjscie("trzeci"), przekazanie);
    EXPECT_EQ(otwarte(5s), "http://127.0.0.1:" + p + "/\n");
    EXPECT_EQ(::kill(pierwszy, 0), 0) << "the first instance must keep running";
}

TEST_F(Start, QuickRestartBindsAndOpensTheBrowserAfterTheBanner) {
    const int port = gniazda::wolny_port();
    const std::string p = std::to_string(port);
    pid_t pierwszy = uruchom("pierwszy", {p, "--bez-przegladarki"});
    ASSERT_EQ(pierwsza_linia("pierwszy"), baner(port));
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(gniazda::get(port, "/api/konto").rfind("HTTP/1.0 200", 0), 0u);
    zabij(pierwszy);

    pid_t drugi = uruchom("drugi", {p});
    EXPECT_EQ(pierwsza_linia("drugi"), baner(port)) << bledy("drugi");
    EXPECT_EQ(otwarte(5s), "http://127.0.0.1:" + p + "/\n");
    EXPECT_EQ(bledy("drugi"), "");
    zabij(drugi);
}

TEST_F(Start, PortHeldByAnotherProgramGivesThePortMessageAndExitOne) {
    struct Wiersz {
        const char* nazwa;
        std::string odpowiedz;  // empty: accept nothing, stay silent
    };
    const Wiersz wiersze[] = {
        {"answers without the key", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
        {"error status with the key",
         "HTTP/1.0 500 Oops\r\nContent-Length: 16\r\n\r\n{\"aktywowane\": 1}"},
        {"silent", ""},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        const int port = gniazda::wolny_port();
        int s = gniazda::sluchacz(port);
        ASSERT_GE(s, 0);
        std::thread obcy([&] {
            if (w.odpowiedz.empty()) return;
            int k = ::accept(s, nullptr, nullptr);
            if (k < 0) return;
            char b[4096];
            (void)::recv(k, b, sizeof b, 0);
            (void)::send(k, w.odpowiedz.data(), w.odpowiedz.size(), MSG_NOSIGNAL);
            ::close(k);
        });
        pid_t pid = uruchom("zajety", {std::to_string(port), "--bez-przegladarki"});
        EXPECT_EQ(kod_wyjscia(pid), 1);
        EXPECT_EQ(wyjscie("zajety"), "");
        EXPECT_EQ(bledy("zajety"),
                  "Port " + std::to_string(port) +
                      " zajmuje inny program. Uruchom Valmo na innym porcie, np.: ./start " +
                      std::to_string(port + 1) + "\n");
        ::shutdown(s, SHUT_RDWR);
        ::close(s);
        obcy.join();
    }
}

TEST_F(Start, UnusableArgumentEndsWithExitOneBeforeBinding) {
    for (const char* arg : {"abc", "0", "70000"}) {
        SCOPED_TRACE(arg);
        pid_t pid = uruchom("zly", {arg});
        EXPECT_EQ(kod_wyjscia(pid), 1);
        EXPECT_EQ(wyjscie("zly"), "");
        EXPECT_EQ(bledy("zly"),
                  "Nieprawidłowy port: " + std::string(arg) + ". Podaj liczbę od 1 do 65535.\n");
    }
}

// Whatever umask the program is started under, what it makes in a fresh data folder is the
// user's alone: the account, a first profile with its settings and data base (WAL included).
TEST_F(Start, FreshDataFolderHoldsOnlyPrivateFoldersAndFiles) {
    const int port = gniazda::wolny_port();
    const std::string p = std::to_string(port);
    mode_t dawna = ::umask(022);
    pid_t pid = uruchom("tryby", {p, "--bez-przegladarki"});
    ::umask(dawna);
    ASSERT_EQ(pierwsza_linia("tryby"), baner(port));

    const std::string cialo = R"({"email": "jan@example.pl", "haslo": "dobre-haslo-123"})";
    std::string odp = gniazda::wymiana(
        port, "POST /api/konto/aktywuj HTTP/1.1\r\nHost: 127.0.0.1:" + p +
                  "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                  std::to_string(cialo.size()) + "\r\n\r\n" + cialo);
    ASSERT_EQ(odp.rfind("HTTP/1.0 200", 0), 0u) << odp;
    auto od = odp.find("vm_sesja=");
    ASSERT_NE(od, std::string::npos);
    std::string ciastko = odp.substr(od, odp.find(';', od) - od);
    for (const char* cel : {"/api/profile", "/api/dziennik"})
        ASSERT_EQ(gniazda::get(port, cel, "Cookie: " + ciastko + "\r\n").rfind("HTTP/1.0 200", 0), 0u)
            << cel;

    const fs::path valmo = kat_ / "dane" / "Valmo";
    std::vector<std::string> pliki;
    struct stat st {};
    ASSERT_EQ(::stat(valmo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (auto& w : fs::recursive_directory_iterator(valmo)) {
        SCOPED_TRACE(w.path().string());
        ASSERT_EQ(::lstat(w.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0700u : 0600u);
        pliki.push_back(fs::relative(w.path(), valmo).string());
    }
    for (const char* oczekiwany :
         {"dane/konto.json", "dane/aktywny_profil.txt", "dane/profile/moj-profil/ustawienia.json",
          "dane/profile/moj-profil/pelta.db", "dane/profile/moj-profil/pelta.db-wal",
          "dane/profile/moj-profil/pelta.db-shm"})
        EXPECT_NE(std::find(pliki.begin(), pliki.end(), oczekiwany), pliki.end()) << oczekiwany;
    zabij(pid);
}

}  // namespace
