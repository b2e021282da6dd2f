// The task registry and runner, the region and circle checks, the queue look-ups, the list
// import and the task routes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "pelta/bledy.hpp"
#include "pelta/konta.hpp"
#include "pelta/serwer/http.hpp"
#include "pelta/zrodla.hpp"
#include "pelta/zrodla_ceidg.hpp"
#include "tests/zadania_srodowisko.hpp"
#include "tests/zadanie_serwera.hpp"

namespace {

using namespace zadania_test;
using pelta::ValueError;
namespace tekst = pelta::tekst;

using Zadania = Srodowisko;

// A body that waits until the test lets it end. Its state outlives the test's scope, so a task
// still leaving its wait never touches a destroyed object.
class Zapora {
  public:
    // Lets every body waiting on this gate end. The gate stays open afterwards, so a body that
    // starts later does not wait.
    void otworz() {
        {
            // The flag changes under the mutex the waiting body holds while it tests it. Otherwise
            // the change could fall between its test and its sleep, and the wake-up would be lost.
            std::lock_guard l(s_->m);
            s_->otwarta = true;
        }
        s_->cv.notify_all();
    }
    // The returned body holds its own shared pointer to the state, so it may outlive the gate.
    // Bodies taken from one gate all open together.
    serwer::CialoZadania cialo() const {
        return [s = s_](serwer::Zadanie&, const std::string&) {
            std::unique_lock l(s->m);
            // The condition covers both a gate opened before the body got here and a wake-up
            // without cause.
            s->cv.wait(l, [&] { return s->otwarta; });
        };
    }

