/*
 * Converts and compares text by Python's rules and reads and writes JSON, on top of one UTF-8
 * decoder. Byte strings go through _sekwencja to code points, the work is done on those, and
 * dopisz_punkt encodes the result, so a malformed byte becomes U+FFFD instead of an error. ICU
 * supplies case, normalisation, scripts, look-alikes and drawing order; when it fails, the
 * functions that check its status fall back to a plain answer. JSON values are printed in Python's
 * or JSON's notation, and loads parses strictly first, then once more with Python's extra number
 * words replaced. No mutable state is shared between calls.
 */
#include "pelta/tekst.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "pelta/bledy.hpp"

namespace pelta::tekst {

namespace {

// Input may also hold a genuine U+FFFD, so this value alone does not prove an error. napraw_utf8
// and poczatek therefore also look at the bytes behind it.
constexpr char32_t ZASTEPCZY = 0xFFFD;

// Length of the well-formed sequence at s[i], or 0 when s[i] starts no valid sequence; in that
// case *zle gets the length of the maximal subpart to replace (at least 1).
std::size_t _sekwencja(std::string_view s, std::size_t i, char32_t& p, std::size_t& zle) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    zle = 1;
    if (c < 0x80) {
        p = c;
        return 1;
    }
    std::size_t n;
    // The bounds lo and hi apply to the second byte only and shut out what the lead byte alone
    // cannot: overlong forms after E0 and F0, surrogates after ED, and values above U+10FFFF after
    // F4. In ED A0 80 the byte A0 exceeds 9F at k = 1, so zle stays at one byte, and A0 and 80
    // then fail as separate errors, giving three replacements.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        p = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        p = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        p = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        // Lands here for a stray continuation byte 80 to BF, for C0 and C1, which could only begin
        // overlong forms, and for F5 and above, which lie past U+10FFFF. Each is replaced as a
        // single byte.
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        // Input that ends inside a sequence: E2 82 at the end fails at k = 2, so both bytes become
        // one U+FFFD. On every failure p may hold a partial value, so a caller must read it only
        // when the returned length is not 0.
        if (i + k >= s.size()) {
            zle = k;
            return 0;
        }
        unsigned char d = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (d < l || d > h) {
            zle = k;
            return 0;
        }
        p = (p << 6) | (d & 0x3F);
    }
    return n;
}

// Calls f(code point) for each code point, invalid subparts as U+FFFD.
template <class F>
void _kazdy_punkt(std::string_view s, F&& f) {
    // The callback also gets the byte offset and length of each piece. The pieces follow one
    // another without gaps and cover the whole input, which lets callers cut the original bytes.
    // The loop ends because zle is at least 1.
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t p;
        std::size_t zle;
        std::size_t n = _sekwencja(s, i, p, zle);
        if (n) {
            f(p, i, n);
            i += n;
        } else {
            f(ZASTEPCZY, i, zle);
            i += zle;
        }
    }
}

// Repairing first makes ICU see the same code points that na_punkty yields for the text.
// narysuj_linie relies on that match when it maps ICU's positions back to code points.
icu::UnicodeString _icu(std::string_view s) {
    std::string ok = napraw_utf8(s);
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(ok.data(), static_cast<int32_t>(ok.size())));
}

std::string _utf8(const icu::UnicodeString& u) {
    std::string w;
    u.toUTF8String(w);
    return w;
}

// The parameter daj is the ICU getter of the wanted form, which reports through the error code.
// Both failure exits return the repaired but unnormalised text, so callers get valid UTF-8 and no
// exception.
std::string _normalizuj(std::string_view s, const icu::Normalizer2* (*daj)(UErrorCode&)) {
    UErrorCode ec = U_ZERO_ERROR;
    const icu::Normalizer2* n = daj(ec);
    if (U_FAILURE(ec)) return napraw_utf8(s);
    icu::UnicodeString wynik = n->normalize(_icu(s), ec);
    if (U_FAILURE(ec)) return napraw_utf8(s);
    return _utf8(wynik);
}

bool _w_zbiorze(char32_t p, const std::u32string& zbior) {
    return zbior.find(p) != std::u32string::npos;
}

// Works on code points, so a multi-byte character is dropped or kept whole. If everything matches,
// the left loop brings a up to b, the right loop does not run and the result is empty. The text is
// encoded anew, which also repairs malformed bytes in the part that stays.
template <class Pred>
std::string _obetnij(std::string_view s, bool lewo, bool prawo, Pred&& usun) {
    std::u32string p = na_punkty(s);
    std::size_t a = 0, b = p.size();
    if (lewo)
        while (a < b && usun(p[a])) ++a;
    if (prawo)
        while (b > a && usun(p[b - 1])) --b;
    return z_punktow(std::u32string_view(p).substr(a, b - a));
}

// Python's idea of a printable character: the ordinary space is the one separator that counts.
// U+00A0 is a space separator too, so repr_str writes it as \xa0.
bool _drukowalny(char32_t p) {
    if (p == ' ') return true;
    switch (u_charType(static_cast<UChar32>(p))) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

// Declared ahead because _repr and _repr_kontener call each other, once per nesting level.
void _repr(std::string& w, const json& x);

// Prints a container as Python does: {"a": [1, null]} comes out as {'a': [1, None]}. Strings
// inside are quoted through _repr, whereas str_py returns a string that stands alone without
// quotes.
void _repr_kontener(std::string& w, const json& x) {
    if (x.is_array()) {
        w += '[';
        bool pierwszy = true;
        for (const auto& e : x) {
            if (!pierwszy) w += ", ";
            pierwszy = false;
            _repr(w, e);
        }
        w += ']';
    } else {
        w += '{';
        bool pierwszy = true;
        for (auto it = x.begin(); it != x.end(); ++it) {
            if (!pierwszy) w += ", ";
            pierwszy = false;
            w += repr_str(it.key());
            w += ": ";
            _repr(w, it.value());
        }
        w += '}';
    }
}

void _repr(std::string& w, const json& x) {
    if (x.is_string())
        w += repr_str(x.get_ref<const std::string&>());
    else if (x.is_structured())
        _repr_kontener(w, x);
    else
        w += str_py(x);
}

// Recursive writer behind both dumps functions. A negative wciecie gives one line with ", "
// between members; zero or more puts each member on a line of its own, indented by wciecie times
// the level. With 2, the object {"a": 1} becomes "{", a line with two spaces and "a": 1, then "}".
// Empty containers stay "[]" or "{}" in either mode.
void _dumps(std::string& w, const json& x, int wciecie, int poziom) {
    switch (x.type()) {
        case json::value_t::null:
            w += "null";
            return;
        case json::value_t::boolean:
            w += x.get<bool>() ? "true" : "false";
            return;
        case json::value_t::number_integer:
            w += std::to_string(x.get<std::int64_t>());
            return;
        case json::value_t::number_unsigned:
            w += std::to_string(x.get<std::uint64_t>());
            return;
        case json::value_t::number_float: {
            double d = x.get<double>();
            // JSON's grammar has no such values. These are the words Python writes, and _poza_json
            // recognises the same three, so loads can read them back.
            if (std::isnan(d))
                w += "NaN";
            else if (std::isinf(d))
                w += d > 0 ? "Infinity" : "-Infinity";
            else
                w += repr_float(d);
            return;
        }
        case json::value_t::string:
            dopisz_json_tekst(w, x.get_ref<const std::string&>());
            return;
        // Neither kind has a JSON form, so null stands in and the text around it stays parseable.
        case json::value_t::binary:
        case json::value_t::discarded:
            w += "null";
            return;
        case json::value_t::array:
        case json::value_t::object:
            break;
    }
    bool tablica = x.is_array();
    if (x.empty()) {
        w += tablica ? "[]" : "{}";
        return;
    }
    w += tablica ? '[' : '{';
    const auto nowa_linia = [&](int p) {
        w += '\n';
        w.append(static_cast<std::size_t>(wciecie * p), ' ');
    };
    bool pierwszy = true;
    // Iterators serve both kinds of container, but key() may be asked of an object's iterator
    // only; the library throws for an array's. Hence the test of tablica before it.
    for (auto it = x.begin(); it != x.end(); ++it) {
        if (!pierwszy) w += wciecie >= 0 ? "," : ", ";
        pierwszy = false;
        if (wciecie >= 0) nowa_linia(poziom + 1);
        if (!tablica) {
            dopisz_json_tekst(w, it.key());
            w += ": ";
        }
        _dumps(w, it.value(), wciecie, poziom + 1);
    }
    if (wciecie >= 0) nowa_linia(poziom);
    w += tablica ? ']' : '}';
}

// Accepts the decimal digits of every script, as Python's int() does: U+0663 gives 3. Superscripts
// and fractions are numbers of another category and give -1. ASCII is settled without asking ICU.
int _cyfra_dziesietna(char32_t p) {
    if (p >= '0' && p <= '9') return static_cast<int>(p - '0');
    if (p < 0x80) return -1;
    if (u_charType(static_cast<UChar32>(p)) != U_DECIMAL_DIGIT_NUMBER) return -1;
    return u_charDigitValue(static_cast<UChar32>(p));
}

// Digits with single underscores between them, as ASCII; none when malformed.
std::optional<std::string> _cyfry(std::u32string_view p) {
    // The flag poprzedni_cyfra demands a digit on both sides of each underscore: "1_000" gives
    // "1000", while "_1", "1__0" and "1_" give none. The last of these is caught after the loop.
    // Leading zeros are kept.
    if (p.empty()) return std::nullopt;
    std::string w;
    bool poprzedni_cyfra = false;
    for (char32_t c : p) {
        if (c == '_') {
            if (!poprzedni_cyfra) return std::nullopt;
            poprzedni_cyfra = false;
            continue;
        }
        int d = _cyfra_dziesietna(c);
        if (d < 0) return std::nullopt;
        w += static_cast<char>('0' + d);
        poprzedni_cyfra = true;
    }
    if (!poprzedni_cyfra) return std::nullopt;
    return w;
}

// Trims like strip but stays in code points, because the number parsers go on to look for signs
// and non-ASCII digits one code point at a time.
std::u32string _bez_bialych(std::string_view s) {
    std::u32string p = na_punkty(s);
    std::size_t a = 0, b = p.size();
    while (a < b && bialy(p[a])) ++a;
    while (b > a && bialy(p[b - 1])) --b;
    return p.substr(a, b - a);
}

constexpr char HEX[] = "0123456789abcdef";
constexpr char HEX_DUZE[] = "0123456789ABCDEF";

std::string _base64(std::string_view b, const char* alfabet, bool dopelnienie) {
    std::string w;
    w.reserve((b.size() + 2) / 3 * 4);
    std::size_t i = 0;
    const auto u = [&](std::size_t k) { return static_cast<unsigned char>(b[k]); };
    // Written as i + 2 < size rather than i < size - 2, since the unsigned subtraction would wrap
    // for an input of fewer than two bytes.
    for (; i + 2 < b.size(); i += 3) {
        unsigned v = (u(i) << 16) | (u(i + 1) << 8) | u(i + 2);
        w += alfabet[(v >> 18) & 63];
        w += alfabet[(v >> 12) & 63];
        w += alfabet[(v >> 6) & 63];
        w += alfabet[v & 63];
    }
    // One or two bytes are left over and give two or three characters. "Ma" is 4D 61, so v is
    // 0x4D6100 and its six-bit groups are 19, 22 and 4: "TWE", with one "=" added when dopelnienie
    // is set. A single byte takes two "=".
    if (i < b.size()) {
        unsigned v = u(i) << 16;
        if (i + 1 < b.size()) v |= u(i + 1) << 8;
        w += alfabet[(v >> 18) & 63];
        w += alfabet[(v >> 12) & 63];
        if (i + 1 < b.size())
            w += alfabet[(v >> 6) & 63];
        else if (dopelnienie)
            w += '=';
        if (dopelnienie) w += '=';
    }
    return w;
}

int _hex_wartosc(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Deepest nesting loads accepts. Python's reader stops at its recursion limit, and every walk
// over a value here (copy, comparison, dumps) recurses once per level: a deeper document from
// outside would end the process on a stack overflow.
constexpr std::size_t MAKS_ZAGNIEZDZENIE = 1000;

bool _cyfra_ascii(char c) { return c >= '0' && c <= '9'; }

// Walks a JSON text outside its string literals, calling slowo(od, ile) on each run of word
// characters that begins a number or a capitalised bare word; returns the deepest nesting.
template <typename F>
std::size_t _poza_literalami(std::string_view s, F&& slowo) {
    // The text need not be valid JSON here. A closing bracket without an opener leaves the depth
    // at 0, and the kinds of bracket are not matched, because the parser judges the grammar; this
    // walk supplies the depth and the word positions.
    std::size_t glebokosc = 0, najglebiej = 0;
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (c == '"') {
            // The character after a backslash is skipped, so \" does not end the literal. In an
            // unterminated literal i may run past the end, which the condition of the outer loop
            // absorbs.
            for (++i; i < s.size() && s[i] != '"'; ++i)
                if (s[i] == '\\') ++i;
            ++i;
        } else if (c == '[' || c == '{') {
            najglebiej = std::max(najglebiej, ++glebokosc);
            ++i;
        } else if (c == ']' || c == '}') {
            if (glebokosc) --glebokosc;
            ++i;
        } else if (c == '-' || _cyfra_ascii(c) || c == 'N' || c == 'I') {
            // Signs and dots belong to the run, so "-Infinity" and "1e+400" each arrive as one
            // word. The words true, false and null start with none of the characters tested above
            // and are stepped over letter by letter.
            std::size_t k = i + 1;
            while (k < s.size() &&
                   (_cyfra_ascii(s[k]) || (s[k] >= 'a' && s[k] <= 'z') ||
                    (s[k] >= 'A' && s[k] <= 'Z') || s[k] == '.' || s[k] == '+' || s[k] == '-'))
                ++k;
            slowo(i, k - i);
            i = k;
        } else {
            ++i;
        }
    }
    return najglebiej;
}

// A number of JSON's grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool _liczba_json(std::string_view t) {
    std::size_t i = 0;
    const auto cyfry = [&] {
        const std::size_t od = i;
        while (i < t.size() && _cyfra_ascii(t[i])) ++i;
        return i > od;
    };
    // After a leading 0 no further digit is taken, so "01" stops at index 1 and fails the final
    // length test. "1." and "1e" fail because cyfry wants at least one digit.
    if (i < t.size() && t[i] == '-') ++i;
    if (i < t.size() && t[i] == '0')
        ++i;
    else if (!cyfry())
        return false;
    if (i < t.size() && t[i] == '.') {
        ++i;
        if (!cyfry()) return false;
    }
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (!cyfry()) return false;
    }
    return i == t.size();
}

