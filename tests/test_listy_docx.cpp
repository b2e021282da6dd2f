/*
 * Checks the printable exports of letters by their output. Bytes from docx() go through a Python
 * reader that prints JSON, and the tests then search the document XML for exact markup, so even a
 * changed attribute order in the writer breaks them. CSV text is compared byte for byte and also
 * read back as rows. The last test goes through eksport, which picks the writer by format name; it
 * sets the font directories, a state that outlives the call, and so must reset them afterwards.
 */
#include <gtest/gtest.h>

#include <string>

#include "pelta/listy_druk.hpp"
#include "pelta/tekst.hpp"
#include "tests/listy_pomoc.hpp"

using namespace pelta;
using namespace pelta::listy;
using namespace listy_pomoc;

namespace {

// Letters with the text alone: name, address and id are absent, so the writer has to manage with
// this one key.
json listy_z(std::initializer_list<std::string> tresci) {
    json l = json::array();
    for (const auto& t : tresci) l.push_back({{"tresc", t}});
    return l;
}

// The JSON that the Python reader prints for a written file.
json czytaj_plik(const std::string& polecenie, const std::string& dane, const char* rozszerzenie) {
    const Wynik w = czytaj_wydruk(polecenie, dane, rozszerzenie);
    EXPECT_EQ(w.kod, 0) << w.wyjscie;
    // Output that does not parse becomes a null value, so the caller's comparison fails instead of
    // an empty result being dereferenced.
    auto j = tekst::loads(w.wyjscie);
    return j ? *j : json();
}

// The reader hands the document part back as one JSON string. Another kind of answer becomes an
// empty string, on which the searches for markup fail without throwing.
std::string xml(const json& l) {
    const json d = czytaj_plik("dokument", docx(l), "docx");
    return d.is_string() ? d.get<std::string>() : "";
}

// Counts matches that do not overlap, since the search resumes after the whole match. The text
// sought must not be empty: the position would then stand still and the loop would not end.
std::size_t ile(const std::string& s, const std::string& co) {
    std::size_t n = 0;
    for (auto i = s.find(co); i != std::string::npos; i = s.find(co, i + co.size())) ++n;
    return n;
}

// The break is a paragraph of its own, so it also counts as one "<w:p>" and as one entry in a list
// of paragraphs.
constexpr const char* PODZIAL = R"(<w:p><w:r><w:br w:type="page"/></w:r></w:p>)";
constexpr const char* PRAWO = R"(<w:jc w:val="right"/>)";

bool python_docx() { return uruchom("/usr/bin/python3 -c 'import docx' 2>/dev/null").kod == 0; }

}  // namespace

