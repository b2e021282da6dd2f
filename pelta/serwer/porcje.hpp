#pragma once
// The panel's order of further messages from the enrichment worker.
#include "pelta/serwer/obsluga.hpp"

namespace pelta::serwer {

// POST /api/przygotuj-kolejne {n}: orders n messages (the profile's batch size when n is absent
// or empty), bounded to 1..500; {"ok": true, "n": n}. An n that is no whole number is refused.
Odpowiedz przygotuj_kolejne(const Zapytanie& z);

}  // namespace pelta::serwer
