#pragma once
// Panel language and message translation. Every user-facing text is written in Polish and is
// its own dictionary key; tl() turns it into the calling thread's panel language at the moment
// it is shown. Stored texts stay Polish (tl_pl, mnoga_pl) and are translated when shown.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "pelta/tekst.hpp"

namespace pelta::i18n {

inline constexpr const char* JEZYKI[] = {"en", "pl", "de", "es", "fr"};
inline constexpr std::string_view ZNACZNIK_OPISU = "@tl";

// Marks a constant Polish text for the dictionary; returns it unchanged.
constexpr const char* N_(const char* tekst) noexcept { return tekst; }

// Sets the calling thread's language from a raw header value (or none).
void ustaw(const std::string* jezyk);
void ustaw(std::string_view jezyk);
// The calling thread's language, else the process-wide last language.
std::string aktualny();

// The text in the current language with its {name} fields filled from pola (an object; null
// or empty means no fields).
// Throws BladWypelnienia only when the Polish text itself cannot be filled.
std::string tl(std::string_view tekst, const json& pola = json());
// The Polish text filled, never translated; on a filling failure the text unfilled.
std::string tl_pl(std::string_view tekst, const json& pola = json());
// The counted form for n in the current language, {n} filled.
std::string mnoga(long long n, std::string_view jedna, std::string_view kilka,
                  std::string_view wiele);
// The Polish counted form, {n} filled, never translated.
std::string mnoga_pl(long long n, std::string_view jedna, std::string_view kilka,
                     std::string_view wiele);

// A stored Polish text shown in the current language; non-texts come back unchanged.
json tl_zapisany(const json& tekst, int glebokosc = 0);
std::string tl_zapisany(std::string_view tekst);
inline std::string tl_zapisany(const std::string& tekst) {
    return tl_zapisany(std::string_view(tekst));
}
inline std::string tl_zapisany(const char* tekst) { return tl_zapisany(std::string_view(tekst)); }
// Stored fragments translated and joined with nothing between them.
std::string rozwin(const json& fragmenty);
std::string rozwin(const std::vector<std::string>& fragmenty);
inline std::string rozwin(std::initializer_list<std::string> fragmenty) {
    return rozwin(std::vector<std::string>(fragmenty));
}
// The Polish stored form of a text shown in a panel language (the calling thread's first, then
// the others): the dictionary key whose translation it is, its {fields} read back the same way;
// a Polish text, and a text no key gives (a library's words), unchanged.
std::string po_polsku(std::string_view tekst);
// A journal description: the marker and a JSON array of the fragments.
std::string zapisz_opis(const std::vector<std::string>& fragmenty);
// A stored journal description shown in the current language; anything else unchanged.
json rozwin_zapis(const json& opis);
std::string rozwin_zapis(std::string_view opis);
inline std::string rozwin_zapis(const std::string& opis) {
    return rozwin_zapis(std::string_view(opis));
}
inline std::string rozwin_zapis(const char* opis) { return rozwin_zapis(std::string_view(opis)); }

// For tests: the dictionary file to read instead of the one under the install root, and a
// reset of the loaded dictionary and patterns. Not for use by the system itself.
void _ustaw_plik_slownika(const std::string& sciezka);

}  // namespace pelta::i18n