// The value Python's json.loads gives a word JSON's grammar has no room for: NaN, Infinity and
// -Infinity, and an infinity for a float (a fraction or an exponent) past the range of a double;
// none for anything else, whole numbers included (Python keeps those exact).
std::optional<double> _poza_json(std::string_view t) {
    constexpr double NIESK = std::numeric_limits<double>::infinity();
    if (t == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (t == "Infinity") return NIESK;
    if (t == "-Infinity") return -NIESK;
    if (!_liczba_json(t) || t.find_first_of(".eE") == std::string_view::npos) return std::nullopt;
    double d = 0;
    const char* koniec = t.data() + t.size();
    // The minus is skipped here and put back in the return value, so only the magnitude is parsed.
    // A number that fits a double returns none and is left to the JSON parser; only a fully
    // consumed, out-of-range one goes on.
    auto [k, ec] = std::from_chars(t.data() + (t[0] == '-'), koniec, d);
    if (k != koniec || ec != std::errc::result_out_of_range) return std::nullopt;
    // Out of range either way: an overflow when the value is 0.d... times ten to a positive
    // power. JSON's grammar leaves "0" as the only integer part with a leading zero.
    const std::string_view bez_znaku = t.substr(t[0] == '-');
    const std::size_t e = bez_znaku.find_first_of("eE");
    const std::string_view mantysa = bez_znaku.substr(0, e);
    const std::size_t kropka = mantysa.find('.');
    const std::string_view calk = mantysa.substr(0, kropka);
    // The variable potega is the decimal exponent once the value is written as 0.d... with d not
    // zero. "1e400" has one integer digit, so 1 + 400 = 401 and the answer is infinity.
    // "0.001e-400" has two zeros after the point, so -2 - 400 = -402, an underflow that returns
    // none.
    long long potega;
    if (calk != "0") {
        potega = static_cast<long long>(calk.size());
    } else {
        const std::string_view ulamek =
            kropka == std::string_view::npos ? std::string_view() : mantysa.substr(kropka + 1);
        const std::size_t niezero = ulamek.find_first_not_of('0');
        if (niezero == std::string_view::npos) return std::nullopt;  // zero underflows to nothing
        potega = -static_cast<long long>(niezero);
    }
    if (e != std::string_view::npos) {
        std::string_view w = bez_znaku.substr(e + 1);
        const bool ujemny = w[0] == '-';
        if (w[0] == '+' || w[0] == '-') w.remove_prefix(1);
        long long wartosc = 0;
        // The exponent is capped at 1000000000 after every digit, so a very long one cannot
        // overflow long long, while its sign still decides the outcome. "1e99999999999" ends as
        // 1000000001, which is infinity.
        for (char c : w) wartosc = std::min(wartosc * 10 + (c - '0'), 1000000000LL);
        potega += ujemny ? -wartosc : wartosc;
    }
    if (potega <= 0) return std::nullopt;
    return t[0] == '-' ? -NIESK : NIESK;
}

}  // namespace

// --- UTF-8 ---------------------------------------------------------------------------------------

std::string napraw_utf8(std::string_view s) {
    if (poprawny_utf8(s)) return std::string(s);
    std::string w;
    w.reserve(s.size() + 8);
    _kazdy_punkt(s, [&](char32_t p, std::size_t i, std::size_t n) {
        // A rejected sequence can be three bytes long as well, so the length alone does not
        // identify a genuine U+FFFD and the bytes are compared too. The bytes 61 FF 62 come out as
        // "a", U+FFFD, "b".
        if (p == ZASTEPCZY && !(n == 3 && s.substr(i, 3) == "\xEF\xBF\xBD"))
            dopisz_punkt(w, ZASTEPCZY);
        else
            w.append(s.substr(i, n));
    });
    return w;
}

bool poprawny_utf8(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t p;
        std::size_t zle;
        std::size_t n = _sekwencja(s, i, p, zle);
        if (!n) return false;
        i += n;
    }
    return true;
}

// An index into the result is a character position, which is what slicing, trimming and the
// drawing code count in. Every code point takes at least one byte, so the reserved size is enough.
std::u32string na_punkty(std::string_view s) {
    std::u32string w;
    w.reserve(s.size());
    _kazdy_punkt(s, [&](char32_t p, std::size_t, std::size_t) { w += p; });
    return w;
}

// Surrogates and values above U+10FFFF are turned into U+FFFD before encoding, so whatever is
// appended is valid UTF-8. For U+0142 the two-byte branch gives C0 | 5 and 80 | 2, which is C5 82.
void dopisz_punkt(std::string& w, char32_t p) {
    if (p > 0x10FFFF || (p >= 0xD800 && p <= 0xDFFF)) p = ZASTEPCZY;
    if (p < 0x80) {
        w += static_cast<char>(p);
    } else if (p < 0x800) {
        w += static_cast<char>(0xC0 | (p >> 6));
        w += static_cast<char>(0x80 | (p & 0x3F));
    } else if (p < 0x10000) {
        w += static_cast<char>(0xE0 | (p >> 12));
        w += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
        w += static_cast<char>(0x80 | (p & 0x3F));
    } else {
        w += static_cast<char>(0xF0 | (p >> 18));
        w += static_cast<char>(0x80 | ((p >> 12) & 0x3F));
        w += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
        w += static_cast<char>(0x80 | (p & 0x3F));
    }
}

std::string z_punktow(std::u32string_view p) {
    std::string w;
    w.reserve(p.size());
    for (char32_t c : p) dopisz_punkt(w, c);
    return w;
}

std::size_t dlugosc(std::string_view s) {
    std::size_t n = 0;
    _kazdy_punkt(s, [&](char32_t, std::size_t, std::size_t) { ++n; });
    return n;
}

