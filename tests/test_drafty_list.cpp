// Paper letters: their parts and whole text against golden files, the phone filter, the letter
// writer against the fake backend and the rewrite that keeps head and tail.
#include <gtest/gtest.h>

#include <cmath>

#include "pelta/gemini.hpp"
#include "pelta/listy.hpp"
#include "pelta/listy_druk.hpp"
#include "pelta/wyrazenia.hpp"
#include "tests/drafty_srodowisko.hpp"
#include "tests/listy_pomoc.hpp"

namespace {

using namespace drafty_test;
using pelta::json;
namespace dr = pelta::drafty;

// A fixed date makes the date lines repeatable. Day and month have one digit each, so the expected
// "05.03.2026" and "05/03/2026" also pin the padding with zeros.
const dr::Data DZIEN{2026, 3, 5};

// A register entry in capitals with a certain address. Each call builds a new object, so a test
// can change its copy without touching the next one. The recipient block is expected to turn the
// capitals into "Piekarnia Złoty Kłos sp. z o.o.".
json firma_listu() {
    return {{"id", 9},
            {"nazwa", "PIEKARNIA ZŁOTY KŁOS SP. Z O.O."},
            {"adres", "UL. MŁYŃSKA 3, 80-002 GDAŃSK"},
            {"zrodlo", "ceidg"},
            {"adres_niepewny", false}};
}
json osoba() { return {{"imie_nazwisko", "Jan Kowalski"}, {"rola", "prezes"}}; }

TEST(CzesciListu, WzorceWPieciuJezykach) {
    for (const char* j : JEZYKI) {
        SCOPED_TRACE(j);
        json u = z_jezykiem(ustawienia(), j);
        // The parts are joined under labels into one text, so one golden file per language holds
        // them together. The greeting and the address source take the language as an argument,
        // while the date and this footer read it from the settings.
        std::string czesci = "zwrot: " + dr::zwrot_list(osoba(), j) +
                             "\nzwrot bez osoby: " + dr::zwrot_list(json::object(), j) +
                             "\nkanały: " + pelta::tekst::join(dr::kontakt_nadawcy(u), " | ") +
                             "\nźródło: " + dr::zrodlo_adresu(firma_listu(), "", j) +
                             "\ndata: " + dr::data_listu(u, DZIEN) + "\nstopka: " +
                             dr::stopka_list(u, dr::zrodlo_adresu(firma_listu(), "", j)) + "\n";
        jak_wzorzec(std::string("czesci_listu_") + j, czesci);
        // The body has blanks at both ends and an empty line inside, so the golden letter also
        // fixes how the composer treats the edges of a body it did not write.
        jak_wzorzec(std::string("list_") + j,
                    dr::zloz_list(u, firma_listu(), "UL. MŁYŃSKA 3, 80-002 GDAŃSK", osoba(),
                                  "Chleb: oferta", "  Pierwszy akapit.\n\nDrugi akapit.  ", DZIEN));
    }
}

TEST(CzesciListu, WzorzecBlokuOdbiorcy) {
    std::string bloki;
    // Each row is name, contact, address. The rows cover a company in capitals with a contact, two
    // numbered owners in one name, an address already broken into lines, and a name with doubled
    // quotes that has neither contact nor address.
    const char* const przypadki[][3] = {
        {"PIEKARNIA ZŁOTY KŁOS SP. Z O.O.", "Jan Kowalski", "UL. MŁYŃSKA 3, 80-002 GDAŃSK"},
        {"1) JAN NOWAK 2) ANNA NOWAK", "", "80-001 Gdańsk, ul. Długa 5"},
        {"Firma X. Kowalski", "dr Ewa Lis", "Rynek 1\nGdańsk"},
        {"KLUB ''ORZEŁ''", "", ""},
    };
    for (const auto& p : przypadki)
        bloki += pelta::listy::adres_odbiorcy(p[0], p[1], p[2]) + "\n--\n";
    jak_wzorzec("blok_odbiorcy", bloki);
}

TEST(CzesciListu, ZakazTelefonuKanalyZrodloIData) {
    json u = ustawienia();
    // The ban comes from the wording of the next step in the settings and holds only while an
    // e-mail address is left to answer to. The rest of this test changes one of these two
    // conditions at a time.
    EXPECT_TRUE(dr::zakaz_telefonu(u));
    EXPECT_EQ(dr::kontakt_nadawcy(u),
              (std::vector<std::string>{"anna@webmistrz.pl", "webmistrz.pl"}));
    // With both e-mail addresses empty the same wording no longer bans the phone, because the
    // reader would lose the main way to reply. The number then returns to the channels, before the
    // website.
    json bez_maili = u;
    bez_maili["nadawca"]["email"] = "";
    bez_maili["firma"]["email"] = "";
    EXPECT_FALSE(dr::zakaz_telefonu(bez_maili));
    EXPECT_EQ(dr::kontakt_nadawcy(bez_maili),
              (std::vector<std::string>{"+48 58 123 45 67", "webmistrz.pl"}));
    // Without a sender person the company's address takes over, which is enough to keep the ban.
    // When both are set the person's address is used, as the first check of the channels shows.
    json tylko_firmowy = u;
    tylko_firmowy["nadawca"] = json::object();
    EXPECT_TRUE(dr::zakaz_telefonu(tylko_firmowy));
    EXPECT_EQ(dr::kontakt_nadawcy(tylko_firmowy)[0], "biuro@webmistrz.pl");
    // These French and Spanish phrases and an empty step do not count as a ban, so phone, e-mail
    // and website all stay, three channels in total.
    for (const char* krok : {"Pas d'appels, ne proposez pas de téléphone", "sin llamadas", ""}) {
        json w = u;
        w["firma"]["nastepny_krok"] = krok;
        EXPECT_FALSE(dr::zakaz_telefonu(w)) << krok;
        EXPECT_EQ(dr::kontakt_nadawcy(w).size(), 3u);
    }
    // The English, German and Polish wordings do count, and the German one in capitals shows that
    // letter case does not matter.
    for (const char* krok : {"No phone calls please", "Do not suggest telephone",
                             "KEINE TELEFONATE", "bez rozmów telefonicznych"}) {
        json w = u;
        w["firma"]["nastepny_krok"] = krok;
        EXPECT_TRUE(dr::zakaz_telefonu(w)) << krok;
    }
    // An empty next step lifts the ban, so the footer's bracket names the phone as well as the
    // e-mail address. The third argument sets the language of the footer directly.
    json trzy = u;
    trzy["firma"]["nastepny_krok"] = "";
    std::string st = dr::stopka_list(trzy, "x", "en");
    EXPECT_NE(st.find("at the address above (+48 58 123 45 67, anna@webmistrz.pl)."),
              std::string::npos);
    // Settings with nothing but a company name leave the footer's address and channels empty. The
    // footer must then drop the brackets and the punctuation around them, and stay on one line in
    // each language.
    json nic = {{"firma", {{"nazwa", "N"}}}};
    for (const char* j : JEZYKI) {
        std::string s = dr::stopka_list(nic, "x", j);
        EXPECT_EQ(s.find("()"), std::string::npos);
        EXPECT_EQ(s.find(" ."), std::string::npos);
        EXPECT_EQ(s.find(", ."), std::string::npos);
        EXPECT_EQ(s.find('\n'), std::string::npos);
    }
    // With no address to follow it, the name is closed by the full stop at once: "jest N. Dane".
    EXPECT_NE(dr::stopka_list(nic, "x", "pl").find("Administratorem danych jest N. Dane"),
              std::string::npos);
    // Settings without a language get the German form, and without a city the line starts at the
    // date itself.
    EXPECT_EQ(dr::data_listu(nic, DZIEN), "den 05.03.2026");
    EXPECT_EQ(dr::data_listu(z_jezykiem(nic, "de"), DZIEN), "den 05.03.2026");
    EXPECT_EQ(dr::data_listu(z_jezykiem(nic, "fr"), DZIEN), "le 05/03/2026");
    EXPECT_EQ(dr::data_listu(z_jezykiem(nic, "pl"), DZIEN), "05.03.2026");
    // The language code is matched with its case: "PL" is not "pl", so the date falls back to the
    // German form. The city in front comes from the sender's address.
    EXPECT_EQ(dr::data_listu(z_jezykiem(u, "PL"), DZIEN), "Gdańsk, den 05.03.2026");

    json f = firma_listu();
    // The address found by the website analysis differs from the one used below only in the place
    // of a double blank. Blanks are folded before the comparison, so the website counts as the
    // source.
    f["analiza"] = {{"adres", {{"adres", "ul. Inna 9,  80-003 Gdańsk"}}}};
    EXPECT_EQ(dr::zrodlo_adresu(f, "ul. Inna 9, 80-003  Gdańsk", "pl"), "strona internetowa firmy");
    // Letter case is not folded. The same address in capitals does not match the website's, so the
    // source named is the register the company came from.
    EXPECT_EQ(dr::zrodlo_adresu(f, "UL. INNA 9, 80-003 GDAŃSK", "pl"),
              "Centralna Ewidencja i Informacja o Działalności Gospodarczej (CEIDG)");
    // Now the company's own record and the website analysis both hold the address. The record
    // wins, so the register is named although the website matches too.
    f["adres"] = "ul. Inna 9, 80-003 Gdańsk";
    EXPECT_EQ(dr::zrodlo_adresu(f, "ul. Inna 9, 80-003 Gdańsk", "en"),
              "the Polish business register (CEIDG)");
    // A source without a name of its own is described in general words as publicly available.
    f["zrodlo"] = "lista";
    EXPECT_EQ(dr::zrodlo_adresu(f, "", "de"), "eine öffentlich zugängliche Quelle");
    f["zrodlo"] = "places";
    EXPECT_EQ(dr::zrodlo_adresu(f, "", "pl"), "mapa Google");
    // An analysis that is text instead of an object must be passed over without an exception.
    f["analiza"] = "nie słownik";
    EXPECT_EQ(dr::zrodlo_adresu(f, "", "fr"), "Google Maps");
    // Runs of blanks and line breaks become one blank and the ends are trimmed. A null value gives
    // an empty text.
    EXPECT_EQ(dr::_norm(json("  a \n b ")), "a b");
    EXPECT_EQ(dr::_norm(json()), "");
}

TEST(BezTelefonu, TabelaZakazuRozmow) {
    json u = z_jezykiem(ustawienia(), "pl");
    u["nadawca"]["email"] = "";  // the filter's e-mail channel is firma.email
    // A row holds the label for the trace, the body given to the filter and the exact body
    // expected back.
    struct Wiersz {
        const char* nazwa;
        const char* cialo;
        const char* wynik;
    };
    const Wiersz wiersze[] = {
        {"wstęp, numer i spójnik odchodzą",
         "Zapraszamy do kontaktu telefonicznie pod numerem +48 58 123 45 67 lub mailowo: "
         "biuro@webmistrz.pl.",
         "Zapraszamy do kontaktu mailowo: biuro@webmistrz.pl."},
        {"zdanie z samym numerem odpada, prośba dopisana",
         "Mamy ofertę dla Państwa. Prosimy dzwonić pod numer 0048 58 123 45 67.",
         "Mamy ofertę dla Państwa.\n\nProsimy o kontakt pod adresem biuro@webmistrz.pl, "
         "webmistrz.pl."},
        {"zostaje sam adres: za mało słów", "Telefon: +48 58 123 45 67, biuro@webmistrz.pl.",
         "Prosimy o kontakt pod adresem biuro@webmistrz.pl, webmistrz.pl."},
        {"skrót tel. zostaje w poprzednim zdaniu",
         "Zapraszamy pod tel. 058 123 45 67 albo na biuro@webmistrz.pl.",
         "Zapraszamy pod tel. na biuro@webmistrz.pl."},
        {"numer w nawiasie: pusty nawias zostaje",
         "Prosimy o kontakt (+48 58 123 45 67) lub przez biuro@webmistrz.pl.",
         "Prosimy o kontakt () lub przez biuro@webmistrz.pl."},
        {"nawias z odstępem znika",
         "Prosimy o kontakt (+48 58 123 45 67 ) lub przez biuro@webmistrz.pl.",
         "Prosimy o kontakt lub przez biuro@webmistrz.pl."},
        {"numer krajowy 3-3-3",
         "Zadzwońcie: 601-234-567, albo piszcie na BIURO@WEBMISTRZ.PL teraz.",
         "albo piszcie na BIURO@WEBMISTRZ.PL teraz."},
        {"numer w słowie nie jest numerem", "Kod ABC601234567 i nasz adres biuro@webmistrz.pl.",
         "Kod ABC601234567 i nasz adres biuro@webmistrz.pl."},
        {"niemiecki wstęp",
         "Rufen Sie uns telefonisch unter der Nummer 030 1234567 an oder schreiben Sie an "
         "biuro@webmistrz.pl.",
         "Rufen Sie uns an oder schreiben Sie an biuro@webmistrz.pl."},
        {"call us", "Call us: +44 20 7946 0958 or visit webmistrz.pl today.",
         "visit webmistrz.pl today."},
        {"puste ciało daje samą prośbę", "",
         "Prosimy o kontakt pod adresem biuro@webmistrz.pl, webmistrz.pl."},
        {"bez numeru: łamania po zdaniach stają się odstępami",
         "Pierwsze zdanie.\nDrugie zdanie biuro@webmistrz.pl.\n\nTrzeci akapit.",
         "Pierwsze zdanie. Drugie zdanie biuro@webmistrz.pl.\n\nTrzeci akapit."},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(dr::bez_telefonu(w.cialo, u), w.wynik);
    }
    json z_adresem_www = u;
    z_adresem_www["firma"]["www"] = "https://webmistrz.pl";
    EXPECT_EQ(dr::bez_telefonu("Strona webmistrz.pl zaprasza.", z_adresem_www),
              "Strona webmistrz.pl zaprasza.\n\nProsimy o kontakt pod adresem biuro@webmistrz.pl, "
              "https://webmistrz.pl.");
    // Without the ban the body comes back unchanged: the number stays, and so does the line break
    // that the filter would otherwise turn into a blank.
    json bez_zakazu = u;
    bez_zakazu["firma"]["nastepny_krok"] = "";
    EXPECT_EQ(dr::bez_telefonu("Tel. +48 58 123 45 67.\nA", bez_zakazu),
              "Tel. +48 58 123 45 67.\nA");
}

TEST(TematListu, BezDopiskuIDwukropkow) {
    struct Wiersz {
        const char* temat;
        const char* wynik;
    };
    // An offer word at the end goes together with the colon or hyphen before it, in any letter
    // case. Remaining colons are dropped and white space is folded: "Nowe: chleb :  Quote" loses
    // ":  Quote", then the inner colon, and gives "Nowe chleb". "Oferta" alone has no mark before
    // it and stays, so a subject does not become empty this way.
    const Wiersz wiersze[] = {
        {"Chleb dla Gdańska: oferta", "Chleb dla Gdańska"},
        {"Chleb dla Gdańska - WYCENA ", "Chleb dla Gdańska"},
        {"Chleb-angebot", "Chleb"},
        {"Nowe: chleb :  Quote", "Nowe chleb"},
        {"Oferta", "Oferta"},
        {"A:b   c", "A b c"},
        {"Dwie\r\nlinie\x0b", "Dwie linie"},
        {"", ""},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.temat);
        EXPECT_EQ(dr::temat_listu(w.temat), w.wynik);
    }
}

