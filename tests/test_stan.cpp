// The panel's state document and the wizard's threshold example, on a real data store with the
// task registry, the journal, the cached quota and the update source as they are after a start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelta/badania.hpp"
#include "pelta/baza.hpp"
#include "pelta/gemini.hpp"
#include "pelta/i18n.hpp"
#include "pelta/konta.hpp"
#include "pelta/pelta.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/http.hpp"
#include "pelta/serwer/stan.hpp"
#include "pelta/serwer/zadania.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wzbogacanie.hpp"
#include "tests/zadanie_serwera.hpp"
#include "tests/zaplecze_srodowisko.hpp"

namespace pelta::serwer {
namespace {

// Fixture with a real data store for one profile and short helpers that insert firms, contacts,
// drafts and finished tasks. The panel's state is then read from what they left behind.
class StanPanelu : public zaplecze_test::Zaplecze {
  protected:
    void SetUp() override {
        // The base goes first, because the active profile read at the end depends on the
        // environment it sets up.
        Zaplecze::SetUp();
        profile::_ustaw_pliki_programu({});
        i18n::_ustaw_plik_slownika(VALMO_SLOWNIK);
        // The task registry and the update source outlive a single test, so both are cleared here
        // and again in TearDown; a leftover task would otherwise show up in another test's state.
        _wyczysc_zadania();
        _ustaw_zrodlo_aktualizacji({});
        pid = profile::aktywny();
    }
    void TearDown() override {
        _wyczysc_zadania();
        _ustaw_zrodlo_aktualizacji({});
        // Several tests switch the language. It goes back to Polish while the dictionary file is
        // still set, and the base is taken down last.
        i18n::ustaw(std::string_view("pl"));
        i18n::_ustaw_plik_slownika("");
        Zaplecze::TearDown();
    }

    // Asks for the store of the test's own profile at each use, so it stays the same one even
    // while another profile is active.
    baza::Baza& B() { return baza::baza(pid); }

    // Returns the new row's id, which the helpers below take as fid. The score is JSON so that a
    // firm without a score can be stored as null.
    std::int64_t firma(const char* nazwa, json ocena, const char* status = "nowa",
                       json analiza = nullptr) {
        return B().x("INSERT INTO firmy(nazwa, ocena, status, analiza) VALUES (?,?,?,?)",
                     {nazwa, ocena, status, analiza});
    }
    void kontakt(std::int64_t fid, const char* email) {
        B().x("INSERT INTO kontakty(firma_id, email) VALUES (?,?)", {fid, email});
    }
    // plan and wyslano are the planned and the sent time as text, or null when the draft has none.
    void draft(std::int64_t fid, const char* status, json plan = nullptr, json wyslano = nullptr) {
        B().x("INSERT INTO drafty(firma_id, status, plan, wyslano) VALUES (?,?,?,?)",
              {fid, status, plan, wyslano});
    }
    // A finished task of type typ registered for the active profile, with the body's keys.
    std::string zadanie_gotowe(const char* typ, json klucze = json::object()) {
        // Uses the profile active at the moment of the call, not pid, which lets a test register a
        // task for another profile by switching first. The keys are captured by value, since the
        // body is run by the registry.
        std::string id = zadanie(profile::aktywny(), typ, [klucze](Zadanie& z, const std::string&) {
            if (!klucze.empty()) z.ustaw(klucze);
        });
        // Waits for the end, so that the state read afterwards shows the task as finished and not
        // as still running.
        _czekaj_na_koniec(id);
        return id;
    }
    // Takes the registry back to its state after a start, keeping the journal.
    void restart() { _wyczysc_zadania(); }

