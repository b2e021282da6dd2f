/*
 * Reads an HTML text once from front to back and reports start tags, end tags and text to an
 * Odbiorca; odkoduj offers the decoding of character references on its own. Tokenizer::czytaj
 * looks for the next "<", reports the text before it and hands the construct to a method that
 * returns the position after it, or a negative value that ends the reading. After a script or
 * style start tag, cdata_ switches to raw text until the matching end tag. Comments and
 * declarations are skipped without an event. The tag name, the attributes and the decoded text sit
 * in buffers that the next event overwrites.
 */
#include "pelta/html.hpp"

#include <algorithm>
#include <cstring>

#include "pelta/tekst.hpp"

namespace pelta::html {

namespace {

// One row of ENCJE: a name without its "&", but with the ";" where it has one, and the replacement
// text. encja() searches by halving, so the rows must stand in unsigned byte order of their names.
struct Encja {
    const char* nazwa;
    const char* wartosc;
};
// A numeric reference with a fixed replacement of its own, which dopisz_liczbowa looks up before
// its range tests.
struct Przemapowanie {
    char32_t kod;
    const char* wartosc;
};
#include "pelta/html_encje.inc"

constexpr long NIEPELNE = -1;  // the construct runs past the end of the input
constexpr long PODDANE = -2;   // markup the tokenizer cannot read on from

// Finds exact names only, the ";" included, and gives nullptr otherwise; trying shorter beginnings
// of a name is left to odkoduj_jedna.
const char* encja(std::string_view nazwa) {
    // The references pages use most, before the search of the whole table.
    if (nazwa == "amp;") return "&";
    if (nazwa == "nbsp;") return "\xC2\xA0";
    if (nazwa == "quot;") return "\"";
    if (nazwa == "lt;") return "<";
    if (nazwa == "gt;") return ">";
    const Encja* k = std::end(ENCJE);
    // Names compared byte by byte without measuring them first.
    auto mniejsza = [](const Encja& e, std::string_view n) {
        std::size_t i = 0;
        for (; e.nazwa[i] && i < n.size(); ++i)
            if (e.nazwa[i] != n[i])
                return static_cast<unsigned char>(e.nazwa[i]) < static_cast<unsigned char>(n[i]);
        // A name that ends first sorts first, so "amp" stands before "amp;". Equal names give
        // false, as lower_bound needs.
        return e.nazwa[i] == 0 && i < n.size();
    };
    const Encja* p = std::lower_bound(std::begin(ENCJE), k, nazwa, mniejsza);
    // lower_bound stops at the first row not below the name, which may be a mere neighbour, hence
    // the comparison for equality that follows.
    if (p == k) return nullptr;
    std::size_t i = 0;
    for (; p->nazwa[i] && i < nazwa.size(); ++i)
        if (p->nazwa[i] != nazwa[i]) return nullptr;
    return p->nazwa[i] == 0 && i == nazwa.size() ? p->wartosc : nullptr;
}

bool ascii_litera(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_cyfra(char c) { return c >= '0' && c <= '9'; }
bool hex_cyfra(char c) {
    return ascii_cyfra(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The code point starting at byte p and its length; a bad byte reads as itself, length 1.
char32_t punkt(std::string_view s, std::size_t p, std::size_t& dl) {
    unsigned char c = static_cast<unsigned char>(s[p]);
    if (c < 0x80) {
        dl = 1;
        return c;
    }
    // The lead byte tells the length. A stray continuation byte (0x80 to 0xBF) or a sequence cut
    // off by the end gives U+FFFD with length 1, so a caller that adds dl moves forward.
    std::size_t ile = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (ile == 1 || p + ile > s.size()) {
        dl = 1;
        return 0xFFFD;
    }
    // The shift drops the length bits of the lead byte: for three bytes the mask is 0x0F, so E2 82
    // AC starts with 2 and ends as 0x20AC.
    char32_t w = c & (0x3F >> (ile - 1));
    for (std::size_t k = 1; k < ile; ++k)
        w = (w << 6) | (static_cast<unsigned char>(s[p + k]) & 0x3F);
    dl = ile;
    return w;
}

std::size_t bialy_dalej(std::string_view s, std::size_t p) {
    std::size_t dl;
    char32_t w = punkt(s, p, dl);
    return tekst::bialy(w) ? dl : 0;
}

// Python's \s on str at byte p: the length of the white-space character there, or 0.
inline std::size_t bialy(std::string_view s, std::size_t p) {
    unsigned char c = static_cast<unsigned char>(s[p]);
    // The control characters 0x1C to 0x1F count as white space here, as they do in Python. The
    // caller must make sure that p lies inside s.
    if (c < 0x80) return (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) ? 1 : 0;
    return bialy_dalej(s, p);
}

// Whether the character that ends just before byte p is a quote, a slash or white space.
bool przed_nazwa_atrybutu(std::string_view s, std::size_t p) {
    if (p == 0) return false;
    unsigned char c = static_cast<unsigned char>(s[p - 1]);
    if (c < 0x80) return c == '\'' || c == '"' || c == '/' || bialy(s, p - 1) == 1;
    // Steps back over at most three continuation bytes to the lead byte. The character found must
    // also end exactly at p, otherwise the bytes before p are no whole character.
    std::size_t start = p - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && p - start < 4)
        --start;
    std::size_t dl;
    return tekst::bialy(punkt(s, start, dl)) && start + dl == p;
}

std::size_t pomin_biale(std::string_view s, std::size_t p) {
    while (p < s.size()) {
        std::size_t b = bialy(s, p);
        if (!b) break;
        p += b;
    }
    return p;
}

// (?:\s|/(?!>))*
std::size_t pomin_biale_i_ukosniki(std::string_view s, std::size_t p) {
    while (p < s.size()) {
        // A slash right before ">" is left in place, because zakonczenie needs to see the "/>" of
        // a self-closing tag.
        if (s[p] == '/' && !(p + 1 < s.size() && s[p + 1] == '>')) {
            ++p;
            continue;
        }
        std::size_t b = bialy(s, p);
        if (!b) break;
        p += b;
    }
    return p;
}

// Appends the character of a numeric reference in base podstawa: the digits "41" in base 16 give
// 65, which is "A". Zero, surrogates and values above 0x10FFFF become U+FFFD; the codes in
// POMIJANE add nothing at all.
void dopisz_liczbowa(std::string& cel, std::string_view cyfry, int podstawa) {
    // Past seven hex or eight decimal digits the value is out of range anyway.
    std::size_t z = 0;
    while (z + 1 < cyfry.size() && cyfry[z] == '0') ++z;
    // Leading zeros go first, the last digit excepted, so that padding does not count toward the
    // length limit below.
    cyfry.remove_prefix(z);
    unsigned long long w = 0;
    // More than nine digits are not computed but set to the first value out of range. Nine hex
    // digits need 36 bits, so w cannot overflow.
    if (cyfry.size() > 9) {
        w = 0x110000;
    } else {
        for (char c : cyfry) {
            // Setting bit 0x20 folds capitals: both "F" and "f" give 15.
            int d = ascii_cyfra(c) ? c - '0' : (c | 0x20) - 'a' + 10;
            w = w * podstawa + d;
        }
    }
    if (w == 0) {
        cel += "\xEF\xBF\xBD";
        return;
    }
    // The replacement table comes before the range tests, so a code listed there gets its own text
    // whatever they would say.
    for (const auto& p : PRZEMAPOWANE)
        if (p.kod == w) {
            cel += p.wartosc;
            return;
        }
    if ((w >= 0xD800 && w <= 0xDFFF) || w > 0x10FFFF) {
        cel += "\xEF\xBF\xBD";
        return;
    }
    for (char32_t p : POMIJANE)
        if (p == w) return;
    tekst::dopisz_punkt(cel, static_cast<char32_t>(w));
}

bool znak_nazwy_encji(char c) {
    return c != '\t' && c != '\n' && c != '\f' && c != ' ' && c != '<' && c != '&' && c != '#' &&
           c != ';';
}

// One reference at s[p] == '&'; appends its replacement and returns the bytes it took, or 0
// when nothing there is a reference.
std::size_t odkoduj_jedna(std::string_view s, std::size_t p, std::string& cel) {
    std::size_t n = s.size();
    std::size_t q = p + 1;
    if (q < n && s[q] == '#') {
        std::size_t r = q + 1;
        while (r < n && ascii_cyfra(s[r])) ++r;
        if (r > q + 1) {
            dopisz_liczbowa(cel, s.substr(q + 1, r - q - 1), 10);
            // The ";" is optional but swallowed when present: "&#65;" takes five bytes, "&#65x"
            // four.
            return (r < n && s[r] == ';' ? r + 1 : r) - p;
        }
        if (q + 1 < n && (s[q + 1] == 'x' || s[q + 1] == 'X')) {
            r = q + 2;
            while (r < n && hex_cyfra(s[r])) ++r;
            if (r > q + 2) {
                dopisz_liczbowa(cel, s.substr(q + 2, r - q - 2), 16);
                return (r < n && s[r] == ';' ? r + 1 : r) - p;
            }
        }
        // "&#" without digits is no reference; odkoduj_do then writes the "&" itself and goes on
        // one byte later.
        return 0;
    }
    // [^\t\n\f <&#;]{1,32};? counted in code points
    std::size_t r = q;
    int punkty = 0;
    while (r < n && punkty < 32 && znak_nazwy_encji(s[r])) {
        std::size_t dl = 1;
        if (static_cast<unsigned char>(s[r]) >= 0x80) punkt(s, r, dl);
        r += dl;
        ++punkty;
    }
    if (punkty == 0) return 0;
    // The ";" joins the name because the table lists names with it.
    if (r < n && s[r] == ';') ++r;
    std::string_view nazwa = s.substr(q, r - q);
    if (const char* w = encja(nazwa)) {
        cel += w;
        return r - p;
    }
    // The longest name that starts the text (at least two characters); names are ASCII.
    std::size_t ascii = 0;
    while (ascii < nazwa.size() && static_cast<unsigned char>(nazwa[ascii]) < 0x80) ++ascii;
    // The full name has just failed, so the search starts one byte shorter, and not beyond the
    // ASCII part. With "not" in the table, "&notit;" becomes the sign for "not" followed by "it;".
    std::size_t najdluzszy = std::min(ascii, nazwa.size() - 1);
    for (std::size_t x = najdluzszy; x >= 2; --x)
        if (const char* w = encja(nazwa.substr(0, x))) {
            cel += w;
            cel.append(nazwa.substr(x));
            return r - p;
        }
    // An unknown name goes out as it stood. It holds no further "&", so no reference is passed
    // over by skipping it whole.
    cel += '&';
    cel.append(nazwa);
    return r - p;
}

void odkoduj_do(std::string_view s, std::string& w);

// Keeps only a view of the text and a reference to the receiver, so both must outlive it. One
// object reads one text: cdata_ carries over between events and is not reset at the start.
class Tokenizer {
  public:
    Tokenizer(std::string_view s, Odbiorca& o) : s_(s), n_(s.size()), o_(o) {}

    void czytaj() {
        std::size_t i = 0;
        while (i < n_) {
            std::size_t j;
            // An empty cdata_ means ordinary markup, where every "<" is looked at. In raw text
            // only the matching end tag stops the search, so "a<b" in a script stays text.
            if (cdata_.empty()) {
                j = s_.find('<', i);
                if (j == std::string_view::npos) {
                    // Returning here leaves the text from i on unreported.
                    if (ampersand_na_koncu(i)) return;
                    j = n_;
                }
            } else {
                j = koniec_cdata(i);
                // Raw text whose end tag is missing is not reported either.
                if (j == std::string_view::npos) return;
            }
            if (i < j) {
                if (cdata_.empty())
                    dane_odkodowane(s_.substr(i, j - i));
                else
                    o_.dane(s_.substr(i, j - i));
            }
            i = j;
            if (i == n_) break;
            long k;
            if (i + 1 < n_ && ascii_litera(s_[i + 1])) {
                k = znacznik_poczatkowy(i);
            } else if (s_.compare(i, 2, "</") == 0) {
                k = znacznik_koncowy(i);
            } else if (s_.compare(i, 4, "<!--") == 0) {
                // This test has to come before the one for "<!", which would take a comment for a
                // declaration and end it at its first ">".
                k = komentarz(i);
            } else if (s_.compare(i, 2, "<?") == 0) {
                std::size_t g = s_.find('>', i + 2);
                k = g == std::string_view::npos ? NIEPELNE : static_cast<long>(g + 1);
            } else if (s_.compare(i, 2, "<!") == 0) {
                k = deklaracja(i);
            } else if (i + 1 < n_) {
                // A "<" that opens nothing is text of its own, so "a < b" arrives as three pieces:
                // "a ", "<" and " b". A receiver has to join pieces itself.
                o_.dane("<");
                k = static_cast<long>(i + 1);
            } else {
                break;
            }
            // NIEPELNE and PODDANE both end the reading, and the rest of the text gives no events.
            if (k < 0) return;
            i = static_cast<std::size_t>(k);
        }
    }

  private:
    // Text without a "<" after it is held back when an "&" among its last 34 characters
    // has neither white space nor ";" after it: it may be a reference cut in half.
    bool ampersand_na_koncu(std::size_t i) {
        std::size_t od = n_;
        int ile = 0;
        // Counts characters, not bytes: continuation bytes do not raise ile.
        while (od > 0 && ile < 34) {
            --od;
            if ((static_cast<unsigned char>(s_[od]) & 0xC0) != 0x80) ++ile;
        }
        // Text before i has already been reported, so an "&" there must not hold back the rest.
        od = std::max(od, i);
        std::size_t amp = s_.rfind('&');
        if (amp == std::string_view::npos || amp < od) return false;
        // "fish &am" runs to the end and is held back; "fish &amp;" meets the ";" and "a & b"
        // meets a blank, so both are reported.
        for (std::size_t p = amp; p < n_;) {
            if (s_[p] == ';') return false;
            std::size_t b = bialy(s_, p);
            if (b) return false;
            std::size_t dl;
            punkt(s_, p, dl);
            p += dl;
        }
        return true;
    }

    void dane_odkodowane(std::string_view t) {
        // Text without "&" is passed on as a view of the document, without a copy.
        if (t.find('&') == std::string_view::npos) {
            o_.dane(t);
            return;
        }
        odkoduj_do(t, bufor_);
        o_.dane(bufor_);
    }

    // </\s*script\s*> (any case) from i, or npos.
    std::size_t koniec_cdata(std::size_t i) const {
        for (std::size_t p = s_.find("</", i); p != std::string_view::npos;
             p = s_.find("</", p + 1)) {
            std::size_t q = pomin_biale(s_, p + 2);
            if (q + cdata_.size() > n_) continue;
            bool rowne = true;
            // Setting bit 0x20 folds ASCII capitals; that is enough because cdata_ holds just
            // "script" or "style" here.
            for (std::size_t k = 0; k < cdata_.size(); ++k)
                if ((s_[q + k] | 0x20) != cdata_[k]) {
                    rowne = false;
                    break;
                }
            if (!rowne) continue;
            q = pomin_biale(s_, q + cdata_.size());
            // Only white space may stand between the name and ">", so "</scripted>" does not end a
            // script.
            if (q < n_ && s_[q] == '>') return p;
        }
        return std::string_view::npos;
    }

    // ASCII names are lowered in place within cel; one byte from 0x80 up sends the whole name
    // through the slower tekst::lower.
    static void nazwa_mala(std::string_view n, std::string& cel) {
        for (unsigned char c : n)
            if (c >= 0x80) {
                cel = tekst::lower(n);
                return;
            }
        cel.assign(n);
        for (char& c : cel)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    static std::string nazwa_mala(std::string_view n) {
        std::string w;
        nazwa_mala(n, w);
        return w;
    }

    // strip() of s[od, do) is ">" or "/>": 1 for ">", 2 for "/>", 0 otherwise.
    int zakonczenie(std::size_t od, std::size_t do_) const {
        while (od < do_ && bialy(s_, od)) od += bialy(s_, od);
        while (do_ > od) {
            // Walks back to the lead byte of the last character, since white space may take
            // several bytes; it is cut only when it ends exactly at do_.
            std::size_t p = do_ - 1;
            while (p > od && (static_cast<unsigned char>(s_[p]) & 0xC0) == 0x80) --p;
            std::size_t b = bialy(s_, p);
            if (!b || p + b != do_) break;
            do_ = p;
        }
        if (do_ - od == 1 && s_[od] == '>') return 1;
        if (do_ - od == 2 && s_[od] == '/' && s_[od + 1] == '>') return 2;
        return 0;
    }

    // Any other character belongs to the name, even "<": "<a<b>" is one tag named "a<b".
    std::size_t koniec_nazwy_tagu(std::size_t p) const {
        while (p < n_) {
            char c = s_[p];
            if (c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == ' ' || c == '/' ||
                c == '>' || c == '\0')
                break;
            ++p;
        }
        return p;
    }

    // Byte positions in s_ rather than strings, so that caly_znacznik can store attributes cheaply
    // before it is known whether the tag is complete.
    struct Atrybut {
        std::size_t nazwa_od, nazwa_do;
        // Tells a bare name from one with an empty value, which would look alike by positions
        // alone.
        bool z_wartoscia = false;
        std::size_t wartosc_od = 0, wartosc_do = 0;
        std::size_t koniec;
    };

    // One attribute at p: a name after a quote, a slash or white space, an optional value
    // (quoted, else bare), then white space and lone slashes.
    bool atrybut(std::size_t p, Atrybut& a) const {
        if (p >= n_ || !przed_nazwa_atrybutu(s_, p)) return false;
        char c = s_[p];
        if (c == '/' || c == '>' || bialy(s_, p)) return false;
        std::size_t dl = 1;
        if (static_cast<unsigned char>(c) >= 0x80) punkt(s_, p, dl);
        std::size_t q = p + dl;
        // The first character was taken unseen, so a name may begin with "="; from the second one
        // on, "=" ends it.
        while (q < n_ && s_[q] != '/' && s_[q] != '=' && s_[q] != '>' && !bialy(s_, q)) {
            dl = 1;
            if (static_cast<unsigned char>(s_[q]) >= 0x80) punkt(s_, q, dl);
            q += dl;
        }
        a.nazwa_od = p;
        a.nazwa_do = q;
        a.z_wartoscia = false;
        std::size_t koniec = q;
        std::size_t r = pomin_biale(s_, q);
        if (r < n_ && s_[r] == '=') {
            std::size_t rowne_do = r;
            while (rowne_do < n_ && s_[rowne_do] == '=') ++rowne_do;
            std::size_t t = pomin_biale(s_, rowne_do);
            if (t < n_ && (s_[t] == '\'' || s_[t] == '"')) {
                std::size_t zam = s_.find(s_[t], t + 1);
                if (zam != std::string_view::npos) {
                    // The range includes both quotes; znacznik_poczatkowy takes them off.
                    wartosc(a, t, zam + 1, koniec);
                } else if (t > rowne_do) {
                    // the unclosed quote: the value is empty, ending before the last blank
                    std::size_t w = t - 1;
                    while (w > rowne_do && (static_cast<unsigned char>(s_[w]) & 0xC0) == 0x80) --w;
                    wartosc(a, w, w, koniec);
                } else if (rowne_do - r >= 2) {
                    // An unclosed quote right after several "=" makes a bare value that starts at
                    // the last "=": a=="x gives ="x. After a single "=" the attribute stays
                    // without a value, and caly_znacznik then meets the "=" and reports the tag as
                    // incomplete.
                    wartosc(a, rowne_do - 1, golej_koniec(rowne_do - 1), koniec);
                }
            } else {
                wartosc(a, t, golej_koniec(t), koniec);
            }
        }
        a.koniec = pomin_biale_i_ukosniki(s_, koniec);
        return true;
    }

    void wartosc(Atrybut& a, std::size_t od, std::size_t do_, std::size_t& koniec) const {
        a.z_wartoscia = true;
        a.wartosc_od = od;
        a.wartosc_do = do_;
        // The end moves only when a value was read; otherwise the attribute ends with its name.
        koniec = do_;
    }

    // A slash is part of a bare value: in href=a/b/> the value is "a/b/" and the tag does not
    // count as self-closing.
    std::size_t golej_koniec(std::size_t p) const {
        while (p < n_ && s_[p] != '>' && !bialy(s_, p)) ++p;
        return p;
    }

    // Where a complete start tag at i ends, or NIEPELNE.
    long caly_znacznik(std::size_t i) {
        std::size_t j = koniec_nazwy_tagu(i + 2);
        while (j < n_ && (s_[j] == '/' || bialy(s_, j))) j += s_[j] == '/' ? 1 : bialy(s_, j);
        // The start is kept with the list so that znacznik_poczatkowy can tell whether its own
        // pass would read the same attributes.
        spany_od_ = j;
        spany_.clear();
        Atrybut a;
        while (atrybut(j, a)) {
            spany_.push_back(a);
            j = pomin_biale(s_, a.koniec);
        }
        j = pomin_biale(s_, j);
        if (j >= n_) return NIEPELNE;
        char nast = s_[j];
        if (nast == '>') return static_cast<long>(j + 1);
        if (nast == '/') return s_.compare(j, 2, "/>") == 0 ? static_cast<long>(j + 2) : NIEPELNE;
        if (ascii_litera(nast) || nast == '=' || nast == '/') return NIEPELNE;
        // Reached for instance by a zero byte right after the tag name. The tag is cut before it,
        // and znacznik_poczatkowy passes the piece on as text.
        return static_cast<long>(j > i ? j : i + 1);
    }

    // Works in two passes: caly_znacznik finds the end first, so an incomplete tag gives no event,
    // then the attributes are turned into names and decoded values.
    long znacznik_poczatkowy(std::size_t i) {
        long e = caly_znacznik(i);
        if (e < 0) return e;
        std::size_t koniec = static_cast<std::size_t>(e);
        std::size_t k = koniec_nazwy_tagu(i + 2);
        nazwa_mala(s_.substr(i + 1, k - i - 1), tag_);
        k = pomin_biale_i_ukosniki(s_, k);
        // The attribute strings are reused from tag to tag.
        std::size_t ile = 0;
        Atrybut a;
        // Both passes read the same attributes when they start at the same place.
        const bool te_same = k == spany_od_;
        std::size_t nr = 0;
        auto nastepny = [&](std::size_t od) {
            if (te_same) {
                if (nr >= spany_.size()) return false;
                a = spany_[nr++];
                return true;
            }
            return atrybut(od, a);
        };
        while (k < koniec && nastepny(k)) {
            if (ile == atrybuty_.size()) atrybuty_.emplace_back();
            auto& [nazwa, wartosc] = atrybuty_[ile++];
            nazwa_mala(s_.substr(a.nazwa_od, a.nazwa_do - a.nazwa_od), nazwa);
            if (a.z_wartoscia) {
                std::string_view v = s_.substr(a.wartosc_od, a.wartosc_do - a.wartosc_od);
                if (v.size() >= 2 && (v.front() == '\'' || v.front() == '"') &&
                    v.back() == v.front())
                    v = v.substr(1, v.size() - 2);
                else if (v.size() == 1 && (v.front() == '\'' || v.front() == '"'))
                    v = {};
                // A value written as "" stays an empty string, while an attribute without a value,
                // as in "<input disabled>", has none.
                if (!wartosc) wartosc.emplace();
                if (v.find('&') == std::string_view::npos)
                    wartosc->assign(v);
                else
                    odkoduj_do(v, *wartosc);
            } else {
                wartosc.reset();
            }
            k = a.koniec;
        }
        // Drops entries left over from an earlier tag with more attributes.
        atrybuty_.resize(ile);
        int z = zakonczenie(k, std::max(k, koniec));
        // Something other than ">" or "/>" is left after the attributes, so the whole piece is
        // reported as text, undecoded.
        if (z == 0) {
            o_.dane(s_.substr(i, koniec - i));
            return e;
        }
        o_.poczatek(tag_, atrybuty_);
        // A self-closing tag gives a start and an end event at once. "<script/>" therefore does
        // not switch to raw text, which would swallow what follows.
        if (z == 2) {
            o_.koniec(tag_);
        } else if (tag_ == "script" || tag_ == "style") {
            cdata_ = tag_;
        }
        return e;
    }

    long znacznik_koncowy(std::size_t i) {
        std::size_t g = s_.find('>', i + 1);
        if (g == std::string_view::npos) return NIEPELNE;
        long za = static_cast<long>(g + 1);
        // </\s*([a-zA-Z][-.a-zA-Z0-9:_]*)\s*>
        std::size_t p = pomin_biale(s_, i + 2);
        if (p < n_ && ascii_litera(s_[p])) {
            std::size_t q = p + 1;
            while (q < n_ && (ascii_litera(s_[q]) || ascii_cyfra(s_[q]) || s_[q] == '-' ||
                              s_[q] == '.' || s_[q] == ':' || s_[q] == '_'))
                ++q;
            std::size_t r = pomin_biale(s_, q);
            if (r < n_ && s_[r] == '>') {
                nazwa_mala(s_.substr(p, q - p), tag_);
                // Inside raw text another element's end tag is text and leaves cdata_ as it is.
                if (!cdata_.empty() && tag_ != cdata_) {
                    o_.dane(s_.substr(i, g + 1 - i));
                    return za;
                }
                // End tags are reported as they come; whether the element was ever opened is for
                // the receiver to check.
                o_.koniec(tag_);
                cdata_.clear();
                return za;
            }
        }
        if (!cdata_.empty()) {
            o_.dane(s_.substr(i, g + 1 - i));
            return za;
        }
        // An end tag with more than a name, such as "</div x>", still ends "div"; the rest up to
        // the ">" is dropped.
        if (i + 2 < n_ && ascii_litera(s_[i + 2])) {
            std::size_t k = koniec_nazwy_tagu(i + 3);
            nazwa_mala(s_.substr(i + 2, k - i - 2), tag_);
            k = pomin_biale_i_ukosniki(s_, k);
            // This search succeeds: a ">" was found above, and neither of the two skips goes past
            // one.
            std::size_t gt = s_.find('>', k);
            o_.koniec(tag_);
            return static_cast<long>(gt + 1);
        }
        // "</>" and end tags that do not start with a letter, such as "</3>", vanish without an
        // event.
        if (s_.compare(i, 3, "</>") == 0) return static_cast<long>(i + 3);
        std::size_t b = s_.find('>', i + 2);
        return b == std::string_view::npos ? NIEPELNE : static_cast<long>(b + 1);
    }

    long komentarz(std::size_t i) const {
        // Starts behind the opening dashes, so "<!-->" is not closed by its own. Moving on by one
        // byte lets "--->" close at its second dash.
        for (std::size_t p = s_.find("--", i + 4); p != std::string_view::npos;
             p = s_.find("--", p + 1)) {
            std::size_t q = pomin_biale(s_, p + 2);
            if (q < n_ && s_[q] == '>') return static_cast<long>(q + 1);
        }
        return NIEPELNE;
    }

    // ]\s*]\s*> or ]\s*> from p, the end of the match, or npos.
    std::size_t koniec_sekcji(std::size_t p, bool podwojny) const {
        // With podwojny, "]]>" ends the section, blanks between the signs allowed; without it a
        // single "]" before ">" is enough, as in "<![if x]>".
        for (std::size_t q = s_.find(']', p); q != std::string_view::npos;
             q = s_.find(']', q + 1)) {
            std::size_t r = pomin_biale(s_, q + 1);
            if (podwojny) {
                if (r >= n_ || s_[r] != ']') continue;
                r = pomin_biale(s_, r + 1);
            }
            if (r < n_ && s_[r] == '>') return r + 1;
        }
        return std::string_view::npos;
    }

    long deklaracja(std::size_t i) const {
        if (s_.compare(i, 3, "<![") == 0) {
            std::size_t p = i + 3;
            if (p == n_) return NIEPELNE;
            // A section that starts without a letter, or with a name not listed below, ends the
            // reading of the whole text.
            if (!ascii_litera(s_[p])) return PODDANE;
            std::size_t q = p + 1;
            while (q < n_ && (ascii_litera(s_[q]) || ascii_cyfra(s_[q]) || s_[q] == '-' ||
                              s_[q] == '_' || s_[q] == '.'))
                ++q;
            std::string nazwa = tekst::lower_ascii(s_.substr(p, q - p));
            if (pomin_biale(s_, q) == n_) return NIEPELNE;
            std::size_t k;
            if (nazwa == "temp" || nazwa == "cdata" || nazwa == "ignore" || nazwa == "include" ||
                nazwa == "rcdata")
                k = koniec_sekcji(i + 3, true);
            else if (nazwa == "if" || nazwa == "else" || nazwa == "endif")
                k = koniec_sekcji(i + 3, false);
            else
                return PODDANE;
            return k == std::string_view::npos ? NIEPELNE : static_cast<long>(k);
        }
        std::size_t od = i + 2;
        if (n_ - i >= 9 && tekst::lower_ascii(s_.substr(i, 9)) == "<!doctype") od = i + 9;
        // The first ">" ends the declaration, even one inside quotes; what follows it is read as
        // ordinary text.
        std::size_t g = s_.find('>', od);
        return g == std::string_view::npos ? NIEPELNE : static_cast<long>(g + 1);
    }

    std::string_view s_;
    std::size_t n_;
    Odbiorca& o_;
    // The element whose raw text is being read, "script" or "style"; empty in ordinary markup.
    std::string cdata_;
    std::string tag_;
    std::string bufor_;
    Atrybuty atrybuty_;
    // The attributes found by the last caly_znacznik, starting at spany_od_; valid for the current
    // tag only.
    std::vector<Atrybut> spany_;
    std::size_t spany_od_ = 0;
};

// Clears w first, so s must not be a view of w. Replacements are not decoded again: "&amp;lt;"
// gives "&lt;".
void odkoduj_do(std::string_view s, std::string& w) {
    w.clear();
    std::size_t p = 0;
    while (true) {
        std::size_t a = s.find('&', p);
        if (a == std::string_view::npos) break;
        w.append(s.substr(p, a - p));
        std::size_t ile = odkoduj_jedna(s, a, w);
        if (ile == 0) {
            w += '&';
            ile = 1;
        }
        p = a + ile;
    }
    w.append(s.substr(p));
}

}  // namespace

std::string odkoduj(std::string_view s) {
    std::string w;
    w.reserve(s.size());
    odkoduj_do(s, w);
    return w;
}

void czytaj(std::string_view dokument, Odbiorca& o) { Tokenizer(dokument, o).czytaj(); }

}  // namespace pelta::html
