#pragma once
// Places for the panel map: a search by name, or the place at a point.
#include "pelta/serwer/obsluga.hpp"

namespace pelta::serwer {

// GET: "q" searches by name; else "lat" and "lon" (finite numbers in range) look up the point.
// The answer is the list of places {nazwa, opis, lat, lon} in the request's language. Throws
// ValueError without a name and without both coordinates, or for unusable coordinates.
Odpowiedz geo(const Zapytanie& z);

}  // namespace pelta::serwer
