// TrueType font files as the export finds them on the machine: damaged, cut short or hostile.
// The reader either refuses the file or gives a complete font whose every read stays inside it.
#include <set>
#include <string>

#include "fuzz/wlasnosci.hpp"
#include "pelta/listy_druk.hpp"

using namespace pelta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dane, std::size_t rozmiar) {
    std::optional<listy::Ttf> t;
    try {
        t.emplace(std::string(fuzz::tekst(dane, rozmiar)));
    } catch (const listy::BladCzcionki&) {
        return 0;
    }
    WYMAGAJ(t->em() != 0 && t->liczba_metryk() != 0);
    std::set<char32_t> uzyte;
    for (char32_t c : {U'A', U'a', U' ', U'ą', U'Ż', U'€', char32_t{0xFFFF}, char32_t{0x1F600},
                       char32_t{0x10FFFF}, char32_t{0x110000}}) {
        const std::uint32_t g = t->glif(c);
        WYMAGAJ(g <= 0xFFFF);
        t->szerokosc_glifu(g);
        uzyte.insert(c);
    }
    t->szerokosc_glifu(0xFFFFFFFF);
    const std::string pdf = listy::zloz_pdf({"BT ET"}, &*t, uzyte);
    WYMAGAJ(pdf.compare(0, 9, "%PDF-1.4\n") == 0);
    return 0;
}
