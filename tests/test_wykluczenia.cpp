// The exclusion list and the company routes: entries from a pasted list, their application to
// stored companies and queue items, and the panel routes with their statements and journal.
#include <gtest/gtest.h>

#include "pelta/baza.hpp"
#include "pelta/bledy.hpp"
#include "pelta/i18n.hpp"
#include "pelta/konta.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/firma.hpp"
#include "pelta/serwer/http.hpp"
#include "pelta/serwer/wykluczenia.hpp"
#include "tests/test_profile_srodowisko.hpp"
#include "tests/zadanie_serwera.hpp"
#include "tests/zegar_testowy.hpp"

namespace pelta::serwer {
namespace {

// Tests seed rows with SQL through b, call the list functions or the route handlers, then read the
// tables back with SQL, so stored state is checked apart from the values the calls return.
// Handlers are mostly called directly with a Zapytanie built by post; only the last test sends
// requests through the server, where the session gate and the conversion of errors into statuses
// take part.
class Wykluczenia : public testy::SrodowiskoProfili {
  protected:
    // The base environment is set up before the database is taken from it. Polish is selected
    // because several tests compare whole Polish messages.
    void SetUp() override {
        testy::SrodowiskoProfili::SetUp();
        i18n::ustaw(std::string_view("pl"));
        b = &baza::baza();
    }
    void TearDown() override {
        // Undoes SetUp in reverse: the databases are dropped while the base environment still
        // exists. Treat b as dead from here on.
        baza::_zapomnij_bazy();
        testy::SrodowiskoProfili::TearDown();
    }
    // Builds a request as a handler sees it after routing. grupy stands in for the values captured
    // from the path, so company handlers get the id as text in {id}. No routing or session check
    // happens on this way in.
    static Zapytanie post(json cialo, std::vector<std::string> grupy = {}) {
        Zapytanie z;
        z.metoda = "POST";
        z.cialo = std::move(cialo);
        z.grupy = std::move(grupy);
        return z;
    }
    // Returns the id of the new row, which the other helpers take as fid. An empty domena is
    // stored as NULL, giving a company that can be matched by name or contact only.
    std::int64_t firma(const std::string& nazwa, const std::string& domena,
                       const std::string& status = "nowa") {
        return b->x("INSERT INTO firmy(nazwa, domena, status, kraj) VALUES (?,?,?, 'PL')",
                    {nazwa, domena.empty() ? json() : json(domena), status});
    }
    // Gives the item a plan date whatever its status, so that a later missing date can only come
    // from the code under test.
    void draft(std::int64_t fid, const std::string& status) {
        b->x("INSERT INTO drafty(firma_id, status, plan) VALUES (?,?, '2026-01-02T09:00:00')",
             {fid, status});
    }
    // Lists statuses in insertion order and adds "+plan" while the date is still set. A rejected
    // item that lost its date reads "odrzucony"; an untouched one reads, for example,
    // "wyslany+plan".
    json statusy(std::int64_t fid) {
        json s = json::array();
        for (auto& w : b->q("SELECT status, plan FROM drafty WHERE firma_id=? ORDER BY id", {fid}))
            s.push_back(w["status"].get<std::string>() + (w["plan"].is_null() ? "" : "+plan"));
        return s;
    }
    // front() needs an existing row, so pass only ids returned by firma.
    std::string status_firmy(std::int64_t fid) {
        return b->q("SELECT status FROM firmy WHERE id=?", {fid}).front()["status"];
    }
    // Maps each wartosc to the pair [powod, nazwa]. Both columns stay raw JSON, so a NULL name
    // compares equal to nullptr.
    json wpisy() {
        json w = json::object();
        for (auto& r : b->q("SELECT wartosc, powod, nazwa FROM wykluczenia ORDER BY wartosc"))
            w[r["wartosc"].get<std::string>()] = {r["powod"], r["nazwa"]};
        return w;
    }
    Wynik zadanie(const std::string& metoda, const std::string& cel, const std::string& cialo,
                  bool z_sesja) {
        return testy::zadanie_serwera(metoda, cel, cialo, z_sesja);
    }