  private:
    struct Stan {
        std::mutex m;
        std::condition_variable cv;
        bool otwarta = false;
    };
    std::shared_ptr<Stan> s_ = std::make_shared<Stan>();
};

// --- registry and runner ---------------------------------------------------------------------

TEST_F(Zadania, NowyRekordTrwaOdRazuZWartosciamiStartowymi) {
    // The gate keeps the body from ending, so the snapshot shows the record as the start left it.
    Zapora zapora;
    std::string id = serwer::zadanie(pid, "szukaj", zapora.cialo());
    // The snapshot is a value of its own, so opening the gate on the next line cannot change what
    // is checked below.
    json r = serwer::_zadanie(id)->migawka();
    zapora.otworz();
    EXPECT_EQ(id.size(), 8u);
    // The id is eight lower-case hexadecimal digits.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    std::vector<std::string> klucze;
    for (auto it = r.begin(); it != r.end(); ++it) klucze.push_back(it.key());
    // The keys are compared in order, so a field added to the start record or moved within it
    // fails here.
    EXPECT_EQ(klucze, (std::vector<std::string>{"id", "typ", "stan", "postep", "z", "opis", "start",
                                                "profil"}));
    EXPECT_EQ(r["stan"], "trwa");
    EXPECT_EQ(r["postep"], 0);
    EXPECT_EQ(r["z"], 0);
    EXPECT_EQ(r["opis"], "start");
    EXPECT_EQ(r["profil"], pid);
    EXPECT_EQ(r["start"].get<std::string>().size(), 19u);
}

// The record keeps its description as the task's language showed it; the journal line keeps
// Polish fragments, which a reader in another language reads in their own.
TEST_F(Zadania, ZakonczenieZapisujeStanIJednaLinieDziennika) {
    // Each row runs a body in English, compares the record with the English text and the journal
    // line with the Polish fragments, then reads that same line back in German.
    struct Wiersz {
        const char* nazwa;
        serwer::CialoZadania cialo;
        const char* stan;
        std::string opis;
        std::string linia;
        std::string po_niemiecku;  // the line read back in German
    } wiersze[] = {
        {"pusty błąd", [](serwer::Zadanie&, const std::string&) { throw ValueError(""); }, "błąd",
         "ValueError: ", "błąd: @tl[\"ValueError: \"]", "Fehler: ValueError: "},
        {"opis_tl i błąd",
         [](serwer::Zadanie& z, const std::string&) {
             // The fragments set before the failure must not reach the journal: the line names the
             // error and not "Gotowe".
             z.ustaw("opis_tl", json::array({"Gotowe"}));
             throw pelta::RuntimeError("zepsute");
         },
         "błąd", "RuntimeError: zepsute", "błąd: @tl[\"RuntimeError: \", \"zepsute\"]",
         "Fehler: RuntimeError: zepsute"},
        {"opis_tl i koniec",
         [](serwer::Zadanie& z, const std::string&) {
             // When both are given, the record shows the plain description and the journal takes
             // the fragments, so "Loaded 5" and "Wczytano 5" come from the same call.
             z.ustaw(json{{"opis_tl", {"Wczytano ", "5"}}, {"opis", "Loaded 5"}});
         },
         "gotowe", "Loaded 5", "gotowe: @tl[\"Wczytano \", \"5\"]", "fertig: Wczytano 5"},
        {"bez opis_tl w języku zadania",
         [](serwer::Zadanie& z, const std::string&) {
             // Only the translated sentence is passed, yet the journal must hold its Polish form,
             // numbers filled in, as a single fragment that can be translated again.
             z.opis(pelta::i18n::tl("Wczytano {p0}, nowych {p1}", {{"p0", 2}, {"p1", 1}}));
         },
         "gotowe", "Loaded 2, new 1", "gotowe: @tl[\"Wczytano 2, nowych 1\"]",
         "fertig: Eingelesen 2, neu 1"},
        {"odmowa w języku zadania",
         [](serwer::Zadanie&, const std::string&) {
             // The message is built in the task's language before it is thrown. The record keeps
             // it in English, while the journal gets the error type and the Polish sentence as
             // separate fragments.
             throw ValueError(
                 pelta::i18n::tl("Nieprawidłowa liczba w polu {pole}", {{"pole", "x"}}));
         },
         "błąd", "ValueError: Invalid number in field x",
         "błąd: @tl[\"ValueError: \", \"Nieprawidłowa liczba w polu x\"]",
         "Fehler: ValueError: Ungültige Zahl im Feld x"},
        {"słowa biblioteki zostają",
         [](serwer::Zadanie&, const std::string&) { throw std::runtime_error("x"); }, "błąd",
         "Exception: x", "błąd: @tl[\"Exception: \", \"x\"]", "Fehler: Exception: x"},
    };
    for (auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // The language is set before the task starts, so the task takes it over and its
        // descriptions come out in English.
        pelta::i18n::ustaw(std::string_view("en"));
        json r = uruchom("import", w.cialo);
        EXPECT_EQ(r["stan"], w.stan);
        EXPECT_EQ(r["opis"], w.opis);
        EXPECT_EQ(dziennik("import").back(), w.linia);
        // The task has ended by now, so the change to German affects only how the stored line is
        // read.
        pelta::i18n::ustaw(std::string_view("de"));
        EXPECT_EQ(pelta::i18n::tl_zapisany(pelta::i18n::rozwin_zapis(dziennik("import").back())),
                  w.po_niemiecku);
    }
    // Each task has left exactly one line, so the journal holds as many lines as there are rows.
    EXPECT_EQ(dziennik("import").size(), std::size(wiersze));
}

// Fragments describe the description set with them: a body that writes a new description
// alone (progress after a step kept as fragments) is shown with the new one.
TEST_F(Zadania, NowyOpisBezFragmentowZastepujeStare) {
    json r = uruchom("kampania", [](serwer::Zadanie& z, const std::string&) {
        z.ustaw(json{{"opis", "Dachy: got 1 of 2 companies"},
                     {"opis_tl", {"Dachy: ", "pobrano 1 z 2 firm"}}});
        // This call sets the description without fragments, which must remove the ones stored by
        // the call above; otherwise the journal would still report the fetched companies.
        z.opis(
            pelta::i18n::tl_pl("Analiza {i}/{p1}: {p2}", {{"i", 1}, {"p1", 2}, {"p2", "Dachy"}}));
    });
    EXPECT_FALSE(r.contains("opis_tl")) << r;
    EXPECT_EQ(dziennik("kampania").back(), "gotowe: Analiza 1/2: Dachy");
}

// A failure that wraps its cause (the map service's, naming the HTTP status) keeps that cause in
// the record's szczegoly, without secrets, beside the description; the journal line carries the
// same cause after the description, so what is read back names it too.
TEST_F(Zadania, PrzyczynaBleduMapyWRekordzieObokOpisu) {
    // The key is placed in the settings so that the second row has a known secret to be masked in
    // the cause.
    ustawienia({{"klucze", {{"google_places", "tajny-klucz-123"}}}});
    // The cause is kept only for a map error that was given one. An empty cause and an ordinary
    // error both leave the key out of the record.
    struct Wiersz {
        const char* nazwa;
        std::function<void()> rzuc;
        json szczegoly;  // null: the record has no such key
    } wiersze[] = {
        {"mapa z przyczyną",
         [] {
             throw pelta::zrodla::OsmBlad("Mapa nie odpowiada",
                                          "HTTPError: HTTP Error 400: Bad Request");
         },
         "HTTPError: HTTP Error 400: Bad Request"},
        {"przyczyna z kluczem",
         [] { throw pelta::zrodla::OsmBlad("Mapa nie odpowiada", "Błąd key=tajny-klucz-123"); },
         "Błąd key=***"},
        {"mapa bez przyczyny", [] { throw pelta::zrodla::OsmBlad("Mapa nie odpowiada", ""); },
         nullptr},
        {"inny błąd", [] { throw pelta::RuntimeError("zepsute"); }, nullptr},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        json r = uruchom("szukaj", [&](serwer::Zadanie&, const std::string&) { w.rzuc(); });
        EXPECT_EQ(r["stan"], "błąd");
        // An absent key is compared as null, which is how the rows write "no such key".
        EXPECT_EQ(r.contains("szczegoly") ? r["szczegoly"] : json(), w.szczegoly);
        const std::string opis = r["opis"].get<std::string>();
        // In the journal the cause follows the description in brackets, so a row without a cause
        // expects the description alone.
        const std::string przyczyna =
            w.szczegoly.is_null() ? "" : " (" + w.szczegoly.get<std::string>() + ")";
        EXPECT_EQ(pelta::i18n::tl_zapisany(pelta::i18n::rozwin_zapis(dziennik("szukaj").back())),
                  "błąd: " + opis + przyczyna);
        EXPECT_EQ(opis.find("HTTP"), std::string::npos) << "the description stays as written";
    }
}

// A profile runs one such task at a time. The gate holds the first one, so the second start is
// sure to meet it still running.
TEST_F(Zadania, DrugieCiezkieZadanieProfiluOdmowioneInnyProfilStartuje) {
    Zapora zapora;
    std::string pierwsze = serwer::zadanie(pid, "szukaj", zapora.cialo());
    // The held task does not change, so comparing the list before and after shows that a refused
    // start leaves no record behind.
    auto przed = serwer::zadania();
    try {
        serwer::zadanie(pid, "import", [](serwer::Zadanie&, const std::string&) {});
        ADD_FAILURE() << "no refusal";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(),
                     "Program jeszcze pracuje nad poprzednim zadaniem. Poczekaj, aż się skończy.");
    }
    EXPECT_EQ(serwer::zadania(), przed);

    pelta::profile::utworz("Drugi", "firma-b2b", "pl");
    std::string drugie =
        serwer::zadanie("drugi", "import", [](serwer::Zadanie&, const std::string&) {});
    // This wait ends while the first profile's task is still held at the gate, which shows that
    // the profiles do not block each other.
    serwer::_czekaj_na_koniec(drugie);
    EXPECT_EQ(serwer::_zadanie(drugie)->migawka()["profil"], "drugi");
    zapora.otworz();
    // The third start is in the same profile and would be refused if the first task had not ended
    // yet.
    serwer::_czekaj_na_koniec(pierwsze);

