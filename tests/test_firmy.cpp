// The company list and the company card: the filter, paging and counts, the once-per-run repair
// of contacts found on company sites, the rows as the panel reads them and damaged stored JSON.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelta/baza.hpp"
#include "pelta/bledy.hpp"
#include "pelta/i18n.hpp"
#include "pelta/kanaly.hpp"
#include "pelta/konta.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/http.hpp"
#include "pelta/serwer/kontakty.hpp"
#include "pelta/serwer/widoki.hpp"
#include "tests/baza_pomoc.hpp"
#include "tests/test_profile_srodowisko.hpp"
#include "tests/zadanie_serwera.hpp"

namespace pelta::serwer {
namespace {

// A stored channel record of the current version with the given open channels.
json rekord(bool email, bool list, bool telefon, json adresy = json::object()) {
    // An older version number would make the list compute the record again and lose these flags,
    // as the version 5 case in WierszPelnyIPustyOrazUszkodzonyJson shows. brak_adresu is simply
    // the opposite of the e-mail flag, so a closed e-mail channel here always means a missing
    // address.
    return {{"wersja", kanaly::WERSJA_KANALOW},
            {"kanaly",
             {{"email", {{"ok", email}, {"brak_adresu", !email}, {"adresy", adresy}}},
              {"list", {{"ok", list}}},
              {"telefon", {{"ok", telefon}}}}}};
}

// Each test gets a new fixture object on the active profile's database. The helpers write rows
// straight into the tables, and the tests then read them back through the list, the card or a
// whole request.
class Firmy : public testy::SrodowiskoProfili {
  protected:
    // The base set-up runs first, because the active profile and its database are taken from the
    // environment it prepares. The repair of contacts happens once per process and profile, so its
    // memory is cleared here. Otherwise a test could find the repair already spent by an earlier
    // one.
    void SetUp() override {
        testy::SrodowiskoProfili::SetUp();
        i18n::_ustaw_plik_slownika(VALMO_SLOWNIK);
        i18n::ustaw(std::string_view("pl"));
        _zapomnij_naprawione();
        pid = profile::aktywny();
        b = &baza::baza(pid);
    }
    // The repair memory and the dictionary path are process-wide, so they are reset before the
    // base class takes its environment down, and nothing leaks into tests outside this fixture.
    void TearDown() override {
        _zapomnij_naprawione();
        i18n::_ustaw_plik_slownika("");
        testy::SrodowiskoProfili::TearDown();
    }
    // A company row from the given columns; a JSON record is stored as its text.
    std::int64_t firma(json kolumny) {
        // The argument is a copy, so filling in the default name does not change the caller's
        // object. Tests that look a company up by name must pass their own.
        if (!kolumny.contains("nazwa")) kolumny["nazwa"] = "Firma";
        return baza_pomoc::dodaj_firme(*b, kolumny);
    }
    // A null e-mail gives a contact that is only a person. The role and the verification date are
    // left out, so both read back as null, which tells these rows apart from the ones the repair
    // adds.
    void kontakt(std::int64_t fid, json email, json osoba = nullptr, json zrodlo = nullptr) {
        b->x("INSERT INTO kontakty(firma_id, imie_nazwisko, email, zrodlo_url) VALUES (?,?,?,?)",
             {fid, osoba, email, zrodlo});
    }
    // Adds one queue item. The calls' order matters where a company has several items, because
    // later inserts are the newer ones.
    void pozycja(std::int64_t fid, const char* status, const char* rodzaj = "mail",
                 json do_email = nullptr, json do_adres = nullptr) {
        b->x("INSERT INTO drafty(firma_id, rodzaj, status, do_email, do_adres) VALUES (?,?,?,?,?)",
             {fid, rodzaj, status, do_email, do_adres});
    }
    // Keeps the order of the rows, so comparing its result checks the sorting as well as which
    // companies were chosen.
    static std::vector<std::int64_t> ids(const std::vector<json>& wiersze) {
        std::vector<std::int64_t> w;
        for (const json& r : wiersze) w.push_back(r["id"].get<std::int64_t>());
        return w;
    }
    // Takes the row from the full list, so it passes through the repair and the computed columns
    // like any other row. The default filter lets in companies without a contact, which the list
    // hides otherwise. A company outside the filter gives a JSON null.
    json wiersz(std::int64_t fid, ParametryListy p = {{"kontakt", "wszystkie"}}) {
        for (json& r : lista_firm(pid, p))
            if (r["id"] == fid) return r;
        return nullptr;
    }
    // Goes through routing, parameter parsing and error answers, which direct calls to lista_firm
    // skip.
    Wynik get(const std::string& cel) { return testy::zadanie_serwera("GET", cel); }
    std::string pid;
    // Refers to the connection that baza::baza returns for the profile; the fixture does not own
    // it and never deletes it.
    baza::Baza* b = nullptr;
};

// Needs no database: it compares the SQL text and the bound values exactly. The value order must
// follow the question marks, so with both filters the status comes first and the text pattern
// follows three times, once for each LIKE.
TEST(FiltrFirm, WarunekIWartosciZParametrow) {
    // The fragment stops after the equals sign, and each row adds 1 for companies with a contact
    // or 0 for those without. It also carries the scope, leaving out rejected and excluded
    // companies.
    const std::string kontakt = std::string(" AND status NOT IN ('odrzucona', 'wykluczona') AND ") +
                                kanaly::sql_z_kontaktem() + " = ";
    const std::string tekst = " AND (nazwa LIKE ? OR miasto LIKE ? OR domena LIKE ?)";
    struct Wiersz {
        const char* nazwa;
        ParametryListy p;
        std::string warunek;
        baza::Parametry wartosci;
    };
    // A given status drops both the contact condition and the scope, so rejected companies can be
    // shown. An unknown contact value acts like "wszystkie", while an empty one acts like a
    // missing one and gives the default. Search text is bound with its spaces and percent signs
    // unchanged: " ab%c" becomes "% ab%c%".
    const Wiersz wiersze[] = {
        {"bez parametrow", {}, " WHERE 1=1" + kontakt + "1", {}},
        {"bez kontaktu", {{"kontakt", "bez"}}, " WHERE 1=1" + kontakt + "0", {}},
        {"status wylacza kontakt",
         {{"status", "odrzucona"}, {"kontakt", "bez"}},
         " WHERE 1=1 AND status=?",
         {"odrzucona"}},
        {"wszystkie", {{"kontakt", "wszystkie"}}, " WHERE 1=1", {}},
        {"inna wartosc",
         {{"kontakt", "x"}, {"q", "a"}},
         " WHERE 1=1" + tekst,
         {"%a%", "%a%", "%a%"}},
        {"tekst ze statusem",
         {{"q", " ab%c"}, {"status", "nowa"}},
         " WHERE 1=1 AND status=?" + tekst,
         {"nowa", "% ab%c%", "% ab%c%", "% ab%c%"}},
        {"puste wartosci jak brak",
         {{"status", ""}, {"q", ""}, {"kontakt", ""}},
         " WHERE 1=1" + kontakt + "1",
         {}},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        auto [warunek, wartosci] = _filtr_firm(w.p);
        EXPECT_EQ(warunek, w.warunek);
        EXPECT_EQ(wartosci, w.wartosci);
    }
}

// Runs the same filter on real rows. The set covers an open e-mail, an open letter, no channel at
// all, both statuses outside the scope, and two unusable channel records.
TEST_F(Firmy, FiltryWybierajaFirmyZBazy) {
    const auto alfa =
        firma({{"nazwa", "Alfa"}, {"status", "nowa"}, {"kanaly", rekord(true, false, false)}});
    // Has neither a channel record nor a contact row, so it counts as a company without a contact.
    const auto beta = firma({{"nazwa", "Beta"}, {"status", "nowa"}});
    const auto gamma = firma(
        {{"nazwa", "Gamma"}, {"status", "odrzucona"}, {"kanaly", rekord(true, false, false)}});
    const auto delta = firma({{"nazwa", "Delta 50%"},
                              {"miasto", "Kraków"},
                              {"status", "analizowana"},
                              {"kanaly", rekord(false, true, false)}});
    const auto eps = firma({{"nazwa", "Epsilon"}, {"domena", "abc.pl"}, {"status", "wykluczona"}});
    // Damaged records count as none: the first has no contact, the second one by its e-mail.
    const auto zeta = firma({{"nazwa", "Zeta"}, {"status", "nowa"}, {"kanaly", "{uszkodzony"}});
    // The text is valid JSON but an array, not an object, so only the contact row added next puts
    // this company among those with a contact.
    const auto eta = firma({{"nazwa", "Eta"}, {"status", "nowa"}, {"kanaly", "[1]"}});
    kontakt(eta, "biuro@eta.pl");
    struct Wiersz {
        const char* nazwa;
        ParametryListy p;
        std::vector<std::int64_t> ids;
    };
    // No company here has a rating, so the order falls back to the newest id first. Every expected
    // list below keeps that order.
    const std::vector<std::int64_t> wszystkie = {eta, zeta, eps, delta, gamma, beta, alfa};
    // Wildcards typed by the user work as in LIKE: "a_fa" finds Alfa, and "%" finds everything the
    // other conditions allow. In the last row "et" matches Beta, Zeta and Eta regardless of letter
    // case, and the status lets in those with and without a contact alike.
    const Wiersz wiersze[] = {
        {"domyslnie w zakresie z kontaktem", {}, {eta, delta, alfa}},
        {"bez kontaktu", {{"kontakt", "bez"}}, {zeta, beta}},
        {"wszystkie", {{"kontakt", "wszystkie"}}, wszystkie},
        {"status pokazuje odrzucone", {{"status", "odrzucona"}, {"kontakt", "tak"}}, {gamma}},
        {"miasto", {{"q", "Kraków"}, {"kontakt", "wszystkie"}}, {delta}},
        {"domena", {{"q", "abc"}, {"kontakt", "wszystkie"}}, {eps}},
        {"znak _ jako dowolny", {{"q", "a_fa"}}, {alfa}},
        {"znak % jako dowolny ciag", {{"q", "%"}, {"kontakt", "bez"}}, {zeta, beta}},
        {"tekst ze statusem", {{"q", "et"}, {"status", "nowa"}}, {eta, zeta, beta}},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(ids(lista_firm(pid, w.p)), w.ids);
    }
}

TEST_F(Firmy, KolejnoscStronicowanieIBledneLiczby) {
    std::vector<std::int64_t> id;
    // Ratings 40, none, 80, 40, none go in with rising ids, which gives both a tie and two missing
    // values to sort.
    for (json ocena : {json(40), json(), json(80), json(40), json()})
        id.push_back(firma({{"ocena", ocena}}));
    // Highest rating first, missing ratings last, and the newer id first within a tie: 80, then
    // the later 40, the earlier 40, the later unrated company and the earlier one.
    const std::vector<std::int64_t> kolejnosc = {id[2], id[3], id[0], id[4], id[1]};
    struct Wiersz {
        const char* nazwa;
        ParametryListy p;
        std::vector<std::int64_t> ids;
    };
    // An offset counts only together with a limit. Limits of 0 and -5 are raised to 1, and an
    // offset of -2 starts at the beginning. " 1_0 " reads as 10 and "+4" as 4, so skipping four of
    // five companies leaves only the last, id[1].
    const Wiersz wiersze[] = {
        {"bez limitu wszystkie, przesuniecie pominiete", {{"offset", "3"}}, kolejnosc},
        {"limit i przesuniecie", {{"limit", "2"}, {"offset", "1"}}, {id[3], id[0]}},
        {"limit zero daje jeden", {{"limit", "0"}}, {id[2]}},
        {"limit ujemny daje jeden", {{"limit", "-5"}, {"offset", "-2"}}, {id[2]}},
        {"limit ponad tysiac", {{"limit", "5000"}}, kolejnosc},
        {"liczba jak w Pythonie", {{"limit", " 1_0 "}, {"offset", "+4"}}, {id[1]}},
    };
    // The row is copied because the contact filter is added to its parameters. Without that filter
    // the default would hide all five companies, as none has a contact.
    for (auto w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        w.p["kontakt"] = "wszystkie";
        EXPECT_EQ(ids(lista_firm(pid, w.p)), w.ids);
    }
    // Text that is no whole number raises an error instead of falling back to a default. The bad
    // offset comes with a valid limit, since an offset alone is passed over.
    for (ParametryListy p :
         {ParametryListy{{"limit", "abc"}}, ParametryListy{{"limit", "5"}, {"offset", "1.5"}}}) {
        SCOPED_TRACE(p.begin()->second);
        EXPECT_THROW(lista_firm(pid, p), ValueError);
    }
    // The request layer turns the same error into status 400 with a message that names the field.
    auto w = get("/api/firmy?limit=x");
    EXPECT_EQ(w.status, 400);
    EXPECT_EQ(w.cialo, R"({"blad": "Nieprawidłowa liczba w polu limit"})");
}

// A request with a limit answers with an object holding the page and its counts; without one it
// answers with a plain array. Callers depend on the two shapes, so both are checked.
TEST_F(Firmy, StronaZLicznikamiIListaBezLimitu) {
    const auto a = firma({{"status", "nowa"}, {"kanaly", rekord(true, false, false)}});
    firma({{"status", "nowa"}, {"kanaly", rekord(false, true, false)}});
    firma({{"status", "nowa"}});
    firma({{"status", "odrzucona"}, {"kanaly", rekord(true, false, false)}});
    Zapytanie z;
    z.profil = pid;
    z.parametry = {{"limit", "1"}, {"offset", "0"}};
    json s = firmy_lista(z).dane;
    std::vector<std::string> klucze;
    for (auto& [k, v] : s.items()) klucze.push_back(k);
    // The comparison includes the order of the keys, not just their presence.
    EXPECT_EQ(klucze, (std::vector<std::string>{"firmy", "razem", "wszystkich", "z_kontaktem",
                                                "bez_kontaktu"}));
    // The limit cuts the page to one company, while razem still counts both that match the filter.
    // The rejected company is in wszystkich but in neither contact count, which is why 2 and 1 do
    // not add up to 4.
    EXPECT_EQ(s["firmy"].size(), 1u);
    EXPECT_EQ(s["razem"], 2);
    EXPECT_EQ(s["wszystkich"], 4);
    EXPECT_EQ(s["z_kontaktem"], 2);
    EXPECT_EQ(s["bez_kontaktu"], 1);
    z.parametry = {{"limit", "10"}, {"q", "nic"}, {"kontakt", "bez"}};
    s = firmy_lista(z).dane;
    EXPECT_EQ(s["razem"], 0);
    EXPECT_EQ(s["z_kontaktem"], 2);  // the scope counts ignore the filter
    z.parametry = {};
    EXPECT_TRUE(firmy_lista(z).dane.is_array());

    // Through the whole request handling: an empty limit is no limit, the card's patterns.
    EXPECT_EQ(tekst::loads(get("/api/firmy?limit=&kontakt=wszystkie").cialo)->size(), 4u);
    // An offset past the last company still gives the object form, not an error or an array.
    EXPECT_TRUE(tekst::loads(get("/api/firmy?limit=50&offset=100").cialo)->is_object());
    struct Wiersz {
        std::string cel;
        int status;
        std::string cialo;
    };
    // An id that is not made of digits, or a trailing slash, matches no route and gives 404.
    // Digits do reach the card, so an unknown company gives 400, and so does a number too long for
    // a 64-bit integer.
    const Wiersz trasy[] = {
        {"/api/firma/abc", 404, R"({"blad": "nieznany adres"})"},
        {"/api/firma/999", 400, R"({"blad": "Nie ma takiej firmy"})"},
        {"/api/firma/99999999999999999999999", 400, R"({"blad": "Nie ma takiej firmy"})"},
        {"/api/firmy/", 404, R"({"blad": "nieznany adres"})"},
    };
    for (const auto& t : trasy) {
        SCOPED_TRACE(t.cel);
        auto w = get(t.cel);
        EXPECT_EQ(w.status, t.status);
        EXPECT_EQ(w.cialo, t.cialo);
    }
    EXPECT_EQ(tekst::loads(get("/api/firma/" + std::to_string(a)).cialo)->at("id"), a);
}

// The counts of an unchanged store are reused; a change by this process or by another
// connection to the file is counted again.
TEST_F(Firmy, LicznikiStronyNadazajaZaZmianami) {
    // Each result below lists the matches of the filter, all companies, those with a contact and
    // those without. One company of each kind gives 1, 2, 1, 1.
    firma({{"status", "nowa"}, {"nazwa", "Alfa"}, {"kanaly", rekord(true, false, false)}});
    firma({{"status", "nowa"}, {"nazwa", "Beta"}});
    auto strona = [this](ParametryListy p) {
        Zapytanie z;
        z.profil = pid;
        z.parametry = std::move(p);
        // The limit is set on every call, because only the paged form carries counts.
        z.parametry["limit"] = "10";
        const json s = firmy_lista(z).dane;
        return std::vector<std::int64_t>{s["razem"], s["wszystkich"], s["z_kontaktem"],
                                         s["bez_kontaktu"]};
    };
    using W = std::vector<std::int64_t>;
    EXPECT_EQ(strona({}), (W{1, 2, 1, 1}));
    EXPECT_EQ(strona({{"q", "Beta"}, {"kontakt", "bez"}}), (W{1, 2, 1, 1}));
    // The same request again, with nothing changed in between, must give the same numbers when
    // counts are reused.
    EXPECT_EQ(strona({{"q", "Beta"}, {"kontakt", "bez"}}), (W{1, 2, 1, 1}));
    // Two writes through the test's own connection: a company and then its e-mail. Now Alfa and
    // Beta 2 have a contact, so the default view grows to 2 of 3, while the search for Beta
    // without a contact still finds only Beta.
    kontakt(firma({{"status", "nowa"}, {"nazwa", "Beta 2"}}), "b@beta.pl");
    EXPECT_EQ(strona({}), (W{2, 3, 2, 1}));
    EXPECT_EQ(strona({{"q", "Beta"}, {"kontakt", "bez"}}), (W{1, 3, 2, 1}));
    {
        // A second connection to the same file, closed at the end of the block. Watching only the
        // writes of the first connection would miss this update and leave old counts in use.
        baza::Baza inna(dane() / "profile" / profile::aktywny() / "pelta.db");
        inna.x("UPDATE firmy SET status='odrzucona' WHERE nazwa='Alfa'");
    }
    // Alfa has left the scope, so only Beta 2 matches and counts as having a contact, while the
    // total stays at 3.
    EXPECT_EQ(strona({}), (W{1, 3, 1, 1}));
    EXPECT_EQ(strona({{"status", "odrzucona"}}), (W{1, 3, 1, 1}));
}

TEST_F(Firmy, NaprawaKontaktowRazNaUruchomienie) {
    // These settings name the shared mailboxes that the repair prefers over other addresses.
    const json u = {{"icp", {{"skrzynki_funkcyjne", {"info", "biuro"}}}}};
    auto analiza = [](json emaile, json impressum = nullptr) {
        return json{{"emaile", emaile}, {"impressum_url", impressum}};
    };
    // The personal address comes first in the analysis, yet info@ must win because it is a listed
    // mailbox. The status shows that a company marked as having no contact is taken in too.
    const auto z_impressum =
        firma({{"domena", "firma.pl"},
               {"www", "https://firma.pl"},
               {"status", "brak_kontaktu"},
               {"analiza", analiza({"jan@firma.pl", "info@firma.pl"}, "https://firma.pl/imp")}});
    // Covers two fallbacks: an address at a free mail provider is accepted, and with no impressum
    // address the website becomes the source.
    const auto bez_impressum = firma(
        {{"domena", "dom.pl"}, {"www", "https://dom.pl"}, {"analiza", analiza({"ala@wp.pl"})}});
    // A person without an e-mail does not block the repair, whereas the existing address of the
    // next company does.
    const auto osoba_bez_maila =
        firma({{"domena", "os.pl"}, {"analiza", analiza({"biuro@os.pl"})}});
    kontakt(osoba_bez_maila, nullptr, "Jan Kos");
    const auto ma_mail = firma({{"domena", "m.pl"}, {"analiza", analiza({"biuro@m.pl"})}});
    kontakt(ma_mail, "szef@m.pl");
    const auto platforma =
        firma({{"status", "analizowana"}, {"analiza", analiza({"salon@booksy.com"})}});
    const auto obca = firma({{"domena", "a.pl"}, {"analiza", analiza({"biuro@b.pl"})}});
    const auto wielka = firma({{"domena", "w.pl"}, {"analiza", analiza({"Biuro@W.PL"})}});
    firma({{"analiza", "{\"emaile\": [\"x@gmail.com\", uszkodzony"}});
    // The contact search writes its entry with json_set, which stores the record compactly.
    const auto po_szukaniu = firma({{"domena", "ai.pl"}, {"analiza", analiza({"biuro@ai.pl"})}});
    // Run before the repair so that the stored text loses its spaces. The repair has to find
    // addresses in both ways of writing the JSON.
    _zapisz_kontakt_ai(*b, po_szukaniu, {{"kiedy", "2026-01-01 10:00:00"}, {"email", nullptr}});
    // Confirms that the record really is compact, since otherwise this company would only repeat
    // the ordinary case.
    ASSERT_NE(b->q("SELECT analiza FROM firmy WHERE id=?", {po_szukaniu})
                  .front()["analiza"]
                  .get<std::string>()
                  .find("\"emaile\":[\""),
              std::string::npos);

    // The four are the companies with and without an impressum, the one with only a person, and
    // the one already searched. The damaged analysis is passed over without stopping the others.
    EXPECT_EQ(napraw_kontakty_ze_stron(pid, *b, u), 4);
    // Reads only contacts with an e-mail, so the person without one does not appear and the added
    // address can be counted alone.
    auto kontakty = [&](std::int64_t fid) {
        json w = json::array();
        for (auto& k : b->q("SELECT rola, email, zrodlo_url, zweryfikowano FROM kontakty WHERE "
                            "firma_id=? AND email IS NOT NULL ORDER BY id",
                            {fid}))
            w.push_back({k["rola"], k["email"], k["zrodlo_url"], k["zweryfikowano"]});
        return w;
    };
    const std::string dzis = baza::dzis();
    EXPECT_EQ(kontakty(z_impressum),
              json::array({{"adres ogólny", "info@firma.pl", "https://firma.pl/imp", dzis}}));
    EXPECT_EQ(kontakty(bez_impressum),
              json::array({{"adres ogólny", "ala@wp.pl", "https://dom.pl", dzis}}));
    EXPECT_EQ(kontakty(osoba_bez_maila).size(), 1u);
    EXPECT_EQ(kontakty(ma_mail), json::array({{nullptr, "szef@m.pl", nullptr, nullptr}}));
    EXPECT_EQ(kontakty(po_szukaniu), json::array({{"adres ogólny", "biuro@ai.pl", nullptr, dzis}}));
    // Comparisons as stored: another domain, or another letter case, gives no contact.
    for (auto fid : {platforma, obca, wielka}) EXPECT_EQ(kontakty(fid), json::array());
    auto pole = [&](std::int64_t fid, const char* k) {
        return b->q(std::string("SELECT ") + k + " v FROM firmy WHERE id=?", {fid}).front()["v"];
    };
    // Finding a contact moves the company from brak_kontaktu back to analizowana and stores a new
    // channel record. A company that gained nothing keeps its status and its empty record.
    EXPECT_EQ(pole(z_impressum, "status"), "analizowana");
    EXPECT_EQ(pole(platforma, "status"), "analizowana");
    EXPECT_EQ(tekst::loads(pole(z_impressum, "kanaly").get<std::string>())->at("wersja"),
              kanaly::WERSJA_KANALOW);
    EXPECT_TRUE(pole(platforma, "kanaly").is_null());

    // Once per run and profile: a new candidate waits for the next run.
    const auto nowa = firma({{"domena", "n.pl"}, {"analiza", analiza({"biuro@n.pl"})}});
    // The second call returns 0 although a usable address is waiting, and listing does not start
    // the repair again either. Once the memory is cleared, the list itself runs the repair,
    // without anyone calling it directly.
    EXPECT_EQ(napraw_kontakty_ze_stron(pid, *b, u), 0);
    lista_firm(pid, {});
    EXPECT_EQ(kontakty(nowa), json::array());
    _zapomnij_naprawione();
    lista_firm(pid, {});
    EXPECT_EQ(kontakty(nowa).size(), 1u);
}

// The first page of a run counts after the run's repair: its counts are the second page's.
TEST_F(Firmy, PierwszaStronaLiczyPoNaprawie) {
    // Two companies have an address found on their site but no contact row yet, so their place in
    // the counts depends on the repair having run.
    for (const char* d : {"n.pl", "m.pl"})
        firma({{"domena", d}, {"analiza", json{{"emaile", {std::string("biuro@") + d}}}}});
    firma({{"domena", "bez.pl"}});
    auto strona = [this] {
        Zapytanie z;
        z.profil = pid;
        z.parametry = {{"limit", "10"}};
        const json s = firmy_lista(z).dane;
        return std::vector<std::int64_t>{s["razem"], s["wszystkich"], s["z_kontaktem"],
                                         s["bez_kontaktu"],
                                         static_cast<std::int64_t>(s["firmy"].size())};
    };
    using W = std::vector<std::int64_t>;
    const W pierwsza = strona();
    // Counting before the repair would give no company with a contact and three without. After it
    // there are two matches, three companies in total, two with a contact, one without, and two
    // rows on the page.
    EXPECT_EQ(pierwsza, (W{2, 3, 2, 1, 2}));
    EXPECT_EQ(strona(), pierwsza);
}

TEST_F(Firmy, PozycjaWKolejceZastepujeStatus) {
    struct Wiersz {
        const char *zapisany, *pozycja, *rodzaj, *pokazany;
    };
    // The columns are the stored status, the item's status, its kind and the status shown. The
    // kind matters: the same waiting item shows as draft for a mail and draft_list for a letter. A
    // stored analizowana is not replaced, and a rejected item leaves the stored status in place.
    const Wiersz wiersze[] = {
        {"draft", "do_akceptacji", "mail", "draft"},
        {"draft", "do_akceptacji", "list", "draft_list"},
        {"draft", "zaplanowany", "mail", "zaplanowana"},
        {"wyslana", "wyslany", "mail", "wyslana"},
        {"draft", "wyslany_test", "mail", "test"},
        {"draft", "do_druku", "list", "list_druk"},
        {"wyslana", "wydrukowany", "list", "list_wydrukowany"},
        {"analizowana", "do_akceptacji", "mail", "analizowana"},
        {"draft", "odrzucony", "mail", "draft"},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(std::string(w.zapisany) + " " + w.pozycja + " " + w.rodzaj);
        const auto fid = firma({{"status", w.zapisany}});
        // Every company first gets an older item that is then rejected. The update must come
        // before the second insert, or it would reject the item under test as well. The older item
        // must not hide the newer one.
        pozycja(fid, "do_akceptacji", "mail", "stary@x.pl");
        b->x("UPDATE drafty SET status='odrzucony' WHERE firma_id=?", {fid});
        pozycja(fid, w.pozycja, w.rodzaj, "biuro@x.pl");
        EXPECT_EQ(wiersz(fid)["status"], w.pokazany);
    }
}

TEST_F(Firmy, PokazanyKontaktIJegoZrodlo) {
    // Gives the company address an entry in the channel record. It has to be shown although the
    // free mail address was added to the contacts first.
    const json u_adresy = {{"biuro@firma.pl", "uzasadniony_interes"}};
    const auto wiodacy =
        firma({{"domena", "firma.pl"}, {"kanaly", rekord(true, false, false, u_adresy)}});
    kontakt(wiodacy, "jan@gmail.com", "Jan", "https://www.openstreetmap.org/node/1");
    kontakt(wiodacy, "biuro@firma.pl", nullptr, "https://sklep.firma.pl/kontakt");
    // The address shown comes from the open item, but its source still comes from the company's
    // contact row, which holds a different address.
    const auto mail = firma({{"status", "draft"}});
    kontakt(mail, "inny@x.pl", nullptr, "https://prod.ceidg.gov.pl/x");
    pozycja(mail, "do_akceptacji", "mail", "adresat@x.pl");
    const auto list = firma({{"status", "draft"}});
    // Lines of a letter's address are trimmed, empty ones are dropped, and the rest are joined
    // with a comma and a space.
    pozycja(list, "do_akceptacji", "list", nullptr, " ul. Polna 1 \n\n 00-001 Warszawa ");
    // With no contact rows and no queue item, a person named on the site is shown ahead of the
    // e-mail found there.
    const auto osoba = firma({{"analiza", json{{"kontakty", {{{"imie_nazwisko", "Ewa Lis"}}}},
                                               {"emaile", {"e@x.pl"}}}}});
    // The booking platform's address comes first but is skipped, so the next one is shown.
    const auto platforma = firma({{"analiza", json{{"emaile", {"s@booksy.com", "a@b.pl"}}}}});
    // With only a platform address left, the postal address is used, because the letter channel is
    // open. The country line is not shown.
    const auto adres = firma({{"adres", "ul. Długa 5\n00-950 Warszawa\nPolska"},
                              {"analiza", json{{"emaile", {"s@booksy.com"}}}},
                              {"kanaly", rekord(false, true, false)}});
    const auto nic = firma({{"analiza", json{{"emaile", {"s@booksy.com"}}}}});
    // Two people without an e-mail and no open item: the name added first is shown.
    const auto bez_emaila = firma({{"nazwa", "Stolarnia"}});
    kontakt(bez_emaila, nullptr, "Jan Stolarz");
    kontakt(bez_emaila, nullptr, "Anna Stolarz");
    struct Wiersz {
        const char* nazwa;
        std::int64_t fid;
        json kontakt, zrodlo;
    };
    const Wiersz wiersze[] = {
        {"firmowy wypiera darmowy", wiodacy, "biuro@firma.pl", "strona firmy"},
        {"adresat otwartego maila", mail, "adresat@x.pl", "rejestr firm"},
        {"linie listu", list, "ul. Polna 1, 00-001 Warszawa", nullptr},
        {"osoba ze strony", osoba, "Ewa Lis", nullptr},
        {"pierwszy adres spoza platform", platforma, "a@b.pl", nullptr},
        {"adres do listu", adres, "ul. Długa 5, 00-950 Warszawa", nullptr},
        {"nic", nic, nullptr, nullptr},
        {"kontakty bez e-maila, bez otwartej pozycji", bez_emaila, "Jan Stolarz", nullptr},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        json r = wiersz(w.fid);
        EXPECT_EQ(r["kontakt"], w.kontakt);
        EXPECT_EQ(r["kontakt_zrodlo"], w.zrodlo);
    }
}

TEST_F(Firmy, WierszPelnyIPustyOrazUszkodzonyJson) {
    const json an = {{"social", {{"facebook", "https://fb.com/a"}, {"instagram", "x"}}},
                     {"technologia", {"WordPress"}},
                     {"emaile", {"x@inna.pl"}}};
    // Claims that all three channels are open under an old version number. If the list trusted it,
    // this company could not appear among those without a contact at the end of the test.
    json stary = rekord(true, true, true);
    stary["wersja"] = 5;
    const auto pelna = firma({{"nazwa", "PPHU Jan Kowalski"},
                              {"domena", "pelna.pl"},
                              {"adres", "ul. Polna 1, 00-001 Warszawa"},
                              {"ocena", 70},
                              {"status", "analizowana"},
                              {"powod", "Firma z innego miasta"},
                              {"adres_niepewny", "adres w Radomiu"},
                              {"analiza", an},
                              {"kanaly", stary}});
    const auto pusta = firma({{"nazwa", "Pusta"}});
    // The two columns fail in different ways: the analysis cannot be parsed, while the channel
    // record parses to a string instead of an object.
    const auto uszkodzona =
        firma({{"nazwa", "Uszkodzona"}, {"analiza", "{nie json"}, {"kanaly", "\"tekst\""}});

    auto lista = lista_firm(pid, {{"kontakt", "wszystkie"}});
    // The rated company leads, and the two unrated ones follow with the newer id first. The
    // indexes used below rely on this, so a mismatch stops the test here.
    ASSERT_EQ(ids(lista), (std::vector<std::int64_t>{pelna, uszkodzona, pusta}));
    // Joins the keys into one text so that their order is checked together with their presence.
    auto klucze = [](const json& r) {
        std::string w;
        for (auto& [k, v] : r.items()) w += k + " ";
        return w;
    };
    const std::string wspolne =
        "id nazwa miasto adres telefon www domena ocena segment status zrodlo ocena_google "
        "opinie_google powod adres_niepewny ";
    const std::string koniec =
        "kanaly social handlowa wlasciciel ostrzezenie technologia kontakt "
        "kontakt_zrodlo ";
    EXPECT_EQ(klucze(lista[0]), wspolne + koniec);
    // Only the company whose analysis column is null keeps the analiza key. A filled column, even
    // a damaged one, is replaced by the fields worked out from it.
    EXPECT_EQ(klucze(lista[2]), wspolne + "analiza " + koniec);
    EXPECT_EQ(klucze(lista[1]), wspolne + koniec);

    const json& p = lista[0];
    // The version-5 record is computed again, stored as version 6 and shown as computed.
    const json zapis = *tekst::loads(
        b->q("SELECT kanaly FROM firmy WHERE id=?", {pelna}).front()["kanaly"].get<std::string>());
    EXPECT_EQ(zapis["wersja"], kanaly::WERSJA_KANALOW);
    // The row carries the channels as an array, while the stored record is an object. From the
    // social links only the service names are passed on, without their addresses.
    EXPECT_EQ(p["kanaly"].is_array(), true);
    EXPECT_EQ(p["social"], json({"facebook", "instagram"}));
    EXPECT_EQ(p["technologia"], json({"WordPress"}));
    EXPECT_EQ(p["ocena"], 70);
    EXPECT_NE(p["ostrzezenie"].get<std::string>().find("adres w Radomiu"), std::string::npos);

    const json& n = lista[2];
    // A company with nothing stored gets empty arrays for the list fields and null for the single
    // values.
    EXPECT_TRUE(n["analiza"].is_null());
    EXPECT_TRUE(n["kanaly"].is_null());
    EXPECT_EQ(n["social"], json::array());
    EXPECT_EQ(n["technologia"], json::array());
    EXPECT_TRUE(n["kontakt"].is_null());
    EXPECT_TRUE(n["ostrzezenie"].is_null());
    EXPECT_TRUE(n["powod"].is_null());

    // A damaged analysis and a channel record that is no object count as none.
    EXPECT_TRUE(lista[1]["kanaly"].is_null());
    EXPECT_EQ(lista[1]["social"], json::array());

    // The reason for a missing contact only in the tab of companies without one, translated.
    i18n::ustaw(std::string_view("en"));
    json powody = json::object();
    for (const json& r : lista_firm(pid, {{"kontakt", "bez"}}))
        powody[r["nazwa"].get<std::string>()] = r["powod_braku"];
    const std::string brak = "no e-mail and no full postal address for a letter";
    EXPECT_EQ(powody,
              json({{"PPHU Jan Kowalski",
                     "e-mail from a different domain than the company's website (x@inna.pl)"},
                    {"Uszkodzona", brak},
                    {"Pusta", brak}}));
    // Outside that tab the key is absent altogether, not null.
    for (const json& r : lista_firm(pid, {{"kontakt", "wszystkie"}}))
        EXPECT_FALSE(r.contains("powod_braku"));
}

TEST_F(Firmy, KartaFirmyZeWszystkimIBezNiczego) {
    const auto pelna = firma({{"nazwa", "Pełna"},
                              {"kraj", "PL"},
                              {"domena", "pelna.pl"},
                              {"adres", "ul. Polna 1, 00-001 Warszawa"},
                              {"uzasadnienie", json{"+10 jest telefon: 22 100 20 30"}},
                              {"analiza", json{{"emaile", {"biuro@pelna.pl"}}}},
                              {"kanaly", "{stary zapis"}});
    kontakt(pelna, "biuro@pelna.pl", nullptr, "https://pelna.pl");
    pozycja(pelna, "do_akceptacji", "mail", "biuro@pelna.pl");
    const auto pusta = firma({{"nazwa", "Pusta"}});
    // The handler takes the id as text from the route's captured group, so the lambda fills it in
    // the same way.
    auto karta = [this](std::int64_t fid) {
        Zapytanie z;
        z.profil = pid;
        z.grupy = {std::to_string(fid)};
        return firma_karta(z).dane;
    };
    json k = karta(pelna);
    EXPECT_EQ(k["uzasadnienie"], json({"Ma numer telefonu"}));
    EXPECT_EQ(k["analiza"]["emaile"], json({"biuro@pelna.pl"}));
    EXPECT_EQ(k["kontakty"].size(), 1u);
    EXPECT_EQ(k["drafty"].size(), 1u);
    // The channel record is computed now, and the stored one stays as it was.
    EXPECT_EQ(k["kanaly"]["wersja"], kanaly::WERSJA_KANALOW);
    // The card gives the whole channel record, including the addresses behind the e-mail channel,
    // where the list gives only an array.
    EXPECT_TRUE(k["kanaly"]["kanaly"]["email"].contains("adresy"));
    EXPECT_EQ(b->q("SELECT kanaly FROM firmy WHERE id=?", {pelna}).front()["kanaly"],
              "{stary zapis");

    // Unlike in the list, where a missing channel record stays null, the card computes one even
    // for a company with only a name.
    json n = karta(pusta);
    EXPECT_EQ(n["nazwa"], "Pusta");
    EXPECT_EQ(n["uzasadnienie"], json::array());
    EXPECT_EQ(n["kontakty"], json::array());
    EXPECT_EQ(n["drafty"], json::array());
    EXPECT_EQ(n["kanaly"]["wersja"], kanaly::WERSJA_KANALOW);
}

// Does not use the fixture, so it sets the language itself instead of relying on what an earlier
// test left.
TEST(ZrodloKontaktu, EtykietyHostyITeksty) {
    i18n::ustaw(std::string_view("pl"));
    struct Wiersz {
        json url, domena, wynik;
    };
    const Wiersz wiersze[] = {
        {nullptr, "a.pl", nullptr},
        {"", "a.pl", nullptr},
        {"dodane ręcznie", "a.pl", "dodane ręcznie"},
        {"HTTPS://a.pl", "a.pl", "HTTPS://a.pl"},
        {"https://www.openstreetmap.org/node/1", nullptr, "mapa firm"},
        {"https://openstreetmap.org.evil.com/x", nullptr, "openstreetmap.org.evil.com"},
        {"https://wyszukiwarka-krs.ms.gov.pl/x", nullptr, "rejestr firm"},
        {"https://www.biznes.gov.pl/pl/firma", nullptr, "rejestr firm"},
        {"http://sklep.firma.pl:8080/k", "Firma.pl", "strona firmy"},
        {"https://firma.pl/k", "sklep.firma.pl", "strona firmy"},
        {"https://WWW.Inna.PL:443/k", "firma.pl", "inna.pl"},
        {"https://niefirma.pl/", "firma.pl", "niefirma.pl"},
        // Named by the host a browser opens, not the one after the last "@".
        {"https://evil.pl\\@firma.pl/k", "firma.pl", "evil.pl"},
        {"https://evil.pl\\@www.openstreetmap.org/node/1", nullptr, "evil.pl"},
    };
    for (const auto& w : wiersze) {
        // Written out as JSON because the address may be null, which has no string value to print.
        SCOPED_TRACE(w.url.dump());
        EXPECT_EQ(zrodlo_kontaktu(w.url, w.domena), w.wynik);
    }
}

}  // namespace
}  // namespace pelta::serwer