    testy::ZegarTestowy zegar;  // time stands still unless a test moves it
    baza::Baza* b = nullptr;
};

TEST_F(Wykluczenia, ListaDajeDomenySkrzynkiINazwy) {
    // Longer than the 200 characters kept in the nazwa column, while the matching key must keep
    // the full text.
    const std::string dluga(230, 'x');
    // Columns are name, website and mailbox. The first row gives three entries, the second two
    // (facebook.com and gmail.com are not taken as company domains), the third a mailbox and its
    // domain, the fourth only repeats and "AB" nothing. With the long name that makes 3 + 2 + 2 +
    // 0 + 0 + 1 = 8.
    const std::string lista =
        "Kamień  Nowak Sp. z o.o.;https://www.kamien.pl/kontakt;biuro@kamien.pl\n"
        "Salon Anna;https://www.facebook.com/salonanna;anna@gmail.com\n"
        ";;jan@budowa.de\n"
        "Kamień Nowak;www.kamien.pl;\n"
        "AB;;\n" +
        dluga + " Kraków;;\n";
    EXPECT_EQ(dodaj_wykluczenia(*b, lista, "klient"), 8);
    // Name keys are lower-cased, have runs of blanks collapsed and lose the legal form, so "Kamień
    // Nowak Sp. z o.o." and "Kamień Nowak" share one key. The nazwa column keeps the spelling that
    // came first.
    const json oczekiwane = {
        {"anna@gmail.com", {"klient", nullptr}},
        {"biuro@kamien.pl", {"klient", nullptr}},
        {"budowa.de", {"klient", nullptr}},
        {"jan@budowa.de", {"klient", nullptr}},
        {"kamien.pl", {"klient", nullptr}},
        {"nazwa:kamień nowak", {"klient", "Kamień Nowak Sp. z o.o."}},
        {"nazwa:salon anna", {"klient", "Salon Anna"}},
        {"nazwa:" + dluga + " kraków", {"klient", dluga.substr(0, 200)}},
    };
    EXPECT_EQ(wpisy(), oczekiwane);
    // Known entries keep their reason and time and are not counted again.
    b->x("UPDATE wykluczenia SET dodano='2020-01-01T00:00:00'");
    EXPECT_EQ(dodaj_wykluczenia(*b, "Kamień Nowak;https://www.kamien.pl;biuro@kamien.pl", "inne"),
              0);
    EXPECT_EQ(wpisy(), oczekiwane);
    // Only three of the eight entries were sent again, so a renewed time on one of them would show
    // up as a second distinct value.
    EXPECT_EQ(b->q("SELECT DISTINCT dodano FROM wykluczenia").size(), 1u);
    EXPECT_EQ(dodaj_wykluczenia(*b, "", "inne"), 0);
}

TEST_F(Wykluczenia, ZastosowanieOznaczaFirmyIOdrzucaOtwartePozycje) {
    // This company carries one item in each of six statuses, to show which ones an exclusion
    // closes.
    const std::int64_t domena = firma("Kamień", "kamien.pl");
    for (const char* s :
         {"do_akceptacji", "zaplanowany", "zatrzymany", "wyslany", "do_druku", "wydrukowany"})
        draft(domena, s);
    // Has the same excluded domain but was already written to, so neither its status nor its open
    // item may change.
    const std::int64_t wyslana = firma("Kamień Bis", "kamien.pl", "wyslana");
    draft(wyslana, "do_akceptacji");
    // Its own domain is not listed; only the mailbox of its contact connects it with the list.
    const std::int64_t skrzynka = firma("Inna", "inna.pl");
    b->x("INSERT INTO kontakty(firma_id, email) VALUES (?, 'anna@gmail.com')", {skrzynka});
    // Has no domain at all. It matches the entry "Salon Anna" only because "s.c." is left out of
    // the compared name.
    const std::int64_t nazwa = firma("Salon Anna s.c.", "");
    const std::int64_t pisze = firma("Klient", "klient.pl");
    const std::int64_t obca = firma("Obca", "obca.pl");
    dodaj_wykluczenia(*b, "K;kamien.pl;\nA;;anna@gmail.com\nSalon Anna;;\n", "klient");
    // Inserted by SQL to set the reason klient_pisze directly. An entry with this reason stays on
    // the list but does not mark the company, so pisze remains "nowa".
    b->x("INSERT INTO wykluczenia(wartosc, powod) VALUES ('klient.pl', 'klient_pisze')");

    // Counts the companies newly marked: domena by its domain, skrzynka by its contact and nazwa
    // by its name.
    EXPECT_EQ(zastosuj_wykluczenia(*b), 3);
    EXPECT_EQ(status_firmy(domena), "wykluczona");
    // The three items still open are rejected and lose their plan date. Those sent, waiting for
    // print or printed keep both status and date.
    EXPECT_EQ(statusy(domena), json({"odrzucony", "odrzucony", "odrzucony", "wyslany+plan",
                                     "do_druku+plan", "wydrukowany+plan"}));
    EXPECT_EQ(status_firmy(wyslana), "wyslana");
    EXPECT_EQ(statusy(wyslana), json({"do_akceptacji+plan"}));
    EXPECT_EQ(status_firmy(skrzynka), "wykluczona");
    EXPECT_EQ(status_firmy(nazwa), "wykluczona");
    EXPECT_EQ(status_firmy(pisze), "nowa");
    EXPECT_EQ(status_firmy(obca), "nowa");
    // A second run finds nothing left to mark, so the function can be repeated after every change
    // of the list.
    EXPECT_EQ(zastosuj_wykluczenia(*b), 0);
}

TEST_F(Wykluczenia, TrasyListyPojedynczejWartosciIUsuwania) {
    const std::int64_t f = firma("Kamień", "kamien.pl");
    draft(f, "zaplanowany");
    const std::int64_t g = firma("Inna", "inna.de");

    // The one-letter name "K" gives no entry, so dodano is 2: the domain and the mailbox. w_bazie
    // counts companies marked by this call, here only f.
    auto o =
        wykluczenia_dodaj(post({{"tekst", "K;kamien.pl;biuro@kamien.pl\n"}, {"powod", "pisalem"}}));
    EXPECT_EQ(o.dane, json({{"ok", true}, {"dodano", 2}, {"w_bazie", 1}}));
    EXPECT_EQ(statusy(f), json({"odrzucony"}));
    // Both companies were inserted without kanaly. The route fills the column for g as well,
    // although g is not excluded at this point.
    EXPECT_EQ(b->q("SELECT count(*) n FROM firmy WHERE kanaly IS NULL").front()["n"], 0);

    // A single value is trimmed and lower-cased before it is stored, and an unknown reason becomes
    // "ręcznie". w_bazie is 1 because f, excluded earlier, is not counted again.
    o = wykluczenia_dodaj(post({{"wartosc", "  Inna.DE "}, {"powod", "cokolwiek"}}));
    EXPECT_EQ(o.dane, json({{"ok", true}, {"w_bazie", 1}}));
    EXPECT_EQ(wpisy()["inna.de"], json({"ręcznie", nullptr}));
    // A second value replaces reason and time and keeps the other columns.
    b->x("UPDATE wykluczenia SET dodano='2020-01-01T00:00:00'");
    b->x("UPDATE wykluczenia SET nazwa='Inna' WHERE wartosc='inna.de'");
    wykluczenia_dodaj(post({{"wartosc", "inna.de"}, {"powod", "klient"}}));
    EXPECT_EQ(wpisy()["inna.de"], json({"klient", "Inna"}));
    EXPECT_NE(b->q("SELECT dodano FROM wykluczenia WHERE wartosc='inna.de'").front()["dodano"],
              "2020-01-01T00:00:00");
    // A missing field and a field of the wrong type have different messages. An explicit null
    // counts as present, so it gets the second one, as the number does.
    for (const json& c : {json::object(), json({{"wartosc", 5}}), json({{"wartosc", nullptr}})}) {
        SCOPED_TRACE(c.dump());
        try {
            wykluczenia_dodaj(post(c));
            ADD_FAILURE() << "przyjęte";
        } catch (const pelta::ValueError& e) {
            EXPECT_EQ(std::string(e.what()), c.empty() ? "Pole „wartosc” jest wymagane"
                                                       : "Pole „wartosc” musi być tekstem");
        }
    }

    json lista = wykluczenia_lista(Zapytanie{}).dane;
    // Three entries exist: the domain and mailbox from the pasted list, and inna.de. The last
    // comes first because its time was just renewed while the others stand at 2020, so the order
    // is newest first and not alphabetical.
    ASSERT_EQ(lista.size(), 3u);
    EXPECT_EQ(lista[0]["wartosc"], "inna.de");
    EXPECT_EQ(lista[0].size(), 4u);

    // Unlike adding, removal compares the value exactly as sent. " INNA.DE" matches no entry, yet
    // the answer is still ok, so that answer does not tell whether something was deleted.
    EXPECT_EQ(wykluczenia_usun(post({{"wartosc", " INNA.DE"}})).dane, json({{"ok", true}}));
    EXPECT_TRUE(wpisy().contains("inna.de"));
    EXPECT_EQ(wpisy()["inna.de"], json({"klient", "Inna"}));
    wykluczenia_usun(post({{"wartosc", "inna.de"}}));
    EXPECT_FALSE(wpisy().contains("inna.de"));
    // Taking an entry off the list does not bring back the company it had excluded.
    EXPECT_EQ(status_firmy(g), "wykluczona");
}

TEST_F(Wykluczenia, ListaDo500000Znakow) {
    // This line has 10 characters but 14 bytes, which is why the padding is measured with
    // tekst::dlugosc and not with size(). The result is exactly 500000 characters long.
    std::string lista = "Ąę;ąę.pl;\n";
    std::string dokladnie = lista + std::string(500000 - tekst::dlugosc(lista), ' ');
    EXPECT_EQ(tekst::dlugosc(dokladnie), 500000u);
    try {
        // One extra blank makes 500001 characters. The extra character carries no entry, so the
        // refusal can only come from the length.
        wykluczenia_dodaj(post({{"tekst", dokladnie + " "}}));
        ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
        EXPECT_STREQ(e.what(), "Lista jest za duża. Podziel ją na mniejsze części.");
    }
    // The length is checked before anything is stored, so a refused list leaves no partial result.
    EXPECT_TRUE(wpisy().empty());
    EXPECT_EQ(wykluczenia_dodaj(post({{"tekst", dokladnie}})).dane["dodano"], 1);
}

TEST_F(Wykluczenia, ZgodaStatusIKontaktReczny) {
    const std::int64_t f = firma("Kamień", "kamien.pl");
    b->x("UPDATE firmy SET telefon='510100517', adres='ul. Polna 3, 00-950 Warszawa' WHERE id=?",
         {f});
    const std::string id = std::to_string(f);

    // The address is trimmed and lower-cased, and the name left out of the body becomes NULL. The
    // handler itself fills in the source text and today's date; the stopped clock keeps that date
    // equal to baza::dzis().
    EXPECT_EQ(
        firma_kontakt(post({{"email", "  Jan@Kamien.PL "}, {"rola", "Właściciel"}}, {id})).dane,
        json({{"ok", true}}));
    auto k = b->q(
        "SELECT imie_nazwisko, rola, email, zrodlo_url, zweryfikowano FROM kontakty WHERE "
        "firma_id=?",
        {f});
    EXPECT_EQ(k.front(), json({{"imie_nazwisko", nullptr},
                               {"rola", "Właściciel"},
                               {"email", "jan@kamien.pl"},
                               {"zrodlo_url", "dodane ręcznie"},
                               {"zweryfikowano", baza::dzis()}}));
    // The column holds JSON text whose root has its own "kanaly" key, hence the repeated name. It
    // is filled right after the contact is added, before any consent exists.
    json zapis = json::parse(
        b->q("SELECT kanaly FROM firmy WHERE id=?", {f}).front()["kanaly"].get<std::string>());
    EXPECT_TRUE(zapis["kanaly"]["email"]["bez_ostrzezenia"].get<bool>());

    auto o = firma_zgoda(post({{"data", " 2024-05-01 "}, {"forma", "mail"}}, {id}));
    EXPECT_EQ(o.dane["ok"], true);
    EXPECT_EQ(o.dane["kanaly"]["kanaly"]["email"]["adresy"], json({{"jan@kamien.pl", "zgoda"}}));
    EXPECT_EQ(o.dane["kanaly"]["podstawy"], json({"zgoda", "list"}));
    auto wiersz = b->q("SELECT zgoda_data, zgoda_forma, kanaly FROM firmy WHERE id=?", {f}).front();
    EXPECT_EQ(wiersz["zgoda_data"], "2024-05-01");
    EXPECT_EQ(wiersz["zgoda_forma"], "mail");
    // The returned channels must equal the stored ones, so the panel can show the answer without
    // reading the company again.
    EXPECT_EQ(json::parse(wiersz["kanaly"].get<std::string>()), o.dane["kanaly"]);
    EXPECT_EQ(b->q("SELECT typ, opis FROM dziennik ORDER BY id DESC LIMIT 1").front(),
              json({{"typ", "zgoda"}, {"opis", "Firma " + id + ": zgoda 2024-05-01 (mail)"}}));

    // The date is checked for its shape of four, two and two digits, not against the calendar, so
    // month 13 passes. The form is cut from 250 to 200 characters instead of being refused.
    firma_zgoda(post({{"data", "2024-13-45"}, {"forma", std::string(250, 'f')}}, {id}));
    wiersz = b->q("SELECT zgoda_data, zgoda_forma FROM firmy WHERE id=?", {f}).front();
    EXPECT_EQ(wiersz["zgoda_data"], "2024-13-45");
    EXPECT_EQ(wiersz["zgoda_forma"], std::string(200, 'f'));

    struct Odmowa {
        json cialo;
        const char* tekst;
    };
    // "2024-5-1" fails for its single digits, and a form made of blanks counts as missing once
    // trimmed.
    const Odmowa odmowy[] = {
        {{{"data", "2024-5-1"}, {"forma", "mail"}}, "Podaj datę zgody w formacie RRRR-MM-DD"},
        {{{"data", "2024-05-01"}, {"forma", "   "}},
         "Podaj formę zgody (np. mail, formularz, rozmowa)"},
    };
    for (const auto& d : odmowy) {
        SCOPED_TRACE(d.tekst);
        try {
            firma_zgoda(post(d.cialo, {id}));
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), d.tekst);
        }
    }
    // Both refusals happen before the update, so the consent from the last accepted call is still
    // there.
    EXPECT_EQ(b->q("SELECT zgoda_data FROM firmy WHERE id=?", {f}).front()["zgoda_data"],
              "2024-13-45");