    std::string trzecie =
        serwer::zadanie(pid, "import", [](serwer::Zadanie&, const std::string&) {});
    serwer::_czekaj_na_koniec(trzecie);
    EXPECT_EQ(serwer::_zadanie(trzecie)->migawka()["stan"], "gotowe");
}

// Old records are dropped when a task starts. Of 25 finished tasks the first five go and 20 stay,
// and the running and the new task come on top, 22 records in all.
TEST_F(Zadania, StartZostawiaDwadziesciaOstatnichZakonczonychIBiegnace) {
    std::vector<std::string> zakonczone;
    for (int i = 0; i < 25; ++i) {
        zakonczone.push_back(
            serwer::zadanie(pid, "import", [](serwer::Zadanie&, const std::string&) {}));
        // The next start in this profile would be refused while this task is still running.
        serwer::_czekaj_na_koniec(zakonczone.back());
    }
    // The held task belongs to another profile, so it leaves this one free to start the task that
    // triggers the clean-up.
    pelta::profile::utworz("Inny", "firma-b2b", "pl");
    Zapora zapora;
    std::string biegnace = serwer::zadanie("inny", "szukaj", zapora.cialo());
    std::string nowe = serwer::zadanie(pid, "import", [](serwer::Zadanie&, const std::string&) {});
    std::vector<std::string> ids;
    for (const auto& r : serwer::zadania()) ids.push_back(r["id"].get<std::string>());
    // Skipping the first five of 25 leaves the 20 newest finished tasks, in the order they were
    // started.
    std::vector<std::string> oczekiwane(zakonczone.begin() + 5, zakonczone.end());
    oczekiwane.push_back(biegnace);
    oczekiwane.push_back(nowe);
    EXPECT_EQ(ids, oczekiwane);
    zapora.otworz();
}

// Four threads read the registry while one task writes its record 2,000 times. A reader must see
// the progress and the description from the same write.
TEST_F(Zadania, RekordCzytanyZInnychWatkowBezWyscigu) {
    std::atomic<bool> koniec{false};
    std::string id = serwer::zadanie(pid, "analiza", [&](serwer::Zadanie& z, const std::string&) {
        // All three fields go in one call. Set one by one, a reader could see the new progress
        // beside the old description.
        for (int i = 1; i <= 2000; ++i)
            z.ustaw(json{{"postep", i}, {"z", 2000}, {"opis", "Analiza " + std::to_string(i)}});
    });
    std::vector<std::thread> czytelnicy;
    for (int t = 0; t < 4; ++t)
        czytelnicy.emplace_back([&] {
            // The readers run until the flag is set, which happens only after the task has ended,
            // so they overlap with its whole run.
            while (!koniec) {
                for (const auto& r : serwer::zadania()) {
                    // A snapshot is whole: its description always names its progress.
                    if (r["stan"] == "trwa" && r["postep"] != 0) {
                        EXPECT_EQ(r["opis"], "Analiza " + tekst::str_py(r["postep"]));
                    }
                }
            }
        });
    serwer::_czekaj_na_koniec(id);
    koniec = true;
    // The readers use local variables of this test, so they have to be joined before it returns.
    for (auto& t : czytelnicy) t.join();
    EXPECT_EQ(serwer::_zadanie(id)->migawka()["postep"], 2000);
}

// The store for no id, for an empty id and for the profile's own id must be one object, which the
// addresses compare, not merely equal content.
TEST_F(Zadania, BazaProfiluJednaDlaKazdejFormyIdINieWychodziPozaProfile) {
    auto& a = pelta::baza::baza();
    EXPECT_EQ(&a, &pelta::baza::baza(""));
    EXPECT_EQ(&a, &pelta::baza::baza(pid));
    // The ids cover a step out of the profiles directory, an unknown profile, an absolute path and
    // a capital letter; each must be refused.
    for (const char* zly : {"../x", "nie-ma", "/tmp/x", "Duze"}) {
        SCOPED_TRACE(zly);
        EXPECT_THROW(pelta::baza::baza(zly), ValueError);
    }
    // A refusal must come before anything is created, or a mistyped id would leave an empty
    // profile directory behind.
    EXPECT_FALSE(std::filesystem::exists(dane() / "profile" / "nie-ma"));
    EXPECT_FALSE(std::filesystem::exists(dane() / "x"));
}

TEST_F(Zadania, OpisBleduBezKluczaIZapytaniaAdresu) {
    json u = {{"klucze", {{"google_places", "AIzaSEKRET123"}, {"gemini", ""}}}};
    // The key stands in the message twice, once in the address query and once in plain text, and
    // the two are removed in different ways.
    pelta::RuntimeError e(
        "GET https://places.example/v1/x?key=AIzaSEKRET123&q=1 failed: AIzaSEKRET123");
    std::string o = serwer::opis_bledu_zadania(e, u);
    // The whole query goes, with the harmless q=1 in it, and the key outside the address is
    // replaced by stars.
    EXPECT_EQ(o, "RuntimeError: GET https://places.example/v1/x failed: ***");
}

// --- queue look-ups --------------------------------------------------------------------------

TEST_F(Zadania, NazwaFirmyIKontaktDraftu) {
    auto fid = B().dodaj_firme({{"zrodlo", "lista"}, {"zrodlo_id", "a|"}, {"nazwa", "Alfa"}});
    ASSERT_TRUE(fid);
    EXPECT_EQ(serwer::nazwa_firmy(B(), *fid), json("Alfa"));
    // An unknown company gives no value at all, so a caller can tell it from a stored name.
    EXPECT_FALSE(serwer::nazwa_firmy(B(), 999).has_value());

    auto kid = B().x("INSERT INTO kontakty(firma_id, email) VALUES (?, ?)", {*fid, "a@alfa.pl"});
    EXPECT_EQ(serwer::kontakt_draftu(B(), {{"kontakt_id", kid}})["email"], "a@alfa.pl");
    // A null contact, an id that matches no row and a draft without the field all give an empty
    // object, not an error.
    for (json d : {json{{"kontakt_id", nullptr}}, json{{"kontakt_id", 999}}, json::object()}) {
        json k = serwer::kontakt_draftu(B(), d);
        EXPECT_EQ(k, json::object());
        // The result is changed and then asked for again: the caller must get an object of its
        // own, not a shared empty one that keeps the change.
        k["zmiana"] = 1;
        EXPECT_EQ(serwer::kontakt_draftu(B(), d), json::object());
    }
}

