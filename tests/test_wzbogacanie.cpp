// The enrichment core on a real profile data store: which stages the worker still takes, the
// choice of the next company, the waiting texts, the message batch counters and their route,
// the circle check with the fake geocoder and the register settlement against the fake backend.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "pelta/bledy.hpp"
#include "pelta/gemini.hpp"
#include "pelta/konta.hpp"
#include "pelta/serwer/http.hpp"
#include "pelta/serwer/porcje.hpp"
#include "pelta/wzbogacanie.hpp"
#include "tests/baza_pomoc.hpp"
#include "tests/zadania_srodowisko.hpp"
#include "tests/zadanie_serwera.hpp"

namespace {

using pelta::json;
using pelta::testy::OdpowiedzHttp;
namespace wz = pelta::wzbogacanie;
namespace sw = pelta::serwer;

// A company of a test: its columns, whether it has an e-mail contact and whether the current
// search found it.
struct Firma {
    const char* nazwa;
    // Merged over the name by dodaj, so a column left out here keeps whatever the table gives a
    // new row; the default object means a company that has not been analysed yet.
    json kolumny = json::object();
    bool kontakt = false;
    bool w_biezacym = false;
};

// Analysed with a score (null for none), status "analizowana".
json analizowana(json ocena, json dalej = json::object()) {
    // The analysis is an empty JSON object: enough to count as analysed, yet it carries no trace
    // of a contact search. A null score is stored as null, which the ordering cases use as
    // "without a score".
    json k = {{"analiza", "{}"}, {"status", "analizowana"}, {"ocena", ocena}};
    // Keys given by the caller win over the three defaults, so a case can keep the analysis and
    // the score and still swap the status, for example to "brak_kontaktu".
    for (auto it = dalej.begin(); it != dalej.end(); ++it) k[it.key()] = it.value();
    return k;
}

// Base of the tests here. It clears the state the gemini and enrichment modules hold outside the
// data store on both sides of a test, so neither a waiting text nor a used-up message pack leaks
// into the next one. The helpers write rows straight with SQL, which lets a case start from a
// stage or status without going through the worker.
class Wzbogacanie : public zadania_test::Srodowisko {
  protected:
    // The environment comes up first and the module state is cleared after it, so a test starts
    // from blank state whatever the setup before it touched.
    void SetUp() override {
        Srodowisko::SetUp();
        pelta::gemini::_zeruj_stan();
        wz::_zeruj();
    }
    // Reverse order of SetUp: the module state is cleared while the environment is still standing,
    // and the base takes that down last.
    void TearDown() override {
        pelta::gemini::_zeruj_stan();
        wz::_zeruj();
        Srodowisko::TearDown();
    }

