#pragma once
// Lead scoring: the industry match, the default fit score and the website-need score of one
// company, each a score and the Polish reasons of the rules that fired (stored, translated
// when shown). Pure functions of their arguments and today's local date.
#include <optional>
#include <string>
#include <utility>

#include "pelta/tekst.hpp"

namespace pelta::analiza {

using Ocena = std::pair<int, json>;  // score and the list of reason texts

// (points, reason) of the first tier of the industry ladder that applies; (0, "") for none.
std::pair<int, std::string> dopasowanie_branzy(const json& f, const json& icp);
// Lower case with the Polish letters folded; "" for null.
std::string _bez_ogonkow(const json& t);
// The entry point: the scoring mode, then the public-body and uncertain-address penalties.
Ocena ocen(const json& f, const json& a, const json& icp);
Ocena ocen_podstawowa(const json& f, const json& a, const json& icp);
Ocena ocen_potrzeba_strony(const json& f, const json& a, const json& icp);
// The public-body word found in the company name, or none.
std::optional<std::string> instytucja_publiczna(const json& f, const json& icp);
// Whether the company's postal address has a street with a number.
bool _adres_pocztowy(const json& f);

}  // namespace pelta::analiza