// --- region and circle checks ----------------------------------------------------------------

TEST_F(Zadania, RejestrWlaczonyTylkoDlaPolski) {
    // The register is used when the countries hold "PL" or the mail language is "pl". The country
    // code is compared with its case, a switched-off source wins over both, and a missing source
    // group counts as switched on.
    struct Wiersz {
        const char* nazwa;
        json u;
        bool wynik;
    } wiersze[] = {
        {"PL w krajach", {{"icp", {{"kraje", {"DE", "PL"}}}}}, true},
        {"pl małą literą",
         {{"icp", {{"kraje", {"pl"}}}}, {"firma", {{"jezyk_maili", "de"}}}},
         false},
        {"język maili pl", {{"firma", {{"jezyk_maili", "pl"}}}}, true},
        {"wyłączony", {{"zrodla", {{"ceidg", false}}}, {"icp", {{"kraje", {"PL"}}}}}, false},
        {"bez grupy zrodla", {{"icp", {{"kraje", {"PL"}}}}}, true},
        {"nic", json::object(), false},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(serwer::_ceidg_wlaczone(w.u), w.wynik);
    }
}

TEST_F(Zadania, MiastoZeSrodkaKola) {
    mapy.nominatim(OdpowiedzHttp::json_({{"lat", "52.4"}, {"lon", "16.9"}, {"name", " Poznań "}}));
    // A circle of 0.1 km is too small to name a town, and a value that is not an object is no
    // circle. Neither may send a request, which the count below confirms.
    EXPECT_FALSE(serwer::miasto_z_obszaru(json{{"lat", 52.4}, {"lon", 16.9}, {"km", 0.1}}));
    EXPECT_FALSE(serwer::miasto_z_obszaru("x"));
    EXPECT_EQ(mapy.ile("nominatim"), 0u);
    // The map answers with blanks around the name, and they must be trimmed.
    EXPECT_EQ(serwer::miasto_z_obszaru(json{{"lat", 52.4}, {"lon", 16.9}, {"km", 5}}), "Poznań");
    // The same point is asked again with another answer. Without forgetting the earlier one, the
    // kept town would be returned and the empty answer never seen.
    pelta::zrodla::_geo_reset();
    mapy.nominatim(OdpowiedzHttp::json_(json::array()));
    EXPECT_FALSE(serwer::miasto_z_obszaru(json{{"lat", 52.4}, {"lon", 16.9}, {"km", 5}}));
    pelta::zrodla::_geo_reset();
    // A failing map service gives no town, like an empty answer, and does not end in an exception.
    mapy.nominatim({500, {}, "{}"});
    EXPECT_FALSE(serwer::miasto_z_obszaru(json{{"lat", 52.4}, {"lon", 16.9}, {"km", 5}}));
}

// The circle has a radius of 5 km. An exact point passes at 5.2999 km and fails at 5.31; a point
// that stands only for a town's centre passes at 10.0 km and fails at 10.4.
TEST_F(Zadania, OznaczenieKola) {
    const json kolo = {{"lat", 52.0}, {"lon", 16.0}, {"km", 5.0}};
    // Degrees of latitude for a distance north of the centre on the 12742 km sphere.
    auto na_polnoc = [](double km) { return 52.0 + km / (12742.0 / 2) * 180.0 / M_PI; };
    struct Wiersz {
        const char* nazwa;
        json f;
        const char* klucz;  // the key it gets, or nullptr
    } wiersze[] = {
        {"na granicy marginesu", {{"lat", na_polnoc(5.2999)}, {"lon", 16.0}}, nullptr},
        {"za marginesem", {{"lat", na_polnoc(5.31)}, {"lon", 16.0}}, "poza_obszarem"},
        {"środek miejscowości 5 km dalej",
         {{"lat", na_polnoc(10.0)}, {"lon", 16.0}, {"geo", "miejscowosc"}},
         nullptr},
        {"miejscowość za tolerancją",
         {{"lat", na_polnoc(10.4)}, {"lon", 16.0}, {"geo", "miejscowosc"}},
         "poza_obszarem"},
        {"współrzędne tekstem z adresem",
         {{"lat", "52.0"}, {"lon", "16.0"}, {"adres", "Polna 1"}},
         "do_geo"},
        {"bez punktu i adresu", {{"lat", nullptr}, {"adres", ""}}, nullptr},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        json lista = json::array({w.f});
        // The list is marked in place, so the company is read back from it afterwards.
        serwer::_oznacz_kolo(lista, kolo);
        const json& f = lista[0];
        // The pointer is tested first because a row that expects no mark has a null key, from
        // which no string may be built.
        EXPECT_EQ(f.contains("poza_obszarem"), w.klucz && std::string(w.klucz) == "poza_obszarem");
        EXPECT_EQ(f.contains("do_geo"), w.klucz && std::string(w.klucz) == "do_geo");
        if (f.contains("do_geo")) {
            // The company carries the whole circle with it, so the check can be made later, once
            // its address has been located.
            EXPECT_EQ(f["do_geo"], kolo);
        }
    }
    // The distance in the text is rounded to one decimal, so 12.34 km is shown as 12.3.
    json daleko = json::array({{{"lat", na_polnoc(12.34)}, {"lon", 16.0}}});
    serwer::_oznacz_kolo(daleko, kolo);
    EXPECT_EQ(daleko[0]["poza_obszarem"],
              "poza wybranym obszarem (12.3 km od środka koła, promień 5.0 km)");
}

