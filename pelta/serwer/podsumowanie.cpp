/*
 * Answers the request with the town summary computed from the profile's own data store and its
 * settings.
 */
#include "pelta/serwer/podsumowanie.hpp"

#include "pelta/baza.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wzbogacanie.hpp"

namespace pelta::serwer {

Odpowiedz podsumowanie(const Zapytanie& z) {
    return json_odpowiedz(
        wzbogacanie::podsumowanie_miasta(baza::baza(z.profil), ustawienia::wczytaj(z.profil)));
}

}  // namespace pelta::serwer
