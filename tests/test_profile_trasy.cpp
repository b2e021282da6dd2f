// The panel routes of profiles and settings: handlers on request records, and their rows in the
// route tables through the whole request handling.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include "pelta/bledy.hpp"
#include "pelta/konta.hpp"
#include "pelta/pliki.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/http.hpp"
#include "pelta/serwer/profile.hpp"
#include "pelta/ustawienia.hpp"
#include "tests/test_profile_srodowisko.hpp"
#include "tests/zadanie_serwera.hpp"

namespace pelta::serwer {
namespace {

namespace fs = std::filesystem;

// Checks the profile and settings routes at two levels. Some tests call a handler directly with a
// record built by post(), while others go through zadanie(), which adds the session check, the
// route tables and the JSON answer. Both levels work on the same temporary data folder, so results
// are confirmed by loading the settings again or by reading the raw file. Direct calls let a
// ValueError reach the test; through zadanie() it becomes a status and an error text.
class TrasyProfili : public testy::SrodowiskoProfili {
  protected:
    // The groups stand for the parts a route pattern would capture from the path, which a direct
    // call has to supply itself.
    static Zapytanie post(json cialo, std::vector<std::string> grupy = {}) {
        Zapytanie z;
        z.metoda = "POST";
        z.cialo = std::move(cialo);
        z.grupy = std::move(grupy);
        return z;
    }
    // Looking up the active profile creates the first one when there is none, so calling this can
    // change the data folder.
    fs::path plik_aktywnego() const {
        return dane() / "profile" / profile::aktywny() / "ustawienia.json";
    }
    json zapisz_ustawienia(json cialo) { return ustawienia_zapisz(post(std::move(cialo))).dane; }

