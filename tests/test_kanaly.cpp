// Contact channels: country, e-mail basis, letter and phone, the assembled record, its storage,
// and the SQL reading of stored records against the code's.
#include <gtest/gtest.h>

#include "pelta/baza.hpp"
#include "pelta/bramka.hpp"
#include "pelta/i18n.hpp"
#include "pelta/kanaly.hpp"
#include "pelta/ustawienia.hpp"
#include "tests/baza_pomoc.hpp"

namespace pelta::kanaly {
namespace {

// Each test starts with Polish as the text language and a fresh copy of the default settings in u.
// Both matter because the expected reasons are compared as literal Polish sentences, and because
// kraj_firmy falls back on the mail language stored in u. A test may change u freely, since the
// next one gets its own object.
class Kanaly : public ::testing::Test {
  protected:
    void SetUp() override {
        i18n::ustaw(std::string_view("pl"));
        u = ustawienia::DOMYSLNE();
        u["firma"]["jezyk_maili"] = "pl";
    }
    // The warning switch is global state outside the fixture, so it outlives a test. It has to go
    // back to false here: RekordZPodstawamiIWersja, for example, expects bez_ostrzezenia without
    // setting the switch first, and would fail after a test that left it on.
    void TearDown() override { bramka::_ustaw_ostrzeganie(false); }
    // Builds contact rows that hold nothing but an e-mail. A nullptr in the list becomes a JSON
    // null, which stands for a contact saved without an address.
    static json kontakty(std::initializer_list<const char*> emaile) {
        json k = json::array();
        for (const char* e : emaile) k.push_back({{"email", e ? json(e) : json()}});
        return k;
    }
    json u;
};

TEST_F(Kanaly, KrajZTekstuDomenAlboJezyka) {
    struct Wiersz {
        const char* nazwa;
        json firma, kontakty;
        const char* jezyk;
        const char* kraj;
    };
    const Wiersz wiersze[] = {
        {"Polska dowolną wielkością", {{"kraj", " polska "}}, json::array(), "de", "PL"},
        {"AT mimo domeny de",
         {{"kraj", "AT"}, {"domena", "firma.de"}},
         json::array(),
         "pl",
         "inny"},
        {"domena de", {{"domena", "firma.de"}}, json::array(), "pl", "DE"},
        {"host strony", {{"www", "https://www.societe.fr/contact"}}, json::array(), "pl", "FR"},
        {"com i skrzynka fr",
         {{"domena", "firma.com"}},
         json::array({{{"email", "a@b.fr"}}}),
         "pl",
         "FR"},
        {"język pl", json::object(), json::array(), "pl", "PL"},
        {"język en", json::object(), json::array(), "en", "inny"},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // Written for every row, also where the language should not matter, so that no row
        // inherits the value of the one before it.
        u["firma"]["jezyk_maili"] = w.jezyk;
        EXPECT_EQ(kraj_firmy(w.firma, w.kontakty, json::object(), u), w.kraj);
    }
}

TEST_F(Kanaly, KanalEmailPodstawyIPowody) {
    // A complete postal address makes the letter available, and the refusals for e-mail name the
    // channel that is left. Rows built on it therefore end with "Dostępny: list.", while the row
    // for France with an objection leaves it out and gets "Dostępny: brak".
    const json pelny_adres = {{"adres", "ul. Polna 3, 00-950 Warszawa"}};
    struct Wiersz {
        const char* nazwa;
        json firma, kontakty, analiza;
        bool instytucje;
        bool ostrzegaj;
        // The whole expected e-mail channel, keys in order. An allowed channel has no brak_adresu
        // or sprzeciw; a refused one carries both, and bez_ostrzezenia is added only when the
        // address may be used without a warning.
        json email;
    };
    // Lays the row's own keys over the full address, so a row states only what makes it different.
    // A key given twice would take the row's value.
    auto firma = [&](json dodatki) {
        json f = pelny_adres;
        for (auto& [k, v] : dodatki.items()) f[k] = v;
        return f;
    };
    const std::vector<Wiersz> wiersze = {
        {"bez adresu",
         firma({{"kraj", "PL"}}),
         json::array(),
         json::object(),
         false,
         false,
         {{"ok", false},
          {"podstawa", nullptr},
          {"powod", "Firma nie ma adresu e-mail. Dostępny: list."},
          {"adresy", json::object()},
          {"kazdy", nullptr},
          {"brak_adresu", true},
          {"sprzeciw", false}}},
        {"zgoda i skrzynka prywatna",
         firma({{"kraj", "PL"}, {"zgoda_data", "2025-05-01"}}),
         kontakty({"Jan@WP.pl"}),
         json::object(),
         false,
         false,
         {{"ok", true},
          {"podstawa", "zgoda"},
          {"powod", "Masz zgodę odbiorcy (forma nie podana, 2025-05-01)"},
          {"adresy", {{"jan@wp.pl", "zgoda"}}},
          {"kazdy", nullptr}}},
        {"klient i tylko skrzynka prywatna",
         firma({{"kraj", "PL"}, {"klient", true}}),
         kontakty({"jan@wp.pl"}),
         json::object(),
         false,
         false,
         {{"ok", false},
          {"podstawa", nullptr},
          {"powod", "Skrzynka prywatna właściciela: jan@wp.pl"},
          {"adresy", json::object()},
          {"kazdy", nullptr},
          {"brak_adresu", false},
          {"sprzeciw", false},
          {"bez_ostrzezenia", true}}},
        {"klient: adres firmowy tak, prywatny nie",
         firma({{"kraj", "PL"}, {"klient", true}}),
         kontakty({"jan@wp.pl", "biuro@firma.pl"}),
         json::object(),
         false,
         false,
         {{"ok", true},
          {"podstawa", "klient"},
          {"powod", "Obecny klient: kontakt w ramach istniejącej relacji"},
          {"adresy", {{"biuro@firma.pl", "klient"}}},
          {"kazdy", nullptr}}},
        {"Francja, poddomena własnej domeny",
         firma({{"kraj", "FR"}, {"domena", "societe.fr"}}),
         kontakty({"jean@paris.societe.fr"}),
         json::object(),
         false,
         false,
         {{"ok", true},
          {"podstawa", "fr_b2b"},
          {"powod",
           "Francja: adres firmowy bez sprzeciwu, mail B2B z informacją o źródle i prostym "
           "sprzeciwem"},
          {"adresy", {{"jean@paris.societe.fr", "fr_b2b"}}},
          {"kazdy", nullptr}}},
        {"Francja ze sprzeciwem",
         {{"kraj", "FR"}, {"domena", "societe.fr"}, {"sprzeciw_prospekcja", 1}},
         kontakty({"jean@societe.fr"}),
         json::object(),
         false,
         false,
         {{"ok", false},
          {"podstawa", nullptr},
          {"powod",
           "Firma sprzeciwiła się wiadomościom handlowym. Dostępny: brak (potrzebny adres pocztowy "
           "albo zgoda)."},
          {"adresy", json::object()},
          {"kazdy", nullptr},
          {"brak_adresu", false},
          {"sprzeciw", true}}},
        {"sprzeciw i zgoda",
         firma({{"kraj", "FR"},
                {"sprzeciw_prospekcja", 1},
                {"zgoda_data", "2025-05-01"},
                {"zgoda_forma", "mail"}}),
         kontakty({"jean@societe.fr"}),
         json::object(),
         false,
         false,
         {{"ok", true},
          {"podstawa", "zgoda"},
          {"powod", "Masz zgodę odbiorcy (mail, 2025-05-01)"},
          {"adresy", {{"jean@societe.fr", "zgoda"}}},
          {"kazdy", nullptr}}},
        {"Francja: domena i inne zaproszenie",
         firma({{"kraj", "FR"}, {"domena", "societe.fr"}}),
         kontakty({"jean@societe.fr"}),
         {{"zaproszenie", {{"email", " Offres@Agence.fr "}}}},
         false,
         false,
         {{"ok", true},
          {"podstawa", "zaproszenie"},
          {"powod",
           "Firma sama zaprasza do ofert na swojej stronie: mail tylko na adres offres@agence.fr"},
          {"adresy", {{"jean@societe.fr", "fr_b2b"}, {"offres@agence.fr", "zaproszenie"}}},
          {"kazdy", nullptr}}},
        {"Polska, adres w domenie, powtórki i techniczny",
         firma({{"kraj", "PL"}, {"domena", "firma.pl"}}),
         kontakty({" Biuro@Firma.pl", "biuro@firma.pl ", "noreply@firma.pl", nullptr}),
         json::object(),
         false,
         false,
         {{"ok", false},
          {"podstawa", nullptr},
          {"powod", "Jest adres e-mail firmy: biuro@firma.pl"},
          {"adresy", json::object()},
          {"kazdy", nullptr},
          {"brak_adresu", false},
          {"sprzeciw", false},
          {"bez_ostrzezenia", true}}},
        {"instytucja bez adresu",
         json::object(),
         json::array(),
         json::object(),
         true,
         false,
         {{"ok", true},
          {"podstawa", "instytucja"},
          {"powod", "Odbiorca to instytucja: mail informacyjny bez oferty jest dozwolony"},
          {"adresy", json::object()},
          {"kazdy", "instytucja"}}},
        {"ostrzeżenia: prywatna",
         firma({{"kraj", "PL"}}),
         kontakty({"jan@wp.pl"}),
         json::object(),
         false,
         true,
         {{"ok", false},
          {"podstawa", nullptr},
          {"powod",
           "Adres prywatny (jan@wp.pl) nie odblokowuje maila bez zgody odbiorcy. Dostępny: list."},
          {"adresy", json::object()},
          {"kazdy", nullptr},
          {"brak_adresu", false},
          {"sprzeciw", false}}},
        {"ostrzeżenia: Polska",
         firma({{"kraj", "PL"}}),
         kontakty({"biuro@firma.pl"}),
         json::object(),
         false,
         true,
         {{"ok", false},
          {"podstawa", nullptr},
          {"powod",
           "W tym kraju mail z ofertą wymaga wcześniejszej zgody odbiorcy. Dostępny: list."},
          {"adresy", json::object()},
          {"kazdy", nullptr},
          {"brak_adresu", false},
          {"sprzeciw", false}}},
        {"ostrzeżenia: inny kraj",
         firma({{"kraj", "ES"}}),
         kontakty({"info@empresa.es"}),
         json::object(),
         false,
         true,
         {{"ok", false},
          {"podstawa", nullptr},
          {"powod",
           "Dla tego kraju mail z ofertą wymaga zaproszenia, zgody albo relacji klienta. Dostępny: "
           "list."},
          {"adresy", json::object()},
          {"kazdy", nullptr},
          {"brak_adresu", false},
          {"sprzeciw", false}}},
        {"ostrzeżenia: Francja spoza domeny",
         firma({{"kraj", "FR"}, {"domena", "societe.fr"}}),
         kontakty({"jean@autre.fr"}),
         json::object(),
         false,
         true,
         {{"ok", false},
          {"podstawa", nullptr},
          {"powod",
           "Adres spoza domeny firmy: mail z ofertą wymaga zgody odbiorcy. Dostępny: list."},
          {"adresy", json::object()},
          {"kazdy", nullptr},
          {"brak_adresu", false},
          {"sprzeciw", false}}},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // The row works on a copy of the settings, because the recipient type set for an
        // institution would otherwise stay in force for all later rows.
        json uu = u;
        if (w.instytucje) uu["typ"]["odbiorcy"] = "instytucje";
        bramka::_ustaw_ostrzeganie(w.ostrzegaj);
        json r = kanaly(w.firma, w.kontakty, w.analiza, uu);
        // Comparing the dumped text checks the order of the keys as well as their values. The
        // record is stored as text, so a changed order would change what is written.
        EXPECT_EQ(r["kanaly"]["email"].dump(), w.email.dump());
        EXPECT_EQ(email_dostepny(r["kanaly"]["email"]),
                  w.email["ok"].get<bool>() || w.email.contains("bez_ostrzezenia"));
    }
}

TEST_F(Kanaly, AdresPocztowyITelefon) {
    struct Adres {
        const char* tekst;
        bool ok;
    };
    // A complete address needs a street with a number, then a postal code, then a town, in that
    // order. "ul. Polna, 00-950 Warszawa" fails for want of a number, "ul. Polna 3, 00-950" for
    // want of a town, and the same parts with the code in front fail too. Text after the town does
    // no harm, as the trailing 11-111 shows. The code may have the Polish or the German form.
    const Adres adresy[] = {
        {"ul. Polna 3, 00-950 Warszawa", true},     {"Hauptstraße 5, 70173 Stuttgart", true},
        {"ul. Polna, 00-950 Warszawa", false},      {"ul. Polna 3, 00-950", false},
        {"00-950 Warszawa ul. Polna 3", false},     {"", false},
        {"Polna 3, 00-950 Warszawa, 11-111", true},
    };
    for (const auto& a : adresy) {
        SCOPED_TRACE(a.tekst);
        EXPECT_EQ(adres_pocztowy_ok(a.tekst), a.ok);
    }
    // The start of a town's name is not a match: "Łó" opens "Łódź" but the name goes on after it.
    EXPECT_FALSE(_w_miescie("ul. Polna 3, 00-950 Łódź", "Łó"));

    struct Tel {
        const char* wejscie;
        const char* ladny;
    };
    // The Polish prefix is removed in all three spellings, +48, 0048 and a bare 48 in front of
    // nine digits, so 48510100517 becomes 510 100 517. Mobile numbers are grouped 3-3-3 and
    // landlines 2-3-2-2, as in 22 123 45 67. Numbers split by a slash are formatted one by one and
    // joined with a semicolon. A foreign number keeps its own spacing.
    const Tel tel[] = {
        {"", ""},
        {"+49 351 1234567", "+49 351 1234567"},
        {"+48 (510) 100-517", "510 100 517"},
        {"0048 510.100.517", "510 100 517"},
        {"48510100517 / 22 844 59 39", "510 100 517; 22 844 59 39"},
        {"221234567", "22 123 45 67"},
    };
    for (const auto& t : tel) {
        SCOPED_TRACE(t.wejscie);
        EXPECT_EQ(telefon_ladny(t.wejscie), t.ladny);
    }
    // A number made of spaces counts as no number at all, and the refusal carries no info key.
    EXPECT_EQ(_telefon({{"telefon", "   "}}, "PL").dump(),
              R"({"ok":false,"podstawa":null,"powod":"Brak numeru telefonu"})");
    // Consent opens the phone in Germany too, so it is looked at before the rules of the country.
    EXPECT_EQ(
        _telefon({{"telefon", "510100517"}, {"zgoda_data", "2025-05-01"}}, "DE").dump(),
        R"j({"ok":true,"podstawa":"zgoda","powod":"Masz zgodę odbiorcy (forma nie podana, 2025-05-01)"})j");
    // With the switch off the country makes no difference. The channel still has ok false and no
    // basis, but info is true and powod holds the formatted number to show in place of a reason.
    for (const char* kraj : {"PL", "DE", "FR", "inny"})
        EXPECT_EQ(_telefon({{"telefon", "510100517"}}, kraj).dump(),
                  R"({"ok":false,"podstawa":null,"info":true,"powod":"510 100 517"})");
    // Everything above needs the switch off, so this must come after it; TearDown turns it off
    // again. From here the reason depends on the country, and the number "1" is enough because its
    // length plays no part.
    bramka::_ustaw_ostrzeganie(true);
    EXPECT_EQ(
        _telefon({{"telefon", "1"}}, "DE")["powod"],
        "Telefon w Niemczech: tylko za zgodą albo z konkretnym powodem kontaktu (powód jeszcze "
        "nie obsługiwany)");
    EXPECT_EQ(
        _telefon({{"telefon", "1"}}, "FR")["powod"],
        "Telefon we Francji jest dozwolony w B2B, ale Valmo jeszcze go nie obsługuje; bez zgody "
        "niedostępny");
    EXPECT_EQ(_telefon({{"telefon", "1"}}, "PL")["powod"],
              "Telefon do nieznanej firmy wymaga wcześniejszej zgody");
}

TEST_F(Kanaly, KanalListuWybieraAdres) {
    // The address found on the company's website, complete enough for a letter and with its town
    // given separately, which is what the region and the map town can be matched against.
    const json strona = {
        {"adres", {{"adres", "ul. Leśna 7, 30-001 Kraków"}, {"miasto", "Kraków"}}}};
    struct Wiersz {
        const char* nazwa;
        json firma, analiza;
        const char* region;
        json list;
    };
    // The register's address is the default, and the website's replaces it in two cases: it lies
    // in the wanted region (Kraków), or the register's is marked uncertain and the website's town
    // equals miasto_geo. With region Gdańsk neither address fits, so the register's stays. An
    // uncertain address with no replacement switches the letter off even though it is well formed,
    // and the record then says adres_niepewny. A bare "Warszawa" is refused as incomplete, and a
    // null website address is accepted as none.
    const std::vector<Wiersz> wiersze = {
        {"adres strony w regionie wygrywa",
         {{"adres", "ul. Polna 3, 00-950 Warszawa"}},
         strona,
         "Kraków",
         {{"ok", true},
          {"podstawa", "list"},
          {"powod", "Jest adres pocztowy: ul. Leśna 7, 30-001 Kraków"},
          {"adres", "ul. Leśna 7, 30-001 Kraków"}}},
        {"żaden w regionie: rejestr",
         {{"adres", "ul. Polna 3, 00-950 Warszawa"}},
         strona,
         "Gdańsk",
         {{"ok", true},
          {"podstawa", "list"},
          {"powod", "Jest adres pocztowy: ul. Polna 3, 00-950 Warszawa"},
          {"adres", "ul. Polna 3, 00-950 Warszawa"}}},
        {"niepewny z adresem strony w mieście mapy",
         {{"adres", "ul. Polna 3, 00-950 Warszawa"},
          {"adres_niepewny", "inne miasto"},
          {"miasto_geo", "Kraków"}},
         strona,
         "",
         {{"ok", true},
          {"podstawa", "list"},
          {"powod", "Jest adres pocztowy: ul. Leśna 7, 30-001 Kraków"},
          {"adres", "ul. Leśna 7, 30-001 Kraków"}}},
        {"niepewny bez adresu strony",
         {{"adres", "ul. Polna 3, 00-950 Warszawa"}, {"adres_niepewny", "x"}},
         json::object(),
         "",
         {{"ok", false},
          {"podstawa", nullptr},
          {"powod",
           "Adres z innego miasta niż lokalizacja firmy: list wyłączony (sprawdź adres firmy)"},
          {"adres_niepewny", true}}},
        {"brak pełnego",
         {{"adres", "Warszawa"}},
         {{"adres", nullptr}},
         "",
         {{"ok", false},
          {"podstawa", nullptr},
          {"powod", "Brak pełnego adresu pocztowego (ulica z numerem, kod, miasto)"}}},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(_list(w.firma, w.analiza, w.region).dump(), w.list.dump());
    }
}

TEST_F(Kanaly, RekordZPodstawamiIWersja) {
    const json f = {{"kraj", "PL"},
                    {"adres", "ul. Polna 3, 00-950 Warszawa"},
                    {"telefon", "510100517"},
                    {"zgoda_data", "2025-05-01"},
                    {"zgoda_forma", "rozmowa"},
                    {"adres_niepewny", ""}};
    const json k = kontakty({"jan@firma.pl"});
    const json przed = f;
    json r = kanaly(f, k, nullptr, u);
    EXPECT_EQ(f, przed);
    // Consent is the basis of both e-mail and phone here, yet it is listed once: podstawy holds
    // distinct bases, not one entry for each channel.
    EXPECT_EQ(r["podstawy"], json({"zgoda", "list"}));
    // An empty uncertainty note means there is none and is stored as null, so readers need not
    // tell the two apart.
    EXPECT_TRUE(r["adres_niepewny"].is_null());
    EXPECT_EQ(r["wersja"], 6);
    std::vector<std::string> klucze;
    for (auto& [kl, v] : r.items()) klucze.push_back(kl);
    // The keys are collected in the order they were written, which is also their order in the
    // stored text.
    EXPECT_EQ(klucze,
              (std::vector<std::string>{"kraj", "kanaly", "podstawy", "adres_niepewny", "wersja"}));

    // A null company and a null analysis are accepted. All three channels are still present, each
    // refused, so a reader can look them up without checking that they exist.
    json pusty = kanaly(nullptr, json::array(), nullptr, u);
    EXPECT_EQ(pusty["podstawy"], json::array());
    EXPECT_EQ(pusty["kanaly"].size(), 3u);
    // The address can be used without a warning, but that is no legal basis, so podstawy stays
    // empty. Code that needs a basis must not take an available channel as proof of one.
    json bez = kanaly({{"kraj", "PL"}}, kontakty({"biuro@firma.pl"}), nullptr, u);
    EXPECT_TRUE(bez["kanaly"]["email"]["bez_ostrzezenia"].get<bool>());
    EXPECT_EQ(bez["podstawy"], json::array());
}

class KanalyWBazie : public Kanaly {
  protected:
    // The base SetUp is hidden by this one and has to be called by hand; without it u would be
    // null and the language unset. The store is then created as a new file for each test.
    void SetUp() override {
        Kanaly::SetUp();
        b = std::make_unique<baza::Baza>(tmp.sciezka() / "k.db");
    }
    std::int64_t firma(const json& kolumny) { return baza_pomoc::dodaj_firme(*b, kolumny); }
    // What the three expressions give for every company must be what its stored record and
    // contacts give, worked out without the store's help.
    void zgodne_z_zapisem() {
        // Fetches the raw record, the three SQL answers and m, the number of contacts with a
        // non-empty address. The count is made directly from kontakty, so it does not lean on the
        // flags under test.
        auto w = b->q("SELECT id, kanaly, " + sql_email_dostepny() + " e, " + sql_adres_do_listu() +
                      " l, " + sql_z_kontaktem() +
                      " k, (SELECT count(*) FROM kontakty WHERE firma_id = firmy.id AND "
                      "coalesce(email, '') <> '') m FROM firmy");
        for (const json& r : w) {
            SCOPED_TRACE(r.dump());
            // A NULL column, text that cannot be parsed and JSON that is not an object all end the
            // same way: the company is treated as having no record.
            const auto rekord = r["kanaly"].is_string()
                                    ? tekst::loads(r["kanaly"].get<std::string>())
                                    : std::nullopt;
            // These are the answers without a record: e-mail if some contact has an address, a
            // letter never. A readable record then replaces both, so a record that refuses e-mail
            // wins over a contact that has an address.
            bool e = r["m"] > 0, l = false;
            if (rekord && rekord->is_object()) {
                const json k = rekord->value("kanaly", json::object());
                e = email_dostepny(k.value("email", json()));
                l = k.value("list", json::object()).value("ok", false) == true;
            }
            EXPECT_EQ(r["e"], e ? 1 : 0);
            EXPECT_EQ(r["l"], l ? 1 : 0);
            EXPECT_EQ(r["k"], e || l ? 1 : 0);
        }
        // Exactly one row of flags per company. The loop only walks companies, so a row left
        // behind by a removed or renumbered one would show up only in this count.
        EXPECT_EQ(b->q("SELECT count(*) n FROM flagi_kanalow").front()["n"], w.size());
    }
    // Must stay above b: members are destroyed in reverse order, so the store is closed before the
    // directory holding its file goes.
    baza_pomoc::TymczasowyKatalog tmp;
    std::unique_ptr<baza::Baza> b;
};

TEST_F(KanalyWBazie, OdswiezZapisujeRekordKlientaZListyWykluczen) {
    // An unknown id gives an empty result rather than an error, and refreshing an empty store
    // reports 0 companies.
    EXPECT_FALSE(dla_firmy(*b, u, 99));
    EXPECT_FALSE(odswiez(*b, u, 99));
    EXPECT_EQ(odswiez_wszystkie(*b, u), 0);

    std::int64_t id = firma({{"nazwa", "Łódzka Spółka"},
                             {"kraj", "PL"},
                             {"domena", "lodz.pl"},
                             {"analiza", R"({"zaproszenie": {"email": "oferty@lodz.pl"}})"}});
    b->x("INSERT INTO kontakty(firma_id, email) VALUES (?, NULL)", {id});
    b->x("INSERT INTO kontakty(firma_id, email) VALUES (?, 'jan@lodz.pl')", {id});
    b->x("INSERT INTO wykluczenia(wartosc, powod) VALUES ('lodz.pl', 'klient_pisze')");
    auto r = odswiez(*b, u, id);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["kanaly"]["email"]["adresy"],
              json({{"jan@lodz.pl", "klient"}, {"oferty@lodz.pl", "klient"}}));
    const std::string zapis = b->q("SELECT kanaly FROM firmy WHERE id=?", {id}).front()["kanaly"];
    EXPECT_EQ(zapis, tekst::dumps(*r));
    EXPECT_NE(zapis.find("Brak pełnego adresu pocztowego"), std::string::npos);
    firma({{"nazwa", "Druga"}});
    // The result counts every company, also the first one, whose record was already up to date.
    EXPECT_EQ(odswiez_wszystkie(*b, u), 2);
    EXPECT_EQ(b->q("SELECT count(*) n FROM firmy WHERE kanaly IS NULL OR kanaly = ''").front()["n"],
              0);
}

// Every stored shape of the e-mail channel read by the code and by the SQL expression alike,
// with the switch off and on; a company without a record falls back to its contacts.
TEST_F(KanalyWBazie, ZapytaniaSqlZgodneZKodem) {
    // The loops give 3 x 2 x 3 x 3 x 3 = 162 records: bez_ostrzezenia is either true or missing,
    // the other four keys are true, false or missing.
    const json wartosci[] = {true, false, nullptr};  // null stands for a missing key
    std::size_t zapisane = 0;
    for (const json& ok : wartosci)
        for (const json& bez : {json(true), json()})
            for (const json& brak : wartosci)
                for (const json& sprz : wartosci)
                    for (const json& list : wartosci) {
                        json e = json::object();
                        if (!ok.is_null()) e["ok"] = ok;
                        if (!bez.is_null()) e["bez_ostrzezenia"] = bez;
                        if (!brak.is_null()) e["brak_adresu"] = brak;
                        if (!sprz.is_null()) e["sprzeciw"] = sprz;
                        json l = json::object();
                        if (!list.is_null()) l["ok"] = list;
                        json rekord = {{"kanaly", {{"email", e}, {"list", l}}}, {"wersja", 6}};
                        std::int64_t id = firma({{"nazwa", "F"}, {"kanaly", tekst::dumps(rekord)}});
                        // Every company gets a contact with an address, so the fallback would
                        // answer yes. Any query that looks at contacts although a record exists is
                        // then caught by the records that refuse e-mail.
                        b->x("INSERT INTO kontakty(firma_id, email) VALUES (?, 'x@y.pl')", {id});
                        ++zapisane;
                    }
    // Nothing is written between the two passes. The same stored rows must be read correctly under
    // either setting, and the SQL text is built anew in each pass, after the switch is set.
    for (bool ostrzegaj : {false, true}) {
        SCOPED_TRACE(ostrzegaj);
        bramka::_ustaw_ostrzeganie(ostrzegaj);
        // Guards the comparison below, which would pass without checking anything if the query
        // returned no rows.
        ASSERT_EQ(b->q("SELECT id FROM firmy").size(), zapisane);
        zgodne_z_zapisem();
    }
    // These run with the switch on, as the loop left it. Null, an empty channel and one that only
    // says an address exists all count as unavailable.
    EXPECT_FALSE(email_dostepny(nullptr));
    EXPECT_FALSE(email_dostepny(json::object()));
    EXPECT_FALSE(email_dostepny({{"brak_adresu", false}}));
}

TEST_F(KanalyWBazie, BezRekorduLiczySieKontaktZAdresem) {
    std::int64_t z_adresem = firma({{"nazwa", "A"}});
    b->x("INSERT INTO kontakty(firma_id, email) VALUES (?, '')", {z_adresem});
    b->x("INSERT INTO kontakty(firma_id, email) VALUES (?, 'jan@a.pl')", {z_adresem});
    std::int64_t puste = firma({{"nazwa", "B"}});
    b->x("INSERT INTO kontakty(firma_id, email) VALUES (?, '')", {puste});
    b->x("INSERT INTO kontakty(firma_id, email) VALUES (?, NULL)", {puste});
    firma({{"nazwa", "C"}});
    // One usable address is enough for A, even beside an empty one; B has only an empty and a NULL
    // address, and C has no contacts. The letter is 0 throughout because it needs a record.
    // Ordering by id ties the rows to the order of insertion.
    auto w = b->q("SELECT " + sql_email_dostepny() + " e, " + sql_adres_do_listu() + " l, " +
                  sql_z_kontaktem() + " k FROM firmy ORDER BY id");
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], json({{"e", 1}, {"l", 0}, {"k", 1}}));
    EXPECT_EQ(w[1], json({{"e", 0}, {"l", 0}, {"k", 0}}));
    EXPECT_EQ(w[2], json({{"e", 0}, {"l", 0}, {"k", 0}}));
}

