// Model-written mail texts scanned for third-party links, addresses and phone numbers: obfuscated
// schemes, dots and at signs, full-width and invisible characters, digits of every kind.
#include <algorithm>
#include <string>

#include "fuzz/wlasnosci.hpp"
#include "pelta/bramka.hpp"
#include "pelta/tekst.hpp"

using namespace pelta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dane, std::size_t rozmiar) {
    static const json u = {{"firma",
                            {{"www", "https://wlasna.de"},
                             {"email", "info@wlasna.de"},
                             {"telefon", "+49 351 1234567"},
                             {"oferta", ""}}}};
    const std::string t = tekst::napraw_utf8(fuzz::tekst(dane, rozmiar));
    const auto wynik = bramka::obce(t, u, "odbiorca.de");
    WYMAGAJ(std::is_sorted(wynik.begin(), wynik.end()));
    WYMAGAJ(std::adjacent_find(wynik.begin(), wynik.end()) == wynik.end());
    for (const auto& w : wynik) WYMAGAJ(!w.empty() && tekst::poprawny_utf8(w));
    // The sender's own site and the recipient's domain are never reported, however they stand.
    for (const auto& w : bramka::obce(t + " https://www.wlasna.de/x odbiorca.de", u, "odbiorca.de"))
        WYMAGAJ(w != "wlasna.de" && w != "odbiorca.de");
    return 0;
}