    // One request through the server's whole handling, with or without a session.
    Wynik zadanie(const std::string& metoda, const std::string& cel, const std::string& cialo,
                  bool z_sesja) {
        return testy::zadanie_serwera(metoda, cel, cialo, z_sesja);
    }
};

TEST_F(TrasyProfili, TrasyWTablicachZBramkaSesji) {
    EXPECT_EQ(zadanie("GET", "/api/ustawienia", "", false).status, 401);
    EXPECT_EQ(zadanie("GET", "/api/profile", "", false).status, 401);
    EXPECT_EQ(zadanie("POST", "/api/profile", R"({"nazwa": "X"})", false).status, 401);
    // The session check must come before any handler work. Even a read would otherwise create the
    // first profile on disk.
    EXPECT_FALSE(fs::exists(dane() / "profile"));

    // No template is named, so this also shows that the route supplies a default one.
    Wynik w = zadanie("POST", "/api/profile", R"({"nazwa": "Drugi", "jezyk": "pl"})", true);
    ASSERT_EQ(w.status, 200) << w.cialo;
    EXPECT_EQ(w.cialo, R"({"id": "drugi", "nazwa": "Drugi", "duplikat_nazwy": false})");
    w = zadanie("GET", "/api/profile", "", true);
    json p = json::parse(w.cialo);
    EXPECT_EQ(p["aktywny"], "drugi");
    EXPECT_EQ(p["lista"].size(), 1u);
    EXPECT_EQ(p["szablony"].size(), 3u);
    w = zadanie("POST", "/api/ustawienia", R"({"limity": {"maili_dziennie": "9"}})", true);
    ASSERT_EQ(w.status, 200) << w.cialo;
    w = zadanie("GET", "/api/ustawienia", "", true);
    // The number was sent as the text "9" and comes back as a number.
    EXPECT_EQ(json::parse(w.cialo)["limity"]["maili_dziennie"], 9);
    EXPECT_EQ(json::parse(w.cialo)["icp"]["kraje"], json({"PL"}));
    w = zadanie("POST", "/api/profile/aktywny", R"({"id": "brak"})", true);
    EXPECT_EQ(w.status, 400);
    EXPECT_EQ(json::parse(w.cialo)["blad"], "Nie ma takiego profilu");

    w = zadanie("POST", "/api/profil/hurtownia-budowlana", "", true);
    ASSERT_EQ(w.status, 200) << w.cialo;
    EXPECT_EQ(json::parse(w.cialo)["odbiorcy"]["wlasne"], "dekarz, glazurnik");
    EXPECT_EQ(zadanie("POST", "/api/profil/nie-ma", "", true).cialo,
              R"({"blad": "Nieprawidłowa nazwa profilu"})");
    // The encoded slash is not decoded for route matching, so no row fits and the answer is 404
    // instead of the handler's own refusal.
    EXPECT_EQ(zadanie("POST", "/api/profil/..%2Fx", "", true).status, 404);
    EXPECT_EQ(zadanie("POST", "/api/profil/hurtownia-budowlana", "", false).status, 401);
}

TEST_F(TrasyProfili, SekretyZFormularzaNigdyJawnieWPlikach) {
    const std::string haslo = "Sekretne-Hasło-Skrzynki-42";
    const std::string places = "AIzaPlaces-klucz-0123456789-abcdefghij";
    const std::string gemini = "gemini-klucz-zyx-987654321";
    json odp =
        zapisz_ustawienia({{"nadawca", {{"smtp_host", "smtp.example.org"}, {"smtp_haslo", haslo}}},
                           {"klucze", {{"google_places", places}, {"gemini", gemini}}}});
    EXPECT_EQ(odp["nadawca"]["smtp_haslo"], "••••");
    // A key shows its last four characters, so "...abcdefghij" gives "ghij", while the password
    // above shows none.
    EXPECT_EQ(odp["klucze"]["google_places"], "••••ghij");
    EXPECT_EQ(odp["klucze"]["gemini"], "••••4321");
    // A second save is needed so that a backup exists and holds the settings with the secrets from
    // the first one.
    zapisz_ustawienia({{"firma", {{"nazwa", "Druga wersja"}}}});

    fs::path p = plik_aktywnego();
    // The path is copied before ".bak" is added, because += changes its left side and p is used
    // again below.
    std::vector<fs::path> pliki = {p, fs::path(p) += ".bak"};
    for (auto& e : fs::directory_iterator(p.parent_path())) {
        // Temporary files left by a save are searched too, since they would hold the same secrets.
        if (pelta::pliki::tymczasowy(e.path().filename().string())) pliki.push_back(e.path());
    }
    ASSERT_GE(pliki.size(), 2u);
    for (auto& f : pliki) {
        SCOPED_TRACE(f.string());
        std::string t = czytaj(f);
        for (auto& s : {haslo, places, gemini}) EXPECT_EQ(t.find(s), std::string::npos);
    }
    // Writing and parsing again gives the value as a browser would receive it, and it is posted
    // back below.
    json pokaz = json::parse(tekst::dumps(ustawienia_pokaz(Zapytanie{}).dane));
    EXPECT_EQ(pokaz["nadawca"]["smtp_haslo"], "••••");
    EXPECT_EQ(pokaz["klucze"]["google_places"], "••••ghij");
    json u = ustawienia::wczytaj();
    EXPECT_EQ(u["nadawca"]["smtp_haslo"], haslo);
    EXPECT_EQ(u["klucze"]["google_places"], places);
    EXPECT_EQ(u["klucze"]["gemini"], gemini);

    // The panel copy sent back unchanged keeps every stored secret.
    zapisz_ustawienia(pokaz);
    json po = ustawienia::wczytaj();
    EXPECT_EQ(po["nadawca"]["smtp_haslo"], haslo);
    EXPECT_EQ(po["klucze"]["google_places"], places);
    EXPECT_EQ(po["klucze"]["gemini"], gemini);
    // A value that is not a mask replaces the stored key.
    zapisz_ustawienia({{"klucze", {{"gemini", "nowy-klucz"}}}});
    EXPECT_EQ(ustawienia::wczytaj()["klucze"]["gemini"], "nowy-klucz");
}

// A changed server or login drops the stored password unless a new one comes with it, so that the
// old password is not sent to another server; a mask does not count as new. A changed address
// clears only the time of the last check. The port "465" equals 465, so that row keeps both.
TEST_F(TrasyProfili, RegulyNadawcy) {
    struct {
        const char* nazwa;
        json nadawca;
        const char* haslo_po;
        const char* sprawdzono_po;
    } przypadki[] = {
        {"nowy serwer i maska", {{"smtp_host", "inny.example"}, {"smtp_haslo", "••••"}}, "", ""},
        {"nowy serwer i nowe haslo",
         {{"smtp_host", "inny.example"}, {"smtp_haslo", "nowe"}},
         "nowe",
         ""},
        {"nowy login bez hasla", {{"smtp_uzytkownik", "ktos"}}, "", ""},
        {"tylko adres", {{"email", "nowy@example.org"}}, "stare", ""},
        {"port jako tekst to ten sam port", {{"smtp_port", "465"}}, "stare", "2026-01-01T10:00:00"},
        {"bez zmian", {{"smtp_host", "smtp.example.org"}}, "stare", "2026-01-01T10:00:00"},
    };
    for (auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        // Each row starts from the same full sender section, so the result of one row cannot leak
        // into the next.
        ustawienia::zapisz({{"nadawca",
                             {{"smtp_host", "smtp.example.org"},
                              {"smtp_port", 465},
                              {"smtp_uzytkownik", ""},
                              {"email", "a@example.org"},
                              {"smtp_haslo", "stare"},
                              {"smtp_sprawdzono", "2026-01-01T10:00:00"}}}});
        zapisz_ustawienia({{"nadawca", p.nadawca}});
        json n = ustawienia::wczytaj()["nadawca"];
        EXPECT_EQ(n["smtp_haslo"], p.haslo_po);
        EXPECT_EQ(n["smtp_sprawdzono"], p.sprawdzono_po);
    }
}

TEST_F(TrasyProfili, NowyProfilZPrzykladem) {
    for (const char* zly : {"../biuro-rachunkowe", "biuro.rachunkowe", "a b"}) {
        SCOPED_TRACE(zly);
        try {
            profile_nowy(post({{"nazwa", "X"}, {"przyklad", zly}}));
            // Reached only when the name was accepted; without it such a row would pass unnoticed.
            ADD_FAILURE() << "przyjęto";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "Nieprawidłowa nazwa profilu przykładowego");
        }
    }
    EXPECT_THROW(profile_nowy(post({{"nazwa", "X"}, {"przyklad", "nie-ma"}})), ValueError);
    // The unknown example has a well-formed name, so the refusal comes from the lookup, and it
    // must happen before the folder for "X" is made.
    EXPECT_FALSE(fs::exists(dane() / "profile" / "x"));

