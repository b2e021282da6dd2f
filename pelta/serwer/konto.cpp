#include "pelta/serwer/konto.hpp"

#include "pelta/bledy.hpp"
#include "pelta/i18n.hpp"
#include "pelta/konta.hpp"

namespace pelta::serwer {

namespace {

// A text key of the body, none when absent or null; any other value is refused, since the
// account only ever takes texts.
std::optional<std::string> _tekst(const json& cialo, const char* klucz) {
    if (!cialo.is_object()) return std::nullopt;
    auto it = cialo.find(klucz);
    if (it == cialo.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw ValueError(i18n::tl("E-mail i hasło muszą być tekstem"));
    return it->get<std::string>();
}

}  // namespace

json stan_konta(const std::optional<std::string>& token) {
    auto s = konta::sesja(token.value_or(""));
    bool aktywne = konta::aktywowane();
    json stan = {{"aktywowane", aktywne}, {"zalogowany", s.has_value()}};
    if (s) stan["email"] = s->email;
    return stan;
}

Odpowiedz konto_stan(const Zapytanie& z) { return json_odpowiedz(stan_konta(z.token)); }

Odpowiedz konto_aktywuj(const Zapytanie& z) {
    return ok_z_ciasteczkiem(konta::aktywuj(_tekst(z.cialo, "email"), _tekst(z.cialo, "haslo")));
}

Odpowiedz konto_zaloguj(const Zapytanie& z) {
    return ok_z_ciasteczkiem(konta::zaloguj(_tekst(z.cialo, "email"), _tekst(z.cialo, "haslo")));
}

Odpowiedz konto_wyloguj(const Zapytanie& z) {
    konta::wyloguj(z.token.value_or(""));
    return ok_z_ciasteczkiem("");
}

}  // namespace pelta::serwer
