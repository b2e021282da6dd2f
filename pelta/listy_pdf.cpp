// Text measure and wrapping, the body and footer of a letter, and the PDF of the letters:
// layout on A4 pages and the file with its embedded font.
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <future>
#include <stdexcept>
#include <unordered_map>

#include "pelta/listy_druk.hpp"
#include "pelta/pliki.hpp"
#include "pelta/tekst.hpp"
#include "pelta/wyrazenia.hpp"

namespace pelta::listy {

namespace {

constexpr double LEWY = 62.0;
constexpr double PRAWY = 62.0;
constexpr double GORA = 64.0;
constexpr double DOL = 56.0;
// 595.28 - 62 - 62 = 471.28 points, the width that body and footer are both wrapped to.
constexpr double SZER_TEKSTU = A4_SZEROKOSC - LEWY - PRAWY;
// uloz writes the two sizes into the page as the literals 10.5 and 8, while measuring goes by
// these constants; change both places together or lines are wrapped for another size than they are
// drawn in.
constexpr double ROZMIAR_TRESCI = 10.5;
constexpr double ROZMIAR_STOPKI = 8;
constexpr double INTERLINIA = 1.32;

// Windows-1252 bytes 0x80..0x9F; 0 where the code page defines nothing.
constexpr char32_t CP1252_80[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The byte of a code point in Windows-1252, or none.
std::optional<unsigned char> cp1252(char32_t c) {
    // These ranges have the same number in Unicode and in the code page. Code points 0x80 to 0x9F
    // do not, and since the table holds none of them they end as none.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
    for (int i = 0; i < 32; ++i) {
        // The position in the table gives the byte: U+201E stands at index 4, so it becomes 0x84.
        if (CP1252_80[i] != 0 && CP1252_80[i] == c) return static_cast<unsigned char>(0x80 + i);
    }
    return std::nullopt;
}

constexpr const char HEX[] = "0123456789ABCDEF";

// Appends exactly four digits, so only the low 16 bits of v survive; 0x41 gives "0041". Glyph ids
// are stored in 16 bits, and the character map leaves out code points that would not fit.
void dopisz_hex4(std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) s += HEX[(v >> (4 * i)) & 0xF];
}

// std::to_chars ignores the locale, so the separator is the point that PDF syntax needs: 62 gives
// "62.00".
void dopisz_dwa_miejsca(std::string& s, double v) {
    char b[64];
    const auto w = std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, 2);
    s.append(b, w.ptr);
}

// round() of a float: the nearest whole number, halves to the even one.
long long zaokraglij(double v) { return static_cast<long long>(std::nearbyint(v)); }

// The wrap asks its measure for the width of "line, blank, piece". Any measure can be asked for
// the whole candidate; the font measure adds the piece's units to the line's instead, which
// gives the same numbers, since its widths are integer sums turned into points at the end.
struct MiaraKandydata {
    const Miara& f;
    double rozmiar;
    double kandydat(const std::u32string& linia, std::u32string_view kawalek) {
        std::u32string k = linia;
        k += U' ';
        k += kawalek;
        return f(k, rozmiar);
    }
    // This measure keeps no state; the two empty hooks let _zawin drive both measures with the
    // same calls.
    void nowa(std::u32string_view) {}
    void dolacz(bool, std::u32string_view) {}
};

// Keeps the current line's width as a running sum, so each piece is measured once instead of the
// whole line again. It relies on the call order in _zawin: kandydat first, then nowa or dolacz for
// the same piece.
struct MiaraSumy {
    const Miarka& m;
    double rozmiar;
    // Initialised from m, so m has to stay declared above it.
    std::uint64_t odstep = m.jednostki(U" ");
    std::uint64_t linia = 0;
    // Units of the piece last given to kandydat, reused by nowa and dolacz.
    std::uint64_t ostatni = 0;
    double kandydat(const std::u32string&, std::u32string_view kawalek) {
        ostatni = m.jednostki(kawalek);
        return m.punkty(linia + odstep + ostatni, rozmiar);
    }
    void nowa(std::u32string_view) { linia = ostatni; }
    void dolacz(bool pusta, std::u32string_view kawalek) {
        // For an empty line _zawin skips kandydat, so ostatni still belongs to an earlier piece
        // and this one has to be measured here.
        linia = pusta ? m.jednostki(kawalek) : linia + odstep + ostatni;
    }
};

// Takes the text piece by piece between blanks and keeps adding to biezaca until the next piece
// would pass szer. With 5.2 points a character and a width of 30, "ab cd ef" gives "ab cd" (26
// points) and "ef", since all three would take 41.6. Two blanks in a row yield an empty piece,
// which keeps the spacing inside a line; blanks at the start of a line are dropped.
template <class M>
std::vector<std::u32string> _zawin(std::u32string_view tekst, double szer, M miara) {
    std::vector<std::u32string> linie;
    std::u32string biezaca;
    std::size_t od = 0;
    while (true) {
        const std::size_t sp = tekst.find(U' ', od);
        const std::u32string_view kawalek =
            tekst.substr(od, sp == std::u32string_view::npos ? std::u32string_view::npos : sp - od);
        // The test for an empty line comes first, so a word wider than szer is accepted on its own
        // line and no empty line is pushed before it.
        if (!biezaca.empty() && miara.kandydat(biezaca, kawalek) > szer) {
            linie.push_back(std::move(biezaca));
            // biezaca was moved from just above, so it must be assigned anew before it is read
            // again.
            biezaca = std::u32string(kawalek);
            miara.nowa(kawalek);
        } else {
            const bool pusta = biezaca.empty();
            if (!pusta) biezaca += U' ';
            biezaca += kawalek;
            miara.dolacz(pusta, kawalek);
        }
        // Checked only after the last piece has been placed. If the text ends in a blank, od
        // equals its length and the final round handles an empty piece.
        if (sp == std::u32string_view::npos) break;
        od = sp + 1;
    }
    // Runs for empty text too, which therefore gives one empty line.
    linie.push_back(std::move(biezaca));
    return linie;
}

// One line ready to be placed. elementy fills it by position, so the order of the fields matters.
struct Element {
    std::u32string tekst;
    bool stopka = false;  // size 8 in grey, else size 10.5 in black
    // Extra points left below the line, on top of the line spacing.
    double po = 0;
    bool prawo = false;
    // The grey is chosen by this flag alone; stopka sets only the size.
    bool szary = false;
    double rozmiar() const { return stopka ? ROZMIAR_STOPKI : ROZMIAR_TRESCI; }
};

const wyrazenia::Wzorzec& data_linia() {
    // Compiled once, on first use; the language makes this initialisation thread-safe.
    static const wyrazenia::Wzorzec w(DATA_LINIA);
    return w;
}

// One call's layout state: the font, the pages made so far and the characters drawn.
class Sklad {
  public:
    // One flag for each possible Unicode code point, 0x110000 in all; without a font the table
    // stays empty because nothing is recorded.
    explicit Sklad(const Ttf* ttf)
        : ttf_(ttf), miarka_(ttf), widziane_(ttf != nullptr ? 0x110000 : 0, false) {}