TEST(Docx, PakietTrzechSpakowanychCzlonkow) {
    // Whole arrays are compared, so the order of the members in the package matters as well as
    // their names.
    const json c = czytaj_plik("czlonki", docx(json::array()), "docx");
    EXPECT_EQ(c, json::parse(R"([["[Content_Types].xml", 8], ["_rels/.rels", 8],
                                 ["word/document.xml", 8]])"));
    const std::string d = xml(json::array());
    EXPECT_TRUE(tekst::zaczyna(d, R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"));
    // The section properties follow the opening of the body directly: with no letters there is not
    // a single paragraph, yet page size and margins are still written.
    EXPECT_TRUE(tekst::konczy(d, R"(<w:body><w:sectPr><w:pgSz w:w="11906" w:h="16838"/>)"
                                 R"(<w:pgMar w:top="1134" w:right="1247" w:bottom="1134" )"
                                 R"(w:left="1247" w:header="708" w:footer="708" w:gutter="0"/>)"
                                 R"(</w:sectPr></w:body></w:document>)"));
}

TEST(Docx, PodzialyStronMiedzyListami) {
    // Breaks stand between letters, so n letters give n - 1 of them: none for one, two for three.
    // An empty letter keeps its break, which holds the later letters on their own pages.
    EXPECT_EQ(ile(xml(listy_z({"a"})), PODZIAL), 0u);
    const std::string trzy = xml(listy_z({"a", "b", "c"}));
    EXPECT_EQ(ile(trzy, PODZIAL), 2u);
    EXPECT_LT(trzy.find(PODZIAL), trzy.find(">b<"));
    EXPECT_EQ(ile(xml(listy_z({"a", "", "c"})), PODZIAL), 2u);
    // An empty first letter adds no paragraph.
    EXPECT_EQ(ile(xml(listy_z({"", "b"})), "<w:p>"), 2u);  // the break and b
}

TEST(Docx, DataWJednolinijkowymBlokuDoPrawej) {
    struct {
        const char* blok;
        bool prawo;
    } przypadki[] = {
        {"Gdańsk, 12.03.2025", true},    {"12/3/2025", true},
        {"Gdańsk, 12.03.2025   ", true}, {"Gdańsk, 12.03.25", false},
        {"Gdańsk\n12.03.2025", false},   {"12.03.2025 r. w Gdańsku", false},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.blok);
        // The title in front makes the tested block the second one, the place where a date line
        // may go right. The cases then vary one thing each: trailing spaces are ignored, while a
        // two-digit year, a second line in the block or words after the date keep it left.
        const std::string d = xml(listy_z({std::string("Tytuł\n\n") + p.blok}));
        EXPECT_EQ(ile(d, PRAWO), p.prawo ? 1u : 0u);
    }
    // Only the block where the letter composer puts the place-and-date line: after the sender
    // block, or first when the sender block is empty; never further down or in the footer.
    const struct {
        const char* tresc;
        std::size_t prawo;
    } miejsca[] = {
        {"\n\nGdańsk, 12.03.2025\n\nOdbiorca", 1},
        {"Gdańsk, 12.03.2025\n\nOdbiorca", 0},
        {"Tytuł\n\nGdańsk\n\nOdbiorca 12.03.2025\n\nBetreff: Termin 12.03.2025", 0},
        {"x\n\n12.03.2025\n\nakapit\n\n12.03.2025", 1},
        {"x\n\n--\n12.03.2025", 0},
    };
    for (const auto& m : miejsca) {
        SCOPED_TRACE(m.tresc);
        EXPECT_EQ(ile(xml(listy_z({m.tresc})), PRAWO), m.prawo);
    }
    // Thirty-one blocks come before this date, so even a lone date at the very end of a long
    // letter stays left.
    std::string daleko = "x";
    for (int i = 0; i < 30; ++i) daleko += "\n\nakapit";
    EXPECT_EQ(ile(xml(listy_z({daleko + "\n\n12.03.2025"})), PRAWO), 0u);
}

TEST(Docx, AkapityLinieIStopka) {
    // The line holding two spaces counts as blank and ends the first paragraph, so a, b and c
    // share one paragraph and d starts another.
    const std::string d =
        xml(listy_z({"a\nb\nc\n  \nd & <e> \"f\" 'g'\n\n--\nstopka 1\n\nstopka 2"}));
    // Sizes in this markup are half-points: 21 is 10.5 pt for the body, and 16 below is 8 pt for
    // the footer.
    const std::string tresc_rpr =
        R"(<w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:cs="Arial"/><w:sz w:val="21"/></w:rPr>)";
    const std::string stopka_rpr =
        R"(<w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:cs="Arial"/>)"
        R"(<w:color w:val="595959"/><w:sz w:val="16"/></w:rPr>)";
    const std::string akapit = R"(<w:p><w:pPr><w:spacing w:after="120"/></w:pPr>)";
    // A line inside a paragraph is a run of its own, and the break opens the run of the following
    // line. The first run therefore has none, and no break is left hanging at the end of the
    // paragraph.
    EXPECT_NE(
        d.find(akapit + "<w:r>" + tresc_rpr + R"(<w:t xml:space="preserve">a</w:t></w:r>)" +
               "<w:r>" + tresc_rpr + R"(<w:br/><w:t xml:space="preserve">b</w:t></w:r>)" + "<w:r>" +
               tresc_rpr + R"(<w:br/><w:t xml:space="preserve">c</w:t></w:r></w:p>)"),
        std::string::npos);
    // Quotes need no escaping in element text and stay as they are; the ampersand and angle
    // brackets are escaped.
    EXPECT_NE(d.find(R"(>d &amp; &lt;e&gt; "f" 'g'</w:t>)"), std::string::npos);
    const std::string sp = R"(<w:p><w:pPr><w:spacing w:after="40"/></w:pPr><w:r>)" + stopka_rpr;
    // In the footer each line is a paragraph, the dashes included, and the blank line between the
    // two footer lines is dropped.
    EXPECT_NE(d.find(sp + R"(<w:t xml:space="preserve">--</w:t></w:r></w:p>)" + sp +
                     R"(<w:t xml:space="preserve">stopka 1</w:t></w:r></w:p>)" + sp +
                     R"(<w:t xml:space="preserve">stopka 2</w:t></w:r></w:p>)"),
              std::string::npos);
    EXPECT_EQ(ile(xml(listy_z({"bez stopki"})), ">--<"), 0u);
    EXPECT_EQ(xml(listy_z({"a\r\n\r\nb\r\n\r\n--\r\nc"})), xml(listy_z({"a\n\nb\n\n--\nc"})));
}

TEST(Docx, ZnakiSpozaXmlPominiete) {
    // The literal is cut after each hex escape because the next letter, such as b, is itself a hex
    // digit and would be read as part of the escape. The three bytes before d are U+FFFE, which
    // XML does not allow; the tab is allowed and stays.
    const std::string d =
        xml(listy_z({std::string("a\x01"
                                 "b\x1f"
                                 "c\xEF\xBF\xBE"
                                 "d\tę")}));
    EXPECT_NE(d.find(">abcd\tę<"), std::string::npos);
}

// The document as word processors read it: LibreOffice converts it, python-docx reads back
// every paragraph with its alignment, size and grey.
TEST(DocxNarzedzia, CzytanyPrzezEdytoryTekstu) {
    if (!python_docx()) GTEST_SKIP() << "brak python3-docx";
    const json l = listy_z({"\n\nGdańsk, 12.03.2025\n\nZażółć gęślą jaźń\ndruga linia\n\n--\nRODO",
                            "\n\nŁódź, 1/2/2025\n\nŹdźbło & <żółw>"});
    const std::string dane = docx(l);
    const json a = czytaj_plik("akapity", dane, "docx");
    ASSERT_TRUE(a.is_array()) << a.dump();
    std::vector<std::string> teksty;
    for (const auto& x : a) teksty.push_back(x["tekst"]);
    // The entry "\n" at index 4 is the paragraph with the page break. It shifts the second letter,
    // so its date line is at index 5 below.
    EXPECT_EQ(teksty,
              (std::vector<std::string>{"Gdańsk, 12.03.2025", "Zażółć gęślą jaźń\ndruga linia",
                                        "--", "RODO", "\n", "Łódź, 1/2/2025", "Źdźbło & <żółw>"}))
        << a.dump();
    EXPECT_TRUE(a[0]["prawo"].get<bool>());
    EXPECT_FALSE(a[1]["prawo"].get<bool>());
    EXPECT_EQ(a[1]["rozmiar"], 10.5);
    EXPECT_EQ(a[1]["czcionka"], "Arial");
    EXPECT_EQ(a[3]["rozmiar"], 8.0);
    EXPECT_TRUE(a[3]["szary"].get<bool>());
    EXPECT_TRUE(a[5]["prawo"].get<bool>());

    // The checks above have already run at this point; a missing converter skips just the PDF
    // part.
    if (!jest_program("soffice")) GTEST_SKIP() << "brak soffice";
    Katalog k;
    zapisz(k / "listy.docx", dane);
    // A profile inside the test's own directory keeps the conversion apart from the user's
    // settings and from an office instance already running.
    const std::string profil = "file://" + (k / "profil").string();
    const Wynik w =
        uruchom("cd '" + k.sciezka().string() + "' && soffice -env:UserInstallation=" + profil +
                " --headless --convert-to pdf listy.docx >/dev/null 2>&1");
    ASSERT_EQ(w.kod, 0);
    ASSERT_TRUE(std::filesystem::exists(k / "listy.pdf"));
    const Wynik t = uruchom("pdftotext '" + (k / "listy.pdf").string() + "' -");
    EXPECT_NE(t.wyjscie.find("Zażółć gęślą jaźń"), std::string::npos) << t.wyjscie;
    EXPECT_NE(t.wyjscie.find("Źdźbło & <żółw>"), std::string::npos) << t.wyjscie;
    // The pipeline returns grep's exit code, so 0 means the page count is exactly 2, one page for
    // each letter.
    EXPECT_EQ(uruchom("pdfinfo '" + (k / "listy.pdf").string() + "' | grep -q '^Pages: *2$'").kod,
              0);
}

TEST(Csv, KomorkiStrzezoneIZacytowane) {
    struct {
        json we;
        std::string wy;
    } przypadki[] = {
        {nullptr, ""},   {"", ""},       {0, ""},       {false, ""},          {"=1+2", "'=1+2"},
        {"+48", "'+48"}, {"-x", "'-x"},  {"@a", "'@a"}, {"\tA", "'\tA"},      {"\rA", "'\rA"},
        {"\nA", "'\nA"}, {"a=b", "a=b"}, {12, "12"},    {"Zażółć", "Zażółć"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.we.dump());
        EXPECT_EQ(komorka_csv(p.we), p.wy);
    }
    // Bytes that are not UTF-8: one U+FFFD for each maximal bad sequence, so the file is UTF-8.
    const std::pair<std::string, std::string> bez_utf8[] = {{"a\xFF!", "a\uFFFD!"},
                                                            {"\xC5", "\uFFFD"},
                                                            {"\xE2\x82!", "\uFFFD!"},
                                                            {"\xC0\xAF", "\uFFFD\uFFFD"},
                                                            {"=\xFF", "'=\uFFFD"}};
    for (const auto& [we, wy] : bez_utf8) {
        SCOPED_TRACE(wy);
        EXPECT_EQ(komorka_csv(we), wy);
    }
    // C5 81 is a whole letter, but the second C5 lacks its continuation byte. Only that byte is
    // replaced; the semicolon after it survives and makes the field need quotes. The missing
    // address leaves an empty field between two semicolons.
    const std::string zly = "Firma \xC5\x81\xC5;\n";
    const std::string plik = csv_drukarni(json::array({{{"nazwa", zly}, {"tresc", zly}}}));
    EXPECT_TRUE(tekst::poprawny_utf8(plik));
    EXPECT_EQ(plik,
              "\xEF\xBB\xBFnazwa;adres;tresc\r\n\"Firma Ł\uFFFD;\n\";;\"Firma Ł\uFFFD;\n\"\r\n");
    EXPECT_EQ(csv_drukarni(json::array()), "\xEF\xBB\xBFnazwa;adres;tresc\r\n");
    // Rows end in CR LF, while a line feed inside a quoted address stays a bare LF.
    EXPECT_EQ(csv_drukarni(json::parse(R"([{"adres": "ul. A 1\n00-001 B", "tresc": "x"}])")),
              "\xEF\xBB\xBFnazwa;adres;tresc\r\n;\"ul. A 1\n00-001 B\";x\r\n");
}

TEST(Csv, CzytanyPrzezModulCsv) {
    const json l = json::parse(R"J([
        {"id": 1, "nazwa": "=HYPERLINK(\"x\")", "adres": "ul. Długa 1\n80-001 Gdańsk",
         "tresc": "Dzień dobry;\n\n--\nRODO"},
        {"nazwa": "Firma \"Ala\"; sp. z o.o.", "adres": "\tTab", "tresc": "\nZ nowej linii"},
        {"nazwa": "@SUM(A1)", "adres": "-1", "tresc": "+48 123"}])J");
    const json w = czytaj_plik("csv", csv_drukarni(l), "csv");
    // Quotes and line breaks come back as they went in, but the added apostrophes remain part of
    // the data. The id is not exported.
    EXPECT_EQ(w, json::parse(R"J([
        ["nazwa", "adres", "tresc"],
        ["'=HYPERLINK(\"x\")", "ul. Długa 1\n80-001 Gdańsk", "Dzień dobry;\n\n--\nRODO"],
        ["Firma \"Ala\"; sp. z o.o.", "'\tTab", "'\nZ nowej linii"],
        ["'@SUM(A1)", "'-1", "'+48 123"]])J"));
}

