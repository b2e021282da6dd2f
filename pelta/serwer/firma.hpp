#pragma once
// Routes that act on one company of the active profile: its status, the recipient's consent and
// a contact added by hand. The company id is the route pattern's first capture.
#include "pelta/serwer/obsluga.hpp"

namespace pelta::serwer {

// POST /api/firma/<id>/status {status}: stores the status as sent; {"ok": true}, also for an
// unknown id. Recomputes nothing.
Odpowiedz firma_status(const Zapytanie& z);
// POST /api/firma/<id>/zgoda {data, forma}: records (a YYYY-MM-DD date and a form) or withdraws
// (no date) consent, writes a journal line and refreshes the channel record;
// {"ok": true, "kanaly": record}. A malformed date or a date without a form is refused.
Odpowiedz firma_zgoda(const Zapytanie& z);
// POST /api/firma/<id>/kontakt {imie_nazwisko, rola, email, zrodlo_url}: a new contact row
// verified today, then the channel record refreshed; {"ok": true}.
Odpowiedz firma_kontakt(const Zapytanie& z);

}  // namespace pelta::serwer