class FlagiKanalow : public KanalyWBazie {
  protected:
    // Only the two channels the SQL expressions read; the phone, the bases and the version are
    // left out.
    static std::string rekord(const json& email, bool list) {
        return tekst::dumps({{"kanaly", {{"email", email}, {"list", {{"ok", list}}}}}});
    }
};

// Each kind of write of a company or a contact, in turn, with the switch off and on.
TEST_F(FlagiKanalow, NadazajaZaKazdymZapisemFirmyIKontaktu) {
    const std::string email = rekord({{"ok", true}}, false);
    const std::string list = rekord({{"ok", false}, {"sprzeciw", true}}, true);
    const std::string warunkowy = rekord({{"ok", false}}, false);
    firma({{"nazwa", "A"}, {"kanaly", email}});
    firma({{"nazwa", "B"}});
    firma({{"nazwa", "C"}, {"kanaly", warunkowy}});
    struct Krok {
        const char* nazwa;
        const char* sql;
        baza::Parametry p;
    };
    // The steps build on each other and name companies by id, 1 to 3 in order of insertion, so
    // their order cannot be changed freely. Moving a contact must update both owners: company 2
    // loses its only address and drops to 0, while company 3, whose record is "[1]", falls back to
    // contacts and rises to 1. The last step replaces a row that exists, and SQLite fires delete
    // triggers for that only when recursive triggers are on, so the insert has to cope with flags
    // already present.
    const Krok kroki[] = {
        {"record replaced", "UPDATE firmy SET kanaly=? WHERE id=1", {list}},
        {"record damaged", "UPDATE firmy SET kanaly='{\"kanaly\": ' WHERE id=1", {}},
        {"record not an object", "UPDATE firmy SET kanaly='[1]' WHERE id=3", {}},
        {"empty record", "UPDATE firmy SET kanaly='' WHERE id=1", {}},
        {"contact of a company without a record",
         "INSERT INTO kontakty(firma_id, email) "
         "VALUES (2, 'jan@b.pl')",
         {}},
        {"contact without an address", "INSERT INTO kontakty(firma_id, email) VALUES (1, '')", {}},
        {"address filled in", "UPDATE kontakty SET email='ewa@a.pl' WHERE firma_id=1", {}},
        {"contact moved", "UPDATE kontakty SET firma_id=3 WHERE email='jan@b.pl'", {}},
        {"contact removed", "DELETE FROM kontakty WHERE email='ewa@a.pl'", {}},
        {"record back", "UPDATE firmy SET kanaly=? WHERE id=3", {warunkowy}},
        {"company renumbered", "UPDATE firmy SET id=10 WHERE id=3", {}},
        {"company removed", "DELETE FROM firmy WHERE id=2", {}},
        {"company replaced",
         "INSERT OR REPLACE INTO firmy(id, nazwa, kanaly) VALUES (1, 'A', ?)",
         {email}},
    };
    for (const Krok& k : kroki) {
        SCOPED_TRACE(k.nazwa);
        b->x(k.sql, k.p);
        // Both settings are checked after every single write, so a failure names the step that
        // caused it and not a later one.
        for (bool ostrzegaj : {false, true}) {
            SCOPED_TRACE(ostrzegaj);
            bramka::_ustaw_ostrzeganie(ostrzegaj);
            zgodne_z_zapisem();
        }
    }
}