    // Inserts a company with the given columns (names are the test's own constants).
    std::int64_t dodaj(const std::string& nazwa, const json& kolumny = json::object()) {
        json k = {{"nazwa", nazwa}};
        // The given columns are applied after the name, so they can add to it or even replace it.
        k.update(kolumny);
        return baza_pomoc::dodaj_firme(B(), k);
    }
    void kontakt(std::int64_t fid, const std::string& email = "") {
        B().x("INSERT INTO kontakty(firma_id, email) VALUES (?,?)",
              {fid, email.empty() ? "biuro" + std::to_string(fid) + "@firma.pl" : email});
    }
    void draft(std::int64_t fid, const std::string& status = "do_akceptacji") {
        B().x("INSERT INTO drafty(firma_id, status) VALUES (?,?)", {fid, status});
    }
    // Lets one test run many table rows on one data store. It empties just the tables named here;
    // settings written by a test and the state kept by the modules are not touched by these
    // deletes.
    void wyczysc() {
        for (const char* t : {"firmy", "kontakty", "drafty", "szukania_firmy", "licznik",
                              "rozliczenia_ceidg", "dziennik", "geocache"})
            B().x(std::string("DELETE FROM ") + t);
    }
    // The companies of a case under their names; a current search when any is in it.
    std::map<std::string, std::int64_t> wstaw(const std::vector<Firma>& firmy, bool szukanie) {
        // Companies are inserted in the order of the list, so the first one of a case gets the
        // lowest id; the tie cases depend on that.
        std::map<std::string, std::int64_t> ids;
        // Search numbers far from the company ids, so a parameter bound in the wrong place shows.
        if (szukanie) B().ustaw_stale(pelta::baza::Baza::SZUKANIE, 40);
        // Zero stands for no current search. A case that marks a company as found by the current
        // search therefore has to pass szukanie as true, or the link would be written under number
        // 0.
        const std::int64_t nr = szukanie ? B().nowe_szukanie() : 0;
        for (const auto& f : firmy) {
            std::int64_t id = dodaj(f.nazwa, f.kolumny);
            ids[f.nazwa] = id;
            if (f.kontakt) kontakt(id);
            if (f.w_biezacym)
                B().x("INSERT INTO szukania_firmy(szukanie, firma_id) VALUES (?,?)", {nr, id});
        }
        return ids;
    }
    // Turns the chosen id back into the name used in the case, so a failure reads as "A" against
    // "B". No choice passes through as nullopt and can be compared with the expected value
    // directly.
    std::optional<std::string> nazwa(std::optional<std::int64_t> id) {
        if (!id) return std::nullopt;
        return B().q("SELECT nazwa FROM firmy WHERE id=?", {*id}).at(0)["nazwa"].get<std::string>();
    }
    // The column name is pasted into the SQL text because a name cannot be bound as a parameter,
    // so it must be a constant of the test. The alias gives the value one key whatever the column
    // is.
    json kolumna(std::int64_t fid, const std::string& k) {
        return B().q("SELECT " + k + " AS v FROM firmy WHERE id=?", {fid}).at(0)["v"];
    }
    // Unpacks the log lines of one type from JSON into strings, in the order dziennik gives them,
    // so a test can compare the whole list and notice an extra line too.
    std::vector<std::string> dziennik_typu(const std::string& typ) {
        std::vector<std::string> w;
        for (const json& r : dziennik(typ)) w.push_back(r.get<std::string>());
        return w;
    }
};

// --- stages ------------------------------------------------------------------------------------

TEST_F(Wzbogacanie, EtapyIZakresDecydujaCzyFirmaJestJeszczeWybierana) {
    // One company per row, so the expected answer is either that company or nothing.
    struct Wiersz {
        json etap;
        const char* status;
        bool wybierana;
    };
    // Stage and status close a company independently: "czeka" and "gotowe" stop it though its
    // status is open, and "odrzucona" or "wykluczona" stop it at a stage that would otherwise be
    // taken. The status "brak_kontaktu" does not close it.
    const Wiersz wiersze[] = {
        {nullptr, "nowa", true},
        {"do_geo", "nowa", true},
        {"geo", "nowa", true},
        {"analiza", "analizowana", true},
        {"kontakt", "analizowana", true},
        {"do_ponowienia", "analizowana", true},
        {"czeka", "analizowana", false},
        {"gotowe", "analizowana", false},
        {nullptr, "odrzucona", false},
        {"analiza", "wykluczona", false},
        {nullptr, "brak_kontaktu", true},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(pelta::tekst::str_py(w.etap) + "/" + w.status);
        wyczysc();
        std::int64_t id = dodaj("A", {{"wzbogacono", w.etap}, {"status", w.status}});
        EXPECT_EQ(wz::nastepna(B(), {}, std::nullopt),
                  w.wybierana ? std::optional(id) : std::nullopt);
        // The skip list has to win in each row: with the only company on it, nothing is left to
        // choose, whether it was open or not.
        EXPECT_EQ(wz::nastepna(B(), {id}, std::nullopt), std::nullopt);
    }
}

// Guards speed rather than the result: a condition reworded so that SQLite can no longer match it
// to the index would still pick the right companies, but by reading the whole table.
TEST_F(Wzbogacanie, WyborCzytaTylkoOtwarteFirmyZIndeksu) {
    std::string plan;
    // The two SQL fragments are joined here just as text, so the plan is checked for the
    // conditions the module itself supplies. A plan can have several steps, hence the details are
    // gathered before the search.
    for (const json& r : B().q(std::string("EXPLAIN QUERY PLAN SELECT id FROM firmy WHERE ") +
                               wz::_w_zakresie() + " AND " + wz::_otwarte()))
        plan += r["detail"].get<std::string>() + "\n";
    EXPECT_NE(plan.find("USING INDEX firmy_otwarte"), std::string::npos) << plan;
}

TEST_F(Wzbogacanie, ZmianaEtapuZapisujeCzasAWznowienieGoNieRusza) {
    // The time "x" is a marker no clock would write, so it shows whether resuming touched the
    // column. C is parked as well, which makes the expected count 2 and tells a count apart from a
    // plain yes or no.
    std::int64_t a = dodaj("A"), b = dodaj("B", {{"wzbogacono", "czeka"}, {"wzbogacono_o", "x"}});
    dodaj("C", {{"wzbogacono", "czeka"}});
    wz::_ustaw(B(), a, "geo");
    EXPECT_EQ(kolumna(a, "wzbogacono"), "geo");
    EXPECT_EQ(kolumna(a, "wzbogacono_o"), pelta::baza::teraz());
    // Resuming returns how many companies left "czeka". They go back to "analiza" with their old
    // time, and the second call below finds none parked and returns 0.
    EXPECT_EQ(wz::wznow(B()), 2);
    EXPECT_EQ(kolumna(b, "wzbogacono"), "analiza");
    EXPECT_EQ(kolumna(b, "wzbogacono_o"), "x");
    EXPECT_EQ(wz::wznow(B()), 0);
}

// The waiting text and the working flag of a profile form one state. The setters for a single part
// must keep the other part, and a reader must never get one part of an old state with the other
// part of a new one.
TEST_F(Wzbogacanie, StanProfiluCzytanyJakoCalosc) {
    // A profile nobody has written about reads as the default state instead of failing.
    EXPECT_EQ(wz::stan("p"), wz::StanProfilu{});
    wz::ustaw_czeka("p", "limit");
    wz::ustaw_pracuje("p", true);
    EXPECT_EQ(wz::stan("p"), (wz::StanProfilu{"limit", true}));
    // Atomic because the writer thread sets it while this thread polls it.
    std::atomic<bool> koniec{false};
    // The writer swaps between two states, text with true and no text with false. In both, the
    // flag equals "the text is not empty", and so it does in the state left by the setters above,
    // so a torn read is the one thing that can break the equality checked below.
    std::thread pisarz([&] {
        for (int i = 0; i < 2000; ++i)
            wz::ustaw_stan("p", i % 2 ? wz::StanProfilu{"tekst", true} : wz::StanProfilu{});
        koniec = true;
    });
    while (!koniec) {
        auto s = wz::stan("p");
        ASSERT_EQ(s.pracuje, !s.czeka.empty());
    }
    // The last pass has i = 1999, which is odd, so the profile ends with a non-default state and
    // has to be on the list of profiles with a state.
    pisarz.join();
    EXPECT_EQ(wz::profile_ze_stanem(), std::vector<std::string>{"p"});
}

// --- choice of the next company ----------------------------------------------------------------

TEST_F(Wzbogacanie, WyborNastepnejFirmyWKolejnosciPotoku) {
    // The threshold pisz_od is optional: without it only the general ordering runs, with it a
    // company ready for writing is looked for first. The names in pomin are translated to ids
    // after the insert.
    struct Wiersz {
        const char* opis;
        std::vector<Firma> firmy;
        std::optional<long long> pisz_od;
        bool szukanie;
        std::vector<std::string> pomin;
        std::optional<std::string> wybrana;
    };
    // General order, strongest rule first: not analysed, found by the current search, has a
    // contact, higher score with null last, lower id. With a threshold, an analysed company of the
    // current search that reaches it goes before all of these: score 60 wins at threshold 40,
    // while at 70 nothing qualifies and the same call falls back to the general order, giving the
    // unanalysed A. Most rows give B as the answer, since A would win on id alone if the rule
    // under test did not work.
    const Wiersz wiersze[] = {
        {"bez analizy przed analizowaną",
         {{"A", analizowana(90), true, true}, {"B"}},
         std::nullopt,
         true,
         {},
         "B"},
        {"bieżące szukanie przed kontaktem",
         {{"A", analizowana(90), true, false}, {"B", analizowana(50), false, true}},
         std::nullopt,
         true,
         {},
         "B"},
        {"z kontaktem przed wyższą oceną",
         {{"A", analizowana(90)}, {"B", analizowana(50), true}},
         std::nullopt,
         false,
         {},
         "B"},
        {"wyższa ocena",
         {{"A", analizowana(50), true}, {"B", analizowana(70), true}},
         std::nullopt,
         false,
         {},
         "B"},
        {"z oceną przed bez oceny",
         {{"A", analizowana(nullptr), true}, {"B", analizowana(10), true}},
         std::nullopt,
         false,
         {},
         "B"},
        {"remis: niższe id",
         {{"A", analizowana(50), true}, {"B", analizowana(50), true}},
         std::nullopt,
         false,
         {},
         "A"},
        {"porcja: gotowa do pisania przed nieanalizowaną",
         {{"A", json::object(), false, true}, {"B", analizowana(60), true, true}},
         40,
         true,
         {},
         "B"},
        {"porcja bez trafienia: ścieżka ogólna w tym samym wywołaniu",
         {{"A", json::object(), false, true}, {"B", analizowana(60), true, true}},
         70,
         true,
         {},
         "A"},
        {"próg bez bieżącego szukania: tylko ścieżka ogólna",
         {{"A"}, {"B", analizowana(60), true}},
         40,
         false,
         {},
         "A"},
        {"porcja tylko ze statusem analizowana",
         {{"A"}, {"B", analizowana(60, {{"status", "brak_kontaktu"}}), true, true}},
         40,
         true,
         {},
         "A"},
        {"porcja tylko z bieżącego szukania",
         {{"A", json::object(), false, true}, {"B", analizowana(60), true, false}},
         40,
         true,
         {},
         "A"},
        {"porcja wybiera najwyższą ocenę",
         {{"A", analizowana(60), true, true}, {"B", analizowana(80), true, true}},
         40,
         true,
         {},
         "B"},
        {"pominięta firma", {{"A"}, {"B"}}, std::nullopt, false, {"A"}, "B"},
        {"pominięta, a bieżące szukanie dalej pierwsze",
         {{"A", json::object(), false, true}, {"B"}, {"C", json::object(), false, true}},
         std::nullopt,
         true,
         {"A"},
         "C"},
        {"pominięta w porcji",
         {{"A", analizowana(90), true, true}, {"B", analizowana(60), true, true}},
         40,
         true,
         {"A"},
         "B"},
        {"wszystkie pominięte", {{"A"}, {"B"}}, 40, true, {"A", "B"}, std::nullopt},
        {"nic otwartego",
         {{"A", {{"wzbogacono", "gotowe"}}}, {"B", {{"status", "odrzucona"}}}},
         std::nullopt,
         false,
         {},
         std::nullopt},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.opis);
        // Each case must see its own companies only; an open one left from the row before could be
        // chosen instead.
        wyczysc();
        auto ids = wstaw(w.firmy, w.szukanie);
        std::vector<std::int64_t> pomin;
        // A name that is not in the case makes at() throw, so a typing slip in the table cannot
        // pass as an empty skip list.
        for (const auto& n : w.pomin) pomin.push_back(ids.at(n));
        EXPECT_EQ(nazwa(wz::nastepna(B(), pomin, w.pisz_od)), w.wybrana);
    }
}

