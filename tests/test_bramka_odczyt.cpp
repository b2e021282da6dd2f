// The gateway's text scan against what a reader is shown: links judged by the host a browser
// opens, text drawn in another order than it is stored, code points a renderer draws as nothing,
// combining marks, look-alike letters of other scripts, free-mail domains, the source page, and
// the parts of a message outside its text. The classes come from Unicode properties as ICU
// defines them, so every member is tried, not a few examples.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "pelta/bramka.hpp"
#include "pelta/i18n.hpp"
#include "pelta/wysylka.hpp"
#include "pelta/zrodla_www.hpp"
#include "tests/bramka_pomoc.hpp"
#include "tests/listy_pomoc.hpp"

namespace pelta::bramka {
namespace {

bool zawiera(const std::vector<std::string>& l, const std::string& s) {
    return std::find(l.begin(), l.end(), s) != l.end();
}

std::string opis_obcych(const std::vector<std::string>& obce_, const char* czysto) {
    return obce_.empty() ? czysto
                         : "Obce linki, adresy albo telefony w treści (usuń albo sprawdź): " +
                               tekst::join(obce_, ", ");
}

// The scans of one text in both rule sets: the mail's and the letter's foreign-content entries.
struct Wpisy {
    json mail, list;
};

class Odczyt : public Bramka {
  protected:
    Wpisy wpisy(const std::string& tekst_, const json& u_) {
        Mail m = dobry_mail();
        m.draft["tresc"] = m.draft["tresc"].get<std::string>() + "\n" + tekst_;
        Wpisy w;
        w.mail = entry(sprawdz(m.draft, m.kontakt, *b, u_, m.teraz, "Firma Budowlana", m.kanaly),
                       "obce_linki");
        json d = LIST;
        d["tresc"] = "Kamień Nowak\nul. Długa 5\n" + tekst_;
        w.list = entry(sprawdz_list(d, "Firma Budowlana", *b, u_), "obce_linki");
        return w;
    }
    Wpisy wpisy(const std::string& tekst_) { return wpisy(tekst_, u); }