using Listy = Pisanie;

TEST_F(Listy, ModelPiszeCialoAFiltrUsuwaTelefon) {
    json u = z_jezykiem(ustawienia(), "pl");
    // The queued answer breaks two rules at once: the subject ends in an offer word and the second
    // paragraph asks for a call. Both must be put right before the letter is composed.
    odpowiedz({{"temat", "Świeży chleb dla Gdańska: propozycja"},
               {"tresc", "Piszemy do Państwa.\n\nProsimy dzwonić pod numer 0048 58 123 45 67."}});
    // The empty address argument makes the writer use the address of the company record, as the
    // expected text below shows.
    dr::List l = dr::utworz_list(firma_listu(), json::object(), osoba(), u, "", DZIEN);
    EXPECT_EQ(l.autor, "AI");
    EXPECT_EQ(l.temat, "Świeży chleb dla Gdańska");
    EXPECT_EQ(l.adres_odbiorcy,
              "Jan Kowalski\nPiekarnia Złoty Kłos sp. z o.o.\nUl. Młyńska 3\n80-002 Gdańsk");
    // The expected letter is built with the composer from the cleaned subject and body, so this
    // checks what the writer passes on, while the layout itself is left to the golden files. The
    // paragraph with the number vanished whole and the request took its place, now with the
    // sender's own address.
    EXPECT_EQ(
        l.tekst,
        dr::zloz_list(u, firma_listu(), firma_listu()["adres"].get<std::string>(), osoba(), l.temat,
                      "Piszemy do Państwa.\n\nProsimy o kontakt pod adresem anna@webmistrz.pl, "
                      "webmistrz.pl.",
                      DZIEN));
    // The request carries the kind of message and the short form of the company beside the prompt,
    // and the backend double records them.
    json z = zadanie();
    EXPECT_EQ(z["wiadomosc"], "list");
    EXPECT_EQ(z["firma"], pelta::gemini::skrot_firmy(firma_listu()));
    std::string p = z["prompt"];
    // The prompt must list the allowed channels without the phone number, put values from outside
    // between triple angle brackets, and state the phone ban in its rules. The fragments include
    // line ends, so text slipped in between two of these parts fails the test.
    for (const char* kawalek : {"from a company to a business it has researched",
                                "HOW THE READER CAN REPLY (the only contact details you may "
                                "write; copy them exactly):\nanna@webmistrz.pl, webmistrz.pl\n",
                                "RECIPIENT: <<<Jan Kowalski>>> (<<<prezes>>>) at <<<PIEKARNIA "
                                "ZŁOTY KŁOS SP. Z O.O.>>> (<<<GDAŃSK>>>). "
                                "Recipient type: company.\n",
                                "The request ends the letter: nothing after it and no "
                                "restatement.\n   The sender does not take phone "
                                "calls",
                                "Strony internetowe dla firm.\nSklepy online z płatnościami.\n",
                                "language Polish (formal"})
        EXPECT_NE(p.find(kawalek), std::string::npos) << kawalek;
}