std::string wytnij(std::string_view s, std::optional<long> od, std::optional<long> do_) {
    std::u32string p = na_punkty(s);
    const long n = static_cast<long>(p.size());
    // Python's slice rules: a negative index counts from the end, and what still lies outside is
    // clamped. For "abcdef" with od = -3 this gives 3 to 6, "def"; od = -10 becomes -4 and then 0.
    // Bounds that meet or cross give an empty text, not an error.
    const auto norm = [n](long i) {
        if (i < 0) i += n;
        return std::clamp(i, 0L, n);
    };
    long a = od ? norm(*od) : 0;
    long b = do_ ? norm(*do_) : n;
    if (b <= a) return {};
    return z_punktow(std::u32string_view(p).substr(static_cast<std::size_t>(a),
                                                   static_cast<std::size_t>(b - a)));
}

std::string poczatek(std::string_view s, std::size_t n) {
    std::size_t ile = 0;
    std::size_t koniec = s.size();
    bool caly = true;
    std::string w;
    bool naprawa = false;
    // The walk cannot be stopped early, so after the cut caly turns the remaining calls into
    // no-ops. The cut falls at the start of code point number n, counted from 0, hence n = 0 gives
    // an empty text, and a text of n characters or fewer keeps its full size.
    _kazdy_punkt(s, [&](char32_t p, std::size_t i, std::size_t dl) {
        if (!caly) return;
        if (ile == n) {
            koniec = i;
            caly = false;
            return;
        }
        ++ile;
        // Set only for a malformed piece inside the part that is kept, so a well-formed start is
        // copied without a repair pass.
        if (p == ZASTEPCZY && !(dl == 3 && s.substr(i, 3) == "\xEF\xBF\xBD")) naprawa = true;
    });
    if (naprawa) return napraw_utf8(s.substr(0, koniec));
    return std::string(s.substr(0, koniec));
}

// --- white space -------------------------------------------------------------------------------

bool bialy(char32_t p) noexcept {
    // The set of Python's str.isspace, which includes the separators 1C to 1F and the no-break
    // spaces. The zero-width space U+200B lies just past the last range and does not count.
    switch (p) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return p >= 0x2000 && p <= 0x200A;
    }
}

std::string strip(std::string_view s) { return _obetnij(s, true, true, bialy); }
std::string lstrip(std::string_view s) { return _obetnij(s, true, false, bialy); }
std::string rstrip(std::string_view s) { return _obetnij(s, false, true, bialy); }

// The argument znaki is a set of characters, not a prefix or suffix: stripping "xy" from "xxabyx"
// leaves "ab". It is decoded once, before the scan. An empty set removes nothing.
std::string strip(std::string_view s, std::string_view znaki) {
    std::u32string z = na_punkty(znaki);
    return _obetnij(s, true, true, [&](char32_t p) { return _w_zbiorze(p, z); });
}
std::string lstrip(std::string_view s, std::string_view znaki) {
    std::u32string z = na_punkty(znaki);
    return _obetnij(s, true, false, [&](char32_t p) { return _w_zbiorze(p, z); });
}
std::string rstrip(std::string_view s, std::string_view znaki) {
    std::u32string z = na_punkty(znaki);
    return _obetnij(s, false, true, [&](char32_t p) { return _w_zbiorze(p, z); });
}

std::vector<std::string> split(std::string_view s) {
    std::vector<std::string> w;
    std::string biezacy;
    bool w_slowie = false;
    // The repaired copy is walked, so the offsets passed to the callback are valid for cutting out
    // of it.
    std::string ok = napraw_utf8(s);
    _kazdy_punkt(ok, [&](char32_t p, std::size_t i, std::size_t n) {
        if (bialy(p)) {
            // A moved-from string has an unspecified value, so the clear that follows is needed
            // before the next word starts. Runs of blanks give no empty words, and a text of
            // blanks alone gives an empty list.
            if (w_slowie) w.push_back(std::move(biezacy));
            biezacy.clear();
            w_slowie = false;
        } else {
            biezacy.append(ok, i, n);
            w_slowie = true;
        }
    });
    if (w_slowie) w.push_back(std::move(biezacy));
    return w;
}

std::vector<std::string> split(std::string_view s, std::string_view sep, long maxsplit) {
    if (sep.empty()) throw ValueError("empty separator");
    std::vector<std::string> w;
    std::size_t od = 0;
    // A negative maxsplit means no limit. The rest is added after the loop, so the result has at
    // least one element: "a,,b" gives "a", "" and "b", and "a,b,c" with maxsplit 1 gives "a" and
    // "b,c". The search runs on bytes and repairs nothing.
    while (maxsplit < 0 || static_cast<long>(w.size()) < maxsplit) {
        std::size_t k = s.find(sep, od);
        if (k == std::string_view::npos) break;
        w.emplace_back(s.substr(od, k - od));
        od = k + sep.size();
    }
    w.emplace_back(s.substr(od));
    return w;
}

// Blanks at both ends disappear as well, since split yields no empty words.
std::string zwin_biale(std::string_view s) { return join(split(s), " "); }

std::string join(const std::vector<std::string>& czesci, std::string_view sep) {
    std::string w;
    for (std::size_t i = 0; i < czesci.size(); ++i) {
        if (i) w += sep;
        w += czesci[i];
    }
    return w;
}

std::vector<std::string> splitlines(std::string_view s) {
    std::vector<std::string> w;
    std::string ok = napraw_utf8(s);
    std::size_t od = 0;
    bool po_cr = false;
    _kazdy_punkt(ok, [&](char32_t p, std::size_t i, std::size_t n) {
        // For CR LF the line was already stored at the CR; the LF only moves the start of the next
        // line. Without this step "a\r\nb" would give an empty line between "a" and "b".
        if (po_cr && p == '\n') {
            od = i + n;
            po_cr = false;
            return;
        }
        po_cr = p == '\r';
        bool koniec = p == '\n' || p == '\r' || p == 0x0B || p == 0x0C ||
                      (p >= 0x1C && p <= 0x1E) || p == 0x85 || p == 0x2028 || p == 0x2029;
        if (!koniec) return;
        w.emplace_back(ok, od, i - od);
        od = i + n;
    });
    // Text after the last line end is a line of its own, but a final line end adds no empty one:
    // "a\n\nb\n" gives "a", "" and "b".
    if (od < ok.size()) w.emplace_back(ok, od);
    return w;
}

// Covers C0, DEL with C1, and the two Unicode line separators. Tab and the line ends are among
// them, so w_jednej_linii treats those as breaking.
bool kontrolny(char32_t p) noexcept {
    return p < 0x20 || (p >= 0x7f && p < 0xa0) || p == 0x2028 || p == 0x2029;
}

std::string w_jednej_linii(std::string_view s) {
    const std::u32string p = na_punkty(s);
    std::string w;
    w.reserve(s.size());
    for (std::size_t i = 0; i < p.size();) {
        // Takes the longest run of control characters and blanks from i. If it holds a control
        // character, the run shrinks to one space, or to nothing at either end of the text; a run
        // of blanks alone is copied as it stands. So "a \n b" becomes "a b", while two spaces
        // between letters stay two.
        std::size_t j = i;
        bool lamie = false;
        while (j < p.size() && (kontrolny(p[j]) || bialy(p[j]))) lamie |= kontrolny(p[j++]);
        if (j == i) {
            dopisz_punkt(w, p[i++]);
            continue;
        }
        if (!lamie)
            for (std::size_t k = i; k < j; ++k) dopisz_punkt(w, p[k]);
        else if (i > 0 && j < p.size())
            w += ' ';
        i = j;
    }
    return w;
}

// --- case and normalisation -----------------------------------------------------------------

std::string lower(std::string_view s) {
    // Pure ASCII skips ICU. The rest is lowered under the root locale, so the result does not
    // depend on the machine's language; under Turkish rules "I" would become a dotless letter.
    bool ascii = true;
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) return lower_ascii(s);
    icu::UnicodeString u = _icu(s);
    u.toLower(icu::Locale::getRoot());
    return _utf8(u);
}

// The length may change: "ß" becomes "SS". Positions found in the original must not be used in the
// result, and the same goes for lower and casefold.
std::string upper(std::string_view s) {
    icu::UnicodeString u = _icu(s);
    u.toUpper(icu::Locale::getRoot());
    return _utf8(u);
}

// Meant for comparing: "ß" and "SS" both fold to "ss", which lower alone does not achieve.
std::string casefold(std::string_view s) {
    icu::UnicodeString u = _icu(s);
    u.foldCase(U_FOLD_CASE_DEFAULT);
    return _utf8(u);
}

std::string lower_ascii(std::string_view s) {
    std::string w(s);
    for (char& c : w)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return w;
}

std::string nfkc(std::string_view s) { return _normalizuj(s, icu::Normalizer2::getNFKCInstance); }
std::string nfkd(std::string_view s) { return _normalizuj(s, icu::Normalizer2::getNFKDInstance); }
// The letter "ł" has no decomposition, so it is replaced by hand, after lower so that "Ł" is
// covered too. NFKD then splits the other letters into base and mark, and the marks, which have a
// combining class other than 0, are dropped: "Żółw" gives "zolw". NFKD also expands compatibility
// characters, such as the "fi" ligature into two letters.
std::string bez_diakrytykow(std::string_view s) {
    std::string w;
    for (char32_t p : na_punkty(nfkd(zamien(lower(s), "ł", "l"))))
        if (u_getCombiningClass(static_cast<UChar32>(p)) == 0) dopisz_punkt(w, p);
    return w;
}

bool litera(char32_t p) noexcept {
    if (p < 0x80) return (p >= 'a' && p <= 'z') || (p >= 'A' && p <= 'Z');
    return u_isalpha(static_cast<UChar32>(p));
}

bool cyfra(char32_t p) noexcept { return _cyfra_dziesietna(p) >= 0; }

