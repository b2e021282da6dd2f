#pragma once
// Print files of approved paper letters: the TrueType reader of the embedded font, text measure
// and wrapping, the PDF layout and file, the DOCX document and the print-shop CSV, and the one
// export entry point. The writers are pure: print items in, the bytes of one file out.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelta/bledy.hpp"
#include "pelta/i18n.hpp"
#include "pelta/listy.hpp"

namespace pelta::listy {

using json = nlohmann::ordered_json;

// --- font discovery and the TrueType reader ------------------------------------------------

// A font file that cannot be read as one: a field outside the file or its table, a missing
// table, no Unicode character map, an unsupported map format, no widths or no em size. Its
// text stays inside the export, which falls back to the built-in font.
PELTA_RODZINA_BLEDOW(BladCzcionki, Blad);

// The font folders in search order. windir: the value of WINDIR, none when it is not set; its
// "Fonts" folder comes first, and without it this platform's system font folder stands in.
std::vector<std::filesystem::path> katalogi_czcionek(const std::optional<std::string>& windir);
// The font file names tried in each folder, in order.
const std::vector<std::string>& pliki_czcionek();

// The first folder/name pair (folders first) that names an existing regular file; none when
// there is none. Tests the file system on every call.
std::optional<std::filesystem::path> znajdz_czcionke(
    const std::vector<std::filesystem::path>& katalogi);
// The same over the folders fixed from WINDIR when the program started.
std::optional<std::filesystem::path> znajdz_czcionke();
// For tests: searches these folders in place of the fixed ones; none restores them.
void _ustaw_katalogi_czcionek(std::optional<std::vector<std::filesystem::path>> katalogi);

// The few things the PDF needs from a TrueType font: glyph of a character, advance widths, em
// size, ascender and descender. Every read is checked against the file and its table; a font
// that exists is complete, so glif and szerokosc_glifu never fail.
class Ttf {
  public:
    // Throws BladCzcionki for a damaged or unusable font.
    explicit Ttf(std::string dane);

    // Glyph id of a code point; 0 (the missing-character glyph) when the font has none.
    std::uint32_t glif(char32_t znak) const { return znak < glify_.size() ? glify_[znak] : 0; }
    // Advance width of glyph g in font units; ids past the metrics take the last one's width.
    std::uint32_t szerokosc_glifu(std::uint32_t g) const;

    const std::string& dane() const { return dane_; }
    // Table directory: tag to (offset, length).
    const std::map<std::string, std::pair<std::uint32_t, std::uint32_t>>& tab() const {
        return tab_;
    }
    std::uint16_t em() const { return em_; }
    std::uint16_t liczba_metryk() const { return liczba_metryk_; }
    std::int16_t ascent() const { return ascent_; }
    std::int16_t descent() const { return descent_; }
    // Number of code points with a glyph.
    std::size_t liczba_znakow() const { return liczba_znakow_; }

  private:
    void czytaj_cmap();
    void cmap_4(std::uint64_t poczatek, std::uint64_t koniec);
    void cmap_12(std::uint64_t poczatek, std::uint64_t koniec);
    void wpisz(char32_t znak, std::uint32_t g);

    std::string dane_;
    std::map<std::string, std::pair<std::uint32_t, std::uint32_t>> tab_;
    std::uint16_t em_ = 0;
    std::uint16_t liczba_metryk_ = 0;
    std::int16_t ascent_ = 0;
    std::int16_t descent_ = 0;
    std::uint32_t hmtx_ = 0;
    // Glyph of each code point: the Basic Multilingual Plane, grown to every plane when the
    // font maps a code point beyond it.
    std::vector<std::uint16_t> glify_;
    std::size_t liczba_znakow_ = 0;
};

// --- measure, wrapping, body and footer, folding -------------------------------------------

// Width of text in points: the font's advance widths, or 0.52 em a character without a font.
class Miarka {
  public:
    explicit Miarka(const Ttf* ttf) : ttf_(ttf) {}
    double szer(std::u32string_view t, double rozmiar) const {
        return punkty(jednostki(t), rozmiar);
    }
    // The width in font units (without a font 520 a character, in thousandths of an em); the
    // widths of pieces add up to the width of their concatenation.
    std::uint64_t jednostki(std::u32string_view t) const;
    double punkty(std::uint64_t j, double rozmiar) const;