    // A body without a date withdraws the consent. The form sent with it is ignored: both columns
    // become NULL and the address disappears from the mail channel.
    o = firma_zgoda(post({{"forma", "cokolwiek"}}, {id}));
    wiersz = b->q("SELECT zgoda_data, zgoda_forma FROM firmy WHERE id=?", {f}).front();
    EXPECT_TRUE(wiersz["zgoda_data"].is_null());
    EXPECT_TRUE(wiersz["zgoda_forma"].is_null());
    EXPECT_EQ(b->q("SELECT opis FROM dziennik ORDER BY id DESC LIMIT 1").front()["opis"],
              "Firma " + id + ": zgoda cofnięta");
    EXPECT_TRUE(o.dane["kanaly"]["kanaly"]["email"]["adresy"].empty());

    // firma_status stores any text and leaves the channels as they were. It also answers ok for id
    // 999, which has no row, so its answer does not confirm that a company changed.
    const std::string przed = b->q("SELECT kanaly FROM firmy WHERE id=?", {f}).front()["kanaly"];
    EXPECT_EQ(firma_status(post({{"status", "dowolny"}}, {id})).dane, json({{"ok", true}}));
    EXPECT_EQ(status_firmy(f), "dowolny");
    EXPECT_EQ(b->q("SELECT kanaly FROM firmy WHERE id=?", {f}).front()["kanaly"], przed);
    EXPECT_EQ(firma_status(post({{"status", "x"}}, {"999"})).dane, json({{"ok", true}}));
}