TEST(PromptListu, TypyNadawcyIOdbiorcyBezKanalowIAdresata) {
    // These settings have no e-mail, phone, website or next step, so the prompt has to fill each
    // gap with a default: a reply by post and the offer of a short quote.
    json u = {
        {"firma", {{"nazwa", "Urząd"}, {"oferta", "O"}, {"jezyk_maili", "en"}}},
        {"typ", {{"nadawca", "instytucja"}, {"odbiorcy", "instytucje"}, {"cel", "informacja"}}}};
    // The uncertainty field holds a text here instead of false, which brings the remark about the
    // city in brackets into the prompt.
    json f = {{"nazwa", "Szkoła"},
              {"adres", "ul. A 1, 80-001 Gdańsk"},
              {"adres_niepewny", "inne miasto"}};
    // The contact is null, so the reader becomes "the business owner" with empty brackets for the
    // role. The city is taken from the address passed in, Gdynia, and not from the record, which
    // says Gdańsk.
    std::string p = dr::_prompt_listu(f, json::object(), json(), u, "Rynek 2, 81-001 Gdynia");
    // In the last fragment "TRUTH" follows "no restatement." directly, which proves that the
    // sentence about phone calls is left out when there is no ban.
    for (const char* kawalek :
         {"from a public institution to a business", "SENDER: Urząd. The sender is a company",
          "HOW THE READER CAN REPLY (the only contact details you may write; copy them "
          "exactly):\nreply to the "
          "sender's postal address\n",
          "RECIPIENT: the business owner () at <<<Szkoła>>> (<<<Gdynia>>>). Recipient type: public "
          "institution. The "
          "city in brackets",
          "this next step, keeping its meaning: offer to send a short quote.",
          "PURPOSE: an official information", "language English (professional)",
          "no restatement.\n\nTRUTH"})
        EXPECT_NE(p.find(kawalek), std::string::npos) << kawalek;
}

TEST_F(Listy, SzablonGdyModelZawodziLubJestZablokowany) {
    json u = z_jezykiem(ustawienia(), "de");
    json f = firma_listu();
    // The colon in the name separates two results: the stored subject keeps it, while the subject
    // line printed in the letter loses it so that only the label's colon remains.
    f["nazwa"] = "Bäckerei: Korn";
    // A subject without a body is no letter. The template replaces both, and the reason goes into
    // the author field.
    odpowiedz({{"temat", "x"}, {"tresc", ""}});
    dr::List l = dr::utworz_list(f, json::object(), json(), u, "Rynek 1, 80-001 Gdańsk", DZIEN);
    EXPECT_EQ(l.autor, "szablon (AI: pusta treść listu)");
    EXPECT_EQ(l.temat, "Kurze Frage an Bäckerei: Korn");
    // The template's body is the offer text from the settings, line by line, followed by a closing
    // request with the allowed channels. The phone number is missing there because of the ban.
    EXPECT_NE(
        l.tekst.find(
            "\nBetreff: Kurze Frage an Bäckerei Korn\n\nSehr geehrte Damen und Herren,\n\n"
            "Strony internetowe dla firm.\nSklepy online z płatnościami.\nOpieka techniczna i "
            "kopie "
            "zapasowe.\n\nWenn Sie ein kurzes, unverbindliches Angebot wünschen, melden Sie sich "
            "einfach bei uns: anna@webmistrz.pl, webmistrz.pl.\n\nMit freundlichen Grüßen\nAnna "
            "Nowak\n"),
        std::string::npos);
    EXPECT_EQ(l.adres_odbiorcy, "Bäckerei: Korn\nRynek 1\n80-001 Gdańsk");

    // A reply with status 402 and this code makes the writer fall back to the template and also
    // records the limit for later calls.
    serwer.dodaj("/v1/ai", 402, R"({"kod": "pakiet_wiadomosci"})");
    EXPECT_TRUE(pelta::tekst::zaczyna(dr::utworz_list(f, json::object(), json(), u).autor,
                                      "szablon (AI: "));
    // The recorded limit stops the next letter before it reaches the backend, so the number of
    // requests must not grow, and the author field gives the limit's own message without the "AI:"
    // prefix.
    std::size_t przed = ile_zadan();
    dr::List z = dr::utworz_list(f, json::object(), json(), u);
    EXPECT_EQ(ile_zadan(), przed);
    EXPECT_EQ(z.autor, "szablon (" + pelta::gemini::limit() + ")");

    json pusty = {{"firma", {{"oferta", "Oferta."}}}, {"typ", json::object()}};
    // Clears the recorded limit. Without this the two answers queued below would never be asked
    // for.
    pelta::gemini::_zeruj_stan();
    // An answer that is not JSON is asked for once more. Two bad ones in a row use up the repeat,
    // and the author field mentions it as "ponowienie".
    odpowiedz_tekst("nie JSON");
    odpowiedz_tekst("nadal nie");
    dr::List b = dr::utworz_list(json{{"nazwa", "N"}}, json::object(), json(), pusty, "", DZIEN);
    EXPECT_TRUE(pelta::tekst::zaczyna(b.autor, "szablon (ponowienie, AI: "));
    // With no sender data the first block is empty, so the letter opens with the two line breaks
    // that would follow it. Code that looks for the date line has to allow for this.
    EXPECT_TRUE(
        pelta::tekst::zaczyna(b.tekst, "\n\nden 05.03.2026\n\nN\n\nBetreff: Kurze Frage an N\n\n"));
    EXPECT_NE(b.tekst.find("melden Sie sich einfach bei uns: .\n\nMit freundlichen Grüßen\n\n--\n"),
              std::string::npos);
    // A company without a name cannot be written to even with the template, so the missing key is
    // reported as an exception.
    EXPECT_THROW(dr::utworz_list(json::object(), json::object(), json(), u), pelta::KeyError);
}

