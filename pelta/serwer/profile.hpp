#pragma once
// The panel routes of client profiles and profile settings. Each works on the active profile;
// settings leave the system only with their secrets masked.
#include "pelta/serwer/obsluga.hpp"

namespace pelta::serwer {

// GET /api/profile: {"aktywny", "lista", "szablony"}; may create the first profile.
Odpowiedz profile_stan(const Zapytanie& z);
// GET /api/ustawienia: the active profile's settings with secrets masked.
Odpowiedz ustawienia_pokaz(const Zapytanie& z);
// POST /api/profile {nazwa, szablon?, jezyk?, przyklad?}: the creation result; the new profile
// becomes the active one. Refusals are ValueErrors with translated texts.
Odpowiedz profile_nowy(const Zapytanie& z);
// POST /api/profile/aktywny {id}: {"ok": true}, or the refusal "Nie ma takiego profilu".
Odpowiedz profile_aktywny(const Zapytanie& z);
// POST /api/ustawienia {partial settings}: the saved settings, masked. Masked secrets sent back
// keep the stored ones; a changed server or login without a new password drops the stored one.
Odpowiedz ustawienia_zapisz(const Zapytanie& z);
// POST /api/profil/<name> (the name is the first pattern group): the example profile saved into
// the active profile's settings; the saved settings, masked.
Odpowiedz profil_przyklad(const Zapytanie& z);

}  // namespace pelta::serwer
