// The site reader's pure parts: the tokenizer and page parser, robots rules, address
// classification and conversion, extraction of addresses, invitations and persons, and scores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pelta/analiza.hpp"
#include "pelta/analiza_ocena.hpp"
#include "pelta/bramka.hpp"
#include "pelta/kanaly.hpp"
#include "pelta/roboty.hpp"
#include "tests/zegar_testowy.hpp"

namespace {

using namespace pelta;
using namespace pelta::analiza;

// Events as one line each: "<tag a=v b>", "</tag>", "'text'" (adjacent texts joined).
class Zapis : public html::Odbiorca {
  public:
    // Holds every event in the order it came. No entry is ever empty: a tag starts with "<" and a
    // text with a single quote, and dane() relies on that when it looks at the first character.
    std::vector<std::string> zdarzenia;
    // An attribute without a value is written as its bare name and one with a value as name=value,
    // so <a href> stays distinct from <a href="">, which would read "href=". Values are written
    // undelimited, so a value holding a space reads like two attributes.
    void poczatek(std::string_view tag, const html::Atrybuty& a) override {
        std::string s = "<" + std::string(tag);
        for (const auto& [n, w] : a) s += " " + n + (w ? "=" + *w : "");
        zdarzenia.push_back(s + ">");
    }
    void koniec(std::string_view tag) override {
        zdarzenia.push_back("</" + std::string(tag) + ">");
    }
    // The tokenizer may hand over one run of text in several pieces. A piece that follows another
    // text drops that text's closing quote, appends itself and closes it again: 'a' followed by b
    // becomes 'ab'. The expected strings therefore do not depend on where the tokenizer splits.
    void dane(std::string_view d) override {
        if (!zdarzenia.empty() && zdarzenia.back().front() == '\'') {
            zdarzenia.back().pop_back();
            zdarzenia.back() += std::string(d) + "'";
        } else {
            zdarzenia.push_back("'" + std::string(d) + "'");
        }
    }
};

// Runs the tokenizer over the whole document in a single call and joins the events with "|".
// Nothing is escaped, so a row whose text itself held "|" would be ambiguous.
std::string zdarzenia(std::string_view dok) {
    Zapis z;
    html::czytaj(dok, z);
    std::string w;
    for (const auto& e : z.zdarzenia) w += (w.empty() ? "" : "|") + e;
    return w;
}

// Each row pins how the tokenizer recovers from one kind of untidy markup, so that pages are read
// the same way after a change to it. The recovery is not always what a browser does, so the
// expected strings are the rule here.
TEST(Tokenizer, ZdarzeniaZNiechlujnegoZnacznika) {
    struct Wiersz {
        const char* nazwa;
        std::string dok, oczekiwane;
    };
    // Unfinished input at the end is not guessed at: an open tag is dropped, the body of an open
    // script is lost though its start tag is reported, and a text ending in an undecided "&amp" is
    // held back whole, giving no event at all. With a space after it the same reference is settled
    // and decoded. Inside a script "</b" and even "</div>" stay text, and only "</script>" ends
    // it. A self-closing tag reports both a start and an end.
    const std::vector<Wiersz> wiersze = {
        {"nazwy male", "<DIV CLASS=X>a</DIV>", "<div class=X>|'a'|</div>"},
        {"bez cudzyslowow i bez wartosci", "<input type=text disabled>",
         "<input type=text disabled>"},
        {"encje w atrybutach", "<a href=\"/?a=1&amp;b=2&copy\">", "<a href=/?a=1&b=2©>"},
        {"encje bez srednika", "x &lt y &notit; &#x41;&#65&#128;&#0;",
         "'x < y ¬it; AA€\xEF\xBF\xBD'"},
        {"skrypt z </ w srodku", "<script>if (a</b) x='</div>';</script>p",
         "<script>|'if (a</b) x='</div>';'|</script>|'p'"},
        {"noscript to zwykle znaczniki", "<noscript><a href=x>y</a></noscript>",
         "<noscript>|<a href=x>|'y'|</a>|</noscript>"},
        {"samozamykajacy", "<br/><img src=a />", "<br>|</br>|<img src=a>|</img>"},
        {"komentarze i doctype bez zdarzen", "<!DOCTYPE html><!-- x --><?php ?>a<!--b--!>c", "'a'"},
        {"CDATA bez zdarzen", "a<![CDATA[ <b> ]]>b", "'ab'"},
        {"nieznana sekcja konczy czytanie", "a<![foo[ x ]]><b>c</b>", "'a'"},
        {"niedomkniety znacznik na koncu", "a<b class=\"x", "'a'"},
        {"niedomkniety skrypt", "a<script>var x = 1;", "'a'|<script>"},
        {"koncowy z atrybutem", "</div class=x>a", "</div>|'a'"},
        {"pusty koncowy", "a</>b", "'ab'"},
        {"lt bez litery", "a < b <3", "'a < b <3'"},
        {"ampersand na koncu wstrzymany", "a &amp", ""},
        {"ampersand ze spacja", "a &amp b", "'a & b'"},
        {"zduplikowany atrybut", "<a x=1 x=2>", "<a x=1 x=2>"},
        {"atrybut bez spacji", "<a b='c'd=e>", "<a b=c d=e>"},
        {"puste a", "<a href>x</a>", "<a href>|'x'|</a>"},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(zdarzenia(w.dok), w.oczekiwane);
    }
}

// Feeds one page that mixes the cases and then looks at each thing the parser gathers: text, meta
// values, links with their texts, and addresses. The cases share one parser, so a state left open
// by an earlier tag would show in the later results.
TEST(Parser, TekstLinkiMetaIMaile) {
    _Parser p;
    p.feed(
        R"(<title>A</title><p>Hello<br>World</p><td>x</td><script>s</script><style>t</style>)"
        R"(<noscript><a href="/n">ukryty</a></noscript><title>B</title>)"
        R"(<meta name="Description" content="x"><meta property="og:title" content="T">)"
        R"(<meta name="n" property="p" content="c"><meta name="bez"><meta charset="utf-8">)"
        R"(<a href="/zew">zew<a href="/wew">wew</a></a><a href="MAILTO:Jan%2EK@Firma.PL?s=1">m</a>)"
        R"(<span data-cfemail="5a33343c351a3c3328373b742e3f292e"></span><i data-cfemail="zz"></i></script>)");
    // The text is gathered in pieces and has to be joined before it can be compared.
    std::string t;
    for (const auto& k : p.tekst) t += k;
    // Only the first 21 characters are pinned: 4 up to the first line break, then "Hello", a
    // break, "World" and the six characters around "x". Paragraphs and <br> give line breaks,
    // while the title and the table cell are set off by spaces, so words of neighbouring elements
    // never run together.
    EXPECT_EQ(t.substr(0, 21), " A \nHello\nWorld  x   ");
    // Both <title> elements are added up under one key, "A" and then "B", instead of the last one
    // replacing the first.
    EXPECT_EQ(p.meta_wartosc("_title"), "AB");
    EXPECT_EQ(p.meta_wartosc("description"), "x");
    EXPECT_EQ(p.meta_wartosc("og:title"), "T");
    // When a meta tag has both a name and a property, its content is found under the name. A name
    // in capitals, as with "Description" above, is looked up in small letters.
    EXPECT_EQ(p.meta_wartosc("n"), "c");
    EXPECT_EQ(p.meta_wartosc("bez"), "");
    // A link opened inside another one takes its place: "/zew" does not appear, only "/wew" with
    // its own text. The link within <noscript> is kept, but its text is left empty because that
    // text is hidden from the visitor. Addresses of links are stored as written, even the mailto
    // in capitals.
    EXPECT_EQ(p.linki, (std::vector<std::pair<std::string, std::string>>{
                           {"/n", ""}, {"/wew", "wew"}, {"MAILTO:Jan%2EK@Firma.PL?s=1", "m"}}));
    EXPECT_EQ(p.maile, (std::vector<std::string>{"jan.k@firma.pl", "info@firma.test", ""}));
    // Searches the whole text, since the hidden words come after the 21 characters compared above.
    EXPECT_FALSE(tekst::zawiera(t, "ukryty"));
}

// Each row asks whether one agent may fetch one address under one robots file. A rule can be
// tested against a full address or just a path, and both forms occur in the rows.
TEST(Roboty, RegulyJakCzytnikSystemu) {
    struct Wiersz {
        const char* plik;
        const char* agent;
        const char* url;
        bool wolno;
    };
    // A group naming the agent replaces the "*" group instead of adding to it: with /kontakt
    // closed to valmo and everything closed to "*", valmo may still fetch "/". Of two "*" groups
    // the first counts, so /y stays open when only the second closes it. A rule standing before
    // any User-agent line belongs to nobody, and an empty Disallow forbids nothing. Paths are
    // compared after decoding, so /a%20b covers "/a b".
    const std::vector<Wiersz> wiersze = {
        {"User-agent: *\nDisallow: /", "Valmo/0.1", "http://a/x", false},
        {"User-agent: *\nDisallow: /prywatne\n", "Valmo/0.1", "http://a/prywatne/x", false},
        {"User-agent: *\nDisallow: /prywatne\n", "Valmo/0.1", "http://a/publiczne", true},
        {"User-agent: valmo\nDisallow: /kontakt\n\nUser-agent: *\nDisallow: /", "Valmo/0.1 (x)",
         "/kontakt", false},
        {"User-agent: valmo\nDisallow: /kontakt\n\nUser-agent: *\nDisallow: /", "Valmo/0.1 (x)",
         "/", true},
        {"User-agent: al\nDisallow: /", "Valmo/0.1", "/",
         false},  // a name inside the product token
        {"User-agent: *\nAllow: /a\nDisallow: /", "V", "/a/b", true},
        {"User-agent: *\nDisallow: /\nAllow: /a", "V", "/a/b", false},  // the first rule decides
        {"User-agent: *\nDisallow:", "V", "/x", true},
        {"Disallow: /\nUser-agent: *\nAllow: /", "V", "/x", true},
        {"User-agent: *\n\nDisallow: /", "V", "/x",
         true},  // a blank line drops the agent-only group
        {"User-agent: *\nDisallow: /a%20b # komentarz", "V", "/a b", false},
        {"User-agent: *\nDisallow: /x\nUser-agent: *\nDisallow: /", "V", "/y", true},
        {"", "V", "/", true},
        // Crawl-delay and Request-rate are no rules: a group holding only them is dropped.
        {"User-agent: *\nCrawl-delay: 5\n\nUser-agent: *\nDisallow: /", "V", "/", false},
        {"User-agent: *\nCrawl-delay: 0.5\n\nUser-agent: *\nDisallow: /", "V", "/", false},
        {"User-agent: *\nRequest-rate: 1/5\n\nUser-agent: *\nDisallow: /", "V", "/", false},
        {"User-agent: valmo\nCrawl-delay: 5\n\nUser-agent: *\nDisallow: /", "Valmo/0.1", "/",
         false},
        {"User-agent: a\nCrawl-delay: 5\nUser-agent: valmo\nDisallow: /x", "Valmo/0.1", "/x",
         false},
    };
    for (const auto& w : wiersze) {
        // The file's text is part of the trace because several rows differ only in a blank line or
        // in the order of two rules.
        SCOPED_TRACE(w.plik + std::string(" | ") + w.url);
        roboty::Reguly r(tekst::splitlines(w.plik));
        EXPECT_EQ(r.can_fetch(w.agent, w.url), w.wolno);
    }
    // A rule path with an unbalanced bracket makes the file unreadable (the reader then has no
    // rules); such an address is never fetched.
    EXPECT_THROW(roboty::Reguly(tekst::splitlines("User-agent: *\nDisallow: //[x\n")), ValueError);
    // Even with no rules at all an address that cannot be parsed is refused, while the row with an
    // empty file above allows "/".
    EXPECT_FALSE(roboty::Reguly().can_fetch("V", "http://[x/"));
}

TEST(Straznik, AdresyPubliczneINiepubliczne) {
    for (const char* ip :
         {"8.8.8.8", "192.0.0.9", "192.0.0.10", "2001:4:112::1", "fec0::1", "::ffff:8.8.8.8",
          "2001:20::1", "2a00:1450::1", "::808:808", "64:ff9b::808:808"})
        EXPECT_TRUE(adres_publiczny(ip)) << ip;
    for (const char* ip : {"0.0.0.0",
                           "10.0.0.1",
                           "172.16.0.1",
                           "172.31.255.255",
                           "192.168.1.1",
                           "100.64.0.1",
                           "127.0.0.1",
                           "169.254.169.254",
                           "192.0.0.8",
                           "192.0.2.1",
                           "198.51.100.1",
                           "203.0.113.1",
                           "198.18.0.1",
                           "224.0.0.1",
                           "240.0.0.1",
                           "255.255.255.255",
                           "::",
                           "::1",
                           "::ffff:10.0.0.1",
                           "64:ff9b:1::1",
                           "100::1",
                           "2001:db8::1",
                           "2002::1",
                           "fc00::1",
                           "fe80::1%eth0",
                           "ff02::1",
                           "3fff::1",
                           "::127.0.0.1",
                           "64:ff9b::a00:1",
                           "nie-ip"})
        EXPECT_FALSE(adres_publiczny(ip)) << ip;
    EXPECT_TRUE(adres_publiczny("172.32.0.1"));
    EXPECT_TRUE(adres_publiczny("100.128.0.1"));
}

// An address from a page is turned into plain ASCII before it is used, and relative links are
// resolved against the page they stand on.
TEST(Straznik, KonwersjaAdresu) {
    // Letters outside ASCII become the percent-encoded bytes of their UTF-8 form, so "ł" turns
    // into %C5%82. The fragment is dropped, as it is never sent to a server.
    EXPECT_EQ(_iri("https://firma.pl/o-firmie/usługi?a=ż b!#frag"),
              "https://firma.pl/o-firmie/us%C5%82ugi?a=%C5%BC%20b%21");
    // The host is not percent-encoded like the path; it takes the punycode form that DNS
    // understands.
    EXPECT_EQ(_iri("http://żółć.pl/"), "http://xn--kda4b0koi.pl/");
    // A host with capital letters outside ASCII is not converted and comes back as it was.
    EXPECT_EQ(_iri("http://ŻÓŁĆ.pl/"), "http://ŻÓŁĆ.pl/");
    // An escape already present is left alone. Encoding its "%" again would give %2541, a
    // different address.
    EXPECT_EQ(_iri("http://a/%41/(x)"), "http://a/%41/(x)");
    EXPECT_EQ(urljoin("http://a/b/c", "../d"), "http://a/d");
    EXPECT_EQ(urljoin("http://a/b/c", "//x/y"), "http://x/y");
    EXPECT_EQ(urljoin("http://a/b/", "?q"), "http://a/b/?q");
    // A link that cannot be parsed gives nullopt and no exception, so one broken link on a page
    // does not have to stop the reading of the others.
    EXPECT_EQ(urljoin("http://a/b", "http://[x/"), std::nullopt);
}

// The second argument is the declared charset, and an empty one leaves the choice to the bytes and
// to a meta tag near the start of the page. The expected values are in UTF-8.
TEST(Straznik, DekodowanieZnakow) {
    // These two bytes are not valid UTF-8, so a Windows code page is tried: in windows-1250, B3 is
    // "ł" and B9 is "ą".
    EXPECT_EQ(_dekoduj("\xB3\xB9", ""), "łą");
    EXPECT_EQ(_dekoduj("caf\xE9", ""), "café");
    EXPECT_EQ(_dekoduj("a\x81z", ""), "a\uFFFDz");   // undefined in windows-1252
    EXPECT_EQ(_dekoduj("\x98\xB3", ""), "\uFFFDł");  // undefined in windows-1250
    // Bytes that are valid UTF-8 are kept as they are. If a code page were tried first, each of
    // these letters would turn into two wrong ones.
    EXPECT_EQ(_dekoduj("zażółć", ""), "zażółć");
    EXPECT_EQ(_dekoduj("\xB3", "iso-8859-2"), "ł");
    EXPECT_EQ(_dekoduj("<meta http-equiv=x content='text/html; charset=windows-1250'>\xB3", ""),
              "<meta http-equiv=x content='text/html; charset=windows-1250'>ł");
    // The 8192 spaces push the meta tag past the part of the page that is searched for a charset.
    std::string daleko(8192, ' ');
    daleko.append("<meta charset=iso-8859-2>\xE9");
    EXPECT_EQ(_dekoduj(daleko, "").substr(8192), "<meta charset=iso-8859-2>é");  // too far to count
    // An unknown charset name is no error: the byte is read as if no charset had been declared.
    EXPECT_EQ(_dekoduj("\xB3", "nie-ma-takiego"), "ł");
}

// Covers both plain addresses and the spelled-out forms used against harvesting. Results come in
// small letters, without repeats and in the order of the text.
TEST(Wydobycie, AdresyEmail) {
    struct Wiersz {
        const char* tekst;
        std::vector<std::string> oczekiwane;
    };
    const std::vector<Wiersz> wiersze = {
        {"kontakt (at) firma [dot] de", {"kontakt@firma.de"}},
        {"Biuro@Firma.PL i biuro@firma.pl", {"biuro@firma.pl"}},
        {"a@b.abcdefghijklm a@b.abcdefghijkl", {"a@b.abcdefghijkl"}},
        {"logo@2x.png, x@3x.jpeg.test", {}},
        {"noreply@firma.pl abuse@firma.pl firma.pl@firma.pl jan@firma.pl", {"jan@firma.pl"}},
        {"kontakt (AT) firma (DOT) de", {}},
        {"kontakt AT firma.de", {}},
        {"find us at example.com", {"us@example.com"}},
        {"jan.kowalski\n@ firma.pl", {"jan.kowalski\n@firma.pl"}},
        {"xjan@firma.pl", {"xjan@firma.pl"}},
        // A full stop ends the address; the next word is never its last label.
        {"Kontakt: biuro@firma.pl. Zapraszamy", {"biuro@firma.pl"}},
        {"E-Mail: info@firma.de. Telefon: 030", {"info@firma.de"}},
        {"zakupy@stolarnia-kowalski.test. Ogólny kontakt", {"zakupy@stolarnia-kowalski.test"}},
        {"info@firma.de.\nTelefon", {"info@firma.de"}},
        {"biuro@firma.pl.", {"biuro@firma.pl"}},
        {"adres: jan@firma.com.pl", {"jan@firma.com.pl"}},
        {"Pisz: jan@mail.firma.com.pl. Dziękujemy", {"jan@mail.firma.com.pl"}},
        {"jan@firma . pl", {}},
        {"kontakt(at)firma(dot)de, biuro [at] firma [dot] pl",
         {"kontakt@firma.de", "biuro@firma.pl"}},
        {"kontakt (at) firma (dot) de. Dalej", {"kontakt@firma.de"}},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.tekst);
        EXPECT_EQ(_emaile(w.tekst), w.oczekiwane);
    }
    EXPECT_EQ(_cfemail("5a33343c351a3c3328373b742e3f292e"), "info@firma.test");
    // Spaces between the pairs of hex digits are allowed.
    EXPECT_EQ(_cfemail("5a 33 34"), "in");
    // Damaged input gives an empty string: letters that are no hex digits, an odd number of
    // digits, a lone first byte with nothing after it, no input, or a space inside a pair.
    for (const char* zly : {"zz", "5a3", "5a", "", "5 a33"}) EXPECT_EQ(_cfemail(zly), "") << zly;
}

