/*
 * Checks the font reader against fonts assembled in memory, then the search for a font file on
 * disk. A format 4 or format 12 subtable goes into a cmap, the cmap into an sfnt file beside the
 * metric tables, and the bytes into Ttf, which parses them in its constructor. So a bad font shows
 * up as BladCzcionki on construction, while a good one is queried for glyphs, widths and metrics.
 * One test reads an installed font instead and is skipped without it. The last two tests cover
 * which folder and file name win.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "pelta/listy_druk.hpp"
#include "tests/listy_pomoc.hpp"

using namespace pelta;
using namespace pelta::listy;
using namespace listy_pomoc;

namespace {

// The other tables agree with each other, hmtx holding as many widths as hhea declares, so a
// refusal can only come from the cmap passed in.
std::string z_cmap(const std::string& tablica, std::uint16_t metryki = 100) {
    return sfnt({{"head", head(2048)},
                 {"hhea", hhea(1901, -483, metryki)},
                 {"hmtx", hmtx(std::vector<std::uint16_t>(metryki == 0 ? 1 : metryki, 500))},
                 {"cmap", tablica}});
}

// An empty result means the font loaded; exceptions other than BladCzcionki pass through and fail
// the test.
std::string blad_czcionki(const std::string& dane) {
    try {
        Ttf t(dane);
    } catch (const BladCzcionki& e) {
        return e.what();
    }
    return "";
}

}  // namespace

TEST(Ttf, WybieraPodtabliceUnicodeWedlugKatalogu) {
    const std::string bmp = format4({{0x41, 0x41, 1, 0}, {0xFFFF, 0xFFFF, 1, 0}});   // A -> 0x42
    const std::string bmp2 = format4({{0x41, 0x41, 2, 0}, {0xFFFF, 0xFFFF, 1, 0}});  // A -> 0x43
    const std::string pelny = format12({{0x41, 0x41, 7}});
    struct {
        const char* nazwa;
        std::vector<Kodowanie> katalog;
        std::uint32_t glif_a;
    } przypadki[] = {
        {"(3,1) f4, potem (3,10) f12", {{3, 1, bmp}, {3, 10, pelny}}, 7},
        {"(0,3) przed (3,1)", {{0, 3, bmp2}, {3, 1, bmp}}, 0x43},
        {"(1,0) pominięte", {{1, 0, bmp2}, {3, 1, bmp}}, 0x42},
        {"(0,4) pierwszy pełny wygrywa", {{0, 4, pelny}, {3, 10, bmp}}, 7},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        EXPECT_EQ(Ttf(z_cmap(cmap(p.katalog))).glif(U'A'), p.glif_a);
    }
    // A cmap holding only a (1,0) subtable counts as having no Unicode mapping, even though that
    // subtable is well formed.
    EXPECT_EQ(blad_czcionki(z_cmap(cmap({{1, 0, bmp}}))), "brak tablicy cmap Unicode");
    std::string f6;
    be16(f6, 6);
    // The zero padding keeps the two format bytes in front, so the reader gets far enough to name
    // the format it refuses.
    f6.resize(12, '\0');
    EXPECT_EQ(blad_czcionki(z_cmap(cmap({{3, 1, f6}}))), "nieobsługiwany format cmap 6");
}

TEST(Ttf, CzytaFormat4ZDeltaIZakresem) {
    // Segment 2 reads glyphIdArray: 'x' -> 40 + 5, 'y' -> 0 (absent), through idRangeOffset.
    const std::vector<Segment> seg{
        {0x20, 0x7E, -29, 0}, {0x0A, 0x0A, -29, 0}, {0x100, 0x101, 5, 0}, {0xFFFF, 0xFFFF, 1, 0}};
    std::string t = format4(seg, {40, 0});
    // idRangeOffset of segment 2 points at glyphIdArray[0]: (4 - 2) * 2 bytes to the array.
    const std::size_t zakres = 14 + 2 * 4 + 2 + 2 * 4 * 2;
    t[zakres + 2 * 2] = 0;
    t[zakres + 2 * 2 + 1] = static_cast<char>((4 - 2) * 2);
    const Ttf f(z_cmap(cmap({{3, 1, t}})));
    EXPECT_EQ(f.glif(U'A'), 36u);
    // Deltas wrap modulo 65536: 10 - 29 = -19, which becomes 65517.
    EXPECT_EQ(f.glif(U'\n'), 65517u);
    EXPECT_EQ(f.glif(0x100), 45u);
    // A zero in glyphIdArray means no glyph, so the delta of 5 must not be added to it.
    EXPECT_EQ(f.glif(0x101), 0u);
    EXPECT_EQ(f.glif(0xFFFF), 0u);
    EXPECT_EQ(f.glif(U'ą'), 0u);
    // Only characters with a nonzero glyph count: 95 from 0x20 to 0x7E, the newline and 0x100.
    // 0x101 and 0xFFFF map to 0 and stay out.
    EXPECT_EQ(f.liczba_znakow(), 95u + 1 + 1);
}

TEST(Ttf, CzytaFormat12IOgraniczaPunktyIGlify) {
    const Ttf f(z_cmap(cmap({{3, 10,
                              format12({{0x41, 0x43, 10},
                                        {0x42, 0x42, 99},
                                        {0x1F600, 0x1F601, 200},
                                        {0x10FFFE, 0x7FFFFFFF, 300},
                                        {0x50, 0x51, 0xFFFF}})}})));
    EXPECT_EQ(f.glif(U'A'), 10u);
    EXPECT_EQ(f.glif(U'B'), 99u);  // the later group overwrites
    EXPECT_EQ(f.glif(U'C'), 12u);
    EXPECT_EQ(f.glif(0x1F601), 201u);
    // The group claims to run to 0x7FFFFFFF, but code points stop at 0x10FFFF, its second one,
    // hence 300 + 1.
    EXPECT_EQ(f.glif(0x10FFFF), 301u);
    EXPECT_EQ(f.glif(U'P'), 0xFFFFu);
    EXPECT_EQ(f.glif(U'Q'), 0u);  // glyph id 65536 cannot be drawn
}

TEST(Ttf, CzytaKatalogTablicISzerokosci) {
    std::string f = sfnt({{"head", head(1000)},
                          {"head", head(2000)},
                          {"OS/2", "xx"},
                          {"cvt ", "yy"},
                          {"hhea", hhea(1811, -423, 3)},
                          {"hmtx", hmtx({100, 200, 300})},
                          {"cmap", cmap({{3, 1, format4({{0xFFFF, 0xFFFF, 1, 0}})}})}});
    const Ttf t(f);
    EXPECT_EQ(t.em(), 2000);  // the later record of a tag stays
    // Tags are four raw bytes, so a slash or a trailing space belongs to the key.
    EXPECT_EQ(t.tab().count("OS/2"), 1u);
    EXPECT_EQ(t.tab().count("cvt "), 1u);
    EXPECT_EQ(t.ascent(), 1811);
    EXPECT_EQ(t.descent(), -423);
    EXPECT_EQ(t.szerokosc_glifu(1), 200u);
    EXPECT_EQ(t.szerokosc_glifu(2), 300u);
    // Glyphs past the last metric take the last width, as the format prescribes for monospaced
    // tails.
    EXPECT_EQ(t.szerokosc_glifu(70000), 300u);
}

// Each row spoils one thing in an otherwise loadable font, so the refusal can be traced to that
// row's name.
TEST(Ttf, OdrzucaCzcionkeBezMetrykIWielkosciEm) {
    const std::string tab = cmap({{3, 1, format4({{0x41, 0x41, 1, 0}})}});
    struct {
        const char* nazwa;
        std::string dane;
    } przypadki[] = {
        {"bez hmtx", sfnt({{"head", head(2048)}, {"hhea", hhea(1, -1, 1)}, {"cmap", tab}})},
        {"zero metryk", sfnt({{"head", head(2048)},
                              {"hhea", hhea(1, -1, 0)},
                              {"hmtx", hmtx({500})},
                              {"cmap", tab}})},
        {"em 0",
         sfnt({{"head", head(0)}, {"hhea", hhea(1, -1, 1)}, {"hmtx", hmtx({500})}, {"cmap", tab}})},
        {"hmtx krótsza niż metryki", sfnt({{"head", head(2048)},
                                           {"hhea", hhea(1, -1, 3)},
                                           {"hmtx", hmtx({500, 500})},
                                           {"cmap", tab}})},
        {"bez head", sfnt({{"hhea", hhea(1, -1, 1)}, {"hmtx", hmtx({500})}, {"cmap", tab}})},
        {"bez cmap", sfnt({{"head", head(2048)}, {"hhea", hhea(1, -1, 1)}, {"hmtx", hmtx({5})}})},
        // More groups claimed than the table holds.
        {"liczba grup",
         [] {
             std::string g = format12({{0x41, 0x41, 1}});
             // Byte 12 is the high byte of the big-endian group count, so 1 becomes 0x7F000001.
             g[12] = 0x7F;
             return z_cmap(cmap({{3, 10, g}}));
         }()},
        // Groups claiming every code point many times over.
        {"nadmiar znaków",
         z_cmap(cmap({{3, 10, format12({{0, 0x10FFFF, 1}, {0, 0x10FFFF, 1}, {0, 0x10FFFF, 1}})}}))},
        {"segmenty poza tablicą",
         [] {
             std::string s = format4({{0x41, 0x41, 1, 0}});
             // Byte 6 is the high byte of the doubled segment count, so 2 becomes 0x7F02.
             s[6] = 0x7F;
             return z_cmap(cmap({{3, 1, s}}));
         }()},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        EXPECT_THROW(Ttf{p.dane}, BladCzcionki);
    }
}

TEST(Ttf, UcietyPlikZawszeDajeBlad) {
    const std::string caly = font();
    // The whole font must load first, or the loop below would pass for the wrong reason. The
    // braces matter: Ttf(caly) as a statement would declare a variable named caly.
    ASSERT_NO_THROW(Ttf{caly});
    // The last bytes are the closing 0xFFFF segment's reads; every shorter cut leaves a field
    // outside the file.
    for (std::size_t n = 0; n < caly.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_THROW(Ttf(caly.substr(0, n)), BladCzcionki);
    }
}

TEST(Ttf, CzytaPrawdziwaCzcionke) {
    const std::string d = czytaj(DEJAVU);
    if (d.empty()) GTEST_SKIP() << "brak " << DEJAVU;
    const Ttf t(d);
    EXPECT_EQ(t.em(), 2048);
    EXPECT_NE(t.glif(U'A'), 0u);
    EXPECT_NE(t.glif(U'ą'), 0u);
    // Rules out a mapping that folds the accented letter onto its base letter.
    EXPECT_NE(t.glif(U'ą'), t.glif(U'a'));
    EXPECT_EQ(t.szerokosc_glifu(t.glif(U'a')), 1255u);
    EXPECT_GT(t.liczba_znakow(), 3000u);
}

TEST(Czcionki, SzukaKatalogamiPotemNazwami) {
    Katalog k;
    const auto win = k / "win";
    const auto dejavu = k / "dejavu";
    std::filesystem::create_directories(win);
    std::filesystem::create_directories(dejavu);
    EXPECT_EQ(znajdz_czcionke({win, dejavu}), std::nullopt);

    // The folder and the file written next differ only in case, so this test needs a
    // case-sensitive file system.
    std::filesystem::create_directories(dejavu / "arial.ttf");  // a folder does not count
    EXPECT_EQ(znajdz_czcionke({win, dejavu}), std::nullopt);
    zapisz(dejavu / "Arial.ttf", "x");
    EXPECT_EQ(znajdz_czcionke({win, dejavu}), dejavu / "Arial.ttf");
    zapisz(win / "DejaVuSans.ttf", "x");
    // Folder order outranks name order: a match in the first folder beats Arial.ttf in the second.
    EXPECT_EQ(znajdz_czcionke({win, dejavu}), win / "DejaVuSans.ttf");
    zapisz(win / "LiberationSans-Regular.ttf", "x");
    zapisz(win / "arial.ttf", "x");
    // Within one folder the name list decides, and arial.ttf comes before both other names
    // present.
    EXPECT_EQ(znajdz_czcionke({win, dejavu}), win / "arial.ttf");
}

TEST(Czcionki, PierwszyKatalogZWindir) {
    EXPECT_EQ(katalogi_czcionek(std::string("/opt/win")).front(), "/opt/win/Fonts");
    EXPECT_EQ(katalogi_czcionek(std::string("")).front(), "Fonts");
    // Without a value no Fonts entry is put in front, so the list starts with the fixed folders.
    const auto bez = katalogi_czcionek(std::nullopt);
    EXPECT_EQ(bez.front(), "/usr/share/fonts/truetype/dejavu");
    // An assertion that stops the test, since the indexing below needs all five entries.
    ASSERT_EQ(bez.size(), 5u);
    EXPECT_EQ(bez[2], "/usr/share/fonts/truetype/liberation");
    EXPECT_EQ(bez[4], "/System/Library/Fonts/Supplemental");
}