TEST_F(Listy, PoprawkaZmieniaTylkoTematICialo) {
    json u = z_jezykiem(ustawienia(), "de");
    odpowiedz({{"temat", "Brot"}, {"tresc", "Erster Absatz.\n\nZweiter Absatz."}});
    dr::List l = dr::utworz_list(firma_listu(), json::object(), osoba(), u, "", DZIEN);
    // The split gives three parts: the head down to the greeting, the body, and the tail from the
    // closing on. Joined with empty lines they must give back the letter exactly, since the
    // rewrite relies on this to leave head and tail untouched.
    auto czesci = dr::rozdziel_list(l.tekst, "de");
    ASSERT_TRUE(czesci.has_value());
    // Under the phone ban a body naming no reply channel gets the request to write.
    EXPECT_EQ((*czesci)[1],
              "Erster Absatz.\n\nZweiter Absatz.\n\nBitte melden Sie sich unter anna@webmistrz.pl, "
              "webmistrz.pl.");
    EXPECT_EQ((*czesci)[0] + "\n\n" + (*czesci)[1] + "\n\n" + (*czesci)[2], l.tekst);

    // "\1" and "$1" look like group references of a regular expression. They must reach the
    // subject line as plain characters, so the new subject may not be used as a replacement
    // pattern.
    odpowiedz({{"temat", "Neu: \\1 $1 - Angebot"}, {"tresc", " Neuer Text. "}});
    // The instruction has 800 letters and the prompt is checked below for 500 of them followed by
    // a line end, so the user's text is cut to 500.
    auto [temat, tekst] = dr::popraw_list(l.temat, l.tekst, std::string(800, 'k'), firma_listu(),
                                          json::object(), osoba(), u);
    EXPECT_EQ(temat, "Neu \\1 $1");
    // The rewritten body passes the phone filter of a new letter too.
    EXPECT_EQ(tekst, pelta::tekst::zamien((*czesci)[0], "Betreff: Brot", "Betreff: Neu \\1 $1") +
                         "\n\nNeuer Text.\n\nBitte melden Sie sich unter anna@webmistrz.pl, "
                         "webmistrz.pl.\n\n" +
                         (*czesci)[2]);
    // Requests are counted from 0: number 0 wrote the letter and number 1 is its rewrite.
    json z = zadanie(1);
    EXPECT_EQ(z["wiadomosc"], "list");
    std::string p = z["prompt"];
    EXPECT_NE(p.find("Instruction from the user: " + std::string(500, 'k') + "\n"),
              std::string::npos);
    // The model receives the body alone, including the request that the phone filter had added to
    // it.
    EXPECT_NE(
        p.find("Current body (three paragraphs):\nErster Absatz.\n\nZweiter Absatz.\n\nBitte"),
        std::string::npos);

    // An empty subject from the model keeps the old one, but cleaned and limited like a new one:
    // from 100 letters and ": Offer" the first 90 letters remain.
    odpowiedz({{"temat", ""}, {"tresc", "X."}});
    EXPECT_EQ(dr::popraw_list(std::string(100, 'a') + ": Offer", l.tekst, "", firma_listu(),
                              json::object(), osoba(), u)
                  .first,
              std::string(90, 'a'));
    // The body is a list here, not text. A rewrite has no template to fall back on, so it throws
    // and the caller still has the letter it passed in.
    odpowiedz({{"temat", "T"}, {"tresc", {"x"}}});
    EXPECT_THROW(dr::popraw_list(l.temat, l.tekst, "", firma_listu(), json::object(), osoba(), u),
                 pelta::ValueError);
    // The letter is German but the settings now say Polish, so its closing is not recognised and
    // the letter cannot be split. This has to be found before the model is asked, which is why the
    // count of requests stays the same.
    std::size_t przed = ile_zadan();
    EXPECT_THROW(dr::popraw_list(l.temat, l.tekst, "", firma_listu(), json::object(), osoba(),
                                 z_jezykiem(u, "pl")),
                 pelta::ValueError);
    EXPECT_EQ(ile_zadan(), przed);
    // A head whose subject line the user deleted stays as it is.
    std::string bez_tematu = pelta::tekst::zamien(l.tekst, "Betreff: Brot\n\n", "");
    // The new subject is still returned to the caller although the letter has no line to put it
    // in, and no such line is added.
    odpowiedz({{"temat", "Neu"}, {"tresc", "N."}});
    auto [t2, x2] =
        dr::popraw_list(l.temat, bez_tematu, "", firma_listu(), json::object(), osoba(), u);
    EXPECT_EQ(t2, "Neu");
    EXPECT_EQ(x2.find("Betreff"), std::string::npos);
    // The limit reaches the caller as its own exception type, so it can be told apart from a bad
    // answer.
    serwer.dodaj("/v1/ai", 402, R"({"kod": "pakiet_wiadomosci"})");
    EXPECT_THROW(dr::popraw_list(l.temat, l.tekst, "", firma_listu(), json::object(), osoba(), u),
                 pelta::gemini::LimitAI);
}

// Every letter subject, the model's and the template's, in the five languages: one line of at
// most 90 code points, also for a 200-character company name, in the subject line too.
TEST_F(Listy, TematNajwyzej90ZnakowWPieciuJezykach) {
    json f = firma_listu();
    std::string nazwa;
    // Ten characters repeated 20 times give 200. The two-byte letters make a limit counted in
    // bytes differ from one counted in code points, and the line breaks must not survive in a
    // subject.
    for (int i = 0; i < 20; ++i) nazwa += "Róża\nKwiat";
    f["nazwa"] = nazwa;
    for (const char* j : JEZYKI) {
        SCOPED_TRACE(j);
        const json u = z_jezykiem(ustawienia(), j);
        // The first answer has a body but no subject, so the model's letter needs a subject made
        // for it. The second has no body and leads to the template. The letters in the list below
        // are created from left to right, so they take the answers in this order.
        odpowiedz({{"temat", ""}, {"tresc", "Text."}});
        odpowiedz({{"temat", "x"}, {"tresc", ""}});
        for (const dr::List& l : {dr::utworz_list(f, json::object(), osoba(), u, "", DZIEN),
                                  dr::utworz_list(f, json::object(), osoba(), u, "", DZIEN)}) {
            SCOPED_TRACE(l.autor);
            EXPECT_LE(pelta::tekst::dlugosc(l.temat), 90u);
            // A cut in the middle of "ó" or "ż" would leave broken UTF-8, which a check of the
            // length alone might miss.
            EXPECT_TRUE(pelta::tekst::poprawny_utf8(l.temat));
            EXPECT_EQ(l.temat.find('\n'), std::string::npos);
            const std::string etykieta = "\n" + dr::DOTYCZY().at(j) + ": ";
            const auto i = l.tekst.find(etykieta);
            ASSERT_NE(i, std::string::npos);
            // The label begins with a line break itself, so the search for the end of the line
            // starts one character later. Otherwise it would find that same break and the length
            // would be wrong.
            const auto koniec = l.tekst.find('\n', i + 1);
            EXPECT_LE(pelta::tekst::dlugosc(
                          l.tekst.substr(i + etykieta.size(), koniec - i - etykieta.size())),
                      90u);
        }
    }
}