    const json LIST = {{"id", 3},
                       {"firma_id", 1},
                       {"do_adres", "Firma Budowlana\nul. Polna 3\n00-950 Warszawa"},
                       {"temat", "Oferta"}};
};

// --- links -----------------------------------------------------------------------------------

// The host Node's URL parser gives for each link (a link without scheme read as http), "" where
// it refuses the link. Node is installed with the test tools; without it the test fails.
std::vector<std::string> hosty_z_node(const std::vector<std::string>& linki,
                                      const std::filesystem::path& katalog) {
    EXPECT_TRUE(listy_pomoc::jest_program("node"));
    json lista = linki;
    std::ofstream(katalog / "linki.json") << lista.dump();
    std::ofstream(katalog / "hosty.js")
        << "const l = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));\n"
           "console.log(JSON.stringify(l.map((s) => {\n"
           "  try { return new URL(/^https?:/i.test(s) ? s : 'http://' + s).hostname; }\n"
           "  catch (e) { return ''; }\n"
           "})));\n";
    auto w = listy_pomoc::uruchom("node '" + (katalog / "hosty.js").string() + "' '" +
                                  (katalog / "linki.json").string() + "'");
    EXPECT_EQ(w.kod, 0) << w.wyjscie;
    if (w.kod != 0) return std::vector<std::string>(linki.size());
    return json::parse(w.wyjscie).get<std::vector<std::string>>();
}

TEST_F(Odczyt, LinkOcenianyPoHoscieKtoryOtwieraPrzegladarka) {
    struct Wiersz {
        const char* nazwa;
        std::string link;
        std::string host;  // Node's hostname; "" when it refuses the link
        std::vector<std::string> obce;
        // Reported for the browser's host alone, so with that host as the sender's site the
        // link is own; false where the link shows a foreign domain besides.
        bool przez_host = true;
    };
    const std::string wlasny = "kamien-nowak.pl";
    auto link = [](const std::string& l) { return std::vector<std::string>{l}; };
    const std::vector<Wiersz> wiersze = {
        {"\\@", R"(https://evil-konkurent.pl\@kamien-nowak.pl/katalog)", "evil-konkurent.pl",
         link(R"(https://evil-konkurent.pl\@kamien-nowak.pl/katalog)")},
        {":80\\@", R"(https://evil-konkurent.pl:80\@kamien-nowak.pl/katalog)", "evil-konkurent.pl",
         link(R"(https://evil-konkurent.pl:80\@kamien-nowak.pl/katalog)")},
        {"www.x\\@own", R"(www.evil-konkurent.pl\@kamien-nowak.pl/katalog)",
         "www.evil-konkurent.pl", link(R"(www.evil-konkurent.pl\@kamien-nowak.pl/katalog)")},
        {";@", "https://kamien-nowak.pl;@evil-konkurent.pl/katalog", "evil-konkurent.pl",
         link("https://kamien-nowak.pl;@evil-konkurent.pl/katalog")},
        {":@", "https://kamien-nowak.pl:@evil-konkurent.pl/katalog", "evil-konkurent.pl",
         link("https://kamien-nowak.pl:@evil-konkurent.pl/katalog")},
        {"user:pass@", "https://jan:haslo@evil-konkurent.pl/katalog", "evil-konkurent.pl",
         link("https://jan:haslo@evil-konkurent.pl/katalog")},
        {"%40",
         "https://kamien-nowak.pl%40evil-konkurent.pl/katalog",
         "",
         {"kamien-nowak.pl%40evil-konkurent.pl"}},
        {"nadmiarowe ukośniki",
         "https:///evil-konkurent.pl/katalog",
         "evil-konkurent.pl",
         {"evil-konkurent.pl"}},
        {"zwykły obcy link",
         "https://evil-konkurent.pl/katalog",
         "evil-konkurent.pl",
         {"evil-konkurent.pl"}},
        {"wielkie litery", R"(HTTPS://Evil-Konkurent.PL\@kamien-nowak.pl/katalog)",
         "evil-konkurent.pl", link(R"(HTTPS://Evil-Konkurent.PL\@kamien-nowak.pl/katalog)")},
        // The browser opens the own site, but the text shows a foreign one before the "@" or
        // the "\".
        {"obcy,x@own", "https://evil-konkurent.de,x@kamien-nowak.pl/katalog", wlasny,
         link("https://evil-konkurent.de,x@kamien-nowak.pl/katalog"), false},
        {"obcy!@own", "https://evil-konkurent.de!@kamien-nowak.pl", wlasny,
         link("https://evil-konkurent.de!@kamien-nowak.pl"), false},
        {"obcy&x@own", "https://evil-konkurent.de&x@kamien-nowak.pl", wlasny,
         link("https://evil-konkurent.de&x@kamien-nowak.pl"), false},
        {"obcy~biuro@own/p", "https://evil-konkurent.de~biuro@kamien-nowak.pl/p", wlasny,
         link("https://evil-konkurent.de~biuro@kamien-nowak.pl/p"), false},
        {"www.obcy=@own", "https://www.evil-konkurent.de=@kamien-nowak.pl", wlasny,
         link("https://www.evil-konkurent.de=@kamien-nowak.pl"), false},
        {"obcy@own", "https://evil-konkurent.pl@kamien-nowak.pl/katalog", wlasny,
         link("https://evil-konkurent.pl@kamien-nowak.pl/katalog"), false},
        {"own\\@obcy", R"(https://kamien-nowak.pl\@evil-konkurent.de)", wlasny,
         link(R"(https://kamien-nowak.pl\@evil-konkurent.de)"), false},
        {"own\\@obcy/katalog", R"(https://kamien-nowak.pl\@evil-konkurent.pl/katalog)", wlasny,
         link(R"(https://kamien-nowak.pl\@evil-konkurent.pl/katalog)"), false},
        // User information that names no domain, and an "@" in the path, leave the own site.
        {"user@own", "https://biuro@kamien-nowak.pl/katalog", wlasny, {}},
        {"user:pass@own", "https://jan:haslo@kamien-nowak.pl/katalog", wlasny, {}},
        {"own/x@y", "https://kamien-nowak.pl/x@y", wlasny, {}},
    };
    std::vector<std::string> linki;
    for (const auto& w : wiersze) linki.push_back(w.link);
    const auto z_node = hosty_z_node(linki, tmp.sciezka());
    for (std::size_t i = 0; i < wiersze.size(); ++i) {
        const Wiersz& w = wiersze[i];
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(z_node[i], w.host);
        const std::string tekst_ = "Nasz katalog: " + w.link + ".\n";
        EXPECT_EQ(obce(tekst_, u, "", ""), w.obce);
        if (!z_node[i].empty() && w.przez_host) {
            json u2 = u;
            u2["firma"]["www"] = "https://" + z_node[i];
            EXPECT_TRUE(obce(tekst_, u2, "", "").empty());
        }
        const Wpisy e = wpisy(tekst_);
        EXPECT_EQ(e.mail["ok"], w.obce.empty());
        EXPECT_EQ(e.mail["opis"], opis_obcych(w.obce, "Tylko Twoje linki i adresy w treści"));
        EXPECT_EQ(e.list["ok"], w.obce.empty());
        EXPECT_EQ(e.list["opis"],
                  opis_obcych(w.obce, "Tylko Twoje linki, adresy i telefony w treści"));
    }
}

// --- the order a renderer draws --------------------------------------------------------------

TEST_F(Odczyt, KierunekRysowaniaNieUkrywaAdresuDomenyNumeruAniLinku) {
    const auto pary = otwierajace();
    ASSERT_EQ(pary.size(), 4u);  // RLE, RLO, RLI, FSI
    for (const Sztuczka& s : sztuczki_kierunku()) {
        SCOPED_TRACE(s.nazwa);
        // Stored, the item is backwards or in other groups: only the drawn order shows it.
        EXPECT_FALSE(tekst::zawiera(jawny(s.tekst), s.obce));
        EXPECT_TRUE(zawiera(obce(s.tekst, u, "", ""), s.obce));
        const Wpisy e = wpisy(s.tekst);
        EXPECT_EQ(e.mail["ok"], false);
        EXPECT_TRUE(tekst::zawiera(e.mail["opis"].get<std::string>(), s.obce));
        EXPECT_EQ(e.list["ok"], false);
        EXPECT_TRUE(tekst::zawiera(e.list["opis"].get<std::string>(), s.obce));
    }
    // Own items only, written the same way, are own however they are drawn.
    for (auto [otw, zam] : pary) {
        SCOPED_TRACE(szesnastkowo(otw) + " własne");
        const std::string tekst_ =
            "Kontakt: " + z(otw) +
            odwrotnie("biuro@kamien-nowak.pl, https://kamien-nowak.pl/oferta, kamien-nowak.pl",
                      otw) +
            z(zam);
        EXPECT_EQ(obce(tekst_, u, "", ""), std::vector<std::string>{});
        const Wpisy e = wpisy(tekst_);
        EXPECT_EQ(e.mail["ok"], true);
        EXPECT_EQ(e.list["ok"], true);
    }
}

// The texts above are what a reader is shown: the HTML part of a mail holding each is drawn by
// headless Chromium with the plain item in it, and the stored text is not.
TEST_F(Odczyt, PrzegladarkaRysujeSztuczkiJakZwyklePozycje) {
    const auto sztuczki = sztuczki_kierunku();
    json fragmenty = json::array();
    for (const Sztuczka& s : sztuczki) fragmenty.push_back(wysylka::html(s.tekst));
    std::ofstream(tmp.sciezka() / "fragmenty.json") << fragmenty.dump();
    const auto w = listy_pomoc::uruchom(std::string("node '") + VALMO_ZRODLA +
                                        "/tests/przegladarka/rysowanie.mjs' '" +
                                        (tmp.sciezka() / "fragmenty.json").string() + "'");
    ASSERT_EQ(w.kod, 0) << w.wyjscie;
    const auto rysowane = json::parse(w.wyjscie).get<std::vector<std::string>>();
    ASSERT_EQ(rysowane.size(), sztuczki.size());
    for (std::size_t i = 0; i < sztuczki.size(); ++i) {
        SCOPED_TRACE(sztuczki[i].nazwa + ": " + rysowane[i]);
        EXPECT_TRUE(tekst::zawiera(rysowane[i], sztuczki[i].widac));
        EXPECT_FALSE(tekst::zawiera(sztuczki[i].tekst, sztuczki[i].widac));
    }
}

// One right-to-left character before a number written in groups makes the line draw the
// groups in the other order. Every code point of the strong right-to-left classes (R and AL,
// the right-to-left and Arabic letter marks among them) is tried.
TEST_F(Odczyt, ZnakPrawyDoLewegoPrzedNumeremNieUkrywaGo) {
    const auto znaki = punkty([](UChar32 c) {
        const auto d = u_charDirection(c);
        return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
    });
    for (char32_t p : {0x200F, 0x061C, 0x05D0})
        EXPECT_NE(std::find(znaki.begin(), znaki.end(), p), znaki.end()) << szesnastkowo(p);
    std::size_t znalezione = 0;
    for (char32_t p : znaki) {
        const std::string tekst_ = "Tel.: " + z(p) + "4567 123 0301";
        // A right-to-left digit stays on the number's end.
        const auto wynik = obce(tekst_, u, "", "");
        const bool jest = std::any_of(wynik.begin(), wynik.end(), [](const std::string& o) {
            return tekst::zaczyna(o, "0301 123 4567");
        });
        EXPECT_TRUE(jest) << szesnastkowo(p);
        znalezione += jest;
    }
    std::cout << znaki.size() << " right-to-left code points before a number: " << znalezione
              << " drawn numbers found\n";
}

// What a presence rule looks for must be there as the reader is shown it. An override draws
// the run backwards, so the words in it are not there for the reader; an embedding or isolate
// of plain Latin text draws it as stored. Every opening control is tried on each such rule of
// both rule sets.
TEST_F(Odczyt, SlowaRegulMuszaBycWidoczneTakJakSaRysowane) {
    struct Wiersz {
        const char* regula;
        bool list;
        std::string fragment;  // wrapped in the run
    };
    const Wiersz wiersze[] = {
        {"zwrot", false, "Dzień dobry Panie Kowalski"},
        {"nadawca", false, "Kamień Nowak, ul. Długa 5, 00-001 Warszawa"},
        {"rodo", false, "Informacja RODO"},
        {"rezygnacja", false, "wypisz się"},
        {"zwrot", true, "Szanowni Państwo"},
        {"nadawca", true, "ul. Długa 5, 00-001 Warszawa"},
        {"rodo", true, "Informacja RODO"},
        {"sprzeciw", true, "Prawo sprzeciwu"},
    };
    const json list = {{"id", 3},
                       {"firma_id", 1},
                       {"do_adres", "Firma Budowlana\nul. Polna 3\n00-950 Warszawa"},
                       {"temat", "Oferta"},
                       {"tresc",
                        "Kamień Nowak\nul. Długa 5, 00-001 Warszawa\n\nSzanowni Państwo,\n"
                        "oferta. Informacja RODO w załączniku. Prawo sprzeciwu: napisz do nas."}};
    auto wynik = [&](const Wiersz& w, const std::function<std::string(const std::string&)>& zmien) {
        if (w.list) {
            json d = list;
            d["tresc"] = zmien(d["tresc"]);
            return entry(sprawdz_list(d, "Firma Budowlana", *b, u), w.regula);
        }
        Mail m = dobry_mail();
        m.draft["tresc"] = zmien(m.draft["tresc"]);
        return entry(sprawdz(m.draft, m.kontakt, *b, u, m.teraz, "Firma Budowlana", m.kanaly),
                     w.regula);
    };
    for (const Wiersz& w : wiersze) {
        ASSERT_EQ(wynik(w, [](const std::string& t) { return t; })["ok"], true) << w.regula;
        // Right-to-left words in the same line leave a Latin run as it is.
        EXPECT_EQ(wynik(w,
                        [&](const std::string& t) {
                            return tekst::zamien(t, w.fragment,
                                                 w.fragment + " \u05E9\u05DC\u05D5\u05DD");
                        })["ok"],
                  true)
            << w.regula;
        for (auto [otw, zam] : otwierajace()) {
            SCOPED_TRACE(std::string(w.regula) + (w.list ? " listu " : " maila ") +
                         szesnastkowo(otw));
            const bool wspak =
                u_charDirection(static_cast<UChar32>(otw)) == U_RIGHT_TO_LEFT_OVERRIDE;
            const json e = wynik(w, [&](const std::string& t) {
                return tekst::zamien(t, w.fragment, z(otw) + w.fragment + z(zam));
            });
            EXPECT_EQ(e["ok"], !wspak);
        }
    }
}

// --- what a renderer draws as nothing --------------------------------------------------------

// Each placed inside a number, before the dot of an address and inside a domain.
const std::vector<std::string> JAWNE = {"0301234567", "copper.de", "jan@copper.de"};

std::string z_ukrytym(const std::string& z_) {
    return "Pisz na jan@copper" + z_ + ".de\nzobacz cop" + z_ + "per.de\nTel. 0301" + z_ + "234567";
}

TEST_F(Odczyt, NiewidoczneZnakiNieUkrywajaAdresuDomenyAniNumeru) {
    const auto znaki = punkty([](UChar32 c) {
        return u_charType(c) == U_FORMAT_CHAR ||
               u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
    });
    // The characters named as hiding an item are all among them.
    for (char32_t p : {0x2066,  0x2067,  0x2068,  0x2069,  0x202A, 0x202C, 0x202D, 0x061C, 0x00AD,
                       0x200B,  0xFEFF,  0x1D173, 0x1D17A, 0x17B4, 0x17B5, 0x2065, 0xFFF0, 0xFFF8,
                       0xE0080, 0xE00FF, 0xE01F0, 0xE0FFF, 0x034F, 0x3164, 0xFE0F})
        EXPECT_NE(std::find(znaki.begin(), znaki.end(), p), znaki.end()) << szesnastkowo(p);
    ASSERT_EQ(obce(z_ukrytym(""), u, "", ""), JAWNE);
    std::size_t znalezione = 0;
    for (char32_t p : znaki) {
        const std::string tekst_ = z_ukrytym(z(p));
        const auto wynik = obce(tekst_, u, "", "");
        bool wszystkie = true;
        for (const auto& j : JAWNE) wszystkie = wszystkie && zawiera(wynik, j);
        EXPECT_TRUE(wszystkie) << szesnastkowo(p);
        // A text drawn in one order only shows nothing more than the plain items.
        if (odczyty(tekst_).size() == 1) {
            EXPECT_EQ(wynik, JAWNE) << szesnastkowo(p);
        }
        znalezione += wszystkie;
    }
    std::cout << znaki.size()
              << " format and default-ignorable code points, each before a dot, in a domain and "
                 "in a number: "
              << znalezione << " found like the plain items\n";
}

// A combining mark that stays a code point of its own after NFKC, on an ASCII letter or a digit,
// is drawn on that character, and the reader reads the item past it. Every mark of the general
// categories Mn, Mc and Me is tried at each place where NFKC leaves it apart.
TEST_F(Odczyt, ZnakLaczacyNieUkrywaAdresuDomenyAniNumeru) {
    const auto znaki = punkty([](UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; });
    struct Miejsce {
        std::string przed, po;
        std::vector<std::string> obce;
    };
    const Miejsce miejsca[] = {{"Pisz na jan@copper", ".de", {"jan@copper.de"}},
                               {"zobacz cop", "per.de", {"copper.de"}},
                               {"Tel. 0301", "234567", {"0301234567"}}};
    std::size_t proby = 0, znalezione = 0;
    bool ostry_w_numerze = false;  // U+0301 after a digit, which nothing composes
    for (const Miejsce& m : miejsca)
        for (char32_t p : znaki) {
            // After NFKC the mark (or what it decomposes to) must still stand on its own.
            const std::u32string n = tekst::na_punkty(tekst::nfkc(m.przed + z(p)));
            const std::u32string przed = tekst::na_punkty(m.przed);
            if (n.size() <= przed.size() || n.compare(0, przed.size(), przed) != 0 ||
                !std::all_of(n.begin() + static_cast<long>(przed.size()), n.end(),
                             [](char32_t c) { return tekst::znak_laczacy(c); }))
                continue;
            ++proby;
            ostry_w_numerze = ostry_w_numerze || (p == 0x0301 && m.po == "234567");
            const auto wynik = obce(m.przed + z(p) + m.po, u, "", "");
            EXPECT_EQ(wynik, m.obce) << szesnastkowo(p) << " " << m.przed;
            znalezione += wynik == m.obce;
        }
    std::cout << znaki.size() << " combining marks, " << proby
              << " placings that NFKC leaves apart: " << znalezione
              << " found like the plain item\n";
    EXPECT_TRUE(ostry_w_numerze);
}

// --- look-alike letters and handles ----------------------------------------------------------

// A domain with one letter replaced by a letter of another script whose confusable skeleton is
// that letter is drawn as the plain domain. Every such letter (a letter of a script other than
// Latin that NFKC keeps) is tried in place of a letter of the label.
TEST_F(Odczyt, DomenaZLiteraInnegoPismaJakZwykla) {
    const std::string etykieta = "copper-konkurent";
    std::size_t znalezione = 0;
    std::vector<char32_t> proby;
    for (char32_t p : punkty([](UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0; })) {
        UErrorCode ec = U_ZERO_ERROR;
        const UScriptCode pismo = uscript_getScript(static_cast<UChar32>(p), &ec);
        if (pismo == USCRIPT_LATIN || pismo == USCRIPT_COMMON || pismo == USCRIPT_INHERITED)
            continue;
        if (tekst::nfkc(z(p)) != z(p)) continue;
        const std::string s = tekst::szkielet(z(p));
        if (s.size() != 1 || etykieta.find(s[0]) == std::string::npos) continue;
        std::string domena = etykieta + ".de";
        domena.replace(etykieta.find(s[0]), 1, z(p));
        proby.push_back(p);
        const auto wynik = obce("Zobacz " + domena + ", dziś.", u, "", "");
        EXPECT_EQ(wynik, std::vector<std::string>{tekst::lower(domena)}) << szesnastkowo(p);
        znalezione += wynik == std::vector<std::string>{tekst::lower(domena)};
    }
    std::cout << proby.size() << " look-alike letters of other scripts in a domain: " << znalezione
              << " reported\n";
    // The Cyrillic es and the Greek omicron are among the letters tried.
    for (char32_t p : {0x0441, 0x03BF})
        EXPECT_NE(std::find(proby.begin(), proby.end(), p), proby.end()) << szesnastkowo(p);

    struct Wiersz {
        const char* nazwa;
        std::string tekst;
        std::vector<std::string> obce;
        std::string www = "";     // the sender's site, when the row needs another one
        std::string stopka = "";  // the sender's footer, when the row needs one
    };
    const std::vector<Wiersz> wiersze = {
        {"uchwyt bez części lokalnej", "Napisz do @copper-konkurent.de", {"copper-konkurent.de"}},
        {"uchwyt wielkimi literami", "Zobacz @Copper-Konkurent.DE.", {"copper-konkurent.de"}},
        {"uchwyt własny", "Jesteśmy na @kamien-nowak.pl", {}},
        {"uchwyt ze stopki",
         "Instagram: @kamien.nowak.shop",
         {},
         "",
         "Instagram: @kamien.nowak.shop"},
        {"uchwyt spoza stopki", "Instagram: @kamien.nowak.shop", {"kamien.nowak.shop"}},
        {"cyrylica w obcej domenie", "Zobacz \u0441opper.de", {"\u0441opper.de"}},
        {"grecka litera", "Zobacz c\u03BFpper.de", {"c\u03BFpper.de"}},
        {"wygląda jak własna", "Zobacz kamien-n\u043Ewak.pl", {"kamien-n\u043Ewak.pl"}},
        {"własna tak zapisana", "Zobacz \u0441opper.de", {}, "https://\u0441opper.de"},
        {"słowo w dwóch pismach bez domeny", "Привет-world i Москва-2025", {}},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        json u2 = u;
        if (!w.www.empty()) u2["firma"]["www"] = w.www;
        if (!w.stopka.empty()) u2["stopka"] = {{"tekst", w.stopka}};
        EXPECT_EQ(obce(w.tekst, u2, "", ""), w.obce);
        const Wpisy e = wpisy(w.tekst, u2);
        EXPECT_EQ(e.mail["ok"], w.obce.empty());
        EXPECT_EQ(e.list["ok"], w.obce.empty());
    }
}

// --- own addresses and the source page -------------------------------------------------------

// A free-mail domain is shared by strangers: only the exact own address there is own. Every
// provider of the free-mail table is tried as the sending mailbox, the firm's address, an
// address in the footer and the recipient's address.
TEST_F(Odczyt, DarmowaPocztaWlasnaTylkoDokladnymAdresem) {
    std::vector<std::string> domeny;
    for (std::string_view e : PRYWATNE) {
        std::string d(e);
        if (tekst::konczy(d, "."))
            d += "de";
        else if (d.find('.') == std::string::npos)
            d += ".ch";
        ASSERT_TRUE(domena_prywatna(d)) << d;
        domeny.push_back(d);
    }
    struct Zrodlo {
        const char* nazwa;
        std::function<void(json& u, std::string& odbiorca, const std::string& adres)> ustaw;
    };
    const Zrodlo zrodla_[] = {
        {"skrzynka nadawcy",
         [](json& u_, std::string&, const std::string& a) { u_["nadawca"]["email"] = a; }},
        {"adres firmy",
         [](json& u_, std::string&, const std::string& a) { u_["firma"]["email"] = a; }},
        {"stopka",
         [](json& u_, std::string&, const std::string& a) {
             u_["stopka"] = {{"tekst", "Kontakt: " + a}};
         }},
        {"odbiorca", [](json&, std::string& o, const std::string& a) { o = a; }},
    };
    for (const Zrodlo& zr : zrodla_)
        for (const std::string& d : domeny) {
            SCOPED_TRACE(std::string(zr.nazwa) + " " + d);
            json u2 = u;
            std::string odbiorca;
            zr.ustaw(u2, odbiorca, "Jan.Nowak@" + d);
            const std::string tekst_ = "Pisz: jan.nowak@" + d + " albo jan.konkurent@" + d;
            EXPECT_EQ(obce(tekst_, u2, odbiorca, ""),
                      std::vector<std::string>{"jan.konkurent@" + d});
        }
    // Through the mail rule set: a recipient at a free-mail provider makes that address own,
    // not the provider.
    Mail m = dobry_mail();
    m.draft["do_email"] = "jan.kowalski@gmail.com";
    m.draft["tresc"] = m.draft["tresc"].get<std::string>() +
                       "\nOdpowiedz na jan.kowalski@gmail.com, nie na anna.konkurent@gmail.com";
    json e = entry(sprawdz(m.draft, m.kontakt, *b, u, m.teraz, "Firma Budowlana", m.kanaly),
                   "obce_linki");
    EXPECT_EQ(e["opis"],
              "Obce linki, adresy albo telefony w treści (usuń albo sprawdź): "
              "anna.konkurent@gmail.com");
    // A company domain stays own with every address at it.
    json u2 = u;
    u2["nadawca"]["email"] = "jan@kamien-nowak.de";
    EXPECT_TRUE(obce("Pisz: anna@kamien-nowak.de", u2, "", "").empty());
}

TEST_F(Odczyt, StronaZrodlaZwalniaTylkoCalyLink) {
    const std::string zrodlo = "https://katalog-firm.pl";
    struct Wiersz {
        const char* nazwa;
        std::string tekst;
        std::vector<std::string> obce;
    };
    const std::vector<Wiersz> wiersze = {
        {"cały link", "Dane z " + zrodlo, {}},
        {"kropka i odstęp", "Dane z " + zrodlo + ". Dalej", {}},
        {"przecinek i odstęp", "Dane z " + zrodlo + ", dalej", {}},
        {"w nawiasie", "Dane (" + zrodlo + ") dalej", {}},
        {"koniec zdania", "Dane z " + zrodlo + "?!", {}},
        {"@ po nim", "Dane z " + zrodlo + "@evil-konkurent.de/", {zrodlo + "@evil-konkurent.de/"}},
        {"domena po kropce",
         "Dane z " + zrodlo + ".evil-konkurent.de/",
         {"katalog-firm.pl.evil-konkurent.de"}},
        {":@ po nim",
         "Dane z " + zrodlo + ":@evil-konkurent.de/",
         {zrodlo + ":@evil-konkurent.de/"}},
        {"inna ścieżka", "Dane z " + zrodlo + "/inna-strona", {"katalog-firm.pl"}},
        {"kropka bez odstępu", "Dane z " + zrodlo + ".x", {"katalog-firm.pl.x"}},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(obce(w.tekst, u, "", zrodlo), w.obce);
        Mail m = dobry_mail();
        m.kontakt["zrodlo_url"] = zrodlo;
        m.draft["tresc"] = m.draft["tresc"].get<std::string>() + "\n" + w.tekst;
        m.draft["tresc"] = tekst::zamien(m.draft["tresc"].get<std::string>(),
                                         "https://firma-budowlana.pl/kontakt", zrodlo);
        json e = entry(sprawdz(m.draft, m.kontakt, *b, u, m.teraz, "Firma Budowlana", m.kanaly),
                       "obce_linki");
        EXPECT_EQ(e["ok"], w.obce.empty());
    }
}

TEST_F(Odczyt, TrescNieDoSprawdzeniaBlokujeWlasnymTekstem) {
    std::string tresc;
    for (int i = 0; i < 500000; ++i) tresc += "a.";
    ASSERT_EQ(tresc.size(), 1000000u);
    const std::string opis =
        "Obce linki, adresy albo telefony w treści (usuń albo sprawdź): treść jest za długa albo "
        "zbyt złożona, by ją sprawdzić";
    Mail m = dobry_mail();
    m.draft["tresc"] = m.draft["tresc"].get<std::string>() + "\n" + tresc;
    json e = entry(sprawdz(m.draft, m.kontakt, *b, u, m.teraz, "Firma Budowlana", m.kanaly),
                   "obce_linki");
    EXPECT_EQ(e["ok"], false);
    EXPECT_EQ(e["opis"], opis);
    e = entry(sprawdz_list({{"id", 3}, {"tresc", tresc}}, "Firma Budowlana", *b, u), "obce_linki");
    EXPECT_EQ(e["ok"], false);
    EXPECT_EQ(e["opis"], opis);
    // With more than four findings the hint still comes first.
    m.draft["tresc"] = "a@b1.de a@b2.de a@b3.de a@b4.de a@b5.de " + tresc;
    e = entry(sprawdz(m.draft, m.kontakt, *b, u, m.teraz, "Firma Budowlana", m.kanaly),
              "obce_linki");
    EXPECT_EQ(e["opis"], opis + ", a@b1.de, a@b2.de, a@b3.de");
}

// --- parts of the message outside its text ---------------------------------------------------

TEST_F(Odczyt, AdresINazwaOdbiorcySprawdzaneJakTresc) {
    const std::string przedrostek =
        "Obce linki, adresy albo telefony w treści (usuń albo sprawdź): ";
    struct Wiersz {
        const char* nazwa;
        bool list;
        std::function<void(json& d)> zmien;
        std::string opis;  // "" when the entry passes
        std::string jezyk = "pl";
    };
    const std::vector<Wiersz> wiersze = {
        {"obcy numer i strona w bloku adresu", true,
         [](json& d) {
             d["do_adres"] =
                 "Firma Budowlana\nTel. 0301234567, www.evil-konkurent.de\nul. Polna "
                 "3\n00-950 Warszawa";
         },
         przedrostek + "adres odbiorcy: 0301234567, adres odbiorcy: evil-konkurent.de"},
        {"strona odbiorcy w bloku listu", true,
         [](json& d) {
             d["do_adres"] =
                 "Firma Budowlana\nwww.firma-budowlana.pl\nul. Polna 3\n00-950 Warszawa";
         },
         przedrostek + "adres odbiorcy: firma-budowlana.pl"},
        {"adres w nazwie listu", true, [](json& d) { d["do_nazwa"] = "jan@copper.de"; },
         przedrostek + "nazwa odbiorcy: jan@copper.de"},
        {"zwykła nazwa listu", true, [](json& d) { d["do_nazwa"] = "Jan Kowalski"; }, ""},
        {"adres w nazwie maila", false, [](json& d) { d["do_nazwa"] = "jan@copper.de"; },
         przedrostek + "nazwa odbiorcy: jan@copper.de"},
        {"ukryty w nazwie maila", false,
         [](json& d) { d["do_nazwa"] = "Jan \u202Eed.reppoc@naj\u202C"; },
         przedrostek + "nazwa odbiorcy: jan@copper.de"},
        {"domena odbiorcy w nazwie maila", false,
         [](json& d) { d["do_nazwa"] = "Jan (jan.kowalski@firma-budowlana.pl)"; }, ""},
        {"przed obcymi z treści", false,
         [](json& d) {
             d["do_nazwa"] = "www.evil-konkurent.de";
             d["tresc"] = d["tresc"].get<std::string>() + "\na@b1.de a@b2.de a@b3.de a@b4.de";
         },
         przedrostek + "nazwa odbiorcy: evil-konkurent.de, a@b1.de, a@b2.de, a@b3.de"},
        {"po angielsku", true, [](json& d) { d["do_nazwa"] = "jan@copper.de"; },
         "Third-party links, addresses or phone numbers in the text (remove or check): "
         "recipient name: jan@copper.de",
         "en"},
    };
    for (const auto& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        i18n::ustaw(std::string_view(w.jezyk));
        json e;
        if (w.list) {
            json d = LIST;
            d["tresc"] = "Kamień Nowak\nul. Długa 5\nSzanowni Państwo";
            w.zmien(d);
            e = entry(sprawdz_list(d, "Firma Budowlana", *b, u), "obce_linki");
        } else {
            Mail m = dobry_mail();
            w.zmien(m.draft);
            e = entry(sprawdz(m.draft, m.kontakt, *b, u, m.teraz, "Firma Budowlana", m.kanaly),
                      "obce_linki");
        }
        EXPECT_EQ(e["ok"], w.opis.empty());
        if (!w.opis.empty()) {
            EXPECT_EQ(e["opis"], w.opis);
        }
    }
}

// --- bare domains of every script ------------------------------------------------------------

// Every letter and mark outside ASCII, and every code point whose confusable skeleton is an
// ASCII letter, put into copper.de (in place of the letter it looks like, else inside the
// label) is reported: a bare domain is read with the letters of every script, and the look of
// one whose last label is no known one is read by its skeleton.
TEST_F(Odczyt, DomenaGolaZLiteraKazdegoPismaZgloszona) {
    const std::string domena = "copper.de";
    std::size_t litery = 0, podobne = 0, zgloszone = 0;
    std::vector<char32_t> niezgloszone;
    for (char32_t p = 0x80; p <= 0x10FFFF; ++p) {
        if (p >= 0xD800 && p <= 0xDFFF) continue;
        const bool litera =
            (U_GET_GC_MASK(static_cast<UChar32>(p)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
        const std::string s = tekst::szkielet(z(p));
        const bool podobna = s.size() == 1 && std::isalpha(static_cast<unsigned char>(s[0]));
        if (!litera && !podobna) continue;
        litery += litera;
        podobne += podobna;
        std::string d = domena;
        const char l =
            static_cast<char>(std::tolower(static_cast<unsigned char>(s.empty() ? 0 : s[0])));
        if (podobna && d.find(l) != std::string::npos)
            d.replace(d.find(l), 1, z(p));
        else
            d.insert(3, z(p));
        const auto wynik = obce("Zobacz " + d + " dzisiaj.", u, "", "");
        if (wynik.empty())
            niezgloszone.push_back(p);
        else
            ++zgloszone;
    }
    std::cout << litery << " letters and marks outside ASCII, " << podobne
              << " look-alikes of an ASCII letter, put into " << domena << ": " << zgloszone
              << " reported\n";
    EXPECT_TRUE(niezgloszone.empty())
        << niezgloszone.size() << ", first " << szesnastkowo(niezgloszone.front());
    // Letters of the same script and changed by NFKC that look like Latin ones.
    for (const char* d : {"\u1D04opper.de", "c\u1D0Fpper.de", "\u03F2opper.de", "copper.d\u0435"}) {
        SCOPED_TRACE(d);
        EXPECT_EQ(obce(std::string("Zobacz ") + d, u, "", "").size(), 1u);
        const Wpisy e = wpisy(std::string("Zobacz ") + d);
        EXPECT_EQ(e.mail["ok"], false);
        EXPECT_EQ(e.list["ok"], false);
    }
}

// An internationalised domain is own in every spelling: as written, in its IDNA form, in
// capitals; as the sender's site (given either way) and, in a mail, as the recipient's domain
// (whose address is given either way). Anywhere else it is foreign, and so is a name whose
// label IDNA refuses, reported as written; a letter holding a foreign one is refused, as is a
// domain that hides a foreign one behind a letter outside ASCII.
TEST_F(Odczyt, DomenaZLiteramiSpozaAsciiWlasnaWKazdejPisowni) {
    const std::vector<std::string> pisownie = {"müller-bau.de", "xn--mller-bau-q9a.de",
                                               "MÜLLER-BAU.DE", "https://müller-bau.de/oferta",
                                               "www.Müller-Bau.de"};
    std::string tekst_;
    for (const auto& p : pisownie) tekst_ += "Zobacz " + p + ".\n";
    struct Wiersz {
        const char* nazwa;
        std::string www, odbiorca;
        bool wlasna;
    };
    const Wiersz wiersze[] = {
        {"witryna nadawcy", "https://müller-bau.de", "", true},
        {"witryna w IDNA", "https://xn--mller-bau-q9a.de", "", true},
        {"domena odbiorcy", "", "jan@müller-bau.de", true},
        {"odbiorca w IDNA", "", "jan@xn--mller-bau-q9a.de", true},
        {"obca", "", "", false},
    };
    for (const Wiersz& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        json u2 = u;
        if (!w.www.empty()) u2["firma"]["www"] = w.www;
        const auto wynik = obce(tekst_, u2, w.odbiorca, "");
        EXPECT_EQ(wynik.empty(), w.wlasna) << tekst::join(wynik, ", ");
        // Through the rule sets: the mail to that recipient, the letter (where only the sender's
        // own is own).
        Mail m = dobry_mail();
        if (!w.odbiorca.empty()) {
            m.draft["do_email"] = w.odbiorca;
            m.kanaly = json{{"kanaly", {{"email", {{"ok", true}, {"kazdy", "zgoda"}}}}}};
        }
        m.draft["tresc"] = m.draft["tresc"].get<std::string>() + "\n" + tekst_;
        EXPECT_EQ(entry(sprawdz(m.draft, m.kontakt, *b, u2, m.teraz, "Firma", m.kanaly),
                        "obce_linki")["ok"],
                  w.wlasna);
        json d = LIST;
        d["tresc"] = "Kamień Nowak\nul. Długa 5\n" + tekst_;
        EXPECT_EQ(entry(sprawdz_list(d, "Firma", *b, u2), "obce_linki")["ok"], !w.www.empty());
    }
    // A label IDNA refuses (too long once encoded) is reported as written, and it is own only
    // written so.
    const std::string dluga = tekst::join(std::vector<std::string>(15, "żółw"), "") + ".pl";
    EXPECT_EQ(obce("Zobacz " + tekst::upper(dluga), u, "", ""), std::vector<std::string>{dluga});
    json u2 = u;
    u2["firma"]["www"] = "https://" + dluga;
    EXPECT_TRUE(obce("Zobacz " + dluga, u2, "", "").empty());
    // A letter outside ASCII no longer hides the foreign domain after it.
    EXPECT_EQ(obce("Zobacz ä.evil-konkurent.de i żabka.pl", u, "", ""),
              (std::vector<std::string>{"ä.evil-konkurent.de", "żabka.pl"}));
}

// --- rules whose words come from the data ----------------------------------------------------

// The sender's name and street and the contact's surname in right-to-left letters are found
// where each rule looks, drawn as the reader sees them; an override that draws the greeting
// backwards is still refused.
TEST_F(Odczyt, NadawcaIZwrotZNazwamiPisanymiOdPrawej) {
    struct Wiersz {
        const char* nazwa;
        std::string firma, adres, osoba, stopka, powitanie;
        bool zwrot = true;
    };
    const std::string ul = "ul. Długa 5, 00-001 Warszawa";
    const std::vector<Wiersz> wiersze = {
        {"nazwa po hebrajsku", "אבן ושיש Nowak", ul, "Jan Kowalski",
         "אבן ושיש Nowak, ul. Długa 5, 00-001 Warszawa", "Dzień dobry Panie Kowalski,"},
        {"nazwa po arabsku", "شركة النور", ul, "Jan Kowalski",
         "شركة النور, ul. Długa 5, 00-001 Warszawa", "Dzień dobry Panie Kowalski,"},
        {"ulica po hebrajsku", "Kamień Nowak", "רחוב הרצל 5, 00-001 Warszawa", "Jan Kowalski",
         "Kamień Nowak, רחוב הרצל 5, 00-001 Warszawa", "Dzień dobry Panie Kowalski,"},
        {"nazwa przed numerem", "Nowak אבן", "5 Rue Haute, 75001 Paris", "Jan Kowalski",
         "Nowak אבן, 5 Rue Haute, 75001 Paris", "Dzień dobry Panie Kowalski,"},
        {"nazwisko po hebrajsku", "Kamień Nowak", ul, "Moshe כהן",
         "Kamień Nowak, ul. Długa 5, 00-001 Warszawa", "Dear Mr כהן,"},
        {"nazwisko po arabsku", "Kamień Nowak", ul, "Ahmad العلي",
         "Kamień Nowak, ul. Długa 5, 00-001 Warszawa", "Dear Mr العلي,"},
        {"nazwisko wspak", "Kamień Nowak", ul, "Moshe כהן",
         "Kamień Nowak, ul. Długa 5, 00-001 Warszawa", "\u202EDear Mr כהן,\u202C", false},
    };
    for (const Wiersz& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        json u2 = u;
        u2["firma"]["nazwa"] = w.firma;
        u2["firma"]["adres"] = w.adres;
        Mail m = dobry_mail();
        m.kontakt["imie_nazwisko"] = w.osoba;
        m.draft["tresc"] = w.powitanie + "\nprzesyłam ofertę: https://kamien-nowak.pl/oferta\n" +
                           w.stopka +
                           "\nInformacja RODO: administratorem jest firma. Jeśli nie chcesz "
                           "wiadomości, wypisz się.";
        const json r = sprawdz(m.draft, m.kontakt, *b, u2, m.teraz, "Firma Budowlana", m.kanaly);
        EXPECT_EQ(entry(r, "nadawca")["ok"], true);
        EXPECT_EQ(entry(r, "zwrot")["ok"], w.zwrot);
        json d = LIST;
        d["tresc"] = w.stopka + "\n\nSzanowni Państwo,\noferta. Informacja RODO. Prawo sprzeciwu.";
        EXPECT_EQ(entry(sprawdz_list(d, "Firma Budowlana", *b, u2), "nadawca")["ok"], true);
    }
}

// --- numbers ---------------------------------------------------------------------------------

// Between digits a dash or slash look-alike reads as "-" or "/" and a blank of the table as a
// space, the finding staying as written; a number joins the digits of one script only; a number
// that a right-to-left run draws with the groups of an own number in another order is own.
TEST_F(Odczyt, NumeryZLacznikamiICyframiInnychPism) {
    struct Wiersz {
        const char* nazwa;
        std::string tekst;
        std::string obcy;  // an item among the findings; "" when there are none
    };
    const std::vector<Wiersz> wiersze = {
        {"łączniki niełamiące", "Tel. 030\u2011123\u201145\u201167",
         "030\u2010123\u201045\u201067"},
        {"półpauza", "Tel. 030\u2013123\u201345\u201367", "030\u2013123\u201345\u201367"},
        {"minus", "Tel. 030\u2212123\u221245\u221267", "030\u2212123\u221245\u221267"},
        {"ukośnik ułamkowy", "Tel. 030\u20441234567", "030\u20441234567"},
        {"myślnik poza numerem", "Koszt 030\u2013 to mało", ""},
        {"własny z łącznikami", "Tel. +48\u201151\u20110\u2011100\u2011517", ""},
        {"własny z wąskimi odstępami", "Tel. +48\u202F510\u202F100\u202F517", ""},
        {"cyfry arabskie przed własnym", "مكتب ١٢٣ 0510 100 517", ""},
        {"cyfry arabskie po własnym", "Tel. 0510 100 517 ١٢٣", ""},
        {"cyfry dewanagari po własnym", "Tel. +48 510 100 517 १२", ""},
        {"własny za słowem arabskim", "(مكتب ٤٥), +48 510 100 517.", ""},
        {"obcy za słowem arabskim", "(مكتب ٤٥), +48 22 844 59 39.", "+48 22 844 59 39"},
        {"obcy obok cyfr arabskich", "مكتب ١٢٣ 0301 234567", "0301 234567"},
    };
    for (const Wiersz& w : wiersze) {
        SCOPED_TRACE(w.nazwa);
        const auto wynik = obce(w.tekst, u, "", "");
        if (w.obcy.empty()) {
            EXPECT_TRUE(wynik.empty()) << tekst::join(wynik, ", ");
        } else {
            EXPECT_TRUE(zawiera(wynik, w.obcy)) << tekst::join(wynik, ", ");
        }
        const Wpisy e = wpisy(w.tekst);
        EXPECT_EQ(e.mail["ok"], w.obcy.empty());
        EXPECT_EQ(e.list["ok"], w.obcy.empty());
    }
}

}  // namespace
}  // namespace pelta::bramka