// Companies equal in contact and score are spread over industries by how many items each industry
// already has. The expected order is the baker, then the florist, then the plumber, although the
// plumber has the lowest id of the three.
TEST_F(Wzbogacanie, RemisRozkladaPraceNaBranzeZNajmniejszaLiczbaPozycji) {
    // Two open items of plumbers, one rejected item of bakeries: the florist is first of the two
    // industries with none, so it wins over the bakery behind it only by position.
    for (int i = 0; i < 2; ++i)
        draft(
            dodaj("H" + std::to_string(i), {{"typy", "craft=plumber"}, {"wzbogacono", "gotowe"}}));
    draft(dodaj("P0", {{"typy", "bakery"}, {"wzbogacono", "gotowe"}}), "odrzucony");
    draft(dodaj("K0", {{"typy", "florist"}, {"wzbogacono", "gotowe"}}), "wyslany");
    // The three candidates have the same score and, after the loop below, a contact each, so
    // nothing but the industry can separate them. The companies behind the existing items are at
    // "gotowe" and cannot be chosen themselves.
    std::int64_t hydraulik = dodaj("Hydraulik", analizowana(50, {{"typy", "craft=plumber"}}));
    // Written with a capital letter and a second code on purpose: it has to fall under the same
    // industry as the "bakery" of P0.
    std::int64_t piekarz = dodaj("Piekarz", analizowana(50, {{"typy", "Bakery, shop"}}));
    std::int64_t florysta = dodaj("Florysta", analizowana(50, {{"typy", "florist"}}));
    for (auto id : {hydraulik, piekarz, florysta}) kontakt(id);
    EXPECT_EQ(wz::nastepna(B(), {}, std::nullopt), piekarz);
    // Skipping the winner of the step before reveals the next place in the order without changing
    // any data.
    EXPECT_EQ(wz::nastepna(B(), {piekarz}, std::nullopt), florysta);
    EXPECT_EQ(wz::nastepna(B(), {piekarz, florysta}, std::nullopt), hydraulik);

    // The tie breaker called on its own: an empty list gives no choice, and a single row is
    // returned even when its types are null, so a missing industry is no reason to drop a company.
    EXPECT_EQ(wz::wybierz_rowno(B(), {}), std::nullopt);
    EXPECT_EQ(wz::wybierz_rowno(B(), {json{{"id", 7}, {"typy", nullptr}, {"grupa", "x"}}}), 7);
}

// The tie is broken among a bounded number of rows, which keeps the cost of a choice fixed on a
// large profile. The price is that a better industry further down the list is not seen.
TEST_F(Wzbogacanie, RemisPonad300FirmRozstrzygaTylkoPobrane300) {
    // Gives industry "a" one item while "b" has none, so "b" would win if its company took part in
    // the comparison.
    draft(dodaj("stara", {{"typy", "a"}, {"wzbogacono", "gotowe"}}));
    std::int64_t pierwsza = 0;
    for (int i = 0; i < 301; ++i) {
        // Companies 0 to 299 are of industry "a" and fill the 300 places; number 300, the 301st,
        // is the only one of "b". Among the fetched rows all industries are equal, so the lowest
        // id decides and F0 is expected.
        std::int64_t id = dodaj("F" + std::to_string(i), {{"typy", i < 300 ? "a" : "b"}});
        if (i == 0) pierwsza = id;
    }
    // The 301st company's industry has no items, but it is not among the rows fetched.
    EXPECT_EQ(wz::nastepna(B(), {}, std::nullopt), pierwsza);
}

// The key groups companies by trade: codes known to the catalogue give its name for the trade, so
// different spellings of one trade meet under one key. Otherwise the first code is used, trimmed
// and in lower case, as " Bakery ,food" gives "bakery". Blank entries before a code are passed
// over, and empty or null types give an empty key.
TEST_F(Wzbogacanie, KluczBranzyZKataloguAlboZPierwszegoKodu) {
    struct Wiersz {
        json typy;
        std::string klucz;
    };
    const Wiersz wiersze[] = {
        {"craft=plumber,shop", "Hydraulik"},
        {"1071Z, 4322Z", "Piekarnia"},
        {" Bakery ,food", "bakery"},
        {"", ""},
        {nullptr, ""},
        {" , craft=plumber", "Hydraulik"},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.typy.dump());
        EXPECT_EQ(wz::klucz_branzy(w.typy), w.klucz);
    }
}

// --- waiting texts -----------------------------------------------------------------------------

