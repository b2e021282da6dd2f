// Page text through the e-mail, postal-address, obfuscated-address, invitation and person
// extraction: nothing throws, every address found has an at-sign and is valid UTF-8.
#include <string>

#include "fuzz/wlasnosci.hpp"
#include "pelta/analiza.hpp"
#include "pelta/tekst.hpp"

using namespace pelta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dane, std::size_t rozmiar) {
    const std::string t = tekst::napraw_utf8(fuzz::tekst(dane, rozmiar));
    for (const auto& e : analiza::_emaile(t))
        WYMAGAJ(tekst::zawiera(e, "@") && tekst::poprawny_utf8(e));
    json a = analiza::adres_ze_strony(t);
    WYMAGAJ(a.is_null() || (a["adres"].is_string() && a["miasto"].is_string()));
    WYMAGAJ(tekst::poprawny_utf8(analiza::_cfemail(t)));
    json z = analiza::zaproszenie_ze_strony(t, "https://firma.pl/", t, "2026-01-01");
    WYMAGAJ(z.is_null() || tekst::dlugosc(z["cytat"].get<std::string>()) <= 400);
    WYMAGAJ(z.is_null() || tekst::dlugosc(z["html"].get<std::string>()) <= 2000);
    WYMAGAJ(analiza::osoby_z_impressum(t).size() <= 4);
    tekst::dumps(z);
    return 0;
}
