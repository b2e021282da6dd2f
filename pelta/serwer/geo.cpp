#include "pelta/serwer/geo.hpp"

#include <cmath>

#include "pelta/i18n.hpp"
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
    if (!v || !std::isfinite(*v) || std::fabs(*v) > granica) throw ValueError(i18n::tl("Nieprawidłowe współrzędne"));
    return *v;
}

}  // namespace

Odpowiedz geo(const Zapytanie& z) {
    std::string q = parametr(z, "q"), lat = parametr(z, "lat"), lon = parametr(z, "lon");
    if (q.empty() && (lat.empty() || lon.empty())) throw ValueError(i18n::tl("Podaj nazwę miejsca"));
    std::string jezyk = z.jezyk.empty() ? i18n::aktualny() : z.jezyk;
    if (!q.empty()) return json_odpowiedz(zrodla::geokoduj(q, nullptr, nullptr, jezyk));
    return json_odpowiedz(zrodla::geokoduj("", wspolrzedna(lat, 90), wspolrzedna(lon, 180), jezyk));
}

}  // namespace pelta::serwer
