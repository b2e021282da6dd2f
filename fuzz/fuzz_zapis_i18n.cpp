// Stored texts and journal descriptions as the data base gives them back, shown in German
// through a small fixed dictionary: plain keys, keys with fields, a field named in Polish, a
// key with a stray brace and one without a German text.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/wlasnosci.hpp"
#include "pelta/i18n.hpp"
#include "pelta/tekst.hpp"

using namespace pelta;

namespace {

constexpr const char* SLOWNIK = R"({
  "nie ma": {"en": "not found", "de": "nicht gefunden"},
  "Zaloguj się": {"en": "Log in"},
  "Zapisano {n} firm": {"en": "Saved {n} companies", "de": "{n} Firmen gespeichert"},
  "Błąd: {blad}": {"en": "Error: {blad}", "de": "Fehler: {blad}"},
  "Firma {nazwa} z miasta {miasto}": {"en": "Company {nazwa} of {miasto}", "de": "Firma {nazwa} aus {miasto}"},
  "{a}{b} razem": {"en": "{b}{a} together", "de": "{b}{a} zusammen"},
  "Poziom {żółw} osiągnięty": {"en": "Level {żółw} reached", "de": "Stufe {żółw} erreicht"},
  "Pole {pole} w {{nawiasach}}": {"en": "Field {pole} in {{braces}}", "de": "Feld {pole} in {{Klammern}}"},
  "Zły {x} znak }": {"en": "Bad {x} sign }", "de": "Schlecht {x} Zeichen }"}
})";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The dictionary is read once, on first use, and then kept; the file is not needed after.
    const std::filesystem::path plik =
        std::filesystem::temp_directory_path() /
        ("valmo_fuzz_slownik_" + std::to_string(::getpid()) + ".json");
    std::ofstream(plik, std::ios::binary) << SLOWNIK;
    i18n::_ustaw_plik_slownika(plik.string());
    i18n::ustaw("de");
    WYMAGAJ(i18n::tl_zapisany("nie ma") == "nicht gefunden");
    std::filesystem::remove(plik);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dane, std::size_t rozmiar) {
    const std::string_view wejscie = fuzz::tekst(dane, rozmiar);
    const bool utf8 = tekst::poprawny_utf8(wejscie);

    const std::string pokazany = i18n::tl_zapisany(wejscie);
    const std::string rozwiniety = i18n::rozwin_zapis(wejscie);
    WYMAGAJ(i18n::rozwin_zapis(json(std::string(wejscie))) == json(rozwiniety));
    if (wejscie.find("@tl[") == std::string_view::npos) WYMAGAJ(rozwiniety == wejscie);
    if (utf8) {
        WYMAGAJ(tekst::poprawny_utf8(pokazany));
        WYMAGAJ(tekst::poprawny_utf8(rozwiniety));
    }

    // The input's NUL-separated parts as the fragments of a stored description: shown, it is
    // the parts shown one by one.
    if (!utf8) return 0;
    std::vector<std::string> fragmenty;
    for (std::string_view reszta = wejscie;;) {
        const std::size_t k = reszta.find('\0');
        fragmenty.emplace_back(reszta.substr(0, k));
        if (k == std::string_view::npos) break;
        reszta.remove_prefix(k + 1);
    }
    std::string oczekiwany;
    for (const std::string& f : fragmenty) oczekiwany += i18n::tl_zapisany(f);
    WYMAGAJ(i18n::rozwin_zapis(i18n::zapisz_opis(fragmenty)) == oczekiwany);
    return 0;
}
