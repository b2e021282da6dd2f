#include "pelta/serwer/geo.hpp"

#include <cmath>
#include <iostream>

#include "pelta/bledy.hpp"
#include "pelta/i18n.hpp"
#include "pelta/siec.hpp"
#include "pelta/zrodla.hpp"

namespace pelta::serwer {

namespace {

std::string parametr(const Zapytanie& z, const char* nazwa) {
    auto it = z.parametry.find(nazwa);
    return it == z.parametry.end() ? std::string() : it->second;
}

// A coordinate from the query: a finite number within its bound, else a refusal.
double wspolrzedna(const std::string& tekst, double granica) {
    auto v = tekst::float_py(std::string_view(tekst));
    if (!v || !std::isfinite(*v) || std::fabs(*v) > granica)
        throw ValueError(i18n::tl("Nieprawidłowe współrzędne"));
    return *v;
}

// The sentence the user reads for a failed geocoder request, by the failure's kind. The
// geocoder has no setting of its own, so each sentence names what the user can do instead: the
// place's name for a refused query, waiting, or the circle's numbers.
std::string zdanie_awarii(const std::exception& e) {
    if (const auto* h = dynamic_cast<const siec::HTTPError*>(&e)) {
        if (h->status() == 429)
            return i18n::tl(
                "Wyszukiwarka miejsc dostaje teraz za dużo zapytań (kod 429). Poczekaj minutę i "
                "szukaj ponownie albo podaj środek koła liczbami.");
        if (h->status() >= 400 && h->status() < 500)
            return i18n::tl(
                "Wyszukiwarka miejsc odrzuciła zapytanie (kod {kod}). Sprawdź nazwę miejsca albo "
                "podaj środek koła liczbami.",
                {{"kod", h->status()}});
        if (h->status() >= 500 && h->status() < 600)
            return i18n::tl(
                "Wyszukiwarka miejsc ma kłopot po swojej stronie (kod {kod}). Spróbuj ponownie za "
                "kilka minut albo podaj środek koła liczbami.",
                {{"kod", h->status()}});
    }
    // No answer: refused, closed, never answered, or no secure connection. Anything else (an
    // answer that is no place list, cut, too large or redirected) is an answer nobody can read.
    if (dynamic_cast<const siec::BladPolaczenia*>(&e) || dynamic_cast<const siec::BladCzasu*>(&e) ||
        dynamic_cast<const siec::BladZerwania*>(&e) || dynamic_cast<const siec::BladTls*>(&e))
        return i18n::tl(
            "Wyszukiwarka miejsc nie odpowiada. Sprawdź połączenie z internetem i spróbuj "
            "ponownie albo podaj środek koła liczbami.");
    return i18n::tl(
        "Wyszukiwarka miejsc odpowiedziała w nieczytelnej formie. Spróbuj ponownie za kilka minut "
        "albo podaj środek koła liczbami.");
}

// The places of the geocoder. Its failure keeps its status (a malformed answer 400, the others
// 500) and answers a sentence; the failure itself, which may name the service's address, goes
// to the console only.
json miejsca(std::string_view q, const json& lat, const json& lon, const std::string& jezyk) {
    const auto na_konsole = [](const std::exception& e) {
        std::cerr << tekst::na_konsole("GET /api/geo: " + opis_bledu(e)) << std::endl;
    };
    try {
        return zrodla::geokoduj(q, lat, lon, jezyk);
    } catch (const ValueError& e) {
        // Our own refusals (the coordinates) are sentences already.
        if (!dynamic_cast<const JSONDecodeError*>(&e) &&
            !dynamic_cast<const UnicodeDecodeError*>(&e))
            throw;
        na_konsole(e);
        throw ValueError(zdanie_awarii(e));
    } catch (const std::exception& e) {
        na_konsole(e);
        throw RuntimeError(zdanie_awarii(e));
    }
}

}  // namespace

Odpowiedz geo(const Zapytanie& z) {
    std::string q = parametr(z, "q"), lat = parametr(z, "lat"), lon = parametr(z, "lon");
    if (q.empty() && (lat.empty() || lon.empty()))
        throw ValueError(i18n::tl("Podaj nazwę miejsca"));
    std::string jezyk = z.jezyk.empty() ? i18n::aktualny() : z.jezyk;
    if (!q.empty()) return json_odpowiedz(miejsca(q, nullptr, nullptr, jezyk));
    return json_odpowiedz(miejsca("", wspolrzedna(lat, 90), wspolrzedna(lon, 180), jezyk));
}

}  // namespace pelta::serwer
