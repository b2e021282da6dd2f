// Pages of outside sites through the tokenizer and the page parser: no input may crash them or
// make them throw, and every text they hand on is valid UTF-8 when the page was.
#include <string>

#include "fuzz/wlasnosci.hpp"
#include "pelta/analiza.hpp"
#include "pelta/tekst.hpp"

using namespace pelta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dane, std::size_t rozmiar) {
    const std::string strona = tekst::napraw_utf8(fuzz::tekst(dane, rozmiar));
    analiza::_Parser p;
    p.feed(strona);
    for (const auto& t : p.tekst) WYMAGAJ(tekst::poprawny_utf8(t));
    for (const auto& [href, t] : p.linki)
        WYMAGAJ(tekst::poprawny_utf8(href) && tekst::poprawny_utf8(t));
    for (const auto& [k, w] : p.meta) WYMAGAJ(tekst::poprawny_utf8(k) && tekst::poprawny_utf8(w));
    for (const auto& m : p.maile) WYMAGAJ(tekst::poprawny_utf8(m));
    WYMAGAJ(tekst::poprawny_utf8(html::odkoduj(strona)));
    return 0;
}