  private:
    const Ttf* ttf_;
};

// Greedy word wrap of one paragraph at single blanks to at most szer points; a word wider than
// the line takes a line of its own. Never empty. miara(text, size) gives a width in points.
using Miara = std::function<double(std::u32string_view, double)>;
std::vector<std::u32string> zawin(std::u32string_view tekst, double szer, double rozmiar,
                                  const Miara& miara);
std::vector<std::u32string> zawin(std::u32string_view tekst, double szer, double rozmiar,
                                  const Miarka& m);

// (body, footer) of a letter text split at the first separator, the text first taken as
// tekst::do_rysowania gives it (CR LF and a lone CR as LF, U+0000 and U+FFFC left out) and line
// feeds trimmed from both ends; the footer is empty without a separator.
std::pair<std::string, std::string> podziel_tresc(std::string_view tresc);

// The place-and-date line of a letter, the only line the writers set flush right: where the
// letter composer puts it, the first line after the sender block and the blank line under it
// (the body's first line when the sender block is empty), and only when it ends in a date
// (DATA_LINIA). Its offset in korpus, the body podziel_tresc gave for tresc; none otherwise.
std::optional<std::size_t> linia_daty(std::string_view tresc, std::string_view korpus);

// The text folded to characters of Windows code page 1252: Polish letters plain, ß as "ss",
// € as "EUR", anything else outside the code page as "?".
std::u32string bez_ogonkow(std::u32string_view t);

// --- PDF -----------------------------------------------------------------------------------

inline constexpr double A4_SZEROKOSC = 595.28;
inline constexpr double A4_WYSOKOSC = 841.89;
// A date at the end of a line.
inline constexpr std::string_view DATA_LINIA = R"(\d{1,2}[./]\d{1,2}[./]\d{4}\s*$)";
// The warning of a PDF written with the built-in font; in Polish, translated where shown.
inline constexpr const char* OSTRZEZENIE_CZCIONKI =
    i18n::N_("Brak czcionki TrueType z polskimi znakami: PDF bez ogonków.");

struct PlikPdf {
    std::string dane;
    int strony = 1;
    // OSTRZEZENIE_CZCIONKI when the built-in font was used.
    std::optional<std::string> ostrzezenie;
};

// One PDF of the letters (the `tresc` of each print item), each from a new A4 page, with the
// font found by znajdz_czcionke embedded, or the built-in font and the warning when none can
// be read. A font that cannot be used never fails the export.
PlikPdf pdf(const json& listy);
// The same with the font file given (none: the built-in font).
PlikPdf pdf(const json& listy, const std::optional<std::filesystem::path>& czcionka);

// The PDF file of the page texts (ASCII drawing commands); with a font, the font file embedded
// with widths and a character map of the code points drawn. Throws std::invalid_argument for
// a page text that is not ASCII.
std::string zloz_pdf(const std::vector<std::string>& strony, const Ttf* ttf,
                     const std::set<char32_t>& uzyte);

// --- DOCX and CSV --------------------------------------------------------------------------

// One word-processing document of the letters, every letter from a new page.
std::string docx(const json& listy);

// The text of one CSV cell: empty for a false value, an apostrophe before a leading
// "=", "+", "-", "@", tab, CR or LF.
std::string komorka_csv(const json& t);
// The print-shop CSV: BOM, header row, one row per letter (name, address, text), ";" and CR LF.
std::string csv_drukarni(const json& listy);

// --- export --------------------------------------------------------------------------------

struct Format {
    std::string_view nazwa, mime, rozszerzenie;
};
// pdf, docx and csv with their MIME types and extensions.
const std::vector<Format>& FORMATY();
const Format* format_eksportu(std::string_view nazwa);

struct Eksport {
    std::string dane;
    std::string mime;
    std::string rozszerzenie;
    std::optional<std::string> ostrzezenie;
};
// The file of the letters in the named format. Throws ValueError "format: pdf, docx albo csv"
// for a name that is not in FORMATY; the writers' errors pass through.
Eksport eksport(std::string_view format, const json& listy);

}  // namespace pelta::listy
