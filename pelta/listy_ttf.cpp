// Font discovery and the TrueType reader of the embedded PDF font.
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "pelta/listy_druk.hpp"

namespace pelta::listy {

namespace fs = std::filesystem;

namespace {

// The system font folder of this platform, standing in for the Windows one when WINDIR is
// not set.
constexpr const char* SYSTEMOWY = "/usr/share/fonts/truetype/dejavu";

std::optional<std::string> _windir() {
    const char* w = std::getenv("WINDIR");
    if (w == nullptr) return std::nullopt;
    return std::string(w);
}

// Built once at program start, so a later change of WINDIR does not affect the search.
const std::vector<fs::path> _KATALOGI = katalogi_czcionek(_windir());

std::mutex zastepcze_blokada;
// Replaces _KATALOGI while it holds a value. An empty list is a value too and makes the search
// find nothing.
std::optional<std::vector<fs::path>> zastepcze;

// A damaged font may claim far more code points than any font holds; past this many the
// character map is refused instead of being expanded.
constexpr std::uint64_t MAKS_ZNAKOW = 0x110000 + 0x10000;
constexpr char32_t MAKS_PUNKT = 0x10FFFF;

// Reads of big-endian fields, each checked against the file and the range it belongs to.
class Czytnik {
  public:
    // Keeps only a reference, so the string must outlive the reader.
    explicit Czytnik(const std::string& d) : d_(d) {}

    // Reads n bytes, at most 4, which must lie within [pocz, kon). The end is first cut to the
    // file size, because table lengths come from the font itself and may reach past it.
    std::uint32_t u(std::uint64_t od, int n, std::uint64_t pocz, std::uint64_t kon) const {
        if (kon > d_.size()) kon = d_.size();
        if (od < pocz || od + n > kon) throw BladCzcionki("pole poza plikiem czcionki");
        std::uint32_t w = 0;
        for (int i = 0; i < n; ++i) w = (w << 8) | static_cast<unsigned char>(d_[od + i]);
        return w;
    }
    std::uint16_t u16(std::uint64_t od, std::uint64_t pocz, std::uint64_t kon) const {
        return static_cast<std::uint16_t>(u(od, 2, pocz, kon));
    }
    std::uint32_t u32(std::uint64_t od, std::uint64_t pocz, std::uint64_t kon) const {
        return u(od, 4, pocz, kon);
    }