// The result is an object with the whole address and the town, or JSON null when the text holds no
// address.
TEST(Wydobycie, AdresPocztowy) {
    struct Wiersz {
        const char* tekst;
        json oczekiwane;
    };
    // The address is put together anew from its parts, so a comma appears before the postal code
    // even where the page had none. A candidate that is no street, like "Fax 22", is passed over
    // and the search goes on to the next. The town stops at a word in small letters, which is why
    // "Frankfurt am Main" gives "Frankfurt". Words in front of the street can be taken in with it,
    // as the row with the company name shows.
    const std::vector<Wiersz> wiersze = {
        {"ul. Długa 5/3, 00-950 Warszawa",
         {{"adres", "ul. Długa 5/3, 00-950 Warszawa"}, {"miasto", "Warszawa"}}},
        {"12, rue de la Paix 75002 Paris",
         {{"adres", "12, rue de la Paix, 75002 Paris"}, {"miasto", "Paris"}}},
        {"Rynek 1 33-300 Nowy Sącz",
         {{"adres", "Rynek 1, 33-300 Nowy Sącz"}, {"miasto", "Nowy Sącz"}}},
        {"Kontakt: Hauptstraße 12, 10115 Berlin",
         {{"adres", "Hauptstraße 12, 10115 Berlin"}, {"miasto", "Berlin"}}},
        {"Hauptstraße 12, 60311 Frankfurt am Main",
         {{"adres", "Hauptstraße 12, 60311 Frankfurt"}, {"miasto", "Frankfurt"}}},
        {"Fax 22, 00-950 Warszawa. Biuro: Polna 3, 30-001 Kraków",
         {{"adres", "Polna 3, 30-001 Kraków"}, {"miasto", "Kraków"}}},
        {"Firma Muster GmbH Hauptstraße 12, 10115 Berlin",
         {{"adres", "Firma Muster GmbH Hauptstraße 12, 10115 Berlin"}, {"miasto", "Berlin"}}},
        {"nic tu nie ma", nullptr},
        {"", nullptr},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.tekst);
        EXPECT_EQ(adres_ze_strony(w.tekst), w.oczekiwane);
    }
    // A town longer than its bound is no town: that address is passed over, not cut.
    const std::string na_granicy = "Ł" + std::string(GraniceRekordu::miasto - 1, 'a');
    EXPECT_EQ(adres_ze_strony("Polna 3, 30-001 " + na_granicy)["miasto"], na_granicy);
    EXPECT_EQ(adres_ze_strony("Polna 3, 30-001 " + na_granicy + "a"), nullptr);
    // A "town" of a million letters must neither exhaust the matcher nor end the search: the
    // proper address on the next line is still found.
    EXPECT_EQ(adres_ze_strony("Polna 3, 30-001 K" + std::string(1000000, 'r') +
                              "\nRynek 1 33-300 Nowy Sącz"),
              (json{{"adres", "Rynek 1, 33-300 Nowy Sącz"}, {"miasto", "Nowy Sącz"}}));
}

