// Pictures drawn by the model for the active profile: the prompts, the checks on the answer,
// storing and serving them, and the refusals of the picture address.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "pelta/konta.hpp"
#include "pelta/pliki.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/grafiki.hpp"
#include "pelta/serwer/http.hpp"
#include "pelta/ustawienia.hpp"
#include "tests/zadanie_serwera.hpp"
#include "tests/zaplecze_srodowisko.hpp"

namespace {

using namespace zaplecze_test;
using pelta::json;
namespace fs = std::filesystem;
namespace srw = pelta::serwer;
namespace tekst = pelta::tekst;

constexpr int PORT = 8766;
// The length 8 is given in the constructor so that the signature bytes count as they stand, and
// the text after them is filler. PNG is 18 bytes long and holds no real picture, so where it is
// accepted, only type, signature and size have been judged.
const std::string PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "IHDR-obraz";

// Runs each test with profile "p" active, the model's answers queued on the fake backend, and
// panel requests sent through zadanie_serwera.
class Grafiki : public Zaplecze {
  protected:
    // The settings file is on disk before the profile is made active. The name and colour in it
    // are what the tests later look for in the prompt and in the settings. The same account reset
    // runs in TearDown, so what it clears is not passed between tests.
    void SetUp() override {
        Zaplecze::SetUp();
        zapisz_tekst(
            dane() / "profile" / "p" / "ustawienia.json",
            R"({"nazwa": "p", "wyglad": {"nazwa_panelu": "Łódź Panel", "kolor": "#123456"}})");
        pelta::profile::ustaw_aktywny("p");
        pelta::konta::_wyczysc();
    }
    void TearDown() override {
        pelta::konta::_wyczysc();
        Zaplecze::TearDown();
    }
    // SetUp does not create this directory. Tests that need files in it beforehand make it
    // themselves, and pliki() copes when it is absent.
    fs::path katalog() const { return dane() / "profile" / "p" / "grafiki"; }
    srw::Wynik wyslij(const std::string& metoda, const std::string& cel,
                      const std::string& cialo = "", bool sesja = true) {
        return pelta::testy::zadanie_serwera(metoda, cel, cialo, sesja, PORT);
    }
    // The picture travels as base64 inside JSON, with its type in a separate field. Bytes and type
    // can therefore be made to disagree, which the refusal tests rely on.
    void odpowiedz_obrazem(const std::string& bajty, const std::string& mime) {
        serwer.dodaj("/v1/ai", 200,
                     tekst::dumps(json{{"obraz", tekst::base64(bajty)}, {"mime", mime}}));
    }
    // Lists every name in the directory, temporaries and dot files included, so a leftover of a
    // broken write shows up. The order is unspecified, so callers compare lists of at most one
    // name.
    std::vector<std::string> pliki() const {
        std::vector<std::string> w;
        std::error_code ec;
        // With the error code a missing directory yields an empty range instead of an exception,
        // so "nothing was ever stored" reads as an empty list.
        for (const auto& e : fs::directory_iterator(katalog(), ec))
            w.push_back(e.path().filename().string());
        return w;
    }
};

// The logo prompt takes only the panel name and colour and drops the description. The illustration
// puts the description in as the scene: empty or null gives SCENA_DOMYSLNA, and the number 7
// becomes the text "7". An unknown kind has no prompt at all.
TEST(PromptGrafiki, SkladaStaleCzesciZUstawieniami) {
    const json wyglad = {{"nazwa_panelu", "Valmo"}, {"kolor", "#FF6B2C"}};
    EXPECT_EQ(srw::prompt_grafiki("logo", wyglad, "pomijany"),
              "Minimalist flat vector logo mark for a B2B outreach tool called 'Valmo'. Primary "
              "color #FF6B2C on a very dark background, geometric, no text, centered, high "
              "contrast.");
    const std::string ilustracja =
        "Clean isometric illustration for an empty state in a dark business dashboard: "
        "{s}. Accent color #FF6B2C, dark charcoal background #0A0908, no text.";
    // Works on a copy of the template, so the "{s}" marker is there again for the next call.
    auto z_scena = [&](const std::string& s) {
        std::string t = ilustracja;
        return t.replace(t.find("{s}"), 3, s);
    };
    EXPECT_EQ(srw::prompt_grafiki("ilustracja", wyglad, ""), z_scena(srw::SCENA_DOMYSLNA));
    EXPECT_EQ(srw::prompt_grafiki("ilustracja", wyglad, nullptr), z_scena(srw::SCENA_DOMYSLNA));
    EXPECT_EQ(srw::prompt_grafiki("ilustracja", wyglad, "pusta skrzynka"),
              z_scena("pusta skrzynka"));
    EXPECT_EQ(srw::prompt_grafiki("ilustracja", wyglad, 7), z_scena("7"));
    EXPECT_EQ(srw::prompt_grafiki("baner", wyglad, ""), std::nullopt);
}

// Neither the declared type nor the leading bytes are enough alone: JPEG bytes declared as PNG are
// refused, and so is the reverse. The type is compared without regard to case. The size limit is
// inclusive: 18 bytes of PNG plus MAKS_GRAFIKA - 18 of filler pass, one byte more does not.
TEST(RozszerzenieObrazu, TypISygnaturaMuszaSieZgadzac) {
    // The WebP sample contains zero bytes, so its length of 16 must be given or the string would
    // end after the first five bytes. "RIFF" alone is not enough, as the AVI row shows: "WEBP" has
    // to follow at offset 8.
    const std::string jpg = "\xFF\xD8\xFF\xE0rest", webp("RIFF\x10\0\0\0WEBPVP8 ", 16);
    struct Przypadek {
        const char* mime;
        std::string bajty;
        std::optional<std::string> wynik;
    } przypadki[] = {
        {"image/png", PNG, ".png"},
        {"IMAGE/PNG", PNG, ".png"},
        {"image/jpeg", jpg, ".jpg"},
        {"image/webp", webp, ".webp"},
        {"image/png", jpg, std::nullopt},
        {"image/jpeg", PNG, std::nullopt},
        {"image/webp", std::string("RIFF\x10\0\0\0AVI LIST", 16), std::nullopt},
        {"image/gif", "GIF89a......", std::nullopt},
        {"image/png", "", std::nullopt},
        {"image/png", PNG + std::string(srw::MAKS_GRAFIKA - PNG.size(), 'x'), ".png"},
        {"image/png", PNG + std::string(srw::MAKS_GRAFIKA - PNG.size() + 1, 'x'), std::nullopt},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(std::string(p.mime) + " " + std::to_string(p.bajty.size()));
        EXPECT_EQ(srw::rozszerzenie_obrazu(p.mime, p.bajty), p.wynik);
    }
}

// Follows one logo all the way: the model's answer, the file on disk, the address in the settings,
// and the same bytes served back.
TEST_F(Grafiki, LogoZapisaneJakoUstawienieIPodawane) {
    odpowiedz_obrazem(PNG, "image/PNG");
    const srw::Wynik w = wyslij("POST", "/api/grafika", "{}");
    ASSERT_EQ(w.status, 200) << w.cialo;
    const std::string adres = (*tekst::loads(w.cialo))["plik"];
    ASSERT_TRUE(tekst::zaczyna(adres, "/grafiki/logo-")) << adres;
    // "/grafiki/" is 9 characters, so the rest is the bare file name: "logo-" (5), fourteen digits
    // and ".png" (4), 23 in all.
    const std::string nazwa = adres.substr(9);
    ASSERT_EQ(nazwa.size(), std::string("logo-").size() + 14 + 4);
    for (char c : nazwa.substr(5, 14)) EXPECT_TRUE(c >= '0' && c <= '9') << nazwa;
    EXPECT_TRUE(tekst::konczy(nazwa, ".png"));
    // Comparing the whole listing also proves that no temporary file stayed next to the picture.
    EXPECT_EQ(pliki(), std::vector<std::string>{nazwa});

    struct stat st {};
    ASSERT_EQ(::stat((katalog() / nazwa).c_str(), &st), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner and
    // nothing for anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const json u = pelta::ustawienia::wczytaj("p");
    EXPECT_EQ(u["wyglad"]["logo"], adres);
    // Storing the logo address must leave the other appearance settings as they were.
    EXPECT_EQ(u["wyglad"]["kolor"], "#123456");
    const json pytanie = cialo(serwer.zadania("/v1/ai").back());
    EXPECT_EQ(pytanie["rodzaj"], "grafika");
    // The settings are read after the logo was stored, yet the prompt still matches, because the
    // logo address is not part of it.
    EXPECT_EQ(pytanie["prompt"], *srw::prompt_grafiki("logo", u["wyglad"], nullptr));

    const srw::Wynik obraz = wyslij("GET", adres);
    EXPECT_EQ(obraz.status, 200);
    EXPECT_EQ(obraz.cialo, PNG);
    EXPECT_EQ(obraz.naglowek("Content-Type"), "image/png");
    // Tells the browser to keep to the declared type and not guess another one from the bytes.
    EXPECT_EQ(obraz.naglowek("X-Content-Type-Options"), "nosniff");
}

// An illustration is stored and served in the same way, but only a logo is written to the
// settings, so the logo there stays empty.
TEST_F(Grafiki, IlustracjaNieZmieniaLogo) {
    odpowiedz_obrazem("\xFF\xD8\xFF\xE0jpeg", "image/jpeg");
    const srw::Wynik w =
        wyslij("POST", "/api/grafika", R"({"rodzaj": "ilustracja", "opis": "pusta lista"})");
    ASSERT_EQ(w.status, 200) << w.cialo;
    const std::string adres = (*tekst::loads(w.cialo))["plik"];
    EXPECT_TRUE(tekst::zaczyna(adres, "/grafiki/ilustracja-") && tekst::konczy(adres, ".jpg"));
    EXPECT_EQ(pelta::ustawienia::wczytaj("p")["wyglad"]["logo"], "");
    EXPECT_NE(cialo(serwer.zadania("/v1/ai").back())["prompt"].get<std::string>().find(
                  ": pusta lista. Accent color #123456"),
              std::string::npos);
    EXPECT_EQ(wyslij("GET", adres).naglowek("Content-Type"), "image/jpeg");
}

// Each bad answer ends in the same message, with no file and no logo setting. The oversized row
// has a good signature and type, and exceeds the limit by the 18 bytes of PNG.
TEST_F(Grafiki, OdpowiedzBezPoprawnegoObrazuNieZostawiaPliku) {
    struct Przypadek {
        const char* nazwa;
        std::string bajty, mime;
    } przypadki[] = {
        {"zla sygnatura", "<html><script>x</script></html>", "image/png"},
        {"obcy typ", "GIF89a......", "image/gif"},
        {"za duzy", PNG + std::string(srw::MAKS_GRAFIKA, 'x'), "image/png"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        odpowiedz_obrazem(p.bajty, p.mime);
        const srw::Wynik w = wyslij("POST", "/api/grafika", "{}");
        EXPECT_EQ(w.status, 400);
        EXPECT_EQ(w.cialo, R"({"blad": "Model nie zwrócił obrazu"})");
        EXPECT_TRUE(pliki().empty());
        EXPECT_EQ(pelta::ustawienia::wczytaj("p")["wyglad"]["logo"], "");
    }
    // An unknown kind is refused before the model is asked, which the unchanged number of backend
    // requests shows.
    const auto przed = serwer.zadania("/v1/ai").size();
    const srw::Wynik w = wyslij("POST", "/api/grafika", R"({"rodzaj": "baner"})");
    EXPECT_EQ(w.status, 400);
    EXPECT_EQ(serwer.zadania("/v1/ai").size(), przed);
}

TEST_F(Grafiki, ZerwanyZapisNieZostawiaPlikuAniUstawienia) {
    odpowiedz_obrazem(PNG, "image/png");
    // The value returned by the hook is the error the step fails with, and 0 lets it go on. Only
    // the move of a file in "grafiki" fails, so the settings file could still be written. The
    // empty logo below therefore shows that the address is not stored once the picture has failed.
    pelta::pliki::_ustaw_awarie([](pelta::pliki::Krok k, const fs::path& p) {
        return k == pelta::pliki::Krok::zamiana && p.parent_path().filename() == "grafiki" ? EIO
                                                                                           : 0;
    });
    const srw::Wynik w = wyslij("POST", "/api/grafika", "{}");
    // The hook is global, so it is taken off before the checks and cannot reach later tests.
    pelta::pliki::_ustaw_awarie({});
    EXPECT_EQ(w.status, 400);
    EXPECT_TRUE(pliki().empty());
    EXPECT_EQ(pelta::ustawienia::wczytaj("p")["wyglad"]["logo"], "");
}

// Three pictures finished in the same second share their file name: each write still has a
// temporary of its own, so all three reach the move over the file (held there until all have)
// and all three are answered with the address.
TEST_F(Grafiki, TrzyRownoczesneObrazyDostajaAdres) {
    for (int i = 0; i < 3; ++i) odpowiedz_obrazem(PNG, "image/png");
    std::mutex m;
    std::condition_variable cv;
    int przy_zamianie = 0;
    // The hook runs on the threads that do the writing, hence the mutex around the counter. Moves
    // outside "grafiki", such as one for the settings, are let through uncounted.
    pelta::pliki::_ustaw_awarie([&](pelta::pliki::Krok k, const fs::path& p) {
        if (k != pelta::pliki::Krok::zamiana || p.parent_path().filename() != "grafiki") return 0;
        std::unique_lock l(m);
        ++przy_zamianie;
        cv.notify_all();
        // The wait releases the mutex so the other writers can get in. Its limit of 20 seconds
        // means that a writer that never arrives fails the count below instead of hanging the
        // test.
        cv.wait_for(l, std::chrono::seconds(20), [&] { return przy_zamianie >= 3; });
        return 0;
    });
    srw::Wynik w[3];
    std::thread t[3];
    // Each thread writes only its own element of w, so no lock is needed. The index is captured by
    // value because the loop goes on changing it.
    for (int i = 0; i < 3; ++i)
        t[i] = std::thread([&, i] { w[i] = wyslij("POST", "/api/grafika", "{}"); });
    // All threads must have ended before the hook goes away, since it refers to the mutex, the
    // condition and the counter of this function.
    for (auto& x : t) x.join();
    pelta::pliki::_ustaw_awarie({});
    EXPECT_EQ(przy_zamianie, 3);
    for (const auto& x : w) {
        ASSERT_EQ(x.status, 200) << x.cialo;
        EXPECT_TRUE(
            tekst::zaczyna((*tekst::loads(x.cialo))["plik"].get<std::string>(), "/grafiki/logo-"))
            << x.cialo;
    }
    ASSERT_EQ(pliki().size(), 1u) << "one name, no temporary left";
    EXPECT_EQ(pelta::pliki::czytaj(katalog() / pliki().front()), PNG);
}

// Only a plain file directly in the picture directory, with a known extension and no leading dot,
// is served. The refusals share one status and body, so the answer does not reveal whether the
// file exists.
TEST_F(Grafiki, AdresObrazuOdmawiaWszystkiegoPozaZwyklymPlikiem) {
    fs::create_directories(katalog() / "pod");
    zapisz_tekst(katalog() / "a.png", PNG);
    zapisz_tekst(katalog() / "A.WEBP", std::string("RIFF\x10\0\0\0WEBP", 12));
    zapisz_tekst(katalog() / ".ukryty.png", PNG);
    zapisz_tekst(katalog() / "pod" / "b.png", PNG);
    zapisz_tekst(dane() / "profile" / "p" / "obok.png", PNG);
    zapisz_tekst(katalog() / "x.gif", "GIF89a");
    // The link has an acceptable name and leads to a real PNG outside the directory, so only the
    // fact that it is a link can refuse it.
    fs::create_symlink(dane() / "profile" / "p" / "obok.png", katalog() / "dowiazanie.png");
    struct Przypadek {
        const char* cel;
        int status;
    } przypadki[] = {
        {"/grafiki/a.png", 200},
        {"/grafiki/%61.png", 200},
        {"/grafiki/A.WEBP", 200},
        {"/grafiki/x.gif", 404},
        {"/grafiki/brak.png", 404},
        {"/grafiki/../obok.png", 404},
        {"/grafiki/..%2Fobok.png", 404},
        {"/grafiki/%2E%2E%2Fobok.png", 404},
        {"/grafiki/..%5Cobok.png", 404},
        {"/grafiki/pod/b.png", 404},
        {"/grafiki/pod%2Fb.png", 404},
        {"/grafiki/pod%5Cb.png", 404},
        {"/grafiki/.ukryty.png", 404},
        {"/grafiki/a.png%00.png", 404},
        {"/grafiki/dowiazanie.png", 404},
        {"/grafiki/%2Fetc%2Fobok.png", 404},
        {"/grafiki/", 404},
        {"/grafiki/.png", 404},
    };
    // The address is judged after percent decoding: "%61.png" is served as "a.png", while "..%2F"
    // is refused just like "../". The extension is matched without regard to case.
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.cel);
        const srw::Wynik w = wyslij("GET", p.cel);
        EXPECT_EQ(w.status, p.status) << w.cialo;
        if (p.status == 404) {
            EXPECT_EQ(w.cialo, R"({"blad": "nie ma"})");
        }
    }
    EXPECT_EQ(wyslij("GET", "/grafiki/A.WEBP").naglowek("Content-Type"), "image/webp");
    // The picture exists and is served with a session, so the 401 comes from the missing session
    // alone.
    EXPECT_EQ(wyslij("GET", "/grafiki/a.png", "", false).status, 401);
}

}  // namespace
