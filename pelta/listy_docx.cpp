// The DOCX document of the letters: one document part in a three-member ZIP package.
#include <zlib.h>

#include <cmath>
#include <ctime>
#include <stdexcept>

#include "pelta/czas.hpp"
#include "pelta/listy_druk.hpp"
#include "pelta/tekst.hpp"
#include "pelta/wyrazenia.hpp"

namespace pelta::listy {

namespace {

constexpr std::string_view DEKLARACJA =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// The PartName here, the Target in RELACJE and the member name in docx all point to the same
// document part and must change together.
constexpr std::string_view TYPY =
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(</Types>)";

constexpr std::string_view RELACJE =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(</Relationships>)";

constexpr std::string_view DOKUMENT =
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";

constexpr std::string_view SEKCJA =
    R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1134" w:right="1247" )"
    R"(w:bottom="1134" w:left="1247" w:header="708" w:footer="708" w:gutter="0"/></w:sectPr>)";

constexpr std::string_view PODZIAL_STRONY = R"(<w:p><w:r><w:br w:type="page"/></w:r></w:p>)";

// A code point XML 1.0 can carry.
bool znak_xml(char32_t c) {
    // The gaps leave out control characters other than tab, line feed and carriage return, the
    // surrogates D800 to DFFF, and FFFE and FFFF.
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// &, < and > as entities; characters XML cannot hold are left out, so the document stays
// readable whatever the letter text holds.
std::string tekst_xml(std::string_view s) {
    std::string w;
    w.reserve(s.size());
    // Quotes are not escaped, so the result suits element text but not attribute values.
    for (char32_t c : tekst::na_punkty(s)) {
        if (c == U'&') {
            w += "&amp;";
        } else if (c == U'<') {
            w += "&lt;";
        } else if (c == U'>') {
            w += "&gt;";
        } else if (znak_xml(c)) {
            tekst::dopisz_punkt(w, c);
        }
    }
    return w;
}

// The size is in half-points: 21 is 10.5 pt and 16 is 8 pt. The elements follow the order the
// schema sets for run properties: fonts, colour, size.
std::string _rpr(int rozmiar, bool szary) {
    std::string r = R"(<w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:cs="Arial"/>)";
    if (szary) r += R"(<w:color w:val="595959"/>)";
    r += R"(<w:sz w:val=")" + std::to_string(rozmiar) + R"("/></w:rPr>)";
    return r;
}

// One paragraph, with po as the space after it in twentieths of a point, so 120 is 6 pt. Alignment
// covers the whole paragraph, not a single line.
std::string _akapit(std::string_view tekst, int rozmiar = 21, bool szary = false, int po = 120,
                    bool prawo = false) {
    std::string a = R"(<w:p><w:pPr><w:spacing w:after=")" + std::to_string(po) + R"("/>)";
    if (prawo) a += R"(<w:jc w:val="right"/>)";
    a += "</w:pPr>";
    const std::string rpr = _rpr(rozmiar, szary);
    // The parameter does not get in the way of the namespace of the same name, because a name
    // before :: is looked up among namespaces and types only.
    const auto linie = tekst::split(tekst, "\n");
    for (std::size_t j = 0; j < linie.size(); ++j) {
        a += "<w:r>" + rpr;
        // A line feed inside w:t would not break the line, so each line after the first opens its
        // run with a break element.
        if (j > 0) a += "<w:br/>";
        // Without xml:space a reader may drop spaces at the ends of the line.
        a += R"(<w:t xml:space="preserve">)" + tekst_xml(linie[j]) + "</w:t></w:r>";
    }
    return a + "</w:p>";
}

// The offset and the untrimmed length give the block's exact range in the source text, which
// dokument needs to find the date line; the trimmed form is what gets printed.
struct Blok {
    std::string surowy, bez_lf;  // untrimmed, and trimmed of line feeds
    std::size_t od;              // where the untrimmed block starts in the text
};

// Blocks of a text separated by blank or blank-looking lines, empty ones left out.
std::vector<Blok> bloki(const std::string& t) {
    // The greedy middle takes several blank lines as one separator. "A\n\nB\nC" gives "A" at 0 and
    // "B\nC" at 3.
    static const wyrazenia::Wzorzec przerwa(R"(\n\s*\n)");
    std::vector<Blok> w;
    std::size_t od = 0;
    // Reads od by reference, so od may move past a separator only after the block before it has
    // been added.
    auto dodaj = [&](std::size_t do_) {
        std::string b = t.substr(od, do_ - od);
        if (!tekst::strip(b).empty()) w.push_back({b, tekst::strip(b, "\n"), od});
    };
    for (const auto& m : przerwa.finditer(t)) {
        dodaj(m.start());
        od = m.koniec();
    }
    dodaj(t.size());
    return w;
}

std::string dokument(const json& listy) {
    std::string d(DEKLARACJA);
    d += DOKUMENT;
    if (listy.is_array()) {
        for (std::size_t i = 0; i < listy.size(); ++i) {
            const std::string tresc = tekst::tylko_tekst_pola(listy[i], "tresc");
            const auto [korpus, stopka] = podziel_tresc(tresc);
            const auto data = linia_daty(tresc, korpus);
            // The break goes before each letter except the first, so no empty page follows the
            // last one.
            if (i > 0) d += PODZIAL_STRONY;
            // A block is right-aligned only if the date offset falls inside it and it is a single
            // line; otherwise the body text sharing its paragraph would move right too.
            for (const Blok& b : bloki(korpus)) {
                // The place-and-date line, when it stands alone as a block.
                const bool prawo = data && *data >= b.od && *data < b.od + b.surowy.size() &&
                                   !tekst::zawiera(tekst::strip(b.surowy), "\n");
                d += _akapit(b.bez_lf, 21, false, 120, prawo);
            }
            if (!stopka.empty()) {
                d += _akapit("--", 16, true, 40);
                for (const Blok& b : bloki(stopka)) d += _akapit(b.bez_lf, 16, true, 40);
            }
        }
    }
    // The section properties must be the last element of the body. Input that is not an array
    // gives a body with nothing else in it.
    d += SEKCJA;
    d += "</w:body></w:document>";
    return d;
}

// Low byte first, as ZIP requires; bits above the sixteenth are dropped.
void le16(std::string& s, std::uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void le32(std::string& s, std::uint32_t v) {
    le16(s, v & 0xFFFF);
    le16(s, v >> 16);
}

std::string deflate_surowy(std::string_view dane) {
    z_stream z{};
    // The negative window size asks for a raw deflate stream, without the zlib header and
    // checksum, which is what a ZIP member holds.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("zlib: deflateInit2");
    }
    // deflateBound gives room for the whole result, so a single call with Z_FINISH completes and
    // any code but Z_STREAM_END is an error. The buffer must not be resized before that call.
    std::string w(deflateBound(&z, dane.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dane.data()));
    z.avail_in = static_cast<uInt>(dane.size());
    z.next_out = reinterpret_cast<Bytef*>(w.data());
    z.avail_out = static_cast<uInt>(w.size());
    const int kod = deflate(&z, Z_FINISH);
    w.resize(z.total_out);
    // Released before the check below, so the throw does not leak the zlib state.
    deflateEnd(&z);
    if (kod != Z_STREAM_END) throw std::runtime_error("zlib: deflate");
    return w;
}

// A ZIP archive of the members in order, each deflated, stamped with the local time.
std::string zip(const std::vector<std::pair<std::string_view, std::string>>& czlonki) {
    const std::time_t t = static_cast<std::time_t>(std::floor(czas::teraz()));
    std::tm lok{};
    localtime_r(&t, &lok);
    // DOS time counts seconds in twos: 13:45:30 is stored as 13, 45 and 15.
    const std::uint32_t godzina = (lok.tm_hour << 11) | (lok.tm_min << 5) | (lok.tm_sec / 2);
    // DOS years count from 1980, so the year 2000 is stored as 20; earlier years are held at 0.
    const std::uint32_t dzien = ((lok.tm_year + 1900 < 1980 ? 0 : lok.tm_year + 1900 - 1980) << 9) |
                                ((lok.tm_mon + 1) << 5) | lok.tm_mday;
    std::string o, katalog;
    for (const auto& czlonek : czlonki) {
        const std::string_view nazwa = czlonek.first;
        const std::string& tresc = czlonek.second;
        const std::string spakowane = deflate_surowy(tresc);
        // The checksum covers the content before compression.
        const std::uint32_t crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(tresc.data()), tresc.size()));
        // Taken before the local header is appended, since the directory entry must point at that
        // header's first byte.
        const std::uint32_t gdzie = static_cast<std::uint32_t>(o.size());
        // These fields have the same order in the local header and in the directory entry, so one
        // lambda writes both.
        auto naglowek = [&](std::string& s) {
            le16(s, 20);      // version needed: deflate
            le16(s, 0x0800);  // names in UTF-8
            le16(s, 8);
            le16(s, godzina);
            le16(s, dzien);
            le32(s, crc);
            le32(s, static_cast<std::uint32_t>(spakowane.size()));
            le32(s, static_cast<std::uint32_t>(tresc.size()));
            le16(s, static_cast<std::uint32_t>(nazwa.size()));
            le16(s, 0);
        };
        le32(o, 0x04034b50);
        naglowek(o);
        o += nazwa;
        o += spakowane;
        le32(katalog, 0x02014b50);
        le16(katalog, 20);
        naglowek(katalog);
        le16(katalog, 0);  // comment
        le16(katalog, 0);  // disk
        le16(katalog, 0);  // internal attributes
        le32(katalog, 0);  // external attributes
        le32(katalog, gdzie);
        katalog += nazwa;
    }
    // Also the length of all members together; it must be read before the directory is appended.
    const std::uint32_t kat_od = static_cast<std::uint32_t>(o.size());
    o += katalog;
    le32(o, 0x06054b50);
    le16(o, 0);
    le16(o, 0);
    // Entries on this disk and entries in total, equal because the archive is a single piece.
    le16(o, static_cast<std::uint32_t>(czlonki.size()));
    le16(o, static_cast<std::uint32_t>(czlonki.size()));
    le32(o, static_cast<std::uint32_t>(katalog.size()));
    le32(o, kat_od);
    le16(o, 0);
    return o;
}

}  // namespace

std::string docx(const json& listy) {
    return zip({{"[Content_Types].xml", std::string(DEKLARACJA) + std::string(TYPY)},
                {"_rels/.rels", std::string(DEKLARACJA) + std::string(RELACJE)},
                {"word/document.xml", dokument(listy)}});
}

}  // namespace pelta::listy