TEST_F(Wykluczenia, TrasyWTablicachZaBramkaSesji) {
    const std::int64_t f = firma("Kamień", "kamien.pl");
    EXPECT_EQ(zadanie("GET", "/api/wykluczenia", "", false).status, 401);
    EXPECT_EQ(zadanie("POST", "/api/wykluczenia", R"({"wartosc": "x.pl"})", false).status, 401);
    // The same entry point with a session. The body is compared as raw text, which also fixes the
    // blanks after the colons and the comma.
    Wynik w = zadanie("POST", "/api/wykluczenia", R"({"wartosc": "kamien.pl"})", true);
    ASSERT_EQ(w.status, 200) << w.cialo;
    EXPECT_EQ(w.cialo, R"({"ok": true, "w_bazie": 1})");
    EXPECT_EQ(json::parse(zadanie("GET", "/api/wykluczenia", "", true).cialo)[0]["wartosc"],
              "kamien.pl");
    // The ValueError that direct calls throw arrives here as status 400, with its message under
    // "blad".
    w = zadanie("POST", "/api/firma/" + std::to_string(f) + "/zgoda", R"({"data": "1.1.2024"})",
                true);
    EXPECT_EQ(w.status, 400);
    EXPECT_EQ(json::parse(w.cialo)["blad"], "Podaj datę zgody w formacie RRRR-MM-DD");
    EXPECT_EQ(zadanie("POST", "/api/firma/" + std::to_string(f) + "/status",
                      R"({"status": "nowa"})", true)
                  .status,
              200);
    // An empty object is accepted, so no contact field is required.
    EXPECT_EQ(zadanie("POST", "/api/firma/" + std::to_string(f) + "/kontakt", "{}", true).status,
              200);
    EXPECT_EQ(zadanie("POST", "/api/wykluczenia/usun", R"({"wartosc": "kamien.pl"})", true).status,
              200);
    // The first POST excluded this company and the status route set it back to "nowa". Adding a
    // contact while kamien.pl was still listed did not exclude it again, and neither did the
    // removal.
    EXPECT_EQ(status_firmy(f), "nowa");
}

}  // namespace
}  // namespace pelta::serwer