    // Each call adds at least one page and never continues an earlier one, which is what starts
    // every letter on a new page.
    void list(const std::string& tresc) { uloz(elementy(tresc)); }
    std::vector<std::string>& strony() { return strony_; }
    // Complete only after the last call of list. The set puts the code points in ascending order,
    // and obiekty_czcionki builds the character map in that order.
    std::set<char32_t> uzyte() const { return {nowe_.begin(), nowe_.end()}; }

  private:
    // Turns a letter into lines in drawing order: the wrapped body, a spacer, then the wrapped
    // footer.
    std::vector<Element> elementy(const std::string& tresc) const {
        const auto [korpus, stopka] = podziel_tresc(tresc);
        std::vector<Element> e;
        const auto data = linia_daty(tresc, korpus);
        for (const std::string_view l : linie(korpus)) {
            std::u32string p = tekst::na_punkty(l);
            if (pusta(p)) {
                // A blank body line draws nothing but takes 10.5 * 1.32 + 6 = 19.86 points.
                e.push_back({U"", false, 6, false, false});
            } else {
                // The lines are views into korpus, so comparing start addresses finds the date
                // line by its offset, even if the same text occurs again. If it wraps, all its
                // parts go flush right.
                const bool prawo = data && l.data() == korpus.data() + *data;
                for (auto& k : zawin(p, SZER_TEKSTU, ROZMIAR_TRESCI, miarka_)) {
                    e.push_back({std::move(k), false, 0, prawo, false});
                }
            }
        }
        if (!stopka.empty()) {
            // An empty spacer of 8 * 1.32 + 10 = 20.56 points sets the footer off from the body.
            e.push_back({U"", true, 10, false, false});
            for (const std::string_view l : linie(stopka)) {
                std::u32string p = tekst::na_punkty(l);
                if (pusta(p)) {
                    e.push_back({U"", true, 0, false, true});
                    continue;
                }
                for (auto& k : zawin(p, SZER_TEKSTU, ROZMIAR_STOPKI, miarka_)) {
                    e.push_back({std::move(k), true, 0, false, true});
                }
            }
        }
        return e;
    }