// A town counts as covered when it has fewer than 50,000 people and the circle's radius is at
// least 3 km. A population of zero or null is taken as unknown and gives false.
TEST_F(Zadania, MaleMiastoPokryteKolem) {
    auto ludnosc = [](json n) {
        return OdpowiedzHttp::json_(json::array({{{"extratags", {{"population", n}}}}}));
    };
    struct Wiersz {
        const char* nazwa;
        OdpowiedzHttp odp;
        double km;
        bool wynik;
    } wiersze[] = {
        {"49999, 3 km", ludnosc(49999), 3, true}, {"50000", ludnosc(50000), 3, false},
        {"2.9 km", ludnosc(1000), 2.9, false},    {"zero", ludnosc(0), 5, false},
        {"nieznana", ludnosc(nullptr), 5, false},
    };
    int n = 0;
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // Each row also uses a new town name, so neither a kept answer nor a kept town can decide
        // the next row.
        pelta::zrodla::_geo_reset();
        mapy.nominatim(w.odp);
        std::string miasto = "Miasto" + std::to_string(n++);
        EXPECT_EQ(serwer::_kolo_obejmuje_miasto(miasto, {{"km", w.km}}), w.wynik);
        // The answer is kept: a second ask sends nothing.
        std::size_t przed = mapy.ile("nominatim");
        // The same question must give the same result from the kept answer, with the request count
        // unchanged.
        EXPECT_EQ(serwer::_kolo_obejmuje_miasto(miasto, {{"km", w.km}}), w.wynik);
        EXPECT_EQ(mapy.ile("nominatim"), przed);
    }
    pelta::zrodla::_geo_reset();
    // When the map fails the size is unknown, so the town is not treated as covered.
    mapy.nominatim({500, {}, "{}"});
    EXPECT_FALSE(serwer::_kolo_obejmuje_miasto("Awaria", {{"km", 5}}));
    pelta::zrodla::_geo_reset();
    mapy.nominatim(ludnosc(1000));
    // Once the kept data is forgotten, the same town is asked about again and the new answer
    // counts.
    EXPECT_TRUE(serwer::_kolo_obejmuje_miasto("Awaria", {{"km", 5}}));
}

TEST_F(Zadania, SprawdzenieAdresowNajwyzejCzterdziesciZapytan) {
    // An empty list returns at once and sends nothing.
    EXPECT_EQ(serwer::sprawdz_adresy(B(), {}), 0);
    EXPECT_EQ(mapy.ile("nominatim"), 0u);
    // Every point is answered with Luboń while every address says Poznań, so each company that is
    // checked must be marked as doubtful.
    mapy.nominatim(OdpowiedzHttp::json_({{"lat", "52.4"}, {"lon", "16.9"}, {"name", "Luboń"}}));
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 50; ++i)
        ids.push_back(*B().dodaj_firme({{"zrodlo", "osm"},
                                        {"zrodlo_id", std::to_string(i)},
                                        {"nazwa", "Firma " + std::to_string(i)},
                                        {"adres", "Polna 1, 61-001 Poznań"},
                                        {"lat", 52.4},
                                        {"lon", 16.9}}));
    // The first id is given twice, and the repeat must not break the limit or the marks.
    ids.push_back(ids[0]);
    // One call handles at most 40: the first 40 companies get a map town and a mark, and the last
    // 10 keep null for both and can be checked later.
    EXPECT_EQ(serwer::sprawdz_adresy(B(), ids), 40);
    auto w = B().q("SELECT miasto_geo, adres_niepewny FROM firmy ORDER BY id");
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(w[i]["miasto_geo"], i < 40 ? json("Luboń") : json());
        if (i < 40) {
            EXPECT_EQ(w[i]["adres_niepewny"],
                      "adres z innego miasta niż lokalizacja firmy (adres: Poznań, mapa: Luboń)");
        }
    }
    // The region matches the address town: nothing is looked at, old flags stay.
    EXPECT_EQ(serwer::sprawdz_adresy(B(), ids, "Poznań"), 0);
    EXPECT_FALSE(B().q("SELECT adres_niepewny FROM firmy WHERE id=?", {ids[0]})[0]["adres_niepewny"]
                     .is_null());
    // A stored point town needs no lookup; a company of that town with the postcode clears it.
    B().x("UPDATE firmy SET miasto_geo='Poznań' WHERE id=?", {ids[1]});
    std::size_t przed = mapy.ile("nominatim");
    // The region differs from the address town, so the company is looked at. Its stored map town
    // now equals the address town, so the mark goes without a new request.
    EXPECT_EQ(serwer::sprawdz_adresy(B(), {ids[1]}, "Luboń"), 0);
    EXPECT_EQ(mapy.ile("nominatim"), przed);
    EXPECT_TRUE(B().q("SELECT adres_niepewny FROM firmy WHERE id=?", {ids[1]})[0]["adres_niepewny"]
                    .is_null());
}

TEST_F(Zadania, BezCzekajacychNaGeoIDlugieListyId) {
    EXPECT_TRUE(serwer::bez_czekajacych_na_geo(B(), {}).empty());
    auto a = *B().dodaj_firme({{"zrodlo", "osm"}, {"zrodlo_id", "a"}, {"nazwa", "Alfa"}});
    // The circle stored in do_geo marks this company as waiting for its address to be located, so
    // it has to be held back.
    auto b = *B().dodaj_firme({{"zrodlo", "osm"},
                               {"zrodlo_id", "b"},
                               {"nazwa", "Beta"},
                               {"adres", "Polna 1"},
                               {"do_geo", {{"lat", 52.0}, {"lon", 16.0}, {"km", 5.0}}}});
    // Only waiting companies are removed. The order and the repeats of the others stay, so a, b,
    // a, b becomes a, a.
    EXPECT_EQ(serwer::bez_czekajacych_na_geo(B(), {a, b, a, b}), (std::vector<std::int64_t>{a, a}));
    // More ids than one statement may bind.
    std::vector<std::int64_t> dlugie;
    // Even positions hold the company that is not waiting, so exactly half of the 40,000 ids must
    // remain.
    for (std::int64_t i = 0; i < 40000; ++i) dlugie.push_back(i % 2 ? b : a);
    auto w = serwer::bez_czekajacych_na_geo(B(), dlugie);
    EXPECT_EQ(w.size(), 20000u);
    // The long list must pass through the address check as well, where neither company has both an
    // address and a stored point to compare.
    EXPECT_EQ(serwer::sprawdz_adresy(B(), dlugie), 0);
}