// An invitation is a phrase asking for offers with a usable address near it. It is stored with its
// quotation, its page and its date.
TEST(Wydobycie, ZaproszenieDoOfert) {
    // Noon UTC on 2026-01-01. When no date is passed the clock supplies it, and at noon the date
    // stays the same in time zones less than twelve hours away.
    testy::ZegarTestowy zegar(1767225600.0 + 3600 * 12);
    json z = zaproszenie_ze_strony(
        "Oferty współpracy prosimy kierować na adres zakupy@firma.pl, kontakt: jan@firma.pl",
        "https://firma.pl/", "<p>Oferty współpracy prosimy kierować</p>");
    ASSERT_TRUE(z.is_object());
    // The text has two addresses, and the one that follows the invitation directly is taken.
    EXPECT_EQ(z["email"], "zakupy@firma.pl");
    EXPECT_EQ(z["data"], "2026-01-01");
    EXPECT_EQ(z["url"], "https://firma.pl/");
    EXPECT_EQ(z["html"], "<p>Oferty współpracy prosimy kierować</p>");
    EXPECT_EQ(z["cytat"],
              "Oferty współpracy prosimy kierować na adres zakupy@firma.pl, kontakt: jan@firma.pl");
    // The phrase is there and so is an address, but 300 characters lie between them, too far for
    // the two to belong together.
    EXPECT_EQ(zaproszenie_ze_strony("Zapraszamy do składania ofert. " + std::string(300, 'x') +
                                    " a@firma.pl"),
              nullptr);
    // A mailbox that nobody reads makes no invitation, even right after the phrase.
    EXPECT_EQ(zaproszenie_ze_strony("Zapraszamy do składania ofert: noreply@firma.pl"), nullptr);
    json bez_html =
        zaproszenie_ze_strony("Envoyez vos offres à achats@firma.fr", "", "", "2024-05-01");
    EXPECT_EQ(bez_html["html"], "");
    // A date passed in goes before the clock, which stands in 2026 here.
    EXPECT_EQ(bez_html["data"], "2024-05-01");

    // Many matches without an address before the one that wins, each holding two-byte letters:
    // the quotation is cut in code points (the cut as Python's re and slicing give it).
    std::string wiele;
    for (int i = 0; i < 50; ++i) wiele += "Zapraszamy do składania ofert. ";
    json daleko = zaproszenie_ze_strony(
        wiele + "Źródło żółwi. Zapraszamy do nadsyłania ofert: zakupy@firma.pl, dziękujemy", "", "",
        "2024-05-01");
    ASSERT_TRUE(daleko.is_object());
    EXPECT_EQ(daleko["email"], "zakupy@firma.pl");
    // The quotation starts two letters into a "Zapraszamy", so its start is set by length and not
    // by a word. It has 28 characters of that sentence, six whole repeats of 31 with their spaces,
    // and 14 for the last sentence, 228 in all. Each "ł" takes two bytes, so a cut counted in
    // bytes would begin elsewhere and could split a letter.
    std::string cytat = "praszamy do składania ofert.";
    for (int i = 0; i < 6; ++i) cytat += " Zapraszamy do składania ofert.";
    EXPECT_EQ(daleko["cytat"], cytat + " Źródło żółwi.");
}