    // The text cut at every line feed, blank lines kept.
    static std::vector<std::string_view> linie(std::string_view t) {
        // The views point into the caller's text, which must outlive them. "a\n\nb" gives "a", ""
        // and "b"; empty text gives one empty view.
        std::vector<std::string_view> w;
        for (std::size_t od = 0;;) {
            const std::size_t lf = t.find('\n', od);
            w.push_back(t.substr(od, lf == std::string_view::npos ? lf : lf - od));
            if (lf == std::string_view::npos) return w;
            od = lf + 1;
        }
    }
    static bool pusta(std::u32string_view p) {
        for (char32_t c : p) {
            if (!tekst::bialy(c)) return false;
        }
        return true;
    }

    // Places the lines from the top down; y is the upper edge of the next line.
    void uloz(const std::vector<Element>& elementy) {
        const double gora = A4_WYSOKOSC - GORA;
        std::string zawartosc;
        double y = gora;
        for (const auto& el : elementy) {
            const double r = el.rozmiar();
            // The whole line step must fit above DOL, the gap in po not counted. For plain body
            // lines of 13.86 points, 721.89 points of height hold 52, and the 53rd opens a new
            // page.
            if (y - r * INTERLINIA < DOL) {
                strony_.push_back(std::move(zawartosc));
                // The string was moved from; clearing it brings it back to a known empty state for
                // the next page.
                zawartosc.clear();
                y = gora;
            }
            if (!el.tekst.empty()) {
                // A flush-right line ends at 533.28, so one 100 points wide starts at x = 433.28.
                const double x = el.prawo ? A4_SZEROKOSC - PRAWY - miarka_.szer(el.tekst, r) : LEWY;
                if (!zawartosc.empty()) zawartosc += '\n';
                // F1 is the name under which _zloz_pdf lists the font in each page's resources;
                // the two must agree.
                zawartosc += "BT /F1 ";
                zawartosc += el.stopka ? "8" : "10.5";
                // The fill colour outlasts the text object, so each line sets its own; otherwise
                // body text after a grey line would be grey as well.
                zawartosc += el.szary ? " Tf 0.35 g " : " Tf 0 g ";
                dopisz_dwa_miejsca(zawartosc, x);
                zawartosc += ' ';
                // Td takes the baseline, one font size below the upper edge: 777.89 - 10.5 =
                // 767.39 for the first body line.
                dopisz_dwa_miejsca(zawartosc, y - r);
                zawartosc += " Td ";
                tekst_pdf(zawartosc, el.tekst);
                zawartosc += " Tj ET";
            }
            y -= r * INTERLINIA + el.po;
        }
        // Pushed even when nothing was drawn, so an empty letter still gets its page.
        strony_.push_back(std::move(zawartosc));
    }

    // The hexadecimal string operand of one line: glyph ids with the font, else the folded
    // text's Windows-1252 bytes.
    void tekst_pdf(std::string& cel, std::u32string_view t) {
        // Hexadecimal digits keep the page text ASCII, as _zloz_pdf demands. With the font each
        // character takes four digits, matching the two-byte codes of Identity-H; the built-in
        // font takes two digits a byte.
        cel += '<';
        if (ttf_ != nullptr) {
            for (char32_t c : t) {
                // Records each code point once, on its first appearance; the size test keeps a
                // value beyond Unicode from indexing past the table.
                if (c < widziane_.size() && !widziane_[c]) {
                    widziane_[c] = true;
                    nowe_.push_back(c);
                }
                dopisz_hex4(cel, ttf_->glif(c));
            }
        } else {
            for (char32_t c : bez_ogonkow(t)) {
                const unsigned char b = cp1252(c).value_or('?');
                cel += HEX[b >> 4];
                cel += HEX[b & 0xF];
            }
        }
        cel += '>';
    }

