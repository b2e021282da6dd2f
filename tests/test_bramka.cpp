// The compliance gateway: verdicts, the text scan, the address rules and both rule sets, each
// rule's pass and fail texts on a real data store, and the indexes its sent-mail look-ups use.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "pelta/baza.hpp"
#include "pelta/bramka.hpp"
#include "pelta/i18n.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wyrazenia.hpp"
#include "pelta/zrodla_www.hpp"
#include "tests/bramka_pomoc.hpp"

namespace pelta::bramka {
namespace {

TEST(Werdykty, PrzechodziOstrzezeniaIRozluznienieTestowe) {
    // The expected texts below are Polish, so the language is set before a rule text can be built.
    i18n::ustaw(std::string_view("pl"));
    // A list with no verdicts passes: passing means that no entry blocks, not that some entry
    // approves.
    EXPECT_TRUE(przechodzi(json::array()));
    json w = json::array();
    // The adder appends to the array it was made from, so w must live as long as d is used, and
    // the entries show up in w at once.
    Dodaj d = dodaj_do(w);
    d("adres", true, "A", BLOKADA);
    d("podstawa_prawna", true, "W", OSTRZEZENIE);
    d("domena_firmowa", true, "I", INFO);
    EXPECT_TRUE(przechodzi(w));
    // Warnings are picked by level and not by outcome: the three entries are ok, yet just the text
    // of the OSTRZEZENIE one is returned.
    EXPECT_EQ(ostrzezenia(w), std::vector<std::string>{"W"});

    // Three entries show the three outcomes of the relaxation: a failing rule of live sending is
    // turned into a pass, a passing one is merely marked, and a rule about the content is left
    // alone.
    json r = json::array();
    Dodaj dr = dodaj_do(r);
    dr("pora", false, "T", BLOKADA);
    dr("limit_dzienny", true, "L", BLOKADA);
    dr("zwrot", false, "Z", BLOKADA);
    _bez_regul_na_zywo(r);
    _bez_regul_na_zywo(r);  // a second pass finds the entry passing and adds nothing
    const std::string dopisek = " (dotyczy wysyłki prawdziwej, w trybie testowym nie blokuje)";
    // The failed time rule becomes ok, drops to level info, and gets the suffix once in spite of
    // the two passes, because the second pass already finds ok set to true.
    EXPECT_EQ(r[0], json({{"regula", "pora"},
                          {"ok", true},
                          {"opis", "T" + dopisek},
                          {"poziom", "info"},
                          {"na_zywo", true}}));
    // A live rule that passed keeps its text and its blocking level; the added na_zywo mark is the
    // sole difference.
    EXPECT_EQ(r[1], json({{"regula", "limit_dzienny"},
                          {"ok", true},
                          {"opis", "L"},
                          {"poziom", "blokada"},
                          {"na_zywo", true}}));
    EXPECT_EQ(r[2],
              json({{"regula", "zwrot"}, {"ok", false}, {"opis", "Z"}, {"poziom", "blokada"}}));
    // The failed greeting rule still blocks, so test mode does not let a faulty mail through as a
    // whole.
    EXPECT_FALSE(przechodzi(r));
}

// A domain counts as a mail provider's by whole labels. The name gmx matches with different
// endings and even without one, but gmxshop does not. A listed provider domain does not cover its
// subdomains, and a provider's name in front of somebody else's domain gives no match.
TEST(Skrzynki, TabelaDostawcowPoCalychEtykietach) {
    struct Wiersz {
        const char* adres;
        bool prywatny;
    };
    const Wiersz wiersze[] = {
        {"anna@gmail.com", true},
        {"anna@gmx.de", true},
        {"anna@gmx.ch", true},
        {"anna@gmx", true},
        {"anna@yahoo.co.uk", true},
        {"anna@bluewin.ch", true},
        {"anna@wp.pl", true},
        {"anna@poczta.onet.pl", true},
        {"anna@mail.wp.pl", false},
        {"anna@wp.plus.com", false},
        {"anna@yahoo.evil.example", false},
        {"anna@gmxshop.de", false},
        {"anna@firma.de", false},
        {"", false},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.adres);
        std::string a = w.adres;
        // For the empty address rfind gives npos, and npos + 1 wraps to 0, so substr returns the
        // empty text instead of throwing. An empty domain must count as not private.
        EXPECT_EQ(domena_prywatna(a.substr(a.rfind('@') + 1)), w.prywatny && !a.empty());
    }
}

// --- text scan -------------------------------------------------------------------------------

TEST_F(Bramka, SkanTekstuZnajdujeUkryteAdresyIObceNumery) {
    // The sender's own number is given in international form. The scan must also accept it in
    // national form and with the 00 prefix, while other numbers are reported.
    u["firma"]["telefon"] = "+49 351 1234567";
    // A site named in the offer text counts as the sender's own, but exactly as named: its
    // subdomain form is allowed in a mail, and the bare parent domain is still reported.
    u["firma"]["oferta"] = "Zobacz też sklep.partner-kamien.de";
    struct Wiersz {
        const char* nazwa;
        std::string tekst;
        // dom is the recipient's domain, which with its subdomains is allowed in the text. zrodlo
        // is the page the contact was found on, allowed just in this exact form. Empty text means
        // that there is none.
        std::string dom, zrodlo;
        // The expected finds in the order of the scan; the whole vector is compared, so an extra,
        // missing or doubled find fails the row.
        std::vector<std::string> obce;
    };
    const std::string zrodlo = "https://firma-budowlana.pl/kontakt";
    // Rows with disguised text show that the scan undoes the disguise before it searches: spaced
    // or altered link schemes, bracketed dots, full-width letters and zero-width characters. Other
    // rows guard against false finds: the English word "at" is not read as an at sign, "punkt" in
    // prose is not a dot, and amounts, dates and a seven-digit number are not phones. A link with
    // user information is reported whole, because its real host stands after the at sign and not
    // where the own domain appears.
    const std::vector<Wiersz> wiersze = {
        {"pusty", "", "", "", {}},
        {"hxxps z nawiasami", "Siehe hxxps : / / evil [.] de/x", "", "", {"evil.de"}},
        {"zaciemniony mail",
         "Schreiben Sie an info [at] firma [dot] de.",
         "",
         "",
         {"info@firma.de"}},
        {"małpa słowem", "Pisz: anna małpa firma.de", "", "", {"anna@firma.de"}},
        {"angielskie at zostaje", "mail info at firma.de", "", "", {"firma.de"}},
        {"informacja użytkownika w linku",
         "Zobacz https://kamien-nowak.pl:@evil.example/x",
         "",
         "",
         {"https://kamien-nowak.pl:@evil.example/x"}},
        {"własne linki i poddomeny",
         "https://www.kamien-nowak.pl/oferta, shop.kamien-nowak.pl",
         "",
         "",
         {}},
        {"poddomena własna, rodzic obcy",
         "sklep.partner-kamien.de i partner-kamien.de",
         "",
         "",
         {"partner-kamien.de"}},
        {"goła domena i nieznana końcówka",
         "Siehe konkurrent.de oder beispiel.example",
         "",
         "",
         {"konkurrent.de"}},
        {"domena odbiorcy własna",
         "Ihre Seite www.firma-budowlana.pl und mail.firma-budowlana.pl",
         "firma-budowlana.pl",
         "",
         {}},
        {"własny numer w trzech zapisach",
         "Tel. +49 351 1234567, 0351 1234567, 0049 351 1234567",
         "",
         "",
         {}},
        {"obce numery krajowe i międzynarodowe",
         "Tel. +49 30 9876543 oder 030 9876543 lub 601 200 300",
         "",
         "",
         {"+49 30 9876543", "030 9876543", "601 200 300"}},
        {"nawias numeru kierunkowego", "Tel. (0351) 7654321", "", "", {"0351) 7654321"}},
        {"kwoty i daty", "Preis 1.234,56 EUR am 12.03.2025, Nr 0123456", "", "", {}},
        {"cyfry w linku jako telefon",
         "https://kamien-nowak.pl/?id=01234567",
         "",
         "",
         {"01234567"}},
        {"słowo punkt w prozie", "z tego punkt widzenia", "", "", {}},
        {"strona źródła tylko w podanej postaci",
         "Adres z " + zrodlo + " oraz https://firma-budowlana.pl/o-nas",
         "",
         zrodlo,
         {"firma-budowlana.pl"}},
        {"pełna szerokość i znak niewidoczny",
         "\uFF57\uFF57\uFF57\uFF0E\uFF46\uFF52\uFF45\uFF4D\uFF44\uFF0E\uFF44\uFF45 fre\u200Bmd2.de",
         "",
         "",
         {"fremd.de", "fremd2.de"}},
        {"adres zachowuje wielkość liter",
         "Mail: Anna.Nowak@Fremd.DE",
         "",
         "",
         {"Anna.Nowak@Fremd.DE"}},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        // The finds keep the letter case of the text, so a maintainer who lowers the text for
        // matching must still return the original spelling.
        EXPECT_EQ(obce(w.tekst, u, w.dom, w.zrodlo), w.obce);
    }
}

// When the match limit runs out, the scan must report something, since an empty list would read as
// a text with no foreign content.
TEST_F(Bramka, PrzekroczonyLimitDopasowanDajeWpisNieczytelny) {
    std::string tekst;
    // The repeated piece looks like a domain but has no known ending, so it gives the matcher 400
    // places to work on and still no find under the normal limit.
    for (int i = 0; i < 400; ++i) tekst += "kontakt " + std::to_string(i) + " a.b-c.d ";
    EXPECT_TRUE(obce(tekst, u, "", "").empty());
    wyrazenia::_ustaw_limit_dopasowan(2);
    auto wynik = obce(tekst, u, "", "");
    // Set back before the assertions: a failing ASSERT leaves the test at once, and the limit of 2
    // would then stay in force for the tests that follow.
    wyrazenia::_ustaw_limit_dopasowan(0);
    ASSERT_FALSE(wynik.empty());
    // The ellipsis stands last, after finds made before the limit was reached, and marks the rest
    // of the text as unread.
    EXPECT_EQ(wynik.back(), "\u2026");
}

TEST(Cyfry, KluczTelefonu) {
    EXPECT_EQ(_cyfry("+49 351 1234567"), _cyfry("0351 1234567"));
    // The key is the last eight digits, so the country code, the 00 prefix and the national zero
    // fall away: 00493511234567 ends in 11234567, and so does 03511234567. Two numbers that differ
    // just in front of these eight digits get the same key.
    EXPECT_EQ(_cyfry("0049 351 1234567"), "11234567");
    // A number with fewer than eight digits is kept whole, with the separators removed.
    EXPECT_EQ(_cyfry("12-34"), "1234");
}

// --- address rules ---------------------------------------------------------------------------

TEST_F(Bramka, RegulyAdresuTekstyIPoziomy) {
    struct Wiersz {
        const char* nazwa;
        std::string email;
        // Changes the settings or the store before the rules run; nullptr where the starting state
        // is enough.
        std::function<void()> przygotuj;
        std::string regula;
        json oczekiwany;  // {ok, opis, poziom}, or null when the rule is not reported
    };
    // The rows also fix which way domains are matched. An exclusion of a parent domain, or of a
    // mailbox in it, blocks its subdomains. A sent mail works the other way round: one to a
    // subdomain blocks the parent, but one to the parent leaves the subdomain free. The row with
    // {email} in the domain shows that text fields are filled once, so a value that looks like a
    // field is not filled again. The row with an underscore shows that LIKE wildcards in a domain
    // are taken literally.
    const std::vector<Wiersz> wiersze = {
        {"zły adres ma tekst sukcesu",
         "bez-malpy",
         nullptr,
         "adres",
         {{"ok", false}, {"opis", "Poprawny adres e-mail odbiorcy"}, {"poziom", "blokada"}}},
        {"adres techniczny",
         "press@firma.de",
         nullptr,
         "adres_techniczny",
         {{"ok", false},
          {"opis", "Adres techniczny albo funkcyjny (press@firma.de) nie jest kontaktem handlowym"},
          {"poziom", "blokada"}}},
        {"presse nie jest techniczny",
         "presse@firma.de",
         nullptr,
         "adres_techniczny",
         {{"ok", true},
          {"opis",
           "Adres odbiorcy nie jest techniczny ani funkcyjny (abuse@, noreply@, iod@, press@...)"},
          {"poziom", "blokada"}}},
        {"skrzynka u dostawcy jako informacja",
         "kowalski@wp.pl",
         nullptr,
         "domena_firmowa",
         {{"ok", true},
          {"opis",
           "Skrzynka u dostawcy poczty (kowalski@wp.pl): w małej firmie to często adres "
           "właściciela. Sprawdź, czy firma podaje go jako kontakt."},
          {"poziom", "info"}}},
        {"skrzynka firmy u dostawcy dopuszczona",
         "kamien.nowak@gmail.com",
         [&] { u["zasady"]["firmowe_skrzynki_u_dostawcow"] = true; },
         "domena_firmowa",
         {{"ok", true},
          {"opis",
           "Skrzynka firmy u dostawcy poczty (kamien.nowak@gmail.com): dopuszczona w "
           "Ustawieniach, nazwa firmy w adresie"},
          {"poziom", "blokada"}}},
        {"domena firmowa",
         "jan@firma.de",
         nullptr,
         "domena_firmowa",
         {{"ok", true},
          {"opis", "Domena odbiorcy firmowa albo instytucji (nie prywatna skrzynka): firma.de"},
          {"poziom", "blokada"}}},
        {"pola tekstu wypełniane raz",
         "x@{email}.de",
         nullptr,
         "domena_firmowa",
         {{"ok", true},
          {"opis", "Domena odbiorcy firmowa albo instytucji (nie prywatna skrzynka): {email}.de"},
          {"poziom", "blokada"}}},
        {"brak domeny",
         "",
         nullptr,
         "domena_firmowa",
         {{"ok", false},
          {"opis", "Domena odbiorcy firmowa albo instytucji (nie prywatna skrzynka): brak"},
          {"poziom", "blokada"}}},
        {"wpis domeny nadrzędnej blokuje poddomenę",
         "jan@sklep.firma.de",
         [&] { wyklucz("firma.de", "klient"); },
         "wykluczenia",
         {{"ok", false},
          {"opis", "Na liście wykluczeń: firma.de (Twój klient)"},
          {"poziom", "blokada"}}},
        {"skrzynka w domenie nadrzędnej blokuje",
         "jan@sklep.firma.de",
         [&] { wyklucz("jan@firma.de", "pisalem"); },
         "wykluczenia",
         {{"ok", false},
          {"opis", "Na liście wykluczeń: jan@firma.de (Już do nich pisano)"},
          {"poziom", "blokada"}}},
        {"nieznany powód stoi jako on sam",
         "jan@firma.de",
         [&] { wyklucz("firma.de", "import"); },
         "wykluczenia",
         {{"ok", false},
          {"opis", "Na liście wykluczeń: firma.de (import)"},
          {"poziom", "blokada"}}},
        {"klient_pisze nie blokuje",
         "jan@firma.de",
         [&] { wyklucz("firma.de", "klient_pisze"); },
         "wykluczenia",
         {{"ok", true}, {"opis", "Odbiorca i domena poza listą wykluczeń"}, {"poziom", "blokada"}}},
        {"wysłany do innej skrzynki domeny",
         "jan@firma.de",
         [&] { wyslany("anna@firma.de"); },
         "ponowny_kontakt",
         {{"ok", false},
          {"opis", "Do tej firmy już wysłano mail (ponowny kontakt zablokowany)"},
          {"poziom", "blokada"}}},
        {"wysłany testowo do poddomeny",
         "jan@firma.de",
         [&] { wyslany("anna@biuro.firma.de", "2025-12-01T09:00:00", "wyslany_test"); },
         "ponowny_kontakt",
         {{"ok", false},
          {"opis", "Do tej firmy już wysłano mail (ponowny kontakt zablokowany)"},
          {"poziom", "blokada"}}},
        {"mail do domeny nadrzędnej nie blokuje poddomeny",
         "jan@sklep.firma.de",
         [&] { wyslany("anna@firma.de"); },
         "ponowny_kontakt",
         {{"ok", true}, {"opis", "Pierwszy kontakt z tą firmą"}, {"poziom", "blokada"}}},
        {"znaki LIKE w domenie dosłownie",
         "x@fir_a.de",
         [&] { wyslany("anna@firma.de"); },
         "ponowny_kontakt",
         {{"ok", true}, {"opis", "Pierwszy kontakt z tą firmą"}, {"poziom", "blokada"}}},
        {"bez reguły ponownego kontaktu", "jan@firma.de",
         [&] { u["zasady"]["blokuj_ponowny_kontakt_firmy"] = false; }, "ponowny_kontakt", nullptr},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        b->x("DELETE FROM wykluczenia");
        b->x("DELETE FROM drafty");
        // The fixture is set up again by hand, since gtest does it once per test and not per row.
        // Without it a setting switched by one row, such as the one for company mailboxes at
        // providers, would stay on for the next.
        SetUp();
        // The check is needed because calling an empty std::function throws
        // std::bad_function_call.
        if (w.przygotuj) w.przygotuj();
        // Without an at sign the domain is empty. The find guards the npos case: npos + 1 is 0, so
        // the plain substr would hand over the whole text "bez-malpy" as the domain.
        std::string dom =
            w.email.find('@') == std::string::npos ? "" : w.email.substr(w.email.rfind('@') + 1);
        json wyniki = json::array();
        // The address rules are called without the rest of the mail set, so a row depends on
        // nothing but the address, the settings and the store.
        _reguly_adresu(w.email, dom, u, *b, "Kamień Nowak", std::nullopt, std::nullopt,
                       dodaj_do(wyniki));
        json e = entry(wyniki, w.regula);
        // A null expectation means that the rule must leave no entry at all, which differs from an
        // entry that passes: a switched-off rule is not listed.
        if (w.oczekiwany.is_null()) {
            EXPECT_TRUE(e.is_null());
            continue;
        }
        // Stops the whole test and not just this row, so the rows after a missing entry are not
        // run.
        ASSERT_FALSE(e.is_null());
        EXPECT_EQ(e["ok"], w.oczekiwany["ok"]);
        EXPECT_EQ(e["opis"], w.oczekiwany["opis"]);
        EXPECT_EQ(e["poziom"], w.oczekiwany["poziom"]);
    }
}

TEST_F(Bramka, SzybkaKontrolaAdresuIAdresKontaktowy) {
    // An empty address fails two rules and both texts are returned, so the quick check collects
    // the failures and does not stop at the first.
    EXPECT_EQ(adres_dopuszczalny("", *b, u),
              (std::vector<std::string>{"Poprawny adres e-mail odbiorcy",
                                        "Domena odbiorcy firmowa albo instytucji (nie prywatna "
                                        "skrzynka): brak"}));
    // Blanks around the address and capital letters are evened out before the rules run. A mailbox
    // at a provider is a mere information, so nothing is returned for it.
    EXPECT_TRUE(adres_dopuszczalny("  Kowalski@WP.pl ", *b, u).empty());
    // The mail goes to another mailbox of the same domain, so the next check shows that the quick
    // check looks at sent mail by domain too.
    wyslany("anna@firma.de");
    EXPECT_EQ(
        adres_dopuszczalny("jan@firma.de", *b, u),
        std::vector<std::string>{"Do tej firmy już wysłano mail (ponowny kontakt zablokowany)"});
    // This check gets no store, so it can judge the form and kind of an address but not exclusions
    // or earlier mails. A provider mailbox is accepted; a technical address and a domain with a
    // non-ASCII letter are refused.
    EXPECT_TRUE(adres_kontaktowy("kowalski@wp.pl", u));
    EXPECT_TRUE(adres_kontaktowy(" Jan@Firma.de", u));
    EXPECT_FALSE(adres_kontaktowy("noreply@firma.de", u));
    EXPECT_FALSE(adres_kontaktowy("jan@firmä.de", u));

    // Takes the part before the at sign and the company name. The words may come in another order
    // and an umlaut may be written as two letters: "muellerbau" fits "Bau Müller GmbH".
    EXPECT_TRUE(_nazwa_firmy_w_adresie("muellerbau", "Bau Müller GmbH"));
    EXPECT_TRUE(_nazwa_firmy_w_adresie("müller", "Müller"));
    // Shared words are not enough in themselves: the local part holds both "Studio" and "GmbH"
    // from the name and is still refused.
    EXPECT_FALSE(_nazwa_firmy_w_adresie("gmbhstudio", "Studio GmbH AB"));
    EXPECT_FALSE(_nazwa_firmy_w_adresie("kamien", "Kamień"));
}

// --- mail rule set ---------------------------------------------------------------------------

TEST_F(Bramka, DobryMailPrzechodziWszystkieRegulyWKolejnosci) {
    // The good mail is the base for the table test below, so it has to pass here first: a rule
    // failing here would make the single-change rows there hard to read.
    Mail m = dobry_mail();
    json w = sprawdz(m.draft, m.kontakt, *b, u, m.teraz, "Firma Budowlana", m.kanaly);
    EXPECT_TRUE(przechodzi(w)) << w.dump(1);
    // The exact list fixes the order of the entries and that passing rules are reported too. A
    // rule that is added, dropped or moved has to be changed here as well.
    EXPECT_EQ(reguly(w),
              (std::vector<std::string>{"podstawa_prawna", "adres", "adres_techniczny",
                                        "domena_firmowa", "wykluczenia", "ponowny_kontakt",
                                        "nazwany_kontakt", "zwrot", "swiezosc", "limit_dzienny",
                                        "pora", "nadawca", "obce_linki", "rodo", "rezygnacja"}));
    EXPECT_EQ(entry(w, "podstawa_prawna")["opis"], "Podstawa prawna maila: zgoda odbiorcy");
    EXPECT_EQ(entry(w, "nazwany_kontakt")["opis"],
              "Nazwana osoba w roli decyzyjnej: Jan Kowalski (Właściciel firmy)");
    // The time in the text comes from m.teraz and not from the system clock, so the result is the
    // same whenever the test runs.
    EXPECT_EQ(entry(w, "pora")["opis"], "Wysyłka w dzień roboczy 8:00-17:00 (teraz 07.01 10:00)");
    EXPECT_EQ(entry(w, "limit_dzienny")["opis"], "Dzienny limit: wysłano 0 z 5");
    EXPECT_TRUE(ostrzezenia(w).empty());
}

TEST_F(Bramka, RegulyMailaTekstyPrzypadkow) {
    struct Wiersz {
        const char* nazwa;
        // Changes one thing in a mail that passes, or in the settings and the store around it, so
        // the verdict can be traced to this change.
        std::function<void(Mail&)> zmien;
        std::string regula;
        json oczekiwany;  // {ok, opis[, poziom]} or null: the rule is absent
    };
    const std::string email = "jan.kowalski@firma-budowlana.pl";
    // The rows come in pairs around an edge: a check exactly 45 days old still passes and one a
    // second older fails; 16:59 would be the last minute of the sending window, because 17:00
    // fails. A date that cannot exist, such as 31 February or a thirteenth month, fails the
    // freshness rule and does not throw. A missing channel record leaves the legal-basis rule out,
    // while an unknown basis code is shown as it stands.
    const std::vector<Wiersz> wiersze = {
        {"bez rekordu kanałów brak podstawy", [](Mail& m) { m.kanaly.reset(); }, "podstawa_prawna",
         nullptr},
        {"rekord bez podstawy i sprzeciwu przy wyłączonym przełączniku",
         [](Mail& m) {
             // A record that has neither a basis nor an objection. With the warning switch off
             // this adds no entry, just like a missing record.
             m.kanaly = json{{"kanaly", {{"email", {{"ok", false}, {"adresy", json::object()}}}}}};
         },
         "podstawa_prawna", nullptr},
        {"podstawa adresu przed ogólną",
         [&](Mail& m) { (*m.kanaly)["kanaly"]["email"]["kazdy"] = "instytucja"; },
         "podstawa_prawna",
         {{"ok", true}, {"opis", "Podstawa prawna maila: zgoda odbiorcy"}}},
        {"ogólna podstawa i nieznany kod",
         [&](Mail& m) {
             (*m.kanaly)["kanaly"]["email"] = {{"adresy", json::object()}, {"kazdy", "umowa"}};
         },
         "podstawa_prawna",
         {{"ok", true}, {"opis", "Podstawa prawna maila: umowa"}}},
        {"sprzeciw blokuje",
         [&](Mail& m) {
             (*m.kanaly)["kanaly"]["email"] = {
                 {"ok", false}, {"adresy", json::object()}, {"sprzeciw", true}};
         },
         "sprzeciw",
         {{"ok", false},
          {"opis",
           "Firma sprzeciwiła się wiadomościom handlowym (wpis w rejestrze). Mail zablokowany."}}},
        {"rola w dłuższym tekście dowolną wielkością",
         [](Mail& m) { m.kontakt["rola"] = "GESCHÄFTSFÜHRERIN"; },
         "nazwany_kontakt",
         {{"ok", true},
          {"opis", "Nazwana osoba w roli decyzyjnej: Jan Kowalski (GESCHÄFTSFÜHRERIN)"}}},
        {"osoba bez roli",
         [](Mail& m) { m.kontakt.erase("rola"); },
         "nazwany_kontakt",
         {{"ok", false}, {"opis", "Nazwana osoba w roli decyzyjnej: Jan Kowalski ()"}}},
        {"bez kontaktu",
         [](Mail& m) { m.kontakt = json::object(); },
         "nazwany_kontakt",
         {{"ok", false},
          {"opis",
           "Brak nazwanej osoby decyzyjnej (sam adres info@ nie wystarcza w tym profilu)"}}},
        {"adresat zamiast nazwanego kontaktu",
         [&](Mail& m) {
             // With this setting off, the rule "adresat" is reported in place of
             // "nazwany_kontakt", so the rows that expect it have to switch the setting first.
             u["zasady"]["wymagaj_nazwanego_kontaktu"] = false;
             m.kontakt = json::object();
             m.draft["do_email"] = "info@firma-budowlana.pl";
         },
         "adresat",
         {{"ok", false},
          {"opis",
           "Adresat: ani osoba w roli z profilu, ani skrzynka funkcyjna z listy w profilu"}}},
        {"skrzynka funkcyjna dopuszczona",
         [&](Mail& m) {
             u["zasady"]["wymagaj_nazwanego_kontaktu"] = false;
             // Function mailboxes need their own permission: the row above has the same kind of
             // recipient without it and fails.
             u["zasady"]["dopuszczaj_skrzynki_funkcyjne"] = true;
             m.kontakt = json::object();
             m.draft["do_email"] = "info.sales@firma-budowlana.pl";
         },
         "adresat",
         {{"ok", true}, {"opis", "Adresat: skrzynka funkcyjna (info.sales@)"}}},
        {"ogólny adres firmy",
         [&](Mail& m) {
             u["zasady"]["wymagaj_nazwanego_kontaktu"] = false;
             u["zasady"]["dopuszczaj_skrzynki_funkcyjne"] = true;
             // The contact's address and the recipient differ in the case of one letter and must
             // still count as the same address, otherwise the general address would not be
             // recognised.
             m.kontakt = {{"rola", "adres ogólny"}, {"email", "Zentrale@firma-budowlana.pl"}};
             m.draft["do_email"] = "zentrale@firma-budowlana.pl";
         },
         "adresat",
         {{"ok", true}, {"opis", "Adresat: ogólny adres firmy (zentrale@firma-budowlana.pl)"}}},
        {"nazwisko w pierwszych 200 znakach",
         [](Mail& m) {
             // The replacement keeps the surname and changes the words before it, so the rule
             // passes in another language as long as the surname stands near the start.
             m.draft["tresc"] =
                 tekst::zamien(m.draft["tresc"].get<std::string>(), "Dzień dobry Panie Kowalski",
                               "Sehr geehrter Herr Kowalski");
         },
         "zwrot",
         {{"ok", true},
          {"opis", "Zwrot grzecznościowy z nazwiskiem odbiorcy (Kowalski) na początku maila"}}},
        {"nazwisko innymi literami",
         [](Mail& m) {
             // The same greeting with the surname in capitals fails: the surname is compared with
             // its letter case, unlike the role, which fits in capitals too.
             m.draft["tresc"] =
                 tekst::zamien(m.draft["tresc"].get<std::string>(), "Dzień dobry Panie Kowalski",
                               "Sehr geehrter Herr KOWALSKI");
         },
         "zwrot",
         {{"ok", false},
          {"opis", "Zwrot grzecznościowy z nazwiskiem odbiorcy (Kowalski) na początku maila"}}},
        {"bez kontaktu zwrot za daleko",
         [](Mail& m) {
             // Without a contact there is no surname to look for, so the rule falls back to a
             // known greeting near the start. After 121 letters and a blank the greeting begins at
             // offset 122, which is too far.
             m.kontakt = json::object();
             std::string t(121, 'x');
             t.append(" Guten Tag");
             m.draft["tresc"] = t;
         },
         "zwrot",
         {{"ok", false}, {"opis", "Zwrot grzecznościowy na początku maila"}}},
        {"sprawdzony dokładnie 45 dni temu",
         [](Mail& m) { m.kontakt["zweryfikowano"] = "2025-11-23T10:00:00"; },
         "swiezosc",
         {{"ok", true}, {"opis", "Kontakt sprawdzony w ciągu 45 dni"}}},
        {"sekundę wcześniej",
         [](Mail& m) { m.kontakt["zweryfikowano"] = "2025-11-23T09:59:59"; },
         "swiezosc",
         {{"ok", false}, {"opis", "Kontakt sprawdzony w ciągu 45 dni"}}},
        {"sama data weryfikacji",
         [](Mail& m) { m.kontakt["zweryfikowano"] = "2026-01-01"; },
         "swiezosc",
         {{"ok", true}, {"opis", "Kontakt sprawdzony w ciągu 45 dni"}}},
        {"nieczytelna data tylko oblewa świeżość",
         [](Mail& m) { m.kontakt["zweryfikowano"] = "wczoraj"; },
         "swiezosc",
         {{"ok", false}, {"opis", "Kontakt sprawdzony w ciągu 45 dni"}}},
        {"31 lutego nie istnieje",
         [](Mail& m) { m.kontakt["zweryfikowano"] = "2026-02-31T10:00:00"; },
         "swiezosc",
         {{"ok", false}, {"opis", "Kontakt sprawdzony w ciągu 45 dni"}}},
        {"trzynasty miesiąc",
         [](Mail& m) { m.kontakt["zweryfikowano"] = "2026-13-01"; },
         "swiezosc",
         {{"ok", false}, {"opis", "Kontakt sprawdzony w ciągu 45 dni"}}},
        {"29 lutego w roku zwykłym",
         [](Mail& m) { m.kontakt["zweryfikowano"] = "2026-02-29"; },
         "swiezosc",
         {{"ok", false}, {"opis", "Kontakt sprawdzony w ciągu 45 dni"}}},
        {"29 lutego w roku przestępnym",
         [](Mail& m) {
             // The clock is moved along with the date, so that 29 February is one day old. With
             // the default clock the check would lie in the future.
             m.teraz = "2028-03-01T10:00:00";
             m.kontakt["zweryfikowano"] = "2028-02-29";
         },
         "swiezosc",
         {{"ok", true}, {"opis", "Kontakt sprawdzony w ciągu 45 dni"}}},
        {"piąty mail dnia wyczerpuje limit",
         [&](Mail&) {
             // Four live mails and one test mail of the same day make 5, which uses up the limit
             // of 5, so the rule fails before a sixth is sent. The mail of the day before must not
             // count, or the text would say 6.
             for (int i = 0; i < 4; ++i)
                 wyslany("a@x" + std::to_string(i) + ".de", "2026-01-07T08:00:00");
             wyslany("b@y.de", "2026-01-07T09:00:00", "wyslany_test");
             wyslany("c@z.de", "2026-01-06T09:00:00");
         },
         "limit_dzienny",
         {{"ok", false}, {"opis", "Dzienny limit: wysłano 5 z 5"}}},
        {"sobota",
         [](Mail& m) { m.teraz = "2026-01-10T10:00:00"; },
         "pora",
         {{"ok", false}, {"opis", "Wysyłka w dzień roboczy 8:00-17:00 (teraz 10.01 10:00)"}}},
        {"sobota bez dni roboczych",
         [&](Mail& m) {
             m.teraz = "2026-01-10T10:00:00";
             // Just the weekday condition is lifted: the hours still apply and the text stays the
             // same as in the failing Saturday row.
             u["limity"]["tylko_dni_robocze"] = false;
         },
         "pora",
         {{"ok", true}, {"opis", "Wysyłka w dzień roboczy 8:00-17:00 (teraz 10.01 10:00)"}}},
        {"17:00 już nie",
         [](Mail& m) { m.teraz = "2026-01-07T17:00:00"; },
         "pora",
         {{"ok", false}, {"opis", "Wysyłka w dzień roboczy 8:00-17:00 (teraz 07.01 17:00)"}}},
        {"brak danych nadawcy",
         [&](Mail&) { u["firma"]["adres"] = ""; },
         "nadawca",
         {{"ok", false},
          {"opis",
           "Stopka z pełną nazwą nadawcy (firmy albo instytucji) i adresem (uzupełnij w "
           "Ustawieniach)"}}},
        {"nazwa nadawcy inną wielkością",
         [&](Mail&) { u["firma"]["nazwa"] = "KAMIEŃ NOWAK"; },
         "nadawca",
         {{"ok", false},
          {"opis", "Stopka z pełną nazwą nadawcy (firmy albo instytucji) i adresem"}}},
        {"inny kod pocztowy w stopce wystarcza",
         [&](Mail&) { u["firma"]["adres"] = "ul. Długa 5, 99-999 Gdzieś"; },
         "nadawca",
         {{"ok", true},
          {"opis", "Stopka z pełną nazwą nadawcy (firmy albo instytucji) i adresem"}}},
        {"sześć obcych, cztery w tekście",
         [](Mail& m) { m.draft["temat"] = "a.de b.de c.de d.de e.de f.de"; },
         "obce_linki",
         {{"ok", false},
          {"opis",
           "Obce linki, adresy albo telefony w treści (usuń albo sprawdź): a.de, b.de, c.de, "
           "d.de"}}},
        {"strona źródła w innej postaci",
         [](Mail& m) { m.kontakt["zrodlo_url"] = "https://firma-budowlana.pl/impressum"; },
         "obce_linki",
         {{"ok", true}, {"opis", "Tylko Twoje linki i adresy w treści"}}},
        {"bez RODO",
         [](Mail& m) {
             m.draft["tresc"] = tekst::zamien(m.draft["tresc"].get<std::string>(), "RODO", "—");
         },
         "rodo",
         {{"ok", false},
          {"opis", "Informacja RODO (art. 14): skąd mamy dane i jak się sprzeciwić"}}},
        {"bez rezygnacji",
         [](Mail& m) {
             // The word is replaced in the body alone, which is enough to fail the rule, so the
             // opt-out is recognised by wording and not by a separate field.
             m.draft["tresc"] = tekst::zamien(m.draft["tresc"].get<std::string>(), "wypisz", "—");
         },
         "rezygnacja",
         {{"ok", false}, {"opis", "Możliwość rezygnacji z kolejnych wiadomości"}}},
        {"rezygnacja wyłączona", [&](Mail&) { u["zasady"]["wymagaj_rezygnacji"] = false; },
         "rezygnacja", nullptr},
        {"tryb testowy zdejmuje porę",
         [&](Mail& m) {
             // The same Saturday as above. In test mode the verdict turns into a pass at level
             // info, and the suffix follows the time text directly, which gives two bracketed
             // parts.
             u["tryb_testowy"] = true;
             m.teraz = "2026-01-10T10:00:00";
         },
         "pora",
         {{"ok", true},
          {"opis",
           "Wysyłka w dzień roboczy 8:00-17:00 (teraz 10.01 10:00) (dotyczy wysyłki prawdziwej, w "
           "trybie testowym nie blokuje)"},
          {"poziom", "info"}}},
        {"tryb testowy nie zdejmuje RODO",
         [&](Mail& m) {
             u["tryb_testowy"] = true;
             // The body loses its footer, and test mode does not help: a rule about the content
             // keeps its failing verdict, its text and its blocking level.
             m.draft["tresc"] = "Dzień dobry";
         },
         "rodo",
         {{"ok", false},
          {"opis", "Informacja RODO (art. 14): skąd mamy dane i jak się sprzeciwić"}}},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        b->x("DELETE FROM drafty");
        // Undoes the settings changed by the row before. Without it the row with an empty sender
        // address would make the later sender rows show the text that asks to fill in the
        // Settings.
        SetUp();
        Mail m = dobry_mail();
        // Runs after the fixture and the good mail are ready, because a row may change either of
        // them.
        w.zmien(m);
        // The full rule set runs, but one rule is looked up. A change may make other rules fail
        // too, and the row says nothing about those.
        json wynik = sprawdz(m.draft, m.kontakt, *b, u, m.teraz, "Firma Budowlana", m.kanaly);
        json e = entry(wynik, w.regula);
        if (w.oczekiwany.is_null()) {
            EXPECT_TRUE(e.is_null()) << e;
            continue;
        }
        ASSERT_FALSE(e.is_null());
        EXPECT_EQ(e["ok"], w.oczekiwany["ok"]);
        EXPECT_EQ(e["opis"], w.oczekiwany["opis"]);
        // Rows that leave the level out expect a blocking rule; the test-mode row on sending time
        // names info itself.
        EXPECT_EQ(e["poziom"], w.oczekiwany.value("poziom", "blokada"));
    }
}

TEST_F(Bramka, PrzelacznikOstrzezenWlaczonyDajeOstrzezeniePodstawy) {
    Mail m = dobry_mail();
    // A record with no consent and no objection, but with the letter channel open: the state in
    // which the warning switch decides whether something is reported.
    m.kanaly = json{{"kanaly",
                     {{"email",
                       {{"ok", false},
                        {"adresy", json::object()},
                        {"kazdy", nullptr},
                        {"brak_adresu", false},
                        {"sprzeciw", false}}},
                      {"list", {{"ok", true}}}}}};
    json bez = sprawdz(m.draft, m.kontakt, *b, u, m.teraz, "", m.kanaly);
    // With the switch off the missing basis is passed over in silence: there is neither a failing
    // entry nor a warning.
    EXPECT_TRUE(entry(bez, "podstawa_prawna").is_null());
    EXPECT_TRUE(ostrzezenia(bez).empty());

    // From here on the same mail and record are used, so the change in the outcome comes from the
    // switch alone.
    _ustaw_ostrzeganie(true);
    // The constant part of the warning; the channels that need no consent are appended to it,
    // which is why it ends in a colon and a blank.
    const std::string tekst_ =
        "W tym kraju mail z ofertą do nieznanej firmy wymaga wcześniejszej zgody odbiorcy (PL: "
        "art. "
        "398 PKE / DE: § 7 UWG). Wysyłasz na własną odpowiedzialność. Dostępne kanały bez zgody: ";
    json z = sprawdz(m.draft, m.kontakt, *b, u, m.teraz, "", m.kanaly);
    // The warning comes first in the list and is ok with level ostrzezenie, so the mail still
    // passes while the text reaches the caller through ostrzezenia.
    EXPECT_EQ(z[0], json({{"regula", "podstawa_prawna"},
                          {"ok", true},
                          {"opis", tekst_ + "list tradycyjny."},
                          {"poziom", "ostrzezenie"}}));
    EXPECT_TRUE(przechodzi(z));
    EXPECT_EQ(ostrzezenia(z), std::vector<std::string>{tekst_ + "list tradycyjny."});
    (*m.kanaly)["kanaly"]["list"]["ok"] = false;
    // With the letter channel closed no channel is left to name, so the list is replaced by a text
    // that says what is needed.
    EXPECT_EQ(ostrzezenia(sprawdz(m.draft, m.kontakt, *b, u, m.teraz, "", m.kanaly)),
              std::vector<std::string>{tekst_ + "brak (potrzebny adres pocztowy albo zgoda)."});
    // An objection still blocks rather than warns.
    (*m.kanaly)["kanaly"]["email"]["sprzeciw"] = true;
    // The objection takes the first place, and no basis warning stands beside it, although the
    // switch is still on and the basis is still missing.
    json s = sprawdz(m.draft, m.kontakt, *b, u, m.teraz, "", m.kanaly);
    EXPECT_EQ(s[0]["regula"], "sprzeciw");
    EXPECT_TRUE(ostrzezenia(s).empty());
}

// --- letter rule set -------------------------------------------------------------------------

TEST_F(Bramka, RegulyListuTekstyPrzypadkow) {
    // The address has an empty line, indented text and trailing blanks on purpose: the rule must
    // look past them and see three lines. The id matters to the repeat-contact rule, which has to
    // leave out the letter being checked.
    const json dobry = {{"id", 3},
                        {"firma_id", 1},
                        {"do_adres", "Firma Budowlana\n\n  ul. Polna 3  \n00-950 Warszawa\n"},
                        {"temat", "Oferta"},
                        {"tresc",
                         "Kamień Nowak\nul. Długa 5, 00-001 Warszawa\n\nSzanowni Państwo,\n"
                         "oferta. Informacja RODO w załączniku. Prawo sprzeciwu: napisz do nas."}};
    const json firma = {{"nazwa", "Firma Budowlana"}, {"domena", "firma-budowlana.pl"}};
    const json rekord = {{"kanaly", {{"list", {{"ok", true}}}}}};
    // No clock is passed: the letter set has no rules on time of day or daily limit, unlike the
    // mail set.
    json w = sprawdz_list(dobry, firma, *b, u, rekord);
    EXPECT_TRUE(przechodzi(w)) << w.dump(1);
    EXPECT_EQ(reguly(w), (std::vector<std::string>{"adres_pocztowy", "podstawa_prawna",
                                                   "wykluczenia", "ponowny_kontakt", "zwrot",
                                                   "nadawca", "obce_linki", "rodo", "sprzeciw"}));
    // Passing entries carry the blocking level as well: the level says what a failure would mean,
    // not how the check ended.
    for (const json& e : w) EXPECT_EQ(e["poziom"], "blokada");

    struct Wiersz {
        const char* nazwa;
        // Gets copies of the letter, the company and the channel record, so a row can change them
        // freely; changes of the settings and the store are undone by the loop.
        std::function<void(json& d, json& f, std::optional<json>& k)> zmien;
        std::string regula;
        json oczekiwany;
    };
    const std::vector<Wiersz> wiersze = {
        {"jedna linia adresu",
         [](json& d, json&, auto&) { d["do_adres"] = "ul. Polna 3, 00-950 Warszawa"; },
         "adres_pocztowy",
         {{"ok", false},
          {"opis", "Kompletny adres pocztowy odbiorcy (ulica z numerem, kod, miasto)"}}},
        {"bez rekordu kanałów", [](json&, json&, auto& k) { k.reset(); }, "podstawa_prawna",
         nullptr},
        {"rekord bez listu",
         [](json&, json&, auto& k) {
             // A record without a letter channel is a failure, while a missing record in the row
             // above leaves the rule out. The two cases must stay apart.
             k = json{{"kanaly", json::object()}};
         },
         "podstawa_prawna",
         {{"ok", false},
          {"opis", "Brak podstawy do listu: firma nie ma pełnego adresu pocztowego"}}},
        {"firma na liście",
         [&](json&, json&, auto&) { wyklucz("firma-budowlana.pl", "ręcznie"); },
         "wykluczenia",
         {{"ok", false}, {"opis", "Na liście wykluczeń: firma-budowlana.pl (Dodane ręcznie)"}}},
        {"inny list wydrukowany",
         [&](json&, json&, auto&) {
             // Has no id given and so is a different letter to company 1. Its printed status is
             // enough to count as a contact.
             b->x("INSERT INTO drafty(firma_id, rodzaj, status) VALUES (1, 'list', 'wydrukowany')");
         },
         "ponowny_kontakt",
         {{"ok", false},
          {"opis",
           "Do tej firmy już przygotowano list (ponowny kontakt tym samym kanałem zablokowany)"}}},
        {"ten sam list do druku i wysłany mail",
         [&](json&, json&, auto&) {
             // This row has the id of the letter being checked, so it is left out although it is
             // on its way to print. Without that exclusion a letter would block itself.
             b->x(
                 "INSERT INTO drafty(id, firma_id, rodzaj, status) VALUES (3, 1, 'list', "
                 "'do_druku')");
             // A sent mail to the same company does not count, since repeat contact is judged per
             // channel.
             b->x("INSERT INTO drafty(firma_id, rodzaj, status) VALUES (1, 'mail', 'wyslany')");
         },
         "ponowny_kontakt",
         {{"ok", true}, {"opis", "Pierwszy list do tej firmy"}}},
        {"zwrot w liczbie pojedynczej",
         [](json& d, json&, auto&) {
             // Just the greeting is changed to the singular form, which the rule does not accept
             // in a letter.
             d["tresc"] =
                 tekst::zamien(d["tresc"].get<std::string>(), "Szanowni Państwo", "Szanowny Panie");
         },
         "zwrot",
         {{"ok", false}, {"opis", "Zwrot grzecznościowy na początku listu"}}},
        {"nazwa nadawcy pusta",
         [&](json&, json&, auto&) { u["firma"]["nazwa"] = ""; },
         "nadawca",
         {{"ok", false},
          {"opis", "Nagłówek z pełną nazwą nadawcy i adresem (uzupełnij w Ustawieniach)"}}},
        {"strona odbiorcy w liście jest obca",
         [](json& d, json&, auto&) { d["temat"] = "www.firma-budowlana.pl"; },
         "obce_linki",
         {{"ok", false},
          {"opis",
           "Obce linki, adresy albo telefony w treści (usuń albo sprawdź): firma-budowlana.pl"}}},
        {"RODO tylko w temacie",
         [](json& d, json&, auto&) {
             // The keyword is moved from the body to the subject, so the failure shows that the
             // subject is not searched for the data-protection notice.
             d["tresc"] = tekst::zamien(d["tresc"].get<std::string>(), "RODO", "—");
             d["temat"] = "RODO";
         },
         "rodo",
         {{"ok", false},
          {"opis", "Informacja RODO (art. 14): skąd mamy adres i kto jest administratorem"}}},
        {"bez prawa sprzeciwu",
         [](json& d, json&, auto&) {
             d["tresc"] = tekst::zamien(d["tresc"].get<std::string>(), "sprzeciwu", "—");
         },
         "sprzeciw",
         {{"ok", false}, {"opis", "Prawo sprzeciwu wobec dalszej korespondencji w stopce listu"}}},
    };
    for (const auto& r : wiersze) {
        SCOPED_TRACE(r.nazwa);
        b->x("DELETE FROM drafty");
        b->x("DELETE FROM wykluczenia");
        SetUp();
        json d = dobry, f = firma;
        // Fresh copies per row, because the lambdas change them in place.
        std::optional<json> k = rekord;
        r.zmien(d, f, k);
        json e = entry(sprawdz_list(d, f, *b, u, k), r.regula);
        if (r.oczekiwany.is_null()) {
            EXPECT_TRUE(e.is_null());
            continue;
        }
        ASSERT_FALSE(e.is_null());
        EXPECT_EQ(e["ok"], r.oczekiwany["ok"]);
        EXPECT_EQ(e["opis"], r.oczekiwany["opis"]);
    }
    // A company without name, domain and site is not looked up at all.
    wyklucz("", "klient");
    // The exclusion list holds an entry with an empty value. If the missing company fields were
    // looked up as empty texts, they would match it and block the letter.
    EXPECT_EQ(entry(sprawdz_list(dobry, json::object(), *b, u), "wykluczenia")["ok"], true);
    // The company may also be given as plain text. No channel record is passed, so the legal-basis
    // rule is missing and 8 of the 9 rules remain.
    EXPECT_EQ(sprawdz_list(dobry, "Firma Budowlana", *b, u).size(), 8u);
}

// --- sent-mail queries -----------------------------------------------------------------------

// The first-contact lookup as it was written before the domain table: two LIKE patterns per
// spelling of the domain, over every sent item.
std::vector<std::int64_t> maile_do_domeny_przez_like(baza::Baza& b, const std::string& dom,
                                                     std::int64_t bez_id) {
    // Puts a backslash before the LIKE wildcards and before the backslash itself, so that firma_pl
    // becomes firma\_pl and does not match firmaxpl.
    auto doslownie = [](const std::string& f) {
        std::string o;
        for (char c : f) {
            if (c == '\\' || c == '%' || c == '_') o += '\\';
            o += c;
        }
        return o;
    };
    baza::Parametry p;
    std::string warunek;
    // Two patterns per spelling: one for a mailbox directly in the domain and one for its
    // subdomains. The second asks for a dot before the domain, so xfirma.pl is not taken for
    // firma.pl.
    for (const auto& f : zrodla::formy_domeny(dom, false))
        for (const std::string& w : {"%@" + doslownie(f), "%@%." + doslownie(f)}) {
            // The backslash is doubled for C++; SQL sees ESCAPE '\'. One placeholder and one
            // parameter are added together, which keeps the two in step.
            warunek +=
                std::string(warunek.empty() ? "" : " OR ") + "lower(do_email) LIKE ? ESCAPE '\\'";
            p.push_back(w);
        }
    std::vector<std::int64_t> ids;
    // Without a spelling the condition is empty and the query would contain "AND ()", a syntax
    // error, so the answer is given here.
    if (p.empty()) return ids;
    // Must come after the patterns, since its placeholder is the last one in the query.
    p.push_back(bez_id);
    // Sorted by id, because the caller compares the two answers as vectors, where a different
    // order would count as a difference.
    for (const json& w : b.q("SELECT id FROM drafty WHERE status IN ('wyslany', 'wyslany_test') "
                             "AND (" +
                                 warunek + ") AND id != ? ORDER BY id",
                             p))
        ids.push_back(w["id"].get<std::int64_t>());
    return ids;
}

// A store as it was before the domain table and its triggers.
void bez_tabeli_domen(baza::Baza& b) {
    // The triggers sit on drafty and write to the domain table. One left behind would make later
    // inserts into drafty fail on the missing table.
    for (const char* t :
         {"domeny_nowego_draftu", "domeny_zmienionego_draftu", "domeny_usunietego_draftu"})
        b.x(std::string("DROP TRIGGER ") + t);
    b.x("DROP TABLE domeny_draftow");
}

// Compares the look-up through the domain table with the slow LIKE version on the same data, in
// three states: as inserted, after changes, and after the table was rebuilt at opening.
TEST_F(Bramka, PierwszyKontaktZTabeliDomenTakiSamJakPrzezLike) {
    // The list gathers forms on which splitting a domain and matching a pattern could disagree:
    // several at signs, empty labels, trailing dots and blanks, a line break, wildcards, a
    // backslash, umlauts and their punycode form, and texts with no domain at all.
    const std::vector<std::string> adresy = {
        "jan@firma.pl",
        "JAN@FIRMA.PL",
        "a@biuro.firma.pl",
        "a@xfirma.pl",
        "a@firma.pl.evil.de",
        "a@firma.pl ",
        " a@firma.pl",
        "a@b@firma.pl",
        "firma.pl@evil.de",
        "a@evil.de@firma.pl",
        "a@.firma.pl",
        "a@firma.pl.",
        "a@x..firma.pl",
        "a@firma.com.pl",
        "\"a.b\"@Firma.Pl",
        "a@müller.de",
        "a@MÜLLER.de",
        "a@xn--mller-kva.de",
        "a@sub.xn--mller-kva.de",
        "a@sub.müller.de",
        "a@firma_pl",
        "a@firmaxpl",
        "a@firma%pl",
        "a@",
        "firma.pl",
        "",
        "a@pl",
        "a@firma.pl\n",
        "a@b\\firma.pl",
        "a@firma.pl@",
        "@firma.pl",
        "a@ßtraße.de",
    };
    // The first two statuses count as sent. The other two add rows with the same addresses that
    // both look-ups must leave out.
    const char* statusy[] = {"wyslany", "wyslany_test", "do_akceptacji", "zatrzymany"};
    for (std::size_t i = 0; i < adresy.size(); ++i)
        for (std::size_t s = 0; s < 4; ++s)
            b->x("INSERT INTO drafty(do_email, status) VALUES (?, ?)", {adresy[i], statusy[s]});
    // A missing address has no domain and must neither match nor upset the insert trigger.
    b->x("INSERT INTO drafty(do_email, status) VALUES (NULL, 'wyslany')");
    const std::vector<std::string> domeny = {"firma.pl",  "biuro.firma.pl", "pl",       "müller.de",
                                             "MÜLLER.de", "firma_pl",       "firma%pl", "",
                                             "evil.de",   "com.pl",         "ßtraße.de"};
    // Runs every domain with three excluded ids and returns the number of hits. Id 0 excludes
    // nothing; with four rows per address, ids 1 and 5 are the sent rows of the first and the
    // second address, so leaving one out changes the answer for their domain.
    auto zgodne = [&](const char* krok) {
        SCOPED_TRACE(krok);
        std::size_t trafienia = 0;
        for (const auto& d : domeny)
            for (std::int64_t bez : {0, 1, 5}) {
                SCOPED_TRACE(d + " bez " + std::to_string(bez));
                const auto ids = _maile_do_domeny(*b, d, bez);
                EXPECT_EQ(ids, maile_do_domeny_przez_like(*b, d, bez));
                trafienia += ids.size();
            }
        return trafienia;
    };
    // Makes sure that the agreement means something: two look-ups that found nothing would agree
    // as well.
    EXPECT_GT(zgodne("wpisane"), 50u);
    // The triggers follow every change of an address and every removal.
    b->x("UPDATE drafty SET do_email = 'nowy@firma.pl' WHERE do_email = 'a@xfirma.pl'");
    // Moves items out of the domain they were filed under, so the old domain rows have to go as
    // well as new ones being added.
    b->x("UPDATE drafty SET do_email = 'a@inna.de' WHERE do_email = 'a@biuro.firma.pl'");
    // An address changed to NULL must lose its domain rows without getting new ones.
    b->x("UPDATE drafty SET do_email = NULL WHERE do_email = 'jan@firma.pl'");
    b->x("DELETE FROM drafty WHERE do_email = 'a@firma.com.pl'");
    // Replaces the existing item 2. SQLite fires no delete trigger for a replaced row unless
    // recursive triggers are on, so the insert trigger has to clear the old domain rows itself.
    b->x("INSERT OR REPLACE INTO drafty(id, do_email, status) VALUES (2, 'a@evil.de', 'wyslany')");
    // Just the id changes here. The domain rows point to the item by id and have to follow it even
    // though the address is the same.
    b->x("UPDATE drafty SET id = 1000 WHERE id = 6");
    // Renumbered onto an item that exists: the item replaced fires no delete trigger.
    b->x("UPDATE OR REPLACE drafty SET id = 9 WHERE id = 1000");
    zgodne("zmienione");
    // Sorted by both columns, so that tables filled in a different order compare as equal.
    auto wiersze = [&] {
        return b->q("SELECT domena, draft_id FROM domeny_draftow ORDER BY 1, 2");
    };
    // Taken before the table is dropped. A domain row left behind by the replacements above would
    // be in this copy but not in the rebuilt table, and the last comparison would show it.
    const auto po_zmianach = wiersze();
    // A store that had no domain table gets the same rows from the filling at opening.
    bez_tabeli_domen(*b);
    // Closes the store first. The assignment alone would open the new one while the old one still
    // held the file.
    b.reset();
    b = std::make_unique<baza::Baza>(tmp.sciezka() / "b.db");
    zgodne("wypełnione przy otwarciu");
    EXPECT_EQ(po_zmianach, wiersze());
}

// Checks the query plans SQLite gives for the gateway's own SQL, so a change of a query or an
// index that leads to reading a whole table fails here and not as slowness in use.
TEST_F(Bramka, LiczbaDniaPierwszyKontaktIListyCzytajaIndeksy) {
    auto plan = [&](const std::string& sql, const baza::Parametry& p) {
        std::string s;
        for (const json& w : b->q("EXPLAIN QUERY PLAN " + sql, p))
            s += w["detail"].get<std::string>() + "\n";
        // Printed so that the full plan is at hand when a search below fails, as the wording
        // belongs to SQLite.
        std::cout << sql << "\n" << s;
        return s;
    };
    const std::string dzien = plan(_sql_liczby_dnia(), {"2026-01-07"});
    // The index is built on an expression, shown as <expr>. SQLite uses it just when the query
    // contains the same expression, so the two have to be changed together.
    EXPECT_NE(dzien.find("USING INDEX drafty_dzien_wyslania (<expr>=?"), std::string::npos);
    // The argument is the number of spellings: 2 give two placeholders for the domain, and the
    // third parameter is the id to leave out, here 0 for none.
    const std::string kontakt = plan(_sql_maili_do_domeny(2), {"müller.de", "xn--mller-kva.de", 0});
    EXPECT_NE(kontakt.find("SEARCH domeny_draftow USING PRIMARY KEY (domena=?)"),
              std::string::npos);
    // The second step: the ids found in the domain table fetch their items by rowid, one look-up
    // per hit.
    EXPECT_NE(kontakt.find("SEARCH drafty USING INTEGER PRIMARY KEY (rowid=?)"), std::string::npos);
    const std::string listy = plan(_sql_listow_firmy(), {1, 0});
    EXPECT_NE(listy.find("USING INDEX drafty_firma (firma_id=?)"), std::string::npos);
    // The sending guard's count of mails in flight and gone out today.
    const std::string straz = plan(_sql_w_drodze_i_dnia(), {"2026-01-07"});
    // Covering means that the items in flight are counted from the index alone, without a visit to
    // the table.
    EXPECT_NE(straz.find("USING COVERING INDEX drafty_status (status=?)"), std::string::npos);
    EXPECT_NE(straz.find("USING INDEX drafty_dzien_wyslania (<expr>=?"), std::string::npos);
    // No table is read whole ("SCAN CONSTANT ROW" is the guard's outer select of one row).
    for (const std::string& p : {dzien, kontakt, listy, straz})
        for (const char* tabela : {"SCAN drafty", "SCAN domeny_draftow"})
            EXPECT_EQ(p.find(tabela), std::string::npos) << p;
}

TEST_F(Bramka, StaraBazaDostajeIndeksyBramkiPrzyOtwarciu) {
    bez_tabeli_domen(*b);
    b->x("DROP INDEX drafty_dzien_wyslania");
    b->x("DROP INDEX drafty_firma");
    // Both mails are written while the triggers and the domain table are gone, so the store can
    // learn their domains just from the filling at the next opening.
    wyslany("anna@firma-budowlana.pl", "2026-01-07T08:00:00");
    wyslany("jan@biuro.firma-budowlana.pl", "2026-01-07T09:00:00", "wyslany_test");
    b.reset();
    b = std::make_unique<baza::Baza>(tmp.sciezka() / "b.db");
    // The second mail went to a subdomain and is found as well, so the filling adds parent domains
    // too.
    EXPECT_EQ(_maile_do_domeny(*b, "firma-budowlana.pl", 0), (std::vector<std::int64_t>{1, 2}));
    // The day's count takes in the mail sent in test mode as well as the live one.
    EXPECT_EQ(b->q(_sql_liczby_dnia(), {"2026-01-07"}).front()["n"], 2);
    EXPECT_EQ(b->q("SELECT count(*) n FROM sqlite_master WHERE name IN ('drafty_dzien_wyslania', "
                   "'drafty_firma')")
                  .front()["n"],
              2);
    // Opening again adds no rows twice, and the triggers are back.
    b = std::make_unique<baza::Baza>(tmp.sciezka() / "b.db");
    // Written after the reopening, so its domain rows have to come from a trigger; the filling has
    // already run.
    wyslany("ola@firma-budowlana.pl");
    EXPECT_EQ(_maile_do_domeny(*b, "firma-budowlana.pl", 0), (std::vector<std::int64_t>{1, 2, 3}));
    // An item has one row per ending of its domain: biuro.firma-budowlana.pl, firma-budowlana.pl
    // and pl, which makes 3. A second filling that added the rows again would give 6.
    EXPECT_EQ(b->q("SELECT count(*) n FROM domeny_draftow WHERE draft_id = 2").front()["n"], 3);
}

}  // namespace
}  // namespace pelta::bramka