// Wider than a letter or a decimal digit: Roman numeral characters, superscripts and fractions
// count here, though cyfra refuses them.
bool alnum(char32_t p) noexcept {
    if (litera(p) || cyfra(p)) return true;
    if (p < 0x80) return false;
    int t = u_charType(static_cast<UChar32>(p));
    return t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// Combining marks count, so a word written with separate accents is not cut apart at each accent.
bool znak_slowa(char32_t p) noexcept {
    if (p == '_' || alnum(p)) return true;
    if (p < 0x80) return false;
    int t = u_charType(static_cast<UChar32>(p));
    return t == U_NON_SPACING_MARK || t == U_COMBINING_SPACING_MARK || t == U_CONNECTOR_PUNCTUATION;
}

namespace {

// One row of the table included below, which needs this type declared first. Both ends belong to
// the range.
struct Zakres {
    char32_t od, do_;
    Rysunek r;
};
#include "pelta/rysowane.inc"

}  // namespace

Rysunek rysunek(char32_t p) noexcept {
    if (p >= 0x20 && p < 0x80) return Rysunek::znak;
    // The search needs the rows sorted by od and free of overlaps. It finds the first range that
    // starts after p, so the row before it is the only one that can hold p. A character before the
    // first range or in a gap counts as znak.
    const Zakres* k = std::upper_bound(std::begin(RYSOWANE), std::end(RYSOWANE), p,
                                       [](char32_t c, const Zakres& z) { return c < z.od; });
    if (k == std::begin(RYSOWANE)) return Rysunek::znak;
    --k;
    return p <= k->do_ ? k->r : Rysunek::znak;
}

bool niewidoczny(char32_t p) noexcept {
    const Rysunek r = rysunek(p);
    return r == Rysunek::nic || r == Rysunek::nic_lub_odstep;
}

std::string linie_lf(std::string_view s) {
    std::string w;
    w.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\r') {
            w += s[i];
            continue;
        }
        w += '\n';
        // Skips the LF of a CR LF pair, which has already produced its line end. A lone CR gives
        // one too, so two CRs in a row give two line ends.
        if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    }
    return w;
}

std::string do_rysowania(std::string_view s) {
    std::string w = linie_lf(s);
    // U+0000 is one byte and U+FFFC three in UTF-8; no other code point holds those bytes.
    if (w.find('\0') == std::string::npos && w.find("\xEF\xBF\xBC") == std::string::npos) return w;
    // The explicit length 1 matters: a view made from the bare literal would end at the zero byte
    // and be empty, and zamien returns the text unchanged for an empty pattern.
    w = zamien(w, std::string_view("\0", 1), "");
    return zamien(w, "\xEF\xBF\xBC", "");
}

// The mask covers nonspacing, spacing and enclosing marks; znak_slowa leaves the enclosing ones
// out.
bool znak_laczacy(char32_t p) noexcept {
    return p >= 0x80 && (U_GET_GC_MASK(static_cast<UChar32>(p)) & U_GC_M_MASK) != 0;
}

namespace {

// A code point that may make the algorithm draw its line in another order: a direction
// control, a right-to-left letter or an Arabic number (none is ASCII).
bool zmienia_kierunek(char32_t p) {
    if (p < 0x80) return false;
    const auto c = static_cast<UChar32>(p);
    if (u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL)) return true;
    const UCharDirection d = u_charDirection(c);
    return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER;
}

bool zmienia_kierunek(std::u32string_view linia) {
    return std::any_of(linia.begin(), linia.end(), [](char32_t p) { return zmienia_kierunek(p); });
}

// One line in the order it is drawn at the paragraph level `poziom` (0, left to right, or
// UBIDI_DEFAULT_LTR); the line itself when ICU refuses it.
std::u32string wizualnie(std::u32string_view linia, UBiDiLevel poziom) {
    const icu::UnicodeString u = _icu(z_punktow(linia));
    UErrorCode ec = U_ZERO_ERROR;
    std::unique_ptr<UBiDi, void (*)(UBiDi*)> b(ubidi_openSized(u.length(), 0, &ec), ubidi_close);
    if (U_FAILURE(ec)) return std::u32string(linia);
    // ICU keeps a pointer to the text instead of copying it, so u must outlive the work on b. It
    // is declared first and therefore destroyed last.
    ubidi_setPara(b.get(), u.getBuffer(), u.length(), poziom, nullptr, &ec);
    if (U_FAILURE(ec) || ubidi_getDirection(b.get()) == UBIDI_LTR) return std::u32string(linia);
    std::u16string w(static_cast<std::size_t>(u.length()), u'\0');
    // Mirroring swaps brackets in right-to-left runs, and combining marks stay behind their base
    // letter. Neither option changes the length, so the buffer is filled exactly and has no room
    // for a terminator; ICU reports that as a warning, which U_FAILURE does not count.
    const int32_t n = ubidi_writeReordered(b.get(), w.data(), static_cast<int32_t>(w.size()),
                                           UBIDI_DO_MIRRORING | UBIDI_KEEP_BASE_COMBINING, &ec);
    if (U_FAILURE(ec)) return std::u32string(linia);
    return na_punkty(_utf8(icu::UnicodeString(w.data(), n)));
}

}  // namespace

// Returns the drawn forms that differ from the stored text, at most one per paragraph level and
// without duplicates; empty means the drawn text equals the stored one. The levels disagree when a
// line starts with a right-to-left word: for a Hebrew word followed by "abc", level 0 draws the
// Hebrew on the left, while UBIDI_DEFAULT_LTR takes its direction from the first strong letter and
// puts "abc" there.
std::vector<std::string> porzadki_wizualne(std::string_view s) {
    std::vector<std::string> wynik;
    // Nothing below U+0590 changes direction, and no byte from 0xD6 up means nothing from there.
    if (std::none_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0xD6; }))
        return wynik;
    const std::u32string p = na_punkty(s);
    if (!zmienia_kierunek(p)) return wynik;
    for (UBiDiLevel poziom : {UBiDiLevel{0}, UBiDiLevel{UBIDI_DEFAULT_LTR}}) {
        std::u32string w;
        bool inny = false;
        // Direction is resolved separately for each paragraph, so the text is cut at block
        // separators and every separator goes back to its place. Lines without a
        // direction-changing character are copied without calling ICU.
        for (std::size_t od = 0; od < p.size();) {
            std::size_t k = od;
            while (k < p.size() && u_charDirection(static_cast<UChar32>(p[k])) != U_BLOCK_SEPARATOR)
                ++k;
            const std::u32string_view linia = std::u32string_view(p).substr(od, k - od);
            std::u32string v =
                zmienia_kierunek(linia) ? wizualnie(linia, poziom) : std::u32string(linia);
            inny = inny || v != linia;
            w += v;
            if (k < p.size()) w += p[k];
            od = k + 1;
        }
        std::string t = z_punktow(w);
        if (inny && std::find(wynik.begin(), wynik.end(), t) == wynik.end())
            wynik.push_back(std::move(t));
    }
    return wynik;
}

namespace {

// For each code point of a line, whether it stands under an explicit override: an LRO or RLO
// not yet closed by its PDF, isolates keeping theirs apart.
std::vector<bool> pod_wymuszeniem(std::u32string_view linia) {
    std::vector<bool> w(linia.size());
    std::vector<std::pair<bool, bool>> stos;  // (override, isolate) of each open control
    for (std::size_t i = 0; i < linia.size(); ++i) {
        // Each character is judged by the state before it acts. The control that opens an override
        // is thus not forced by itself, whereas the PDF that closes it still is.
        w[i] = !stos.empty() && stos.back().first;
        switch (u_charDirection(static_cast<UChar32>(linia[i]))) {
            case U_LEFT_TO_RIGHT_OVERRIDE:
            case U_RIGHT_TO_LEFT_OVERRIDE:
                stos.emplace_back(true, false);
                break;
            // An embedding or isolate opened inside an override draws its own text unforced.
            case U_LEFT_TO_RIGHT_EMBEDDING:
            case U_RIGHT_TO_LEFT_EMBEDDING:
                stos.emplace_back(false, false);
                break;
            case U_LEFT_TO_RIGHT_ISOLATE:
            case U_RIGHT_TO_LEFT_ISOLATE:
            case U_FIRST_STRONG_ISOLATE:
                stos.emplace_back(false, true);
                break;
            case U_POP_DIRECTIONAL_FORMAT:
                // A PDF closes the innermost embedding or override and is ignored when an isolate
                // is on top, since it may not reach out of the isolate it stands in.
                if (!stos.empty() && !stos.back().second) stos.pop_back();
                break;
            case U_POP_DIRECTIONAL_ISOLATE:
                while (!stos.empty() && !stos.back().second) stos.pop_back();
                if (!stos.empty()) stos.pop_back();
                break;
            default:
                break;
        }
    }
    return w;
}

// Where each code point of a line is drawn at the paragraph level `poziom` (its index in the
// drawn line) and at which embedding level; none when ICU refuses the line.
struct Rysunek_linii {
    // Both lists have one entry per code point of the line, in stored order. An odd level means
    // the character is drawn right to left.
    std::vector<std::size_t> miejsce;
    std::vector<UBiDiLevel> poziom;
};
std::optional<Rysunek_linii> narysuj_linie(std::u32string_view linia, UBiDiLevel poziom) {
    const icu::UnicodeString u = _icu(z_punktow(linia));
    UErrorCode ec = U_ZERO_ERROR;
    std::unique_ptr<UBiDi, void (*)(UBiDi*)> b(ubidi_openSized(u.length(), 0, &ec), ubidi_close);
    if (U_FAILURE(ec)) return std::nullopt;
    ubidi_setPara(b.get(), u.getBuffer(), u.length(), poziom, nullptr, &ec);
    if (U_FAILURE(ec)) return std::nullopt;
    // Code point i starts at UTF-16 unit jednostka[i]; a drawn unit's code point is found back.
    std::vector<int32_t> jednostka;
    // Maps each UTF-16 unit to its code point, while jednostka maps the other way. A letter, an
    // emoji and a letter take units 0, 1 to 2 and 3, so this holds 0, 1, 1, 2 and jednostka holds
    // 0, 1, 3.
    std::vector<std::size_t> punkt_jednostki(static_cast<std::size_t>(u.length()));
    for (int32_t j = 0; j < u.length(); j = u.moveIndex32(j, 1)) {
        for (int32_t k = j; k < u.moveIndex32(j, 1); ++k)
            punkt_jednostki[static_cast<std::size_t>(k)] = jednostka.size();
        jednostka.push_back(j);
    }
    // If the trip through UTF-8 changed the number of code points, the indexes would no longer fit
    // the caller's line, so the function gives up.
    if (jednostka.size() != linia.size()) return std::nullopt;
    // The drawn position of a code point counts the code points drawn before it.
    std::vector<std::size_t> punkt_na_miejscu;
    for (int32_t v = 0; v < u.length(); ++v) {
        const int32_t l = ubidi_getLogicalIndex(b.get(), v, &ec);
        if (U_FAILURE(ec) || l < 0) return std::nullopt;
        const std::size_t p = punkt_jednostki[static_cast<std::size_t>(l)];
        // A surrogate pair is visited twice, and counting only its first unit gives each code
        // point one drawn position.
        if (jednostka[p] == l) punkt_na_miejscu.push_back(p);
    }
    Rysunek_linii r;
    r.miejsce.resize(linia.size());
    for (std::size_t m = 0; m < punkt_na_miejscu.size(); ++m) r.miejsce[punkt_na_miejscu[m]] = m;
    for (int32_t j : jednostka) r.poziom.push_back(ubidi_getLevelAt(b.get(), j));
    return r;
}

// Whether the occurrence [od, od + n) of a line is drawn whole (see widoczne), every character
// of it within the first `granica` drawn positions of the line.
bool w_calosci(const Rysunek_linii& r, const std::vector<bool>& wymuszone, std::size_t od,
               std::size_t n, std::size_t granica) {
    // Within a run of one level the neighbours must be drawn side by side: one position further at
    // an even level, one position back at an odd one. Three right-to-left letters drawn at 7, 6, 5
    // pass. Where the level changes no adjacency is asked, only that the position lies below
    // granica.
    for (std::size_t i = od; i < od + n; ++i) {
        if (wymuszone[i] || r.miejsce[i] >= granica) return false;
        if (i == od || r.poziom[i] != r.poziom[i - 1]) continue;
        const bool wstecz = (r.poziom[i] & 1) != 0;
        // Going back from position 0 wraps to the largest size_t, which no drawn position equals,
        // so the comparison correctly fails.
        if (r.miejsce[i] != (wstecz ? r.miejsce[i - 1] - 1 : r.miejsce[i - 1] + 1)) return false;
    }
    return true;
}

}  // namespace