    // Not owned: the font must outlive this object, and miarka_ points to the same one.
    const Ttf* ttf_;
    Miarka miarka_;
    std::vector<std::string> strony_;
    // Code points drawn with the font; a table, since every character of every letter is set.
    std::vector<bool> widziane_;
    // The code points marked in widziane_, listed so that uzyte need not scan the whole table.
    std::vector<char32_t> nowe_;
};

// The caller passes the dictionary opened but not closed, with a Length equal to the size of dane;
// the line feed before endstream is not part of that length.
void dopisz_strumien(std::string& o, std::string_view slownik_bez_konca, std::string_view dane) {
    o += slownik_bez_konca;
    o += " >>\nstream\n";
    o += dane;
    o += "\nendstream";
}

// Pieces of the font compressed side by side; each is primed with the 32 KiB before it, as one
// stream would see them, so the file is hardly larger than with a single pass.
constexpr std::size_t KAWALEK = 128 * 1024;
// Equals the largest window of deflate, so a longer dictionary would bring nothing.
constexpr std::size_t OKNO = 32 * 1024;

// Raw deflate of dane[od, od + ile) at level 9; the last piece closes the stream, the others end
// on a byte boundary with a sync flush so that the pieces join.
std::string deflate_kawalek(const std::string& dane, std::size_t od, std::size_t ile,
                            bool ostatni) {
    z_stream z{};
    // Negative window bits ask for raw deflate without header or checksum; with them the pieces
    // could not be joined into one stream.
    if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("zlib: deflateInit2");
    }
    // The single deflate call below has to fit its whole output here; the extra bytes leave room
    // for the marker of a sync flush.
    std::string w(deflateBound(&z, ile) + 16, '\0');
    int kod = Z_OK;
    if (od > 0) {
        const std::size_t p = od > OKNO ? od - OKNO : 0;
        // The dictionary must be set before the first deflate call. For the second piece, od =
        // 131072, it is the 32768 bytes from 98304 on.
        kod = deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(dane.data() + p),
                                   static_cast<uInt>(od - p));
    }
    if (kod == Z_OK) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dane.data() + od));
        z.avail_in = static_cast<uInt>(ile);
        z.next_out = reinterpret_cast<Bytef*>(w.data());
        z.avail_out = static_cast<uInt>(w.size());
        kod = deflate(&z, ostatni ? Z_FINISH : Z_SYNC_FLUSH);
    }
    w.resize(z.total_out);
    deflateEnd(&z);
    // Z_FINISH has to report the end of the stream and a sync flush plain success; input left over
    // would mean a truncated font. zlib's state is already released, so throwing here does not
    // leak it.
    if (kod != (ostatni ? Z_STREAM_END : Z_OK) || z.avail_in != 0) {
        throw std::runtime_error("zlib: deflate " + std::to_string(kod));
    }
    return w;
}

// The whole file as one zlib stream at level 9: header, deflate data, Adler-32.
std::string spakuj(const std::string& dane) {
    // Rounds up: 300000 bytes make three pieces, of 131072, 131072 and 37856. Empty data still
    // gets one piece, since something must close the stream.
    const std::size_t n = std::max<std::size_t>(1, (dane.size() + KAWALEK - 1) / KAWALEK);
    std::vector<std::future<std::string>> czesci;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t od = i * KAWALEK;
        const std::size_t ile = std::min(KAWALEK, dane.size() - std::min(od, dane.size()));
        // The tasks hold dane by reference, so it must stay unchanged until they end. If one
        // fails, the destructors of the remaining futures wait for their tasks before the
        // exception leaves.
        czesci.push_back(
            std::async(std::launch::async, deflate_kawalek, std::cref(dane), od, ile, i + 1 == n));
    }
    std::string w = "\x78\xDA";
    // Joined in file order, whichever piece finishes first.
    for (auto& c : czesci) w += c.get();
    const uLong a = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(dane.data()),
                            static_cast<uInt>(dane.size()));
    // The zlib format stores the checksum of the uncompressed data with the highest byte first.
    for (int i = 3; i >= 0; --i) w += static_cast<char>((a >> (8 * i)) & 0xFF);
    return w;
}