    // An empty example name means no example, not a wrong one.
    EXPECT_EQ(profile_nowy(post({{"nazwa", "Zwykły"}, {"przyklad", ""}})).dane["id"], "zwykly");
    json w = profile_nowy(post({{"nazwa", "Księgowi"},
                                {"przyklad", "biuro-rachunkowe"},
                                {"szablon", "firma-b2b"},
                                {"jezyk", "de"}}))
                 .dane;
    EXPECT_EQ(w["id"], "ksiegowi");
    json u = ustawienia::wczytaj("ksiegowi");
    // The example is laid over the template and the requested language, so its "pl" wins over the
    // "de" in the request.
    EXPECT_EQ(u["firma"]["jezyk_maili"], "pl");
    EXPECT_EQ(u["odbiorcy"]["branze"][0], "Hydraulik");
    EXPECT_EQ(profile::aktywny(), "ksiegowi");
}

TEST_F(TrasyProfili, PrzykladNaAktywnyProfil) {
    profile::utworz("Aktywny", "firma-b2b");
    json w = profil_przyklad(post(json::object(), {"agencja-stron-www"})).dane;
    EXPECT_EQ(w["icp"]["tryb_oceny"], "potrzeba_strony");
    // Loading by id shows that the example reached the stored settings and not just the answer.
    EXPECT_EQ(ustawienia::wczytaj("aktywny")["odbiorcy"]["branze"][0], "Fryzjer");
    // This name is that of the templates folder among the program files, so it must not pass for
    // an example.
    EXPECT_THROW(profil_przyklad(post(json::object(), {"szablony"})), ValueError);
    EXPECT_EQ(profile_aktywny(post({{"id", "aktywny"}})).dane, json({{"ok", true}}));
}

// Numbers past a double's range and NaN are what Python's reader and writer take: the save is
// acknowledged, the stored file stays readable (no damaged-file fallback on the next load) and
// the repair shows the field's default.
TEST_F(TrasyProfili, LiczbyPozaZakresemZapisaneICzytelnePoPonownymWczytaniu) {
    struct Wiersz {
        const char* liczba;
        const char* zapisana;  // as the file holds it
    };
    const Wiersz wiersze[] = {
        {"1e400", "Infinity"}, {"-1e400", "-Infinity"}, {"NaN", "NaN"}, {"Infinity", "Infinity"}};
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.liczba);
        // The number is pasted in as text because json in the test could not hold 1e400 as
        // written.
        std::string cialo = std::string(R"({"limity": {"maili_dziennie": )") + w.liczba +
                            R"(}, "odbiorcy": {"min_ocena": )" + w.liczba + "}}";
        // The warning about a damaged file goes to standard output. Both requests run before the
        // capture ends, and the assertions come after it, so an early return cannot leave the
        // capture open.
        testing::internal::CaptureStdout();
        Wynik z = zadanie("POST", "/api/ustawienia", cialo, true);
        Wynik o = zadanie("GET", "/api/ustawienia", "", true);
        std::string konsola = testing::internal::GetCapturedStdout();
        ASSERT_EQ(z.status, 200) << z.cialo;
        ASSERT_EQ(o.status, 200) << o.cialo;
        EXPECT_EQ(konsola.find("uszkodzony"), std::string::npos) << konsola;
        json u = json::parse(o.cialo);
        // The fields come back as their defaults, 5 and 40, although the file keeps the value that
        // was sent.
        EXPECT_EQ(u["limity"]["maili_dziennie"], 5);
        EXPECT_EQ(u["odbiorcy"]["min_ocena"], 40);
        std::string plik = czytaj(plik_aktywnego());
        // For 1e400, which is beyond the largest double of about 1.8e308, the file holds Infinity.
        // The repair belongs to loading, so the raw value stays on disk.
        EXPECT_NE(plik.find(std::string("\"maili_dziennie\": ") + w.zapisana), std::string::npos);
        EXPECT_EQ(czytaj(fs::path(plik_aktywnego()) += ".bak").find("uszkodzony"),
                  std::string::npos);
        // The next save keeps the file good, so its backup is this one and not an older file.
        ASSERT_EQ(zadanie("POST", "/api/ustawienia", R"({"firma": {"nazwa": "Po"}})", true).status,
                  200);
        EXPECT_EQ(czytaj(fs::path(plik_aktywnego()) += ".bak"), plik);
    }
}

