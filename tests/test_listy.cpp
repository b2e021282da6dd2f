// Address lines, the recipient block and readable company names of paper letters.
#include <gtest/gtest.h>

#include "pelta/listy.hpp"
#include "pelta/tekst.hpp"

namespace {

namespace ls = pelta::listy;

// Both result columns come from the same address, so a change in how the postal code is found
// shows up in the split and in the town alike.
TEST(AdresLinie, DzieliUliceIKodZMiastemWKazdejKolejnosci) {
    struct Wiersz {
        const char* adres;
        const char* linie;  // joined with " / "
        const char* miasto;
    };
    // The line with the code comes out last whichever side of the comma it was on. The first five
    // digits, with or without the hyphen, count as the code and the town is what follows: in "ul.
    // Długa 12345, 80-001 Gdańsk" the break falls before 12345 and the town becomes "80-001
    // Gdańsk". Six digits, as in "80-0011", are no code, and then the town is empty.
    const Wiersz wiersze[] = {
        {"ul. Długa 5, 80-001 Gdańsk", "ul. Długa 5 / 80-001 Gdańsk", "Gdańsk"},
        {"80-001 Gdańsk, ul. Długa 5", "ul. Długa 5 / 80-001 Gdańsk", "Gdańsk"},
        {"ul. Długa 5\n80-001 Gdańsk", "ul. Długa 5 / 80-001 Gdańsk", "Gdańsk"},
        {"ul.  Długa 5,, 80-001  Gdańsk ,  ", "ul. Długa 5 / 80-001 Gdańsk", "Gdańsk"},
        {"80001 Gdańsk", "80001 Gdańsk", "Gdańsk"},
        {"80-001", "80-001", ""},
        {"ul. Długa 5, 80-001 Gdańsk, Polska", "ul. Długa 5 / 80-001 Gdańsk, Polska",
         "Gdańsk, Polska"},
        {"ul. Długa 5, 80-001 Gdańsk, 81-002 Gdynia", "ul. Długa 5 / 80-001 Gdańsk, 81-002 Gdynia",
         "Gdańsk, 81-002 Gdynia"},
        {"ul. Długa 12345, 80-001 Gdańsk", "ul. Długa / 12345 80-001 Gdańsk", "80-001 Gdańsk"},
        {"80-0011 Gdańsk", "80-0011 Gdańsk", ""},
        {"Rynek 1, Gdańsk", "Rynek 1 / Gdańsk", ""},
        {"UL. DŁUGA 5, 80-001 GDAŃSK", "Ul. Długa 5 / 80-001 Gdańsk", "Gdańsk"},
        {"\t80-001\u00a0Gdańsk\r\n", "80-001 Gdańsk", "Gdańsk"},
        {"", "", ""},
    };
    for (const auto& w : wiersze) {
        // A failed EXPECT_EQ does not stop the loop, so the trace tells which row it came from.
        SCOPED_TRACE(w.adres);
        // Joining turns the list into one string, which checks the number, order and text of the
        // lines at once.
        EXPECT_EQ(pelta::tekst::join(ls::adres_linie(w.adres), " / "), w.linie);
        EXPECT_EQ(ls::miejscowosc(w.adres), w.miasto);
    }
}

// The share of capitals among the letters decides: 7 of 10 rewrites the line, 6 of 10 leaves it
// alone, and a line with only three letters stays even when all are capitals.
TEST(LadnyAdres, ZamieniaTylkoLinieZapisaneWielkimi) {
    EXPECT_EQ(ls::ladny_adres("MALOWNICZA 7"), "Malownicza 7");
    EXPECT_EQ(ls::ladny_adres("ABCDEFGhij"), "Abcdefghij");  // 7 of 10 capitals
    EXPECT_EQ(ls::ladny_adres("ABCDEFghij"), "ABCDEFghij");  // 6 of 10
    EXPECT_EQ(ls::ladny_adres("UL. A 5"), "UL. A 5");        // three letters
    EXPECT_EQ(ls::ladny_adres("ul. Długa 5"), "ul. Długa 5");
    // M and Ü stay as they are, then a new run starts at the first L, which keeps its capital
    // while the rest is lowered. Polish letters do not break a run, as DŁUGA gives "Długa" in the
    // table above.
    EXPECT_EQ(ls::ladny_adres("MÜLLERSTRASSE"), "MÜLlerstrasse");  // Ü ends a run
    EXPECT_EQ(ls::ladny_adres(""), "");
}

TEST(AdresOdbiorcy, OsobaNazwaIAdresBezPustychLinii) {
    EXPECT_EQ(
        ls::adres_odbiorcy("FHU ABC SP. Z O.O.", "Jan Kowalski", "ul. Długa 5, 80-001 Gdańsk"),
        "Jan Kowalski\nFHU ABC sp. z o.o.\nul. Długa 5\n80-001 Gdańsk");
    // An empty person adds no blank line at the top, and an address without a code still gives its
    // own line.
    EXPECT_EQ(ls::adres_odbiorcy("BUDMAR S.A.", "", "Rynek 1"), "Budmar S.A.\nRynek 1");
    EXPECT_EQ(ls::adres_odbiorcy("", "", ""), "");
    // Each line is trimmed, the \r included, and blank ones are dropped before joining, so no
    // doubled comma appears.
    EXPECT_EQ(ls::adres_w_linii("Jan Kowalski\n\n  Budmar  \r\nul. Długa 5"),
              "Jan Kowalski, Budmar, ul. Długa 5");
}

TEST(LadnaNazwa, NazwyRejestruDoDruku) {
    struct Wiersz {
        const char* nazwa;
        const char* wynik;
    };
    // Mostly capital names are rewritten even in four-letter words, so "HURTOWNIA ABCD" gives
    // "Abcd"; in "Piekarnia ZŁOTY KŁOS" only 10 of 18 letters are capitals, so ZŁOTY changes and
    // KŁOS stays. Of numbered or semicolon-separated people only the first remains, and an
    // unpaired quote mark is dropped.
    const Wiersz wiersze[] = {
        {"", ""},
        {"FHU ABC SP. Z O.O.", "FHU ABC sp. z o.o."},
        {"PRZEDSIĘBIORSTWO HANDLOWO USŁUGOWE KOWALSKI SPÓŁKA Z O.O.",
         "Przedsiębiorstwo Handlowo Usługowe Kowalski Spółka z o.o."},
        {"ZIELONY OGRÓD SP. Z O.O. SP.K.", "Zielony Ogród sp. z o.o. sp.k."},
        {"BUDMAR S.A.", "Budmar S.A."},
        {"JAN KOWALSKI", "Jan Kowalski"},
        {"Piotr nowak", "Piotr Nowak"},
        {"piotr nowak", "piotr nowak"},
        {"Anna nowak-kowalska", "Anna nowak-kowalska"},
        {"Anna i nowak", "Anna i Nowak"},
        {"1) Jan Kowalski 2) Anna Nowak", "Jan Kowalski"},
        {"1. Kowalski Jan; Nowak Anna", "Kowalski Jan"},
        {"Firma X. Nowak", "Nowak"},
        {"Wspólnik Spółki Cywilnej BUDMAR Jan Nowak", "Budmar Jan Nowak"},
        {"WSPOLNIK SPOLKI CYWILNEJ BUDMAR", "Budmar"},
        {"KLUB ''ORZEŁ''", "Klub \u201eOrzeł\u201d"},
        {"SKLEP \"POD LIPĄ\" I \"KOT", "Sklep \u201ePod Lipą\u201d i Kot"},
        {"Piekarnia ZŁOTY KŁOS", "Piekarnia Złoty KŁOS"},
        {"HURTOWNIA ABCD", "Hurtownia Abcd"},
        {"ZAKŁAD STOLARSKI I TAPICERSKI", "Zakład Stolarski i Tapicerski"},
        {"SKLEP NA ROGU", "Sklep Na Rogu"},
        {"P.H.U. KOWALSKI", "P.H.U. Kowalski"},
        {"AUTO-SERWIS KOWALSKI", "AUTO-Serwis Kowalski"},
        {"PPHU-ABC", "PPHU-ABC"},
        {"ELEKTRO-MECHANIKA", "Elektro-Mechanika"},
        {"ABCD.EFGH", "Abcd.Efgh"},
        {"MEBLE 2000 R.", "Meble 2000 r."},
        {"ABC", "ABC"},
        {"A B C D", "A B C D"},
        {"SALON (ANNA) FRYZJER", "Salon (Anna) Fryzjer"},
        {"ABCD EFG hij", "Abcd Efg hij"},  // 7 capitals of 10 letters: written in capitals
        {"ABCD EF ghij", "ABCD EF ghij"},  // 6 of 10: short words taken for abbreviations
        {"JAN  KOWALSKI", "Jan Kowalski"},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(ls::ladna_nazwa(w.nazwa), w.wynik);
    }
}

TEST(Imiona, ZbiorMa159ImionMalymiLiterami) {
    // The exact size is pinned, so adding or removing a name means changing this number too.
    EXPECT_EQ(ls::IMIONA().size(), 159u);
    EXPECT_TRUE(ls::IMIONA().count("rober"));
    // Entries are lower case with Polish letters kept, so a word must be lowered the same way
    // before it is looked up.
    EXPECT_TRUE(ls::IMIONA().count("żaneta"));
}

}  // namespace
