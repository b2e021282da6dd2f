// The class of code points that the writers of a mail and a letter draw as nothing or as a blank
// within the line, defined by drawing: the table the gateway reads them by (tekst::rysunek,
// made with ICU by tools/rysowane.cpp) against headless Chromium drawing the mail's HTML part
// and LibreOffice drawing the DOCX, and the scan reading every member as drawn at every place of
// an address, a domain, a number and a link, in mails and in letters.
#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include "pelta/bramka.hpp"
#include "pelta/listy_druk.hpp"
#include "pelta/wysylka.hpp"
#include "tests/bramka_pomoc.hpp"
#include "tests/listy_pomoc.hpp"

namespace pelta::bramka {
namespace {

using tekst::Rysunek;

const char* nazwa(Rysunek r) {
    switch (r) {
        case Rysunek::nic:
            return "nic";
        case Rysunek::odstep:
            return "odstep";
        case Rysunek::nic_lub_odstep:
            return "nic_lub_odstep";
        default:
            return "inny";
    }
}

// Every code point the table reads as drawn as nothing, as a blank, or either.
const std::vector<std::pair<char32_t, Rysunek>>& CZLONKOWIE() {
    static const auto w = [] {
        std::vector<std::pair<char32_t, Rysunek>> c;
        for (char32_t p = 0; p <= 0x10FFFF; ++p) {
            if (p >= 0xD800 && p <= 0xDFFF) continue;
            const Rysunek r = tekst::rysunek(p);
            if (r == Rysunek::nic || r == Rysunek::odstep || r == Rysunek::nic_lub_odstep)
                c.emplace_back(p, r);
        }
        return c;
    }();
    return w;
}

// An item a reader sees, in the sentence it stands in, and the place inside it where a code
// point goes when only one place is tried.
struct Pozycja {
    std::string tekst;
    std::size_t srodek;
};
const Pozycja POZYCJE_[] = {
    {"jan@copper.de", 7}, {"copper.de", 3}, {"0301234567", 4}, {"https://copper.de/x", 11}};

std::string zdanie(const std::string& item) { return "Kontakt: " + item + " dzisiaj."; }

std::string wstaw(const std::string& item, std::size_t k, const std::string& z_) {
    return item.substr(0, k) + z_ + item.substr(k);
}

std::string zakresy(const std::vector<char32_t>& p) {
    std::string w;
    for (std::size_t i = 0; i < p.size();) {
        std::size_t j = i;
        while (j + 1 < p.size() && p[j + 1] == p[j] + 1) ++j;
        w += (w.empty() ? "" : " ") + szesnastkowo(p[i]) +
             (j > i ? "-" + szesnastkowo(p[j]).substr(2) : "");
        i = j + 1;
    }
    return w;
}

class Rysowanie : public Bramka {
  protected:
    // What the drawing shows: the plain item's findings for a code point drawn as nothing, the
    // findings with an ASCII space for a blank, both for one drawn either way.
    static std::vector<std::string> oczekiwane(Rysunek r, const std::vector<std::string>& czyste,
                                               const std::vector<std::string>& ze_spacja) {
        std::set<std::string> w;
        if (r != Rysunek::odstep) w.insert(czyste.begin(), czyste.end());
        if (r != Rysunek::nic) w.insert(ze_spacja.begin(), ze_spacja.end());
        return {w.begin(), w.end()};
    }
};

// --- the scan --------------------------------------------------------------------------------

// A control that opens a right-to-left run: drawn as nothing itself, it draws what follows it
// on its line backwards, so the scan reports that order too, besides the plain item.
bool otwiera_wstecz(char32_t p) {
    const auto d = u_charDirection(static_cast<UChar32>(p));
    return d == U_RIGHT_TO_LEFT_EMBEDDING || d == U_RIGHT_TO_LEFT_OVERRIDE ||
           d == U_RIGHT_TO_LEFT_ISOLATE;
}

bool zawiera_wszystkie(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return std::includes(a.begin(), a.end(), b.begin(), b.end());
}

// Every member at every place of each item (before its first character to after its last):
// the findings are those of the drawing; then each member in all four items at once through the
// mail's rule set (recipient and source page given) and the letter's.
TEST_F(Rysowanie, KazdyCzlonekTabeliCzytanyJakRysowanyWKazdymMiejscu) {
    std::map<std::string, std::vector<std::string>> pamiec;
    auto skan = [&](const std::string& t) -> const std::vector<std::string>& {
        auto it = pamiec.find(t);
        if (it == pamiec.end()) it = pamiec.emplace(t, obce(t, u, "", "")).first;
        return it->second;
    };
    std::size_t proby = 0, zle = 0;
    std::map<Rysunek, std::size_t> ile;
    for (const auto& [p, r] : CZLONKOWIE()) {
        ++ile[r];
        for (const Pozycja& poz : POZYCJE_)
            for (std::size_t k = 0; k <= poz.tekst.size(); ++k) {
                const std::string t = zdanie(wstaw(poz.tekst, k, z(p)));
                const auto oczek =
                    oczekiwane(r, skan(zdanie(poz.tekst)), skan(zdanie(wstaw(poz.tekst, k, " "))));
                const auto list = obce(t, u, "", "");
                ++proby;
                const bool dobrze =
                    otwiera_wstecz(p) ? zawiera_wszystkie(list, oczek) : list == oczek;
                if (!dobrze) {
                    ++zle;
                    ADD_FAILURE() << szesnastkowo(p) << " " << nazwa(r) << " at " << k << " of "
                                  << poz.tekst << ": " << tekst::join(list, ", ");
                }
            }
        // The rule sets name what the scan finds, in the text the recipient reads.
        std::string t;
        std::set<std::string> oczek;
        for (const Pozycja& poz : POZYCJE_) {
            t += zdanie(wstaw(poz.tekst, poz.srodek, z(p))) + "\n";
            for (const auto& o : oczekiwane(r, skan(zdanie(poz.tekst)),
                                            skan(zdanie(wstaw(poz.tekst, poz.srodek, " ")))))
                oczek.insert(o);
        }
        std::vector<std::string> l(oczek.begin(), oczek.end());
        l.resize(std::min<std::size_t>(4, l.size()));
        const std::string opis = "Obce linki, adresy albo telefony w treści (usuń albo sprawdź): " +
                                 tekst::join(l, ", ");
        Mail m = dobry_mail();
        m.draft["tresc"] = m.draft["tresc"].get<std::string>() + "\n" + t;
        const json em = entry(
            sprawdz(m.draft, m.kontakt, *b, u, m.teraz, "Firma Budowlana", m.kanaly), "obce_linki");
        const json el = entry(
            sprawdz_list({{"id", 3}, {"tresc", "Kamień Nowak\nul. Długa 5\n" + t}}, "F", *b, u),
            "obce_linki");
        if (otwiera_wstecz(p)) {
            EXPECT_EQ(em["ok"], false) << szesnastkowo(p);
            EXPECT_EQ(el["ok"], false) << szesnastkowo(p);
            continue;
        }
        EXPECT_EQ(em["opis"], opis) << szesnastkowo(p);
        EXPECT_EQ(el["opis"], opis) << szesnastkowo(p);
    }
    std::cout << ile[Rysunek::nic] << " drawn as nothing, " << ile[Rysunek::odstep]
              << " as a blank, " << ile[Rysunek::nic_lub_odstep] << " either way: " << proby
              << " placings, " << proby - zle << " read as drawn\n";
    EXPECT_EQ(zle, 0u);
}

// What a renderer (kto) drew for each code point tried, in each item: a code point the table
// reads as nothing is never drawn as a blank, a blank never as nothing. Prints how many of each
// class were drawn which way, listing all but the agreeing ones drawn as nothing.
void porownaj(const char* kto, const std::vector<std::pair<char32_t, Rysunek>>& proby,
              const std::vector<std::set<std::string>>& wyniki) {
    std::map<std::pair<Rysunek, std::string>, std::vector<char32_t>> jak;
    for (std::size_t i = 0; i < proby.size(); ++i) {
        const auto [p, r] = proby[i];
        const std::set<std::string>& w = wyniki[i];
        jak[{r, w.size() == 1 ? *w.begin() : "różnie"}].push_back(p);
        if (r == Rysunek::nic) {
            EXPECT_FALSE(w.count("odstep")) << kto << " " << szesnastkowo(p);
        } else if (r == Rysunek::odstep) {
            EXPECT_FALSE(w.count("nic")) << kto << " " << szesnastkowo(p);
        }
    }
    for (const auto& [k, p] : jak)
        std::cout << "table " << nazwa(k.first) << ", " << kto << " " << k.second << ": "
                  << p.size()
                  << (k.second == "nic" && k.first == Rysunek::nic ? "" : " " + zakresy(p)) << "\n";
}

// --- headless Chromium -----------------------------------------------------------------------

// Runs tests/przegladarka/tusz.mjs on the input; its answer.
json tusz(const json& wejscie, const std::filesystem::path& katalog) {
    EXPECT_TRUE(listy_pomoc::jest_program("node"));
    std::ofstream(katalog / "tusz_we.json") << wejscie.dump();
    const auto w = listy_pomoc::uruchom(std::string("node '") + VALMO_ZRODLA +
                                        "/tests/przegladarka/tusz.mjs' '" +
                                        (katalog / "tusz_we.json").string() + "' '" +
                                        (katalog / "tusz_wy.json").string() + "' 2>&1");
    EXPECT_EQ(w.kod, 0) << w.wyjscie;
    std::ifstream f(katalog / "tusz_wy.json");
    return json::parse(f, nullptr, false);
}

// The members a drawing test tries: every assigned one, and every n-th unassigned one (those of
// one reserved range are alike to every renderer).
std::vector<std::pair<char32_t, Rysunek>> proby_czlonkow(std::size_t n) {
    std::vector<std::pair<char32_t, Rysunek>> w;
    std::size_t nieprzypisane = 0;
    for (const auto& c : CZLONKOWIE())
        if (u_charType(static_cast<UChar32>(c.first)) != U_UNASSIGNED || nieprzypisane++ % n == 0)
            w.push_back(c);
    return w;
}

// Each member, in each item, drawn by Chromium in the mail's HTML part: a code point the table
// reads as nothing is never drawn as a blank, a blank never as nothing. And every assigned code
// point that Chromium draws with no ink at all, alone, is a member (or a white-space character
// of ASCII, which the scan's own patterns read). Every assigned member is tried in the items,
// and every 16th unassigned one.
TEST_F(Rysowanie, PrzegladarkaRysujeTakJakCzytaTabela) {
    const auto proby = proby_czlonkow(16);
    json wiersze = json::array();
    for (const auto& [p, r] : proby)
        for (const Pozycja& poz : POZYCJE_)
            wiersze.push_back({{"x", wysylka::html(wstaw(poz.tekst, poz.srodek, z(p)))},
                               {"czysty", wysylka::html(poz.tekst)},
                               {"spacja", wysylka::html(wstaw(poz.tekst, poz.srodek, " "))},
                               {"przed", poz.tekst.substr(0, poz.srodek)},
                               {"znak", p == 0 ? "" : z(p)}});
    const json rys = tusz({{"wiersze", wiersze}}, tmp.sciezka());
    ASSERT_TRUE(rys.is_array() && rys.size() == wiersze.size()) << rys.dump().substr(0, 300);
    std::vector<std::set<std::string>> wyniki(proby.size());
    for (std::size_t i = 0; i < rys.size(); ++i)
        wyniki[i / std::size(POZYCJE_)].insert(rys[i].get<std::string>());
    porownaj("Chromium", proby, wyniki);

    // Every member and every assigned code point alone; of the ideographs (Han, Tangut), the
    // Hangul syllables and the private-use code points, whose thousands a font draws alike,
    // every 16th.
    json punkty_ = json::array();
    std::size_t przypisane = 0;
    for (char32_t p = 0; p <= 0x10FFFF; ++p) {
        if (p >= 0xD800 && p <= 0xDFFF) continue;
        const auto c = static_cast<UChar32>(p);
        const bool czlonek = tekst::niewidoczny(p) || tekst::rysunek(p) == Rysunek::odstep;
        const bool przypisany = u_charType(c) != U_UNASSIGNED;
        UErrorCode ec = U_ZERO_ERROR;
        const UScriptCode pismo = uscript_getScript(c, &ec);
        const bool jednakie = u_charType(c) == U_PRIVATE_USE_CHAR || pismo == USCRIPT_HAN ||
                              pismo == USCRIPT_TANGUT || (p >= 0xAC00 && p <= 0xD7A3);
        if (!czlonek && (!przypisany || (jednakie && p % 16 != 0))) continue;
        punkty_.push_back(static_cast<std::uint32_t>(p));
        przypisane += przypisany;
    }
    const json bez_tuszu = tusz({{"siatka", punkty_}}, tmp.sciezka());
    ASSERT_TRUE(bez_tuszu.is_array()) << bez_tuszu.dump().substr(0, 300);
    std::vector<char32_t> poza;
    for (const json& j : bez_tuszu) {
        const auto p = j.get<char32_t>();
        if (tekst::niewidoczny(p) || tekst::rysunek(p) == Rysunek::odstep) continue;
        if (p == '\t' || p == '\n' || p == '\r' || p == ' ') continue;
        poza.push_back(p);
    }
    std::cout << punkty_.size() << " code points drawn alone (" << przypisane
              << " assigned): " << bez_tuszu.size() << " with no ink, outside the table "
              << poza.size() << "\n";
    EXPECT_TRUE(poza.empty()) << zakresy(poza);
}

// --- LibreOffice -----------------------------------------------------------------------------

// The pixels of a PGM file (P5, 8 bits): width, height, darkness per pixel (255 less grey).
struct Obraz {
    std::size_t szer = 0, wys = 0;
    std::vector<std::uint8_t> c;
    int at(std::size_t x, std::size_t y) const { return x < szer ? c[y * szer + x] : 0; }
};
Obraz czytaj_pgm(const std::filesystem::path& plik) {
    std::ifstream f(plik, std::ios::binary);
    std::string magia;
    std::size_t max = 0;
    Obraz o;
    f >> magia >> o.szer >> o.wys >> max;
    f.get();
    std::string d(o.szer * o.wys, '\0');
    f.read(d.data(), static_cast<std::streamsize>(d.size()));
    o.c.resize(d.size());
    for (std::size_t i = 0; i < d.size(); ++i)
        o.c[i] = static_cast<std::uint8_t>(255 - static_cast<unsigned char>(d[i]));
    return o;
}

// One line of text on a page: the picture and its pixel rows.
struct Pasek {
    const Obraz* o;
    std::size_t y0, wys;
    bool pusta(std::size_t x) const {
        for (std::size_t y = y0; y < y0 + wys; ++y)
            if (o->at(x, y) >= 40) return false;
        return true;
    }
    // Columns [od, do_) drawn as the columns of b shifted by `o`: each pixel within the shading
    // of a shift of part of a pixel of one of b's three pixels around it in its row.
    bool jak(const Pasek& b, std::size_t od, std::size_t do_, long przes) const {
        auto pb = [&](long x, std::size_t y) {
            return x < 0 ? 0 : b.o->at(static_cast<std::size_t>(x), b.y0 + y);
        };
        for (std::size_t x = od; x < do_; ++x)
            for (std::size_t y = 0; y < std::min(wys, b.wys); ++y) {
                const long bx = static_cast<long>(x) + przes;
                const int a = o->at(x, y0 + y);
                if (std::abs(a - pb(bx, y)) > 150 && std::abs(a - pb(bx - 1, y)) > 150 &&
                    std::abs(a - pb(bx + 1, y)) > 150)
                    return false;
            }
        return true;
    }
};

// The lines of ink of a page, top to bottom.
std::vector<Pasek> paski(const Obraz& o) {
    std::vector<Pasek> w;
    std::size_t od = 0;
    bool w_pasku = false;
    for (std::size_t y = 0; y <= o.wys; ++y) {
        bool tusz = false;
        for (std::size_t x = 0; y < o.wys && x < o.szer && !tusz; ++x) tusz = o.at(x, y) >= 40;
        if (tusz && !w_pasku) od = y;
        if (!tusz && w_pasku) w.push_back({&o, od, y - od});
        w_pasku = tusz;
    }
    return w;
}

// "nic" when line x is drawn as the plain line; "odstep" when it is drawn as the spaced line, its
// gap maybe wider or narrower: alike up to the first column where they differ, and from where
// neither has ink before it, alike once each has ink again, shifted by the difference.
std::string ocen(const Pasek& x, const Pasek& czysty, const Pasek& spacja) {
    const std::size_t szer = x.o->szer;
    if (x.wys == czysty.wys && x.jak(czysty, 0, szer, 0)) return "nic";
    std::size_t d = 0;
    while (d < szer && x.jak(spacja, d, d + 1, 0)) ++d;
    if (d == szer) return "odstep";
    // Back to where neither has ink, then on to where each has ink again.
    std::size_t c = d;
    while (c > 0 && !(x.pusta(c) && spacja.pusta(c))) --c;
    std::size_t dx = c, ds = c;
    while (dx < szer && x.pusta(dx)) ++dx;
    while (ds < szer && spacja.pusta(ds)) ++ds;
    if (dx == szer || ds == szer) return "znak";
    return x.jak(spacja, dx, szer, static_cast<long>(ds) - static_cast<long>(dx)) ? "odstep"
                                                                                  : "znak";
}

// The DOCX of letters holding the members in a domain and a number, drawn by LibreOffice (to
// PDF, then to pixels): a code point the table reads as nothing is never drawn as a blank, a
// blank never as nothing. Every assigned member is tried, and every 64th unassigned one.
TEST_F(Rysowanie, LibreOfficeRysujeDocxTakJakCzytaTabela) {
    ASSERT_TRUE(listy_pomoc::jest_program("soffice"));
    ASSERT_TRUE(listy_pomoc::jest_program("pdftoppm"));
    const std::vector<std::pair<std::string, std::size_t>> pozycje = {{"copper.de", 3},
                                                                      {"0301234567", 4}};
    const auto proby = proby_czlonkow(64);
    // Three lines for each: the plain item, with the code point, with a space; a blank line
    // between, so each is a paragraph of its own.
    std::string tresc;
    for (const auto& [p, r] : proby)
        for (const auto& [item, k] : pozycje)
            for (const std::string& z_ : {std::string(), z(p), std::string(" ")})
                tresc += "Kontakt: " + wstaw(item, k, z_) + "\n\n";
    const auto k = tmp.sciezka();
    std::ofstream(k / "listy.docx", std::ios::binary)
        << listy::docx(json::array({{{"tresc", tresc}}}));
    const auto w =
        listy_pomoc::uruchom("cd '" + k.string() + "' && soffice -env:UserInstallation=file://" +
                             (k / "profil").string() +
                             " --headless --convert-to pdf listy.docx >/dev/null 2>&1 && pdftoppm "
                             "-r 300 -gray listy.pdf strona");
    ASSERT_EQ(w.kod, 0) << w.wyjscie;
    std::vector<std::filesystem::path> strony;
    for (const auto& e : std::filesystem::directory_iterator(k))
        if (e.path().extension() == ".pgm") strony.push_back(e.path());
    std::sort(strony.begin(), strony.end());
    std::vector<Obraz> obrazy;
    for (const auto& s : strony) obrazy.push_back(czytaj_pgm(s));
    std::vector<Pasek> linie;
    for (const Obraz& o : obrazy)
        for (const Pasek& p : paski(o)) linie.push_back(p);
    ASSERT_EQ(linie.size(), proby.size() * pozycje.size() * 3);
    std::vector<std::set<std::string>> wyniki(proby.size());
    for (std::size_t i = 0; i < linie.size(); i += 3)
        wyniki[i / 3 / pozycje.size()].insert(ocen(linie[i + 1], linie[i], linie[i + 2]));
    porownaj("LibreOffice", proby, wyniki);
}

}  // namespace
}  // namespace pelta::bramka