namespace {

std::size_t separatory(const std::string& t) {
    std::size_t n = 0;
    // Moving on by one character instead of the separator's length also counts separators that
    // overlap.
    for (auto i = t.find(pelta::listy::SEPARATOR_STOPKI); i != std::string::npos;
         i = t.find(pelta::listy::SEPARATOR_STOPKI, i + 1))
        ++n;
    return n;
}

// What pdftotext -bbox prints for a PDF: its words with their boxes, page by page.
std::string bbox(const std::string& pdf, const std::string& strony = "") {
    using namespace listy_pomoc;
    Katalog k;
    zapisz(k / "l.pdf", pdf);
    // The page options are joined straight to "-bbox", so a caller has to end them with a blank,
    // as in "-f 1 -l 1 ". The last "-" sends the result to standard output.
    const Wynik w = uruchom("pdftotext " + strony + "-bbox '" + (k / "l.pdf").string() + "' -");
    EXPECT_EQ(w.kod, 0);
    return w.wyjscie;
}

// The height of each word's box on the first page of a PDF.
std::vector<std::pair<std::string, double>> wysokosci_slow(const std::string& pdf) {
    // Groups 1 and 2 are the top and bottom of the box and group 3 is the word, so the height is
    // group 2 minus group 1. Being static, the pattern is compiled once.
    static const pelta::wyrazenia::Wzorzec SLOWO(
        R"x(<word xMin="[\d.]+" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">([^<]*)</word>)x");
    std::vector<std::pair<std::string, double>> slowa;
    const std::string slowa_pdf = bbox(pdf, "-f 1 -l 1 ");
    for (const auto& m : SLOWO.finditer(slowa_pdf))
        slowa.emplace_back(m.grupa(3), std::stod(m.grupa(2)) - std::stod(m.grupa(1)));
    return slowa;
}

// Takes the first word equal to the text, punctuation included. A missing word marks the test as
// failed but lets it run on with -1, which is why callers also check that their reference height
// is above 0.
double wysokosc(const std::vector<std::pair<std::string, double>>& slowa, const std::string& s) {
    for (const auto& [t, h] : slowa)
        if (t == s) return h;
    ADD_FAILURE() << "brak słowa " << s;
    return -1;
}

}  // namespace

// A model body made only of lines that read as the footer separator once trimmed (each white
// space character of Unicode around "--", line breaks of every kind between them) is no body: the
// template letter follows, with the phone ban and without it. One real line beside them keeps
// the model's letter.
TEST_F(Listy, CialoZSamychSeparatorowDajeListZSzablonu) {
    std::vector<std::string> ciala = {"--",       " -- ",       "--\u00a0", "\t--",
                                      "--\r\n--", "--\n\n--\n", "--\r--",   " --\r\n\r\n--\t"};
    // Walks the whole Unicode range and lets the library's own test pick the white space, so the
    // cases follow that test if it changes. Each character is put before, after and on both sides
    // of "--".
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (!pelta::tekst::bialy(c)) continue;
        std::string b;
        pelta::tekst::dopisz_punkt(b, c);
        for (const std::string& v : {b + "--", "--" + b, b + "--" + b}) ciala.push_back(v);
    }
    const json z_zakazem = z_jezykiem(ustawienia(), "de");
    const json bez_zakazu = [&] {
        json u = z_zakazem;
        u["firma"]["nastepny_krok"] = "";
        return u;
    }();
    // Both preconditions are checked first, because with a wrong fixture the two passes of the
    // loop below would test the same path.
    ASSERT_TRUE(dr::zakaz_telefonu(z_zakazem));
    ASSERT_FALSE(dr::zakaz_telefonu(bez_zakazu));
    for (const json* u : {&z_zakazem, &bez_zakazu})
        for (const std::string& cialo : ciala) {
            SCOPED_TRACE(std::string(u == &z_zakazem ? "zakaz, " : "bez zakazu, ") +
                         pelta::tekst::repr_str(cialo));
            odpowiedz({{"temat", "Brot"}, {"tresc", cialo}});
            const dr::List s =
                dr::utworz_list(firma_listu(), json::object(), osoba(), *u, "", DZIEN);
            EXPECT_EQ(s.autor, "szablon (AI: pusta treść listu)");
            // The model's subject "Brot" was usable but is dropped with the empty body: a template
            // letter does not mix in parts of the model's answer.
            EXPECT_EQ(s.temat, "Kurze Frage an PIEKARNIA ZŁOTY KŁOS SP. Z O.O.");
            EXPECT_NE(s.tekst.find("\n\nStrony internetowe dla firm.\n"), std::string::npos);
            odpowiedz({{"temat", "Brot"}, {"tresc", cialo + "\nEchter Satz."}});
            const dr::List m =
                dr::utworz_list(firma_listu(), json::object(), osoba(), *u, "", DZIEN);
            EXPECT_EQ(m.autor, "AI");
            // The sentence has to follow an empty line directly, so the separator lines in front
            // of it are gone from the letter and not just tolerated.
            EXPECT_NE(m.tekst.find("\n\nEchter Satz."), std::string::npos) << m.tekst;
            EXPECT_EQ(separatory(m.tekst), 1u);
        }
}

// A model body with a line "--" after an empty line, from the writer and from the rewrite: the
// letter keeps exactly one footer separator, and the print file sets the second paragraph, the
// closing and the signature in body type, only the footer smaller.
TEST_F(Listy, LiniaSeparatoraZModeluNieDzieliListu) {
    if (!listy_pomoc::jest_program("pdftotext")) GTEST_SKIP() << "brak poppler-utils";
    const json u = z_jezykiem(ustawienia(), "de");
    // One separator line stands after an empty line, where a footer would start, and another ends
    // the body. The long word is there to find the second paragraph in the printed page.
    const std::string cialo = "Erster Absatz.\n\n--\nZweiter Absatz mit Wortzweiter.\n--";
    odpowiedz({{"temat", "Brot"}, {"tresc", cialo}});
    const dr::List l = dr::utworz_list(firma_listu(), json::object(), osoba(), u, "", DZIEN);
    odpowiedz({{"temat", "Brot"}, {"tresc", cialo}});
    const std::string p =
        dr::popraw_list(l.temat, l.tekst, "", firma_listu(), json::object(), osoba(), u).second;
    // The template's body, the offer of the settings, gets the same treatment.
    json z_oferta = u;
    // The offer is text typed by the user and becomes the template's body, so it can bring
    // separator lines into a letter without the model.
    z_oferta["firma"]["oferta"] = cialo;
    odpowiedz({{"temat", "x"}, {"tresc", ""}});
    const dr::List s = dr::utworz_list(firma_listu(), json::object(), osoba(), z_oferta, "", DZIEN);
    ASSERT_TRUE(pelta::tekst::zaczyna(s.autor, "szablon (")) << s.autor;
    for (const std::string& t : {l.tekst, p, s.tekst}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(separatory(t), 1u);
        // Only the separator line disappears. The paragraphs around it stay apart by one empty
        // line and are not joined.
        EXPECT_NE(t.find("Erster Absatz.\n\nZweiter Absatz mit Wortzweiter."), std::string::npos);
        const auto e = pelta::listy::eksport("pdf", json::array({{{"id", 1}, {"tresc", t}}}));
        const auto slowa = wysokosci_slow(e.dane);
        // The first word of the body gives the reference height. The words compared with it stand
        // after the place of the removed separator, where text wrongly taken for the footer would
        // be printed smaller.
        const double tresc = wysokosc(slowa, "Erster");
        EXPECT_GT(tresc, 0);
        for (const char* s : {"Wortzweiter.", "Mit", "Nowak"})
            EXPECT_NEAR(wysokosc(slowa, s), tresc, 0.01) << s;
        EXPECT_LT(wysokosc(slowa, "Datenschutzhinweis"), tresc);
    }
}

namespace {

// The outside values the recipient block prints on lines of their own: the contact's name (kept
// as stored), the trade name, the register name and the street of the postal address.
struct PoleBloku {
    const char* nazwa;
    // Writes the value into one of the three inputs of the writer: company, contact or address.
    // The cases need no state, so lambdas without captures fit a plain function pointer.
    void (*wstaw)(json& f, json& k, std::string& adres, const std::string& v);
};
// The street is added after the postcode and city, so the value is split off as the part that gets
// its own line.
const PoleBloku POLA_BLOKU[] = {
    {"osoba", [](json&, json& k, std::string&, const std::string& v) { k["imie_nazwisko"] = v; }},
    {"nazwa handlowa",
     [](json& f, json&, std::string&, const std::string& v) { f["handlowa"] = v; }},
    {"nazwa z rejestru",
     [](json& f, json&, std::string&, const std::string& v) { f["nazwa"] = v; }},
    {"ulica", [](json&, json&, std::string& a, const std::string& v) { a = "10115 Berlin, " + v; }},
};

// A letter with one footer: one separator, no other line that reads "--" once trimmed, the
// body, closing and signature before the separator and the privacy notice after it.
void jedna_stopka(const std::string& t, const std::string& cialo) {
    EXPECT_EQ(separatory(t), 1u) << t;
    // The plain search finds the exact separator only. Trimming each line first also catches one
    // padded with blanks or a tab, which would still look like a footer line.
    std::size_t kreski = 0;
    for (const auto& l : pelta::tekst::split(t, "\n")) kreski += pelta::tekst::strip(l) == "--";
    EXPECT_EQ(kreski, 1u) << t;
    // Cuts the text with the same function the library offers for this, so a second separator
    // higher up would leave the closing and signature outside the first part and fail here.
    const auto [korpus, stopka] = pelta::listy::podziel_tresc(t);
    EXPECT_NE(korpus.find(cialo), std::string::npos) << korpus;
    EXPECT_NE(korpus.find("\n\nMit freundlichen Grüßen\nAnna Nowak\n"), std::string::npos);
    EXPECT_TRUE(pelta::tekst::zaczyna(stopka, "Datenschutzhinweis")) << stopka;
}

}  // namespace