bool widoczne(std::string_view s, std::string_view igla, std::size_t n) {
    if (igla.empty()) return false;
    // Nothing below U+0590 changes direction: the first occurrence in bytes decides.
    if (std::none_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0xD6; })) {
        // The first occurrence ends earliest, so if it reaches past n characters the later ones do
        // too. The largest size_t stands for no limit and saves the count.
        const std::size_t k = s.find(igla);
        return k != std::string_view::npos && (n == std::numeric_limits<std::size_t>::max() ||
                                               dlugosc(s.substr(0, k + igla.size())) <= n);
    }
    const std::u32string p = na_punkty(s), ig = na_punkty(igla);
    std::vector<std::size_t> wystapienia;
    // Each search resumes one character after the previous hit, so overlapping occurrences are
    // found as well; one of them may be drawn whole when another is not.
    for (auto it = std::search(p.begin(), p.end(), ig.begin(), ig.end()); it != p.end();
         it = std::search(it + 1, p.end(), ig.begin(), ig.end()))
        wystapienia.push_back(static_cast<std::size_t>(it - p.begin()));
    const auto w_granicy = [&](std::size_t od) { return od + ig.size() <= n; };
    // At least one occurrence must lie within the first n characters in stored order, whatever the
    // drawing does. Without direction changes the drawn order is the stored one, and that settles
    // the answer.
    if (std::none_of(wystapienia.begin(), wystapienia.end(), w_granicy)) return false;
    if (!zmienia_kierunek(p)) return true;
    // The text has to be visible at both paragraph levels, because the answer must hold whichever
    // direction the display picks. One good occurrence per level is enough, and it need not be the
    // same one.
    for (UBiDiLevel poziom : {UBiDiLevel{0}, UBiDiLevel{UBIDI_DEFAULT_LTR}}) {
        bool jest = false;
        for (std::size_t od : wystapienia) {
            // The line of the occurrence: lines end at each paragraph separator.
            std::size_t a = od, b = od;
            while (a > 0 && u_charDirection(static_cast<UChar32>(p[a - 1])) != U_BLOCK_SEPARATOR)
                --a;
            while (b < p.size() && u_charDirection(static_cast<UChar32>(p[b])) != U_BLOCK_SEPARATOR)
                ++b;
            // An occurrence that runs across a paragraph separator cannot be checked as one line
            // and is passed over. The second test keeps n - a below from wrapping.
            if (od + ig.size() > b || a >= n) continue;
            const std::u32string_view linia = std::u32string_view(p).substr(a, b - a);
            // The limit is counted over the whole text, so the line gets what remains of it: with
            // n = 10 and a line starting at 6, its first four drawn positions count.
            const std::size_t granica = n - a;
            if (!zmienia_kierunek(linia)) {
                jest = od + ig.size() - a <= granica;
            } else if (const auto r = narysuj_linie(linia, poziom)) {
                jest = w_calosci(*r, pod_wymuszeniem(linia), od - a, ig.size(), granica);
            }
            if (jest) break;
        }
        if (!jest) return false;
    }
    return true;
}

namespace {

// The checker is only read after it is made, which ICU allows from many threads at once.
const USpoofChecker* sprawdzacz() {
    // Opened on first use, which the language serialises between threads, and kept until the
    // process ends. A failed open is remembered as null, and szkielet then returns its input.
    static const USpoofChecker* s = [] {
        UErrorCode ec = U_ZERO_ERROR;
        USpoofChecker* c = uspoof_open(&ec);
        return U_FAILURE(ec) ? nullptr : c;
    }();
    return s;
}

}  // namespace

std::string szkielet(std::string_view s) {
    // Maps characters that look alike to one form, for instance the Cyrillic "а" to the Latin "a",
    // so two texts are compared by their skeletons. The result is for comparing, not for display.
    // When ICU cannot help, the repaired text itself is returned, so equal inputs still compare
    // equal.
    const std::string t = napraw_utf8(s);
    const USpoofChecker* c = sprawdzacz();
    // The bound keeps the first buffer, four times the size plus 16, within the int32_t that ICU
    // counts in.
    if (c == nullptr || t.size() > static_cast<std::size_t>(INT32_MAX / 8)) return t;
    std::string w(t.size() * 4 + 16, '\0');
    UErrorCode ec = U_ZERO_ERROR;
    int32_t n = uspoof_getSkeletonUTF8(c, 0, t.data(), static_cast<int32_t>(t.size()), w.data(),
                                       static_cast<int32_t>(w.size()), &ec);
    // On overflow ICU returns the length it needs, so a second call with that size and one byte
    // for the terminator is enough. The status must be reset first, because ICU functions do
    // nothing when entered with a failure code.
    if (ec == U_BUFFER_OVERFLOW_ERROR) {
        w.assign(static_cast<std::size_t>(n) + 1, '\0');
        ec = U_ZERO_ERROR;
        n = uspoof_getSkeletonUTF8(c, 0, t.data(), static_cast<int32_t>(t.size()), w.data(),
                                   static_cast<int32_t>(w.size()), &ec);
    }
    if (U_FAILURE(ec)) return t;
    w.resize(static_cast<std::size_t>(n));
    return w;
}

// Digits, punctuation and marks shared between scripts are skipped, so "abc-123" has one script,
// while "kot" with a Cyrillic "о" has two. Scripts that are normally mixed are not excepted:
// Japanese text with Han characters and Hiragana gives true.
bool wiele_pism(std::string_view s) {
    UScriptCode pierwsze = USCRIPT_INVALID_CODE;
    for (char32_t p : na_punkty(s)) {
        UErrorCode ec = U_ZERO_ERROR;
        const UScriptCode k = uscript_getScript(static_cast<UChar32>(p), &ec);
        if (U_FAILURE(ec) || k == USCRIPT_COMMON || k == USCRIPT_INHERITED || k == USCRIPT_UNKNOWN)
            continue;
        if (pierwsze == USCRIPT_INVALID_CODE)
            pierwsze = k;
        else if (k != pierwsze)
            return true;
    }
    return false;
}