// The used number is the limit less what remains: 500.7 is cut to 500 and the text "20" read as
// 20, giving 480. More remaining than the limit gives 0, not -20.
TEST_F(Zadania, LicznikiFirmZRejestru) {
    struct Wiersz {
        const char* nazwa;
        json stan;
        // The first number is the limit and the second the used count. No value means that nothing
        // may be written.
        std::optional<std::pair<long long, long long>> zapis;
    } wiersze[] = {
        {"więcej zostało niż limit", {{"limit_firm", 100}, {"pozostalo_firm", 120}}, {{100, 0}}},
        {"zwykle", {{"limit_firm", 500.7}, {"pozostalo_firm", "20"}}, {{500, 480}}},
        {"bez pozostalo", {{"limit_firm", 100}}, std::nullopt},
        {"null", {{"limit_firm", 100}, {"pozostalo_firm", nullptr}}, std::nullopt},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // Counters left by an earlier row would spoil the check that an incomplete answer writes
        // no row.
        B().x("DELETE FROM licznik");
        serwer::_zapisz_licznik_ceidg(B(), w.stan);
        if (w.zapis) {
            EXPECT_EQ(B().zuzycie("ceidg_firmy_limit"), w.zapis->first);
            EXPECT_EQ(B().zuzycie("ceidg_firmy_uzyte"), w.zapis->second);
        } else {
            EXPECT_TRUE(B().q("SELECT * FROM licznik").empty());
        }
    }
    // Text that is not a number is an error, unlike a missing or null field, which is passed over.
    EXPECT_THROW(serwer::_zapisz_licznik_ceidg(B(), {{"limit_firm", "x"}, {"pozostalo_firm", 1}}),
                 ValueError);
}

// --- list import -----------------------------------------------------------------------------

TEST_F(Zadania, ImportDziesieciuTysiecyWierszyCsv) {
    // Every row has a town and a mailbox, but only the odd ones a website, so both ways of forming
    // the source id occur.
    std::string csv = "Firma;Miasto;WWW;E-mail\n";
    for (int i = 0; i < 10000; ++i) {
        std::string n = std::to_string(i);
        csv += "Firma " + n + ";Poznań;" + (i % 2 ? "https://firma" + n + ".pl" : "") + ";biuro@f" +
               n + ".pl\n";
    }
    json r = uruchom(
        "import", [csv](serwer::Zadanie& z, const std::string& p) { serwer::_import(z, p, csv); });
    ASSERT_EQ(r["stan"], "gotowe") << r["opis"];
    EXPECT_EQ(r["opis"], "Wczytano 10000, nowych 10000");
    EXPECT_EQ(dziennik("import"), (std::vector<json>{"Import listy (10000 wierszy) rozpoczęty",
                                                     "gotowe: Wczytano 10000, nowych 10000"}));
    auto a = analizy();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].pid, pid);
    // All new companies are handed to the analysis in one call, in the order they were stored.
    ASSERT_EQ(a[0].ids.size(), 10000u);
    auto w =
        B().q("SELECT id, zrodlo, zrodlo_id, nazwa, miasto, www, zapytanie FROM firmy ORDER BY id");
    ASSERT_EQ(w.size(), 10000u);
    EXPECT_EQ(a[0].ids.front(), w.front()["id"]);
    // Without a website the source id is the name and the town joined by a bar; with one it is the
    // website's address. This id is what makes a repeated row recognisable.
    EXPECT_EQ(w[0]["zrodlo_id"], "Firma 0|Poznań");
    EXPECT_EQ(w[1]["zrodlo_id"], "https://firma1.pl");
    EXPECT_EQ(w[1]["zapytanie"], "lista");
    EXPECT_EQ(w[1]["zrodlo"], "lista");
    // The mailboxes in the list do not become contacts during the import.
    EXPECT_TRUE(B().q("SELECT * FROM kontakty").empty());

    // The same list again after the analysis (here recorded, so done by hand): every row is
    // known and analysed, nothing is handed on.
    B().x("UPDATE firmy SET status='analizowana'");
    r = uruchom("import",
                [csv](serwer::Zadanie& z, const std::string& p) { serwer::_import(z, p, csv); });
    EXPECT_EQ(r["opis"], "Wczytano 10000, nowych 0");
    // The count is still the one from the first import, so the second one handed nothing on.
    EXPECT_EQ(analizy().size(), 1u);
}