// A store written before the flags existed gets them, for every company, when it is opened.
TEST_F(FlagiKanalow, StaraBazaDostajeFlagiPrzyOtwarciu) {
    // The triggers have to go along with the table. Left in place, they would write to a table
    // that no longer exists and make the inserts below fail.
    for (const char* t :
         {"flagi_nowej_firmy", "flagi_zmienionej_firmy", "flagi_usunietej_firmy",
          "flagi_nowego_kontaktu", "flagi_zmienionego_kontaktu", "flagi_usunietego_kontaktu"})
        b->x(std::string("DROP TRIGGER ") + t);
    b->x("DROP TABLE flagi_kanalow");
    firma({{"nazwa", "A"}, {"kanaly", rekord({{"ok", true}}, false)}});
    firma({{"nazwa", "B"}, {"kanaly", rekord({{"ok", false}}, true)}});
    firma({{"nazwa", "C"}, {"kanaly", "nie json"}});
    b->x("INSERT INTO kontakty(firma_id, email) VALUES (3, 'jan@c.pl')");
    // Closes the store first, so that the next line really opens it from the file, with three
    // companies and no flags.
    b.reset();
    b = std::make_unique<baza::Baza>(tmp.sciezka() / "k.db");
    zgodne_z_zapisem();
    // Each company is reachable in its own way: A by e-mail, B by letter only, C through its
    // contact because its record is not JSON.
    EXPECT_EQ(b->q("SELECT count(*) n FROM firmy WHERE " + sql_z_kontaktem() + " = 1").front()["n"],
              3);
    // Opening again adds nothing and the triggers are back.
    b = std::make_unique<baza::Baza>(tmp.sciezka() / "k.db");
    // No opening follows this insert, so only a restored trigger can give D its flags.
    firma({{"nazwa", "D"}, {"kanaly", rekord({{"ok", true}}, false)}});
    zgodne_z_zapisem();
}

TEST(Skrzynki, RodzajeSkrzynek) {
    struct Wiersz {
        const char* adres;
        bool techniczny, prywatny, serwis;
    };
    const Wiersz wiersze[] = {
        {"press@firma.de", true, false, false},
        {"pr@firma.de", true, false, false},
        {"presse@firma.de", false, false, false},
        {"prawo@firma.de", false, false, false},
        {"firma.de@firma.de", true, false, false},
        {"anna.de@firma.pl", true, false, false},
        {"anna.kowalska@firma.pl", false, false, false},
        {"info@firma.pl", false, false, false},
        {" ABUSE@Firma.de ", true, false, false},
        {"abuse", true, false, false},
        {"anna@gmx.net", false, true, false},
        {"anna@GMX", false, true, false},
        {"salon@booking.facebook.com", false, false, true},
        {"", false, false, false},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.adres);
        EXPECT_EQ(techniczny(w.adres), w.techniczny);
        EXPECT_EQ(prywatny(w.adres), w.prywatny);
        EXPECT_EQ(serwis_rezerwacji(w.adres), w.serwis);
    }
}

}  // namespace
}  // namespace pelta::kanaly