bool zaczyna(std::string_view s, std::string_view p) noexcept { return s.substr(0, p.size()) == p; }
bool konczy(std::string_view s, std::string_view p) noexcept {
    // The size test must come first, since the unsigned difference would wrap for a text shorter
    // than p and substr would throw.
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool zawiera(std::string_view s, std::string_view p) noexcept {
    return s.find(p) != std::string_view::npos;
}

std::string zamien(std::string_view s, std::string_view stare, std::string_view nowe) {
    if (stare.empty()) return std::string(s);
    std::string w;
    std::size_t od = 0;
    for (;;) {
        std::size_t k = s.find(stare, od);
        if (k == std::string_view::npos) break;
        w.append(s.substr(od, k - od));
        w.append(nowe);
        // The search goes on after the replaced piece, so neither inserted text nor overlaps are
        // searched again: replacing "aa" by "b" in "aaa" gives "ba".
        od = k + stare.size();
    }
    w.append(s.substr(od));
    return w;
}

// --- values -------------------------------------------------------------------------------------

bool prawda(const json& x) noexcept {
    // Python's truth test: zero, null and whatever is empty are false. The text "0" is true
    // because it is not empty, and NaN is true because it differs from 0.0.
    switch (x.type()) {
        case json::value_t::null:
        case json::value_t::discarded:
            return false;
        case json::value_t::boolean:
            return x.get<bool>();
        case json::value_t::number_integer:
            return x.get<std::int64_t>() != 0;
        case json::value_t::number_unsigned:
            return x.get<std::uint64_t>() != 0;
        case json::value_t::number_float:
            return x.get<double>() != 0.0;
        case json::value_t::string:
            return !x.get_ref<const std::string&>().empty();
        case json::value_t::array:
        case json::value_t::object:
        case json::value_t::binary:
            return !x.empty();
    }
    return false;
}

std::string repr_float(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buf[64];
    // Without a precision, to_chars gives the shortest digits that read back as the same double,
    // as Python's repr does. Only the layout differs, so the digits and the exponent are taken
    // apart and put together again below.
    auto [koniec, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    (void)ec;
    std::string_view t(buf, static_cast<std::size_t>(koniec - buf));
    // t = [-]D[.DDD]e(+|-)XX
    bool ujemna = t.front() == '-';
    if (ujemna) t.remove_prefix(1);
    std::size_t e = t.find('e');
    std::string cyfry;
    for (char c : t.substr(0, e))
        if (c != '.') cyfry += c;
    int wykladnik = 0;
    bool znak_wykladnika = t[e + 1] == '+' || t[e + 1] == '-';
    // from_chars for integers does not accept a plus sign, so parsing starts behind the sign and
    // the minus is applied by hand.
    std::from_chars(t.data() + e + (znak_wykladnika ? 2 : 1), t.data() + t.size(), wykladnik);
    if (t[e + 1] == '-') wykladnik = -wykladnik;
    std::string w = ujemna ? "-" : "";
    // Python writes plain decimals for exponents from -4 to 15. 1234.5 has the digits 12345 and
    // exponent 3, so four go before the point. 0.00012 has 12 and -4, which gives "0.", three
    // zeros and 12. 100.0 has the digit 1 and exponent 2, so two zeros and ".0" are added. 1e16
    // takes the exponent form.
    if (wykladnik >= -4 && wykladnik < 16) {
        if (wykladnik < 0) {
            w += "0.";
            w.append(static_cast<std::size_t>(-wykladnik - 1), '0');
            w += cyfry;
        } else {
            std::size_t calk = static_cast<std::size_t>(wykladnik) + 1;
            if (cyfry.size() <= calk) {
                w += cyfry;
                w.append(calk - cyfry.size(), '0');
                w += ".0";
            } else {
                w += cyfry.substr(0, calk);
                w += '.';
                w += cyfry.substr(calk);
            }
        }
        return w;
    }
    w += cyfry[0];
    if (cyfry.size() > 1) {
        w += '.';
        w += cyfry.substr(1);
    }
    w += 'e';
    w += wykladnik < 0 ? '-' : '+';
    int a = std::abs(wykladnik);
    // The exponent has at least two digits, as in 1e-05.
    if (a < 10) w += '0';
    w += std::to_string(a);
    return w;
}

std::string repr_str(std::string_view s) {
    std::u32string p = na_punkty(s);
    bool ma_apostrof = p.find(U'\'') != std::u32string::npos;
    bool ma_cudzyslow = p.find(U'"') != std::u32string::npos;
    // Python's choice: single quotes, unless the text has an apostrophe and no double quote. With
    // both present, the apostrophes are escaped.
    char cudzyslow = (ma_apostrof && !ma_cudzyslow) ? '"' : '\'';
    std::string w(1, cudzyslow);
    for (char32_t c : p) {
        if (c == static_cast<char32_t>(cudzyslow) || c == '\\') {
            w += '\\';
            w += static_cast<char>(c);
        } else if (c == '\n') {
            w += "\\n";
        } else if (c == '\r') {
            w += "\\r";
        } else if (c == '\t') {
            w += "\\t";
        } else if (!_drukowalny(c)) {
            char buf[16];
            if (c < 0x100)
                std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(c));
            else if (c < 0x10000)
                std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
            else
                std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(c));
            w += buf;
        } else {
            dopisz_punkt(w, c);
        }
    }
    w += cudzyslow;
    return w;
}

std::string str_py(const json& x) {
    switch (x.type()) {
        case json::value_t::null:
        case json::value_t::discarded:
            return "None";
        case json::value_t::boolean:
            return x.get<bool>() ? "True" : "False";
        case json::value_t::number_integer:
            return std::to_string(x.get<std::int64_t>());
        case json::value_t::number_unsigned:
            return std::to_string(x.get<std::uint64_t>());
        case json::value_t::number_float:
            return repr_float(x.get<double>());
        // A text on its own is returned as it is; quotes appear only around texts inside a
        // container, through _repr.
        case json::value_t::string:
            return x.get<std::string>();
        case json::value_t::array:
        case json::value_t::object: {
            std::string w;
            _repr_kontener(w, x);
            return w;
        }
        case json::value_t::binary:
            return "b''";
    }
    return "None";
}

std::string str_lub_pusty(const json& x) { return x.is_null() ? std::string() : str_py(x); }

// Returns a copy. A missing key, a value that is no object and a stored null all give null, so the
// caller cannot tell them apart.
json wartosc_pola(const json& j, std::string_view k) {
    if (!j.is_object()) return nullptr;
    auto it = j.find(k);
    return it == j.end() ? json() : *it;
}

// Returns a reference into j, or to one shared empty object when the field is missing or of
// another kind. So j must outlive the result.
const json& obiekt_pola(const json& j, std::string_view k) {
    static const json pusty = json::object();
    if (!j.is_object()) return pusty;
    auto it = j.find(k);
    return it != j.end() && it->is_object() ? *it : pusty;
}

// Numbers, booleans and containers are turned into text here, while a missing field and null give
// an empty one; tylko_tekst_pola accepts nothing but a string.
std::string str_pola(const json& j, std::string_view k) {
    if (!j.is_object()) return "";
    auto it = j.find(k);
    return it == j.end() ? std::string() : str_lub_pusty(*it);
}

std::string tylko_tekst_pola(const json& j, std::string_view k) {
    if (!j.is_object()) return "";
    auto it = j.find(k);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Borrows the escapes of repr_str, so control and invisible characters show as codes and cannot
// act on the terminal. Cutting one character at each end is valid because repr_str puts an ASCII
// quote there.
std::string na_konsole(std::string_view s) {
    const std::string r = repr_str(s);
    return r.substr(1, r.size() - 2);
}

std::optional<long long> int_py(std::string_view s) {
    std::u32string p = _bez_bialych(s);
    bool ujemna = false;
    if (!p.empty() && (p[0] == '+' || p[0] == '-')) {
        ujemna = p[0] == '-';
        p.erase(0, 1);
    }
    auto cyfry = _cyfry(p);
    if (!cyfry) return std::nullopt;
    unsigned long long v = 0;
    auto [k, ec] = std::from_chars(cyfry->data(), cyfry->data() + cyfry->size(), v);
    (void)k;
    if (ec != std::errc()) return std::nullopt;
    if (ujemna) {
        // The smallest long long has a magnitude one above the largest, so "-9223372036854775808"
        // is accepted while the same digits without the minus give none. Subtracting from 0 in
        // unsigned arithmetic avoids negating a value that has no positive counterpart.
        if (v > static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1ULL)
            return std::nullopt;
        return static_cast<long long>(0ULL - v);
    }
    if (v > static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
        return std::nullopt;
    return static_cast<long long>(v);
}

std::optional<long long> int_py(const json& x) {
    switch (x.type()) {
        case json::value_t::boolean:
            return x.get<bool>() ? 1 : 0;
        case json::value_t::number_integer:
            return x.get<std::int64_t>();
        case json::value_t::number_unsigned: {
            auto u = x.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<long long>::max()))
                return std::nullopt;
            return static_cast<long long>(u);
        }
        case json::value_t::number_float: {
            double d = x.get<double>();
            // The limit lies a little below 2 to the power 63, about 9.223e18, so the cast that
            // follows stays in range. The fraction is cut toward zero: -3.7 gives -3.
            if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
            return static_cast<long long>(std::trunc(d));
        }
        case json::value_t::string:
            return int_py(std::string_view(x.get_ref<const std::string&>()));
        default:
            return std::nullopt;
    }
}

std::optional<long long> int_w_granicach(const json& x, long long lo, long long hi) {
    // Compares before casting, so infinities and huge values pick a bound and the cast sees only
    // what lies strictly between lo and hi. The caller must keep lo <= hi, which std::clamp below
    // requires too.
    const auto przytnij = [&](long double d) {
        return d <= static_cast<long double>(lo)   ? lo
               : d >= static_cast<long double>(hi) ? hi
                                                   : static_cast<long long>(d);
    };
    if (x.is_number_float()) {
        const double d = x.get<double>();
        if (std::isnan(d)) return std::nullopt;
        return przytnij(std::trunc(static_cast<long double>(d)));
    }
    // Handled ahead of int_py, which gives none for an unsigned value above the largest long long;
    // here such a value becomes hi.
    if (x.is_number_unsigned()) return przytnij(static_cast<long double>(x.get<std::uint64_t>()));
    if (auto n = int_py(x)) return std::clamp(*n, lo, hi);
    if (!x.is_string()) return std::nullopt;
    // A text of digits too long for 64 bits is still a whole number: its sign picks the bound.
    std::u32string p = _bez_bialych(x.get_ref<const std::string&>());
    const bool ujemna = !p.empty() && p[0] == '-';
    if (!p.empty() && (p[0] == '+' || p[0] == '-')) p.erase(0, 1);
    // int_py has already failed, so well-formed digits can only mean overflow, and anything else
    // is not a number. Twenty-five nines give hi, the same with a minus gives lo.
    if (!_cyfry(p)) return std::nullopt;
    return ujemna ? lo : hi;
}

std::optional<double> float_py(std::string_view s) {
    std::u32string p = _bez_bialych(s);
    bool ujemna = false;
    if (!p.empty() && (p[0] == '+' || p[0] == '-')) {
        ujemna = p[0] == '-';
        p.erase(0, 1);
    }
    // The sign is already removed, so "-inf" and "+Infinity" match here as well.
    std::string male = lower_ascii(z_punktow(p));
    double znak = ujemna ? -1.0 : 1.0;
    if (male == "inf" || male == "infinity") return znak * std::numeric_limits<double>::infinity();
    if (male == "nan") return std::numeric_limits<double>::quiet_NaN();
    // digits [. digits] [e [sign] digits], with at least one digit in the mantissa
    std::size_t e = p.find_first_of(U"eE");
    std::u32string_view mantysa = std::u32string_view(p).substr(0, e);
    // The number is rebuilt in plain ASCII, because from_chars knows neither underscores nor other
    // scripts' digits: "1_0.5e+3" becomes "10.5e+3", which is 10500. A missing integer part gets a
    // 0, so ".5" becomes "0.5"; a lone "." has been refused above.
    std::string ascii;
    std::size_t kropka = mantysa.find(U'.');
    std::u32string_view calk = mantysa.substr(0, kropka);
    std::u32string_view ulamek =
        kropka == std::u32string_view::npos ? std::u32string_view() : mantysa.substr(kropka + 1);
    if (calk.empty() && ulamek.empty()) return std::nullopt;
    if (!calk.empty()) {
        auto c = _cyfry(calk);
        if (!c) return std::nullopt;
        ascii += *c;
    } else {
        ascii += '0';
    }
    if (kropka != std::u32string_view::npos) {
        ascii += '.';
        if (!ulamek.empty()) {
            auto c = _cyfry(ulamek);
            if (!c) return std::nullopt;
            ascii += *c;
        }
    }
    if (e != std::u32string::npos) {
        std::u32string_view w = std::u32string_view(p).substr(e + 1);
        ascii += 'e';
        if (!w.empty() && (w[0] == '+' || w[0] == '-')) {
            ascii += static_cast<char>(w[0]);
            w.remove_prefix(1);
        }
        auto c = _cyfry(w);
        if (!c) return std::nullopt;
        ascii += *c;
    }
    double d = 0;
    auto [k, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), d);
    if (k != ascii.data() + ascii.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // from_chars reports over- and underflow; float() gives inf or 0.0 there.
        bool duzy = ascii.find("e-") == std::string::npos;
        d = duzy ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return znak * d;
}

