// Customer lists as users paste them or save them from a spreadsheet: plain lines, ";"-, ","-
// and tab-separated text with or without a header row, quotes and a byte order mark.
#include <string>

#include "fuzz/wlasnosci.hpp"
#include "pelta/tekst.hpp"
#include "pelta/wyrazenia.hpp"
#include "pelta/zrodla.hpp"

using namespace pelta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dane, std::size_t rozmiar) {
    static const wyrazenia::Wzorzec email(zrodla::EMAIL);
    const std::string_view wejscie = fuzz::tekst(dane, rozmiar);
    const bool utf8 = tekst::poprawny_utf8(wejscie);

    const json lista = zrodla::z_listy(wejscie);
    WYMAGAJ(lista.is_array());
    for (const json& r : lista) {
        WYMAGAJ(r.is_object());
        WYMAGAJ(r.size() == 6);
        for (const char* k : {"nazwa", "www", "miasto", "email", "adres", "telefon"}) {
            WYMAGAJ(r.contains(k) && r[k].is_string());
            if (utf8) WYMAGAJ(tekst::poprawny_utf8(r[k].get_ref<const std::string&>()));
        }
        WYMAGAJ(!r["nazwa"].get_ref<const std::string&>().empty());
        const std::string& e = r["email"].get_ref<const std::string&>();
        WYMAGAJ(e.empty() || (email.search(e) && tekst::lower(e) == e));
    }
    return 0;
}