TEST_F(Wzbogacanie, PowodCzekaniaWFormieLiczby) {
    // A daily limit of 0 is used up from the start, so the limit text can be had without running a
    // single search.
    const json u = {{"research", {{"dziennie", 0}}}};
    // With no company waiting there is nothing to count, so the general text about the limit is
    // given instead of a line with 0.
    EXPECT_EQ(wz::powod_czekania(u, B()),
              "Dzienny limit wyszukiwań AI wykorzystany, kolejka wznowi się jutro");
    struct Wiersz {
        long long n;
        const char* forma;
    };
    // Polish has three forms: one for exactly 1, one for numbers ending in 2 to 4, and one for the
    // rest. The exceptions are 12 to 14, also at the end of a larger number: 22 and 104 take
    // "firmy czekają", but 12 and 112 take "firm czeka", and 21 does not follow 1.
    const Wiersz wiersze[] = {
        {1, "firma czeka"},  {2, "firmy czekają"},  {3, "firmy czekają"}, {4, "firmy czekają"},
        {5, "firm czeka"},   {11, "firm czeka"},    {12, "firm czeka"},   {14, "firm czeka"},
        {21, "firm czeka"},  {22, "firmy czekają"}, {25, "firm czeka"},   {104, "firmy czekają"},
        {112, "firm czeka"},
    };
    // Companies are only added, never removed, between rows, so the table must stay in ascending
    // order. Going from 5 to 11, for instance, adds six.
    long long jest = 0;
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.n);
        for (; jest < w.n; ++jest) dodaj("F" + std::to_string(jest));
        EXPECT_EQ(wz::powod_czekania(u, B()), std::to_string(w.n) + " " + w.forma +
                                                  " na wyszukanie kontaktu, wznowienie jutro");
    }
    // The language stays set until it is changed again, so it is put back to Polish below before
    // the remaining texts are compared. The 112 companies of the last row are still there.
    pelta::i18n::ustaw(std::string_view("en"));
    EXPECT_EQ(wz::powod_czekania(u, B()),
              "112 companies are waiting for a contact search, resuming tomorrow");
    pelta::i18n::ustaw(std::string_view("pl"));

    // A search may run, or the mode needs none: nothing waits.
    EXPECT_EQ(wz::powod_czekania(json::object(), B()), "");
    EXPECT_EQ(wz::powod_czekania({{"research", {{"dziennie", 0}, {"tryb", "strona"}}}}, B()), "");
    // An empty message pack comes before everything else.
    pelta::gemini::_stan_pakietu({{"wiadomosci", {{"zostalo", 0}}}});
    EXPECT_EQ(wz::powod_czekania(json::object(), B()), "Wiadomości w pakiecie wyczerpane");
}

// Counts the companies for which a paid search is really the missing step. One that has an e-mail,
// its own website or an earlier search behind it, or that is past the analysis stage, closed or
// scored too low, must not be promised a search tomorrow.
TEST_F(Wzbogacanie, CzekajaceNaKontaktTylkoBezSzukaniaStronyIAdresu) {
    struct Wiersz {
        const char* opis;
        json kolumny;
        bool email;
        long long liczona;
    };
    // An earlier search is recognised by the key in the analysis, so an empty result counts as
    // done, while an analysis that cannot be parsed counts as none made. A social profile is not
    // treated as a website. The score limit is inclusive, 40 is in and 30 is out, and a company
    // without a score is counted.
    const Wiersz wiersze[] = {
        {"nowa bez niczego", json::object(), false, 1},
        {"szukanie już było, nawet puste", {{"analiza", R"({"kontakt_ai": {}})"}}, false, 0},
        {"analiza nie jest JSON", {{"analiza", "{zepsute"}}, false, 1},
        {"własna strona", {{"www", "https://www.firma-kowalski.pl/"}}, false, 0},
        {"profil społecznościowy to nie strona", {{"www", "https://facebook.com/kowal"}}, false, 1},
        {"ma e-mail", json::object(), true, 0},
        {"etap analiza", {{"wzbogacono", "analiza"}}, false, 1},
        {"etap kontakt", {{"wzbogacono", "kontakt"}}, false, 0},
        {"etap gotowe", {{"wzbogacono", "gotowe"}}, false, 0},
        {"etap czeka", {{"wzbogacono", "czeka"}}, false, 0},
        {"odrzucona", {{"status", "odrzucona"}}, false, 0},
        {"poniżej progu", {{"ocena", 30}}, false, 0},
        {"na progu", {{"ocena", 40}}, false, 1},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.opis);
        wyczysc();
        std::int64_t id = dodaj("A", w.kolumny);
        if (w.email) kontakt(id);
        EXPECT_EQ(wz::czekajacych_na_kontakt(json::object(), B()), w.liczona);
    }
    wyczysc();
    // The score of 30 that the default limit shut out above is let in by a configured limit of 20,
    // so the setting is read and not just the default.
    dodaj("A", {{"ocena", 30}});
    EXPECT_EQ(wz::czekajacych_na_kontakt({{"odbiorcy", {{"min_ocena", 20}}}}, B()), 1);
    // A limit that is not a number is an error here, unlike the batch size, which quietly falls
    // back to its default.
    EXPECT_THROW(wz::czekajacych_na_kontakt({{"odbiorcy", {{"min_ocena", "x"}}}}, B()),
                 pelta::ValueError);
}

// --- message batches ---------------------------------------------------------------------------

TEST_F(Wzbogacanie, RozmiarPorcjiZUstawien) {
    struct Wiersz {
        json u;
        long long n;
    };
    // Numbers and texts are read differently: the number 12.9 is cut to 12, but the text "12.9" is
    // not a whole number and gives the default. Spaces around a text are accepted. NaN has no side
    // of the bound to fall on, so it too gives the default.
    const Wiersz wiersze[] = {
        {json::object(), 20},
        {{{"odbiorcy", json::object()}}, 20},
        {{{"odbiorcy", {{"ile_wiadomosci", nullptr}}}}, 20},
        {{{"odbiorcy", {{"ile_wiadomosci", "dużo"}}}}, 20},
        {{{"odbiorcy", {{"ile_wiadomosci", "12.9"}}}}, 20},
        {{{"odbiorcy", {{"ile_wiadomosci", 0}}}}, 1},
        {{{"odbiorcy", {{"ile_wiadomosci", -3}}}}, 1},
        {{{"odbiorcy", {{"ile_wiadomosci", 750}}}}, 500},
        {{{"odbiorcy", {{"ile_wiadomosci", 12.9}}}}, 12},
        {{{"odbiorcy", {{"ile_wiadomosci", " 15 "}}}}, 15},
        // Whole numbers beyond 64 bits lie on one side of the bound all the same.
        {{{"odbiorcy", {{"ile_wiadomosci", 1e20}}}}, 500},
        {{{"odbiorcy", {{"ile_wiadomosci", "99999999999999999999"}}}}, 500},
        {{{"odbiorcy", {{"ile_wiadomosci", -1e20}}}}, 1},
        {{{"odbiorcy", {{"ile_wiadomosci", std::numeric_limits<double>::quiet_NaN()}}}}, 20},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.u.dump());
        EXPECT_EQ(wz::ile_wiadomosci(w.u), w.n);
    }
}

