#pragma once
// The choice of catalogue industries for the owner's offer: one model request whose answer is
// filtered to catalogue names, with a word match of the offer against the catalogue names when
// the model is not available. Keeps no state.
#include <string>
#include <vector>

#include "pelta/tekst.hpp"

namespace pelta::dobor {

inline constexpr std::size_t MAKS_OFERTY = 2000;

// {branze, ai, komunikat} for the offer (null: the offer stored in settings u). Throws
// ValueError when there is no offer text; only model errors lead to the word match.
json dobierz(const json& u, const json& oferta = nullptr);
// The model prompt for an offer and the catalogue names.
std::string _prompt(const std::string& oferta, const std::vector<std::string>& nazwy);
// Catalogue names chosen by the words of the offer, in catalogue order.
std::vector<std::string> _po_slowach(const std::string& oferta, const json& katalog);

}  // namespace pelta::dobor
