// Our own files under failing steps of the file layer: a write that fails at any step leaves
// the old file whole or the new one whole, and a file that exists but cannot be read is never
// taken for a missing one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "pelta/i18n.hpp"
#include "pelta/konta.hpp"
#include "pelta/pliki.hpp"
#include "pelta/profile.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/zaplecze.hpp"
#include "tests/srodowisko.hpp"

namespace pelta {
namespace {

namespace fs = std::filesystem;
using pliki::Krok;

const char* const EMAIL = "jan@example.pl";
const char* const HASLO = "dobre-haslo-123";

// Every file under the folder with its text.
std::map<std::string, std::string> migawka(const fs::path& folder) {
    std::map<std::string, std::string> m;
    std::error_code ec;
    if (!fs::exists(folder, ec)) return m;
    for (auto& w : fs::recursive_directory_iterator(folder))
        m[fs::relative(w.path(), folder).string()] =
            w.is_regular_file() ? pliki::czytaj(w.path()).value_or("") : "<folder>";
    return m;
}

// One writer of our files: what stands before, the write, and whether a text is its old or its
// new content whole (none: the file is absent).
struct Pisarz {
    const char* nazwa;
    std::function<fs::path()> plik;
    std::function<void()> przed;
    std::function<void()> zapis;
    std::function<bool(const std::optional<std::string>&)> stary;
    std::function<bool(const std::optional<std::string>&)> nowy;
};

bool rekord_konta(const std::optional<std::string>& t) {
    auto j = t ? tekst::loads(*t) : std::nullopt;
    return j && j->is_object() && j->size() == 4 && (*j)["email"] == EMAIL;
}

bool poswiadczenie(const std::optional<std::string>& t) {
    auto j = t ? tekst::loads(*t) : std::nullopt;
    return j && j->is_object() && j->size() == 2 && (*j)["sekret_instalacji"].is_string() &&
           (*j)["sekret_instalacji"].get<std::string>().size() == 64;
}

bool nazwa_firmy(const std::optional<std::string>& t, const char* nazwa) {
    auto j = t ? tekst::loads(*t) : std::nullopt;
    return j && j->is_object() && (*j)["firma"]["nazwa"] == nazwa;
}

fs::path ustawienia_p() { return DANE() / "profile" / "p" / "ustawienia.json"; }

std::vector<Pisarz> pisarze() {
    auto brak = [](const std::optional<std::string>& t) { return !t.has_value(); };
    return {
        {"account over an empty record", konta::PLIK, [] { pliki::zapisz(konta::PLIK(), "{}"); },
         [] { konta::aktywuj(std::string(EMAIL), std::string(HASLO)); },
         [](const std::optional<std::string>& t) { return t == "{}"; }, rekord_konta},
        {"new account", konta::PLIK, [] {},
         [] { konta::aktywuj(std::string(EMAIL), std::string(HASLO)); }, brak, rekord_konta},
        {"installation credential over a damaged file", [] { return DANE() / "zaplecze.json"; },
         [] { pliki::zapisz(DANE() / "zaplecze.json", "{"); },
         [] { zaplecze::koperta(json::object()); },
         [](const std::optional<std::string>& t) { return t == "{"; }, poswiadczenie},
        {"new installation credential", [] { return DANE() / "zaplecze.json"; }, [] {},
         [] { zaplecze::koperta(json::object()); }, brak, poswiadczenie},
        {"active profile", profile::AKTYWNY,
         [] {
             pliki::utworz_folder(profile::FOLDER() / "a");
             pliki::utworz_folder(profile::FOLDER() / "b");
             pliki::zapisz(profile::AKTYWNY(), "a");
         },
         [] { profile::ustaw_aktywny("b"); },
         [](const std::optional<std::string>& t) { return t == "a"; },
         [](const std::optional<std::string>& t) { return t == "b"; }},
        {"settings", ustawienia_p,
         [] {
             pliki::zapisz(ustawienia_p(), tekst::dumps(json{{"firma", {{"nazwa", "Stara"}}}}, 2));
         },
         [] {
             ustawienia::zapisz(json{{"firma", {{"nazwa", "Nowa"}}}}, "p");
         },
         [](const std::optional<std::string>& t) { return nazwa_firmy(t, "Stara"); },
         [](const std::optional<std::string>& t) { return nazwa_firmy(t, "Nowa"); }},
    };
}

struct Koniec : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ZapisZAwaria : public ::testing::Test {
  protected:
    void SetUp() override {
        konta::_ustaw_iteracje(2);
        i18n::ustaw(std::string_view("pl"));
    }
    void TearDown() override {
        pliki::_ustaw_awarie({});
        konta::_ustaw_iteracje(0);
        konta::_wyczysc();
    }

