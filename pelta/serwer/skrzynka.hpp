#pragma once
// The mailbox test route of the panel.
#include "pelta/serwer/obsluga.hpp"

namespace pelta::serwer {

// POST /api/smtp/test: logs in to the active profile's mailbox and sends the test mail; after a
// success stores its time as nadawca.smtp_sprawdzono and answers {"ok": true, "opis": text}.
// A failure is a ValueError with its readable text; nothing is stored then.
Odpowiedz smtp_test(const Zapytanie& z);

}  // namespace pelta::serwer