// Every field of the recipient block holding a value that reads as the footer separator once
// trimmed, or a name with the separator on lines of its own, in the model letter, the template
// letter and the rewrite: the letter keeps one footer, and the block stored for the item is the
// one the letter prints. The same values padded with each white space character of Unicode go
// through the composer that both writers share.
TEST_F(Listy, WartosciBlokuOdbiorcyNieTworzaDrugiejStopki) {
    const json u = z_jezykiem(ustawienia(), "de");
    // The last form hides the separator inside a name with line breaks of its own, so checking the
    // whole value against "--" would not be enough.
    const std::string formy[] = {"--", " -- ", "--\u00a0", "\t--", "Jan\n\n--\nBrot"};
    for (const PoleBloku& p : POLA_BLOKU)
        for (const std::string& v : formy) {
            SCOPED_TRACE(std::string(p.nazwa) + ": " + pelta::tekst::repr_str(v));
            // The contact starts empty, so a person's name is printed only in the case that sets
            // one, and the other cases go through the general greeting.
            json f = firma_listu(), k = json::object();
            std::string adres = "Brotweg 1, 10115 Berlin";
            p.wstaw(f, k, adres, v);
            odpowiedz({{"temat", "Brot"}, {"tresc", "Erster Absatz."}});
            const dr::List m = dr::utworz_list(f, json::object(), k, u, adres, DZIEN);
            // Checked before the text is looked at: if the model's letter had fallen back to the
            // template, the same path would be tested twice.
            ASSERT_EQ(m.autor, "AI");
            odpowiedz({{"temat", "x"}, {"tresc", ""}});
            const dr::List s = dr::utworz_list(f, json::object(), k, u, adres, DZIEN);
            ASSERT_TRUE(pelta::tekst::zaczyna(s.autor, "szablon (")) << s.autor;
            for (const dr::List* l : {&m, &s}) {
                EXPECT_NE(l->tekst.find("\n\n" + l->adres_odbiorcy + "\n\nBetreff: "),
                          std::string::npos)
                    << l->adres_odbiorcy;
                for (const auto& linia : pelta::tekst::split(l->adres_odbiorcy, "\n"))
                    EXPECT_NE(pelta::tekst::strip(linia), "--");
            }
            jedna_stopka(m.tekst, "Erster Absatz.");
            jedna_stopka(s.tekst, "Strony internetowe dla firm.");
            odpowiedz({{"temat", "Neu"}, {"tresc", "Neuer Absatz."}});
            jedna_stopka(dr::popraw_list(m.temat, m.tekst, "", f, json::object(), k, u).second,
                         "Neuer Absatz.");
        }
    // The composer is called directly here, without an answer from the backend for each value,
    // because the white space characters multiply the four fields and three forms.
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (!pelta::tekst::bialy(c)) continue;
        std::string b;
        pelta::tekst::dopisz_punkt(b, c);
        for (const PoleBloku& p : POLA_BLOKU)
            for (const std::string& v : {b + "--", "--" + b, b + "--" + b}) {
                SCOPED_TRACE(std::string(p.nazwa) + ": " + pelta::tekst::repr_str(v));
                json f = firma_listu(), k = json::object();
                std::string adres = "Brotweg 1, 10115 Berlin";
                p.wstaw(f, k, adres, v);
                jedna_stopka(dr::zloz_list(u, f, adres, k, "Brot", "Erster Absatz.", DZIEN),
                             "Erster Absatz.");
            }
    }
}

// A company named "--", as a register may give it, written to as a whole: its letter printed as PDF
// keeps every word of the address, subject, greeting, body, closing and signature at the body's
// height and only the privacy notice smaller (pdftotext -bbox); printed as DOCX, every paragraph
// before the one footer line is set at the body size and the notice after it at the footer size.
TEST_F(Listy, FirmaONazwieSeparatoraDrukujeSieJakList) {
    const json u = z_jezykiem(ustawienia(), "de");
    json f = firma_listu();
    f["nazwa"] = "--";
    odpowiedz({{"temat", "Brot"}, {"tresc", "Erster Absatz."}});
    const dr::List l =
        dr::utworz_list(f, json::object(), json::object(), u, "Brotweg 1, 10115 Berlin", DZIEN);
    const json pozycje = json::array({{{"id", 1}, {"tresc", l.tekst}}});

    const auto slowa = wysokosci_slow(pelta::listy::eksport("pdf", pozycje).dane);
    // The sender's name opens the letter, above any separator: the body's height.
    const double tresc = wysokosc(slowa, "Webmistrz");
    EXPECT_GT(tresc, 0);
    for (const char* s : {"Brotweg", "Betreff:", "Sehr", "Erster", "Mit", "Opiekunka"})
        EXPECT_NEAR(wysokosc(slowa, s), tresc, 0.01) << s;
    // The margin of 1 demands a visible difference in size, so rounding of the boxes cannot pass
    // for one.
    EXPECT_LT(wysokosc(slowa, "Datenschutzhinweis"), tresc - 1);

    const auto w =
        listy_pomoc::czytaj_wydruk("akapity", pelta::listy::eksport("docx", pozycje).dane, "docx");
    ASSERT_EQ(w.kod, 0) << w.wyjscie;
    const auto akapity = pelta::tekst::loads(w.wyjscie);
    ASSERT_TRUE(akapity && akapity->is_array()) << w.wyjscie;
    // Counts the separator paragraphs and also tells the loop where it is: 10.5 is expected while
    // it is 0 and 8.0 afterwards. An early separator would make the following body paragraphs
    // fail.
    std::size_t kreski = 0;
    bool cialo = false;
    for (const json& a : *akapity) {
        SCOPED_TRACE(a.dump());
        if (a["tekst"] == "--") {
            ++kreski;
            continue;
        }
        EXPECT_EQ(a["rozmiar"], kreski ? 8.0 : 10.5);
        // Records that the body was seen before the footer. Without it the loop would also pass if
        // the body were missing from the file.
        cialo = cialo || (a["tekst"] == "Erster Absatz." && kreski == 0);
    }
    EXPECT_EQ(kreski, 1u);
    EXPECT_TRUE(cialo);
}

// A head line of the recipient block that begins like the subject line ("Betreff: ", in each
// mail language its own label): the rewrite replaces the subject line under the block, and the
// block stays as it was.
TEST_F(Listy, PoprawkaZastepujeLinieTematuNieLinieBloku) {
    for (const char* j : JEZYKI) {
        const json u = z_jezykiem(ustawienia(), j);
        const std::string etykieta = dr::DOTYCZY().at(j) + ": ";
        for (const PoleBloku& p : POLA_BLOKU) {
            SCOPED_TRACE(std::string(j) + ", " + p.nazwa);
            json f = firma_listu(), k = osoba();
            std::string adres = "Brotweg 1, 10115 Berlin";
            // In a German letter the block now holds "Betreff: Alt" above the true line "Betreff:
            // Brot". A rewrite that took the first line with the label would change the recipient.
            p.wstaw(f, k, adres, etykieta + "Alt");
            odpowiedz({{"temat", "Brot"}, {"tresc", "Erster Absatz."}});
            const dr::List l = dr::utworz_list(f, json::object(), k, u, adres, DZIEN);
            const auto czesci = dr::rozdziel_list(l.tekst, j);
            ASSERT_TRUE(czesci) << l.tekst;
            odpowiedz({{"temat", "Neu"}, {"tresc", "Neuer Absatz."}});
            const std::string t =
                dr::popraw_list(l.temat, l.tekst, "", f, json::object(), k, u).second;
            // The expected head replaces the label with "Brot" between two empty lines, which the
            // old text in the block does not match. When the contact is the changed field, the
            // greeting holds the label too and must also stay.
            const std::string glowa = pelta::tekst::zamien(
                (*czesci)[0], "\n\n" + etykieta + "Brot\n\n", "\n\n" + etykieta + "Neu\n\n");
            EXPECT_TRUE(pelta::tekst::zaczyna(t, glowa + "\n\nNeuer Absatz.")) << t;
            EXPECT_NE(t.find("\n\n" + l.adres_odbiorcy + "\n\n" + etykieta + "Neu\n\n"),
                      std::string::npos)
                << t;
        }
    }
}