// Persons are read from the text after a role label, and the order of the result is that of the
// text.
TEST(Wydobycie, OsobyZImpressum) {
    struct Wiersz {
        const char* tekst;
        json oczekiwane;
    };
    // Builds one expected person, so the rows show only the name and the role.
    auto o = [](const char* n, const char* r) { return json{{"imie_nazwisko", n}, {"rola", r}}; };
    // Labels are mapped to one name per role: "Inhaberin" gives "Inhaber", while "CEO" and
    // "Vertreten durch" give "Geschäftsführer". One title before a name is removed, but a name
    // behind two, as in "Herr Dr.", is not taken. Labels are case-sensitive, at most four persons
    // are kept, and someone listed under two roles keeps the first. Single letters and a name of
    // five words are no names.
    const std::vector<Wiersz> wiersze = {
        {"Geschäftsführer: Max Mustermann, Erika Musterfrau\nRegistergericht: Amtsgericht Köln",
         {o("Max Mustermann", "Geschäftsführer"), o("Erika Musterfrau", "Geschäftsführer")}},
        {"Gérant : Jean Dupont", {o("Jean Dupont", "Gérant")}},
        {"Prezes Zarządu: Jan Kowalski", {o("Jan Kowalski", "Prezes Zarządu")}},
        {"Inhaberin: Anna Nowak USt-IdNr. DE123", {o("Anna Nowak", "Inhaber")}},
        {"Vertreten durch:\nDipl.-Ing. Hans Meier und Frau Dr. Anna Schmidt",
         {o("Hans Meier", "Geschäftsführer")}},
        {"Administradora única: Doña María de la Fuente",
         {o("María de la Fuente", "Administradora única")}},
        {"Directeur de la publication : M. Pierre Martin et Mme Claire Dubois",
         {o("Pierre Martin", "Directeur de la publication"),
          o("Claire Dubois", "Directeur de la publication")}},
        {"CEO: John Smith / Jane Doe",
         {o("John Smith", "Geschäftsführer"), o("Jane Doe", "Geschäftsführer")}},
        {"Inhaber: Jan Nowak\nGeschäftsführer: Jan Nowak", {o("Jan Nowak", "Inhaber")}},
        {"Geschäftsführer: Herr Dr. Max Mustermann", json::array()},
        {"geschäftsführer: Max Mustermann", json::array()},
        {"CEO: A B, Jan Jakub Adam Piotr Nowak", json::array()},
        {"CEO: Ala Kot, Ola Pies, Ela Mysz, Iza Ryba, Ewa Lis",
         {o("Ala Kot", "Geschäftsführer"), o("Ola Pies", "Geschäftsführer"),
          o("Ela Mysz", "Geschäftsführer"), o("Iza Ryba", "Geschäftsführer")}},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.tekst);
        EXPECT_EQ(osoby_z_impressum(w.tekst), w.oczekiwane);
    }
}

