/*
 * Checks the text helpers of pelta::tekst against literal inputs and outputs: UTF-8 repair, code
 * point slicing, white space, letter case, drawing order, the Python-style text of values, number
 * parsing, template filling, JSON and byte encodings. The tests share no state, so they can run in
 * any order, and the table-driven ones name the current row with SCOPED_TRACE. Refusal takes two
 * forms: number parsing, loads, z_hex and z_base64 return an empty optional, while wypelnij throws
 * BladWypelnienia. Some JSON tests read with loads and compare through dumps, so a change in
 * either function can fail them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "pelta/bledy.hpp"
#include "pelta/tekst.hpp"

using namespace pelta;
using namespace pelta::tekst;

// A truncated but so far valid sequence becomes one U+FFFD, so the two bytes e2 82 give one mark.
// Bytes that can never begin a valid sequence are replaced one by one: the encoded surrogate ed a0
// 80 gives three marks and the overlong c0 af gives two.
TEST(Tekst, ZastepujeNiepoprawneUtf8JakPython) {
    // The truncated-sequence literals are cut after each hex escape because \x takes every hex
    // digit that follows, and b and c are hex digits.
    struct {
        const char* nazwa;
        std::string we, wy;
    } przypadki[] = {
        {"poprawny", "zażółć", "zażółć"},
        {"ucięte sekwencje",
         "a\xff"
         "b\xe2\x82"
         "c\xf0\x9f\x98",
         "a\uFFFDb\uFFFDc\uFFFD"},
        {"surogat i nadmiarowa forma", "\xed\xa0\x80x\xc0\xaf", "\uFFFD\uFFFD\uFFFDx\uFFFD\uFFFD"},
        {"zastępczy zostaje", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        EXPECT_EQ(napraw_utf8(p.we), p.wy);
        EXPECT_TRUE(poprawny_utf8(napraw_utf8(p.we)));
    }
}

TEST(Tekst, LiczyIWycinaPunktyKodowe) {
    EXPECT_EQ(dlugosc("zażółć"), 6u);
    EXPECT_EQ(poczatek("zażółć gęślą", 4), "zażó");
    // A limit past the end returns the whole text instead of failing.
    EXPECT_EQ(poczatek("ab", 10), "ab");
    // Negative positions count from the end, in code points: in a text of 6, start -2 means index
    // 4, and an empty end means up to the last letter. Below, 1 and -1 select indexes 1 to 4.
    EXPECT_EQ(wytnij("zażółć", -2, {}), "łć");
    EXPECT_EQ(wytnij("zażółć", 1, -1), "ażół");
    EXPECT_EQ(wytnij("abc", 5, 1), "");
}

TEST(Tekst, BialeZnakiJakStrSplit) {
    // U+3000, U+00A0 and the control character 1c separate words, but the zero width space U+200B
    // does not and stays glued to z. Without a separator argument, runs of blanks give no empty
    // pieces.
    EXPECT_EQ(split(" \u3000x y\u00a0\u200bz\x1c"),
              (std::vector<std::string>{"x", "y", "\u200bz"}));
    EXPECT_EQ(strip("\u00a0\u2003 ab c\u0085\n"), "ab c");
    EXPECT_EQ(lstrip("  a "), "a ");
    EXPECT_EQ(rstrip("  a "), "  a");
    // The second argument is a set of characters to trim from both ends, not a prefix or suffix,
    // so their order does not matter.
    EXPECT_EQ(strip("(.a:)", " :.()"), "a");
    EXPECT_EQ(zwin_biale("  a \t\n b  "), "a b");
    // The last argument limits the cuts, not the pieces: two cuts give three pieces, and the rest
    // keeps its own separator as ",c".
    EXPECT_EQ(split("a,b,,c", ",", 2), (std::vector<std::string>{"a", "b", ",c"}));
    // With an explicit separator an empty text is one empty piece, unlike splitlines below, which
    // gives no line at all.
    EXPECT_EQ(split("", ","), (std::vector<std::string>{""}));
    // CR LF counts as one break, an empty line in the middle is kept, and U+2028 and the form feed
    // also end a line. The closing newline adds no empty last line.
    EXPECT_EQ(splitlines("a\r\nb\rc\n\nd\u2028e\x0c"
                         "f\n"),
              (std::vector<std::string>{"a", "b", "c", "", "d", "e", "f"}));
    EXPECT_EQ(splitlines(""), std::vector<std::string>{});
}

// A name on one line: a run of white space holding a control character (every line break
// among them) is one blank and none at the ends; other blanks, quotes and letters as stored.
TEST(Tekst, NazwaWJednejLinii) {
    const struct {
        const char* zapisana;
        const char* w_linii;
    } przypadki[] = {
        {"Jan\nKos", "Jan Kos"},
        {"Jan\rKos", "Jan Kos"},
        {"Jan\r\nKos", "Jan Kos"},
        {"Jan\u0085Kos", "Jan Kos"},
        {"Jan\u2028Kos", "Jan Kos"},
        {"Jan\u2029Kos", "Jan Kos"},
        {"Jan \t\n\u00a0 Kos", "Jan Kos"},
        {"Jan\x01Kos\x7f", "Jan Kos"},
        {"\n Jan Kos \r\n", "Jan Kos"},
        {"  Jan\u00a0 Kos ", "  Jan\u00a0 Kos "},
        {"Anna \"Ania\" Nowak", "Anna \"Ania\" Nowak"},
        {"\n", ""},
        {"", ""},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(repr_str(p.zapisana));
        // The whole run is replaced, including the ordinary blanks around the control character:
        // blank, tab, newline, U+00A0, blank becomes one blank. The row with U+00A0 and a blank
        // but no control character must come back unchanged, outer blanks too.
        EXPECT_EQ(w_jednej_linii(p.zapisana), p.w_linii);
    }
}

TEST(Tekst, PelnaZmianaWielkosciLiter) {
    EXPECT_EQ(lower("İSTANBUL ΣΑΣ"), "i̇stanbul σας");
    // The result can be longer than the input, as one sharp s becomes two letters.
    EXPECT_EQ(upper("straße"), "STRASSE");
    EXPECT_EQ(casefold("Straße"), "strasse");
    EXPECT_EQ(lower("ABC"), "abc");
    EXPECT_EQ(nfkd("ą"), "a\u0328");
    EXPECT_EQ(nfkc("ﬁ①"), "fi1");
}

// The result is also lower case. Decomposition alone would not cover this table, since the Polish
// l with stroke has no decomposition in Unicode. The ligature is expanded, while the sharp s is a
// letter of its own and stays.
TEST(Tekst, ZdejmujeZnakiDiakrytyczne) {
    struct Przypadek {
        const char* we;
        const char* wy;
    } przypadki[] = {
        {"Łódź", "lodz"},  {"Café", "cafe"},       {"ŻÓŁW", "zolw"}, {"Straße", "straße"},
        {"ﬁrma", "firma"}, {"Ñandú-1", "nandu-1"}, {"", ""},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.we);
        EXPECT_EQ(bez_diakrytykow(p.we), p.wy);
    }
}

// The orders a line is drawn in, compared without the direction controls, which are drawn as
// nothing. A line break ends an override, as a browser ends it at a line break of the text.
TEST(Tekst, KolejnosciRysowaniaLinii) {
    auto bez_niewidocznych = [](const std::string& t) {
        std::string w;
        for (char32_t p : na_punkty(t))
            if (!niewidoczny(p)) dopisz_punkt(w, p);
        return w;
    };
    struct Wiersz {
        const char* nazwa;
        std::string tekst;
        std::vector<std::string> rysowane;
    };
    // An empty list means that no other order is reported than the stored one. In the override row
    // the digits 7654321030 are drawn backwards, which gives 0301234567. In the RLM row the three
    // groups change places while the digits inside each group keep their order.
    const Wiersz wiersze[] = {
        {"ascii", "Tel. 0301234567", {}},
        {"litery łacińskie", "Zażółć gęślą jaźń", {}},
        {"nadpisanie", "Tel. \u202E7654321030\u202C", {"Tel. 0301234567"}},
        {"nadpisanie do końca linii", "Tel. \u202Eyx\n7654321030", {"Tel. xy\n7654321030"}},
        {"znak RLM przed grupami", "Tel.: \u200F4567 123 0301", {"Tel.: 0301 123 4567"}},
        {"pierwszy silny znak zmienia tylko poziom akapitu", "\u05D0 abc def", {"abc def \u05D0"}},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        std::vector<std::string> r;
        for (const auto& v : porzadki_wizualne(w.tekst)) r.push_back(bez_niewidocznych(v));
        // Comparing whole lists also checks how many orders are returned, not just their text.
        EXPECT_EQ(r, w.rysowane);
    }
}

TEST(Tekst, PrawdziwoscWartosci) {
    for (const char* falsz : {"null", "false", "0", "0.0", "\"\"", "[]", "{}"}) {
        SCOPED_TRACE(falsz);
        EXPECT_FALSE(prawda(json::parse(falsz)));
    }
    // A text holding one blank, a list holding 0 and an object holding null are all true: for
    // texts and containers the size decides, not the content.
    for (const char* tak : {"true", "1", "-0.5", "\" \"", "[0]", "{\"a\":null}"}) {
        SCOPED_TRACE(tak);
        EXPECT_TRUE(prawda(json::parse(tak)));
    }
}

TEST(Tekst, TekstowaPostacWartosci) {
    // Floats use the shortest digits that read back to the same value, keep a ".0" when whole, and
    // switch to an exponent at 1e16 and below 1e-4. A text on its own is bare, but inside a list
    // it is quoted, with double quotes when it contains an apostrophe.
    struct {
        json x;
        const char* wy;
    } przypadki[] = {
        {true, "True"},
        {nullptr, "None"},
        {4.0, "4.0"},
        {0.1, "0.1"},
        {1e16, "1e+16"},
        {1e-5, "1e-05"},
        {1e-4, "0.0001"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {-0.0, "-0.0"},
        {100000.0, "100000.0"},
        {5e-324, "5e-324"},
        {12345.678, "12345.678"},
        {42, "42"},
        {"tekst", "tekst"},
        {json::parse(R"([1,"a'b",null,{"k":2.0}])"), "[1, \"a'b\", None, {'k': 2.0}]"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.wy);
        EXPECT_EQ(str_py(p.x), p.wy);
    }
    EXPECT_EQ(str_py(std::numeric_limits<double>::quiet_NaN()), "nan");
}

// The two readings of a member as text: its str() form, or the member only when it is a text.
TEST(Tekst, PoleJakoTekstWDwochZnaczeniach) {
    const json f = {{"nazwa", "Kowalski"}, {"miasto", nullptr}, {"lat", 52.1},
                    {"nip", 123},          {"aktywna", false},  {"tagi", {"a"}}};
    // The two readings differ for lat, nip, aktywna and tagi, which are neither text nor null. A
    // null member and a missing one both read as empty, so "None" never comes out of str_pola
    // here.
    struct Przypadek {
        const char* klucz;
        const char* str;
        const char* tylko_tekst;
    } przypadki[] = {
        {"nazwa", "Kowalski", "Kowalski"},
        {"miasto", "", ""},
        {"lat", "52.1", ""},
        {"nip", "123", ""},
        {"aktywna", "False", ""},
        {"tagi", "['a']", ""},
        {"brak", "", ""},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.klucz);
        EXPECT_EQ(str_pola(f, p.klucz), p.str);
        EXPECT_EQ(tylko_tekst_pola(f, p.klucz), p.tylko_tekst);
    }
    // The text "nazwa" and the list holding "nazwa" contain the key as a value, and neither may be
    // mistaken for an object that has such a member.
    for (const json& nie_obiekt : {json(nullptr), json("nazwa"), json::array({"nazwa"})}) {
        EXPECT_EQ(str_pola(nie_obiekt, "nazwa"), "");
        EXPECT_EQ(tylko_tekst_pola(nie_obiekt, "nazwa"), "");
        EXPECT_TRUE(wartosc_pola(nie_obiekt, "nazwa").is_null());
    }
    EXPECT_EQ(wartosc_pola(f, "nip"), 123);
    EXPECT_TRUE(wartosc_pola(f, "brak").is_null());
    EXPECT_EQ(str_lub_pusty(nullptr), "");
    EXPECT_EQ(str_lub_pusty(json(4.0)), "4.0");
}

TEST(Tekst, ParsowanieLiczbJakIntIFloat) {
    // An underscore is accepted just between two digits, and digits of other scripts count as
    // digits. Twenty nines do not fit in long long, so the integer reading is empty while the
    // float reading gives 1e20.
    struct {
        const char* we;
        std::optional<long long> i;
        std::optional<double> f;
    } przypadki[] = {
        {" 42 ", 42, 42.0},
        {"+7", 7, 7.0},
        {"-0012", -12, -12.0},
        {"1_000", 1000, 1000.0},
        {"1__0", {}, {}},
        {"_1", {}, {}},
        {"1_", {}, {}},
        {"١٢", 12, 12.0},
        {"", {}, {}},
        {"1.5", {}, 1.5},
        {".5", {}, 0.5},
        {"5.", {}, 5.0},
        {"1e3", {}, 1000.0},
        {"1e", {}, {}},
        {".", {}, {}},
        {"abc", {}, {}},
        {"\u00a08\u3000", 8, 8.0},
        {"99999999999999999999", {}, 1e20},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.we);
        // The explicit string_view picks the overload, because a bare const char* would convert to
        // json just as well.
        EXPECT_EQ(int_py(std::string_view(p.we)), p.i);
        EXPECT_EQ(float_py(std::string_view(p.we)), p.f);
    }
    EXPECT_TRUE(std::isinf(*float_py(std::string_view("-Infinity"))));
    // NaN is unequal to itself, so it needs isnan instead of a comparison.
    EXPECT_TRUE(std::isnan(*float_py(std::string_view("nan"))));
    // Floats are cut towards zero, so -3.9 gives -3 and not -4. Infinity has no integer value and
    // gives an empty result.
    EXPECT_EQ(int_py(json(3.9)), 3);
    EXPECT_EQ(int_py(json(-3.9)), -3);
    EXPECT_EQ(int_py(json(true)), 1);
    EXPECT_EQ(int_py(json(nullptr)), std::nullopt);
    EXPECT_EQ(int_py(json(std::numeric_limits<double>::infinity())), std::nullopt);
    EXPECT_EQ(float_py(json("2.5")), 2.5);
}

TEST(Tekst, WypelnianiePolNazwanych) {
    json pola = {{"n", 5}, {"co", "maile"}, {"ilość", 2.0}, {"b", false}};
    EXPECT_EQ(wypelnij("{n} {co}: {ilość} {b}", pola), "5 maile: 2.0 False");
    EXPECT_EQ(wypelnij("{{dosłownie}} }}", pola), "{dosłownie} }");
    EXPECT_EQ(wypelnij("bez pól", pola), "bez pól");
    // Just a plain name between braces is a field. A missing member, an empty or numeric name, a
    // lone brace, a conversion, a format and an attribute access each throw, and none is copied
    // through as text.
    for (const char* zly : {"{brak}", "{}", "{0}", "a { b", "a } b", "{n!r}", "{n:>3}", "{n.x}"}) {
        SCOPED_TRACE(zly);
        EXPECT_THROW(wypelnij(zly, pola), BladWypelnienia);
    }
}

TEST(Tekst, JsonWPostaciPythona) {
    json x = json::parse(
        R"({"a":[1,2.5,"ż\n\u0001"],"b":null,"c":true,"d":1e16,"e":1e-5,"f":100000.0,"g":0.1})");
    EXPECT_EQ(
        dumps(x),
        R"({"a": [1, 2.5, "ż\n\u0001"], "b": null, "c": true, "d": 1e+16, "e": 1e-05, "f": 100000.0, "g": 0.1})");
    EXPECT_EQ(
        dumps(json::parse(R"({"a":[],"b":{},"c":[1,{"x":2}]})"), 2),
        "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"x\": 2\n    }\n  ]\n}");
    // A broken byte is replaced on the way out. The library's own dump() throws on invalid UTF-8
    // by default.
    EXPECT_EQ(dumps(json(std::string("a\xff"))), "\"a\uFFFD\"");
    EXPECT_EQ(dumps(json(std::numeric_limits<double>::infinity())), "Infinity");
    // A character above U+FFFF needs two escapes, a surrogate pair: U+1F600 becomes d83d and de00.
    EXPECT_EQ(dumps_ascii(json::parse(R"({"ż": ["😀", 1]})")), R"({"\u017c": ["\ud83d\ude00", 1]})");
    // The slash and the DEL character are written as they are; the quote, the backslash and the
    // control characters get their short escapes.
    EXPECT_EQ(json_tekst("\"\\/\b\f\r\t\x7f"), "\"\\\"\\\\/\\b\\f\\r\\t\x7f\"");
}

TEST(Tekst, WczytanieJsonOdrzucaBomIBledy) {
    EXPECT_EQ(loads(R"({"a": 1})")->at("a"), 1);
    EXPECT_FALSE(loads("\xEF\xBB\xBF{}").has_value());
    EXPECT_FALSE(loads("{\"a\":").has_value());
    EXPECT_FALSE(loads("").has_value());
    EXPECT_FALSE(loads("\"\xff\"").has_value());
}

// Members keep the order they came in; a repeated key keeps its first place and takes the last
// value, as Python reads it, in a small object and in a large one, and where Python's own words
// need the second reading.
TEST(Tekst, WczytanieJsonZachowujeKolejnoscIPowtorzoneKlucze) {
    const auto obiekt = [](int n, const std::vector<std::pair<int, std::string>>& powtorki,
                           const std::string& wartosc) {
        std::string t = "{";
        for (int i = 0; i < n; ++i) {
            t += (i ? ", \"k" : "\"k") + std::to_string(i) + "\": " + wartosc;
            // Since po/2 is never greater than i, the key written here has already occurred and is
            // a true repeat. In the small case k1 comes again after k2, with the value 7.
            for (const auto& [po, v] : powtorki)
                if (po == i) t += ", \"k" + std::to_string(po / 2) + "\": " + v;
        }
        return t + "}";
    };
    struct {
        const char* nazwa;
        int n;
        std::vector<std::pair<int, std::string>> powtorki;  // after member i: key k(i/2) again
    } przypadki[] = {
        {"small", 5, {{2, "7"}, {4, R"({"x": [1]})"}}},
        {"index built past the repeat", 40, {{4, "7"}, {30, R"("a")"}}},
        {"large", 3000, {{0, "1"}, {1999, "[2]"}, {2999, R"({"y": {}})"}}},
    };
    for (const auto& p : przypadki)
        for (const char* wartosc : {"0", "NaN"}) {
            SCOPED_TRACE(std::string(p.nazwa) + " " + wartosc);
            const std::string t = obiekt(p.n, p.powtorki, wartosc);
            auto v = loads(t);
            ASSERT_TRUE(v.has_value());
            ASSERT_EQ(v->size(), static_cast<std::size_t>(p.n));
            std::size_t i = 0;
            // The i-th key must be k followed by i, so a repeat neither moved a member nor added
            // one.
            for (const auto& [k, x] : v->items()) EXPECT_EQ(k, "k" + std::to_string(i++));
            for (const auto& [po, w] : p.powtorki)
                EXPECT_EQ(v->at("k" + std::to_string(po / 2)), json::parse(w));
            // The library's own reader, on the plain text, agrees member for member.
            if (std::string(wartosc) == "0") {
                EXPECT_EQ(dumps(*v), dumps(json::parse(t)));
            }
        }
    // A repeated key inside a list's objects belongs to each object alone.
    EXPECT_EQ(dumps(*loads(R"([{"a": 1, "a": 2}, {"a": 3}])")), R"([{"a": 2}, {"a": 3}])");
}

TEST(Tekst, WczytanieJsonCzytaNieliczbyINieskonczonosciJakPython) {
    constexpr double INF = std::numeric_limits<double>::infinity();
    struct {
        const char* tekst;
        std::optional<double> wartosc;  // of the first element; none: refused
    } przypadki[] = {
        {"[NaN]", std::numeric_limits<double>::quiet_NaN()},
        {"[Infinity, 1]", INF},
        {"[-Infinity]", -INF},
        {"[1e400]", INF},
        {"[-1.5E+999]", -INF},
        {"[1e-400]", 0.0},
        {"[0.0e999]", 0.0},
        {"[-NaN]", std::nullopt},
        {"[nan]", std::nullopt},
        {"[+Infinity]", std::nullopt},
        {"[1NaN]", std::nullopt},
        {"[Infinityx]", std::nullopt},
        {"[01e400]", std::nullopt},
        {"{NaN: 1}", std::nullopt},
    };
    // Numbers out of range become infinity or zero, but the grammar stays strict: a signed NaN,
    // other letter case, a leading plus or zero, trailing characters and NaN as a key are refused.
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.tekst);
        auto v = loads(p.tekst);
        ASSERT_EQ(v.has_value(), p.wartosc.has_value());
        if (!v) continue;
        double d = v->at(0).get<double>();
        if (std::isnan(*p.wartosc))
            EXPECT_TRUE(std::isnan(d));
        else
            EXPECT_EQ(d, *p.wartosc);
    }
    // Around them the document reads as before, and what dumps writes of them reads back.
    auto v = loads(R"({"a": [1, NaN, "NaN Infinity", 2.5, -Infinity, {"b": 1e999}], "c": 3})");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(dumps(*v),
              R"({"a": [1, NaN, "NaN Infinity", 2.5, -Infinity, {"b": Infinity}], "c": 3})");
    // NaN is left out of this round trip because two lists holding it would never compare equal.
    auto z = loads(dumps(json::array({INF, -INF})));
    ASSERT_TRUE(z.has_value());
    EXPECT_EQ(*z, json::array({INF, -INF}));
}

TEST(Tekst, WczytanieJsonOdrzucaZbytGlebokieZagniezdzenie) {
    const auto zagniezdzony = [](std::size_t n, const std::string& w, const std::string& z) {
        std::string t;
        for (std::size_t i = 0; i < n; ++i) t += w;
        t += "1";
        for (std::size_t i = 0; i < n; ++i) t += z;
        return t;
    };
    // The bound is exactly 1000 levels, and objects count like lists.
    EXPECT_TRUE(loads(zagniezdzony(1000, "[", "]")).has_value());
    EXPECT_FALSE(loads(zagniezdzony(1001, "[", "]")).has_value());
    EXPECT_FALSE(loads(zagniezdzony(200000, "{\"a\": ", "}")).has_value());
    // Brackets inside texts do not count.
    EXPECT_TRUE(loads("[\"" + std::string(5000, '[') + "\"]").has_value());
}

TEST(Tekst, KodowaniaBajtow) {
    EXPECT_EQ(hex("\x01\xab"), "01ab");
    EXPECT_EQ(z_hex("01aB"), "\x01\xab");
    EXPECT_FALSE(z_hex("0").has_value());
    EXPECT_FALSE(z_hex("0g").has_value());
    EXPECT_EQ(base64("ab?"), "YWI/");
    EXPECT_EQ(base64("a"), "YQ==");
    // The URL alphabet drops the padding: fb ff splits into the six-bit values 62, 63 and 60,
    // written "-", "_" and "8". z_base64 takes this form as well as the padded one.
    EXPECT_EQ(base64_url("\xfb\xff"), "-_8");
    EXPECT_EQ(z_base64("-_8"), "\xfb\xff");
    EXPECT_EQ(z_base64("YQ=="), "a");
    EXPECT_FALSE(z_base64("Y!==").has_value());
    // A malformed escape stays as written, while a decoded byte that is not valid UTF-8 becomes
    // U+FFFD.
    EXPECT_EQ(unquote("a%20b%C5%BC%zz%"), "a bż%zz%");
    EXPECT_EQ(unquote("%C3"), "\uFFFD");
    // The plus must turn into a blank before the escapes are decoded, or the plus from %2B would
    // be lost too.
    EXPECT_EQ(unquote_plus("a+b%2B"), "a b+");
    EXPECT_EQ(quote("a b/ż~"), "a%20b/%C5%BC~");
    // The second argument lists the characters left alone; the call above shows that the slash is
    // among them by default.
    EXPECT_EQ(quote("a/b", ""), "a%2Fb");
    EXPECT_EQ(urlencode({{"q", "a b/ż"}, {"x&", "1+1"}}), "q=a+b%2F%C5%BC&x%26=1%2B1");
}