// Objects 3 to 7 of the embedded font: the composite font, its descendant, the descriptor,
// the font file and the map back to characters.
void obiekty_czcionki(std::vector<std::string>& obiekty, const Ttf& ttf,
                      const std::set<char32_t>& uzyte, const std::string& z) {
    const double em = ttf.em();
    // Glyph 0 is listed from the start, so the missing-character glyph has its width even if
    // nothing drawn needs it. Characters that share a glyph give one entry.
    std::set<std::uint32_t> gidy{0};
    for (char32_t c : uzyte) gidy.insert(ttf.glif(c));
    std::string szer;
    for (std::uint32_t g : gidy) {
        if (!szer.empty()) szer += ' ';
        // PDF wants widths in thousandths of an em: 1139 units in a font of 2048 to the em give
        // 556.
        szer += std::to_string(g) + " [" +
                std::to_string(zaokraglij(ttf.szerokosc_glifu(g) * 1000.0 / em)) + "]";
    }
    // The objects refer to each other by fixed numbers, so they must be pushed in this order,
    // right after the catalog and the page tree.
    obiekty.push_back(
        "<< /Type /Font /Subtype /Type0 /BaseFont /ValmoArial /Encoding /Identity-H "
        "/DescendantFonts [4 0 R] /ToUnicode 7 0 R >>");
    // The identity mapping makes the codes in the page text the glyph ids themselves; DW applies
    // to glyphs missing from W.
    obiekty.push_back(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ValmoArial /CIDSystemInfo << "
        "/Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 5 0 R "
        "/CIDToGIDMap /Identity /DW 556 /W [" +
        szer + "] >>");
    obiekty.push_back(
        "<< /Type /FontDescriptor /FontName /ValmoArial /Flags 32 /FontBBox [-200 -250 1200 "
        "950] /ItalicAngle 0 /Ascent " +
        std::to_string(zaokraglij(ttf.ascent() * 1000.0 / em)) + " /Descent " +
        std::to_string(zaokraglij(ttf.descent() * 1000.0 / em)) +
        " /CapHeight 716 /StemV 80 /FontFile2 6 0 R >>");
    std::string plik;
    // Length is the compressed size, Length1 the size of the font file once unpacked.
    dopisz_strumien(plik,
                    "<< /Length " + std::to_string(z.size()) + " /Length1 " +
                        std::to_string(ttf.dane().size()) + " /Filter /FlateDecode",
                    z);
    obiekty.push_back(std::move(plik));

    std::vector<std::pair<std::uint32_t, char32_t>> mapa;
    std::unordered_map<std::uint32_t, std::size_t> miejsce;
    for (char32_t c : uzyte) {
        const std::uint32_t g = ttf.glif(c);
        // The missing-character glyph stands for no particular character, and a code point past
        // U+FFFF does not fit the four digits written below.
        if (g == 0 || c >= 0x10000) continue;
        auto [it, nowy] = miejsce.try_emplace(g, mapa.size());
        if (nowy) {
            mapa.emplace_back(g, c);
        } else {
            // When several code points share a glyph the highest one wins, since uzyte is
            // ascending. If blank and U+00A0 are both drawn with one glyph, it maps back to
            // U+00A0.
            mapa[it->second].second = c;
        }
    }
    std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CIDSystemInfo << "
        "/Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def /CMapName /Adobe-Identity-UCS "
        "def /CMapType 2 def 1 begincodespacerange <0000> <FFFF> endcodespacerange\n";
    // A block holds at most 100 pairs; readers drop or garble the pairs of a longer one.
    constexpr std::size_t BLOK = 100;
    std::size_t od = 0;
    // 250 pairs give blocks of 100, 100 and 50; with no pairs the loop still runs once and writes
    // a block of 0.
    do {
        const std::size_t ile = std::min(BLOK, mapa.size() - od);
        cmap += std::to_string(ile) + " beginbfchar\n";
        for (std::size_t i = od; i < od + ile; ++i) {
            if (i > od) cmap += '\n';
            cmap += '<';
            dopisz_hex4(cmap, mapa[i].first);
            cmap += "> <";
            dopisz_hex4(cmap, mapa[i].second);
            cmap += '>';
        }
        cmap += "\nendbfchar\n";
        od += ile;
    } while (od < mapa.size());
    cmap += "endcmap CMapName currentdict /CMap defineresource pop end end";
    std::string mapa_obj;
    dopisz_strumien(mapa_obj, "<< /Length " + std::to_string(cmap.size()), cmap);
    obiekty.push_back(std::move(mapa_obj));
}

}  // namespace

std::uint64_t Miarka::jednostki(std::u32string_view t) const {
    // A fixed width for every character, narrow or wide, so lines in the built-in font are wrapped
    // by estimate.
    if (ttf_ == nullptr) return t.size() * 520;
    std::uint64_t suma = 0;
    for (char32_t c : t) suma += ttf_->szerokosc_glifu(ttf_->glif(c));
    return suma;
}

