#pragma once
// Values of the enrichment pipeline that other parts share: the geocoding cache key of an
// address, used by the circle check and by the approval card's map point alike.
#include <string>
#include <string_view>

namespace pelta::wzbogacanie {

// Key of a postal address in table geocache: the address prepared for geocoding, folded (lower
// case, no diacritics, non-word runs as one blank), white space collapsed and trimmed.
std::string _klucz_adresu(std::string_view adres);

}  // namespace pelta::wzbogacanie