    std::string pid;
};

// Lists the keys in the document's own order, so comparing the result checks the order as well as
// the presence.
std::vector<std::string> klucze(const json& j) {
    std::vector<std::string> k;
    for (const auto& [n, _] : j.items()) k.push_back(n);
    return k;
}

TEST_F(StanPanelu, DwadziesciaDziewiecKluczyWKolejnosciZDanymiWKazdejTabeli) {
    // The values are chosen so that the yes-or-no answers of the state come out true: company,
    // mailbox and recipients are filled in, the mailbox has a check time and a key is stored.
    ustawienia::zapisz(
        json{{"profil", {{"nazwa", "Piekarnie Nowak"}}},
             {"tryb_testowy", false},
             {"firma", {{"nazwa", "Nowak"}, {"adres", "Rynek 1, Kraków"}, {"oferta", "chleb"}}},
             {"nadawca", {{"email", "jan@nowak.pl"}, {"smtp_sprawdzono", "2023-11-01T10:00:00"}}},
             {"odbiorcy", {{"wlasne", "piekarnie"}, {"region", "Kraków"}}},
             {"klucze", {{"google_places", "tajny-klucz"}}},
             {"limity", {{"maili_dziennie", 7}, {"places_miesiecznie", 500}}},
             {"research", {{"tryb", "auto"}, {"dziennie", 50}}}},
        pid);
    // Four firms, two of them analysed. The scores 80 and 50 count as good below; 20 and the
    // missing score do not.
    auto a = firma("Alfa", 80, "analizowana", "{}");
    auto b = firma("Beta", 50, "analizowana", "{}");
    auto c = firma("Gamma", 20);
    firma("Delta", nullptr, "odrzucona");
    kontakt(a, "biuro@alfa.pl");
    kontakt(b, "biuro@beta.pl");
    draft(a, "do_akceptacji");
    draft(b, "do_akceptacji");
    // The later date is inserted first on purpose. The next planned mail must be the earliest
    // time, 15 November, and not the first row found.
    draft(a, "zaplanowany", "2023-11-16T09:00:00");
    draft(b, "zaplanowany", "2023-11-15T10:00:00");
    draft(c, "do_druku");
    // One mail sent today, one on an earlier day and one test mail from today. The real and the
    // test count for today must each be 1, so neither the date nor the status may be ignored.
    draft(a, "wyslany", nullptr, baza::dzis() + "T08:00:00");
    draft(b, "wyslany", nullptr, "2023-11-13T08:00:00");
    draft(c, "wyslany_test", nullptr, baza::dzis() + "T09:00:00");
    draft(c, "odrzucony");
    // The used count of 7 comes from this counter, while the daily mail limit of 7 comes from the
    // settings; the equal numbers have different sources.
    B().licz("places", 7);
    for (int i = 0; i < 3; ++i) badania::_licz(B());
    auto s = B().nowe_szukanie();
    // The search holds Alfa and Gamma, so its own count is 2 while the whole store has 4 firms.
    B().x("INSERT INTO szukania_firmy VALUES (?,?),(?,?)", {s, a, s, c});
    // A cached address and an exclusion fill two more tables; the counts expected below do not
    // include them.
    B().x("INSERT INTO geocache(klucz, lat, lon) VALUES ('rynek 1', 50.06, 19.94)");
    B().x("INSERT INTO wykluczenia(wartosc, powod) VALUES ('spam.pl', 'reczne')");
    serwer.dodaj("/v1/ai/saldo", 200,
                 R"({"wiadomosci": {"limit": 100, "uzyte": 40, "zostalo": 60}})");
    // Fetches the quota from the fake backend and keeps it, so the state can show it later. The
    // assertion stops the test here if the quota was not read.
    ASSERT_TRUE(gemini::saldo(true));
    zadanie_gotowe("szukaj");

    json d = stan(pid);
    EXPECT_EQ(klucze(d), (std::vector<std::string>{"wersja",
                                                   "profil",
                                                   "tryb_testowy",
                                                   "ostrzegaj_o_zgodzie",
                                                   "wyglad",
                                                   "firmy",
                                                   "analizowane",
                                                   "dobre",
                                                   "do_akceptacji",
                                                   "kolejka_miala",
                                                   "zaplanowane",
                                                   "nastepny",
                                                   "listy_do_druku",
                                                   "wyslane_dzis",
                                                   "testowe_dzis",
                                                   "limit_dzienny",
                                                   "places_zuzyte",
                                                   "places_limit",
                                                   "klucz_places",
                                                   "klucz_gemini",
                                                   "profil_uzupelniony",
                                                   "kreator",
                                                   "research",
                                                   "wzbogacanie",
                                                   "bez_kontaktu",
                                                   "szukanie",
                                                   "wiadomosci",
                                                   "ai_kod",
                                                   "aktualizacja",
                                                   "zadania"}));
    // Reads the settings back with their defaults filled in, so values the test never set, such as
    // the look and the type, are compared with whatever the defaults are.
    json u = ustawienia::wczytaj(pid);
    EXPECT_EQ(d["wersja"], WERSJA);
    EXPECT_EQ(d["profil"], (json{{"id", pid}, {"nazwa", "Piekarnie Nowak"}, {"typ", u["typ"]}}));
    EXPECT_EQ(klucze(d["profil"]["typ"]), (std::vector<std::string>{"odbiorcy", "nadawca", "cel"}));
    EXPECT_EQ(d["tryb_testowy"], false);
    EXPECT_EQ(d["ostrzegaj_o_zgodzie"], false);
    EXPECT_EQ(d["wyglad"], u["wyglad"]);
    struct Licznik {
        const char* klucz;
        json wartosc;
    };
    const Licznik liczniki[] = {{"firmy", 4},
                                {"analizowane", 2},
                                {"dobre", 2},
                                {"do_akceptacji", 2},
                                {"kolejka_miala", true},
                                {"zaplanowane", 2},
                                {"nastepny", "2023-11-15T10:00:00"},
                                {"listy_do_druku", 1},
                                {"wyslane_dzis", 1},
                                {"testowe_dzis", 1},
                                {"limit_dzienny", 7},
                                {"places_zuzyte", 7},
                                {"places_limit", 500},
                                {"klucz_places", true},
                                {"klucz_gemini", true},
                                {"profil_uzupelniony", true}};
    for (const auto& l : liczniki) {
        SCOPED_TRACE(l.klucz);
        EXPECT_EQ(d[l.klucz], l.wartosc);
    }
    EXPECT_EQ(
        d["kreator"],
        (json{{"firma", true}, {"poczta", true}, {"poczta_sprawdzona", true}, {"odbiorcy", true}}));
    EXPECT_EQ(d["research"], (json{{"tryb", "auto"}, {"dzis", 3}, {"limit", 50}}));
    // The expected figures come from the functions that own them, called on the same store and
    // settings. The test thus checks that the state passes them on, not how they are counted.
    json pasek = wzbogacanie::pasek(pid, B(), u);
    EXPECT_EQ(d["wzbogacanie"], pasek);
    // Firms without a contact are not a figure of their own but the total less those with one.
    EXPECT_EQ(d["bez_kontaktu"],
              pasek["razem"].get<long long>() - pasek["z_kontaktem"].get<long long>());
    // With the search given, the statistics cover its firms and not the whole store.
    json st = wzbogacanie::statystyki(B(), std::nullopt, u, s);
    EXPECT_EQ(d["szukanie"], (json{{"id", s},
                                   {"firmy", 2},
                                   {"z_kontaktem", st["z_kontaktem"]},
                                   {"gotowe", st["gotowe"]},
                                   {"czeka", st["czeka"]}}));
    EXPECT_EQ(d["wiadomosci"], (json{{"limit", 100}, {"uzyte", 40}, {"zostalo", 60}}));
    EXPECT_EQ(d["aktualizacja"], nullptr);
    ASSERT_EQ(d["zadania"].size(), 1u);
    EXPECT_EQ(d["zadania"][0]["typ"], "szukaj");
    EXPECT_EQ(d["zadania"][0]["stan"], "gotowe");
    // The state only says whether a key is set. Searching the whole serialised document also
    // catches the key turning up under an unexpected name.
    EXPECT_EQ(tekst::dumps(d).find("tajny-klucz"), std::string::npos);
}

TEST_F(StanPanelu, SwiezyProfilBezSzukaniaKwotyIKolejki) {
    json d = stan(pid);
    // A new profile gives the same set of keys: what is missing appears as null, empty, false or
    // zero, and no key is left out.
    ASSERT_EQ(d.size(), 30u);
    EXPECT_EQ(d["szukanie"], nullptr);
    EXPECT_EQ(d["wiadomosci"], nullptr);
    EXPECT_EQ(d["ai_kod"], "");
    EXPECT_EQ(d["kolejka_miala"], false);
    EXPECT_EQ(d["nastepny"], nullptr);
    EXPECT_EQ(d["zadania"], json::array());
    EXPECT_EQ(d["klucz_places"], false);
    // With no firms at all, the subtraction of those with a contact gives 0.
    EXPECT_EQ(d["bez_kontaktu"], 0);
}

// The code a refusal of AI work would carry now (as the 402 answer names it), after each kind of
// backend refusal; a block that ran out, and a model error, name nothing.
TEST_F(StanPanelu, KodAiToKodOdmowyWMocy) {
    struct Wiersz {
        const char* nazwa;
        int status;
        const char* cialo;
        double po;  // seconds waited after the refusal
        const char* kod;
    };
    // The first two refusals carry their own code. A 402 with an empty body has none, so the
    // general limit_ai stands in. The same limit and ceiling are shown again after 300 s and 3600
    // s, when they no longer apply.
    const Wiersz wiersze[] = {
        {"pack, no quota record", 402, R"({"kod": "pakiet_wiadomosci"})", 0, "pakiet_wiadomosci"},
        {"limit with its code", 402, R"({"kod": "limit_dzienny", "blad": "x"})", 0,
         "limit_dzienny"},
        {"limit without a code", 402, "", 0, "limit_ai"},
        {"limit ran out", 402, R"({"kod": "limit_dzienny"})", 300, ""},
        {"ceiling", 429, R"({"kod": "ai_sufit"})", 0, "ai_sufit"},
        {"ceiling ran out", 429, R"({"kod": "ai_sufit"})", 3600, ""},
        {"a model error", 400, R"({"blad": "zle"})", 0, ""},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // Forgets the refusal of the row before, which would otherwise still be in force and
        // decide this row's result.
        gemini::_zeruj_stan();
        serwer.dodaj("/v1/ai", w.status, w.cialo);
        // The block is created the real way, by a request that the fake backend refuses, and not
        // by setting it directly.
        EXPECT_THROW(gemini::_post("/v1/ai", json::object()), gemini::GeminiBlad);
        // Moves the test's clock instead of sleeping, so a wait of an hour costs nothing.
        przesun(w.po);
        EXPECT_EQ(stan(pid)["ai_kod"], w.kod);
    }
}

// Tells the flag apart from the counts: one rejected draft is enough for the queue to have had
// something, while each of the counts stays at 0.
TEST_F(StanPanelu, KolejkaZSamymiOdrzuconymiMialaPozycje) {
    auto f = firma("Alfa", 10);
    draft(f, "odrzucony");
    json d = stan(pid);
    EXPECT_EQ(d["kolejka_miala"], true);
    for (const char* k :
         {"do_akceptacji", "zaplanowane", "listy_do_druku", "wyslane_dzis", "testowe_dzis"}) {
        SCOPED_TRACE(k);
        EXPECT_EQ(d[k], 0);
    }
}

TEST_F(StanPanelu, KreatorINazwaProfilu) {
    struct Wiersz {
        const char* nazwa;
        json ustawienia;
        json kreator;
        bool uzupelniony;
    };
    // Test mode completes the mail step without a check, but the checked flag stays false.
    // Industries without a region do not complete the recipients. In the last row the empty offer
    // keeps the company step open, yet the profile counts as filled in.
    const Wiersz wiersze[] = {
        {"tryb testowy bez sprawdzenia poczty",
         {{"tryb_testowy", true}, {"nadawca", {{"smtp_sprawdzono", ""}}}},
         {{"firma", false}, {"poczta", true}, {"poczta_sprawdzona", false}, {"odbiorcy", false}},
         false},
        {"bez trybu testowego i bez sprawdzenia",
         {{"tryb_testowy", false}},
         {{"firma", false}, {"poczta", false}, {"poczta_sprawdzona", false}, {"odbiorcy", false}},
         false},
        {"branze bez regionu",
         {{"tryb_testowy", false}, {"odbiorcy", {{"wlasne", "piekarnie"}, {"region", ""}}}},
         {{"firma", false}, {"poczta", false}, {"poczta_sprawdzona", false}, {"odbiorcy", false}},
         false},
        {"firma bez oferty, profil uzupelniony",
         {{"tryb_testowy", false},
          {"firma", {{"nazwa", "N"}, {"adres", "A"}, {"oferta", ""}}},
          {"nadawca", {{"email", "a@b.pl"}}},
          {"odbiorcy", {{"wlasne", "piekarnie"}, {"region", "Kraków"}}}},
         {{"firma", false}, {"poczta", false}, {"poczta_sprawdzona", false}, {"odbiorcy", true}},
         true},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // The rows are saved to one profile in turn. Each states the test mode itself, so the
        // value of the row before cannot decide its result.
        ustawienia::zapisz(w.ustawienia, pid);
        json d = stan(pid);
        EXPECT_EQ(d["kreator"], w.kreator);
        EXPECT_EQ(d["profil_uzupelniony"], w.uzupelniony);
    }
    ustawienia::zapisz(json{{"profil", {{"nazwa", ""}}}}, pid);
    // A profile with an empty name is shown under its id, so the panel has something to display.
    EXPECT_EQ(stan(pid)["profil"]["nazwa"], pid);
}

TEST_F(StanPanelu, PiecNajnowszychZadanZRejestruBezDziennika) {
    i18n::ustaw(std::string_view("en"));
    std::vector<std::string> id;
    // Seven tasks for a list that holds five. The last one gets a translatable description and a
    // plain one together; the others get an empty translatable one.
    for (int i = 0; i < 7; ++i) {
        json k = i == 6
                     ? json{{"opis_tl", {"Nie ma takiego profilu"}}, {"opis", "zostaje"}}
                     : json{{"opis", "zadanie " + std::to_string(i)}, {"opis_tl", json::array()}};
        id.push_back(zadanie_gotowe(i % 2 ? "maile" : "analiza", k));
        // Gives each task a start time of its own. With equal times the order would be that of the
        // registry, which a later test covers.
        przesun(1);
    }
    json z = stan(pid)["zadania"];
    ASSERT_EQ(z.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // Newest first: position 0 is task 6 and position 4 is task 2, so tasks 0 and 1 have
        // dropped out.
        EXPECT_EQ(z[i]["id"], id[6 - i]);
        EXPECT_EQ(z[i]["profil"], pid);
        EXPECT_EQ(z[i]["stan"], "gotowe");
    }
    // The translatable description wins over the plain one and is turned into the current
    // language. When it is empty, as in the next line, the plain text is used.
    EXPECT_EQ(z[0]["opis"], "No such profile");
    EXPECT_EQ(z[1]["opis"], "zadanie 5");
    // The translation is made for the answer only; the entry in the registry keeps its own text.
    EXPECT_EQ(_zadanie(id[6])->pole("opis"), "zostaje");
}

// A task's description is stored in Polish and shown in the language of each poll, so a
// language switch after the start translates it anew: in the registry and, after a restart,
// from its journal line.
TEST_F(StanPanelu, OpisZadaniaWJezykuKazdegoOdczytu) {
    struct Wiersz {
        const char *start, *odczyt, *opis;
    } wiersze[] = {{"pl", "en", "Loaded 0, new 0"}, {"en", "de", "Eingelesen 0, neu 0"}};
    // Journal lines show their time to the minute. The first 16 characters of the timestamp are
    // kept and the T at index 10 becomes a space, as in 2023-11-15 10:00.
    std::string minuta = baza::teraz().substr(0, 16);
    minuta[10] = ' ';
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.start);
        i18n::ustaw(std::string_view(w.start));
        // Runs the real import on an empty text, so it finishes with zero rows read and its
        // description comes from the program itself.
        std::string id =
            zadanie(pid, "import", [](Zadanie& z, const std::string& p) { _import(z, p, ""); });
        _czekaj_na_koniec(id);
        // Also holds for the round started in English: the stored text does not depend on the
        // language at the start.
        EXPECT_EQ(_zadanie(id)->pole("opis"), "Wczytano 0, nowych 0");
        i18n::ustaw(std::string_view(w.odczyt));
        EXPECT_EQ(stan(pid)["zadania"][0]["opis"], w.opis);
        // Empties the registry, so the next reading has to come from the journal. The same words
        // must follow, now with the time in front.
        restart();
        EXPECT_EQ(stan(pid)["zadania"][0]["opis"], minuta + " · " + w.opis);
    }
}

