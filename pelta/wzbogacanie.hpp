#pragma once
// Values of the enrichment pipeline that other parts share: how far beyond a map circle a
// company may lie and still count as inside, and the geocoding cache key of an address, used by
// the circle check and by the approval card's map point alike.
#include <string>
#include <string_view>

namespace pelta::wzbogacanie {

// Added to every map circle's radius.
inline constexpr double MARGINES_KOLA_KM = 0.3;
// Added again for a point that only stands for the centre of the company's town.
inline constexpr double TOLERANCJA_MIEJSCOWOSCI_KM = 5;

// Key of a postal address in table geocache: the address prepared for geocoding, folded (lower
// case, no diacritics, non-word runs as one blank), white space collapsed and trimmed.
std::string _klucz_adresu(std::string_view adres);

}  // namespace pelta::wzbogacanie
