// Client profiles: ids from names, listing, the active profile, creation from templates and
// example profiles, and the move of the older single-profile layout.
#include <gtest/gtest.h>

#include <thread>

#include "pelta/bledy.hpp"
#include "pelta/profile.hpp"
#include "pelta/sekrety.hpp"
#include "pelta/ustawienia.hpp"
#include "tests/test_profile_srodowisko.hpp"

namespace pelta::profile {
namespace {

namespace fs = std::filesystem;
using testy::SrodowiskoProfili;

// Exercises the profile functions on a temporary data folder and then reads the files they leave
// behind. A profile is a folder under profile/ named by its id and holding ustawienia.json, while
// aktywny_profil.txt holds the id of the chosen one. Tests change that state through utworz,
// aktywny and ustaw_aktywny, or write the files by hand to stand for odd starting states. The base
// class resets the program-files override around each test, so a test may point it at its own
// templates.
class Profile : public SrodowiskoProfili {
  protected:
    fs::path prof(const std::string& id) const { return dane() / "profile" / id; }
    std::string aktywny_w_pliku() const { return czytaj(dane() / "aktywny_profil.txt"); }
    // Turns a refusal into its text so that it can be compared in one line. When nothing is thrown
    // the marker text comes back and the comparison fails; an exception of another type passes
    // through and fails the test.
    static std::string blad(const std::function<void()>& f) {
        try {
            f();
        } catch (const ValueError& e) {
            return e.what();
        }
        return "<bez błędu>";
    }
};

TEST(Slug, IdZNazwy) {
    // Polish letters and ä or ß get a plain letter, while é, ñ and ú count as separators, so "Café
    // Ñandú" gives "caf-and". Outer hyphens are trimmed before the cut to 40 characters, which is
    // why the last row still ends in a hyphen.
    struct {
        const char* nazwa;
        const char* id;
    } przypadki[] = {
        {"Mój profil", "moj-profil"},
        {"Große Bäckerei GmbH", "grose-backerei-gmbh"},
        {"Brot & Butter", "brot-butter"},
        {"  --Żółć & Łódź--  ", "zolc-lodz"},
        {"Café Ñandú", "caf-and"},
        {"", "profil"},
        {"!!!", "profil"},
        {"Hurtownia Materiałów Budowlanych i Opał Wieś",
         "hurtownia-materialow-budowlanych-i-opal-"},
    };
    for (auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        EXPECT_EQ(slug(p.nazwa), p.id);
    }
}

TEST_F(Profile, TworzenieNadajeWolneIdIZglaszaPowtorzonaNazwe) {
    json a = utworz("Mój profil", "firma-b2b");
    EXPECT_EQ(a, json({{"id", "moj-profil"}, {"nazwa", "Mój profil"}, {"duplikat_nazwy", false}}));
    EXPECT_EQ(aktywny_w_pliku(), "moj-profil");
    json b = utworz("Mój profil", "firma-b2b");
    // The slug "moj-profil" is taken, so the next free number is added instead of refusing the
    // name.
    EXPECT_EQ(b["id"], "moj-profil-2");
    EXPECT_EQ(b["duplikat_nazwy"], true);
    EXPECT_EQ(aktywny_w_pliku(), "moj-profil-2");
    // Names are compared without regard to case or outer spaces. This call also takes the id
    // moj-profil-3, which the next check relies on.
    EXPECT_EQ(utworz("MÓJ PROFIL ", "firma-b2b")["duplikat_nazwy"], true);
    json c = utworz("Moj profil", "firma-b2b");
    EXPECT_EQ(c["duplikat_nazwy"], false);
    // "Moj" and "Mój" are different names but share one slug. The plain id, -2 and -3 are in use,
    // so this one gets -4.
    EXPECT_EQ(c["id"], "moj-profil-4");

    json d = utworz(" Firma ", "instytucje-publiczne");
    EXPECT_EQ(d["id"], "firma");
    json u = json::parse(czytaj(prof("firma") / "ustawienia.json"));
    // The name is stored exactly as given, spaces included; only the id is derived from a cleaned
    // form.
    EXPECT_EQ(u["profil"], json({{"nazwa", " Firma "}, {"szablon", "instytucje-publiczne"}}));
    EXPECT_EQ(u["typ"]["odbiorcy"], "instytucje");
    // The template's description serves the template list and must not be copied into the settings
    // of a profile.
    EXPECT_FALSE(u.contains("opis_szablonu"));

    std::string dlugie = "Hurtownia Materiałów Budowlanych i Opał Wieś";
    utworz(dlugie, "firma-b2b");
    // The suffix goes after the 40-character cut, so the hyphen left by the cut is doubled and the
    // id is 42 characters long.
    EXPECT_EQ(utworz(dlugie, "firma-b2b")["id"], "hurtownia-materialow-budowlanych-i-opal--2");
}

TEST_F(Profile, TworzenieOdmawia) {
    // Name and template are json values so that null and numbers can be passed too. The row with
    // both an empty name and an unknown template pins the order of the checks: the template is
    // refused first.
    struct {
        const char* nazwa;
        json imie, szablon;
        const char* tekst;
    } przypadki[] = {
        {"same spacje", "   ", "firma-b2b", "Podaj nazwę profilu"},
        {"brak nazwy", nullptr, "firma-b2b", "Podaj nazwę profilu"},
        {"nazwa liczba", 5, "firma-b2b", "Podaj nazwę profilu"},
        {"szablon sprawdzany pierwszy", "", "nie-ma", "Nie ma takiego szablonu profilu"},
        {"szablon z wielkiej litery", "X", "Firma-b2b", "Nie ma takiego szablonu profilu"},
        {"szablon nie tekst", "X", 3, "Nie ma takiego szablonu profilu"},
    };
    for (auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        EXPECT_EQ(blad([&] { utworz(p.imie, p.szablon); }), p.tekst);
    }
    // A refusal must come before anything is written: no active profile is recorded and no folder
    // appears.
    EXPECT_FALSE(fs::exists(dane() / "aktywny_profil.txt"));
    EXPECT_EQ(lista(), json::array());
}

TEST_F(Profile, ZlySzablonNieZostawiaFolderu) {
    fs::path pliki = katalog() / "program";
    zapisz_tekst(pliki / "szablony" / "zepsuty.json", "{zepsuty");
    _ustaw_pliki_programu(pliki);
    // The template exists but cannot be parsed. The failure must leave no profile folder, or a
    // half-made profile would show up in the list.
    EXPECT_ANY_THROW(utworz("Nowy", "zepsuty"));
    EXPECT_EQ(lista(), json::array());
    EXPECT_ANY_THROW(szablony());
    fs::remove_all(pliki / "szablony");
    // A missing templates folder gives an empty list, unlike a broken template, which throws.
    EXPECT_EQ(szablony(), json::array());
    EXPECT_EQ(blad([] { utworz("Nowy", "firma-b2b"); }), "Nie ma takiego szablonu profilu");
}

TEST_F(Profile, PrzykladowyProfilNadpisujeSzablonASekretyChroni) {
    std::string chroniony = sekrety::szyfruj("już chronione");
    json dodatki = {{"profil", {{"nazwa", "Z przykładu"}}},
                    {"firma", {{"jezyk_maili", "fr"}, {"oferta", "x"}}},
                    {"nadawca", {{"smtp_haslo", "jawne hasło"}}},
                    {"klucze", {{"google_places", chroniony}}}};
    // The extras are laid over the template and the language argument, so "fr" wins over "pl" and
    // the stored name differs from the one that gave the id.
    utworz("Moja nazwa", "firma-b2b", "pl", dodatki);
    std::string tekst = czytaj(prof("moja-nazwa") / "ustawienia.json");
    EXPECT_EQ(tekst.find("jawne hasło"), std::string::npos);
    json u = json::parse(tekst);
    EXPECT_EQ(u["profil"]["nazwa"], "Z przykładu");
    EXPECT_EQ(u["firma"]["jezyk_maili"], "fr");
    // A value that is already protected is stored unchanged; protecting it twice would make
    // loading return the protected text instead of the key.
    EXPECT_EQ(u["klucze"]["google_places"], chroniony);
    EXPECT_EQ(ustawienia::wczytaj("moja-nazwa")["nadawca"]["smtp_haslo"], "jawne hasło");

    utworz("Bez języka", "firma-b2b", "", json::object());
    json v = json::parse(czytaj(prof("bez-jezyka") / "ustawienia.json"));
    // With an empty language no firma section is written, and loading fills in the default "de".
    EXPECT_FALSE(v.contains("firma"));
    EXPECT_EQ(ustawienia::wczytaj("bez-jezyka")["firma"]["jezyk_maili"], "de");
}

TEST_F(Profile, ListaCzytaFolderyJakLeza) {
    zapisz_profil("b", {{"katalog_branz", {{{"nazwa", "Fryzjer"}, {"osm", {"a", {{"b", {1}}}}}}}},
                        {"icp", {{"kraje", {"PL"}}, {"x", {{"y", nullptr}}}}},
                        {"profil", {{"nazwa", "Beta"}}},
                        {"typ", {{"cel", "informacja"}}},
                        {"tryb_testowy", false}});
    zapisz_profil("A_dziwny", {{"profil", {{"nazwa", ""}}}});
    fs::create_directories(prof("c-bez-pliku"));
    zapisz_profil("d-zepsuty", json::object());
    zapisz_tekst(prof("d-zepsuty") / "ustawienia.json", "{nie json");
    zapisz_tekst(dane() / "profile" / "plik.txt", "x");
    // Ids sort by character code, so "A_dziwny" precedes "b". An empty name, a missing file and a
    // broken file all fall back to the id, and the plain file plik.txt is not listed.
    EXPECT_EQ(tekst::dumps(lista()),
              R"([{"id": "A_dziwny", "nazwa": "A_dziwny", "typ": {}}, )"
              R"({"id": "b", "nazwa": "Beta", "typ": {"cel": "informacja"}}, )"
              R"({"id": "c-bez-pliku", "nazwa": "c-bez-pliku", "typ": {}}, )"
              R"({"id": "d-zepsuty", "nazwa": "d-zepsuty", "typ": {}}])");
}

TEST_F(Profile, AktywnyWybieraIstniejacyAlboPierwszy) {
    // No profile at all: the first one is made in the thread's language.
    EXPECT_EQ(aktywny(), "moj-profil");
    EXPECT_EQ(aktywny_w_pliku(), "moj-profil");
    json u = json::parse(czytaj(prof("moj-profil") / "ustawienia.json"));
    EXPECT_EQ(u["profil"]["nazwa"], "Mój profil");
    EXPECT_TRUE(u["firma"]["jezyk_maili"].is_string());

    fs::create_directories(prof("abc"));
    zapisz_tekst(dane() / "aktywny_profil.txt", " abc\n");
    EXPECT_EQ(aktywny(), "abc");
    // Surrounding white space is ignored on reading, and a valid choice is not written again.
    EXPECT_EQ(aktywny_w_pliku(), " abc\n");

    fs::create_directories(prof("a"));
    // Some of these values would lead to a real folder if simply joined to the path. Each one is
    // rejected, the first profile in order is taken ("a" before "abc"), and the file is corrected.
    for (const char* tresc : {"nie-ma", "", "../profile/abc", "..", "abc/.."}) {
        SCOPED_TRACE(tresc);
        zapisz_tekst(dane() / "aktywny_profil.txt", tresc);
        EXPECT_EQ(aktywny(), "a");
        EXPECT_EQ(aktywny_w_pliku(), "a");
    }
    EXPECT_EQ(folder(), prof("a"));
    EXPECT_EQ(folder("a"), prof("a"));
    for (const char* zly : {"nowy", "../a", "/tmp", "A", "a/..", "a b"}) {
        SCOPED_TRACE(zly);
        EXPECT_THROW(folder(zly), pelta::ValueError);
    }
    // Asking for the folder of an unknown profile must not create it.
    EXPECT_FALSE(fs::exists(prof("nowy")));
}

TEST_F(Profile, RownoczesneZadaniaTworzaJedenPierwszyProfil) {
    std::vector<std::thread> watki;
    std::vector<std::string> wyniki(8);
    // Each thread writes its own slot of a vector sized beforehand, so no lock is needed here.
    // Looking for a profile and creating it must be one step, or a second thread would make
    // moj-profil-2.
    for (int i = 0; i < 8; ++i) watki.emplace_back([&, i] { wyniki[i] = aktywny(); });
    for (auto& w : watki) w.join();
    for (auto& w : wyniki) EXPECT_EQ(w, "moj-profil");
    EXPECT_EQ(lista().size(), 1u);
}

TEST_F(Profile, UstawAktywnyOdmawiaNiepoprawnymId) {
    fs::create_directories(prof("a_b"));
    fs::create_directories(prof("Moj-Profil"));
    fs::create_directories(prof("dobry"));
    // "Moj-Profil" and "a_b" exist as folders and are still refused, because the form of the id
    // counts as well as its presence.
    for (json id : {json("Moj-Profil"), json(std::string(61, 'a')), json("brak"), json("a_b"),
                    json(5), json(nullptr), json("../dobry")}) {
        SCOPED_TRACE(tekst::dumps(id));
        EXPECT_EQ(blad([&] { ustaw_aktywny(id); }), "Nie ma takiego profilu");
    }
    EXPECT_FALSE(fs::exists(dane() / "aktywny_profil.txt"));
    ustaw_aktywny("dobry");
    EXPECT_EQ(aktywny_w_pliku(), "dobry");
    EXPECT_FALSE(fs::exists(dane() / "aktywny_profil.txt.tmp"));
}

TEST_F(Profile, SzablonyZOpisem) {
    json s = szablony();
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0]["id"], "firma-b2b");
    EXPECT_EQ(s[1]["id"], "instytucje-publiczne");
    EXPECT_EQ(s[2]["id"], "urzad-nadawca");
    EXPECT_TRUE(s[0].contains("nazwa"));