double Miarka::punkty(std::uint64_t j, double rozmiar) const {
    // Scaled only here, after the integer sum: ten characters without a font at size 10.5 give
    // 5200 * 10.5 / 1000 = 54.6 points.
    return static_cast<double>(j) * rozmiar / (ttf_ == nullptr ? 1000 : ttf_->em());
}

std::vector<std::u32string> zawin(std::u32string_view tekst, double szer, double rozmiar,
                                  const Miara& miara) {
    return _zawin(tekst, szer, MiaraKandydata{miara, rozmiar});
}

std::vector<std::u32string> zawin(std::u32string_view tekst, double szer, double rozmiar,
                                  const Miarka& m) {
    return _zawin(tekst, szer, MiaraSumy{m, rozmiar});
}

std::pair<std::string, std::string> podziel_tresc(std::string_view tresc) {
    // The lines and code points the gateway read: the PDF and the DOCX draw no other.
    std::string t = tekst::do_rysowania(tresc);
    // Line feeds only; a byte test suffices in UTF-8.
    t.erase(0, std::min(t.find_first_not_of('\n'), t.size()));
    // For text made only of line feeds, or empty, the search returns npos, and npos + 1 wraps to
    // 0, so erase accepts it and the text stays empty.
    t.erase(t.find_last_not_of('\n') + 1);
    const std::size_t i = t.find(SEPARATOR_STOPKI);
    if (i == std::string::npos) return {std::move(t), ""};
    // Only the first separator cuts; a later one stays in the footer's text.
    return {t.substr(0, i), t.substr(i + SEPARATOR_STOPKI.size())};
}

std::u32string bez_ogonkow(std::u32string_view t) {
    // Z and NA are matched by position, so they must keep the same length and order.
    static const std::u32string_view Z = U"ąćęłńóśźżĄĆĘŁŃÓŚŹŻ";
    static const std::u32string_view NA = U"acelnoszzACELNOSZZ";
    std::u32string w;
    w.reserve(t.size());
    for (char32_t c : t) {
        // Looked up before the code page, so "ó" becomes "o" although Windows-1252 has it. The
        // special cases below come first for the same reason, and the result can be longer than
        // the input.
        const std::size_t i = Z.find(c);
        if (i != std::u32string_view::npos) {
            w += NA[i];
        } else if (c == U'ß') {
            w += U"ss";
        } else if (c == U'€') {
            w += U"EUR";
        } else {
            // "é" stays as it is; a Greek letter becomes "?".
            w += cp1252(c) ? c : U'?';
        }
    }
    return w;
}

std::optional<std::size_t> linia_daty(std::string_view tresc, std::string_view korpus) {
    const auto pusta = [](std::string_view l) { return tekst::strip(l).empty(); };
    // An empty sender block leaves the text opening on a blank line, which the body has lost.
    bool po_pustej = pusta(tresc.substr(0, tresc.find('\n')));
    // Looks for the first non-blank line that follows a blank one and lets that line alone decide.
    // In "A\nB\n\nC, 1.02.2024" this is the line at offset 5; if it did not end in a date the
    // answer would be none, whatever came later.
    for (std::size_t od = 0; od <= korpus.size();) {
        const std::size_t lf = std::min(korpus.find('\n', od), korpus.size());
        const std::string_view l = korpus.substr(od, lf - od);
        if (pusta(l)) {
            po_pustej = true;
        } else if (po_pustej) {
            if (data_linia().pasuje(l)) return od;
            return std::nullopt;
        }
        od = lf + 1;
    }
    return std::nullopt;
}