namespace {

// One line of a PDF page as pdftotext -bbox reads it: its words joined with blanks, where its
// first word starts and its last one ends.
struct LiniaPdf {
    std::string tekst;
    double od, do_;
};

// The lines of every page of a PDF, page by page.
std::vector<std::vector<LiniaPdf>> linie_stron(const std::string& pdf) {
    // The pattern matches either the start of a page or a word. For a word, groups 1 and 3 are its
    // left and right edge, group 2 its top and group 4 the text.
    static const pelta::wyrazenia::Wzorzec SLOWO(
        R"x(<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)</word>)x");
    std::vector<std::vector<LiniaPdf>> strony;
    std::string y;
    const std::string slowa = bbox(pdf);
    for (const auto& m : SLOWO.finditer(slowa)) {
        if (m.grupa(0) == "<page ") {
            strony.emplace_back();
            // Forgets the height of the last word, so a page does not continue the line that ended
            // the page before it.
            y.clear();
            continue;
        }
        if (strony.empty()) continue;
        auto& linie = strony.back();
        // Words belong to one line while their top edge is printed as the same text. Comparing the
        // text avoids a tolerance for rounding. A word with another height starts a new line with
        // its own left edge.
        if (linie.empty() || m.grupa(2) != y)
            linie.push_back({m.grupa(4), std::stod(m.grupa(1)), std::stod(m.grupa(3))});
        else
            linie.back() = {linie.back().tekst + " " + m.grupa(4), linie.back().od,
                            std::stod(m.grupa(3))};
        y = m.grupa(2);
    }
    return strony;
}

// The outside values a letter prints, each set to end in a date as a name or a text may.
struct PoleListu {
    const char* nazwa;
    bool nadawcy;  // a value of the sender's own settings
    // Besides the company, contact and address, a case can change the settings or the model's
    // answer, so it has to run before that answer is queued.
    void (*wstaw)(json& u, json& f, json& k, std::string& adres, json& odp);
};
// The date is the same as the letter's own, so a layout that recognises the date line by its
// ending would move these lines to the right as well.
const PoleListu POLA_LISTU[] = {
    {"firma nadawcy", true,
     [](json& u, json&, json&, std::string&, json&) {
         u["firma"]["nazwa"] = "Webmistrz 05.03.2026";
     }},
    {"nadawca", true,
     [](json& u, json&, json&, std::string&, json&) {
         u["nadawca"]["imie_nazwisko"] = "Anna Nowak 05.03.2026";
     }},
    {"nazwa handlowa", false,
     [](json&, json& f, json&, std::string&, json&) {
         f["handlowa"] = "Bäckerei Termin 05.03.2026";
     }},
    {"nazwa z rejestru", false,
     [](json&, json& f, json&, std::string&, json&) { f["nazwa"] = "Bäckerei Termin 05.03.2026"; }},
    {"osoba", false,
     [](json&, json&, json& k, std::string&, json&) { k["imie_nazwisko"] = "Berlin, 05.03.2026"; }},
    {"ulica", false,
     [](json&, json&, json&, std::string& a, json&) { a = "Brotweg 05.03.2026, 10115 Berlin"; }},
    {"miasto", false,
     [](json&, json&, json&, std::string& a, json&) { a = "Brotweg 1, 10115 Berlin 05.03.2026"; }},
    {"temat modelu", false,
     [](json&, json&, json&, std::string&, json& o) { o["temat"] = "Termin am 05.03.2026"; }},
    {"akapit modelu", false,
     [](json&, json&, json&, std::string&, json& o) {
         o["tresc"] = "Erster Absatz.\n\nTermin am 05.03.2026";
     }},
};

}  // namespace

// Every outside value a letter prints, ending in a date, in a letter with the sender block and
// in one without it: printed as PDF (pdftotext -bbox) and as DOCX (python-docx), only the
// place-and-date line stands at the right margin; every other line, that value's among them,
// starts at the left one.
TEST_F(Listy, DoPrawejTylkoLiniaMiejscaIDaty) {
    ASSERT_TRUE(listy_pomoc::jest_program("pdftotext"));
    const json u_pelne = z_jezykiem(ustawienia(), "de");
    const json u_bez = [&] {
        json u = u_pelne;
        // Without these fields the sender block is empty and the date line has no city. The letter
        // then opens with the date, so a rule that expects a sender block above it is tested too.
        for (const char* k : {"nazwa", "adres", "telefon", "email", "www"}) u["firma"][k] = "";
        u["nadawca"]["email"] = "";
        return u;
    }();
    struct Wiersz {
        std::string nazwa, data;
    };
    std::vector<Wiersz> wiersze;
    json pozycje = json::array();
    for (const json* baza : {&u_pelne, &u_bez})
        for (const PoleListu& p : POLA_LISTU) {
            // A sender value would fill the block that this variant keeps empty, so those two
            // fields are left out. Nine letters with a sender and seven without one make 16.
            if (p.nadawcy && baza == &u_bez) continue;
            json u = *baza, f = firma_listu(), k = osoba(),
                 odp = {{"temat", "Brot"}, {"tresc", "Erster Absatz.\n\nZweiter Absatz."}};
            std::string adres = "Brotweg 1, 10115 Berlin";
            p.wstaw(u, f, k, adres, odp);
            odpowiedz(odp);
            const dr::List l = dr::utworz_list(f, json::object(), k, u, adres, DZIEN);
            ASSERT_EQ(l.autor, "AI");
            const std::string data = dr::data_listu(u, DZIEN);
            const std::string nazwa =
                std::string(p.nazwa) + (baza == &u_bez ? ", bez nadawcy" : "");
            // The value stands on a line of its own that ends in a date, beside the date line.
            std::size_t z_data = 0;
            for (const auto& linia : pelta::tekst::split(l.tekst, "\n"))
                z_data += pelta::tekst::konczy(linia, "05.03.2026");
            // At least two lines must end in the date: the date line and the one with the value.
            // With a single one the case would prove nothing about telling them apart.
            ASSERT_GE(z_data, 2u) << nazwa << "\n" << l.tekst;
            ASSERT_EQ(pelta::tekst::zaczyna(l.tekst, "\n\n" + data + "\n\n"), baza == &u_bez);
            wiersze.push_back({nazwa, data});
            pozycje.push_back({{"id", pozycje.size() + 1}, {"tresc", l.tekst}});
        }

    const auto strony = linie_stron(pelta::listy::eksport("pdf", pozycje).dane);
    // The letters are exported together and each has to fit on one page. The index of a page is
    // then the index of its row in the loop below.
    ASSERT_EQ(strony.size(), wiersze.size());
    for (std::size_t i = 0; i < wiersze.size(); ++i) {
        SCOPED_TRACE("PDF, " + wiersze[i].nazwa);
        std::vector<std::string> do_prawej;
        for (const LiniaPdf& l : strony[i]) {
            // Lines that start at the left margin, 62 points from the edge, are done. What remains
            // must end at the right margin, so a line standing anywhere between the two fails.
            if (std::abs(l.od - 62.0) < 0.5) continue;
            EXPECT_NEAR(l.do_, 533.28, 0.5) << l.tekst;
            do_prawej.push_back(l.tekst);
        }
        EXPECT_EQ(do_prawej, std::vector<std::string>{wiersze[i].data});
    }

    const auto w =
        listy_pomoc::czytaj_wydruk("akapity", pelta::listy::eksport("docx", pozycje).dane, "docx");
    ASSERT_EQ(w.kod, 0) << w.wyjscie;
    const auto akapity = pelta::tekst::loads(w.wyjscie);
    ASSERT_TRUE(akapity && akapity->is_array()) << w.wyjscie;
    // Starts with one group for the first letter. The reader reports a page break as a paragraph
    // holding a line break, and each one opens the next group, so 15 breaks give 16 groups.
    std::vector<std::vector<std::string>> do_prawej(1);
    for (const json& a : *akapity) {
        if (a["tekst"] == "\n") {
            do_prawej.emplace_back();
            continue;
        }
        if (a["prawo"].get<bool>()) do_prawej.back().push_back(a["tekst"]);
    }
    ASSERT_EQ(do_prawej.size(), wiersze.size());
    for (std::size_t i = 0; i < wiersze.size(); ++i) {
        SCOPED_TRACE("DOCX, " + wiersze[i].nazwa);
        EXPECT_EQ(do_prawej[i], std::vector<std::string>{wiersze[i].data});
    }
}