// Small lookups that the other rules build on: word stems, social networks by host, and technical
// mailboxes.
TEST(Wydobycie, TabliceIRdzenie) {
    // Inflected forms have to meet in one stem: "Kancelaria" and "kancelarii" both give "kancela".
    // Short words such as "Biuro" are only put in small letters.
    EXPECT_EQ(_rdzen_slowa("Kancelaria"), "kancela");
    EXPECT_EQ(_rdzen_slowa("kancelarii"), "kancela");
    EXPECT_EQ(_rdzen_slowa("Biuro"), "biuro");
    EXPECT_EQ(_rdzen_slowa("Usługi"), "usług");
    EXPECT_EQ(_rdzen_slowa("Piekarnia"), "piekar");
    EXPECT_EQ(_rdzen_slowa(""), "");
    EXPECT_EQ(_social("https://x.com/firma"), "X");
    EXPECT_EQ(_social("twitter.com/firma"), "X");
    EXPECT_EQ(_social("https://pl.pinterest.co.uk/f"), "Pinterest");
    EXPECT_EQ(_social("https://m.facebook.com/f"), "Facebook");
    // The host is compared by whole labels. A plain search for "facebook.com" would take this one
    // for a profile.
    EXPECT_EQ(_social("https://notfacebook.com/f"), std::nullopt);
    EXPECT_EQ(_social("http://[facebook.com/f"), std::nullopt);
    EXPECT_TRUE(kanaly::techniczny(" NoReply@x.pl"));
    // A local part that looks like a domain counts as technical, as it is usually a scrap of a
    // page and not a mailbox.
    EXPECT_TRUE(kanaly::techniczny("firma.de@x.pl"));
    EXPECT_FALSE(kanaly::techniczny("biuro@x.pl"));
}