// Two running totals are kept, ordered and prepared, and what remains is their difference, never
// below zero. An order counts from the larger total, so work prepared beyond earlier orders does
// not eat into the new one.
TEST_F(Wzbogacanie, ZamowieniaLiczaOdWiekszejZSum) {
    auto& b = B();
    // Before the first order the answer is nullopt, which is not the same as 0: no batch was ever
    // ordered, as opposed to a batch that is used up.
    EXPECT_EQ(wz::zostalo(b), std::nullopt);
    wz::zlec_porcje(b, 20);
    EXPECT_EQ(wz::zostalo(b), 20);
    // Five more than ordered, so a plain subtraction would give -5 where 0 is expected.
    for (int i = 0; i < 25; ++i) wz::policzono(b);
    EXPECT_EQ(wz::zostalo(b), 0);

    b.ustaw_stale(wz::ZLECONO, 10);
    b.ustaw_stale(wz::PRZYGOTOWANO, 14);
    // The prepared total of 14 is larger than the 10 ordered, so the order of 5 starts from 14 and
    // gives 19. Adding to 10 would give 15 and leave just 1 message of the 5.
    wz::zlec_porcje(b, 5);
    EXPECT_EQ(b.stale(wz::ZLECONO), 19);
    EXPECT_EQ(wz::zostalo(b), 5);
    // A whole number given as text is accepted: 19 + 3 = 22, and 22 - 14 leaves 8. Counting two at
    // once then moves the prepared total to 16 and leaves 6.
    wz::zlec_porcje(b, "3");
    EXPECT_EQ(wz::zostalo(b), 8);
    wz::policzono(b, 2);
    EXPECT_EQ(wz::zostalo(b), 6);

    for (const json& zly : {json("trzy"), json("2.5"), json(nullptr), json::array({1})})
        EXPECT_ANY_THROW(wz::zlec_porcje(b, zly)) << zly.dump();
    // Each refused value must fail before anything is stored, so the total is still the 22 of the
    // last good order.
    EXPECT_EQ(b.stale(wz::ZLECONO), 22);
}

// A new order also moves parked companies back into the pipeline; otherwise the messages would be
// ordered while the companies they need stay at "czeka".
TEST_F(Wzbogacanie, ZamowienieWznawiaZaparkowaneFirmy) {
    std::int64_t a = dodaj("A", {{"wzbogacono", "czeka"}});
    wz::zlec_porcje(B(), 4);
    EXPECT_EQ(kolumna(a, "wzbogacono"), "analiza");
}

// An order reads the totals and writes a new one, so it has to be a single step for the data
// store. If two threads read the same total, one order would be lost and the sum would come out
// too low.
TEST_F(Wzbogacanie, DwaZamowieniaNaraz) {
    auto& b = B();
    // A prepared total ahead of the ordered one makes the first order start from 3, whichever
    // thread places it. The 8 threads place 25 orders of 1 each, so the end is 3 + 200 = 203 with
    // 200 remaining.
    b.ustaw_stale(wz::PRZYGOTOWANO, 3);
    std::vector<std::thread> watki;
    for (int w = 0; w < 8; ++w)
        watki.emplace_back([&] {
            for (int i = 0; i < 25; ++i) wz::zlec_porcje(b, 1);
        });
    for (auto& t : watki) t.join();
    EXPECT_EQ(b.stale(wz::ZLECONO), 203);
    EXPECT_EQ(wz::zostalo(b), 200);
}

TEST_F(Wzbogacanie, StaryProfilZPozycjamiZaczynaOdWyczerpanejPorcji) {
    auto& b = B();
    // Without any items there is nothing to settle, so both totals stay unset and the profile
    // still counts as one that never ordered.
    wz::inicjuj_zlecenie(b);
    EXPECT_EQ(wz::zostalo(b), std::nullopt);
    EXPECT_EQ(b.stale(wz::PRZYGOTOWANO), std::nullopt);

    std::int64_t f = dodaj("A");
    // Each status counts as prepared, the rejected and stopped ones included, hence 7 in both
    // totals and 0 remaining.
    for (const char* s : {"do_akceptacji", "wyslany", "odrzucony", "zatrzymany", "do_druku",
                          "wydrukowany", "wstrzymany"})
        draft(f, s);
    wz::inicjuj_zlecenie(b);
    EXPECT_EQ(b.stale(wz::ZLECONO), 7);
    EXPECT_EQ(b.stale(wz::PRZYGOTOWANO), 7);
    EXPECT_EQ(wz::zostalo(b), 0);
    draft(f);
    // Starting again must not recount: there are eight items now, but totals that already exist
    // are left alone, so orders made in the meantime are not overwritten.
    wz::inicjuj_zlecenie(b);
    EXPECT_EQ(b.stale(wz::ZLECONO), 7);
}

TEST_F(Wzbogacanie, PrzelacznikPracyWTle) {
    struct Wiersz {
        json u;
        bool wl;
    };
    // Background work is on when the key is missing and otherwise follows the truth of the value.
    // Null therefore switches it off, although it looks like a missing setting.
    const Wiersz wiersze[] = {
        {json::object(), true},
        {{{"research", json::object()}}, true},
        {{{"research", {{"wzbogacaj_w_tle", true}}}}, true},
        {{{"research", {{"wzbogacaj_w_tle", false}}}}, false},
        {{{"research", {{"wzbogacaj_w_tle", 0}}}}, false},
        {{{"research", {{"wzbogacaj_w_tle", ""}}}}, false},
        {{{"research", {{"wzbogacaj_w_tle", nullptr}}}}, false},
    };
    for (const auto& w : wiersze) EXPECT_EQ(wz::wlaczone(w.u), w.wl) << w.u.dump();
}

TEST_F(Wzbogacanie, TrasaZamawiaPorcjeWGranicach) {
    // A size other than the default of 20, so a row expecting 7 proves that the route read the
    // settings.
    ustawienia({{"odbiorcy", {{"ile_wiadomosci", 7}}}});
    struct Wiersz {
        json cialo;
        long long n;
    };
    // An empty value, meaning missing, 0, "" or null, takes the size from the settings. The text
    // "0" is not empty, so it is read as a number and raised to the lower bound of 1. Other values
    // are cut to a whole number and kept within 1 to 500.
    const Wiersz wiersze[] = {
        {json::object(), 7},   {{{"n", 0}}, 7},      {{{"n", ""}}, 7},
        {{{"n", nullptr}}, 7}, {{{"n", 1000}}, 500}, {{{"n", -5}}, 1},
        {{{"n", "12"}}, 12},   {{{"n", 12.9}}, 12},  {{{"n", "0"}}, 1},
    };
    long long razem = 0;
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.cialo.dump());
        sw::Zapytanie z;
        z.metoda = "POST";
        z.cialo = w.cialo;
        auto o = sw::przygotuj_kolejne(z);
        EXPECT_EQ(o.dane, (json{{"ok", true}, {"n", w.n}}));
        // Nothing is prepared in this test, so what remains is the sum of all orders so far: 28
        // after the first four rows, 554 after the last. This shows that orders add up instead of
        // replacing each other.
        razem += w.n;
        EXPECT_EQ(wz::zostalo(B()), razem);
    }
    sw::Zapytanie z;
    z.cialo = {{"n", "dwa"}};
    // Called directly, the route lets the error out; turning it into a reply is left to the
    // request handling checked further down. The order must not have been placed in part.
    EXPECT_THROW(sw::przygotuj_kolejne(z), pelta::ValueError);
    EXPECT_EQ(wz::zostalo(B()), razem);

    // Through the whole request handling: a session is needed, a bad number is a 400.
    auto wyslij = [](const std::string& cialo, bool sesja) {
        return pelta::testy::zadanie_serwera("POST", "/api/przygotuj-kolejne", cialo, sesja);
    };
    EXPECT_EQ(wyslij(R"({"n": 3})", false).status, 401);
    auto w = wyslij(R"({"n": 3})", true);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.cialo, R"({"ok": true, "n": 3})");
    w = wyslij(R"({"n": "dwa"})", true);
    EXPECT_EQ(w.status, 400);
    EXPECT_EQ(json::parse(w.cialo)["blad"], "Liczba wiadomości musi być liczbą całkowitą");
    // Of the three requests only the one with a session and a valid number may count, so the sum
    // grows by exactly 3. The 401 and the 400 must leave it as it was.
    EXPECT_EQ(wz::zostalo(B()), razem + 3);
}

