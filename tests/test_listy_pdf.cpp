/*
 * Checks the PDF writer from its parts up to whole files: text measuring, line wrapping, the split
 * into body and footer, folding to a one-byte code page, then object layout and page content.
 * Exact sizes, offsets and coordinates are compared, so a changed byte or constant shows here.
 * Most layout tests run without a font, where each character counts as 0.52 of the type size and
 * positions can be worked out by hand. Tests using outside tools skip when a tool or font is
 * absent, and those that set the font directories reset them right after the export.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <regex>
#include <string>

#include "pelta/listy_druk.hpp"
#include "pelta/tekst.hpp"
#include "tests/listy_pomoc.hpp"

using namespace pelta;
using namespace pelta::listy;
using namespace listy_pomoc;

namespace {

// Turns wrapped lines into UTF-8 so that they can be compared with plain literals and read in a
// failure message.
std::vector<std::string> utf8(const std::vector<std::u32string>& l) {
    std::vector<std::string> w;
    for (const auto& x : l) w.push_back(tekst::z_punktow(x));
    return w;
}

json listy_z(std::initializer_list<std::string> tresci) {
    json l = json::array();
    // The size is taken before the letter is added, so ids start at 1.
    for (const auto& t : tresci) l.push_back({{"id", l.size() + 1}, {"tresc", t}});
    return l;
}

// Page content streams of a file written by zloz_pdf, in page order.
std::vector<std::string> strony_pdf(const std::string& plik) {
    std::vector<std::string> w;
    // The pattern wants a dictionary holding nothing but the length, which passes over the
    // compressed font stream with its further keys. The character map of an embedded font does
    // match, and comes before the pages.
    const std::regex r(R"(<< /Length (\d+) >>\nstream\n)");
    for (std::sregex_iterator it(plik.begin(), plik.end(), r), e; it != e; ++it) {
        // The declared length decides where the stream ends, so a wrong length shows up as cut or
        // surplus text in the comparisons.
        w.push_back(plik.substr(it->position() + it->length(), std::stoul((*it)[1])));
    }
    return w;
}

// Numbered lines without a final line feed: linia(53) runs from "wiersz 0" to "wiersz 52".
std::string linia(int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += (i ? "\n" : "") + std::string("wiersz ") + std::to_string(i);
    return t;
}

}  // namespace

TEST(Miarka, MierzyZCzcionkaIBez) {
    const Ttf t(font());
    const Miarka bez(nullptr), z(&t);
    // Without a font the width is characters times 0.52 times size: 3 * 0.52 * 10.5 = 16.38.
    EXPECT_DOUBLE_EQ(bez.szer(U"abc", 10.5), 16.38);
    EXPECT_EQ(bez.szer(U"", 10.5), 0.0);
    EXPECT_EQ(z.szer(U"", 10.5), 0.0);
    // With a font the advances are added in font units and then scaled: two letters of 1139 units
    // make 2278, times 10 / 2048.
    EXPECT_EQ(z.szer(U"aa", 10), 2278 * 10.0 / 2048);
    EXPECT_EQ(z.szer(U"žž", 10), 2 * 1000 * 10.0 / 2048);  // glyph 0
    // The measure counts the characters it is given, so the euro sign is one here, although
    // folding for the built-in font turns it into three letters. Folding has to come before
    // measuring.
    EXPECT_EQ(bez.szer(U"€", 10), 5.2);
}

TEST(Zawijanie, LamieNaPojedynczychSpacjach) {
    // One unit per character whatever the type size, so the widths in the table are plain
    // character counts.
    const Miara punkt = [](std::u32string_view t, double) { return double(t.size()); };
    struct {
        std::u32string tekst;
        double szer;
        std::vector<std::string> linie;
    } przypadki[] = {
        {U"", 10, {""}},
        {U"    ", 10, {""}},
        {U"aaaaa bbbb", 10, {"aaaaa bbbb"}},
        {U"aaaaa bbbbb", 10, {"aaaaa", "bbbbb"}},
        {U"abcdefgh ij", 3, {"abcdefgh", "ij"}},
        {U"ij abcdefgh", 3, {"ij", "abcdefgh"}},
        {U"  a", 10, {"a"}},
        {U"a  b", 10, {"a  b"}},
        {U"aaaa\tbbbb cc", 5, {"aaaa\tbbbb", "cc"}},
        {U"aaa  bbb", 4, {"aaa ", "bbb"}},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(tekst::z_punktow(p.tekst));
        EXPECT_EQ(utf8(zawin(p.tekst, p.szer, 1, punkt)), p.linie);
    }
}

TEST(Tresc, DzieliNaKorpusIStopke) {
    using P = std::pair<std::string, std::string>;
    struct {
        const char* nazwa;
        std::string we;
        P wy;
    } przypadki[] = {
        {"pusta", "", {"", ""}},
        {"CR LF", "Body\r\n\r\n--\r\nFooter", {"Body", "Footer"}},
        {"LF na końcach", "\n\nBody\n\n--\nFooter\n\n", {"Body", "Footer"}},
        {"jeden LF", "Body\n--\nFooter", {"Body\n--\nFooter", ""}},
        {"nic po kreskach", "Body\n\n--\n", {"Body\n\n--", ""}},
        {"drugi separator", "A\n\n--\nB\n\n--\nC", {"A", "B\n\n--\nC"}},
        {"spacje zostają", "  A \n\n--\n B ", {"  A ", " B "}},
        // A lone CR ends a line as the gateway reads it, and what the browser draws as nothing
        // is not printed.
        {"samo CR", "Tel. 0301\r234567\r\rx\r--\rF", {"Tel. 0301\n234567\n\nx\n--\nF", ""}},
        {"CR przed stopką", "A\r\r--\rF", {"A", "F"}},
        {"U+0000 i U+FFFC", std::string("0301\uFFFC23") + '\0' + "4567", {"0301234567", ""}},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        EXPECT_EQ(podziel_tresc(p.we), p.wy);
    }
}

TEST(Tresc, SkladaDoStronyKodowej1252) {
    EXPECT_EQ(tekst::z_punktow(bez_ogonkow(U"Zażółć gęślą jaźń ĄĆĘŁŃÓŚŹŻ")),
              "Zazolc gesla jazn ACELNOSZZ");
    // The sharp s and the euro sign exist in code page 1252 and are spelled out all the same.
    // Below, the quotes, the dash and é pass through, while č and the unassigned U+0081 become
    // question marks.
    EXPECT_EQ(tekst::z_punktow(bez_ogonkow(U"Straße 5 €")), "Strasse 5 EUR");
    EXPECT_EQ(tekst::z_punktow(bez_ogonkow(U"č „x” – é\u0081")), "? „x” – é?");
}

TEST(Pdf, PustaStronaBezCzcionkiBajtWBajt) {
    const std::string p = zloz_pdf({""}, nullptr, {});
    ASSERT_EQ(p.size(), 582u);
    // The cross-reference table stores byte offsets, so each object must begin exactly where the
    // table will say. The last one starts at 350 and takes 49 bytes, which puts the table at 399.
    for (auto [obiekt, offset] : {std::pair{1, 15}, {2, 64}, {3, 121}, {4, 218}, {5, 350}}) {
        EXPECT_EQ(p.substr(offset, 8), std::to_string(obiekt) + " 0 obj\n");
    }
    EXPECT_NE(p.find("/Length 0 >>\nstream\n\nendstream"), std::string::npos);
    EXPECT_NE(p.find("startxref\n399\n"), std::string::npos);
    EXPECT_NE(p.find("xref\n0 6\n"), std::string::npos);
    EXPECT_NE(p.find("/Size 6 "), std::string::npos);

    // The content for "abc" is 49 bytes long and its length takes one digit more than 0, so size
    // and table offset both grow by 50: 582 to 632 and 399 to 449.
    const PlikPdf abc = pdf(listy_z({"abc"}), std::nullopt);
    EXPECT_EQ(abc.dane.size(), 632u);
    EXPECT_NE(abc.dane.find("startxref\n449\n"), std::string::npos);
    EXPECT_EQ(strony_pdf(abc.dane),
              std::vector<std::string>{"BT /F1 10.5 Tf 0 g 62.00 767.39 Td <616263> Tj ET"});
    EXPECT_EQ(abc.ostrzezenie, std::string(OSTRZEZENIE_CZCIONKI));
}

TEST(Pdf, UkladaListyNaStronach) {
    // A file needs at least one page, so an empty list still gives one, with nothing on it.
    const PlikPdf pusty = pdf(json::array(), std::nullopt);
    EXPECT_EQ(pusty.strony, 1);
    EXPECT_EQ(strony_pdf(pusty.dane), std::vector<std::string>{""});

    const PlikPdf dwa = pdf(listy_z({"a", "b"}), std::nullopt);
    EXPECT_EQ(dwa.strony, 2);
    // The second letter starts on a new page at the same height as the first.
    for (const auto& s : strony_pdf(dwa.dane)) EXPECT_NE(s.find(" 62.00 767.39 Td "), s.npos);

    // A page holds 52 body lines, which is 51 line feeds in its stream. The 53rd, "wiersz 52",
    // opens the second page, written below as the hex codes of its characters.
    const PlikPdf dlugi = pdf(listy_z({linia(53) + "\n\n--\nstopka"}), std::nullopt);
    ASSERT_EQ(dlugi.strony, 2);
    const auto s = strony_pdf(dlugi.dane);
    EXPECT_EQ(std::count(s[0].begin(), s[0].end(), '\n'), 51);
    EXPECT_EQ(s[1].substr(0, s[1].find('\n')),
              "BT /F1 10.5 Tf 0 g 62.00 767.39 Td <77696572737A203532> Tj ET");
    // After one body line (13.86) the gap (20.56): the footer's top at 777.89 - 34.42.
    EXPECT_NE(s[1].find("BT /F1 8 Tf 0.35 g 62.00 735.47 Td "), std::string::npos);

    // A footer too long for the rest of its page runs on to the next one just as the body does.
    std::string stopki = "x\n\n--\n";
    for (int i = 0; i < 70; ++i) stopki += "s\n";
    EXPECT_EQ(pdf(listy_z({stopki}), std::nullopt).strony, 2);
}

// Only the place-and-date line stands against the right margin: the first line after the sender
// block and the blank line under it, or the first line when the sender block is empty, and only
// when it ends in a date. Any other line ending in a date stays at the left margin.
TEST(Pdf, DoPrawejTylkoLiniaMiejscaIDaty) {
    // The x of every line drawn on the first page, in order.
    const auto x_linii = [](const std::string& t) {
        const std::string s = strony_pdf(pdf(listy_z({t}), std::nullopt).dane)[0];
        std::vector<std::string> x;
        // The x coordinate comes straight after the grey operator. Text is drawn as hex digits, so
        // it cannot contain this mark and add a false line.
        for (std::size_t i = s.find(" g "); i != std::string::npos; i = s.find(" g ", i + 1))
            x.push_back(s.substr(i + 3, s.find(' ', i + 3) - i - 3));
        return x;
    };
    const auto prawo = [](std::size_t znaki) {
        char b[32];
        // The right edge less the width of the text without a font. For the 18 characters of
        // "Gdańsk, 12.03.2025" that is 533.28 - 18 * 5.46 = 435.00.
        std::snprintf(b, sizeof b, "%.2f", 533.28 - znaki * 0.52 * 10.5);
        return std::string(b);
    };
    const std::string L = "62.00";
    const struct {
        std::string tresc;
        std::vector<std::string> x;
    } przypadki[] = {
        {"Firma\nul. A 1\n\nGdańsk, 12.03.2025\n\nOdbiorca", {L, L, prawo(18), L}},
        {"\n\nGdańsk, 12.03.2025\n\nOdbiorca", {prawo(18), L}},
        {"\r\n\r\nGdańsk, 12.03.2025\r\n\r\nOdbiorca", {prawo(18), L}},
        {"Firma\n\n12/3/2025   \n\nOdbiorca", {L, prawo(12), L}},
        {"Firma\n\n12-03-2025", {L, L}},
        {"Gdańsk, 12.03.2025\n\nOdbiorca", {L, L}},
        {"x\nx\nGdańsk, 12.03.2025", {L, L, L}},
        {"Firma\n\nGdańsk\n\nOdbiorca 12.03.2025\n\nBetreff: Termin 12.03.2025", {L, L, L, L}},
        {"Firma\n\nDatum 12.03.2025\n\nText\n12.03.2025\n\n1.1.2026", {L, prawo(16), L, L, L}},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(tekst::repr_str(p.tresc));
        EXPECT_EQ(x_linii(p.tresc), p.x);
    }
    // A date line too long for one line is set against the margin in every piece.
    const auto dlugi = x_linii("Firma\n\n" + std::string(60, 'a') + " " + std::string(60, 'b') +
                               " 12.03.2025\n\nOdbiorca");
    // The checks below index four lines, so the test has to stop here when there are fewer.
    ASSERT_EQ(dlugi.size(), 4u);
    EXPECT_EQ(dlugi[1], prawo(60));
    EXPECT_EQ(dlugi[2], prawo(71));
    EXPECT_EQ(dlugi[3], L);
}

TEST(Pdf, CzcionkaSzerokosciIMapaZnakow) {
    const Ttf t(font(2000));
    // Widths 1000 + 10 * id: glyph 0 -> 500, 'A' (36) -> 680, space (3) -> 515, ą (98) -> 990.
    const std::string p = zloz_pdf({"", "", ""}, &t, {U' ', 0xA0, U'A', U'ą', U'ž', 0x1F600});
    // Page objects take every second number from 8, the last number in use is 13, and the size
    // entry is one more because object 0 counts too.
    EXPECT_NE(p.find("/Kids [8 0 R 10 0 R 12 0 R] /Count 3"), std::string::npos);
    EXPECT_NE(p.find("/Size 14 "), std::string::npos);
    EXPECT_NE(p.find("/W [0 [500] 3 [515] 36 [680] 98 [990]]"), std::string::npos);
    EXPECT_NE(p.find("/Ascent 950 /Descent -242 "), std::string::npos);
    // The space and U+00A0 share glyph 3, and the map keeps the higher code. The two characters
    // the font lacks fall on glyph 0 and get no pair, which leaves three of the six.
    EXPECT_NE(p.find("\n3 beginbfchar\n<0003> <00A0>\n<0024> <0041>\n<0062> <0105>\nendbfchar"),
              std::string::npos);
    EXPECT_NE(p.find("/Length1 " + std::to_string(t.dane().size()) + " /Filter /FlateDecode"),
              std::string::npos);

    // Half-even rounding of width and metrics at em 2000.
    const Ttf r(sfnt({{"head", head(2000)},
                      {"hhea", hhea(1811, -423, 2)},
                      {"hmtx", hmtx({1113, 1115})},
                      {"cmap", cmap({{3, 1, format4({{0x41, 0x41, -0x40, 0}})}})}}));
    const std::string q = zloz_pdf({""}, &r, {U'A'});
    EXPECT_NE(q.find("/W [0 [556] 1 [558]]"), std::string::npos);
    EXPECT_NE(q.find("/Ascent 906 /Descent -212 "), std::string::npos);
    // With no characters in use the map still has its block, with a count of zero.
    EXPECT_NE(zloz_pdf({""}, &r, {}).find("\n0 beginbfchar\n\nendbfchar"), std::string::npos);
    // Without a font the writer refuses a letter outside its code page. It does no folding itself;
    // pdf() has done that before it passes the pages on.
    EXPECT_THROW(zloz_pdf({"\xC4\x85"}, nullptr, {}), std::invalid_argument);
}

TEST(Pdf, ZCzcionkaZnakiJakoNumeryGlifow) {
    Katalog k;
    zapisz(k / "f.ttf", font());
    const PlikPdf p = pdf(listy_z({"Aą\n\n--\nž"}), k / "f.ttf");
    EXPECT_EQ(p.ostrzezenie, std::nullopt);
    const auto s = strony_pdf(p.dane);
    ASSERT_EQ(s.size(), 2u);  // the character map first, then the page
    // Glyph numbers are two bytes each: 36 is 0024 and 98 is 0062. The letter missing from the
    // font is drawn as glyph 0, and that alone raises no warning.
    EXPECT_NE(s[1].find("<00240062> Tj ET"), std::string::npos);
    EXPECT_NE(s[1].find("BT /F1 8 Tf 0.35 g 62.00 "), std::string::npos);
    EXPECT_NE(s[1].find("<0000> Tj ET"), std::string::npos);

    // A font cut short is treated like a missing one: the letter is still printed, folded to plain
    // a, and the warning tells the caller.
    zapisz(k / "zla.ttf", font().substr(0, 100));
    const PlikPdf zla = pdf(listy_z({"ą"}), k / "zla.ttf");
    EXPECT_EQ(zla.ostrzezenie, std::string(OSTRZEZENIE_CZCIONKI));
    EXPECT_NE(strony_pdf(zla.dane)[0].find("<61>"), std::string::npos);
    EXPECT_EQ(pdf(listy_z({"ą"}), k / "brak.ttf").ostrzezenie, std::string(OSTRZEZENIE_CZCIONKI));
}

// Three letters with Polish letters through the outside PDF tools: the file checks, each page
// gives its letter's text back in order, and the font is embedded.
TEST(PdfNarzedzia, TrzyListyCzytaneNarzedziamiPdf) {
    if (!jest_program("qpdf") || !jest_program("pdftotext") || !jest_program("pdffonts")) {
        GTEST_SKIP() << "brak qpdf lub poppler-utils";
    }
    if (!std::filesystem::exists(DEJAVU)) GTEST_SKIP() << "brak " << DEJAVU;
    _ustaw_katalogi_czcionek(
        std::vector<std::filesystem::path>{"/usr/share/fonts/truetype/dejavu"});
    const json l =
        listy_z({"Gdańsk, 12.03.2025\n\nZażółć gęślą jaźń\n\n--\nStopka RODO pierwsza",
                 "Łódź, 1/2/2025\n\nŹdźbło żółwia: 5 €", "Kraków\n\nSzanowni Państwo, ćma śpi."});
    const Eksport e = eksport("pdf", l);
    // The directories are reset before the first check, so a failing assertion cannot leave this
    // setting to later tests.
    _ustaw_katalogi_czcionek(std::nullopt);
    EXPECT_EQ(e.ostrzezenie, std::nullopt);
    Katalog k;
    zapisz(k / "l.pdf", e.dane);
    const std::string plik = (k / "l.pdf").string();
    EXPECT_EQ(uruchom("qpdf --check '" + plik + "' >/dev/null 2>&1").kod, 0);
    const Wynik fonty = uruchom("pdffonts '" + plik + "'");
    EXPECT_NE(fonty.wyjscie.find("ValmoArial"), std::string::npos) << fonty.wyjscie;
    EXPECT_NE(fonty.wyjscie.find("CID TrueType"), std::string::npos) << fonty.wyjscie;
    // The middle column says that the font is not a subset: the whole font file is in the PDF.
    EXPECT_NE(fonty.wyjscie.find("yes no  yes"), std::string::npos) << fonty.wyjscie;  // emb, uni
    struct {
        int strona;
        std::vector<std::string> teksty;
    } strony[] = {
        {1, {"Gdańsk, 12.03.2025", "Zażółć gęślą jaźń", "Stopka RODO pierwsza"}},
        {2, {"Łódź, 1/2/2025", "Źdźbło żółwia: 5 €"}},
        {3, {"Kraków", "Szanowni Państwo, ćma śpi."}},
    };
    for (const auto& s : strony) {
        SCOPED_TRACE(s.strona);
        const std::string n = std::to_string(s.strona);
        const Wynik t = uruchom("pdftotext -f " + n + " -l " + n + " '" + plik + "' -");
        ASSERT_EQ(t.kod, 0);
        std::size_t od = 0;
        for (const auto& x : s.teksty) {
            // Each search starts behind the previous match, so the texts must appear in this order
            // and not merely somewhere on the page.
            const std::size_t i = t.wyjscie.find(x, od);
            EXPECT_NE(i, std::string::npos) << x << " w: " << t.wyjscie;
            if (i != std::string::npos) od = i + x.size();
        }
    }
}

// Ten letters with more than a hundred distinct characters: the character map comes in blocks
// of at most 100 pairs, and Ghostscript as well as poppler read each letter's text back.
TEST(PdfNarzedzia, PonadStoZnakowWBlokachPoStoCzytaneGhostscriptem) {
    if (!jest_program("qpdf") || !jest_program("pdftotext") || !jest_program("pdffonts") ||
        !jest_program("gs")) {
        GTEST_SKIP() << "brak qpdf, poppler-utils lub ghostscript";
    }
    if (!std::filesystem::exists(DEJAVU)) GTEST_SKIP() << "brak " << DEJAVU;
    const std::vector<std::string> teksty = {
        "Zażółć gęślą jaźń",    "ZAŻÓŁĆ GĘŚLĄ JAŹŃ",   "abcdefghijklm nopqrstuvwxyz",
        "ABCDEFGHIJKLM",        "NOPQRSTUVWXYZ",       "0123456789 !?()[]{}#%&*+=",
        "αβγδεζηθικλμνξοπρστ",  "абвгдежзийклмнопрст", "ÄÖÜß äöü éèêë ñ ç åæø",
        "€ § ° ± « » ¿ ¡ © ® ¶"};
    json l = json::array();
    for (const auto& t : teksty) l.push_back({{"id", l.size() + 1}, {"tresc", "Kraków\n\n" + t}});
    _ustaw_katalogi_czcionek(
        std::vector<std::filesystem::path>{"/usr/share/fonts/truetype/dejavu"});
    const Eksport e = eksport("pdf", l);
    _ustaw_katalogi_czcionek(std::nullopt);
    ASSERT_EQ(e.ostrzezenie, std::nullopt);

    // With a font embedded the character map is the first matching stream. The check for a warning
    // above makes sure that there is a font.
    const std::string mapa = strony_pdf(e.dane).at(0);
    // The dot does not match a line feed in this regex dialect, hence the class of all characters.
    // The lazy repeat stops at the first end mark, so two blocks are not read as one.
    const std::regex blok(R"((\d+) beginbfchar\n([\s\S]*?)\nendbfchar)");
    std::size_t bloki = 0, par = 0;
    for (std::sregex_iterator it(mapa.begin(), mapa.end(), blok), k; it != k; ++it, ++bloki) {
        const std::size_t n = std::stoul((*it)[1]);
        const std::string pary = (*it)[2];
        EXPECT_LE(n, 100u);
        // Pairs are separated by line feeds, so their number is one more than the line feeds,
        // except in an empty block.
        EXPECT_EQ(n, pary.empty() ? 0 : std::count(pary.begin(), pary.end(), '\n') + 1);
        par += n;
    }
    EXPECT_GT(par, 100u);
    // Division rounded up: 101 pairs need (101 + 99) / 100 = 2 blocks, and 200 pairs still need no
    // more than 2.
    EXPECT_EQ(bloki, (par + 99) / 100);

    Katalog k;
    zapisz(k / "l.pdf", e.dane);
    const std::string plik = (k / "l.pdf").string();
    EXPECT_EQ(uruchom("qpdf --check '" + plik + "' >/dev/null 2>&1").kod, 0);
    const Wynik fonty = uruchom("pdffonts '" + plik + "'");
    EXPECT_NE(fonty.wyjscie.find("yes no  yes"), std::string::npos) << fonty.wyjscie;
    // The readers place words by their positions, so white space is left out of the comparison.
    auto bez_odstepow = [](std::string t) {
        std::erase_if(t, [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; });
        return t;
    };
    for (std::size_t i = 0; i < teksty.size(); ++i) {
        SCOPED_TRACE(teksty[i]);
        const std::string n = std::to_string(i + 1);
        // Each letter fills one page, so page i + 1 is read alone and text from a neighbouring
        // page cannot satisfy the check.
        const Wynik gs =
            uruchom("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=txtwrite -dFirstPage=" + n +
                    " -dLastPage=" + n + " -o - '" + plik + "'");
        ASSERT_EQ(gs.kod, 0);
        EXPECT_NE(bez_odstepow(gs.wyjscie).find(bez_odstepow("Kraków" + teksty[i])),
                  std::string::npos)
            << gs.wyjscie;
        const Wynik p = uruchom("pdftotext -f " + n + " -l " + n + " '" + plik + "' -");
        EXPECT_NE(bez_odstepow(p.wyjscie).find(bez_odstepow("Kraków" + teksty[i])),
                  std::string::npos)
            << p.wyjscie;
    }
}

TEST(PdfNarzedzia, BezCzcionkiWbudowanaIOstrzezenie) {
    if (!jest_program("qpdf") || !jest_program("pdftotext") || !jest_program("pdffonts")) {
        GTEST_SKIP() << "brak qpdf lub poppler-utils";
    }
    _ustaw_katalogi_czcionek(std::vector<std::filesystem::path>{});
    const Eksport e = eksport("pdf", listy_z({"Zażółć gęślą jaźń, 5 €"}));
    _ustaw_katalogi_czcionek(std::nullopt);
    EXPECT_EQ(e.ostrzezenie, std::string(OSTRZEZENIE_CZCIONKI));
    Katalog k;
    zapisz(k / "l.pdf", e.dane);
    const std::string plik = (k / "l.pdf").string();
    EXPECT_EQ(uruchom("qpdf --check '" + plik + "' >/dev/null 2>&1").kod, 0);
    const Wynik fonty = uruchom("pdffonts '" + plik + "'");
    EXPECT_NE(fonty.wyjscie.find("Helvetica"), std::string::npos) << fonty.wyjscie;
    // The built-in font is neither embedded nor given a character map, so readers get the text by
    // its plain character codes, which is why the folded spelling is expected below.
    EXPECT_NE(fonty.wyjscie.find("no  no"), std::string::npos) << fonty.wyjscie;
    EXPECT_NE(uruchom("pdftotext '" + plik + "' -").wyjscie.find("Zazolc gesla jazn, 5 EUR"),
              std::string::npos);
}

TEST(Pdf, OsadzonaCzcionkaRozpakowujeSieDoPliku) {
    for (const std::string& dane : {font(), czytaj(DEJAVU)}) {
        // The synthetic font is checked on every machine; the system font is left out when reading
        // it gives nothing.
        if (dane.empty()) continue;
        SCOPED_TRACE(dane.size());
        const Ttf t(dane);
        const std::string p = zloz_pdf({""}, &t, {});
        const std::string znacznik = " /Filter /FlateDecode >>\nstream\n";
        const std::size_t od = p.find(znacznik) + znacznik.size();
        // The searched text is 19 characters long, so the number starts right behind it, and the
        // conversion stops at the first character that is no digit.
        const std::size_t dlugosc = std::stoul(p.substr(p.find("6 0 obj\n<< /Length ") + 19));
        // The end mark must follow at the declared length, which proves the length right before it
        // is used for unpacking.
        ASSERT_EQ(p.compare(od + dlugosc, 10, "\nendstream"), 0);
        std::string wynik(dane.size(), '\0');
        // On entry this is the room in the buffer, on return the bytes written. The buffer is
        // exactly as large as the font, so a longer result would fail as an error.
        uLongf n = wynik.size();
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(wynik.data()), &n,
                             reinterpret_cast<const Bytef*>(p.data() + od), dlugosc),
                  Z_OK);
        EXPECT_EQ(n, dane.size());
        // Comparing inside the condition keeps a failure from printing the whole binary font.
        EXPECT_TRUE(wynik == dane);
        // The first byte of a zlib header, which FlateDecode streams need; raw deflate data would
        // lack it.
        EXPECT_EQ(static_cast<unsigned char>(p[od]), 0x78u);
    }
}