// An import of 2,000 rows killed after its 500th row is stored, and killed during the analysis
// once every row is stored (a hook on the data store ends the process there). The start on the
// same data closes the import in the journal, which the journal view and the panel state show in
// every panel language; reading the list again gives each company once and none left "nowa".
TEST_F(Zadania, PrzerwanyImportNazwanyPoStarcieIDokonczonyPonownie) {
#if defined(__SANITIZE_THREAD__)
    // The child of a threaded process starts threads of its own, which the thread sanitizer
    // cannot follow; the normal and the address-sanitizer runs show this.
    GTEST_SKIP() << "a forked child of a threaded process under the thread sanitizer";
#endif
    // The recorder that stands in for the analysis is taken out, since the second row needs the
    // real one to run and be killed.
    serwer::_ustaw_analize({});
    std::string lista;
    for (int i = 0; i < 2000; ++i) lista += "Firma " + std::to_string(i) + ";Poznań\n";
    // The process ends just before the numbered run of the given statement. Stopping before the
    // 501st insert leaves 500 companies; stopping at the 300th analysis update leaves all 2,000
    // stored.
    const struct Wiersz {
        const char* nazwa;
        const char* polecenie;
        int ktore;
        long long zapisane;
    } wiersze[] = {
        {"after the 500th row", "INSERT INTO firmy(", 501, 500},
        {"during the analysis", "UPDATE firmy SET analiza=?, ocena=?", 300, 2000},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        for (const char* t : {"kontakty", "firmy", "dziennik"})
            B().x(std::string("DELETE FROM ") + t);
        // The open stores are let go before the fork, so the child opens its own and does not
        // share a handle with this process.
        pelta::baza::_zapomnij_bazy();
        // The child must really have been killed at the hook; if it ended by itself, the checks
        // below would prove nothing about an interruption.
        ASSERT_TRUE(zabity_przed(w.polecenie, w.ktore, [&] {
            uruchom("import", [&](serwer::Zadanie& z, const std::string& p) {
                serwer::_import(z, p, lista);
            });
        }));
        EXPECT_EQ(B().ile("SELECT count(*) n FROM firmy"), w.zapisane);
        // The line written at the start is there and no closing line, which is the sign by which
        // the next start finds the interrupted import.
        EXPECT_EQ(dziennik("import"), std::vector<json>{"Import listy (2000 wierszy) rozpoczęty"});

        // The start: twice, as a second start must not close the import again.
        pelta::baza::_zapomnij_bazy();
        serwer::zamknij_przerwane_zadania();
        serwer::zamknij_przerwane_zadania();
        // Two starts add one closing line to the opening one; a third line would mean the import
        // was closed again.
        ASSERT_EQ(dziennik("import").size(), 2u);
        // The sentence names the length of the list and the companies actually stored, 500 of
        // 2,000 in the first row.
        const json pola = {{"n", 2000}, {"gotowe", w.zapisane}};
        const std::string polski = pelta::i18n::tl_pl(
            "Import listy ({n} wierszy) został przerwany (zapisane firmy: {gotowe}); wczytaj "
            "listę jeszcze raz, by dokończyć: zapisane firmy się nie powtórzą, a te bez analizy "
            "zostaną przeanalizowane",
            pola);
        for (const char* jezyk : pelta::i18n::JEZYKI) {
            SCOPED_TRACE(jezyk);
            pelta::i18n::ustaw(std::string_view(jezyk));
            const std::string zdanie = pelta::i18n::tl(
                "Import listy ({n} wierszy) został przerwany (zapisane firmy: {gotowe}); wczytaj "
                "listę jeszcze raz, by dokończyć: zapisane firmy się nie powtórzą, a te bez "
                "analizy zostaną przeanalizowane",
                pola);
            // The thread goes back to Polish before the requests, so a translated answer can only
            // come from the language given with the request.
            pelta::i18n::ustaw(std::string_view("pl"));
            // Only the Polish sentence may equal the Polish one, so a language without a
            // translation, which would fall back to it, fails here.
            EXPECT_EQ(zdanie == polski, std::string_view(jezyk) == "pl") << zdanie;
            EXPECT_NE(zdanie.find("2000"), std::string::npos) << zdanie;
            const json linie = json::parse(
                pelta::testy::zadanie_serwera("GET", "/api/dziennik", "", true, 8799, jezyk).cialo);
            // The journal view adds its own opening before the sentence, so only the end of the
            // first line is compared.
            EXPECT_TRUE(pelta::tekst::konczy(linie.at(0)["opis"].get<std::string>(), ": " + zdanie))
                << linie.at(0)["opis"];
            const json panel = json::parse(
                pelta::testy::zadanie_serwera("GET", "/api/stan", "", true, 8799, jezyk).cialo);
            // The panel must show the interrupted import as a failed task although the process
            // that ran it is gone.
            ASSERT_FALSE(panel["zadania"].empty()) << panel["zadania"];
            const json& z = panel["zadania"][0];
            EXPECT_EQ(z["typ"], "import");
            EXPECT_EQ(z["stan"], "błąd");
            EXPECT_TRUE(pelta::tekst::konczy(z["opis"].get<std::string>(), " · " + zdanie))
                << z["opis"];
        }

        // In the first row this import adds the missing 1,500 companies. In the second it adds
        // none, but has to analyse those the kill left without an analysis.
        const json r = uruchom("import", [&](serwer::Zadanie& z, const std::string& p) {
            serwer::_import(z, p, lista);
        });
        ASSERT_EQ(r["stan"], "gotowe") << r["opis"];
        EXPECT_EQ(B().ile("SELECT count(*) n FROM firmy"), 2000);
        // As many different names as rows means that no company was stored twice.
        EXPECT_EQ(B().ile("SELECT count(DISTINCT nazwa) n FROM firmy"), 2000);
        EXPECT_EQ(B().ile("SELECT count(*) n FROM firmy WHERE status='nowa'"), 0);
        // The finished repeat would otherwise stand in the registry when the next row looks at the
        // first task of the panel.
        serwer::_wyczysc_zadania();
    }
}

TEST_F(Zadania, ImportWolnejListy) {
    // The list has no header and holds a blank line and a repeated "Beta": five lines, of which
    // three become companies.
    std::string lista = "Alfa; Poznań\nBeta\nGamma; www.gamma.pl; biuro@gamma.pl\n\nBeta\n";
    json r = uruchom("import", [lista](serwer::Zadanie& z, const std::string& p) {
        serwer::_import(z, p, lista);
    });
    EXPECT_EQ(r["opis"], "Wczytano 3, nowych 3");
    auto w = B().q("SELECT zrodlo_id, nazwa, miasto, www FROM firmy ORDER BY id");
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0]["zrodlo_id"], "Alfa|Poznań");
    EXPECT_EQ(w[1]["zrodlo_id"], "Beta|");
    EXPECT_EQ(w[2]["zrodlo_id"], "https://www.gamma.pl");
    ASSERT_EQ(analizy().size(), 1u);
    EXPECT_EQ(analizy()[0].ids.size(), 3u);

    r = uruchom("import",
                [](serwer::Zadanie& z, const std::string& p) { serwer::_import(z, p, ""); });
    EXPECT_EQ(r["stan"], "gotowe");
    EXPECT_EQ(r["opis"], "Wczytano 0, nowych 0");
    EXPECT_EQ(analizy().size(), 1u);
}

