#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "pelta/baza.hpp"
#include "tests/baza_pomoc.hpp"

namespace {

using pelta::baza::Baza;

// Child: 10,000 insertions; after each that returned an id, the id goes down the pipe.
[[noreturn]] void wstawiaj(const std::filesystem::path& plik, int rura) {
    try {
        Baza b(plik);
        for (int i = 0; i < 10000; ++i) {
            auto id = b.dodaj_firme(baza_pomoc::rekord_firmy(i));
            if (!id) continue;
            std::int64_t v = *id;
            if (write(rura, &v, sizeof v) != sizeof v) _exit(3);
        }
    } catch (...) {
        _exit(2);
    }
    _exit(0);
}

// Child: every descriptor under a limit of 64 taken, then the store opened; with `zwolnij`, a
// thread gives five back after 0.3 s. Exit 0 when the open succeeds (zwolnij) or fails with the
// translated text after its tries (without), 1 otherwise.
[[noreturn]] void otworz_bez_deskryptorow(const std::filesystem::path& plik, bool zwolnij) {
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = 64;
    if (setrlimit(RLIMIT_NOFILE, &r) != 0) _exit(2);
    std::vector<int> zajete;
    for (int f; (f = ::open("/dev/null", O_RDONLY)) >= 0;) zajete.push_back(f);
    std::thread oddaj;
    if (zwolnij)
        oddaj = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            for (int i = 0; i < 5; ++i) ::close(zajete[zajete.size() - 1 - i]);
        });
    const auto start = std::chrono::steady_clock::now();
    int kod = 1;
    try {
        Baza b(plik);
        kod = zwolnij ? 0 : 1;
    } catch (const pelta::baza::OperationalError& e) {
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        kod = !zwolnij && s >= 1.5 &&
                      std::strcmp(e.what(),
                                  "Program ma otwartych za dużo plików i połączeń naraz, więc nie "
                                  "otworzył bazy danych. Spróbuj ponownie za chwilę.") == 0
                  ? 0
                  : 1;
    } catch (...) {
    }
    if (oddaj.joinable()) oddaj.join();
    _exit(kod);
}

// A store opened while the process has no descriptor to spare is tried again for a while: it
// opens once some come back, else it fails with a translated text, not the engine's.
TEST(BazaAwaria, OtwarcieBezWolnychDeskryptorowPonawiane) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own memory checks open a pipe: with no descriptor left they report
    // objects they cannot read, so the run without sanitizers shows this.
    GTEST_SKIP() << "needs free descriptors under the sanitizers";
#endif
    baza_pomoc::TymczasowyKatalog tmp;
    for (bool zwolnij : {true, false}) {
        SCOPED_TRACE(zwolnij ? "descriptors come back" : "they never do");
        const auto plik = tmp.sciezka() / (zwolnij ? "a.db" : "b.db");
        pid_t dziecko = fork();
        ASSERT_GE(dziecko, 0);
        if (dziecko == 0) otworz_bez_deskryptorow(plik, zwolnij);
        int st = 0;
        ASSERT_EQ(waitpid(dziecko, &st, 0), dziecko);
        EXPECT_TRUE(WIFEXITED(st));
        EXPECT_EQ(WEXITSTATUS(st), 0);
    }
}

TEST(BazaAwaria, ZabicieProcesuNieGubiZwroconychFirm) {
    baza_pomoc::TymczasowyKatalog tmp;
    const auto plik = tmp.sciezka() / "pelta.db";
    { Baza przygotuj(plik); }
    int rura[2];
    ASSERT_EQ(pipe(rura), 0);
    pid_t dziecko = fork();
    ASSERT_GE(dziecko, 0);
    if (dziecko == 0) {
        close(rura[0]);
        wstawiaj(plik, rura[1]);
    }
    close(rura[1]);

    std::vector<std::int64_t> zwrocone;
    bool zabite = false;
    std::int64_t v;
    while (read(rura[0], &v, sizeof v) == sizeof v) {
        zwrocone.push_back(v);
        if (!zabite && zwrocone.size() == 3000) {
            ASSERT_EQ(kill(dziecko, SIGKILL), 0);
            zabite = true;
        }
    }
    close(rura[0]);
    int stan = 0;
    ASSERT_EQ(waitpid(dziecko, &stan, 0), dziecko);
    ASSERT_TRUE(WIFSIGNALED(stan) && WTERMSIG(stan) == SIGKILL)
        << "the child finished before the kill";
    ASSERT_GE(zwrocone.size(), 3000u);

    Baza b(plik);
    EXPECT_EQ(b.q("PRAGMA integrity_check")[0]["integrity_check"], "ok");
    std::set<std::int64_t> zapisane;
    for (auto& w : b.q("SELECT id FROM firmy")) zapisane.insert(w["id"].get<std::int64_t>());
    for (auto id : zwrocone) ASSERT_TRUE(zapisane.count(id)) << "company " << id << " was lost";
    // Each stored company is whole: every record with a mailbox (every 5th) has its contact.
    EXPECT_EQ(
        b.q("SELECT count(*) n FROM firmy f WHERE CAST(substr(zrodlo_id, instr(zrodlo_id, '_') + "
            "1) "
            "AS INTEGER) % 5 = 0 AND NOT EXISTS (SELECT 1 FROM kontakty k WHERE k.firma_id = f.id)")
            [0]["n"],
        0);
    EXPECT_GT(b.dodaj_firme(baza_pomoc::rekord_firmy(20001)).value_or(0), 0);
}

}  // namespace