// Both tasks start at the same moment, since the clock is not moved between them. A tie keeps the
// order of registration instead of putting the later one first.
TEST_F(StanPanelu, RownyStartZachowujeKolejnoscRejestru) {
    auto a = zadanie_gotowe("lista");
    auto b = zadanie_gotowe("lista");
    json z = stan(pid)["zadania"];
    ASSERT_EQ(z.size(), 2u);
    EXPECT_EQ(z[0]["id"], a);
    EXPECT_EQ(z[1]["id"], b);
}

TEST_F(StanPanelu, ZadaniaZDziennikaPoRestarcieIPrzyObcymProfilu) {
    i18n::ustaw(std::string_view("en"));
    // The oldest line, stored in the encoded form that can be translated later. It is pushed out
    // of the first list and appears once the lines above it are gone.
    B().log("szukaj", "gotowe: " + i18n::zapisz_opis({"Nie ma takiego profilu"}));
    // The beginning looks like that of a finished task, but neither this type nor wysylka is one
    // the list takes from the journal. The import line after them fails the other way: right type,
    // but its word does not mark an end.
    B().log("zgoda", "gotowe: nie zadanie");
    B().log("wysylka", "błąd: nie zadanie");
    B().log("import", "przerwane: to nie koniec");
    for (int i = 0; i < 5; ++i) B().log("maile", "gotowe: porcja " + std::to_string(i));
    B().log("szukaj", "błąd: ValueError: Brak klucza Places");
    restart();
    json z = stan(pid)["zadania"];
    // Seven lines qualify: the old search, five mail batches and the failed search. The list from
    // the journal holds six, so the oldest is left out.
    ASSERT_EQ(z.size(), 6u);
    std::string minuta = baza::teraz().substr(0, 16);
    minuta[10] = ' ';
    // The word before the colon becomes the state and the rest the description. A journal line has
    // no id or profile, and its progress is given as complete, 1 of 1.
    EXPECT_EQ(z[0], (json{{"typ", "szukaj"},
                          {"opis", minuta + " · ValueError: Brak klucza Places"},
                          {"stan", "błąd"},
                          {"postep", 1},
                          {"z", 1}}));
    for (int i = 1; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(z[i]["typ"], "maile");
        // Newest first again: position 1 shows batch 4 and position 5 shows batch 0.
        EXPECT_EQ(z[i]["opis"], minuta + " · porcja " + std::to_string(5 - i));
        EXPECT_EQ(z[i]["stan"], "gotowe");
    }
    // With the batches gone there is room for the old search, while the lines that are not
    // finished tasks still stay out.
    B().x("DELETE FROM dziennik WHERE typ='maile'");
    z = stan(pid)["zadania"];
    ASSERT_EQ(z.size(), 2u);
    // The encoded description is translated on reading, whereas the error text of the other line
    // stays as it was written.
    EXPECT_EQ(z[1]["opis"], minuta + " · No such profile");

    // Tasks of another profile leave the journal in charge.
    zapisz_tekst(dane() / "profile" / "drugi" / "ustawienia.json",
                 tekst::dumps(json{{"profil", {{"nazwa", "Drugi"}}}}));
    // The profile's settings file is written first, then the switch makes the helper below
    // register its task there.
    profile::ustaw_aktywny("drugi");
    zadanie_gotowe("szukaj");
    profile::ustaw_aktywny(pid);
    z = stan(pid)["zadania"];
    // The registry now holds a task, but not one of this profile. It must neither appear in the
    // list nor keep the journal from being read.
    ASSERT_EQ(z.size(), 2u);
    EXPECT_EQ(z[0]["opis"], minuta + " · ValueError: Brak klucza Places");
}