// --- circle check ------------------------------------------------------------------------------

constexpr double LAT = 52.0, LON = 16.0;
// Degrees of latitude for a distance in km on the sphere of odleglosc_km.
double stopnie(double km) { return km / (6371.0 * M_PI / 180.0); }
std::string kolo(double km = 5.0) {
    return pelta::tekst::dumps(json{{"lat", LAT}, {"lon", LON}, {"km", km}});
}

// A point stored with the company is used as it is. The limit is somewhat wider than the radius,
// and wider still when the point stands only for the town, because such a point may lie far from
// the real address.
TEST_F(Wzbogacanie, KoloZPunktemZapisanym) {
    struct Wiersz {
        double km;
        json geo;
        std::optional<std::string> powod;
    };
    // All rows use a radius of 5 km. At 5.2 km the company stays and at 5.4 it goes; with a town
    // point 9.0 km still passes and 10.4 does not. The last row has the same distance with an
    // exact address and is rejected as well.
    const Wiersz wiersze[] = {
        {5.2, nullptr, std::nullopt},
        {5.4, nullptr, "poza wybranym obszarem (5.4 km od środka koła, promień 5.0 km)"},
        {9.0, "miejscowosc", std::nullopt},
        {10.4, "miejscowosc", "poza wybranym obszarem (10.4 km od środka koła, promień 5.0 km)"},
        {10.4, "adres", "poza wybranym obszarem (10.4 km od środka koła, promień 5.0 km)"},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.km);
        std::int64_t id = dodaj("A", {{"lat", LAT + stopnie(w.km)},
                                      {"lon", LON},
                                      {"geo", w.geo},
                                      {"obszar_filtr", kolo()},
                                      {"adres", "Polna 1, 61-001 Poznań"}});
        wz::_geo(pid, B(), *B().firma(id));
        EXPECT_EQ(kolumna(id, "status"), w.powod ? "odrzucona" : "nowa");
        EXPECT_EQ(kolumna(id, "powod"), w.powod ? json(*w.powod) : json());
        // The time of change is checked for rejected companies alone, since one that stays keeps
        // its status and has no new reason.
        if (w.powod) {
            EXPECT_EQ(kolumna(id, "zmieniono"), pelta::baza::teraz());
        }
    }
    // The companies have an address too, so this proves that a stored point spares the request to
    // the geocoder.
    EXPECT_EQ(mapy.ile("nominatim"), 0u);
}

TEST_F(Wzbogacanie, KoloBezKolaAlboBezPunktuNicNieZmienia) {
    // The points at 10, 10 are thousands of kilometres from the circle, so a check that did run
    // would reject the company and show up in the status.
    std::int64_t bez_kola = dodaj("A", {{"lat", 10.0}, {"lon", 10.0}});
    // Valid JSON without "lon" is not a usable circle and is ignored, as if there were none. The
    // text that is no JSON at all, stored for D below, raises an error instead.
    std::int64_t zle_kolo =
        dodaj("B", {{"lat", 10.0}, {"lon", 10.0}, {"obszar_filtr", R"({"lat": 52, "km": 5})"}});
    // Neither a point nor an address: there is nothing to measure and nothing to ask the geocoder
    // about, so the company stays.
    std::int64_t bez_punktu = dodaj("C", {{"obszar_filtr", kolo()}});
    std::int64_t nie_json = dodaj("D", {{"lat", 10.0}, {"lon", 10.0}, {"obszar_filtr", "{kolo"}});
    for (auto id : {bez_kola, zle_kolo, bez_punktu}) {
        wz::_geo(pid, B(), *B().firma(id));
        EXPECT_EQ(kolumna(id, "status"), "nowa");
    }
    EXPECT_THROW(wz::_geo(pid, B(), *B().firma(nie_json)), pelta::JSONDecodeError);
    EXPECT_EQ(mapy.ile("nominatim"), 0u);
}

TEST_F(Wzbogacanie, KoloGeokodujeAdresRazNaKlucz) {
    // The geocoder puts every address 8 km from the centre. That is outside 5 km for an exact
    // point, inside the tolerance of a town point and well inside 30 km, so one answer gives three
    // different cases.
    const double lat = LAT + stopnie(8);
    mapy.nominatim(OdpowiedzHttp::json_(
        json::array({{{"lat", pelta::tekst::repr_float(lat)}, {"lon", "16.0"}}})));
    // The same key: a street word, Polish letters and a flat number make no difference.
    std::int64_t a = dodaj("A", {{"adres", "ul. Łąkowa 5/3, 61-001 Poznań"},
                                 {"obszar_filtr", kolo()},
                                 {"geo", "miejscowosc"}});
    std::int64_t b = dodaj("B", {{"adres", "Lakowa 5, 61-001 Poznan"}, {"obszar_filtr", kolo()}});
    std::int64_t c = dodaj("C", {{"adres", "Polna 9, 61-001 Poznań"}, {"obszar_filtr", kolo(30)}});
    for (auto id : {a, b, c}) wz::_geo(pid, B(), *B().firma(id));
    // A and B share a key, so B is served from the cache; C has another street and causes the
    // second request.
    EXPECT_EQ(mapy.ile("nominatim"), 2u);
    // The town tolerance counts the label read with the card: A's point was only its town.
    EXPECT_EQ(kolumna(a, "status"), "nowa");
    EXPECT_EQ(kolumna(b, "status"), "odrzucona");
    EXPECT_EQ(kolumna(b, "powod"),
              "poza wybranym obszarem (8.0 km od środka koła, promień 5.0 km)");
    EXPECT_EQ(kolumna(c, "status"), "nowa");
    for (auto id : {a, b, c}) {
        // The found point and the label "adres" are saved for each company, whether it stayed or
        // not and whether the point came from the geocoder or the cache. The latitude went through
        // text, hence the tiny tolerance.
        EXPECT_NEAR(kolumna(id, "lat").get<double>(), lat, 1e-9);
        EXPECT_EQ(kolumna(id, "geo"), "adres");
    }
    EXPECT_EQ(B().q("SELECT count(*) n FROM geocache").at(0)["n"], 2);
    // The geocoder's spacing went through the clock.
    bool odstep = false;
    // Looks for one pause of about 1.1 seconds among the recorded sleeps instead of comparing the
    // whole list, so other pauses do not matter.
    for (double s : zegar.sny()) odstep = odstep || std::abs(s - 1.1) < 0.2;
    EXPECT_TRUE(odstep);
}

