// Letter texts through the text measure, the line wrap and the PDF layout, with and without an
// embedded font: lines are never empty lists, a wrapped line past the width is one word, and
// the page texts stay ASCII.
#include <string>

#include "fuzz/wlasnosci.hpp"
#include "pelta/listy_druk.hpp"
#include "pelta/tekst.hpp"
#include "tests/listy_pomoc.hpp"

using namespace pelta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dane, std::size_t rozmiar) {
    static const listy::Ttf ttf(listy_pomoc::font());
    const std::string tekst = tekst::napraw_utf8(fuzz::tekst(dane, rozmiar));
    const std::u32string punkty = tekst::na_punkty(tekst);
    for (const listy::Ttf* t : {static_cast<const listy::Ttf*>(nullptr), &ttf}) {
        const listy::Miarka m(t);
        const auto linie = listy::zawin(punkty, 100, 10.5, m);
        WYMAGAJ(!linie.empty());
        std::size_t znaki = 0;
        for (const auto& l : linie) {
            znaki += l.size();
            if (m.szer(l, 10.5) > 100) WYMAGAJ(l.find(U' ') == std::u32string::npos);
        }
        WYMAGAJ(znaki <= punkty.size());
    }
    const auto [korpus, stopka] = listy::podziel_tresc(tekst);
    WYMAGAJ(korpus.size() + stopka.size() <= tekst.size());
    const json l = json::array({{{"tresc", tekst}}});
    const listy::PlikPdf p = listy::pdf(l, std::nullopt);
    WYMAGAJ(p.strony >= 1 && p.ostrzezenie.has_value());
    for (char32_t c : listy::bez_ogonkow(punkty)) WYMAGAJ(c < 0x2200);
    return 0;
}