namespace {

// The file with the font file already compressed (`spakowana`, ignored without a font).
std::string _zloz_pdf(const std::vector<std::string>& strony, const Ttf* ttf,
                      const std::set<char32_t>& uzyte, const std::string& spakowana) {
    // Checked before anything is built.
    for (const auto& s : strony) {
        for (unsigned char c : s) {
            if (c >= 0x80) throw std::invalid_argument("tekst strony PDF spoza ASCII");
        }
    }
    std::vector<std::string> obiekty;  // object n at index n - 1
    // Objects 1 and 2 are the catalog and the page tree. An embedded font takes 3 to 7, the
    // built-in one only 3, and the pages follow.
    const std::size_t pierwsza = ttf != nullptr ? 8 : 4;
    std::string kids;
    for (std::size_t k = 0; k < strony.size(); ++k) {
        if (k > 0) kids += ' ';
        // Each page uses two numbers, the page and then its contents: with an embedded font the
        // second page is object 10 and its contents 11. The loop that pushes them must keep this
        // order.
        kids += std::to_string(pierwsza + 2 * k) + " 0 R";
    }
    obiekty.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    obiekty.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                      std::to_string(strony.size()) + " >>");
    if (ttf != nullptr) {
        obiekty_czcionki(obiekty, *ttf, uzyte, spakowana);
    } else {
        obiekty.push_back(
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    }
    for (std::size_t k = 0; k < strony.size(); ++k) {
        const std::size_t id = pierwsza + 2 * k;
        obiekty.push_back(
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << /Font << "
            "/F1 3 0 R >> >> /Contents " +
            std::to_string(id + 1) + " 0 R >>");
        std::string tresc;
        dopisz_strumien(tresc, "<< /Length " + std::to_string(strony[k].size()), strony[k]);
        obiekty.push_back(std::move(tresc));
    }

    // The bytes above 0x7F in the second line tell programs that the file is binary and must not
    // be converted as text.
    std::string o = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    std::size_t razem = 0;
    for (const auto& b : obiekty) razem += b.size() + 32;
    o.reserve(razem + 20 * obiekty.size() + 128);
    std::vector<std::size_t> offsety;
    for (std::size_t n = 0; n < obiekty.size(); ++n) {
        // Taken before the object's header is written, because the cross-reference table must
        // point at the object number.
        offsety.push_back(o.size());
        o += std::to_string(n + 1) + " 0 obj\n";
        o += obiekty[n];
        o += "\nendobj\n";
    }
    const std::size_t xref = o.size();
    // The table also counts object 0, the head of the list of free objects, hence the size plus
    // one.
    o += "xref\n0 " + std::to_string(obiekty.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t off : offsety) {
        char b[32];
        // Each entry must be exactly 20 bytes long, the blank before the line feed included,
        // because readers compute the position of an entry.
        std::snprintf(b, sizeof b, "%010zu 00000 n \n", off);
        o += b;
    }
    o += "trailer\n<< /Size " + std::to_string(obiekty.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return o;
}

}  // namespace

std::string zloz_pdf(const std::vector<std::string>& strony, const Ttf* ttf,
                     const std::set<char32_t>& uzyte) {
    return _zloz_pdf(strony, ttf, uzyte, ttf != nullptr ? spakuj(ttf->dane()) : std::string());
}

PlikPdf pdf(const json& listy, const std::optional<std::filesystem::path>& czcionka) {
    std::optional<Ttf> ttf;
    if (czcionka) {
        try {
            // Without data from the file ttf stays empty, which selects the built-in font just as
            // an exception does.
            if (auto dane = pliki::czytaj(*czcionka)) ttf.emplace(std::move(*dane));
        } catch (const std::exception&) {
            ttf.reset();
        }
    }
    const Ttf* t = ttf ? &*ttf : nullptr;
    // The font file does not depend on the letters, so it is compressed while they are laid out.
    std::future<std::string> spakowana;
    // The task reads the font inside ttf, which is declared earlier and so destroyed later. If the
    // layout throws, the future's destructor waits for the task while the font still exists.
    if (t != nullptr) spakowana = std::async(std::launch::async, [t] { return spakuj(t->dane()); });
    Sklad sklad(t);
    if (listy.is_array()) {
        for (const auto& p : listy) sklad.list(tekst::tylko_tekst_pola(p, "tresc"));
    }
    // No letters, or a value that is not an array, still give a document with one empty page.
    if (sklad.strony().empty()) sklad.strony().emplace_back();
    PlikPdf wynik;
    // get waits for the compression and passes on its exception; unlike an unreadable font, a zlib
    // failure ends the export.
    wynik.dane = _zloz_pdf(sklad.strony(), t, sklad.uzyte(), t != nullptr ? spakowana.get() : "");
    wynik.strony = static_cast<int>(sklad.strony().size());
    if (t == nullptr) wynik.ostrzezenie = std::string(OSTRZEZENIE_CZCIONKI);
    return wynik;
}

PlikPdf pdf(const json& listy) { return pdf(listy, znajdz_czcionke()); }

}  // namespace pelta::listy