// Compares a company with the wanted profile and gives points with the reason for them. The points
// stand in the reason too, so both have to change together.
TEST(Ocena, DopasowanieBranzy) {
    struct Wiersz {
        json f, icp;
        int pkt;
        std::string powod;
    };
    // The strongest clue alone counts, they are not added up: a fitting name (20) beats a
    // secondary code (12), and the result is 20, not 32. A secondary code is worth less further
    // down the list, 12 in second place and 4 in sixth. Codes 4321Z and 4322Z share "432" and so
    // count as one group. The company's name loses its Polish marks before the comparison but the
    // wanted word does not, so "lazienk" matches and "łazienk" never can.
    const std::vector<Wiersz> wiersze = {
        {json::object(), json::object(), 0, ""},
        {{{"typy", "4322z, 4321Z"}},
         {{"pkd_cel", {"4322Z"}}},
         35,
         "+35 branża zgodna z profilem (PKD 4322Z)"},
        {{{"typy", " 4120Z , 4322Z "}},
         {{"pkd_cel", {"4322Z"}}},
         12,
         "+12 branża z profilu tylko jako dodatkowy kod PKD (4322Z), główny: 4120Z"},
        {{{"typy", "4120Z,1111A,2222B,3333C,4444D,4322Z,5555E"}},
         {{"pkd_cel", {"4322Z"}}},
         4,
         "+4 branża z profilu tylko jako dodatkowy kod PKD (4322Z), główny: 4120Z"},
        {{{"typy", "4321Z"}},
         {{"pkd_cel", {"4322Z"}}},
         15,
         "+15 ta sama grupa branż co w profilu (PKD 4321Z)"},
        {{{"typy", "craft=plumber"}},
         {{"osm_cel", {"CRAFT=PLUMBER"}}},
         35,
         "+35 branża zgodna z profilem (OpenStreetMap: craft=plumber)"},
        {{{"zrodlo", "places"}},
         {{"nazwa_cel", {"x"}}},
         25,
         "+25 firma znaleziona w Google Maps dla branży z profilu"},
        {{{"zrodlo", "places"}}, json::object(), 0, ""},
        {{{"nazwa", "ŁAZIENKI Nowak"}},
         {{"nazwa_cel", {"lazienk"}}},
         20,
         "+20 nazwa firmy wskazuje na branżę z profilu (lazienk)"},
        {{{"nazwa", "Łazienki"}}, {{"nazwa_cel", {"łazienk"}}}, 0, ""},
        {{{"nazwa", "hydraulik"}, {"typy", "4120Z,4322Z"}},
         {{"pkd_cel", {"4322Z"}}, {"nazwa_cel", {"hydra"}}},
         20,
         "+20 nazwa firmy wskazuje na branżę z profilu (hydra)"},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.f.dump() + " " + w.icp.dump());
        auto [p, r] = dopasowanie_branzy(w.f, w.icp);
        EXPECT_EQ(p, w.pkt);
        EXPECT_EQ(r, w.powod);
    }
    EXPECT_EQ(_bez_ogonkow(nullptr), "");
    // Only Polish letters are simplified; the German "ü" stays.
    EXPECT_EQ(_bez_ogonkow("ŻÓŁTA Łąka Müller"), "zolta laka müller");
}

