#pragma once
// Text helpers with the semantics the rest of the system was written against: code points,
// Unicode white space, full case mapping, {name} filling, truthiness, number parsing, the text
// form of values and the one JSON writer. Every module uses these; none re-implements them.
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelta {

using json = nlohmann::ordered_json;

namespace tekst {

// --- UTF-8 and code points -------------------------------------------------------------------

// Decodes bytes as UTF-8, each maximal invalid subsequence becoming U+FFFD; always valid UTF-8.
std::string napraw_utf8(std::string_view bajty);
// True when the bytes are well-formed UTF-8.
bool poprawny_utf8(std::string_view bajty) noexcept;
// Code points of a text (invalid bytes read as U+FFFD).
std::u32string na_punkty(std::string_view s);
// UTF-8 of code points; lone surrogates and values past U+10FFFF become U+FFFD.
std::string z_punktow(std::u32string_view p);
void dopisz_punkt(std::string& cel, char32_t p);
// Length in code points.
std::size_t dlugosc(std::string_view s);
// s[od:do] with negative and missing ends as in slicing; indices count code points.
std::string wytnij(std::string_view s, std::optional<long> od, std::optional<long> do_ = {});
// s[:n]: the first n code points (n >= 0).
std::string poczatek(std::string_view s, std::size_t n);

// --- white space -----------------------------------------------------------------------------

// str.isspace() for one code point.
bool bialy(char32_t p) noexcept;
// strip()/lstrip()/rstrip() without arguments: Unicode white space at the ends.
std::string strip(std::string_view s);
std::string lstrip(std::string_view s);
std::string rstrip(std::string_view s);
// strip(znaki): the given code points at both ends.
std::string strip(std::string_view s, std::string_view znaki);
std::string lstrip(std::string_view s, std::string_view znaki);
std::string rstrip(std::string_view s, std::string_view znaki);
// split() without a separator: runs of white space, no empty parts.
std::vector<std::string> split(std::string_view s);
// split(sep, maxsplit): an exact non-empty separator; maxsplit < 0 means no limit.
std::vector<std::string> split(std::string_view s, std::string_view sep, long maxsplit = -1);
// " ".join(s.split()): white-space runs folded into single blanks, ends trimmed.
std::string zwin_biale(std::string_view s);
std::string join(const std::vector<std::string>& czesci, std::string_view sep);
// str.splitlines(): \n, \r, \r\n, \v, \f, \x1c-\x1e, U+0085, U+2028, U+2029 end a line.
std::vector<std::string> splitlines(std::string_view s);
// A control character or a line break: C0 and C1 controls, DEL, U+2028 and U+2029.
bool kontrolny(char32_t p) noexcept;
// A name as one line, as a greeting, an address block or a mail header shows it: every run of
// white space that holds a control character (a line break among them) becomes one blank, none
// at the ends; everything else as stored.
std::string w_jednej_linii(std::string_view s);
// The text with each control character (C0, DEL, C1) one blank, except the tab and the line
// boundaries of splitlines (LF, CR, VT, FF, U+001C to U+001E, U+0085), which a reader splits at.
std::string sterujace_jako_spacje(std::string_view s);

// --- case and normalisation ------------------------------------------------------------------

// Full Unicode lower/upper case (str.lower()/str.upper()), locale-independent.
std::string lower(std::string_view s);
std::string upper(std::string_view s);
std::string casefold(std::string_view s);
// ASCII-only lower case, for protocol tokens.
std::string lower_ascii(std::string_view s);
std::string nfkc(std::string_view s);
std::string nfkd(std::string_view s);
// Diacritics folded away: lower case, "ł" to "l" (it has no decomposition), NFKD, every
// combining mark (non-zero canonical combining class) dropped. "Łódź" gives "lodz"; "ß" stays.
std::string bez_diakrytykow(std::string_view s);
bool litera(char32_t p) noexcept;      // str.isalpha() for one code point
bool cyfra(char32_t p) noexcept;       // str.isdigit()-ish: category Nd
bool alnum(char32_t p) noexcept;       // str.isalnum() for one code point
bool znak_slowa(char32_t p) noexcept;  // \w: letter, digit, underscore (and combining marks)

// --- what a reader sees ----------------------------------------------------------------------

// How the writers of a mail or a letter (the mail's HTML part, the PDF, the DOCX) draw a code
// point: as a glyph; as nothing; as a blank within the line; as nothing in one and as a blank in
// another; or as a glyph that looks like a dash or a slash. From the table tools/rysowane.cpp
// makes with ICU; a code point outside it (unassigned ones included) is a glyph.
enum class Rysunek : std::uint8_t { znak, nic, odstep, nic_lub_odstep, myslnik, ukosnik };
Rysunek rysunek(char32_t p) noexcept;
// A code point some writer draws as nothing (rysunek nic or nic_lub_odstep): every format
// character (Cf) and Default_Ignorable_Code_Point, the controls the DOCX cannot carry, U+0000,
// U+2028, U+2029 and U+FFFC.
bool niewidoczny(char32_t p) noexcept;
// Line ends made one: CR LF and a lone CR become LF. Every reader of a message's lines (its
// writers and the gateway's scan) takes the text through this first.
std::string linie_lf(std::string_view s);
// The text a writer of a mail or a letter draws: line ends as linie_lf, U+0000 and U+FFFC left
// out.
std::string do_rysowania(std::string_view s);
// A combining mark: general category Mn, Mc or Me.
bool znak_laczacy(char32_t p) noexcept;
// The orders in which the Unicode bidirectional algorithm draws the text, line by line (a line
// ends at each paragraph separator of the algorithm), where they differ from the stored order:
// once at a left-to-right paragraph level and once at the level of each line's first strong
// character. Mirrored characters come mirrored, combining marks stay after their base and the
// direction controls stay in the text. Empty when every line is drawn as stored.
std::vector<std::string> porzadki_wizualne(std::string_view s);
// Whether igla stands in s for a reader, as the text is stored and in each order
// porzadki_wizualne draws it in: in each, one of its occurrences in the stored text is drawn
// whole within the first n code points. An occurrence is drawn whole when none of its characters
// stands under an explicit direction override and each stretch of it at one embedding level is
// drawn together, in the direction of that level (so "Nowak אבן, 5" holds "Nowak אבן", drawn
// as two stretches, while an override that draws it backwards does not). False for an empty
// needle.
bool widoczne(std::string_view s, std::string_view igla,
              std::size_t n = std::numeric_limits<std::size_t>::max());
// The confusable skeleton of a text (Unicode security mechanisms); the text itself when ICU
// cannot give one.
std::string szkielet(std::string_view s);
// Whether s holds characters of more than one script; characters of every script (digits,
// punctuation) and inherited ones (marks) count for none.
bool wiele_pism(std::string_view s);

bool zaczyna(std::string_view s, std::string_view p) noexcept;
bool konczy(std::string_view s, std::string_view p) noexcept;
bool zawiera(std::string_view s, std::string_view p) noexcept;
// str.replace(stare, nowe) for every occurrence.
std::string zamien(std::string_view s, std::string_view stare, std::string_view nowe);

// --- values ----------------------------------------------------------------------------------

// bool(x): null, false, 0, 0.0, "", [] and {} are false.
bool prawda(const json& x) noexcept;
// str(x): texts unchanged, True/False/None, integers in decimal, floats as repr ("4.0",
// "1e+16", "nan", "inf"), containers in repr form.
std::string str_py(const json& x);
// str(x), or "" for null: the text form of an optional value.
std::string str_lub_pusty(const json& x);
// A member of an object read as text, in one of two ways; both give "" when j is no object or
// has no member k. str_pola: str() of the member, "" for null (a number gives its digits).
// tylko_tekst_pola: the member when it is a text, "" for every other kind.
std::string str_pola(const json& j, std::string_view k);
std::string tylko_tekst_pola(const json& j, std::string_view k);
// The member itself; null when it is absent or j is no object.
json wartosc_pola(const json& j, std::string_view k);
// The member when it is an object (a group of the settings, a part of a record); an empty
// object when j is no object or the member is absent or of another kind. The answer points into
// j, which a temporary would leave dangling.
const json& obiekt_pola(const json& j, std::string_view k);
const json& obiekt_pola(json&&, std::string_view) = delete;
// repr(float): shortest text that reads back as the same number.
std::string repr_float(double d);
// repr(str): the quoted form Python shows.
std::string repr_str(std::string_view s);
// A console line of outside text: its control characters (line breaks, terminal escape
// sequences) escaped as repr(str) shows them, without the quotes, so nothing a client or a
// server sends reaches the operator's terminal raw.
std::string na_konsole(std::string_view s);

// int(text): blanks around, an optional sign, digits with single underscores between; none
// when it would raise.
std::optional<long long> int_py(std::string_view s);
// int(x) for a value: bool, integer, float (cut toward zero), text; none when it would raise.
std::optional<long long> int_py(const json& x);
// float(text): blanks, sign, decimal or exponent form, "inf", "infinity", "nan".
// max(lo, min(hi, int(x))) as Python computes it: a whole number of any size (a text of digits
// beyond 64 bits, a float such as 1e20, an infinity, either sign) gives the bound on its side;
// a float is cut toward zero and truth values count 1 and 0. None where int() refuses: a text
// that spells no whole number, NaN, null, a list or an object.
std::optional<long long> int_w_granicach(const json& x, long long lo, long long hi);
std::optional<double> float_py(std::string_view s);
std::optional<double> float_py(const json& x);

// --- {name} filling --------------------------------------------------------------------------

// Fills each {name} (name: a letter or underscore, then letters, digits, underscores) with
// str_py of the field; "{{" and "}}" give single braces. Throws BladWypelnienia on a missing
// field, a positional or otherwise malformed placeholder, or a lone brace.
std::string wypelnij(std::string_view szablon, const json& pola);

// --- JSON ------------------------------------------------------------------------------------

// json.dumps(x, ensure_ascii=False): ", " and ": " separators, non-ASCII kept, invalid UTF-8
// replaced, NaN/Infinity as Python writes them. Never throws.
std::string dumps(const json& x);
// The same with indent (json.dumps(..., indent=n)); used for files people may open.
std::string dumps(const json& x, int wciecie);
// json.dumps(x) with its default ensure_ascii: every non-ASCII code point as \uXXXX (a
// surrogate pair beyond U+FFFF); otherwise as dumps(x).
std::string dumps_ascii(const json& x);
// One JSON string literal in that form.
std::string json_tekst(std::string_view s);
void dopisz_json_tekst(std::string& cel, std::string_view s);
// json.loads: none for anything that is not one JSON document (a BOM included, as there) and
// for a document nested more than 1000 levels deep. NaN, Infinity and -Infinity are read as
// there, and so is a float too large for a double (as an infinity).
std::optional<json> loads(std::string_view s);

// --- bytes -----------------------------------------------------------------------------------

std::string hex(std::string_view bajty);
// Bytes of a hexadecimal text (either case); none on an odd length or a bad character.
std::optional<std::string> z_hex(std::string_view s);
std::string base64(std::string_view bajty);
// URL-safe Base64 without padding.
std::string base64_url(std::string_view bajty);
// Standard or URL-safe Base64 (padding optional); none on a bad character.
std::optional<std::string> z_base64(std::string_view s);
// urllib.parse.unquote (UTF-8, invalid sequences replaced) and unquote_plus.
std::string unquote(std::string_view s);
std::string unquote_plus(std::string_view s);
// urllib.parse.quote(s, safe) with the always-safe "_.-~" and alphanumerics.
std::string quote(std::string_view s, std::string_view bezpieczne = "/");
// urllib.parse.quote_plus: as quote with nothing else safe, blanks as "+".
std::string quote_plus(std::string_view s, std::string_view bezpieczne = "");
// urllib.parse.urlencode of pairs: key=value joined by "&", both through quote_plus.
std::string urlencode(const std::vector<std::pair<std::string, std::string>>& pola);

}  // namespace tekst
}  // namespace pelta