TEST(Eksport, FormatyIOstrzezenieTylkoZPdf) {
    // Names match exactly: upper case, a leading dot and an empty name are all refused with the
    // same message.
    for (const char* zly : {"PDF", ".pdf", "", "txt"}) {
        SCOPED_TRACE(zly);
        try {
            eksport(zly, json::array());
            ADD_FAILURE();
        } catch (const ValueError& e) {
            EXPECT_STREQ(e.what(), "format: pdf, docx albo csv");
        }
    }
    const Eksport c = eksport("csv", json::array());
    EXPECT_EQ(c.mime, "text/csv; charset=utf-8");
    EXPECT_EQ(c.rozszerzenie, "csv");
    EXPECT_EQ(c.ostrzezenie, std::nullopt);
    const Eksport d = eksport("docx", json::array());
    EXPECT_EQ(d.mime, "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    EXPECT_EQ(d.rozszerzenie, "docx");
    EXPECT_EQ(d.ostrzezenie, std::nullopt);
    // With an empty list of directories no font is found even on a machine that has some, so the
    // warning is certain. The reset follows at once, before the checks.
    _ustaw_katalogi_czcionek(std::vector<std::filesystem::path>{});
    const Eksport p = eksport("pdf", json::array());
    _ustaw_katalogi_czcionek(std::nullopt);
    EXPECT_EQ(p.mime, "application/pdf");
    EXPECT_EQ(p.rozszerzenie, "pdf");
    EXPECT_EQ(p.ostrzezenie, std::string(OSTRZEZENIE_CZCIONKI));
    EXPECT_TRUE(tekst::zaczyna(p.dane, "%PDF-1.4\n"));
}