TEST(Wersja, KluczIPowiadomienie) {
    struct Wiersz {
        json wersja;
        json link;
        json wynik;
    };
    const std::string dluga = "0.4.5.1.2.3.4.5.6.7.8.9.10";
    const Wiersz wiersze[] = {
        {"0.4.10", "https://valmo.app/p", {{"wersja", "0.4.10"}, {"link", "https://valmo.app/p"}}},
        {"0.5", "https://x/", {{"wersja", "0.5"}, {"link", "https://x/"}}},
        {"0.4.5.1", "https://x/", {{"wersja", "0.4.5.1"}, {"link", "https://x/"}}},
        {"0.4.5", "https://x/", nullptr},
        {"0.4", "https://x/", nullptr},
        {"1.0-rc1", "https://x/", nullptr},
        {"0.5", "http://x/", nullptr},
        {"0.5", nullptr, nullptr},
        {"0.5", "", nullptr},
        {nullptr, "https://x/", nullptr},
        {dluga, "https://x/", {{"wersja", dluga.substr(0, 20)}, {"link", "https://x/"}}},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(tekst::dumps(w.wersja) + " " + tekst::dumps(w.link));
        auto a = _aktualizacja_z(w.wersja, w.link);
        // No notice is compared as null, so one table serves both outcomes. The long version is
        // compared in full but shown cut to 20 characters, which here leaves a dot at the end.
        EXPECT_EQ(a ? *a : json(), w.wynik);
    }
    EXPECT_EQ(_wersja("0.4.5"), (std::vector<long long>{0, 4, 5}));
    EXPECT_EQ(_wersja("0.10"), (std::vector<long long>{0, 10}));
    // One part that is not a number spoils the whole version, which then reads as plain 0. That is
    // lower than the running version, so an unreadable version never leads to a notice.
    EXPECT_EQ(_wersja("0.5.0-beta"), (std::vector<long long>{0}));
    EXPECT_EQ(_wersja("1..2"), (std::vector<long long>{0}));
    // A version that arrives as a JSON number and not as text is read as well.
    EXPECT_EQ(_wersja(json(3)), (std::vector<long long>{3}));
}