TEST(Ocena, PodstawowaIPotrzebaStrony) {
    testy::ZegarTestowy zegar(1767225600.0 + 86400 * 40);  // 2026
    json niedostepna = {{"dostep", "strona nie odpowiada (HTTP 500)"}};
    EXPECT_EQ(ocen(json::object(), niedostepna, json::object()),
              (Ocena{5, json{"Strona: strona nie odpowiada (HTTP 500)"}}));
    // An uncertain address takes away even the 5 points that an unreachable site leaves.
    EXPECT_EQ(ocen({{"adres_niepewny", "inne miasto"}}, niedostepna, json::object()).first, 0);
    json ok = {{"dostep", "ok"},           {"slowa_pozytywne", {"a", "b", "c"}},
               {"emaile", json::array()},  {"kontakty", json::array()},
               {"social", json::object()}, {"rok_na_stronie", nullptr}};
    auto [p, why] = ocen({{"typy", "4322Z"}}, ok, {{"pkd_cel", {"4322Z"}}});
    // The score is not the plain sum of the reasons: an exact code is worth 35 and the three words
    // 36, together 71, yet 40 is expected.
    EXPECT_EQ(p, 40);
    EXPECT_EQ(why[1], "+36 sygnały trafności: a, b, c");
    EXPECT_EQ(ocen(json::object(), {{"dostep", "ok"}}, json::object()), (Ocena{0, json::array()}));
    json sad = {{"nazwa", "Sąd Rejonowy"}, {"opinie_google", 19}};
    EXPECT_EQ(ocen(sad, niedostepna, json::object()).second.back(),
              "-40 instytucja publiczna, nie firma docelowa (sąd)");
    // Only the whole word "sąd" marks a court, so a name that merely begins with it gets no
    // deduction.
    EXPECT_EQ(ocen({{"nazwa", "Sądowniczy Sp."}}, niedostepna, json::object()).second.size(), 1u);
    // When institutions are wanted as customers the deduction is not made. The 19 reviews add no
    // reason either, although they do below, where the industry fits.
    EXPECT_EQ(ocen(sad, niedostepna, {{"odbiorcy_instytucje", true}}).second.size(), 1u);
    EXPECT_EQ(
        ocen({{"opinie_google", 19}, {"typy", "4322Z"}}, niedostepna, {{"pkd_cel", {"4322Z"}}})
            .second.back(),
        "+2 opinie Google: 19");  // no rating: no "None"
    EXPECT_TRUE(_adres_pocztowy({{"adres", "ul. Polna 3, 30-001 Kraków"}}));
    EXPECT_FALSE(_adres_pocztowy({{"adres", "30-001 Kraków"}}));

    // This setting makes ocen() score the need for a website, which turns the meaning round: a
    // poor site raises the score.
    json icp = {{"tryb_oceny", "potrzeba_strony"}};
    EXPECT_EQ(ocen_potrzeba_strony(json::object(), json::object(), icp),
              (Ocena{10, json{"Strony nie da się ocenić: "}}));
    EXPECT_EQ(ocen({{"zrodlo", "places"}, {"opinie_google", 25}, {"ocena_google", 4.6}},
                   {{"dostep", "brak strony"}}, icp),
              (Ocena{65, json{"+50 brak własnej strony www (według Google)",
                              "+15 aktywna firma: 25 opinii Google (śr. 4.6)"}}));
    // Without confirmation from Google a missing site is worth 25 instead of 50. The phone is
    // listed as a reason but brings no points.
    EXPECT_EQ(ocen({{"telefon", "123"}}, {{"dostep", "brak strony"}}, icp),
              (Ocena{25, json{"+25 brak strony w rejestrze i na mapie (niepotwierdzone w Google)",
                              "kontakt tylko telefonicznie: 123"}}));
    // A site that may not be read is no evidence of need, so neither 30 reviews nor a mailbox
    // raises the 10 points.
    EXPECT_EQ(
        ocen_potrzeba_strony({{"opinie_google", 30}},
                             {{"dostep", "robots.txt zabrania"}, {"emaile", {"a@b.pl"}}}, icp),
        (Ocena{10, json{"Strony nie da się ocenić: robots.txt zabrania"}}));
    EXPECT_EQ(ocen_potrzeba_strony(json::object(),
                                   {{"dostep", "tylko profil w mediach społecznościowych"},
                                    {"social", json::object()}},
                                   icp),
              (Ocena{45, json{"+45 zamiast strony tylko profil: media społecznościowe"}}));
    json dobra = {{"dostep", "ok"},
                  {"mobile", true},
                  {"https", true},
                  {"rok_na_stronie", 2025},
                  {"slowa_negatywne", {"hurt"}}};
    // A deduction of 25 from a site with no points gives 0, so the score does not go below zero.
    EXPECT_EQ(ocen_potrzeba_strony(json::object(), dobra, icp),
              (Ocena{0, json{"strona w dobrym stanie technicznym (telefon, HTTPS, aktualna)",
                             "-25 dyskwalifikatory: hurt"}}));
    dobra["rok_na_stronie"] = 2024;
    EXPECT_EQ(ocen_potrzeba_strony(json::object(), dobra, icp).second[0],
              "+8 strona dawno nieaktualizowana (© 2024)");
    json zla = {{"dostep", "ok"},
                {"kreator", "Wix"},
                {"stara_technologia", {"Flash", "jQuery 1.x"}},
                {"rok_na_stronie", 2019},
                {"emaile", {"a@b.pl"}}};
    EXPECT_EQ(ocen_potrzeba_strony({{"opinie_google", 20}}, zla, icp).first, 100);
}

