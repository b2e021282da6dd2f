// The text module's UTF-8 repair and its JSON reader and writer, on any bytes: the repair
// always gives valid UTF-8 and leaves valid text alone; what loads reads, dumps writes without
// throwing, and loads reads that back as the same value; numbers and texts that did not come
// from JSON survive the trip too.
#include <cmath>
#include <cstring>
#include <string>

#include "fuzz/wlasnosci.hpp"
#include "pelta/tekst.hpp"

using namespace pelta;

namespace {

// Equality of values in which NaN equals NaN (JSON texts may carry it; == never holds for it).
bool rowne(const json& a, const json& b) {
    if (a.is_number_float() && b.is_number_float()) {
        const double x = a.get<double>(), y = b.get<double>();
        return (std::isnan(x) && std::isnan(y)) || x == y;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!rowne(a[i], b[i])) return false;
        return true;
    }
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
            if (i.key() != j.key() || !rowne(i.value(), j.value())) return false;
        return true;
    }
    return a == b;
}

void wraca(const json& v) {
    const std::string zwykly = tekst::dumps(v);
    WYMAGAJ(tekst::poprawny_utf8(zwykly));
    const std::optional<json> a = tekst::loads(zwykly);
    WYMAGAJ(a && rowne(*a, v));
    const std::optional<json> b = tekst::loads(tekst::dumps(v, 2));
    WYMAGAJ(b && rowne(*b, v));
    const std::string ascii = tekst::dumps_ascii(v);
    for (char c : ascii) WYMAGAJ(static_cast<unsigned char>(c) < 0x80);
    const std::optional<json> c = tekst::loads(ascii);
    WYMAGAJ(c && rowne(*c, v));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dane, std::size_t rozmiar) {
    const std::string_view wejscie = fuzz::tekst(dane, rozmiar);
    const bool utf8 = tekst::poprawny_utf8(wejscie);

    const std::string naprawiony = tekst::napraw_utf8(wejscie);
    WYMAGAJ(tekst::poprawny_utf8(naprawiony));
    WYMAGAJ(!utf8 || naprawiony == wejscie);
    WYMAGAJ(tekst::napraw_utf8(naprawiony) == naprawiony);
    WYMAGAJ(tekst::z_punktow(tekst::na_punkty(naprawiony)) == naprawiony);

    if (std::optional<json> v = tekst::loads(wejscie)) wraca(*v);

    // The bytes as one text: written, it reads back as the repaired text.
    const std::optional<json> t = tekst::loads(tekst::dumps(json(std::string(wejscie))));
    WYMAGAJ(t && *t == json(naprawiony));

    // The first bytes as a float: written, it reads back as the same number.
    if (rozmiar >= sizeof(double)) {
        double d;
        std::memcpy(&d, dane, sizeof d);
        wraca(json(d));
        const std::optional<double> z = tekst::float_py(std::string_view(tekst::repr_float(d)));
        WYMAGAJ(z && ((std::isnan(d) && std::isnan(*z)) || *z == d));
    }
    return 0;
}
