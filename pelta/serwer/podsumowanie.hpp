#pragma once
// The panel's summary of the town the active profile writes to.
#include "pelta/serwer/obsluga.hpp"

namespace pelta::serwer {

// GET /api/podsumowanie: the town summary of the active profile, or null when no company is in
// scope there.
Odpowiedz podsumowanie(const Zapytanie& z);

}  // namespace pelta::serwer