// The "+6" of a company mailbox is the one free-mail rule of the system, by whole labels.
TEST(Ocena, PlusSzescToRegulaPocztyPrywatnej) {
    struct Wiersz {
        const char* domena;
        bool prywatna;
    };
    // A free-mail name as one label, or at the front of a longer domain, does not make a mailbox
    // private: "wp.plus.com" and "gmx.net.firma.de" belong to companies.
    const Wiersz wiersze[] = {
        {"mail.firma.de", false}, {"wp.plus.com", false}, {"live.firma.pl", false},
        {"wp.pl", true},          {"gmail.com", true},    {"gmx.net.firma.de", false},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.domena);
        const std::string adres = std::string("biuro@") + w.domena;
        EXPECT_EQ(kanaly::prywatny(adres), w.prywatna);
        const json why =
            ocen({{"kontakty", {{{"email", adres}}}}}, {{"dostep", "ok"}}, json::object()).second;
        bool szesc = false;
        // Looks through all the reasons, as their position depends on the others. The space after
        // "+6" keeps a reason such as "+65" from matching.
        for (const auto& r : why) szesc = szesc || tekst::zaczyna(r.get<std::string>(), "+6 ");
        EXPECT_EQ(szesc, !kanaly::prywatny(adres)) << why;
    }
}

}  // namespace