    // The write's steps on the file itself or its temporary sibling, counted on a clean run.
    static int kroki_zapisu(const Pisarz& p) {
        testy::TymczasowyKatalog k;
        p.przed();
        int n = 0;
        pliki::_ustaw_awarie([&](Krok krok, const fs::path&) {
            if (krok != Krok::otwarcie && krok != Krok::odczyt) ++n;
            return 0;
        });
        p.zapis();
        pliki::_ustaw_awarie({});
        EXPECT_TRUE(p.nowy(pliki::czytaj(p.plik())));
        konta::_wyczysc();
        return n;
    }
};

// The n-th write step fails with EIO (the write cleans up) or the process ends there (nothing
// cleaned up); every step of every writer is tried both ways.
TEST_F(ZapisZAwaria, KazdyKrokZapisuZostawiaStaryAlboNowyPlikCaly) {
    for (const auto& p : pisarze()) {
        SCOPED_TRACE(p.nazwa);
        int kroki = kroki_zapisu(p);
        ASSERT_GE(kroki, 4);
        for (bool smierc : {false, true}) {
            for (int n = 1; n <= kroki; ++n) {
                SCOPED_TRACE((smierc ? "process ends at step " : "EIO at step ") +
                             std::to_string(n));
                testy::TymczasowyKatalog k;
                p.przed();
                int licznik = 0;
                pliki::_ustaw_awarie([&](Krok krok, const fs::path&) {
                    if (krok == Krok::otwarcie || krok == Krok::odczyt || ++licznik != n) return 0;
                    if (smierc) throw Koniec("killed");
                    return EIO;
                });
                try {
                    p.zapis();
                } catch (const std::exception&) {
                }
                pliki::_ustaw_awarie({});
                auto po = pliki::czytaj(p.plik());
                EXPECT_TRUE(p.stary(po) || p.nowy(po)) << po.value_or("<none>");
                if (!smierc) {
                    for (auto& [nazwa, _] : migawka(DANE()))
                        EXPECT_EQ(nazwa.find(".tmp"), std::string::npos) << nazwa;
                }
                konta::_wyczysc();
            }
        }
    }
}

// A file that exists but cannot be read (the open or the read fails, as under descriptor
// exhaustion): a translated refusal that names no path, and nothing written in the data folder.
TEST_F(ZapisZAwaria, NieczytelnyPlikToOdmowaBezSciezkiINiczegoNieZapisuje) {
    struct Wiersz {
        const char* nazwa;
        std::function<fs::path()> plik;
        std::function<void()> przed;
        std::function<void()> wywolanie;
        const char* tekst;  // the English text of the refusal
    };
    const char* const KONTO = "The account file could not be read. Try again in a moment.";
    const char* const AKTYWNY = "The active profile file could not be read. Try again in a moment.";
    const char* const USTAWIENIA = "The profile settings could not be read. Try again in a moment.";
    auto profil_p = [] {
        pliki::zapisz(ustawienia_p(), tekst::dumps(json{{"firma", {{"nazwa", "Stara"}}}}, 2));
        pliki::zapisz(profile::AKTYWNY(), "p");
    };
    const Wiersz wiersze[] = {
        {"account state", konta::PLIK, [] { pliki::zapisz(konta::PLIK(), "{}"); },
         [] { konta::aktywowane(); }, KONTO},
        {"set-up over an unreadable account", konta::PLIK,
         [] { pliki::zapisz(konta::PLIK(), "{}"); },
         [] { konta::aktywuj(std::string(EMAIL), std::string(HASLO)); }, KONTO},
        {"login", konta::PLIK, [] { pliki::zapisz(konta::PLIK(), "{}"); },
         [] { konta::zaloguj(std::string(EMAIL), std::string(HASLO)); }, KONTO},
        {"active profile", profile::AKTYWNY, profil_p, [] { profile::aktywny(); }, AKTYWNY},
        {"settings load through the active profile", profile::AKTYWNY, profil_p,
         [] { ustawienia::wczytaj(); }, AKTYWNY},
        {"settings load", ustawienia_p, profil_p, [] { ustawienia::wczytaj("p"); }, USTAWIENIA},
        {"settings save", ustawienia_p, profil_p,
         [] {
             ustawienia::zapisz(json{{"firma", {{"nazwa", "Nowa"}}}}, "p");
         },
         USTAWIENIA},
        {"settings backup", [] { return fs::path(ustawienia_p().string() + ".bak"); },
         [&] {
             profil_p();
             pliki::zapisz(ustawienia_p(), "{uszkodzony");
             pliki::zapisz(ustawienia_p().string() + ".bak", "{}");
         },
         [] { ustawienia::wczytaj("p"); }, USTAWIENIA},
    };
    for (Krok awaria : {Krok::otwarcie, Krok::odczyt}) {
        for (const auto& w : wiersze) {
            SCOPED_TRACE(std::string(w.nazwa) + (awaria == Krok::otwarcie ? ", open" : ", read"));
            testy::TymczasowyKatalog k;
            w.przed();
            const auto przed = migawka(k.sciezka());
            const fs::path cel = w.plik();
            pliki::_ustaw_awarie([&](Krok krok, const fs::path& p) {
                return krok == awaria && p == cel ? EMFILE : 0;
            });
            i18n::ustaw(std::string_view("en"));
            testing::internal::CaptureStdout();
            try {
                w.wywolanie();
                ADD_FAILURE() << "no refusal";
            } catch (const pliki::BladOdczytu& e) {
                EXPECT_STREQ(e.what(), w.tekst);
                EXPECT_EQ(std::string(e.what()).find(k.sciezka().string()), std::string::npos);
            }
            testing::internal::GetCapturedStdout();
            i18n::ustaw(std::string_view("pl"));
            pliki::_ustaw_awarie({});
            EXPECT_EQ(migawka(k.sciezka()), przed);
            konta::_wyczysc();
        }
    }
}

TEST_F(ZapisZAwaria, NieczytelneKontoNieLiczySieDoLimituProb) {
    testy::TymczasowyKatalog k;
    konta::aktywuj(std::string(EMAIL), std::string(HASLO));
    pliki::_ustaw_awarie([](Krok krok, const fs::path& p) {
        return krok == Krok::otwarcie && p == konta::PLIK() ? EMFILE : 0;
    });
    for (int i = 0; i < 2 * konta::LIMIT_PROB; ++i) {
        EXPECT_THROW(konta::zaloguj(std::string(EMAIL), std::string(HASLO)), pliki::BladOdczytu);
        EXPECT_THROW(konta::aktywuj(std::string("obcy@example.pl"), std::string(HASLO)),
                     pliki::BladOdczytu);
    }
    pliki::_ustaw_awarie({});
    EXPECT_NO_THROW(konta::zaloguj(std::string(EMAIL), std::string(HASLO)));
    EXPECT_EQ(konta::konto()->at("email"), EMAIL);
}

// The save reads the settings file twice (the load, then the copy for the backup); the second
// read failing alone is a refusal too, and the file stays as it was.
TEST_F(ZapisZAwaria, DrugiOdczytUstawienPodczasZapisuToOdmowa) {
    testy::TymczasowyKatalog k;
    const std::string stary = tekst::dumps(json{{"firma", {{"nazwa", "Stara"}}}}, 2);
    pliki::zapisz(ustawienia_p(), stary);
    int otwarcia = 0;
    pliki::_ustaw_awarie([&](Krok krok, const fs::path& p) {
        return krok == Krok::otwarcie && p == ustawienia_p() && ++otwarcia == 2 ? EMFILE : 0;
    });
    EXPECT_THROW(ustawienia::zapisz(json{{"firma", {{"nazwa", "Nowa"}}}}, "p"), pliki::BladOdczytu);
    pliki::_ustaw_awarie({});
    EXPECT_EQ(otwarcia, 2);
    EXPECT_EQ(pliki::czytaj(ustawienia_p()), stary);
    EXPECT_FALSE(fs::exists(ustawienia_p().string() + ".bak"));
}

TEST_F(ZapisZAwaria, UszkodzonyPlikUstawienWczytujeKopie) {
    testy::TymczasowyKatalog k;
    pliki::zapisz(ustawienia_p(), "{uszkodzony");
    pliki::zapisz(ustawienia_p().string() + ".bak",
                  tekst::dumps(json{{"firma", {{"nazwa", "Kopia"}}}}));
    testing::internal::CaptureStdout();
    json u = ustawienia::wczytaj("p");
    std::string konsola = testing::internal::GetCapturedStdout();
    EXPECT_EQ(u["firma"]["nazwa"], "Kopia");
    EXPECT_NE(konsola.find("jest uszkodzony, wczytano kopię zapasową"), std::string::npos);
}

// A new account where none stood never replaces an account file that appeared meanwhile.
TEST_F(ZapisZAwaria, NoweKontoNieZastepujePlikuKtorySiePojawil) {
    testy::TymczasowyKatalog k;
    const std::string obcy = tekst::dumps(
        json{{"email", "obcy@example.pl"}, {"sol", "00"}, {"hash", "00"}, {"utworzono", "x"}}, 2);
    pliki::_ustaw_awarie([&](Krok krok, const fs::path& p) {
        // Another process puts its account in place just before ours.
        if (krok == Krok::zamiana && p == konta::PLIK() && !fs::exists(p)) {
            pliki::_ustaw_awarie({});
            pliki::zapisz(p, obcy);
        }
        return 0;
    });
    try {
        konta::aktywuj(std::string(EMAIL), std::string(HASLO));
        ADD_FAILURE() << "set up over another account";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Ta instalacja jest już przypisana do innego konta");
    }
    pliki::_ustaw_awarie({});
    EXPECT_EQ(pliki::czytaj(konta::PLIK()), obcy);
}

// Writers of one target that all reach the move over it before any of them moves: each has
// written a temporary of its own, so every call succeeds, the file is one writer's whole text
// and no temporary is left.
TEST(Zapis, RownoczesniPisarzeJednegoPlikuNieDzielaTymczasowego) {
    testy::TymczasowyKatalog k;
    const fs::path cel = DANE() / "wspolny.json";
    constexpr int PISARZY = 8;
    std::mutex m;
    std::condition_variable cv;
    int przy_zamianie = 0;
    // The hook holds each move until all writers of the round are there (a safety limit keeps a
    // writer that never arrives from hanging the test).
    pliki::_ustaw_awarie([&](Krok krok, const fs::path& p) {
        if (krok != Krok::zamiana || p != cel) return 0;
        std::unique_lock l(m);
        const int runda = przy_zamianie++ / PISARZY;
        cv.notify_all();
        cv.wait_for(l, std::chrono::seconds(20),
                    [&] { return przy_zamianie >= (runda + 1) * PISARZY; });
        return 0;
    });
    std::set<std::string> tresci;
    for (int i = 0; i < PISARZY; ++i) tresci.insert(std::string(70000 + i, char('a' + i)));
    for (int runda = 0; runda < 50; ++runda) {
        SCOPED_TRACE("round " + std::to_string(runda));
        int udane = 0;
        std::vector<std::thread> w;
        for (int i = 0; i < PISARZY; ++i)
            w.emplace_back([&, i] {
                try {
                    pliki::zapisz(cel, std::string(70000 + i, char('a' + i)));
                    std::lock_guard l(m);
                    ++udane;
                } catch (const std::exception& e) {
                    ADD_FAILURE() << e.what();
                }
            });
        for (auto& t : w) t.join();
        EXPECT_EQ(udane, PISARZY);
        EXPECT_EQ(tresci.count(pliki::czytaj(cel).value_or("")), 1u);
        EXPECT_EQ(migawka(DANE()).size(), 1u) << "no temporary left beside the file";
    }
    pliki::_ustaw_awarie({});
}

// Only our temporaries are removed, and only regular files directly in the folder.
TEST(Zapis, SprzatanieUsuwaTylkoNaszeTymczasowe) {
    testy::TymczasowyKatalog k;
    const fs::path f = DANE() / "profil";
    struct Wiersz {
        const char* nazwa;
        bool nasz;
    };
    const Wiersz wiersze[] = {
        {"ustawienia.json.tmp", true},
        {"ustawienia.json.tmp0a1b2c3d", true},
        {"2026-01-01-7.eml.tmp", true},
        {"konto.tmp", true},
        {"logo-1.png.tmp99ffee00", true},
        {".tmp", false},
        {"ustawienia.json", false},
        {"notatka.tmpl", false},
        {"a.tmp.bak", false},
        {"a.tmp0A1B2C3D", false},
        {"a.tmp0a1b2c3", false},
        {"a.tmp0a1b2c3d4", false},
        {"a.tmpxyzxyzxy", false},
        {"pelta.db", false},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(pliki::tymczasowy(w.nazwa), w.nasz);
        pliki::zapisz(f / w.nazwa, "x");
    }
    // A folder and a link with a temporary's name, and a temporary one level down, stay.
    fs::create_directories(f / "folder.tmp");
    pliki::zapisz(f / "folder.tmp" / "b.json.tmp", "x");
    fs::create_symlink(f / "pelta.db", f / "link.tmp");
    pliki::_ustaw_awarie({});
    const auto przed = migawka(f);
    EXPECT_EQ(pliki::usun_tymczasowe(f), 5);
    auto po = migawka(f);
    for (const auto& w : wiersze) EXPECT_EQ(po.count(w.nazwa), w.nasz ? 0u : 1u) << w.nazwa;
    for (const char* zostaje : {"folder.tmp", "folder.tmp/b.json.tmp"})
        EXPECT_EQ(po.count(zostaje), 1u) << zostaje;
    EXPECT_TRUE(fs::is_symlink(f / "link.tmp"));
    EXPECT_EQ(po.size() + 5, przed.size());
    EXPECT_EQ(pliki::usun_tymczasowe(DANE() / "brak"), 0);
}

}  // namespace
}  // namespace pelta
