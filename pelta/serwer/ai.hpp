#pragma once
// The AI routes of the panel: the message quota, the industry choice for the owner's offer and
// the top-up payment address; and the recognition of the model-quota refusal that the server
// answers with 402 and its code.
#include <exception>
#include <optional>
#include <string>

#include "pelta/serwer/obsluga.hpp"

namespace pelta::serwer {

// GET /api/ai/saldo: the quota record (fresh when the raw query contains "odswiez"), or
// {"blad": ...} with status 200 when there is none.
Odpowiedz ai_saldo(const Zapytanie& z);
// POST /api/branze/dobierz {oferta}: the industry choice record of the active profile.
Odpowiedz branze_dobierz(const Zapytanie& z);
// POST /api/ai/doladuj {pakiet}: {"url": payment page}; a model error answers 502 with its text.
Odpowiedz ai_doladuj(const Zapytanie& z);

// The refusal code ("" when the block has none) for a model-quota exception, none for any
// other exception. The server's error mapping asks it for every failed POST.
std::optional<std::string> rozpoznaj_limit_ai(const std::exception& e);

}  // namespace pelta::serwer
