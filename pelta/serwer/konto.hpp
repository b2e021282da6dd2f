#pragma once
// The account routes of the panel: the account state, set-up, login and logout. None of them
// needs a session; set-up and login answer with the new session cookie, logout clears it.
#include <optional>
#include <string>

#include "pelta/serwer/obsluga.hpp"

namespace pelta::serwer {

// The account state for a session token (none when the request has no cookie):
// {"aktywowane", "zalogowany"} and, with a live session, "email". The key "aktywowane" is always
// there: a second start recognises a running instance by it. Never fails.
json stan_konta(const std::optional<std::string>& token);

// GET /api/konto: stan_konta of the request's token.
Odpowiedz konto_stan(const Zapytanie& z);
// POST /api/konto/aktywuj {email, haslo}: {"ok": true} with the new session cookie; a refusal
// is a ValueError with its translated text.
Odpowiedz konto_aktywuj(const Zapytanie& z);
// POST /api/konto/zaloguj {email, haslo}: as set-up.
Odpowiedz konto_zaloguj(const Zapytanie& z);
// POST /api/konto/wyloguj: ends the request's session, answers {"ok": true} clearing the cookie.
Odpowiedz konto_wyloguj(const Zapytanie& z);

}  // namespace pelta::serwer
