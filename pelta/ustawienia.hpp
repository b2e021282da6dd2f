#pragma once
// The settings store of a profile: defaults, the stored ustawienia.json merged onto them, values
// repaired to their bounds, language defaults, secrets protected on disk and masked for the
// panel. Every load reads the file anew and hands the caller its own copy.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelta/katalog.hpp"
#include "pelta/tekst.hpp"

namespace pelta::ustawienia {

// The defaults: 16 top-level entries in file order. Built once, never changed.
const json& DOMYSLNE();
// Contact roles and target country per mail language ("pl", "de", "en", "es", "fr").
const json& ROLE_JEZYKA();
const json& KRAJ_JEZYKA();
// The mask that begins every secret shown to the panel: four U+2022.
inline constexpr std::string_view MASKA = "\u2022\u2022\u2022\u2022";

// Members that hold secrets: protected on disk, in clear in memory, masked for the panel. Every
// writer of a settings document protects exactly these.
inline constexpr std::pair<const char*, const char*> SEKRETY[] = {
    {"nadawca", "smtp_haslo"}, {"klucze", "google_places"}, {"klucze", "gemini"}};

// The re-entrant lock of one settings file (plik(pid)), around its reading and merging and
// around every save of it; other profiles' files have their own.
std::recursive_mutex& _blokada(const std::filesystem::path& p);

// Unknown keys (ones the defaults lack) one level of the stored settings may hold after a save.
inline constexpr std::size_t MAKS_NIEZNANYCH = 1000;
// Before a save body is built: throws the translated ValueError of too many unknown keys when
// one of its objects has so many members that more than MAKS_NIEZNANYCH must be unknown.
void sprawdz_pola_zapisu(std::size_t najwiecej_pol);

// Where the settings live, as the profile module lays out its folders; both are defined there,
// so this module never includes it. plik: ustawienia.json of profile pid (the active profile
// when empty), its folder created. folder_przykladow: the example profiles beside the program.
std::filesystem::path plik(std::string_view pid = {});
std::filesystem::path folder_przykladow();

// The profile's settings: defaults, the stored file (or its .bak when the file is damaged, with
// a console warning), secrets in clear, repaired. Never throws for a damaged or missing file;
// a file (or .bak) that exists but cannot be read throws pliki::BladOdczytu (translated, no
// path). Numbers the writer stores (NaN, infinities) read back, and the repair replaces them.
json wczytaj(std::string_view pid = {});

// Merges the partial document nowe into the stored settings, writes them atomically (a .bak of a
// good current file kept, files mode 0600, secrets protected, a refused replace tried 5 times
// 0.2 s apart) and returns the repaired result with secrets in clear. Throws ValueError when a
// secret cannot be protected or the stored file cannot be read; pliki::BladPliku for the
// writing, which leaves the old file in place.
json zapisz(const json& nowe, std::string_view pid = {});

// The named top-level members of a settings file exactly as stored (no defaults, nothing
// unprotected); none when the file cannot be read or is not JSON up to where the last of them
// ends (reading stops there). Much cheaper than a whole load.
std::optional<json> czytaj_grupy(const std::filesystem::path& p,
                                 const std::vector<std::string>& grupy);

// The example profile nazwa beside the program; ValueError "Nieprawidłowa nazwa profilu" unless
// nazwa is a text matching [\w-]+ that names one of its .json files exactly.
json wczytaj_profil(const json& nazwa);

// A deep copy for the panel: the two service keys as the mask and their last four characters,
// the mailbox password as the mask alone; empty values stay empty. A NaN or infinity shows as
// the default of its place (null where there is none).
json bez_sekretow(const json& u);

// Deep merge of nowe into baza in place (objects key by key, anything else replaces); returns baza.
json& _scal(json& baza, const json& nowe);

// Repairs a merged document in place: bounded numbers, ordered pairs, word lists, the merged
// catalogue, language defaults. Returns u.
json& _popraw(json& u);

// The words of a form field (text split at , ; and line feeds) or of a list of texts: white
// space folded, cut to 60 characters, no empties, no case-insensitive repeats, at most 30.
json lista_slow(const json& v);

// Inside a save: keeps icp.slowa_pozytywne the user's, or fills it with automatic keywords.
void _slowa_klucza(const json& przed, const json& nowe, json& u);

// Language defaults: whether a role list is the mixed multi-language default; adapting roles and
// country to the mail language (or jezyk when given); whether paper letters are prepared.
bool _wielojezyczne_role(const json& role);
json& dopasuj_do_jezyka(json& u, std::string_view jezyk = {});
bool listy_wlaczone(const json& u);

}  // namespace pelta::ustawienia
