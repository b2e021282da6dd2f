#pragma once
// The journal route: the newest lines of the active profile's journal, shown in the panel
// language of the request.
#include "pelta/serwer/obsluga.hpp"

namespace pelta::serwer {

// At most the 200 newest journal rows, newest first, with every column; a stored journal
// description in `opis` comes expanded in the language in force, any other text as stored.
// Data-store failures are thrown (the server answers 500).
Odpowiedz dziennik(const Zapytanie& z);

}  // namespace pelta::serwer