std::optional<double> float_py(const json& x) {
    switch (x.type()) {
        case json::value_t::boolean:
            return x.get<bool>() ? 1.0 : 0.0;
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            return x.get<double>();
        case json::value_t::string:
            return float_py(std::string_view(x.get_ref<const std::string&>()));
        default:
            return std::nullopt;
    }
}

// --- {name} filling --------------------------------------------------------------------------

std::string wypelnij(std::string_view szablon, const json& pola) {
    std::string w;
    w.reserve(szablon.size() + 16);
    std::size_t i = 0;
    while (i < szablon.size()) {
        char c = szablon[i];
        if (c == '}') {
            // Doubled braces stand for one. In "{{{a}}}" with a = 1, the first two give "{", then
            // {a} gives 1 and the last two give "}": "{1}". A single closing brace is an error, as
            // in Python.
            if (i + 1 < szablon.size() && szablon[i + 1] == '}') {
                w += '}';
                i += 2;
                continue;
            }
            throw BladWypelnienia("Single '}' encountered in format string");
        }
        if (c != '{') {
            w += c;
            ++i;
            continue;
        }
        if (i + 1 < szablon.size() && szablon[i + 1] == '{') {
            w += '{';
            i += 2;
            continue;
        }
        std::size_t k = szablon.find('}', i + 1);
        if (k == std::string_view::npos)
            throw BladWypelnienia("Single '{' encountered in format string");
        std::string_view nazwa = szablon.substr(i + 1, k - i - 1);
        std::u32string p = na_punkty(nazwa);
        // Only plain names are taken: a letter or underscore first, then word characters. So {},
        // {0}, {a.b} and {a:>5} throw instead of being read as Python's wider format syntax.
        bool dobra = !p.empty() && (p[0] == '_' || litera(p[0]));
        for (std::size_t j = 1; dobra && j < p.size(); ++j) dobra = znak_slowa(p[j]);
        if (!dobra) throw BladWypelnienia("unsupported placeholder {" + std::string(nazwa) + "}");
        std::string klucz(nazwa);
        // The check must come before the lookup below, because operator[] on a const object
        // requires the key to exist.
        if (!pola.is_object() || !pola.contains(klucz))
            throw BladWypelnienia("missing field " + klucz);
        // The value goes straight to the output and is not scanned again, so braces inside it stay
        // as they are.
        w += str_py(pola[klucz]);
        i = k + 1;
    }
    return w;
}

// --- JSON ---------------------------------------------------------------------------------------

void dopisz_json_tekst(std::string& w, std::string_view surowy) {
    std::string naprawiony;
    std::string_view s = surowy;
    if (!poprawny_utf8(s)) {
        // The repaired copy is declared outside this block because the view s points into it for
        // the rest of the function.
        naprawiony = napraw_utf8(s);
        s = naprawiony;
    }
    w += '"';
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                w += "\\\"";
                break;
            case '\\':
                w += "\\\\";
                break;
            case '\b':
                w += "\\b";
                break;
            case '\f':
                w += "\\f";
                break;
            case '\n':
                w += "\\n";
                break;
            case '\r':
                w += "\\r";
                break;
            case '\t':
                w += "\\t";
                break;
            default:
                if (u < 0x20) {
                    w += "\\u00";
                    w += HEX[u >> 4];
                    w += HEX[u & 15];
                } else {
                    w += c;
                }
        }
    }
    w += '"';
}

std::string json_tekst(std::string_view s) {
    std::string w;
    dopisz_json_tekst(w, s);
    return w;
}

std::string dumps(const json& x) {
    std::string w;
    _dumps(w, x, -1, 0);
    return w;
}

