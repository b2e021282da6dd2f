#include "pelta/serwer/podsumowanie.hpp"

#include "pelta/baza.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wzbogacanie.hpp"

namespace pelta::serwer {

Odpowiedz podsumowanie(const Zapytanie&) {
    return json_odpowiedz(wzbogacanie::podsumowanie_miasta(baza::baza(), ustawienia::wczytaj()));
}

}  // namespace pelta::serwer
