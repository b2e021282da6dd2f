// The built program as a user starts it: the banner, the hand-over to a running instance, the
// port message when another program holds the port, a bad argument, a quick restart and the
// browser opened after the banner.
#include "tests/test_serwer_start.hpp"

#include "pelta/baza.hpp"
#include "tests/test_serwer_gniazda.hpp"

namespace {

using namespace start_testy;
using namespace std::chrono_literals;

// The first start keeps serving while the second and third find it on the port, print the
// hand-over line and exit by themselves. Only the first is left in `dzialajace_`, so TearDown
// kills it.
TEST_F(Start, BannerThenASecondStartHandsOverWithExitZero) {
    const int port = gniazda::wolny_port();
    const std::string p = std::to_string(port);
    pid_t pierwszy = uruchom("pierwszy", {p, "--bez-przegladarki"});
    // The banner must be seen before the next start: without this wait the second process could
    // reach the port first and become the serving instance itself.
    ASSERT_EQ(pierwsza_linia("pierwszy"), baner(port));
    // `rfind(text, 0)` looks at position 0 alone, so a result of 0 means "begins with"; headers
    // and body are not compared.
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
    // Finished requests leave connections behind: where the server closes first, its ends linger
    // in TIME_WAIT on this port, which can make a later bind without SO_REUSEADDR fail.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(gniazda::get(port, "/api/konto").rfind("HTTP/1.0 200", 0), 0u);
    // `zabij` also waits for the process to end, so its listening socket is gone; otherwise the
    // next start could meet a live instance and hand over instead of binding.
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
    // Each row is a listener that must not pass for a running instance: a 200 without the key, the
    // key under a 500, and a connection that gets no answer.
    const Wiersz wiersze[] = {
        {"answers without the key", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
        {"error status with the key",
         "HTTP/1.0 500 Oops\r\nContent-Length: 16\r\n\r\n{\"aktywowane\": 1}"},
        {"silent", ""},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        const int port = gniazda::wolny_port();
        // Listening begins before the program starts, so its connection is completed from the
        // backlog even in the silent row, where nobody calls accept.
        int s = gniazda::sluchacz(port);
        ASSERT_GE(s, 0);
        // The thread borrows `s` and `w` by reference, so it has to be joined within this pass of
        // the loop. It serves one connection at most.
        std::thread obcy([&] {
            if (w.odpowiedz.empty()) return;
            int k = ::accept(s, nullptr, nullptr);
            if (k < 0) return;
            // The request is read before answering, since closing a socket with unread bytes can
            // reset the connection and lose the reply.
            char b[4096];
            (void)::recv(k, b, sizeof b, 0);
            (void)::send(k, w.odpowiedz.data(), w.odpowiedz.size(), MSG_NOSIGNAL);
            ::close(k);
        });
        pid_t pid = uruchom("zajety", {std::to_string(port), "--bez-przegladarki"});
        // `kod_wyjscia` gives -1 after 15 s, so in the silent row this also requires the program
        // to give up waiting for an answer.
        EXPECT_EQ(kod_wyjscia(pid), 1);
        EXPECT_EQ(wyjscie("zajety"), "");
        EXPECT_EQ(bledy("zajety"),
                  "Port " + std::to_string(port) +
                      " zajmuje inny program. Uruchom Valmo na innym porcie, np.: ./start " +
                      std::to_string(port + 1) + "\n");
        ::shutdown(s, SHUT_RDWR);
        ::close(s);
        // If the program never connected, the shutdown above wakes the blocked accept on Linux; it
        // fails, the thread returns and the join does not hang.
        obcy.join();
    }
}

TEST_F(Start, RaisesTheSoftDescriptorLimitToTheHardOne) {
    const int port = gniazda::wolny_port();
    // The child gets a soft limit of 256 and a hard one of 2048 before exec, so a soft 2048 seen
    // later was set by the program itself.
    pid_t pid = uruchom("limit", {std::to_string(port), "--bez-przegladarki"}, 256, 2048);
    ASSERT_EQ(pierwsza_linia("limit"), baner(port)) << bledy("limit");
    std::istringstream limity(czytaj("/proc/" + std::to_string(pid) + "/limits"));
    std::string linia;
    while (std::getline(limity, linia) && linia.rfind("Max open files", 0) != 0) {
    }
    // The row's name contains spaces, so it is cut off first; the next two words are then the soft
    // and the hard limit.
    std::istringstream pola(linia.substr(std::string("Max open files").size()));
    std::string miekki, twardy;
    pola >> miekki >> twardy;
    EXPECT_EQ(miekki, "2048") << linia;
    EXPECT_EQ(twardy, "2048") << linia;
    zabij(pid);
}

TEST_F(Start, UnusableArgumentEndsWithExitOneBeforeBinding) {
    // One value is no number and the other two lie just below and well above 1 to 65535. Reusing
    // the name "zly" is fine because `uruchom` truncates its output files.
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
    // The child inherits this umask across fork and exec. Under 022 default creation modes would
    // give 0755 and 0644, so 0700 and 0600 need the program's own doing. The test's umask is put
    // back right after the start.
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
    // Keeps `vm_sesja=value` up to the first semicolon, dropping the cookie's attributes, which is
    // the form a Cookie request header takes.
    std::string ciastko = odp.substr(od, odp.find(';', od) - od);
    for (const char* cel : {"/api/profile", "/api/dziennik"})
        ASSERT_EQ(gniazda::get(port, cel, "Cookie: " + ciastko + "\r\n").rfind("HTTP/1.0 200", 0),
                  0u)
            << cel;

    const fs::path valmo = kat_ / "dane" / "Valmo";
    std::vector<std::string> pliki;
    struct stat st {};
    // The top folder is checked separately because the recursive iterator yields only what lies
    // beneath it.
    ASSERT_EQ(::stat(valmo.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (auto& w : fs::recursive_directory_iterator(valmo)) {
        SCOPED_TRACE(w.path().string());
        // `lstat` judges a symbolic link itself rather than its target.
        ASSERT_EQ(::lstat(w.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, S_ISDIR(st.st_mode) ? 0700u : 0600u);
        pliki.push_back(fs::relative(w.path(), valmo).string());
    }
    // SQLite normally removes the -wal and -shm files when the last connection closes, so the
    // folder is walked while the program still runs.
    for (const char* oczekiwany :
         {"dane/konto.json", "dane/aktywny_profil.txt", "dane/profile/moj-profil/ustawienia.json",
          "dane/profile/moj-profil/pelta.db", "dane/profile/moj-profil/pelta.db-wal",
          "dane/profile/moj-profil/pelta.db-shm"})
        EXPECT_NE(std::find(pliki.begin(), pliki.end(), oczekiwany), pliki.end()) << oczekiwany;
    zabij(pid);
}

// A start on the data a killed run left: the import it cut short gets its closing line before
// anything is served, and the temporaries unfinished writes left in the data folder, the profile
// folder and its graphics and test-mail folders are gone, while every other file stays.
TEST_F(Start, StartPoZabiciuZamykaImportIUsuwaTymczasowe) {
    const fs::path dane = kat_ / "dane" / "Valmo" / "dane";
    const fs::path profil = dane / "profile" / "klient";
    for (const char* f : {"grafiki", "wyslane_test", "inne"}) fs::create_directories(profil / f);
    {
        // The inner scope closes the data base before the program opens it, leaving an import with
        // an opening line and no closing one.
        pelta::baza::Baza b(profil / "pelta.db");
        b.log("import", "Import listy (7 wierszy) rozpoczęty");
    }
    // Both name forms are covered, a bare `.tmp` ending and `.tmp` followed by eight characters,
    // across the four folders that get cleaned.
    const std::vector<fs::path> tymczasowe = {
        dane / "konto.json.tmp0a1b2c3d", dane / "konto.tmp", profil / "ustawienia.json.tmp",
        profil / "grafiki" / "logo-20260101120000.png.tmp5e6f7a8b",
        profil / "wyslane_test" / "20260101-120000-7.eml.tmp"};
    // These sit close to the rule's edges: `.tmpl` only begins like a temporary, `inne` is a
    // folder the clean-up leaves alone, and the rest are finished files.
    const std::vector<fs::path> zostaja = {
        profil / "grafiki" / "logo-20260101120000.png", profil / "notatka.tmpl",
        profil / "inne" / "plik.json.tmp", profil / "wyslane_test" / "20260101-120000-6.eml"};
    for (const auto& p : tymczasowe) std::ofstream(p) << "x";
    for (const auto& p : zostaja) std::ofstream(p) << "x";

    const int port = gniazda::wolny_port();
    pid_t pid = uruchom("po_zabiciu", {std::to_string(port), "--bez-przegladarki"});
    // The files are checked once, without polling, so the clean-up has to be complete by the time
    // the banner appears.
    ASSERT_EQ(pierwsza_linia("po_zabiciu"), baner(port)) << bledy("po_zabiciu");
    for (const auto& p : tymczasowe) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : zostaja) EXPECT_TRUE(fs::exists(p)) << p;
    pelta::baza::Baza b(profil / "pelta.db");
    auto linie = b.q("SELECT opis FROM dziennik WHERE typ='import' ORDER BY id");
    // Exactly two lines: the one logged above and one closing line, so closing the import twice
    // would fail here too.
    ASSERT_EQ(linie.size(), 2u);
    // The 7 comes from the opening line's text; the count of saved companies is 0 because the test
    // put none into the data base.
    EXPECT_EQ(linie[1]["opis"],
              "błąd: @tl[\"Import listy (7 wierszy) został przerwany (zapisane firmy: 0); wczytaj "
              "listę jeszcze raz, by dokończyć: zapisane firmy się nie powtórzą, a te bez analizy "
              "zostaną przeanalizowane\"]");
    zabij(pid);
}

}  // namespace