TEST_F(StanPanelu, PowiadomienieZeZrodlaAktualizacji) {
    EXPECT_EQ(stan(pid)["aktualizacja"], nullptr);
    // The source is a function that returns the version and the link. The state has to pick up the
    // new one at the next reading.
    _ustaw_zrodlo_aktualizacji([] { return std::pair<json, json>("0.5", "https://valmo.app/p"); });
    EXPECT_EQ(stan(pid)["aktualizacja"],
              (json{{"wersja", "0.5"}, {"link", "https://valmo.app/p"}}));
}

TEST_F(StanPanelu, ProgPrzykladuOcenyWZakresieSzukania) {
    // Alfa, Beta and Gamma make up the three firms counted below. Delta has the status wykluczona
    // and Epsilon has no contact, so their high scores must not appear in any result.
    auto a = firma("Alfa", 80);
    auto b = firma("Beta", 60);
    auto c = firma("Gamma", nullptr);
    // Delta gets a contact below, so its status is the one thing that keeps it out.
    auto d = firma("Delta", 90, "wykluczona");
    firma("Epsilon", 95);  // no contact
    for (auto f : {a, b, c, d}) kontakt(f, "biuro@firma.pl");
    struct Wiersz {
        json min;
        json wynik;
    };
    // The threshold is held between 0 and 100, so 150 becomes 100 and -3 becomes 0. Text that is
    // not a whole number gives 0, and 7.5 is not cut to 7; spaces around the number do no harm. At
    // 0 all three firms pass, Gamma's missing score counting as 0.
    const Wiersz bez_szukania[] = {
        {"70", {{"min", 70}, {"firm", 1}, {"ocenionych", 3}}},
        {"150", {{"min", 100}, {"firm", 0}, {"ocenionych", 3}}},
        {"-3", {{"min", 0}, {"firm", 3}, {"ocenionych", 3}}},
        {"abc", {{"min", 0}, {"firm", 3}, {"ocenionych", 3}}},
        {"7.5", {{"min", 0}, {"firm", 3}, {"ocenionych", 3}}},
        {" 60 ", {{"min", 60}, {"firm", 2}, {"ocenionych", 3}}},
        {nullptr, {{"min", 0}, {"firm", 3}, {"ocenionych", 3}}},
    };
    for (const auto& w : bez_szukania) {
        SCOPED_TRACE(tekst::dumps(w.min));
        EXPECT_EQ(ocena_przyklad(B(), w.min), w.wynik);
    }
    auto s = B().nowe_szukanie();
    // Once a search exists, only its firms count. It holds Beta and the excluded Delta, so one
    // firm is left, and at a threshold of 50 its score of 60 passes.
    B().x("INSERT INTO szukania_firmy VALUES (?,?),(?,?)", {s, b, s, d});
    EXPECT_EQ(ocena_przyklad(B(), "50"), (json{{"min", 50}, {"firm", 1}, {"ocenionych", 1}}));

    Zapytanie z;
    z.metoda = "GET";
    z.profil = pid;
    // The route finds the threshold among the query parameters, as text. At 90 Beta no longer
    // passes, but the number of scored firms stays 1, as it does not depend on the threshold.
    z.parametry = {{"min", "90"}};
    EXPECT_EQ(ocena_przyklad_trasa(z).dane, (json{{"min", 90}, {"firm", 0}, {"ocenionych", 1}}));
}

TEST_F(StanPanelu, TrasyZaBramkaSesji) {
    // Sends a GET with an empty body through the server's own handling, with or without a session,
    // unlike the direct calls of stan and ocena_przyklad above.
    auto zadanie = [](const std::string& cel, bool z_sesja) {
        return pelta::testy::zadanie_serwera("GET", cel, "", z_sesja);
    };
    for (const char* cel : {"/api/stan", "/api/ocena-przyklad?min=5"}) {
        SCOPED_TRACE(cel);
        // Without a session both routes answer 401, so neither the state nor the scores can be
        // read.
        EXPECT_EQ(zadanie(cel, false).status, 401);
        Wynik w = zadanie(cel, true);
        EXPECT_EQ(w.status, 200);
        EXPECT_TRUE(tekst::loads(w.cialo).has_value());
    }
    auto o = tekst::loads(zadanie("/api/ocena-przyklad?min=5", true).cialo);
    // Shows that the query string of the address reaches the route as its parameter and comes back
    // as a number.
    EXPECT_EQ((*o)["min"], 5);
}

}  // namespace
}  // namespace pelta::serwer
