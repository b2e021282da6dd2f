// Replies of a mail server as they arrive on the connection, in any pieces: the reader takes
// whole replies off the front of its buffer, never reads past it and refuses what is no reply.
#include <string>

#include "fuzz/wlasnosci.hpp"
#include "pelta/smtp.hpp"

using namespace pelta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dane, std::size_t rozmiar) {
    std::string bufor(fuzz::tekst(dane, rozmiar));
    try {
        while (true) {
            std::size_t przed = bufor.size();
            std::optional<smtp::Odpowiedz> o = smtp::czytaj_odpowiedz(bufor, smtp::Etap::powitanie);
            if (!o) {
                WYMAGAJ(bufor.size() == przed);
                break;
            }
            WYMAGAJ(bufor.size() < przed);
            WYMAGAJ(o->kod >= 0 && o->kod <= 999);
            WYMAGAJ(!o->linie.empty() && o->linie.size() <= 200);
            for (const std::string& l : o->linie) WYMAGAJ(l.find('\n') == std::string::npos);
        }
    } catch (const smtp::BladSmtp& e) {
        WYMAGAJ(e.kod() == 0);
    }
    return 0;
}
