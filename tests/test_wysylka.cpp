// Composition of a mail, the test-mode file, the letter refusal and the unsafe values refused
// before anything is produced.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "pelta/profile.hpp"
#include "tests/fake_smtp.hpp"
#include "tests/wysylka_srodowisko.hpp"
#include "tests/zegar_testowy.hpp"

namespace pelta::wysylka {
namespace {

namespace fs = std::filesystem;
using testy::SrodowiskoWysylki;

// These tests take a valid item from draft() and valid settings from ustawienia(), change a field
// or two and inspect what wiadomosc returns. Composition needs no server, so the host and port in
// the settings are never reached.
class Kompozycja : public SrodowiskoWysylki {};

// Keeps the order and any repeats of the headers, which a lookup by name would hide.
std::vector<std::string> nazwy(const Wiadomosc& w) {
    std::vector<std::string> n;
    for (const auto& [k, v] : w.naglowki) n.push_back(k);
    return n;
}

TEST_F(Kompozycja, NaglowkiWKolejnosciIDwieCzesci) {
    Wiadomosc w = wiadomosc(draft(), ustawienia("localhost", 587));
    EXPECT_EQ(nazwy(w),
              (std::vector<std::string>{"From", "To", "Subject", "Date", "Message-ID",
                                        "List-Unsubscribe", "MIME-Version", "Content-Type"}));
    EXPECT_EQ(w.nadawca, "jan@firma.pl");
    EXPECT_EQ(w.odbiorca, "anna@klient.pl");
    // The header value is already folded: the boundary stands on a continuation line after a line
    // feed and a blank.
    EXPECT_TRUE(tekst::zaczyna(w.naglowek("Content-Type"), "multipart/alternative;\n boundary=\""));
    // The subject is the French word with "é" percent-encoded as its two UTF-8 bytes, since it is
    // part of a URL.
    EXPECT_EQ(w.naglowek("List-Unsubscribe"), "<mailto:jan@firma.pl?subject=d%C3%A9sinscription>");
    EXPECT_TRUE(tekst::konczy(w.naglowek("Message-ID"), "@firma.pl>"));
    std::string t = w.tekst();
    // The composed text uses bare line feeds, and its lines stay within 78 bytes, headers and
    // encoded bodies alike.
    EXPECT_EQ(t.find('\r'), std::string::npos);
    for (const std::string& linia : tekst::split(t, "\n")) EXPECT_LE(linia.size(), 78u) << linia;
    EXPECT_TRUE(tekst::zawiera(t, "Content-Type: text/plain; charset=\"utf-8\""));
    // In multipart/alternative a reader prefers the last part it can show, so HTML must follow
    // plain text.
    EXPECT_LT(t.find("text/plain"), t.find("text/html"));
    // Composing the same item again gives a new identifier, so the value must be kept from the
    // first call if it is needed later.
    EXPECT_NE(wiadomosc(draft(), ustawienia("localhost", 587)).naglowek("Message-ID"),
              w.naglowek("Message-ID"));
}

TEST_F(Kompozycja, NadawcaIOdbiorcaWPostaciAdresu) {
    // od and do_ are the complete From and To values. Without a personal name the company name is
    // used, and without both only the bare address remains.
    struct Wiersz {
        const char* nazwa;
        const char* imie;
        const char* firma;
        const char* do_nazwa;
        const char* od;
        const char* do_;
    } wiersze[] = {
        {"imię", "Jan Nowak", "Firma", "Anna", "Jan Nowak <jan@firma.pl>", "Anna <anna@klient.pl>"},
        {"bez imienia nazwa firmy w cudzysłowie", "", "Firma Sp. z o.o.", "",
         "\"Firma Sp. z o.o.\" <jan@firma.pl>", "anna@klient.pl"},
        {"bez obu sam adres", "", "", "", "jan@firma.pl", "anna@klient.pl"},
        {"cudzysłów i ukośnik", "Jan \"Szef\" \\ Nowak", "", "",
         "\"Jan \\\"Szef\\\" \\\\ Nowak\" <jan@firma.pl>", "anna@klient.pl"},
        {"polskie litery jako słowo zakodowane", "Łucja", "", "Żaneta",
         "=?utf-8?b?xYF1Y2ph?= <jan@firma.pl>", "=?utf-8?b?xbthbmV0YQ==?= <anna@klient.pl>"},
    };
    for (const Wiersz& r : wiersze) {
        SCOPED_TRACE(r.nazwa);
        json u = ustawienia("localhost", 587);
        u["nadawca"]["imie_nazwisko"] = r.imie;
        u["firma"]["nazwa"] = r.firma;
        json d = draft();
        d["do_nazwa"] = r.do_nazwa;
        Wiadomosc w = wiadomosc(d, u);
        EXPECT_EQ(w.naglowek("From"), r.od);
        EXPECT_EQ(w.naglowek("To"), r.do_);
    }
}

TEST_F(Kompozycja, SlowoWypisaniaWedlugJezykaMaili) {
    struct Wiersz {
        const char* jezyk;
        // The empty language and "it", which has no word of its own, both end up with the German
        // one.
        const char* slowo;
    } wiersze[] = {{"pl", "wypisz"},      {"en", "unsubscribe"},
                   {"es", "baja"},        {"fr", "d%C3%A9sinscription"},
                   {"de", "abbestellen"}, {"", "abbestellen"},
                   {"it", "abbestellen"}};
    for (const Wiersz& r : wiersze) {
        SCOPED_TRACE(r.jezyk);
        json u = ustawienia("localhost", 587);
        u["firma"]["jezyk_maili"] = r.jezyk;
        EXPECT_EQ(wiadomosc(draft(), u).naglowek("List-Unsubscribe"),
                  std::string("<mailto:jan@firma.pl?subject=") + r.slowo + ">");
    }
}

TEST_F(Kompozycja, DomenaIdentyfikatoraIBrakAdresuNadawcy) {
    json u = ustawienia("localhost", 587);
    u["nadawca"]["email"] = "biuro@dzial@firma.pl";
    EXPECT_TRUE(tekst::konczy(wiadomosc(draft(), u).naglowek("Message-ID"), "@firma.pl>"));
    u["nadawca"]["email"] = "";
    Wiadomosc w = wiadomosc(draft(), u);
    EXPECT_TRUE(tekst::konczy(w.naglowek("Message-ID"), std::string("@") + DOMENA_LOKALNA + ">"));
    EXPECT_EQ(w.naglowek("List-Unsubscribe"), "");
    std::vector<std::string> n = nazwy(w);
    // naglowek also returns "" for a header that is not there, so the names are counted to show
    // that it was left out and not sent empty.
    EXPECT_EQ(std::count(n.begin(), n.end(), "List-Unsubscribe"), 0);
}

TEST_F(Kompozycja, CzescHtmlAkapityIZnaki) {
    const std::string d =
        "<div style=\"font-family:Arial,sans-serif;font-size:14px;line-height:1.5;"
        "color:#1b1714\">";
    struct Wiersz {
        const char* tresc;
        const char* akapity;
    } wiersze[] = {
        {"a\n\n\n\nb", "<p>a</p><p>b</p>"},
        {"a\nb", "<p>a<br>b</p>"},
        {"a\n\n", "<p>a</p><p></p>"},
        {"", "<p></p>"},
        {"a \n \t\n b", "<p>a </p><p> b</p>"},
        {"&<>\"'", "<p>&amp;&lt;&gt;&quot;&#x27;</p>"},
        {"https://firma.pl i jan@firma.pl", "<p>https://firma.pl i jan@firma.pl</p>"},
        {"a\n\u00a0\nb", "<p>a</p><p>b</p>"},
    };
    for (const Wiersz& r : wiersze) {
        SCOPED_TRACE(r.tresc);
        EXPECT_EQ(html(r.tresc), d + r.akapity + "</div>");
    }
}

// The content of the part of type typ in a composed message, decoded.
std::string czesc(const Wiadomosc& w, const std::string& typ) {
    const std::string t = w.tekst();
    // The body starts after the first blank line behind the part's Content-Type. It ends at the
    // next "--": base64 has no hyphen, so that can only be the boundary. The lines are joined
    // before decoding because the encoded body is wrapped.
    const std::size_t od = t.find("\n\n", t.find("Content-Type: " + typ)) + 2;
    std::string b64;
    for (const std::string& l : tekst::split(t.substr(od, t.find("--", od) - od), "\n")) b64 += l;
    return tekst::z_base64(b64).value_or("?");
}

// Both parts show the lines the gateway reads: a lone CR breaks the line in the HTML part as a
// line feed does (a browser would draw it as a blank inside the line), and U+0000 and U+FFFC,
// which a browser draws as nothing, are left out of the parts, the subject and the name.
TEST_F(Kompozycja, CzesciRysujaLinieIZnakiJakCzytaBramka) {
    json d = draft();
    d["tresc"] =
        "Tel. 0301\r234567\r\nnr 0301\uFFFC234567 i 0301" + std::string(1, '\0') + "234567";
    d["temat"] = "Oferta 0301\uFFFC234567";
    d["do_nazwa"] = std::string("Anna \uFFFC") + std::string(1, '\0') + "Gęś";
    const Wiadomosc w = wiadomosc(d, ustawienia("localhost", 587));
    // The CRLF counts as one break, not two, and the digits around the dropped characters close
    // up. The plain part ends with a line feed that the item did not have.
    EXPECT_EQ(czesc(w, "text/plain"), "Tel. 0301\n234567\nnr 0301234567 i 0301234567\n");
    EXPECT_TRUE(tekst::zawiera(czesc(w, "text/html"),
                               "<p>Tel. 0301<br>234567<br>nr 0301234567 i 0301234567</p>"))
        << czesc(w, "text/html");
    const std::string t = w.tekst();
    EXPECT_EQ(t.find('\0'), std::string::npos);
    EXPECT_EQ(w.naglowek("Subject"), "Oferta 0301234567");
    // Only the beginning is compared, since the address follows the encoded name.
    EXPECT_TRUE(tekst::zaczyna(w.naglowek("To"), "=?utf-8?b?" + tekst::base64("Anna Gęś")))
        << w.naglowek("To");
}

TEST_F(Kompozycja, DataWNazwachAngielskichZPrzesunieciem) {
    testy::StrefaCzasu strefa("Europe/Warsaw");
    // A Polish locale would give Polish day and month names through strftime, so English ones here
    // show that the header does not depend on it.
    std::setlocale(LC_ALL, "pl_PL.UTF-8");
    // Both moments are midnight UTC. Warsaw is one hour ahead in January and two in July, so the
    // hour and the offset must change together.
    EXPECT_EQ(data_naglowka(1767225600.0), "Thu, 01 Jan 2026 01:00:00 +0100");
    EXPECT_EQ(data_naglowka(1782864000.0), "Wed, 01 Jul 2026 02:00:00 +0200");
    // The locale belongs to the whole process and would otherwise reach later tests.
    std::setlocale(LC_ALL, "C");
}

TEST_F(Kompozycja, DlugiTematZawijanyIZakodowany) {
    json d = draft();
    std::string dlugi;
    for (int i = 0; i < 12; ++i) dlugi += "Zażółć gęślą jaźń ";
    d["temat"] = dlugi + "koniec";
    std::string t = wiadomosc(d, ustawienia("localhost", 587)).naglowek("Subject");
    // The 9 is the length of "Subject: ", which the value does not contain. It is added to
    // continuation lines too, which makes the check a little stricter there.
    for (const std::string& linia : tekst::split(t, "\n")) EXPECT_LE(linia.size() + 9, 78u);
    EXPECT_TRUE(tekst::zaczyna(t, "=?utf-8?b?"));
    std::string ascii;
    for (int i = 0; i < 20; ++i) ascii += "oferta wspolpracy ";
    d["temat"] = ascii + "x";
    t = wiadomosc(d, ustawienia("localhost", 587)).naglowek("Subject");
    EXPECT_TRUE(tekst::zawiera(t, "\n "));
    // A plain ASCII subject is folded but not encoded. Each fold puts a line feed before an
    // existing blank, so turning "\n " back into " " restores the subject exactly.
    EXPECT_EQ(tekst::zamien(t, "\n ", " "), ascii + "x");
}

// Values that could add headers, recipients or commands are refused before anything is made.
TEST_F(Kompozycja, OdrzucaNiebezpieczneWartosciNaglowkow) {
    const std::string odbiorca =
        "Adres odbiorcy nie jest zwykłym adresem e-mail w ASCII (bez spacji, przecinków, nawiasów "
        "ostrych i znaków sterujących).";
    const std::string nadawca =
        "Adres nadawcy nie jest zwykłym adresem e-mail w ASCII (bez spacji, przecinków, nawiasów "
        "ostrych i znaków sterujących).";
    const std::string podzial =
        "Nagłówek maila nie może zawierać podziału wiersza (temat albo nazwa).";
    // Each row spoils one field of an otherwise valid mail, so the message shows which check
    // refused it.
    struct Wiersz {
        const char* nazwa;
        const char*
            pole;  // "do_email", "temat", "do_nazwa" of the item or "email", "imie_nazwisko"
        std::string wartosc;
        std::string tekst;
    } wiersze[] = {
        {"brak odbiorcy", "do_email", "", "Pozycja nie ma adresu odbiorcy."},
        {"CRLF w odbiorcy", "do_email", "a@b.pl\r\nBcc: x@y.pl", odbiorca},
        {"spacja w odbiorcy", "do_email", "a b@c.pl", odbiorca},
        {"nawiasy w odbiorcy", "do_email", "<a@b.pl>", odbiorca},
        {"dwóch odbiorców", "do_email", "a@b.pl,c@d.pl", odbiorca},
        {"litera spoza ASCII", "do_email", "łucja@b.pl", odbiorca},
        {"znak sterujący", "do_email", std::string("a\x01@b.pl"), odbiorca},
        {"LF w nadawcy (i w List-Unsubscribe)", "email", "jan@firma.pl\nBcc: x@y.pl", nadawca},
        {"LF w temacie", "temat", "Oferta\nBcc: x@y.pl", podzial},
        {"CR w nazwie odbiorcy", "do_nazwa", "Anna\rBcc: x@y.pl", podzial},
        {"LF w nazwie nadawcy", "imie_nazwisko", "Jan\nBcc: x@y.pl", podzial},
    };
    for (const Wiersz& r : wiersze) {
        SCOPED_TRACE(r.nazwa);
        json d = draft();
        json u = ustawienia("localhost", 587);
        std::string pole = r.pole;
        // Sender fields live in the settings, the others in the item.
        if (pole == "email" || pole == "imie_nazwisko")
            u["nadawca"][pole] = r.wartosc;
        else
            d[pole] = r.wartosc;
        try {
            wiadomosc(d, u);
            ADD_FAILURE() << "composed";
        } catch (const ValueError& e) {
            EXPECT_EQ(e.what(), r.tekst);
        }
        // Test mode writes a file, so a value that slipped through would leave a visible trace
        // without any server. The missing folder shows that the refusal comes before even the
        // directory is made.
        u["tryb_testowy"] = true;
        EXPECT_THROW(wyslij(d, u, "p"), ValueError);
        EXPECT_FALSE(fs::exists(profile::folder("p") / FOLDER_TESTOWY));
    }
}

// These tests call wyslij and look at its two possible traces: the files in the test folder and
// the connections counted by a fake server.
class TrybTestowy : public SrodowiskoWysylki {};

TEST_F(TrybTestowy, ZapisujePlikINieLaczySie) {
    // The file name contains local time to the second, so both the zone and the clock are fixed
    // before the call.
    testy::StrefaCzasu strefa("UTC");
    testy::ZegarTestowy zegar(1767269405.0);  // 2026-01-01 12:10:05 UTC
    // A listening server is used so that an attempt to connect would succeed and be counted,
    // instead of failing unnoticed.
    testy::FakeSmtp serwer;
    json u = ustawienia("127.0.0.1", serwer.port());
    u["tryb_testowy"] = true;
    auto [status, opis] = wyslij(draft(), u, "p");
    EXPECT_EQ(status, "wyslany_test");
    EXPECT_EQ(opis, "Tryb testowy: zapisano 20260101-121005-draft7.eml (nic nie wysłano)");
    fs::path plik = profile::folder("p") / "wyslane_test" / "20260101-121005-draft7.eml";
    std::optional<std::string> tresc = pliki::czytaj(plik);
    ASSERT_TRUE(tresc);
    // The file starts directly with the first header, with nothing written before the message.
    EXPECT_TRUE(tekst::zaczyna(*tresc, "From: =?utf-8?b?"));
    EXPECT_EQ(tresc->find('\r'), std::string::npos);
    // Only the owner may read or write the file, as it contains a whole mail with its addresses.
    EXPECT_EQ(fs::status(plik).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    json d = draft();
    // The clock has not moved, so the item id alone keeps the second file from taking the name of
    // the first.
    d["id"] = 8;
    EXPECT_EQ(wyslij(d, u, "p").second,
              "Tryb testowy: zapisano 20260101-121005-draft8.eml (nic nie wysłano)");
    EXPECT_TRUE(fs::exists(profile::folder("p") / "wyslane_test" / "20260101-121005-draft8.eml"));
    EXPECT_EQ(serwer.polaczen(), 0u);
}

TEST_F(TrybTestowy, ListNieJestWysylany) {
    testy::FakeSmtp serwer;
    json d = draft();
    d["rodzaj"] = "list";
    // The kind of item is checked before the mode matters: the same message comes in both, with no
    // file and no connection.
    for (bool test : {true, false}) {
        json u = ustawienia("127.0.0.1", serwer.port());
        u["tryb_testowy"] = test;
        try {
            wyslij(d, u, "p");
            ADD_FAILURE() << "sent";
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "List tradycyjny nie jest wysyłany pocztą elektroniczną");
        }
    }
    EXPECT_FALSE(fs::exists(profile::folder("p") / "wyslane_test"));
    EXPECT_EQ(serwer.polaczen(), 0u);
}

TEST_F(TrybTestowy, BladZapisuPlikuMaWlasnyTekst) {
    json u = ustawienia("127.0.0.1", 1);
    u["tryb_testowy"] = true;
    // The hook makes only the write step fail, as on a full disk; 0 lets the other steps go on.
    pliki::_ustaw_awarie(
        [](pliki::Krok k, const fs::path&) { return k == pliki::Krok::zapis ? ENOSPC : 0; });
    try {
        wyslij(draft(), u, "p");
        ADD_FAILURE() << "written";
    } catch (const ValueError& e) {
        // The system error is replaced by a text that names the folder, so the user learns where
        // to look.
        EXPECT_STREQ(e.what(),
                     "Nie udało się zapisać pliku maila testowego w folderze wyslane_test.");
    }
    // The hook outlives the test unless it is cleared, and later writes would then fail too.
    pliki::_ustaw_awarie({});
}

}  // namespace
}  // namespace pelta::wysylka
