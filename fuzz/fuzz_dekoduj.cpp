// Page bytes of any charset through the decoder: the first line names the header charset,
// the rest is the body. The text is always valid UTF-8.
#include <string>

#include "fuzz/wlasnosci.hpp"
#include "pelta/analiza_siec.hpp"
#include "pelta/tekst.hpp"

using namespace pelta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dane, std::size_t rozmiar) {
    const std::string_view wejscie = fuzz::tekst(dane, rozmiar);
    const std::size_t nl = wejscie.find('\n');
    const std::string_view charset =
        nl == std::string_view::npos ? "" : wejscie.substr(0, std::min<std::size_t>(nl, 40));
    const std::string_view cialo = nl == std::string_view::npos ? wejscie : wejscie.substr(nl + 1);
    WYMAGAJ(tekst::poprawny_utf8(analiza::_dekoduj(cialo, std::string(charset))));
    return 0;
}
