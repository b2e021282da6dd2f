// Expected values are what Python's re gives for the same pattern and text (offsets in bytes).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pelta/wyrazenia.hpp"

namespace {

using namespace pelta::wyrazenia;
using Spany = std::vector<std::pair<std::size_t, std::size_t>>;

// split returns plain strings, so a group that took no part is given as "" where Python gives
// None. This helper lets the expected list still show which groups were unset.
std::vector<std::string> opc(const std::vector<std::optional<std::string>>& v) {
    std::vector<std::string> r;
    for (const auto& x : v) r.push_back(x.value_or(""));
    return r;
}

TEST(Wyrazenia, SearchFollowsPythonMeaning) {
    // When jest is false the fields after it are placeholders and are not compared.
    struct Przypadek {
        const char* nazwa;
        const char* wzor;
        std::uint32_t flagi;
        const char* tekst;
        bool jest;
        std::size_t start, koniec;
        const char* grupa;
    };
    // Offsets count bytes while matching works on characters. In unicode_word the match starts
    // after two blanks and its six letters take 10 bytes, giving 2 to 12. In word_boundary the
    // "ść" at byte 1 is passed over because "a" stands before it; the next one starts at 6. In
    // open_low_bound two letters at most may precede "b", so the match starts at 1.
    const Przypadek przypadki[] = {
        {"plain", R"(b+)", BRAK, "aabbbc", true, 2, 5, "bbb"},
        {"unicode_word", R"(\w+)", BRAK, "  zażółć gęślą", true, 2, 12, "zażółć"},
        {"unicode_digit", R"(\d+)", BRAK, "x٣٤y", true, 1, 5, "٣٤"},
        {"word_boundary", R"(\bść\b)", BRAK, "aść ść", true, 6, 10, "ść"},
        {"ignorecase_polish", "ŁÓDŹ", IGNORECASE, "w łódź", true, 2, 9, "łódź"},
        {"dot_no_newline", R"(a.b)", BRAK, "a\nb acb", true, 4, 7, "acb"},
        {"dot_takes_cr", R"(a.)", BRAK, "a\r", true, 0, 2, "a\r"},
        {"dotall", R"(a.b)", DOTALL, "a\nb", true, 0, 3, "a\nb"},
        {"multiline_caret", R"(^b)", MULTILINE, "a\nb", true, 2, 3, "b"},
        {"caret_only_at_start", R"(^b)", BRAK, "a\nb", false, 0, 0, ""},
        {"dollar_before_final_newline", R"(a$)", BRAK, "a\n", true, 0, 1, "a"},
        {"Z_is_the_very_end", R"(a\Z)", BRAK, "a\n", false, 0, 0, ""},
        {"Z_at_end", R"(a\Z)", BRAK, "xa", true, 1, 2, "a"},
        {"verbose", "a  # letter\n     b", VERBOSE, "ab", true, 0, 2, "ab"},
        {"lazy", R"(<.+?>)", BRAK, "<a><b>", true, 0, 3, "<a>"},
        {"u_escape", R"(\u017c)", BRAK, "żaba", true, 0, 2, "ż"},
        {"open_low_bound", R"(a{,2}b)", BRAK, "aaab", true, 1, 4, "aab"},
        {"named", R"((?P<rok>\d{4})-(?P<m>\d\d))", BRAK, "dnia 2024-05-01", true, 5, 12, "2024-05"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        Wzorzec w(p.wzor, p.flagi);
        auto m = w.search(p.tekst);
        ASSERT_EQ(m.has_value(), p.jest);
        // Without a match there is nothing to dereference, and the assertion above has already
        // settled the case.
        if (!m) continue;
        EXPECT_EQ(m->start(), p.start);
        EXPECT_EQ(m->koniec(), p.koniec);
        EXPECT_EQ(m->grupa(), p.grupa);
    }
}

TEST(Wyrazenia, NamedAndUnsetGroups) {
    // The third group is optional and the text ends before it, so it exists in the pattern but
    // takes no part in the match.
    Wzorzec w(R"((?P<rok>\d{4})-(?P<m>\d\d)(x)?)");
    auto m = w.search("dnia 2024-05-01");
    ASSERT_TRUE(m);
    EXPECT_EQ(w.liczba_grup(), 3);
    EXPECT_EQ(w.numer_grupy("m"), 2);
    // Looking up an unknown name gives -1, while asking a match for that name throws, as the end
    // of this test shows.
    EXPECT_EQ(w.numer_grupy("brak"), -1);
    EXPECT_EQ(m->grupa("rok"), "2024");
    EXPECT_EQ(m->grupa(2), "05");
    EXPECT_FALSE(m->ustawiona(3));
    // "" alone cannot tell an unset group from an empty one; ustawiona, grupa_opc or a start of
    // npos can.
    EXPECT_EQ(m->grupa(3), "");
    EXPECT_FALSE(m->grupa_opc(3));
    EXPECT_EQ(m->start(3), std::string_view::npos);
    EXPECT_THROW(m->grupa("brak"), std::out_of_range);
    // The pattern has three groups, so 4 is out of range, unlike group 3, which exists but is
    // unset.
    EXPECT_THROW(m->grupa(4), std::out_of_range);
}

TEST(Wyrazenia, MatchAndFullmatchAnchor) {
    Wzorzec cyfry(R"(\d+)");
    EXPECT_FALSE(cyfry.match("a12"));
    // With an offset, match is anchored at that offset and not at the start of the text.
    EXPECT_EQ(cyfry.match("a12", 1)->grupa(), "12");
    EXPECT_EQ(cyfry.search("a12", 1)->grupa(), "12");
    // fullmatch does not forgive a final line feed, although "$" would hold before it.
    EXPECT_FALSE(cyfry.fullmatch("123\n"));
    // An offset past the end of the three-byte text is no error, just no match.
    EXPECT_FALSE(cyfry.search("a12", 4));
    // "^" holds only at the real start, not at the offset a search begins from.
    EXPECT_FALSE(Wzorzec(R"(^\d)").search("a12", 1));
    // The whole text must be covered, even when the first alternative is shorter.
    EXPECT_EQ(Wzorzec("a|ab").fullmatch("ab")->grupa(), "ab");
    EXPECT_TRUE(Wzorzec("[a-z0-9-]{1,60}").fullmatch("abc-1"));
    EXPECT_FALSE(Wzorzec("[a-z0-9-]{1,60}").fullmatch("Abc"));
}

TEST(Wyrazenia, FinditerFollowsPythonEmptyMatchRules) {
    struct Przypadek {
        const char* wzor;
        const char* tekst;
        Spany spany;
    };
    // After an empty match a non-empty one may still start at the same place: "(?=ż)|ż" gives 1-1
    // and then 1-3. An empty match may also directly follow a non-empty one, as "x*" shows with
    // 2-3 and then 3-3. Otherwise the search moves on by whole characters.
    const Przypadek przypadki[] = {
        {"x*", "abxd", {{0, 0}, {1, 1}, {2, 3}, {3, 3}, {4, 4}}},
        {"", "ab", {{0, 0}, {1, 1}, {2, 2}}},
        {R"(\b)", "a b", {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {"a|", "ab a", {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {4, 4}}},
        {R"(\s*)", "a  b", {{0, 0}, {1, 3}, {3, 3}, {4, 4}}},
        {"(?=ż)|ż", "aż", {{1, 1}, {1, 3}}},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.wzor);
        Spany spany;
        for (const auto& m : Wzorzec(p.wzor).finditer(p.tekst))
            spany.emplace_back(m.start(), m.koniec());
        EXPECT_EQ(spany, p.spany);
    }
}

TEST(Wyrazenia, SubTemplatesAndCounts) {
    // ile limits the number of replacements, and 0 means no limit. wynik is a std::string because
    // one expected result is a single NUL, which a C string would lose.
    struct Przypadek {
        const char* wzor;
        const char* szablon;
        const char* tekst;
        std::size_t ile;
        std::string wynik;
    };
    // A group reference to an unset group inserts nothing, so "b" becomes "[]". An unknown escape
    // of a non-letter keeps its backslash, three octal digits give a character (101 is "A"), and
    // \g<0> is the whole match. With an empty pattern the dashes go between characters, not inside
    // the two bytes of "ż".
    const Przypadek przypadki[] = {
        {"x*", "-", "abxd", 0, "-a-b--d-"},
        {R"((\w+)@(\w+))", R"(\2 at \1)", "jan@poczta, ewa@dom", 0, "poczta at jan, dom at ewa"},
        {R"((?P<a>\d))", R"(<\g<a>\g<0>\g<1>>)", "a1b2", 0, "a<111>b<222>"},
        {"a", R"(\n\\\t)", "bab", 0, "b\n\\\tb"},
        {"(a)|b", R"([\1])", "ab", 0, "[a][]"},
        {"a", "x", "aaaa", 2, "xxaa"},
        {R"(\d)", R"(\&)", "a1", 0, "a\\&"},
        {"(a)", R"(\101)", "a", 0, "A"},
        {"(a)", R"(\0)", "a", 0, std::string(1, '\0')},
        {"", "-", "żó", 0, "-ż-ó-"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(std::string(p.wzor) + " / " + p.szablon);
        EXPECT_EQ(Wzorzec(p.wzor).sub(p.szablon, p.tekst, p.ile), p.wynik);
    }
}

TEST(Wyrazenia, SubRefusesBadTemplates) {
    // In order: an unknown letter escape, a lone backslash, a group the pattern lacks, an unknown
    // name, a reference without its closing bracket and a negative number.
    const char* zle[] = {R"(\q)", "\\", R"(\2)", R"(\g<x>)", R"(\g<1)", R"(\g<-1>)"};
    Wzorzec w("(a)");
    for (const char* t : zle) {
        SCOPED_TRACE(t);
        // Refused before any matching, as Python parses the template first.
        EXPECT_THROW(w.sub(t, "bez trafien"), std::invalid_argument);
    }
}

TEST(Wyrazenia, SubWithFunction) {
    Wzorzec w(R"(\d+)");
    auto podwoj = [](const Dopasowanie& m) { return std::to_string(2 * std::stoi(m.grupa())); };
    EXPECT_EQ(w.sub(podwoj, "a1 b20 c3"), "a2 b40 c6");
    // The limit applies to functions as well: only the first number is doubled.
    EXPECT_EQ(w.sub(podwoj, "a1 b20 c3", 1), "a2 b20 c3");
}

TEST(Wyrazenia, SplitKeepsGroupsAndEmptyPieces) {
    struct Przypadek {
        const char* wzor;
        const char* tekst;
        std::size_t ile;
        std::vector<std::string> czesci;
    };
    // Each match cuts the text even when it is empty, so n matches without groups give n + 1
    // pieces. "x*" matches "axbc" five times and yields six, the outer ones empty. Groups are
    // inserted between the pieces, set or not, and a limit of 1 leaves the rest uncut.
    const Przypadek przypadki[] = {
        {"[,;\n]", "a,b;c\nd", 0, {"a", "b", "c", "d"}},
        {"(,)", "a,b,c", 0, {"a", ",", "b", ",", "c"}},
        {"x*", "axbc", 0, {"", "a", "", "b", "c", ""}},
        {",", "a,b,c", 1, {"a", "b,c"}},
        {"(a)|(b)", "1a2b3", 0, opc({"1", "a", std::nullopt, "2", std::nullopt, "b", "3"})},
        {R"(\s+)", " a  b ", 0, {"", "a", "b", ""}},
        {R"(\b)", "a b", 0, {"", "a", " ", "b", ""}},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.wzor);
        EXPECT_EQ(Wzorzec(p.wzor).split(p.tekst, p.ile), p.czesci);
    }
}

TEST(Wyrazenia, FindallGivesWholeMatchOrTheOneGroup) {
    EXPECT_EQ(Wzorzec(R"(\d{4}[A-Za-z])").findall("kody 6201Z i 7420z oraz 12"),
              (std::vector<std::string>{"6201Z", "7420z"}));
    EXPECT_EQ(Wzorzec(R"((\w+)=)").findall("a=1 bb=2"), (std::vector<std::string>{"a", "bb"}));
    // The class means letters only: word characters without digits and the underscore.
    // "Hurtownia_abc" is therefore cut at the underscore, and "abc" and "kot" are too short.
    // "zażółć" passes by its letters, not its bytes.
    EXPECT_EQ(Wzorzec(R"([^\W\d_]{5,})").findall("Hurtownia_abc 12345 zażółć kot"),
              (std::vector<std::string>{"Hurtownia", "zażółć"}));
    // One string per match cannot hold two groups, so such a pattern is refused instead of
    // returning only part of the result.
    EXPECT_THROW(Wzorzec("(a)(b)").findall("ab"), std::invalid_argument);
}

TEST(Wyrazenia, EscapeLikePython) {
    struct Przypadek {
        const char* tekst;
        const char* wynik;
    };
    // ASCII punctuation with a meaning in patterns and white space get a backslash, while "_", "%"
    // and letters outside ASCII stay as they are.
    const Przypadek przypadki[] = {
        {"a.b*c", R"(a\.b\*c)"},
        {"ż (1) [x]", R"(ż\ \(1\)\ \[x\])"},
        {"a-b_c#d ~&", R"(a\-b_c\#d\ \~\&)"},
        {"\t\n", "\\\t\\\n"},
        {"100%", "100%"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.tekst);
        EXPECT_EQ(escape(p.tekst), p.wynik);
        // An escaped text matches exactly itself.
        EXPECT_TRUE(Wzorzec(escape(p.tekst)).fullmatch(p.tekst));
    }
    // Holds \Q and \E, which some regex engines read as quoting marks. Escaping must neutralise
    // them too, or the rest of the text would be read as a pattern.
    const std::string trudny = R"(a\E(?P<x>.+)\Q{n}$^)";
    EXPECT_TRUE(Wzorzec(escape(trudny)).fullmatch(trudny));
    EXPECT_FALSE(Wzorzec(escape(trudny)).fullmatch("a\\Ex"));
}

TEST(Wyrazenia, CompileErrorsAreInvalidArgument) {
    // Covers unbalanced brackets, a repeated group name, a name that starts with a digit, a
    // quantifier with nothing to repeat and a template reference used inside a pattern.
    const char* zle[] = {"(", "a)", "[a", "(?P<a>x)(?P<a>y)", "(?P<1a>x)", "*a", R"(\g<)"};
    for (const char* w : zle) {
        SCOPED_TRACE(w);
        // The braces matter: Wzorzec(w); as a statement would declare a new variable w instead of
        // compiling the pattern.
        EXPECT_THROW(Wzorzec{w}, std::invalid_argument);
    }
}

TEST(Wyrazenia, RunawayBacktrackingCountsAsNoMatch) {
    // Exponential in Python; here the match limit stops it and the answer is "no match".
    Wzorzec w(R"((x+x+)+y)");
    const std::string tekst(40, 'x');
    EXPECT_FALSE(w.search(tekst));
    EXPECT_FALSE(w.fullmatch(tekst));
    // The same pattern still finds a real match: with "y" at the end the first greedy attempt
    // succeeds and the limit is not reached.
    EXPECT_TRUE(w.search(tekst + "y"));
}

TEST(Wyrazenia, InvalidUtf8InTheTextDoesNotHideMatches) {
    // The literal is split because a hex escape takes every hex digit after it, and "b" is one.
    EXPECT_EQ(Wzorzec("b+")
                  .search("a\xff"
                          "bb")
                  ->grupa(),
              "bb");
    // The stray lead byte ends the word before it and belongs to no match.
    EXPECT_EQ(Wzorzec(R"(\w+)").findall("ab\xc3 cd"), (std::vector<std::string>{"ab", "cd"}));
}

TEST(Wyrazenia, OnePatternMatchesInManyThreadsAtOnce) {
    Wzorzec w(R"((?P<slowo>\w+)@(\d+))");
    std::string tekst;
    for (int i = 0; i < 200; ++i)
        tekst += "słowo" + std::to_string(i) + "@" + std::to_string(i) + " ";
    // Computed before the threads start, so it is the single-threaded result the others are
    // compared with.
    const auto wzorcowe = w.sub(R"(\2=\g<slowo>)", tekst);
    std::vector<std::thread> watki;
    // One counter per thread, so the threads need no lock. The counters are read only after every
    // join.
    std::vector<int> bledy(8, 0);
    for (int t = 0; t < 8; ++t) {
        watki.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                if (w.sub(R"(\2=\g<slowo>)", tekst) != wzorcowe) ++bledy[t];
                // The second check mixes a success and a failure: "ą@1" fits as a whole, while
                // match fails on "x y@1" because "x" at the start is not followed by "@".
                if (!w.fullmatch("ą@1") || w.match("x y@1")) ++bledy[t];
            }
        });
    }
    for (auto& t : watki) t.join();
    for (int b : bledy) EXPECT_EQ(b, 0);
}

}  // namespace