// A failed request says nothing about where the company is, so it must neither reject the company
// nor be remembered as an address that was not found.
TEST_F(Wzbogacanie, KoloPoBledzieGeokodowaniaFirmaZostaje) {
    mapy.nominatim(OdpowiedzHttp::json_(json{{"blad", 1}}, 503));
    std::int64_t a =
        dodaj("Kowal", {{"adres", "Polna 1, 61-001 Poznań"}, {"obszar_filtr", kolo()}});
    wz::_geo(pid, B(), *B().firma(a));
    EXPECT_EQ(kolumna(a, "status"), "nowa");
    EXPECT_EQ(kolumna(a, "lat"), nullptr);
    // An empty cache after the error means that the address can be asked about again later.
    EXPECT_EQ(B().q("SELECT count(*) n FROM geocache").at(0)["n"], 0);
    auto linie = dziennik_typu("geo");
    ASSERT_EQ(linie.size(), 1u);
    EXPECT_EQ(linie[0], "Kowal: geokodowanie adresu nie powiodło się (HTTPError), firma zostaje");

    // A remembered miss asks nothing and leaves the company in.
    const std::size_t przed = mapy.ile("nominatim");
    std::int64_t b = dodaj("B", {{"adres", "Polna 2, 61-001 Poznań"}, {"obszar_filtr", kolo()}});
    // The entry is written under the key the module itself builds from the address; nullopt
    // records an address that was looked up and has no point.
    B().zapisz_geocache(wz::_klucz_adresu("Polna 2, 61-001 Poznań"), std::nullopt);
    wz::_geo(pid, B(), *B().firma(b));
    EXPECT_EQ(mapy.ile("nominatim"), przed);
    EXPECT_EQ(kolumna(b, "status"), "nowa");
    EXPECT_EQ(kolumna(b, "lat"), nullptr);
}

// --- register coverage settlement --------------------------------------------------------------

constexpr const char* ROZLICZENIE = "/v1/ceidg/pokrycie/rozliczenie";

// Entries of the settlement table list the company ids of one register download. Settling counts
// how many of them are in the circle and reports that under the entry's key. The tests pass the
// current time in, so ages are set without waiting.
class Rozliczenie : public Wzbogacanie {
  protected:
    double t0 = 0;
    void SetUp() override {
        Wzbogacanie::SetUp();
        // Read after the base setup, so it comes from the clock that the environment has put in
        // place.
        t0 = pelta::czas::teraz();
    }
    // The age is given in seconds before t0. A gotowe of 0 marks an entry not yet released for
    // settling, and proba is the time of the last attempt, 0 for none. The insert names no
    // columns, so the values must follow the order of the table.
    void wpis(const std::string& klucz, const std::string& ids, double wiek_s, int gotowe = 1,
              double proba = 0) {
        B().x("INSERT INTO rozliczenia_ceidg VALUES (?,?,?,?,?)",
              {klucz, ids, t0 - wiek_s, gotowe, proba});
    }
    std::int64_t firma_ceidg(const std::string& rid, const json& dalej = json::object()) {
        json k = {{"zrodlo", "ceidg"}, {"zrodlo_id", rid}};
        for (auto it = dalej.begin(); it != dalej.end(); ++it) k[it.key()] = it.value();
        return dodaj("F" + rid, k);
    }
    // Being rejected is not enough to count as outside: the reason has to be the circle one, in
    // the wording the circle check writes.
    json poza() {
        return {{"status", "odrzucona"},
                {"powod", "poza wybranym obszarem (7.0 km od środka koła, promień 5.0 km)"}};
    }
    // Reduces each request to the two fields that matter here, so further fields in the body do
    // not break the comparison. The order of sending is kept.
    std::vector<json> zgloszenia() {
        std::vector<json> w;
        for (const auto& z : zaplecze.zadania(ROZLICZENIE)) {
            json c = cialo(z);
            w.push_back({{"klucz", c["klucz"]}, {"w_obszarze", c["w_obszarze"]}});
        }
        return w;
    }
    static json cialo(const atrapa::Zadanie& z) { return *pelta::tekst::loads(z.cialo); }
    std::vector<std::string> klucze() {
        std::vector<std::string> w;
        for (const json& r : B().q("SELECT klucz FROM rozliczenia_ceidg ORDER BY klucz"))
            w.push_back(r["klucz"].get<std::string>());
        return w;
    }
    // The ids are written as JSON strings, as firma_ceidg stores them; ids(0, 3) gives "0", "1"
    // and "2".
    static std::string ids(int od, int ile) {
        json l = json::array();
        for (int i = od; i < od + ile; ++i) l.push_back(std::to_string(i));
        return pelta::tekst::dumps(l);
    }
};

TEST_F(Rozliczenie, ZglaszaFirmyWKoleIZapisujeZuzycie) {
    // 10 ids: 3 outside the circle, 1 rejected for another reason, 2 unknown here.
    for (int i = 0; i < 8; ++i)
        firma_ceidg(std::to_string(i), i < 3    ? poza()
                                       : i == 3 ? json{{"status", "odrzucona"}, {"powod", "inny"}}
                                                : json::object());
    // An hour old, released and never tried, so nothing holds the entry back. Everything that is
    // not known to be outside counts as inside: 10 - 3 = 7.
    wpis("K1", ids(0, 10), 3600);
    B().ustaw_licznik("ceidg_firmy_limit", 1000);
    zaplecze.dodaj(ROZLICZENIE, 200,
                   R"({"ok": true, "naliczono": 7, "zwrot": 3, "pozostalo_firm": 800})");
    EXPECT_EQ(wz::rozlicz_ceidg(B(), t0), 1);
    EXPECT_EQ(zgloszenia(), (std::vector<json>{{{"klucz", "K1"}, {"w_obszarze", 7}}}));
    EXPECT_TRUE(klucze().empty());
    // Usage is derived from the reply as the limit minus what remains: 1000 - 800 = 200.
    EXPECT_EQ(B().zuzycie("ceidg_firmy_uzyte"), 200);
    EXPECT_EQ(dziennik_typu("ceidg"),
              std::vector<std::string>{
                  "rozliczenie firm w kole: 7 z 10 firm pokrycia, zwrot 3 do limitu"});
}