// --- routes ----------------------------------------------------------------------------------

class TrasyZadan : public Zadania {
  protected:
    // Sends the request through the server's own handling, so routing and the reading of the body
    // are tested along with the task.
    serwer::Wynik post(const std::string& cel, const std::string& cialo) {
        return pelta::testy::zadanie_serwera("POST", cel, cialo);
    }
    // Checks that the answer holds the task id and nothing else, then waits for the task, so the
    // caller reads a finished record.
    std::string id_zadania(const serwer::Wynik& w) {
        json o = json::parse(w.cialo);
        EXPECT_EQ(o.size(), 1u);
        std::string id = o.value("zadanie", "");
        serwer::_czekaj_na_koniec(id);
        return id;
    }
};

// The rows build on each other: the second finds "Alfa" from the first already stored, so of its
// two companies one is new. JSON without a "csv" field, object or array, is an empty list and is
// not read as plain text.
TEST_F(TrasyZadan, ImportPrzyjmujeTekstAlboPoleCsv) {
    struct Wiersz {
        const char* cialo;
        const char* opis;
    } wiersze[] = {
        {"Alfa; Poznań\nBeta", "Wczytano 2, nowych 2"},
        {R"({"csv": "Gamma\nAlfa; Poznań"})", "Wczytano 2, nowych 1"},
        {R"({"inne": 1})", "Wczytano 0, nowych 0"},
        {R"(["Delta"])", "Wczytano 0, nowych 0"},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.cialo);
        auto wynik = post("/api/import", w.cialo);
        ASSERT_EQ(wynik.status, 200) << wynik.cialo;
        std::string id = id_zadania(wynik);
        json r = serwer::_zadanie(id)->migawka();
        EXPECT_EQ(r["typ"], "import");
        EXPECT_EQ(r["opis"], w.opis);
    }
}

// A list posted as the panel posts it, with a NUL and other control characters inside names:
// every company is stored under its whole name, each control character one blank.
TEST_F(TrasyZadan, ImportZachowujeCalaNazweZeZnakamiSterujacymi) {
    const auto wynik =
        post("/api/import",
             R"({"csv": "Firma\u0000Nul;Pozna\u0144\nStal\u001bBud\u0085ex\u007f;Opole"})");
    ASSERT_EQ(wynik.status, 200) << wynik.cialo;
    id_zadania(wynik);
    // The character U+0085 ends a line here, so "ex" becomes a company of its own, while the
    // trailing U+007F turns into a blank and is trimmed.
    EXPECT_EQ(nazwy_firm(), (std::vector<std::string>{"Firma Nul", "Stal Bud", "ex"}));
}

TEST_F(TrasyZadan, SzukajStartujeZadanieZCalymCialem) {
    // No source matches this name, so the task ends well with nothing found and the test needs no
    // answers from outside.
    auto w = post("/api/szukaj", R"({"zrodlo": "nic", "analizuj": false})");
    ASSERT_EQ(w.status, 200) << w.cialo;
    json r = serwer::_zadanie(id_zadania(w))->migawka();
    EXPECT_EQ(r["typ"], "szukaj");
    EXPECT_EQ(r["stan"], "gotowe");
    EXPECT_EQ(r["opis"], "Znaleziono 0, nowych 0 (duplikaty po domenie pominięte)");

    Zapora zapora;
    // The held task makes the next search start meet a busy profile, and the refusal must reach
    // the panel as status 400 with the sentence in "blad".
    std::string biegnace = serwer::zadanie(pid, "analiza", zapora.cialo());
    w = post("/api/szukaj", "{}");
    EXPECT_EQ(w.status, 400);
    EXPECT_EQ(
        w.cialo,
        R"({"blad": "Program jeszcze pracuje nad poprzednim zadaniem. Poczekaj, aż się skończy."})");
    zapora.otworz();
}

// --- landed clients ------------------------------------------------------------------------------

TEST_F(Zadania, KoloRejestruZLiczbaPonizejZeraNiePrzerywaProgramu) {
    // The backend always offers one company, so a result that is not empty would show that the
    // limit was ignored.
    zaplecze.domyslnie([](const atrapa::Zadanie&) {
        return atrapa::Odp{200,
                           tekst::dumps(json{{"firmy", {rejestr("1", "Alfa")}}, {"razem", 1}})};
    });
    // Zero and negative limits ask for nothing, both in the circle search and in the search by
    // town, and must end in an empty list without an exception.
    for (long maks : {0L, -1L, -20000L}) {
        SCOPED_TRACE(maks);
        json stan = json::object();
        json w = pelta::zrodla::ceidg_kolo({{"lat", 52.4}, {"lon", 16.9}, {"km", 5}}, {"4322Z"},
                                           maks, {}, &stan);
        EXPECT_TRUE(w.empty());
        pelta::zrodla::ParametryCeidg p;
        p.miasto = "Poznań";
        p.pkd = {"4322Z"};
        p.maks = maks;
        EXPECT_TRUE(pelta::zrodla::ceidg(p).empty());
    }
}

TEST_F(Zadania, ZlyTypWOdpowiedziToBladZrodla) {
    json miejsca = json::array({miejsce("p1", "Alfa", "Polna 1, 61-001 Poznań")});
    // The latitude is sent as text where the source expects a number; the circle given below makes
    // the position matter.
    miejsca[0]["location"]["latitude"] = "52.4";
    mapy.places(places_odp(miejsca));
    try {
        pelta::zrodla::places("x", "k", 10, {}, "pl",
                              json{{"lat", 52.4}, {"lon", 16.9}, {"km", 5}});
        ADD_FAILURE() << "no error";
    } catch (const pelta::Blad& e) {
        // The wrong type is reported as a bad answer that names the service, not as the JSON
        // library's own type error.
        EXPECT_EQ(pelta::opis_bledu(e),
                  "RuntimeError: Nieprawidłowa odpowiedź usługi Google Places");
    }
}

}  // namespace