  private:
    const std::string& d_;
};

}  // namespace

std::vector<fs::path> katalogi_czcionek(const std::optional<std::string>& windir) {
    return {windir ? fs::path(*windir) / "Fonts" : fs::path(SYSTEMOWY),
            "/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/liberation",
            "/Library/Fonts", "/System/Library/Fonts/Supplemental"};
}

const std::vector<std::string>& pliki_czcionek() {
    static const std::vector<std::string> p{"arial.ttf", "Arial.ttf", "DejaVuSans.ttf",
                                            "LiberationSans-Regular.ttf"};
    return p;
}

std::optional<fs::path> znajdz_czcionke(const std::vector<fs::path>& katalogi) {
    // Folders are the outer loop, so a DejaVuSans.ttf in the first folder wins over an Arial.ttf
    // in the second. The error code form makes an unreadable folder count as one without the file
    // instead of throwing.
    for (const auto& k : katalogi) {
        for (const auto& n : pliki_czcionek()) {
            fs::path p = k / n;
            std::error_code blad;
            if (fs::is_regular_file(p, blad)) return p;
        }
    }
    return std::nullopt;
}

std::optional<fs::path> znajdz_czcionke() {
    std::optional<std::vector<fs::path>> z;
    {
        std::lock_guard<std::mutex> l(zastepcze_blokada);
        z = zastepcze;
    }
    return znajdz_czcionke(z ? *z : _KATALOGI);
}

void _ustaw_katalogi_czcionek(std::optional<std::vector<fs::path>> katalogi) {
    std::lock_guard<std::mutex> l(zastepcze_blokada);
    zastepcze = std::move(katalogi);
}

Ttf::Ttf(std::string dane) : dane_(std::move(dane)), glify_(0x10000, 0) {
    const Czytnik c(dane_);
    const std::uint64_t calosc = dane_.size();
    const std::uint16_t n = c.u16(4, 0, calosc);
    for (std::uint32_t i = 0; i < n; ++i) {
        // Table records take 16 bytes each after a 12-byte header, so record 2 starts at 12 + 32 =
        // 44. Offset and length are stored as found; Czytnik checks them when a table is read.
        const std::uint64_t r = 12 + 16ull * i;
        c.u32(r + 12, 0, calosc);  // the whole record lies in the file
        std::string tag(dane_.data() + r, 4);
        tab_[tag] = {c.u32(r + 8, 0, calosc), c.u32(r + 12, 0, calosc)};
    }
    auto tabela = [&](const char* tag) {
        auto it = tab_.find(tag);
        if (it == tab_.end()) throw BladCzcionki(std::string("brak tablicy ") + tag);
        return std::pair<std::uint64_t, std::uint64_t>{
            it->second.first, std::uint64_t{it->second.first} + it->second.second};
    };
    const auto [head, head_kon] = tabela("head");
    em_ = c.u16(head + 18, head, head_kon);
    const auto [hhea, hhea_kon] = tabela("hhea");
    liczba_metryk_ = c.u16(hhea + 34, hhea, hhea_kon);
    ascent_ = static_cast<std::int16_t>(c.u16(hhea + 4, hhea, hhea_kon));
    descent_ = static_cast<std::int16_t>(c.u16(hhea + 6, hhea, hhea_kon));
    czytaj_cmap();
    // Widths are checked here, so measuring a text can never fail later.
    if (em_ == 0) throw BladCzcionki("unitsPerEm 0");
    if (liczba_metryk_ == 0) throw BladCzcionki("brak metryk");
    const auto [hmtx, hmtx_kon] = tabela("hmtx");
    // Metrics take 4 bytes each, so reading the last width proves that the ones before it lie in
    // the file too. szerokosc_glifu relies on this and reads without checks.
    c.u16(hmtx + 4ull * (liczba_metryk_ - 1), hmtx, hmtx_kon);
    hmtx_ = static_cast<std::uint32_t>(hmtx);
}

void Ttf::czytaj_cmap() {
    const Czytnik c(dane_);
    auto it = tab_.find("cmap");
    if (it == tab_.end()) throw BladCzcionki("brak tablicy cmap");
    const std::uint64_t cm = it->second.first;
    const std::uint64_t kon = cm + it->second.second;
    const std::uint16_t m = c.u16(cm + 2, cm, kon);
    std::optional<std::uint64_t> wybrana;
    // A subtable for the full Unicode range ends the search; until then the first basic-plane one
    // is kept. With (0,3), (3,1), (3,10) in that order, (0,3) is held until (3,10) replaces it.
    for (std::uint32_t i = 0; i < m; ++i) {
        const std::uint64_t r = cm + 4 + 8ull * i;
        const std::uint16_t platforma = c.u16(r, cm, kon);
        const std::uint16_t kodowanie = c.u16(r + 2, cm, kon);
        const std::uint64_t gdzie = cm + c.u32(r + 4, cm, kon);
        const auto para = [&](int p, int k) { return platforma == p && kodowanie == k; };
        if (para(3, 10) || para(0, 4) || para(0, 6)) {
            wybrana = gdzie;
            break;
        }
        if ((para(3, 1) || para(0, 3) || para(0, 0)) && !wybrana) wybrana = gdzie;
    }
    if (!wybrana) throw BladCzcionki("brak tablicy cmap Unicode");
    const std::uint16_t format = c.u16(*wybrana, cm, kon);
    if (format == 4) {
        cmap_4(*wybrana, kon);
    } else if (format == 12) {
        cmap_12(*wybrana, kon);
    } else {
        throw BladCzcionki("nieobsługiwany format cmap " + std::to_string(format));
    }
}

void Ttf::wpisz(char32_t znak, std::uint32_t g) {
    // Glyph ids travel as two bytes in the page text; a larger one cannot be drawn.
    if (g > 0xFFFF) g = 0;
    const bool byl = glif(znak) != 0;
    // Counts distinct mapped characters: +1 when a character gains a glyph, 0 when one glyph
    // replaces another, -1 when a mapping is cleared.
    liczba_znakow_ += (g != 0) - byl;
    if (znak >= glify_.size()) {
        if (g == 0) return;
        // Grows once, at the first mapped character past the initial 0x10000 entries. Both callers
        // keep znak at or below MAKS_PUNKT, so the write below stays inside.
        glify_.resize(MAKS_PUNKT + 1, 0);
    }
    glify_[znak] = static_cast<std::uint16_t>(g);
}

void Ttf::cmap_4(std::uint64_t s, std::uint64_t kon) {
    const Czytnik c(dane_);
    const std::uint64_t cm = tab_.at("cmap").first;
    const std::uint32_t segmenty = c.u16(s + 6, cm, kon) / 2;
    // The four arrays are read whole, so their size is bounded by the table.
    std::uint64_t p = s + 14;
    // Four arrays of 2 bytes per segment plus a 2-byte pad put the last entry at p + 8 * segmenty,
    // so this one read proves that all four are present.
    if (segmenty > 0) c.u16(p + 8ull * segmenty, cm, kon);
    std::vector<std::uint16_t> koniec(segmenty), start(segmenty), delta(segmenty), zakres(segmenty);
    for (std::uint32_t i = 0; i < segmenty; ++i) koniec[i] = c.u16(p + 2ull * i, cm, kon);
    p += 2ull * segmenty + 2;
    for (std::uint32_t i = 0; i < segmenty; ++i) start[i] = c.u16(p + 2ull * i, cm, kon);
    p += 2ull * segmenty;
    for (std::uint32_t i = 0; i < segmenty; ++i) delta[i] = c.u16(p + 2ull * i, cm, kon);
    p += 2ull * segmenty;
    for (std::uint32_t i = 0; i < segmenty; ++i) zakres[i] = c.u16(p + 2ull * i, cm, kon);
    // Limits the work that overlapping segments can cause: 18 segments of 0x10000 codes each use
    // up the 0x120000 budget, and a 19th is refused.
    std::uint64_t budzet = MAKS_ZNAKOW;
    for (std::uint32_t i = 0; i < segmenty; ++i) {
        if (start[i] > koniec[i]) continue;
        const std::uint64_t ile = std::uint64_t{koniec[i]} - start[i] + 1;
        if (ile > budzet) throw BladCzcionki("tablica cmap za duża");
        budzet -= ile;
        for (std::uint32_t ch = start[i]; ch <= koniec[i]; ++ch) {
            // 0xFFFF closes the segment list and is not a character. The 32-bit ch lets the loop
            // end even when koniec is 0xFFFF.
            if (ch == 0xFFFF) continue;
            std::uint32_t g;
            if (zakres[i] == 0) {
                // The sum wraps at 16 bits, so delta can act as a negative number: 0x41 + 0xFFE3 =
                // 0x10024 becomes glyph 0x24.
                g = (ch + delta[i]) & 0xFFFF;
            } else {
                // The offset counts from the place of zakres[i] itself, and p now points at the
                // start of that array. With i = 2, zakres 6 and the segment's second character,
                // the address is p + 4 + 6 + 2 = p + 12.
                const std::uint64_t adres = p + 2ull * i + zakres[i] + 2ull * (ch - start[i]);
                const std::uint16_t surowy = c.u16(adres, cm, kon);
                g = surowy == 0 ? 0 : (surowy + delta[i]) & 0xFFFF;
            }
            // A zero is not written, so it cannot clear a mapping made by an earlier segment.
            if (g != 0) wpisz(ch, g);
        }
    }
}

void Ttf::cmap_12(std::uint64_t s, std::uint64_t kon) {
    const Czytnik c(dane_);
    const std::uint64_t cm = tab_.at("cmap").first;
    const std::uint32_t grupy = c.u32(s + 12, cm, kon);
    // Reading the last field of the last 12-byte group refuses a false count before the loop
    // starts.
    if (grupy > 0) c.u32(s + 16 + 12ull * (grupy - 1) + 8, cm, kon);
    std::uint64_t budzet = MAKS_ZNAKOW;
    for (std::uint32_t j = 0; j < grupy; ++j) {
        const std::uint64_t r = s + 16 + 12ull * j;
        const std::uint32_t od = c.u32(r, cm, kon);
        std::uint32_t do_ = c.u32(r + 4, cm, kon);
        const std::uint32_t g0 = c.u32(r + 8, cm, kon);
        if (do_ > MAKS_PUNKT) do_ = MAKS_PUNKT;
        if (od > do_) continue;
        const std::uint64_t ile = std::uint64_t{do_} - od + 1;
        if (ile > budzet) throw BladCzcionki("tablica cmap za duża");
        budzet -= ile;
        for (std::uint64_t ch = od; ch <= do_; ++ch) {
            // Glyphs run on with the characters: g0 = 50 at od = 0x1F600 gives 0x1F602 glyph 52.
            // The 64-bit sum keeps a huge g0 from wrapping to a small glyph. Unlike in cmap_4, a
            // zero here does clear an earlier mapping.
            const std::uint64_t g = std::uint64_t{g0} + (ch - od);
            wpisz(static_cast<char32_t>(ch), g > 0xFFFF ? 0 : static_cast<std::uint32_t>(g));
        }
    }
}

// Glyphs past the last metric share its width: with 3 metrics, glyph 7 uses k = 2 and reads at
// hmtx_ + 8.
std::uint32_t Ttf::szerokosc_glifu(std::uint32_t g) const {
    const std::uint32_t k = g < liczba_metryk_ ? g : liczba_metryk_ - 1u;
    const std::size_t o = std::size_t{hmtx_} + 4u * k;
    return (static_cast<unsigned char>(dane_[o]) << 8) | static_cast<unsigned char>(dane_[o + 1]);
}

}  // namespace pelta::listy