// Files that exist but cannot be read (no descriptor left) fail the request with their own
// translated text, never the text of a missing file, and leave the data folder as it was.
TEST_F(TrasyProfili, NieczytelnePlikiDajaWlasnyBladBezSciezki) {
    struct Wiersz {
        const char* nazwa;
        // A function and not a path, because the settings path depends on a profile that exists
        // only after the data folder has been set up for the row.
        std::function<fs::path()> plik;
        bool profil;  // a profile stands before the request
        const char* blad;
    };
    const Wiersz wiersze[] = {
        {"active profile", profile::AKTYWNY, true,
         "Nie udało się odczytać pliku aktywnego profilu. Spróbuj ponownie za chwilę."},
        {"settings", [this] { return plik_aktywnego(); }, true,
         "Nie udało się odczytać ustawień profilu. Spróbuj ponownie za chwilę."},
        {"templates for a first profile", profile::SZABLONY, false,
         "Nie udało się odczytać szablonu profilu. Spróbuj ponownie za chwilę."},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        std::error_code ec;
        fs::remove_all(dane(), ec);
        if (w.profil) profile::aktywny();
        // The path is worked out before the fault is installed, since plik_aktywnego() reads the
        // active profile itself and would fail there.
        const fs::path cel = w.plik();
        // Opening this one file fails with EMFILE, while a result of 0 lets other steps and files
        // go on as usual.
        pliki::_ustaw_awarie([&](pliki::Krok k, const fs::path& p) {
            return k == pliki::Krok::otwarcie && p == cel ? EMFILE : 0;
        });
        for (const char* metoda : {"GET", "POST"}) {
            Wynik r =
                zadanie(metoda, "/api/ustawienia", metoda == std::string("POST") ? "{}" : "", true);
            EXPECT_EQ(r.status, 400) << metoda;
            EXPECT_EQ(json::parse(r.cialo)["blad"], w.blad) << metoda;
        }
        // The hook refers to the local path cel, so it must be removed before this pass of the
        // loop ends.
        pliki::_ustaw_awarie({});
        // When the template cannot be read, the first profile must not be left half made. In the
        // other rows the profile from before the request must still be there.
        EXPECT_EQ(fs::exists(dane() / "profile" / "moj-profil"), w.profil);
    }
}

}  // namespace
}  // namespace pelta::serwer