// The greetings of the template mail and of the letter carry the contact's name as stored, on
// one line: quotes kept, a long name whole, a line break a blank. A Spanish letter greets without
// the name.
TEST_F(Listy, PowitaniaSzablonuZNazwiskiemJakZapisane) {
    // A name of 100 characters, longer than the 90 allowed for a subject, shows that this limit is
    // not applied to greetings.
    const std::string dlugie = std::string(50, 'M') + std::string(50, 'n');
    struct Imie {
        std::string zapisane, w_linii;
    };
    const Imie imiona[] = {
        {"Anna \"Ania\" Nowak", "Anna \"Ania\" Nowak"}, {dlugie, dlugie}, {"Jan\nKos", "Jan Kos"}};
    // The texts around the name in the mail and the text before it in the letter. An empty last
    // field means that the letter uses the general greeting of its language.
    struct Jezyk {
        const char* j;
        std::string mail_przed, mail_po, list_przed;
    };
    const Jezyk jezyki[] = {{"de", "Guten Tag ", ",", "Guten Tag "},
                            {"en", "Dear ", ",", "Dear "},
                            {"fr", "Bonjour ", ",", "Bonjour "},
                            {"es", "Buenos días, ", ":", ""}};
    for (const Jezyk& jz : jezyki)
        for (const Imie& im : imiona) {
            SCOPED_TRACE(std::string(jz.j) + ": " + pelta::tekst::repr_str(im.zapisane));
            const json u = z_jezykiem(ustawienia(), jz.j);
            const json k = {{"imie_nazwisko", im.zapisane},
                            {"email", "jan@piekarnia.example"},
                            {"zrodlo_url", "https://piekarnia.example/kontakt"}};
            // An empty body sends the mail to the template, whose greeting is tested here. The
            // answer is used up by this call, so the letter below needs its own.
            odpowiedz({{"temat", "x"}, {"tresc", ""}});
            const dr::Mail m = dr::utworz(firma_listu(), json::object(), k, u);
            ASSERT_TRUE(pelta::tekst::zaczyna(m.autor, "szablon (")) << m.autor;
            EXPECT_TRUE(
                pelta::tekst::zaczyna(m.tresc, jz.mail_przed + im.w_linii + jz.mail_po + "\n\n"))
                << m.tresc;
            const std::string zwrot_listu = jz.list_przed.empty()
                                                ? dr::ZWROT_LIST().at(jz.j)
                                                : jz.list_przed + im.w_linii + ",";
            odpowiedz({{"temat", "x"}, {"tresc", ""}});
            const dr::List l = dr::utworz_list(firma_listu(), json::object(), k, u, "", DZIEN);
            EXPECT_NE(l.tekst.find("\n\n" + zwrot_listu + "\n\n"), std::string::npos) << l.tekst;
            // The recipient block names the contact in each language, also in Spanish, where the
            // greeting leaves the name out.
            EXPECT_TRUE(pelta::tekst::zaczyna(l.adres_odbiorcy, im.w_linii + "\n"));
        }
}

// A general letter to a company whose name begins like a greeting ("Bonjour ", "Dear ",
// "Guten Tag "): the rewrite finds the greeting after the subject line, so the prompt's body
// holds the paragraphs only (not the subject with the company name) and the letter keeps its
// subject line and greeting.
TEST_F(Listy, PoprawkaListuDoFirmyONazwiePodobnejDoPowitania) {
    const json u = z_jezykiem(ustawienia(), "de");
    for (const char* nazwa : {"Bonjour Boulangerie", "Dear Pets", "Guten Tag Catering"}) {
        SCOPED_TRACE(nazwa);
        json f = firma_listu();
        f["nazwa"] = nazwa;
        // The second paragraph names an e-mail address, so the phone filter adds no request and
        // the body in the prompt can be compared word for word.
        odpowiedz({{"temat", "Brot"},
                   {"tresc", "Erster Absatz.\n\nSchreiben Sie an anna@webmistrz.pl."}});
        const dr::List l = dr::utworz_list(f, json::object(), json::object(), u, "", DZIEN);
        ASSERT_NE(l.tekst.find("\n\n" + std::string(nazwa) + "\n"), std::string::npos) << l.tekst;
        odpowiedz({{"temat", "Neu"}, {"tresc", "Neuer Text an anna@webmistrz.pl."}});
        const std::string t =
            dr::popraw_list(l.temat, l.tekst, "", f, json::object(), json::object(), u).second;
        // The rewrite was the last request, so its index is one less than the count. The count
        // grows through the loop, and a fixed number would point to an earlier company.
        const std::string p = prompt(ile_zadan() - 1);
        // The fragment runs from the heading to "Facts" after the body. If the split began at the
        // company's name, the subject and greeting would stand in front of "Erster Absatz." and
        // the text would not be found.
        EXPECT_NE(p.find("Current body (three paragraphs):\nErster Absatz.\n\nSchreiben Sie an "
                         "anna@webmistrz.pl.\n\nFacts"),
                  std::string::npos)
            << p;
        EXPECT_NE(t.find("\n\nBetreff: Neu\n\nSehr geehrte Damen und Herren,\n\nNeuer Text an "
                         "anna@webmistrz.pl.\n\nMit freundlichen Grüßen\n"),
                  std::string::npos)
            << t;
    }
}

TEST(RozdzielList, GranicePowitaniaIZamkniecia) {
    const std::string glowa = "N\n\n05.03.2026\n\nFirma\n\nDotyczy: T";
    EXPECT_TRUE(
        dr::rozdziel_list(glowa + "\n\nSzanowni Państwo,\n\nA\n\nZ poważaniem\nX\n\n--\nS", "pl"));
    // A greeting of another language is accepted in a Polish letter. A line that only begins with
    // the closing words is part of the body; the closing is the line made of nothing else, so the
    // body runs on to "B".
    auto r = dr::rozdziel_list(
        glowa + "\n\nGuten Tag Jan,\n\nA\n\nZ poważaniem to zdanie\n\nB\n\nZ poważaniem\n\n--\nS",
        "pl");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[1], "A\n\nZ poważaniem to zdanie\n\nB");
    // With the closing right after the greeting there is no body, and the split gives no result
    // instead of an empty middle part.
    EXPECT_FALSE(dr::rozdziel_list(glowa + "\n\nSzanowni Państwo,\n\nZ poważaniem\n\n--\nS", "pl"));
    // A missing greeting and, in the next check, a closing in another language than the one given
    // also lead to no result. The rewrite turns this into an exception instead of guessing the
    // borders.
    EXPECT_FALSE(dr::rozdziel_list(glowa + "\n\nA\n\nZ poważaniem", "pl"));
    EXPECT_FALSE(dr::rozdziel_list("Szanowni Państwo,\n\nA\n\nMit freundlichen Grüßen", "pl"));
}

}  // namespace