std::string dumps_ascii(const json& x) {
    // Outside string literals the text is ASCII, so escaping every non-ASCII code point of the
    // whole text gives exactly the ensure_ascii form.
    std::string z = dumps(x);
    if (std::all_of(z.begin(), z.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return z;
    std::string w;
    w.reserve(z.size() + z.size() / 2);
    const auto jednostka = [&](unsigned v) {
        w += "\\u";
        for (int k = 12; k >= 0; k -= 4) w += HEX[(v >> k) & 0xF];
    };
    for (char32_t p : na_punkty(z)) {
        if (p < 0x80) {
            w += static_cast<char>(p);
        } else if (p < 0x10000) {
            jednostka(static_cast<unsigned>(p));
        } else {
            // Code points above U+FFFF need a surrogate pair. For U+1F600 v is 0xF600: the upper
            // bits give D800 + 3D = D83D and the lower ten give DC00 + 200 = DE00.
            unsigned v = static_cast<unsigned>(p) - 0x10000;
            jednostka(0xD800 + (v >> 10));
            jednostka(0xDC00 + (v & 0x3FF));
        }
    }
    return w;
}

std::string dumps(const json& x, int wciecie) {
    std::string w;
    // Negative values are raised to 0, because in _dumps they would select the one-line form; this
    // overload breaks lines in every case.
    _dumps(w, x, wciecie < 0 ? 0 : wciecie, 0);
    return w;
}

namespace {

// Builds the document from the reader's events as the library's own builder does, except that
// the members of a large object go in through a key index, so an object of n keys is read in
// linear time (the library looks each key up along the members). A repeated key keeps its first
// place and takes the last value, as Python reads it. With `liczby`, the n-th number read takes
// the n-th value given there, where one is given.
class _Budowa {
  public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    // The list is borrowed, not copied, and must outlive the parse. A null pointer leaves every
    // number as the parser read it.
    explicit _Budowa(const std::vector<std::optional<double>>* liczby = nullptr)
        : liczby_(liczby) {}

    // Complete only once sax_parse has returned true; after a failure it may hold a part of the
    // document.
    json wynik;

    bool null() { return _wartosc(nullptr); }
    bool boolean(bool b) { return _wartosc(b); }
    bool number_integer(number_integer_t v) { return _liczba(json(v)); }
    bool number_unsigned(number_unsigned_t v) { return _liczba(json(v)); }
    bool number_float(number_float_t v, const string_t&) { return _liczba(json(v)); }
    bool string(string_t& v) { return _wartosc(std::move(v)); }
    bool binary(binary_t&) { return false; }
    bool key(string_t& k) {
        // The key waits in the innermost open object until its value arrives, and _wstaw then uses
        // it.
        otwarte_.back().klucz = std::move(k);
        return true;
    }
    bool start_object(std::size_t) { return _otworz(json::object()); }
    bool start_array(std::size_t) { return _otworz(json::array()); }
    bool end_object() { return _zamknij(); }
    bool end_array() { return _zamknij(); }
    // Returning false makes sax_parse return false, so a syntax error ends as an empty optional
    // and not as an exception.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

  private:
    // Below this many members a key is looked up along them; the index costs more there.
    static constexpr std::size_t BEZ_INDEKSU = 16;
    // Open addressing over the members' places, with each key's hash beside its place: a new key
    // (the common case) is placed after comparing hashes only, without a look at the members.
    struct Indeks {
        std::vector<std::pair<std::size_t, std::size_t>> sloty;  // (hash, place + 1); 0: free
        std::size_t zajete = 0;

        // Expects a key that is not yet indexed and at least one free slot, or the probe would not
        // end. The table size is a power of two, so the mask replaces a division.
        void _dodaj(std::size_t h, std::size_t miejsce) {
            const std::size_t maska = sloty.size() - 1;
            std::size_t i = h & maska;
            while (sloty[i].second != 0) i = (i + 1) & maska;
            sloty[i] = {h, miejsce + 1};
            ++zajete;
        }
        void _rosnij() {
            // Starts at 64 slots and doubles. The stored hashes are placed again, so no key has to
            // be read or hashed a second time.
            std::vector<std::pair<std::size_t, std::size_t>> stare(
                std::max<std::size_t>(64, sloty.size() * 2));
            stare.swap(sloty);
            zajete = 0;
            for (const auto& [h, m] : stare)
                if (m != 0) _dodaj(h, m - 1);
        }
        // The place of key k among pola, or none after noting it at place `nowe`.
        std::optional<std::size_t> znajdz_lub_dodaj(const json::object_t& pola,
                                                    const std::string& k, std::size_t nowe) {
            // At most half of the slots are filled, so every probe meets a free one and stops.
            // With 64 slots, the 33rd key makes the table grow to 128.
            if ((zajete + 1) * 2 > sloty.size()) _rosnij();
            const std::size_t h = std::hash<std::string_view>{}(k), maska = sloty.size() - 1;
            for (std::size_t i = h & maska;; i = (i + 1) & maska) {
                const auto [sh, m] = sloty[i];
                if (m == 0) break;
                // Different keys can share a hash, so the key text itself decides once the hashes
                // agree.
                if (sh == h && (pola.begin() + static_cast<std::ptrdiff_t>(m - 1))->first == k)
                    return m - 1;
            }
            // The place is noted before the member exists, so the caller must append the member at
            // exactly that place, as _wstaw does.
            _dodaj(h, nowe);
            return std::nullopt;
        }
    };
    struct Otwarty {
        // Points into the tree under construction. It stays valid because only the innermost open
        // container grows; the containers around it get no new member until it is closed, so their
        // storage does not move.
        json* wartosc;
        std::string klucz;  // the pending member's key
        Indeks indeks;      // filled once the object is large
    };
    std::vector<Otwarty> otwarte_;
    const std::vector<std::optional<double>>* liczby_;
    std::size_t nr_ = 0;

    // Places a value where the parser stands: as the root, at the end of the open array, or under
    // the pending key. The address returned is what _otworz keeps for a nested container.
    json* _wstaw(json&& v) {
        if (otwarte_.empty()) {
            wynik = std::move(v);
            return &wynik;
        }
        Otwarty& o = otwarte_.back();
        if (o.wartosc->is_array()) {
            o.wartosc->push_back(std::move(v));
            return &o.wartosc->back();
        }
        auto& pola = o.wartosc->get_ref<json::object_t&>();
        const auto w = [&](std::size_t i) { return pola.begin() + static_cast<std::ptrdiff_t>(i); };
        std::optional<std::size_t> jest;
        if (pola.size() < BEZ_INDEKSU) {
            for (std::size_t i = 0; i < pola.size() && !jest; ++i)
                if (w(i)->first == o.klucz) jest = i;
        } else {
            // The index is built when an object that already has 16 members gets another: their
            // keys take places 0 to 15, and the new key is then looked up and noted at 16. A count
            // of 0 means that this has not happened yet.
            if (o.indeks.zajete == 0)
                for (std::size_t i = 0; i < pola.size(); ++i)
                    o.indeks.znajdz_lub_dodaj(pola, w(i)->first, i);
            jest = o.indeks.znajdz_lub_dodaj(pola, o.klucz, pola.size());
        }
        // In {"a": 1, "b": 2, "a": 3} the third member finds place 0 and overwrites the value, so
        // the result is a = 3, b = 2 in that order.
        if (jest) {
            json& m = w(*jest)->second;
            m = std::move(v);
            return &m;
        }
        pola.emplace_back(std::move(o.klucz), std::move(v));
        return &pola.back().second;
    }
    bool _wartosc(json&& v) {
        _wstaw(std::move(v));
        return true;
    }
    bool _liczba(json&& v) {
        if (liczby_) {
            // The counter advances for every number, replaced or not, so the list must have one
            // entry per number in the order of the text.
            if (nr_ < liczby_->size() && (*liczby_)[nr_]) v = *(*liczby_)[nr_];
            ++nr_;
        }
        return _wartosc(std::move(v));
    }
    bool _otworz(json&& v) {
        json* w = _wstaw(std::move(v));
        otwarte_.push_back({w, {}, {}});
        return true;
    }
    bool _zamknij() {
        otwarte_.pop_back();
        return true;
    }
};

// The whole text must be one JSON value, as the library treats anything after it as an error.
std::optional<json> _czytaj_json(std::string_view s,
                                 const std::vector<std::optional<double>>* liczby = nullptr) {
    _Budowa b(liczby);
    if (!json::sax_parse(s.begin(), s.end(), &b)) return std::nullopt;
    return std::move(b.wynik);
}

}  // namespace

std::optional<json> loads(std::string_view s) {
    // The library would skip a byte order mark, whereas Python's reader refuses text that starts
    // with one.
    if (zaczyna(s, "\xEF\xBB\xBF")) return std::nullopt;
    // Each level takes a bracket, so most texts are too short or have too few to be too deep.
    const auto nawiasy = [](std::string_view t) {
        return static_cast<std::size_t>(
            std::count_if(t.begin(), t.end(), [](char c) { return c == '[' || c == '{'; }));
    };
    // The tests run from cheap to exact: the size, the count of opening brackets, which includes
    // those inside strings, and then the true depth. A depth of 1000 is accepted and 1001 is
    // refused. The second parse needs no check of its own, because replacing words leaves the
    // brackets as they are.
    if (s.size() > MAKS_ZAGNIEZDZENIE && nawiasy(s) > MAKS_ZAGNIEZDZENIE &&
        _poza_literalami(s, [](std::size_t, std::size_t) {}) > MAKS_ZAGNIEZDZENIE)
        return std::nullopt;
    if (auto j = _czytaj_json(s)) return j;

    // The words of Python's reader past JSON's grammar: each becomes a plain 0 for the parser
    // (blanks keep it a token of its own) and gets its value back as the parser hands it over.
    std::string zamieniony;
    std::vector<std::optional<double>> liczby;  // every number in order; the replaced ones' values
    std::size_t skopiowane = 0;
    _poza_literalami(s, [&](std::size_t od, std::size_t ile) {
        std::string_view slowo = s.substr(od, ile);
        std::optional<double> w = _poza_json(slowo);
        if (w) {
            // In [1, NaN, -2] the second word is replaced, giving "[1,  0 , -2]", and liczby
            // becomes none, NaN, none. The parser then reads three numbers, and the second one
            // gets NaN back.
            zamieniony.append(s.substr(skopiowane, od - skopiowane));
            zamieniony += " 0 ";
            skopiowane = od + ile;
        }
        if (w || slowo[0] == '-' || _cyfra_ascii(slowo[0])) liczby.push_back(w);
    });
    // A replaced word ends at position 1 or later, so 0 means that nothing was replaced and the
    // first parse's refusal stands.
    if (skopiowane == 0) return std::nullopt;
    zamieniony.append(s.substr(skopiowane));
    return _czytaj_json(zamieniony, &liczby);
}

// --- bytes ------------------------------------------------------------------------------------

std::string hex(std::string_view b) {
    std::string w;
    w.reserve(b.size() * 2);
    for (char c : b) {
        unsigned char u = static_cast<unsigned char>(c);
        w += HEX[u >> 4];
        w += HEX[u & 15];
    }
    return w;
}

std::optional<std::string> z_hex(std::string_view s) {
    // An odd length or a character that is no hex digit refuses the whole text; an empty text
    // gives an empty result.
    if (s.size() % 2) return std::nullopt;
    std::string w;
    w.reserve(s.size() / 2);
    for (std::size_t i = 0; i < s.size(); i += 2) {
        int a = _hex_wartosc(s[i]), b = _hex_wartosc(s[i + 1]);
        if (a < 0 || b < 0) return std::nullopt;
        w += static_cast<char>(a * 16 + b);
    }
    return w;
}

std::string base64(std::string_view b) {
    return _base64(b, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", true);
}

// This alphabet and the missing padding avoid "+", "/" and "=", which have a meaning of their own
// in a URL.
std::string base64_url(std::string_view b) {
    return _base64(b, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_", false);
}

std::optional<std::string> z_base64(std::string_view s) {
    while (!s.empty() && s.back() == '=') s.remove_suffix(1);
    // Four characters carry three bytes, and a rest of two or three carries one or two. A rest of
    // one has only six bits, too few for a byte, so the text must be damaged.
    if (s.size() % 4 == 1) return std::nullopt;
    std::string w;
    w.reserve(s.size() * 3 / 4);
    unsigned v = 0;
    int bity = 0;
    for (char c : s) {
        int d;
        if (c >= 'A' && c <= 'Z')
            d = c - 'A';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            d = c - '0' + 52;
        else if (c == '+' || c == '-')
            d = 62;
        else if (c == '/' || c == '_')
            d = 63;
        else
            return std::nullopt;
        // Only the lowest bits of v are still needed, so older ones may fall off the top. For
        // "TWE" the first two characters give 12 bits, of which the top eight are "M"; the third
        // brings the count to 10, giving "a", and the last two bits are dropped. Both alphabets
        // are accepted, blanks and line breaks are not.
        v = (v << 6) | static_cast<unsigned>(d);
        bity += 6;
        if (bity >= 8) {
            bity -= 8;
            w += static_cast<char>((v >> bity) & 0xFF);
        }
    }
    return w;
}

std::string unquote(std::string_view s) {
    std::string w;
    std::string bajty;  // a run of percent-escapes, decoded together
    const auto oproznij = [&] {
        if (!bajty.empty()) {
            w += napraw_utf8(bajty);
            bajty.clear();
        }
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A percent sign without two hex digits behind it is kept as text, so "100%" and "%zz"
        // pass unchanged.
        if (s[i] == '%' && i + 2 < s.size()) {
            int a = _hex_wartosc(s[i + 1]), b = _hex_wartosc(s[i + 2]);
            if (a >= 0 && b >= 0) {
                bajty += static_cast<char>(a * 16 + b);
                i += 2;
                continue;
            }
        }
        // An ordinary character ends the run of escapes. Decoding the run as a whole keeps
        // multi-byte characters together: "%C5%82" gives "ł", where each byte repaired alone would
        // give two U+FFFD.
        oproznij();
        w += s[i];
    }
    oproznij();
    return napraw_utf8(w);
}

// The plus signs are replaced before decoding, so an escaped %2B still comes out as "+".
std::string unquote_plus(std::string_view s) { return unquote(zamien(s, "+", " ")); }

std::string quote(std::string_view s, std::string_view bezpieczne) {
    std::string w;
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        // Works byte by byte, and bytes from 0x80 up are escaped whatever bezpieczne holds, so "ł"
        // becomes %C5%82.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '.' || c == '-' || c == '~' ||
                  (u < 0x80 && bezpieczne.find(c) != std::string_view::npos);
        if (ok) {
            w += c;
        } else {
            w += '%';
            w += HEX_DUZE[u >> 4];
            w += HEX_DUZE[u & 15];
        }
    }
    return w;
}

std::string quote_plus(std::string_view s, std::string_view bezpieczne) {
    std::string z(bezpieczne);
    // The space is left alone by quote and turned into "+" afterwards. A real plus sign has by
    // then become %2B, unless bezpieczne lists it: "a b+c" gives "a+b%2Bc".
    z += ' ';
    return zamien(quote(s, z), " ", "+");
}

std::string urlencode(const std::vector<std::pair<std::string, std::string>>& pola) {
    std::string w;
    for (const auto& [k, v] : pola) {
        // Each pair adds at least "=", so a non-empty result shows that a pair came before, even
        // one with an empty name and value. Order and repeated names are kept.
        if (!w.empty()) w += '&';
        w += quote_plus(k);
        w += '=';
        w += quote_plus(v);
    }
    return w;
}

// --- control characters ----------------------------------------------------------------------

std::string sterujace_jako_spacje(std::string_view s) {
    // The control characters left alone are the tab and those at which splitlines breaks a line,
    // so the text still splits into the same lines afterwards.
    auto granica = [](unsigned char c) {
        return c == '\t' || c == '\n' || c == '\r' || c == 0x0b || c == 0x0c ||
               (c >= 0x1c && c <= 0x1e);
    };
    std::string w;
    w.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if ((c < 0x20 || c == 0x7f) && !granica(c)) {
            w += ' ';
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F &&
                   static_cast<unsigned char>(s[i + 1]) != 0x85) {
            w += ' ';
            ++i;
        } else {
            w += s[i];
        }
    }
    return w;
}

}  // namespace pelta::tekst