    fs::path pliki = katalog() / "program";
    zapisz_tekst(pliki / "szablony" / "b.json",
                 R"({"opis_szablonu": {"nazwa": "B", "id": "inne"}})");
    zapisz_tekst(pliki / "szablony" / "A.json", R"({"typ": {}})");
    _ustaw_pliki_programu(pliki);
    EXPECT_EQ(tekst::dumps(szablony()), R"([{"id": "A"}, {"id": "inne", "nazwa": "B"}])");
}

TEST_F(Profile, MigracjaStaregoUkladuPrzenosiBazeZPlikamiWal) {
    zapisz_tekst(dane() / "ustawienia.json", R"({"profil": {"nazwa": "Stary"}})");
    // Each file holds its own name, so a mix-up during the move would show. SQLite may keep
    // committed changes in the -wal file, so the database must not move without it.
    for (const char* n : {"pelta.db", "pelta.db-wal", "pelta.db-shm"}) zapisz_tekst(dane() / n, n);
    zapisz_tekst(dane() / "grafiki" / "logo.png", "png");
    // Listing is enough to start the move; no separate call is needed.
    EXPECT_EQ(tekst::dumps(lista()), R"([{"id": "pierwszy", "nazwa": "Stary", "typ": {}}])");
    for (const char* n : {"ustawienia.json", "pelta.db", "pelta.db-wal", "pelta.db-shm"}) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(fs::exists(dane() / n));
        EXPECT_TRUE(fs::exists(prof("pierwszy") / n));
    }
    EXPECT_EQ(czytaj(prof("pierwszy") / "pelta.db-wal"), "pelta.db-wal");
    EXPECT_TRUE(fs::exists(prof("pierwszy") / "grafiki" / "logo.png"));
    EXPECT_EQ(aktywny_w_pliku(), "pierwszy");

    // Once the profiles folder exists, a settings file in the data folder is left alone.
    zapisz_tekst(dane() / "ustawienia.json", "{}");
    EXPECT_EQ(aktywny(), "pierwszy");
    EXPECT_TRUE(fs::exists(dane() / "ustawienia.json"));
}

}  // namespace
}  // namespace pelta::profile
