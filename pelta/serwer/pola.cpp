/*
 * Reads the values a route receives and turns an unfit one into a ValueError naming its field. The
 * optional reading does the kind check, the required one adds the refusal of a missing field, and
 * the text and list readers build on these two. Body ids pass through one converter, alone or in a
 * list, so both forms accept the same values.
 */
#include "pelta/serwer/pola.hpp"

#include <algorithm>
#include <cmath>

#include "pelta/bledy.hpp"
#include "pelta/i18n.hpp"

namespace pelta::serwer::pola {

using i18n::tl;

void brak(std::string_view pole) {
    throw ValueError(tl("Pole „{pole}” jest wymagane", {{"pole", std::string(pole)}}));
}

void zly_rodzaj(std::string_view pole, Rodzaj r) {
    const json p = {{"pole", std::string(pole)}};
    switch (r) {
        case Rodzaj::tekst:
            throw ValueError(tl("Pole „{pole}” musi być tekstem", p));
        case Rodzaj::liczba:
            throw ValueError(tl("Pole „{pole}” musi być liczbą", p));
        case Rodzaj::lista:
            throw ValueError(tl("Pole „{pole}” musi być listą", p));
        case Rodzaj::obiekt:
            throw ValueError(tl("Pole „{pole}” musi być obiektem", p));
        // Leaves the switch for the throw at the end, so that the function never returns, whatever
        // value r holds.
        case Rodzaj::logiczna:
            break;
    }
    throw ValueError(tl("Pole „{pole}” musi być wartością logiczną", p));
}

bool jest(const json& v, Rodzaj r) noexcept {
    switch (r) {
        case Rodzaj::tekst:
            return v.is_string();
        case Rodzaj::liczba:
            return v.is_number_integer() || (v.is_number_float() && std::isfinite(v.get<double>()));
        case Rodzaj::lista:
            return v.is_array();
        case Rodzaj::obiekt:
            return v.is_object();
        case Rodzaj::logiczna:
            return v.is_boolean();
    }
    return false;
}

const json* opcjonalne(const json& cialo, std::string_view pole, Rodzaj r) {
    // A body that is not an object counts as one without the field.
    if (!cialo.is_object()) return nullptr;
    auto it = cialo.find(pole);
    if (it == cialo.end() || it->is_null()) return nullptr;
    if (!jest(*it, r)) zly_rodzaj(pole, r);
    return &*it;
}

const json& wymagane(const json& cialo, std::string_view pole, Rodzaj r) {
    const json* v = opcjonalne(cialo, pole, r);
    if (!v) {
        // A wrong kind has already thrown, so a field present here is null: it is told its kind,
        // an absent one that it is required.
        if (cialo.is_object() && cialo.contains(pole)) zly_rodzaj(pole, r);
        brak(pole);
    }
    return *v;
}

std::string tekst(const json& cialo, std::string_view pole) {
    return wymagane(cialo, pole, Rodzaj::tekst).get<std::string>();
}

const std::string& najwyzej(const std::string& v, std::string_view pole, std::size_t n) {
    // Bytes are never fewer than characters, so the count runs only for a longer text: "żółć" has
    // 8 bytes but 4 characters and passes n = 4.
    if (v.size() > n && tekst::dlugosc(v) > n)
        throw ValueError(tl("Pole „{pole}” jest za długie: limit znaków to {n}.",
                            {{"pole", std::string(pole)}, {"n", n}}));
    return v;
}

std::int64_t id_sciezki(const Zapytanie& z) {
    if (z.grupy.empty()) return BEZ_WIERSZA;
    return tekst::int_py(std::string_view(z.grupy.front())).value_or(BEZ_WIERSZA);
}

std::int64_t id_pola(const json& v, std::string_view pole) {
    // An unsigned value above INT64_MAX would turn negative in the conversion, so it falls through
    // to the refusal.
    if (v.is_number_integer() &&
        !(v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
        return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // 5.0 gives 5 and 5.5 is refused; the bound lies just below 2^63, which keeps the cast
        // defined.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.2e18)
            return static_cast<std::int64_t>(d);
    }
    if (v.is_string())
        if (auto n = tekst::int_py(std::string_view(v.get_ref<const std::string&>()))) return *n;
    zly_rodzaj(pole, Rodzaj::liczba);
}

std::optional<std::vector<std::int64_t>> lista_ids(const json& cialo, std::string_view pole) {
    const json* v = opcjonalne(cialo, pole, Rodzaj::lista);
    if (!v) return std::nullopt;
    std::vector<std::int64_t> ids;
    ids.reserve(v->size());
    // The first unfit element throws, so no partial list is returned; repeated ids stay.
    for (const json& e : *v) ids.push_back(id_pola(e, pole));
    return ids;
}

void sprawdz_ids(const json& cialo, const std::vector<PoleId>& pola) {
    if (!cialo.is_object()) return;
    for (const PoleId& p : pola) {
        if (p.lista) {
            // Called only for its refusal; the ids are dropped.
            lista_ids(cialo, p.nazwa);
            continue;
        }
        auto it = cialo.find(p.nazwa);
        // Null is skipped here because id_pola would refuse it.
        if (it != cialo.end() && !it->is_null()) id_pola(*it, p.nazwa);
    }
}

}  // namespace pelta::serwer::pola