TEST_F(Rozliczenie, OdpowiedziZaplecza) {
    struct Wiersz {
        const char* opis;
        bool limit;
        int status;
        std::string cialo;
        int rozliczone;
        std::vector<std::string> dziennik;
        std::int64_t uzyte;
    };
    const std::string rozliczone = "rozliczenie firm w kole: 2 z 2 firm pokrycia, zwrot ";
    // A reply that settles the entry deletes it, even "ok": false and a 404, since asking again
    // would change nothing. Only the 500 keeps it for another try. Usage changes only when both a
    // limit and a remaining number are known, and 1200 remaining of 1000 gives 0, not -200.
    const Wiersz wiersze[] = {
        {"pozostało więcej niż limit",
         true,
         200,
         R"({"ok": true, "zwrot": 1, "pozostalo_firm": 1200})",
         1,
         {rozliczone + "1 do limitu"},
         0},
        {"bez limitu w tym miesiącu",
         false,
         200,
         R"({"ok": true, "zwrot": 0, "pozostalo_firm": 800})",
         1,
         {rozliczone + "0 do limitu"},
         55},
        {"bez zwrotu i bez pozostałych",
         true,
         200,
         R"({"ok": true})",
         1,
         {rozliczone + "0 do limitu"},
         55},
        {"ok false", true, 200, R"({"ok": false, "powod": "nie"})", 1, {}, 55},
        {"zaplecze nie rozlicza", true, 404, "{}", 1, {}, 55},
        {"błąd zaplecza",
         true,
         500,
         "{}",
         0,
         {"rozliczenie firm w kole: nie udało się zgłosić (CeidgBlad), ponowię"},
         55},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.opis);
        wyczysc();
        zaplecze.wyczysc();
        zaplecze.domyslnie([&w](const atrapa::Zadanie&) { return atrapa::Odp{w.status, w.cialo}; });
        // A starting value that none of the replies would produce, so 55 at the end means that
        // usage was not written.
        B().ustaw_licznik("ceidg_firmy_uzyte", 55);
        if (w.limit) B().ustaw_licznik("ceidg_firmy_limit", 1000);
        wpis("K", ids(0, 2), 60);
        EXPECT_EQ(wz::rozlicz_ceidg(B(), t0), w.rozliczone);
        // The two ids have no company in the data store, and such ids count as in the circle,
        // hence 2 of 2.
        EXPECT_EQ(zgloszenia().at(0), (json{{"klucz", "K"}, {"w_obszarze", 2}}));
        EXPECT_EQ(dziennik_typu("ceidg"), w.dziennik);
        EXPECT_EQ(B().zuzycie("ceidg_firmy_uzyte"), w.uzyte);
        auto zostalo = B().q("SELECT proba FROM rozliczenia_ceidg");
        EXPECT_EQ(zostalo.size(), w.rozliczone ? 0u : 1u);
        if (!zostalo.empty()) {
            // The failed attempt is stamped with the time passed in, and that stamp is what delays
            // the next try.
            EXPECT_EQ(zostalo[0]["proba"], t0);
        }
    }
}

TEST_F(Rozliczenie, KiedyWpisCzekaAKiedyZnika) {
    // The refusal still settles an entry but writes no log line, so the log checked below holds
    // nothing except the lines about damaged lists.
    zaplecze.domyslnie([](const atrapa::Zadanie&) { return atrapa::Odp{200, R"({"ok": false})"}; });
    // Past a day an entry is dropped without a report, whether it was released or not. The
    // unreleased one that is a minute old just waits.
    wpis("stary", ids(0, 1), 25 * 3600);
    wpis("stary-zablokowany", ids(0, 1), 25 * 3600, 0);
    wpis("zablokowany", ids(0, 1), 60, 0);
    // The last attempt was five minutes before t0, too recent to repeat.
    wpis("niedawno", ids(0, 1), 3600, 1, t0 - 5 * 60);
    wpis("zepsuty", "[1, 2", 60);
    wpis("nie-lista", R"({"1": 2})", 60);
    firma_ceidg("77", {{"wzbogacono", "do_geo"}});
    // One id is text and the other a number; both must be matched, since the company 77 is what
    // makes this entry wait for the circle check.
    wpis("czeka-na-kolo", R"(["76", 77])", 60);
    // The only company still at "do_geo" was rejected by hand, in the other entry excluded: never
    // checked, they hold nothing back, and the entry goes out with what the check found (one of
    // four outside; the unchecked one, like an id without a company, counts as in the circle).
    json poza_po_kole = poza();
    poza_po_kole["wzbogacono"] = "geo";
    firma_ceidg("90", {{"wzbogacono", "geo"}});
    firma_ceidg("91", poza_po_kole);
    firma_ceidg("92", {{"wzbogacono", "do_geo"}, {"status", "odrzucona"}, {"powod", "ręcznie"}});
    wpis("odrzucona-recznie", R"(["90", "91", "92", "93"])", 60);
    firma_ceidg("95", {{"wzbogacono", "do_geo"}, {"status", "wykluczona"}});
    wpis("wykluczona", R"(["95"])", 60);
    // Counts the settled entries only: the two dropped for age and the two with damaged lists are
    // gone as well, but were never reported.
    EXPECT_EQ(wz::rozlicz_ceidg(B(), t0), 2);
    EXPECT_EQ(zgloszenia(), (std::vector<json>{{{"klucz", "odrzucona-recznie"}, {"w_obszarze", 3}},
                                               {{"klucz", "wykluczona"}, {"w_obszarze", 1}}}));
    // Clears the recorded requests so that the second round below is compared with its own reports
    // alone.
    zaplecze.wyczysc();
    EXPECT_EQ(klucze(), (std::vector<std::string>{"czeka-na-kolo", "niedawno", "zablokowany"}));
    // Waiting for the circle check is not an attempt. If it were stamped as one, the entry would
    // be held back further after the check is done.
    EXPECT_EQ(
        B().q("SELECT proba FROM rozliczenia_ceidg WHERE klucz='czeka-na-kolo'").at(0)["proba"],
        0.0);
    // A damaged list is never reported as a circle without companies.
    const std::string uszkodzony =
        "rozliczenie firm w kole: uszkodzona lista firm, wpis usunięty bez zgłoszenia";
    EXPECT_EQ(dziennik_typu("ceidg"), (std::vector<std::string>{uszkodzony, uszkodzony}));

    // Eleven minutes after its attempt, and once the circle check is done, each is reported.
    B().x("UPDATE firmy SET wzbogacono='geo'");
    EXPECT_EQ(wz::rozlicz_ceidg(B(), t0 + 6 * 60), 2);
    EXPECT_EQ(zgloszenia(), (std::vector<json>{{{"klucz", "niedawno"}, {"w_obszarze", 1}},
                                               {{"klucz", "czeka-na-kolo"}, {"w_obszarze", 2}}}));
    EXPECT_EQ(klucze(), std::vector<std::string>{"zablokowany"});
}

TEST_F(Rozliczenie, DlugaListaLiczonaWPaczkach) {
    // The outside companies sit at the start, the middle and near the end of 1200 ids, so a batch
    // that is skipped or counted twice changes the result.
    for (int i : {0, 700, 1100}) firma_ceidg(std::to_string(i), poza());
    // The unfinished company is the very last id: the search for one still waiting has to reach
    // the final batch before anything may be sent.
    std::int64_t ostatnia = firma_ceidg("1199", {{"wzbogacono", "do_geo"}});
    wpis("K", ids(0, 1200), 60);
    zaplecze.dodaj(ROZLICZENIE, 200, R"({"ok": false})");
    EXPECT_EQ(wz::rozlicz_ceidg(B(), t0), 0);
    EXPECT_TRUE(zgloszenia().empty());
    wz::_ustaw(B(), ostatnia, "geo");
    // With the last check done the entry goes out as one report summed over the batches: 1200 - 3
    // = 1197. The reply queued above is still unused, as the first call sent nothing.
    EXPECT_EQ(wz::rozlicz_ceidg(B(), t0), 1);
    EXPECT_EQ(zgloszenia(), (std::vector<json>{{{"klucz", "K"}, {"w_obszarze", 1197}}}));
}

}  // namespace
