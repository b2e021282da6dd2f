// robots.txt files of outside sites: the rules read any bytes and answer for any address.
#include <string>

#include "fuzz/wlasnosci.hpp"
#include "pelta/bledy.hpp"
#include "pelta/roboty.hpp"
#include "pelta/tekst.hpp"

using namespace pelta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dane, std::size_t rozmiar) {
    const std::string plik = tekst::napraw_utf8(fuzz::tekst(dane, rozmiar));
    const auto linie = tekst::splitlines(plik);
    roboty::Reguly r;
    try {
        r = roboty::Reguly(linie);
    } catch (const ValueError&) {
        // The one refusal the rules document: a rule path with an unbalanced bracket.
        return 0;
    }
    r.can_fetch("Valmo/0.1 (narzedzie B2B; kontakt w ustawieniach klienta)",
                "http://firma.pl/kontakt?x=1");
    r.can_fetch("Valmo/0.1", "/");
    // The last line doubles as an address to ask about.
    if (!linie.empty()) r.can_fetch("Valmo/0.1", linie.back());
    return 0;
}
