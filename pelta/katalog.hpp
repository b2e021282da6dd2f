#pragma once
// The industry catalogue and the keyword helpers built on it: built-in industries with their
// search phrase, map tags and register codes, code hints per word stem, word stems, the
// industry goals and automatic keywords of a profile. Part of the settings module; every table
// is built once and only read.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelta/tekst.hpp"

namespace pelta::ustawienia {

// The 55 built-in catalogue entries {nazwa, places, osm[, pkd][, osm_slowa]} in table order.
const json& KATALOG_BRANZ();
// The 77 code hints: word stem (as written) and its codes, in map order.
const std::vector<std::pair<std::string, std::vector<std::string>>>& PKD_PODPOWIEDZI();
// General words (folded) that never count as industry words; names of public institutions.
bool ogolne_slowo(std::string_view zlozone);
const std::vector<std::string>& SLOWA_NIECELU();

// A catalogue entry; pkd and slowa are left out when empty.
json _b(std::string_view nazwa, std::string_view places, const json& osm = nullptr,
        const std::vector<std::string>& pkd = {}, const std::vector<std::string>& slowa = {});
// Lower case with ą ć ę ł ń ó ś ź ż folded to a c e l n o s z z; nothing else changes.
std::string _bez_ogonkow(std::string_view t);
// The entry's map tags as a list (a single text, a list of texts, or none).
json tagi_osm(const json& b);
// A copy of the built-in catalogue followed by the stored own entries with new names.
json scal_katalog(const json& zapisany);
// Codes whose hint stem occurs in a folded word; else the valid codes of domyslne, upper-cased.
json pkd_dla(const json& slowa, const json& domyslne = json::array());
// The first entry of katalog matching a user's word, or null.
json katalog_dla_slowa(const json& katalog, std::string_view slowo);
// The entries a profile writes to: picked names, then the user's own words.
json branze_profilu(const json& u);

// Words of a text: runs of at least five letters of the lower-cased text.
std::vector<std::string> slowa_tekstu(std::string_view tekst);
// Word stem with diacritics kept; the folded stem.
std::string _rdzen_z_ogonkami(std::string_view slowo);
std::string _rdzen(std::string_view slowo);
// Industry goals {pkd_cel, osm_cel, nazwa_cel, odbiorcy_instytucje} of settings u.
json cele_branzowe(const json& u);
// A new full-word dictionary (stem -> full word) as an object.
json _slownik_pelnych_slow();
// Up to 12 keywords from the profile's industries and offer, without the model.
json slowa_kluczowe_auto(const json& u);
// lista with stems replaced by full words and repeats dropped.
json pelne_slowa(const json& lista);

}  // namespace pelta::ustawienia
