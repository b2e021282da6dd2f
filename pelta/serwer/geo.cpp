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

// The sentence the user reads for a failed geocoder request, by the failure's kind; a kind that
// names no cause of its own gets the general one.
std::string zdanie_awarii(const std::exception& e) {
    if (const auto* h = dynamic_cast<const siec::HTTPError*>(&e)) {
        if (h->status() >= 400 && h->status() < 500)
            return i18n::tl(
                "Usługa odrzuciła zapytanie (kod {kod}). Sprawdź klucz tej usługi w Ustawieniach "
                "(Klucze usług).",
                {{"kod", h->status()}});
        if (h->status() >= 500 && h->status() < 600)
            return i18n::tl(
                "Usługa ma kłopot po swojej stronie (kod {kod}). Spróbuj ponownie za kilka minut.",
                {{"kod", h->status()}});
    }
    // No connection made (refused, or nobody listening), as the panel reads "Couldn't connect".
    if (dynamic_cast<const siec::BladPolaczenia*>(&e) && !dynamic_cast<const siec::BladNazwy*>(&e))
        return i18n::tl(
            "Serwer odmówił połączenia. Sprawdź adres i port serwera w Ustawieniach i czy serwer "
            "działa.");
    if (dynamic_cast<const siec::BladCzasu*>(&e))
        return i18n::tl(
            "Serwer nie odpowiedział na czas. Sprawdź połączenie z internetem i spróbuj ponownie.");
    if (dynamic_cast<const siec::BladTls*>(&e))
        return i18n::tl(
            "Nie udało się nawiązać bezpiecznego połączenia (TLS). Sprawdź port i szyfrowanie "
            "serwera w Ustawieniach.");
    return i18n::tl(
        "Wyszukiwarka miejsc nie odpowiedziała poprawnie. Spróbuj ponownie za kilka minut.");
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
