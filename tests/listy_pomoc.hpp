/*
 * Font builders append big-endian fields to byte strings: cmap subtables go into cmap, and
 * finished tables go into sfnt, which computes their offsets. The other half writes bytes to a
 * temporary folder and runs shell commands on them, returning output and exit status together.
 */
#pragma once
// What the print-file tests share: synthetic TrueType fonts built from their tables, a
// temporary folder, and running the outside readers (qpdf, poppler, Python) on a written file.
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace listy_pomoc {

// High byte first; bits above the low 16 are dropped. Signed values are cast to 16 bits by the
// callers, so -29 is written as FF E3.
inline void be16(std::string& s, std::uint32_t v) {
    s += static_cast<char>((v >> 8) & 0xFF);
    s += static_cast<char>(v & 0xFF);
}
inline void be32(std::string& s, std::uint32_t v) {
    be16(s, v >> 16);
    be16(s, v & 0xFFFF);
}

// The sfnt container of the tables, in the given order (checksums left 0).
inline std::string sfnt(const std::vector<std::pair<std::string, std::string>>& tabele) {
    std::string o;
    be32(o, 0x00010000);
    be16(o, static_cast<std::uint32_t>(tabele.size()));
    be16(o, 0);
    be16(o, 0);
    be16(o, 0);
    // Data start after the 12-byte header and one 16-byte record per table, at 76 for four tables.
    // Each offset grows by the exact size, without padding, so the data must follow in the same
    // order.
    std::uint32_t gdzie = 12 + 16 * static_cast<std::uint32_t>(tabele.size());
    for (const auto& [tag, dane] : tabele) {
        // The tag must be exactly four characters, or every later field of the directory shifts.
        o += tag;
        be32(o, 0);
        be32(o, gdzie);
        be32(o, static_cast<std::uint32_t>(dane.size()));
        gdzie += static_cast<std::uint32_t>(dane.size());
    }
    for (const auto& t : tabele) o += t.second;
    return o;
}

// The em size sits at byte 18 of a 54-byte table; the other fields stay zero.
inline std::string head(std::uint16_t em) {
    std::string s(18, '\0');
    be16(s, em);
    s.resize(54, '\0');
    return s;
}

// Ascent and descent follow the 4-byte version. The metric count takes the last two of 36 bytes
// and must match the number of entries given to hmtx.
inline std::string hhea(std::int16_t ascent, std::int16_t descent, std::uint16_t metryki) {
    std::string s;
    be32(s, 0x00010000);
    be16(s, static_cast<std::uint16_t>(ascent));
    be16(s, static_cast<std::uint16_t>(descent));
    s.resize(34, '\0');
    be16(s, metryki);
    return s;
}

// Four bytes per glyph: the advance width, then a left side bearing of 0.
inline std::string hmtx(const std::vector<std::uint16_t>& szerokosci) {
    std::string s;
    for (auto w : szerokosci) {
        be16(s, w);
        be16(s, 0);
    }
    return s;
}

// Codes od to do_, both included. With zakres 0 the glyph is the code plus delta modulo 65536;
// otherwise zakres is the byte distance from its own slot to an entry of glify.
struct Segment {
    std::uint16_t od, do_;
    std::int16_t delta;
    std::uint16_t zakres;
};

// Format 4 subtable; glify is the glyphIdArray placed after the four arrays.
inline std::string format4(const std::vector<Segment>& seg,
                           const std::vector<std::uint16_t>& glify = {}) {
    std::string s;
    const auto n = static_cast<std::uint32_t>(seg.size());
    be16(s, 4);
    // 16 fixed bytes, including the pad after the end codes, plus 8 per segment: 48 for four
    // segments without glify.
    be16(s, 16 + 8 * n + 2 * static_cast<std::uint32_t>(glify.size()));
    be16(s, 0);
    // The format stores twice the segment count; the three search fields after it stay 0.
    be16(s, 2 * n);
    be16(s, 0);
    be16(s, 0);
    be16(s, 0);
    for (const auto& x : seg) be16(s, x.do_);
    be16(s, 0);
    for (const auto& x : seg) be16(s, x.od);
    for (const auto& x : seg) be16(s, static_cast<std::uint16_t>(x.delta));
    for (const auto& x : seg) be16(s, x.zakres);
    for (auto g : glify) be16(s, g);
    return s;
}

// Codes od to do_ map to consecutive glyphs, beginning with glif for od.
struct Grupa {
    std::uint32_t od, do_, glif;
};

inline std::string format12(const std::vector<Grupa>& grupy) {
    std::string s;
    be16(s, 12);
    be16(s, 0);
    // A 16-byte header and 12 bytes per group, so two groups give 40.
    be32(s, 16 + 12 * static_cast<std::uint32_t>(grupy.size()));
    be32(s, 0);
    be32(s, static_cast<std::uint32_t>(grupy.size()));
    for (const auto& g : grupy) {
        be32(s, g.od);
        be32(s, g.do_);
        be32(s, g.glif);
    }
    return s;
}

struct Kodowanie {
    std::uint16_t platforma, kodowanie;
    std::string podtablica;
};

inline std::string cmap(const std::vector<Kodowanie>& k) {
    std::string s;
    be16(s, 0);
    be16(s, static_cast<std::uint32_t>(k.size()));
    // Offsets count from the start of cmap, so a single subtable begins at 12, after the header
    // and its 8-byte record.
    std::uint32_t gdzie = 4 + 8 * static_cast<std::uint32_t>(k.size());
    for (const auto& x : k) {
        be16(s, x.platforma);
        be16(s, x.kodowanie);
        be32(s, gdzie);
        gdzie += static_cast<std::uint32_t>(x.podtablica.size());
    }
    for (const auto& x : k) s += x.podtablica;
    return s;
}

// A small font: em 2048, ASCII 0x20..0x7E as glyphs 3..97 (delta -29), "ą" as glyph 98 and a
// no-break space sharing the space's glyph 3; glyph widths 1000 + 10 * id, "a" 1139.
inline std::string font(std::uint16_t em = 2048) {
    std::vector<std::uint16_t> w;
    // 100 widths, the same count that hhea declares below. The closing 0xFFFF segment has delta 1,
    // which wraps to glyph 0.
    for (std::uint16_t g = 0; g < 100; ++g) w.push_back(static_cast<std::uint16_t>(1000 + 10 * g));
    // The formula would give 1680, so this width stands out from its neighbours.
    w[68] = 1139;  // 'a' = 0x61 - 29
    return sfnt({{"head", head(em)},
                 {"hhea", hhea(1901, -483, 100)},
                 {"hmtx", hmtx(w)},
                 {"cmap", cmap({{3, 1,
                                 format4({{0x20, 0x7E, -29, 0},
                                          {0xA0, 0xA0, static_cast<std::int16_t>(3 - 0xA0), 0},
                                          {0x105, 0x105, static_cast<std::int16_t>(98 - 0x105), 0},
                                          {0xFFFF, 0xFFFF, 1, 0}})}})}});
}

constexpr const char* DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

inline std::string czytaj(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void zapisz(const std::filesystem::path& p, const std::string& d) {
    std::ofstream f(p, std::ios::binary);
    f << d;
}

class Katalog {
  public:
    Katalog() {
        std::string wzor = (std::filesystem::temp_directory_path() / "valmo_listy_XXXXXX").string();
        // mkdtemp writes the final name into wzor itself, hence the non-const data().
        sciezka_ = ::mkdtemp(wzor.data());
    }
    ~Katalog() {
        // With an error code a failed removal is ignored instead of throwing from the destructor.
        std::error_code ec;
        std::filesystem::remove_all(sciezka_, ec);
    }
    // A copy would remove the same folder a second time, while the other object still uses it.
    Katalog(const Katalog&) = delete;
    Katalog& operator=(const Katalog&) = delete;
    std::filesystem::path operator/(const std::string& n) const { return sciezka_ / n; }
    const std::filesystem::path& sciezka() const { return sciezka_; }

  private:
    std::filesystem::path sciezka_;
};

struct Wynik {
    // Stays -1 when the command could not be started or did not exit normally, such as after a
    // signal.
    int kod = -1;
    std::string wyjscie;
};

// Runs a shell command; its standard output and exit status.
inline Wynik uruchom(const std::string& polecenie) {
    Wynik w;
    FILE* p = ::popen(polecenie.c_str(), "r");
    if (p == nullptr) return w;
    char b[4096];
    std::size_t n;
    while ((n = std::fread(b, 1, sizeof b, p)) > 0) w.wyjscie.append(b, n);
    // Called after the output has been read to its end, so a long output cannot block the command
    // on a full pipe.
    const int s = ::pclose(p);
    w.kod = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return w;
}

inline bool jest_program(const std::string& nazwa) {
    // The shell's own lookup decides, through its exit status; its output is discarded.
    return uruchom("command -v " + nazwa + " >/dev/null 2>&1").kod == 0;
}

// What tests/listy_czytaj.py prints (JSON text) for a print file of these bytes, read with
// the reader's command: "czlonki", "dokument", "akapity" or "csv".
inline Wynik czytaj_wydruk(const std::string& polecenie, const std::string& dane,
                           const std::string& rozszerzenie) {
    // Found beside this header through __FILE__, so the working directory matters only if that
    // path is relative.
    static const std::string czytnik =
        (std::filesystem::path(__FILE__).parent_path() / "listy_czytaj.py").string();
    // Lives until the function returns, so the file still exists while Python reads it and is
    // removed afterwards.
    Katalog k;
    const auto p = k / ("plik." + rozszerzenie);
    zapisz(p, dane);
    return uruchom("/usr/bin/python3 '" + czytnik + "' " + polecenie + " '" + p.string() + "'");
}

}  // namespace listy_pomoc
