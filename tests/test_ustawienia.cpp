// The settings store: defaults and merging, repair, language defaults, keywords, damaged files,
// interrupted saves, protected secrets and the panel copy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "pelta/bledy.hpp"
#include "pelta/pliki.hpp"
#include "pelta/sekrety.hpp"
#include "pelta/ustawienia.hpp"
#include "tests/test_profile_srodowisko.hpp"

namespace pelta::ustawienia {
namespace {

namespace fs = std::filesystem;
using testy::SrodowiskoProfili;

// Thrown by the failure hook to imitate the end of the process. A type of its own lets
// EXPECT_THROW tell it from the ValueError and BladPliku that the store throws itself.
struct Przerwanie : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Gives each test a profile "p" whose settings file holds an empty object. Whatever a first load
// returns therefore comes from the defaults and not from stored data. The helpers look at the
// files directly, past the store, so a test can compare what was written with what is read.
class Ustawienia : public SrodowiskoProfili {
  protected:
    void SetUp() override {
        SrodowiskoProfili::SetUp();
        zapisz_profil("p", json::object());
    }
    // Makes the process "end" at the replace of the settings file itself.
    void przerwij_przed_podmiana() const {
        // The hook sees each file step with its path, and returning 0 lets the step go on.
        // Matching the path as well as the step keeps other files, such as the .bak copy,
        // unaffected. It stays installed until _ustaw_awarie({}) is called, so a test has to clear
        // it before its next ordinary save.
        pliki::_ustaw_awarie([cel = plik_p()](pliki::Krok k, const fs::path& p) {
            if (k == pliki::Krok::zamiana && p == cel) throw Przerwanie("zabity");
            return 0;
        });
    }
    fs::path plik_p() const { return dane() / "profile" / "p" / "ustawienia.json"; }
    // The temporary an interrupted save left beside the settings file (the only one there).
    fs::path tymczasowy_p() const {
        std::vector<fs::path> w;
        for (const auto& e : fs::directory_iterator(plik_p().parent_path()))
            if (pliki::tymczasowy(e.path().filename().string())) w.push_back(e.path());
        // ASSERT_EQ cannot be used in a function that returns a value, so the count is only
        // reported here, and the next line avoids calling front() on an empty vector.
        EXPECT_EQ(w.size(), 1u);
        return w.empty() ? fs::path() : w.front();
    }
    // The raw stored document, without defaults, repair or decryption. It throws when the file is
    // not valid JSON.
    json na_dysku() const { return json::parse(czytaj(plik_p())); }
};

TEST_F(Ustawienia, PustyPlikDajeDomyslneZRolamiJezyka) {
    json u = wczytaj("p");
    ASSERT_EQ(u.size(), 16u);
    // The names are collected into a vector so that the order of the groups is checked along with
    // their presence.
    std::vector<std::string> klucze;
    for (auto& [k, _] : u.items()) klucze.push_back(k);
    EXPECT_EQ(klucze,
              (std::vector<std::string>{"profil", "typ", "firma", "icp", "zrodla", "nadawca",
                                        "odbiorcy", "katalog_branz", "research", "limity", "zasady",
                                        "stopka", "klucze", "modele", "wyglad", "tryb_testowy"}));
    EXPECT_EQ(u["icp"]["role_kontaktu"], ROLE_JEZYKA()["de"]);
    EXPECT_EQ(u["icp"]["kraje"], json({"DE"}));
    EXPECT_EQ(u["katalog_branz"].size(), 55u);
    // The bare defaults carry 49 contact roles. A load fits them to the mail language, which is
    // why the loaded settings above hold the German list instead.
    EXPECT_EQ(DOMYSLNE()["icp"]["role_kontaktu"].size(), 49u);
    EXPECT_EQ(DOMYSLNE()["icp"]["skrzynki_funkcyjne"].size(), 18u);
}

TEST_F(Ustawienia, ZapisanaGrupaNadpisujeTylkoSwojeKlucze) {
    // The merge goes key by key inside a group: maili_dziennie is replaced, while its neighbours
    // places_miesiecznie and godziny_wysylki keep their defaults. A group the defaults do not know
    // is carried along.
    zapisz_profil("p", {{"limity", {{"maili_dziennie", 10}}},
                        {"icp", {{"kraje", json::array()}}},
                        {"odbiorcy", {{"obszar", {{"lat", 52.2}, {"lon", 21.0}, {"km", 5}}}}},
                        {"wlasny", {{"x", 1}}}});
    json u = wczytaj("p");
    EXPECT_EQ(u["limity"]["maili_dziennie"], 10);
    EXPECT_EQ(u["limity"]["places_miesiecznie"], 900);
    EXPECT_EQ(u["limity"]["godziny_wysylki"], json({8, 17}));
    // An empty stored list replaces the default; German mails leave it empty.
    EXPECT_EQ(u["icp"]["kraje"], json::array());
    EXPECT_EQ(u["odbiorcy"]["obszar"]["km"], 5);
    EXPECT_EQ(u["wlasny"], json({{"x", 1}}));

    // A null that is sent is a value and overwrites the stored object; it is not treated as a
    // missing key. The group "wlasny", which this save does not mention, must survive in the file.
    zapisz(json{{"odbiorcy", {{"obszar", nullptr}}}}, "p");
    json plik = na_dysku();
    EXPECT_EQ(plik["wlasny"], json({{"x", 1}}));
    EXPECT_TRUE(plik["odbiorcy"]["obszar"].is_null());
    // Known groups are written in the order of the defaults, and unknown ones follow after them.
    auto it = plik.begin();
    EXPECT_EQ(it.key(), "profil");
    EXPECT_EQ((--plik.end()).key(), "wlasny");
}

TEST_F(Ustawienia, ZapisanyKatalogDajeWbudowaneIWlasneWpisy) {
    // The nested values have no meaning for the catalogue. They are there to show that an own
    // entry comes back whole, whatever it contains.
    json wlasny_a = {{"osm", {"craft=roofer", {{"x", {1, 2}}}}}, {"nazwa", "Dekarz"}};
    json wlasny_b = {{"nazwa", "Zdun"}, {"places", "zdun"}, {"osm", nullptr}};
    json stary_fryzjer = {
        {"nazwa", "Fryzjer"}, {"osm", {"shop=stary", {{"g", {{"h", 1}}}}}}, {"pkd", {"0000Z"}}};
    // Of these seven stored entries two are added to the 55 built-in ones, which makes 57. The
    // plain text and the entry with an empty name are dropped, and the three that repeat a
    // built-in name add nothing.
    zapisz_profil("p", {{"katalog_branz",
                         {stary_fryzjer,
                          wlasny_a,
                          "tekst",
                          {{"nazwa", ""}},
                          KATALOG_BRANZ()[29],
                          wlasny_b,
                          {{"nazwa", "Hotel"}}}},
                        {"tryb_testowy", false}});
    json u = wczytaj("p");
    ASSERT_EQ(u["katalog_branz"].size(), 57u);
    EXPECT_EQ(u["katalog_branz"][0], KATALOG_BRANZ()[0]);
    // Own entries follow the built-in ones in their stored order.
    EXPECT_EQ(u["katalog_branz"][55], wlasny_a);
    EXPECT_EQ(u["katalog_branz"][56], wlasny_b);
    EXPECT_EQ(u["tryb_testowy"], false);
    // A saved file carries the merged catalogue and reads back the same.
    zapisz(json::object(), "p");
    EXPECT_EQ(na_dysku()["katalog_branz"].size(), 57u);
    // Merging a catalogue that was already merged must not add the two own entries a second time.
    EXPECT_EQ(wczytaj("p")["katalog_branz"], u["katalog_branz"]);
}

TEST_F(Ustawienia, GrupaNieBedacaObiektemNieBlokujeProfilu) {
    // Null and a number stand where an object is expected. Each such group is replaced by its
    // defaults, so a later access by key cannot fail. The same holds below for a text that arrives
    // through a save.
    zapisz_profil("p", {{"limity", nullptr}, {"icp", 5}});
    json u = wczytaj("p");
    EXPECT_EQ(u["limity"]["maili_dziennie"], 5);
    EXPECT_EQ(u["icp"]["kraje"], json({"DE"}));
    json z = zapisz(json{{"limity", "abc"}}, "p");
    EXPECT_EQ(z["limity"]["maili_dziennie"], 5);
}

TEST(Naprawa, LiczbyIPary) {
    // Readable values are cut to a whole number and then held between 0 and 1000000: "12.9" gives
    // 12, "-3" gives 0, 2000000 gives 1000000. Values that cannot be read as a finite number fall
    // back to the default 5, and true counts as 1.
    struct {
        const char* nazwa;
        json wartosc;
        json oczekiwana;
    } liczby[] = {
        {"tekst", "12", 12},        {"ulamek", "12.9", 12},        {"ujemna", "-3", 0},
        {"wykladnik", "1e3", 1000}, {"za duza", 2000000, 1000000}, {"pusty", "", 5},
        {"null", nullptr, 5},       {"slowo", "abc", 5},           {"nan", "nan", 5},
        {"inf", "inf", 5},          {"prawda", true, 1},           {"lista", json::array(), 5}};
    for (auto& p : liczby) {
        SCOPED_TRACE(p.nazwa);
        json u = DOMYSLNE();
        u["limity"]["maili_dziennie"] = p.wartosc;
        EXPECT_EQ(_popraw(u)["limity"]["maili_dziennie"], p.oczekiwana);
    }
    // Both ends of a pair are cut to whole numbers and held within the range of the field, 0 to 24
    // for the hours and 0 to 3600 for the seconds, and then put in ascending order. So {17, 8}
    // becomes {8, 17} and {8, 30} becomes {8, 24}. A pair without exactly two elements is replaced
    // by the default.
    struct {
        const char* klucz;
        json wartosc;
        json oczekiwana;
    } pary[] = {
        {"godziny_wysylki", {17, 8}, {8, 17}},     {"godziny_wysylki", {8, 30}, {8, 24}},
        {"godziny_wysylki", {"9", "16"}, {9, 16}}, {"godziny_wysylki", {7.5, 18.9}, {7, 18}},
        {"godziny_wysylki", {-1, 8}, {0, 8}},      {"godziny_wysylki", {9}, {8, 17}},
        {"godziny_wysylki", nullptr, {8, 17}},     {"odstep_sekund", {120, 45}, {45, 120}},
        {"odstep_sekund", {0, 5000}, {0, 3600}},   {"odstep_sekund", {1, 2, 3}, {45, 120}},
    };
    for (auto& p : pary) {
        SCOPED_TRACE(p.klucz + (": " + tekst::dumps(p.wartosc)));
        json u = DOMYSLNE();
        u["limity"][p.klucz] = p.wartosc;
        EXPECT_EQ(_popraw(u)["limity"][p.klucz], p.oczekiwana);
    }
    json u = DOMYSLNE();
    u["research"]["dziennie"] = 1000000;
    u["odbiorcy"]["min_ocena"] = 1500;
    u["odbiorcy"]["maks_listow"] = 0;
    u["icp"]["slowa_negatywne"] = "tanio; darmowe";
    u["wyglad"]["nazwa_panelu"] = "Pelta";
    u["katalog_branz"] = {{{"nazwa", "Fryzjer"}, {"osm", "stary"}}};
    // The repair changes its argument in place, so the returned reference can be ignored here.
    _popraw(u);
    // Each number has its own upper bound: 1000000 is cut to 100000 here and 1500 to 1000 on the
    // next line. The zero for maks_listow is within range and must not be mistaken for a missing
    // value.
    EXPECT_EQ(u["research"]["dziennie"], 100000);
    EXPECT_EQ(u["odbiorcy"]["min_ocena"], 1000);
    EXPECT_EQ(u["odbiorcy"]["maks_listow"], 0);
    EXPECT_EQ(u["icp"]["slowa_negatywne"], json({"tanio", "darmowe"}));
    EXPECT_EQ(u["wyglad"]["nazwa_panelu"], "Valmo");
    // The stored entry has a built-in name but other data. The built-in entry wins, so the
    // catalogue equals the built-in one exactly.
    EXPECT_EQ(u["katalog_branz"], KATALOG_BRANZ());
}

TEST(Naprawa, ListaSlow) {
    json trzydziesci_jeden = json::array();
    // All the words differ, so when the result has 30 of them it is the limit that dropped one and
    // not the removal of repeats.
    for (int i = 0; i < 31; ++i) trzydziesci_jeden.push_back("slowo" + std::to_string(i));
    // Commas and semicolons separate phrases, and blanks inside a phrase shrink to one. Repeats
    // are found without regard to case and the first spelling stays. Elements that are not texts
    // are skipped. A phrase is cut at 60 code points, so the last row keeps 60 letters although
    // they take 61 bytes.
    struct {
        const char* nazwa;
        json wejscie;
        json oczekiwane;
    } przypadki[] = {
        {"separatory", "jeden, dwa;\n  trzy   cztery \r", {"jeden", "dwa", "trzy cztery"}},
        {"powtorka bez wielkosci liter", "Hotel, hotel", {"Hotel"}},
        {"elementy innych rodzajow", json::array({"a", 1, nullptr, "b"}), {"a", "b"}},
        {"null", nullptr, json::array()},
        {"pusty tekst", "", json::array()},
        {"pusta lista", json::array(), json::array()},
        {"same spacje miedzy przecinkami", "a,   ,b", {"a", "b"}},
        {"70 znakow do 60", std::string(70, 'x'), {std::string(60, 'x')}},
        {"60 znakow nie bajtow", "ż" + std::string(64, 'a'), {"ż" + std::string(59, 'a')}},
    };
    for (auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        EXPECT_EQ(lista_slow(p.wejscie), p.oczekiwane);
    }
    EXPECT_EQ(lista_slow(trzydziesci_jeden).size(), 30u);
}

TEST(Jezyk, DopasowanieRolIKraju) {
    // Default roles are recognised without regard to case, and the list is then replaced whole,
    // including the foreign "x". A list with a single role stays as the user wrote it. An empty
    // country list or the lone DE follows the language, two countries stay, and a language without
    // its own lists changes nothing. The argument jezyk, when not empty, takes precedence over the
    // stored language.
    struct {
        const char* nazwa;
        std::string jezyk_maili;
        json role, kraje;
        std::string jezyk;
        json role_po, kraje_po;
    } przypadki[] = {
        {"pl", "pl", DOMYSLNE()["icp"]["role_kontaktu"], {"DE"}, "", ROLE_JEZYKA()["pl"], {"PL"}},
        {"de", "de", DOMYSLNE()["icp"]["role_kontaktu"], {"DE"}, "", ROLE_JEZYKA()["de"], {"DE"}},
        {"en pusty kraj", "en", {"Owner"}, json::array(), "", {"Owner"}, {"GB"}},
        {"en dwa kraje", "en", {"Owner"}, {"DE", "AT"}, "", {"Owner"}, {"DE", "AT"}},
        {"jedna rola zostaje", "pl", {"Właściciel"}, {"PL"}, "", {"Właściciel"}, {"PL"}},
        {"wielkie litery rozpoznane",
         "pl",
         {"GESCHÄFTSFÜHRER", "x", "właściciel"},
         {"PL"},
         "",
         ROLE_JEZYKA()["pl"],
         {"PL"}},
        {"jezyk spoza piatki", "it", {"x"}, json::array(), "", {"x"}, json::array()},
        {"jezyk z argumentu",
         "de",
         DOMYSLNE()["icp"]["role_kontaktu"],
         {"DE"},
         "fr",
         ROLE_JEZYKA()["fr"],
         {"FR"}},
    };
    for (auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        json u = {{"firma", {{"jezyk_maili", p.jezyk_maili}}},
                  {"icp", {{"role_kontaktu", p.role}, {"kraje", p.kraje}}}};
        dopasuj_do_jezyka(u, p.jezyk);
        EXPECT_EQ(u["icp"]["role_kontaktu"], p.role_po);
        EXPECT_EQ(u["icp"]["kraje"], p.kraje_po);
        // The function changes its argument, so the second run works on a copy. Running it again
        // on its own result must change nothing, because settings pass through it more than once.
        json drugi = u;
        EXPECT_EQ(dopasuj_do_jezyka(drugi, p.jezyk), u);
    }
    // Without an icp group one is created with the country alone; no roles are invented for it.
    json bez_icp = {{"firma", {{"jezyk_maili", "es"}}}};
    EXPECT_EQ(dopasuj_do_jezyka(bez_icp)["icp"], json({{"kraje", {"ES"}}}));
}

TEST(Jezyk, ListyWlaczone) {
    // A limit of 0 switches letters off even when printing is asked for. Otherwise an explicit
    // true or false decides, and null leaves it to the language: on for pl, off for de.
    struct {
        json maks, druk;
        const char* jezyk;
        bool wynik;
    } przypadki[] = {{0, true, "pl", false},
                     {20, false, "pl", false},
                     {20, nullptr, "pl", true},
                     {20, nullptr, "de", false},
                     {20, true, "de", true}};
    for (auto& p : przypadki) {
        SCOPED_TRACE(tekst::dumps(p.maks) + " " + tekst::dumps(p.druk) + " " + p.jezyk);
        json u = {{"odbiorcy", {{"maks_listow", p.maks}, {"listy_do_druku", p.druk}}},
                  {"firma", {{"jezyk_maili", p.jezyk}}}};
        EXPECT_EQ(listy_wlaczone(u), p.wynik);
    }
    EXPECT_FALSE(listy_wlaczone({{"firma", {{"jezyk_maili", "de"}}}}));
}

TEST_F(Ustawienia, ZmianaJezykaPrzenosiDomyslneListy) {
    json role = ROLE_JEZYKA()["de"];
    // The same words in another order are still recognised as the default list, so the language
    // change below replaces them.
    std::reverse(role.begin(), role.end());
    zapisz(json{{"firma", {{"jezyk_maili", "de"}}}, {"icp", {{"role_kontaktu", role}}}}, "p");
    json u = zapisz(json{{"firma", {{"jezyk_maili", "pl"}}}}, "p");
    EXPECT_EQ(u["icp"]["role_kontaktu"], ROLE_JEZYKA()["pl"]);
    EXPECT_EQ(u["icp"]["kraje"], json({"PL"}));

    // A single role of the user's own. It must survive the change of language below, while the
    // country still moves from DE to PL: roles and countries are judged separately.
    zapisz(json{{"firma", {{"jezyk_maili", "de"}}}, {"icp", {{"role_kontaktu", {"Chef"}}}}}, "p");
    EXPECT_EQ(wczytaj("p")["icp"]["kraje"], json({"DE"}));
    u = zapisz(json{{"firma", {{"jezyk_maili", "pl"}}}}, "p");
    EXPECT_EQ(u["icp"]["role_kontaktu"], json({"Chef"}));
    EXPECT_EQ(u["icp"]["kraje"], json({"PL"}));
}

TEST_F(Ustawienia, ZapisTrzymaWartosciJakPrzyszly) {
    // The returned settings are repaired but the file keeps the text "7" as it was sent. The
    // repair therefore has to run on each load, and the third check shows that it does.
    json u = zapisz(json{{"limity", {{"maili_dziennie", "7"}}}}, "p");
    EXPECT_EQ(u["limity"]["maili_dziennie"], 7);
    EXPECT_EQ(na_dysku()["limity"]["maili_dziennie"], "7");
    EXPECT_EQ(wczytaj("p")["limity"]["maili_dziennie"], 7);

    zapisz(json{{"icp", {{"kraje", {"DE", "AT"}}}}}, "p");
    // Lists are replaced and not merged; otherwise the file would now hold three countries.
    zapisz(json{{"icp", {{"kraje", {"PL"}}}}}, "p");
    EXPECT_EQ(na_dysku()["icp"]["kraje"], json({"PL"}));

    json przed = wczytaj("p");
    json po = zapisz(json{{"wyglad", {{"logo", "/grafiki/logo.png"}}}}, "p");
    // The one sent field is copied into the earlier settings, and then the whole documents are
    // compared, so a side effect on another field would show.
    przed["wyglad"]["logo"] = "/grafiki/logo.png";
    EXPECT_EQ(po, przed);
    // The first 20 bytes reach just past the indentation of the second level: they fix the
    // two-blank indent and "profil" as the first group.
    EXPECT_EQ(czytaj(plik_p()).substr(0, 20), "{\n  \"profil\": {\n    ");
}

TEST_F(Ustawienia, SlowaKluczoweSledzaCzyPochodzaOdUzytkownika) {
    json branze = {{"odbiorcy", {{"branze", {"Hydraulik"}}}}};
    // Empty keywords with industries: derived, flagged automatic.
    json u = zapisz(branze, "p");
    EXPECT_EQ(u["icp"]["slowa_pozytywne"], json({"hydraulik"}));
    EXPECT_EQ(u["icp"]["slowa_auto"], true);
    // Automatic keywords follow a change of industries.
    u = zapisz(json{{"odbiorcy", {{"branze", {"Elektryk"}}}}}, "p");
    EXPECT_EQ(u["icp"]["slowa_pozytywne"], json({"elektryk"}));
    // The user's own words stay the user's, also when the offer changes later.
    u = zapisz(json{{"icp", {{"slowa_pozytywne", "dach, rynna"}}}}, "p");
    EXPECT_EQ(u["icp"]["slowa_pozytywne"], json({"dach", "rynna"}));
    EXPECT_EQ(u["icp"]["slowa_auto"], false);
    // The offer is stored here without touching the user's words. It takes effect later, when the
    // list is emptied and "hotel" is derived from it next to "elektryk" from the industry.
    u = zapisz(json{{"firma", {{"oferta", "hotele"}}}}, "p");
    EXPECT_EQ(u["icp"]["slowa_pozytywne"], json({"dach", "rynna"}));
    // Emptied: derived again.
    u = zapisz(json{{"icp", {{"slowa_pozytywne", ""}}}}, "p");
    EXPECT_EQ(u["icp"]["slowa_pozytywne"], json({"elektryk", "hotel"}));
    EXPECT_EQ(u["icp"]["slowa_auto"], true);
    // Nothing to derive from: stays empty, flagged automatic.
    u = zapisz(json{{"odbiorcy", {{"branze", json::array()}}},
                    {"firma", {{"oferta", ""}}},
                    {"icp", {{"slowa_pozytywne", json::array()}}}},
               "p");
    EXPECT_EQ(u["icp"]["slowa_pozytywne"], json::array());
    EXPECT_EQ(u["icp"]["slowa_auto"], true);
    // The need-for-a-site mode leaves the list alone.
    zapisz(json{{"icp", {{"tryb_oceny", "potrzeba_strony"}, {"slowa_auto", nullptr}}}}, "p");
    // An industry with an empty list led to derived words above. In this mode the list stays
    // empty, and the null flag is not set to true either.
    u = zapisz(json{{"odbiorcy", {{"branze", {"Hotel"}}}}, {"icp", {{"slowa_pozytywne", ""}}}},
               "p");
    EXPECT_EQ(u["icp"]["slowa_pozytywne"], json::array());
    EXPECT_TRUE(u["icp"]["slowa_auto"].is_null());
}

TEST_F(Ustawienia, UszkodzonyPlikCzytaKopieZapasowa) {
    zapisz(json{{"limity", {{"maili_dziennie", 11}}}}, "p");
    zapisz(json{{"limity", {{"maili_dziennie", 12}}}}, "p");  // the .bak now holds 11
    // The operator += appends to the file name itself, where / would add a directory level. The
    // content is kept in memory because each pass of the loop deletes the copy and has to put it
    // back.
    std::string bak = czytaj(fs::path(plik_p()) += ".bak");
    // The first two rows are valid JSON but not objects, and they count as damaged just like text
    // that cannot be parsed.
    struct {
        const char* nazwa;
        std::string tresc;
    } uszkodzone[] = {{"lista", "[]"},
                      {"null", "null"},
                      {"zly JSON", "{\"limity\": "},
                      {"znak BOM", "\xEF\xBB\xBF{}"}};
    for (auto& p : uszkodzone) {
        SCOPED_TRACE(p.nazwa);
        zapisz_tekst(plik_p(), p.tresc);
        zapisz_tekst(fs::path(plik_p()) += ".bak", bak);
        testing::internal::CaptureStdout();
        json u = wczytaj("p");
        EXPECT_EQ(
            testing::internal::GetCapturedStdout(),
            "Uwaga: plik " + plik_p().string() + " jest uszkodzony, wczytano kopię zapasową\n");
        EXPECT_EQ(u["limity"]["maili_dziennie"], 11);

        // With no copy left the load still succeeds: it gives the defaults, and the notice no
        // longer mentions a copy.
        fs::remove(fs::path(plik_p()) += ".bak");
        testing::internal::CaptureStdout();
        u = wczytaj("p");
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Uwaga: plik " + plik_p().string() + " jest uszkodzony\n");
        EXPECT_EQ(u["limity"]["maili_dziennie"], 5);
    }
    // A missing file is the normal state of a new profile and not damage, so the defaults come
    // back without any notice.
    fs::remove(plik_p());
    testing::internal::CaptureStdout();
    EXPECT_EQ(wczytaj("p")["limity"]["maili_dziennie"], 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(Ustawienia, ZapisPrzyUszkodzonymPlikuNieRuszaKopii) {
    zapisz(json{{"limity", {{"maili_dziennie", 11}}}}, "p");
    zapisz(json{{"limity", {{"maili_dziennie", 12}}}}, "p");
    std::string bak = czytaj(fs::path(plik_p()) += ".bak");
    // An ordinary save moves the previous content into the .bak copy. Doing so now would overwrite
    // the last readable version with the damaged text, so the copy has to stay byte for byte the
    // same.
    zapisz_tekst(plik_p(), "{zepsuty");
    // The notice about the damaged file is captured merely to keep it out of the test output; its
    // wording is checked in the test above.
    testing::internal::CaptureStdout();
    zapisz(json{{"limity", {{"maili_dziennie", 13}}}}, "p");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(czytaj(fs::path(plik_p()) += ".bak"), bak);
    EXPECT_EQ(wczytaj("p")["limity"]["maili_dziennie"], 13);
}

TEST_F(Ustawienia, ZapisPrzerwanyPrzedPodmianaZostawiaCzytelnyPlik) {
    zapisz(json{{"firma", {{"nazwa", "Stara"}}}}, "p");
    std::string przed = czytaj(plik_p());
    przerwij_przed_podmiana();
    EXPECT_THROW(zapisz(json{{"firma", {{"nazwa", "Nowa"}}}}, "p"), Przerwanie);
    // The hook has to go before the third save below, which would otherwise be interrupted as
    // well.
    pliki::_ustaw_awarie({});
    EXPECT_EQ(czytaj(plik_p()), przed);
    // At the moment of the replace the temporary already holds the complete new document, so
    // whichever of the two files is in place can be parsed. Loading ignores the leftover, and a
    // later save is not hindered by it.
    EXPECT_EQ(json::parse(czytaj(tymczasowy_p()))["firma"]["nazwa"], "Nowa");
    EXPECT_EQ(wczytaj("p")["firma"]["nazwa"], "Stara");
    EXPECT_EQ(zapisz(json{{"firma", {{"nazwa", "Trzecia"}}}}, "p")["firma"]["nazwa"], "Trzecia");
    EXPECT_EQ(wczytaj("p")["firma"]["nazwa"], "Trzecia");
}

TEST_F(Ustawienia, OdmowaPodmianyPonawianaPiecRazy) {
    // odmowy is the number of refusals to give, proby counts the replaces tried on the settings
    // file, and pauzy counts the waits between them.
    int odmowy = 0, proby = 0, pauzy = 0;
    testy::ZegarTestowy zegar;
    // The test clock passes each requested wait to this callback, so the length of the pause can
    // be checked.
    zegar.przy_snie([&](double s) {
        EXPECT_EQ(s, 0.2);
        ++pauzy;
    });
    pliki::_ustaw_awarie([&, cel = plik_p()](pliki::Krok k, const fs::path& p) {
        // The increment stands last in the condition, so just replaces of the settings file are
        // counted. With odmowy at 4, attempts 0 to 3 are refused and the fifth goes through.
        return k == pliki::Krok::zamiana && p == cel && proby++ < odmowy ? EACCES : 0;
    });
    zapisz(json{{"firma", {{"nazwa", "Stara"}}}}, "p");
    std::string przed = czytaj(plik_p());

    odmowy = 4;
    // The first save already went through the hook, so the counters have to start again from zero.
    proby = pauzy = 0;
    EXPECT_EQ(zapisz(json{{"firma", {{"nazwa", "Nowa"}}}}, "p")["firma"]["nazwa"], "Nowa");
    EXPECT_EQ(pauzy, 4);
    EXPECT_EQ(czytaj(fs::path(plik_p()) += ".bak"), przed);

    przed = czytaj(plik_p());
    odmowy = 5;
    proby = pauzy = 0;
    EXPECT_THROW(zapisz(json{{"firma", {{"nazwa", "Trzecia"}}}}, "p"), pliki::BladPliku);
    EXPECT_EQ(proby, 5);
    // Five attempts have four pauses between them: there is no wait after the last refusal.
    EXPECT_EQ(pauzy, 4);
    EXPECT_EQ(czytaj(plik_p()), przed);
    // The copy already equals the current file although the save failed, because the backup is
    // made before the replace. Nothing is lost by that, as both files hold the last good version.
    EXPECT_EQ(czytaj(fs::path(plik_p()) += ".bak"), przed);
}

TEST_F(Ustawienia, SekretyNigdyJawnieNaDysku) {
    const std::string haslo = "Hasło-skrzynki-ŻÓŁW-123";
    const std::string places = "AIzaKluczPlaces0123456789abcdefghijklm";
    const std::string gemini = "gemini-klucz-9876543210";
    // Interrupting the first save leaves its temporary behind, so that file can be examined for
    // clear text and for its permissions too.
    przerwij_przed_podmiana();
    json nowe = {{"nadawca", {{"smtp_haslo", haslo}}},
                 {"klucze", {{"google_places", places}, {"gemini", gemini}}}};
    EXPECT_THROW(zapisz(nowe, "p"), Przerwanie);
    pliki::_ustaw_awarie({});
    std::string tmp = czytaj(tymczasowy_p());
    struct stat st_tmp;
    ASSERT_EQ(::stat(tymczasowy_p().c_str(), &st_tmp), 0);
    EXPECT_EQ(st_tmp.st_mode & 0777, 0600u);
    json u = zapisz(nowe, "p");
    // The second save moves the version with the secrets into the .bak copy, which is what the
    // loop below needs to check.
    zapisz(json{{"firma", {{"nazwa", "x"}}}}, "p");
    for (auto& [nazwa, tresc] : std::vector<std::pair<std::string, std::string>>{
             {"plik", czytaj(plik_p())},
             {"kopia", czytaj(fs::path(plik_p()) += ".bak")},
             {"tymczasowy", tmp}}) {
        SCOPED_TRACE(nazwa);
        for (auto& s : {haslo, places, gemini}) {
            EXPECT_EQ(tresc.find(s), std::string::npos);
            // Eight bytes from the middle are looked for as well, so a secret stored in part, or
            // with its ends masked, would also be found.
            EXPECT_EQ(tresc.find(s.substr(4, 8)), std::string::npos);
        }
        EXPECT_NE(tresc.find("\"smtp_haslo\": \"aesgcm:"), std::string::npos);
    }
    // The caller gets the password in clear; the protection applies to the files only.
    EXPECT_EQ(u["nadawca"]["smtp_haslo"], haslo);
    json z = wczytaj("p");
    EXPECT_EQ(z["nadawca"]["smtp_haslo"], haslo);
    EXPECT_EQ(z["klucze"]["google_places"], places);
    EXPECT_EQ(z["klucze"]["gemini"], gemini);
    for (const char* koncowka : {"", ".bak"}) {
        struct stat st;
        ASSERT_EQ(::stat((plik_p().string() + koncowka).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << koncowka;
    }
    // A password that looks protected is still protected.
    zapisz(json{{"nadawca", {{"smtp_haslo", "aesgcm:AAAA"}}}}, "p");
    // Had the value been stored as it came, the load would take it for cipher text and not return
    // it. It therefore has to be encrypted like any other password, prefix included.
    EXPECT_EQ(wczytaj("p")["nadawca"]["smtp_haslo"], "aesgcm:AAAA");
    EXPECT_EQ(czytaj(plik_p()).find("\"aesgcm:AAAA\""), std::string::npos);
}

TEST_F(SrodowiskoProfili, OchronaSekretow) {
    // An empty secret stays empty and does not create a key file, so a profile without secrets
    // leaves no key behind.
    EXPECT_EQ(sekrety::szyfruj(""), "");
    EXPECT_FALSE(fs::exists(sekrety::plik_klucza()));
    std::string s = sekrety::szyfruj("zażółć gęślą jaźń");
    EXPECT_TRUE(tekst::zaczyna(s, "aesgcm:"));
    // Encrypting the same text twice gives different results, so equal secrets cannot be
    // recognised in the stored files. Tests therefore compare decrypted values and never the
    // cipher text.
    EXPECT_NE(sekrety::szyfruj("zażółć gęślą jaźń"), s);
    EXPECT_EQ(sekrety::odszyfruj(s), "zażółć gęślą jaźń");
    struct stat st;
    ASSERT_EQ(::stat(sekrety::plik_klucza().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(sekrety::plik_klucza(), katalog() / "konfiguracja" / "valmo" / "klucz");

    // A value without the prefix is returned unchanged. One that claims protection but cannot be
    // opened reads as empty and does not throw: bad base64, the prefix of another system, or
    // cipher text whose last characters were changed, which the authentication of GCM detects.
    struct {
        const char* nazwa;
        std::string wartosc, wynik;
    } odczyty[] = {{"jawny", "zwykłe hasło", "zwykłe hasło"},
                   {"pusty", "", ""},
                   {"zly base64", "aesgcm:!!!nie-base64", ""},
                   {"obcy system", "dpapi:AQAAANCMnd8BFdERjHoAwE/Cl+s=", ""},
                   {"zmieniony szyfr", s.substr(0, s.size() - 4) + "AAA=", ""}};
    for (auto& p : odczyty) {
        SCOPED_TRACE(p.nazwa);
        EXPECT_EQ(sekrety::odszyfruj(p.wartosc), p.wynik);
    }

    // A lost key: what was protected reads as empty, and nothing is stored in clear.
    fs::remove(sekrety::plik_klucza());
    EXPECT_EQ(sekrety::odszyfruj(s), "");
    // A key file of the wrong length is not silently replaced. Encryption throws, and so it does
    // below when no key can be created because neither directory can exist under /proc.
    zapisz_tekst(sekrety::plik_klucza(), "za krótki");
    EXPECT_THROW(sekrety::szyfruj("tajne"), ValueError);
    ::setenv("XDG_CONFIG_HOME", "/proc/nie-ma/valmo", 1);
    ::setenv("HOME", "/proc/nie-ma", 1);
    EXPECT_THROW(sekrety::szyfruj("tajne"), ValueError);
}

TEST(PanelUstawien, MaskowanieSekretow) {
    json u = DOMYSLNE();
    // The key is 39 characters long, and just its last four show after a fixed number of dots, so
    // its length is not revealed.
    u["klucze"]["google_places"] = std::string(35, 'k') + "ABCD";
    u["klucze"]["gemini"] = "";
    u["nadawca"]["smtp_haslo"] = "dowolnie długie hasło";
    json m = bez_sekretow(u);
    EXPECT_EQ(m["klucze"]["google_places"], "••••ABCD");
    // An empty secret stays empty without dots, which lets the panel tell a missing value from a
    // hidden one. A password shows no characters at all, since its ending would give part of it
    // away.
    EXPECT_EQ(m["klucze"]["gemini"], "");
    EXPECT_EQ(m["nadawca"]["smtp_haslo"], "••••");
    // The masking works on a copy. If it changed the original, the dots could be saved in place of
    // the password.
    EXPECT_EQ(u["nadawca"]["smtp_haslo"], "dowolnie długie hasło");
    u["nadawca"]["smtp_haslo"] = nullptr;
    EXPECT_EQ(bez_sekretow(u)["nadawca"]["smtp_haslo"], "");
}

TEST_F(SrodowiskoProfili, PrzykladowyProfilTylkoPoNazwiePliku) {
    json p = wczytaj_profil("biuro-rachunkowe");
    EXPECT_EQ(p["firma"]["jezyk_maili"], "pl");
    // A name with a dot, slash, backslash, blank or capital letter, a value that is not a text,
    // and a well-formed name without a profile all end in the same ValueError, so a caller needs a
    // single handler.
    for (json zla : {json("biuro.rachunkowe"), json("../profile/biuro-rachunkowe"), json("a\\b"),
                     json("biuro rachunkowe"), json(""), json(5), json(nullptr),
                     json("Biuro-Rachunkowe"), json("nie-ma-takiego"), json("szablony")}) {
        SCOPED_TRACE(tekst::dumps(zla));
        EXPECT_THROW(wczytaj_profil(zla), ValueError);
    }
    // The shipped examples and templates carry no secret.
    for (auto& n : pliki::nazwy_json(profile::PRZYKLADY())) {
        json u = DOMYSLNE();
        // The example is merged over the defaults first, so a field it does not mention is still
        // there and reads as empty.
        _scal(u, wczytaj_profil(n));
        SCOPED_TRACE(n);
        EXPECT_EQ(u["nadawca"]["smtp_haslo"], "");
        EXPECT_EQ(u["klucze"]["google_places"], "");
        EXPECT_EQ(u["klucze"]["gemini"], "");
    }
}

TEST_F(Ustawienia, RownolegleZapisyNieGubiaZmian) {
    std::vector<std::thread> watki;
    for (int i = 0; i < 8; ++i) {
        watki.emplace_back([i] {
            // Each thread adds its own key to the same new group. A save reads, merges and writes
            // the file, so without a lock around all three steps two threads could start from the
            // same content and one key would vanish.
            zapisz(json{{"wlasne", {{"k" + std::to_string(i), i}}}}, "p");
            // Loads run between the saves and must see a complete document, with at least the 16
            // default groups.
            for (int j = 0; j < 5; ++j) EXPECT_EQ(wczytaj("p").size() >= 16, true);
        });
    }
    for (auto& w : watki) w.join();
    json u = wczytaj("p");
    for (int i = 0; i < 8; ++i) EXPECT_EQ(u["wlasne"]["k" + std::to_string(i)], i);
}

// n unknown keys in one object, built without a lookup per key.
json nieznane_klucze(std::size_t n, const std::string& przedrostek = "x") {
    json o = json::object();
    // Appending straight to the underlying container skips the search for an existing key, which
    // would make 50,000 insertions quadratic. That is allowed because the running number makes
    // each key different.
    auto& pola = o.get_ref<json::object_t&>();
    for (std::size_t i = 0; i < n; ++i) pola.emplace_back(przedrostek + std::to_string(i), i);
    return o;
}

// More than 1,000 keys the defaults lack at one level are refused and nothing is stored; a
// level below the bound is stored and read back whole, in order.
TEST_F(Ustawienia, ZaDuzoNieznanychKluczyNaJednymPoziomie) {
    const std::string odmowa =
        "Ustawienia mają za dużo nieznanych pól (najwyżej 1000). Nic nie "
        "zapisano.";
    const std::string przed = czytaj(plik_p());
    struct Wiersz {
        const char* nazwa;
        json cialo;
    };
    const Wiersz wiersze[] = {
        {"50,000 at the top", nieznane_klucze(50000)},
        {"1,001 in a group", json{{"limity", nieznane_klucze(1001)}}},
        {"1,001 in a new group", json{{"nowa", nieznane_klucze(1001)}}},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // A try block is used instead of EXPECT_THROW because the message is compared too.
        // Reaching the line after zapisz means that the oversized body was accepted.
        try {
            zapisz(w.cialo, "p");
            ADD_FAILURE() << "stored";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), odmowa);
        }
        EXPECT_EQ(czytaj(plik_p()), przed);
    }
    // 900 are stored and read back; 200 more at the same level pass the bound and are refused,
    // while a known field still saves.
    zapisz(nieznane_klucze(900), "p");
    json u = wczytaj("p");
    EXPECT_EQ(u["x0"], 0);
    EXPECT_EQ(u["x899"], 899);
    EXPECT_EQ(u.size(), DOMYSLNE().size() + 900);
    // The 900 stored keys and these 200 make 1,100. The bound applies to the merged result, so a
    // body that is small by itself can be refused.
    EXPECT_THROW(zapisz(nieznane_klucze(200, "y"), "p"), ValueError);
    EXPECT_FALSE(wczytaj("p").contains("y0"));
    zapisz(nieznane_klucze(900), "p");  // the same keys again bring nothing new
    zapisz(json{{"limity", {{"maili_dziennie", 7}}}}, "p");
    EXPECT_EQ(wczytaj("p")["limity"]["maili_dziennie"], 7);
    // The early check of a body's widest object.
    EXPECT_NO_THROW(sprawdz_pola_zapisu(1000));
    EXPECT_THROW(sprawdz_pola_zapisu(50000), ValueError);
}

// The bound counts the unknown keys of the whole stored document, every level together: two
// saves of 600 under two new groups bring 1,202 and the second is refused, as is a deep nest of
// small objects. A save that brings no new unknown key still passes.
TEST_F(Ustawienia, NieznaneKluczeLiczaSieNaWszystkichPoziomachRazem) {
    const std::string odmowa =
        "Ustawienia mają za dużo nieznanych pól (najwyżej 1000). Nic nie "
        "zapisano.";
    // This stores 601 unknown keys, the 600 and the group name, and leaves room for 399 more.
    zapisz(json{{"nowa_a", nieznane_klucze(600)}}, "p");
    const std::string przed = czytaj(plik_p());
    json gleboko = json::object();
    // Each of the 40 levels adds 12 keys: its g name, the ten below it and "dalej". With "nowa_c"
    // that makes 481, and 601 + 481 = 1,082 is over the bound, although no single object has more
    // than ten keys.
    for (int i = 0; i < 40; ++i)
        gleboko = json{{"g" + std::to_string(i), nieznane_klucze(10)}, {"dalej", gleboko}};
    const json wiersze[] = {
        json{{"nowa_b", nieznane_klucze(600)}},
        json{{"limity", {{"nowa", nieznane_klucze(600)}}}},
        json{{"nowa_c", gleboko}},
    };
    for (const json& c : wiersze) {
        SCOPED_TRACE(c.dump().substr(0, 40));
        try {
            zapisz(c, "p");
            ADD_FAILURE() << "stored";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), odmowa);
        }
        // A plain truth check, since EXPECT_EQ would print both whole files on a failure.
        EXPECT_TRUE(czytaj(plik_p()) == przed) << "stored";
    }
    zapisz(json{{"nowa_a", nieznane_klucze(600)}, {"limity", {{"maili_dziennie", 7}}}}, "p");
    EXPECT_EQ(wczytaj("p")["limity"]["maili_dziennie"], 7);
    // 601 + 301 = 902 keys stay under the bound, so the earlier refusals left no count behind.
    zapisz(json{{"nowa_b", nieznane_klucze(300)}}, "p");
    EXPECT_EQ(wczytaj("p")["nowa_b"].size(), 300u);
}

// A repeated key in the file keeps its first place and its last value, as Python reads it.
TEST_F(Ustawienia, PowtorzonyKluczWPlikuJakWPythonie) {
    // The text is written directly because a json object cannot hold the same key twice.
    zapisz_tekst(plik_p(), R"({"a": 1, "b": 2, "a": 3})");
    json u = wczytaj("p");
    EXPECT_EQ(u["a"], 3);
    std::vector<std::string> klucze;
    for (auto& [k, v] : u.items())
        if (k == "a" || k == "b") klucze.push_back(k);
    EXPECT_EQ(klucze, (std::vector<std::string>{"a", "b"}));
}

// Each profile's settings have their own lock: a load of one profile held inside the file
// layer never holds another profile's load or save.
TEST_F(Ustawienia, WczytanieJednegoProfiluNieWstrzymujeInnego) {
    // The default is also 5, so the value that proves a save of "b" is the 6 further down.
    zapisz_profil("b", json{{"limity", {{"maili_dziennie", 5}}}});
    std::mutex m;
    std::condition_variable cv;
    bool wstrzymane = false, puszczone = false;
    pliki::_ustaw_awarie([&, cel = plik_p()](pliki::Krok k, const fs::path& p) {
        // Just the opening of p's settings file is held; the files of "b" pass through the same
        // hook without waiting.
        if (k == pliki::Krok::otwarcie && p == cel) {
            std::unique_lock l(m);
            wstrzymane = true;
            cv.notify_all();
            // Waiting releases the mutex, which lets the main thread see the first flag and later
            // set the second. The flag stays true, so a further opening of the file would not stop
            // again.
            cv.wait(l, [&] { return puszczone; });
        }
        return 0;
    });
    std::thread a([] { wczytaj("p"); });
    {
        std::unique_lock l(m);
        // Without this wait the calls for "b" could finish before the other thread has reached the
        // file, and the test would prove nothing.
        cv.wait(l, [&] { return wstrzymane; });
    }
    // If the profiles shared one lock, this call would never return, since the other thread is let
    // go only afterwards: the test would hang and not fail. The checks are EXPECT and not ASSERT
    // because an early return would destroy a thread that has not been joined, which ends the
    // program.
    EXPECT_EQ(wczytaj("b")["limity"]["maili_dziennie"], 5);
    zapisz(json{{"limity", {{"maili_dziennie", 6}}}}, "b");
    EXPECT_EQ(wczytaj("b")["limity"]["maili_dziennie"], 6);
    {
        std::lock_guard l(m);
        puszczone = true;
    }
    cv.notify_all();
    // The thread uses the mutex, the flags and the hook, so it must have ended before the hook is
    // cleared and the locals go out of scope.
    a.join();
    pliki::_ustaw_awarie({});
}

}  // namespace
}  // namespace pelta::ustawienia
