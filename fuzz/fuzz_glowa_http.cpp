// The panel's request head as a browser (or anything on the loopback) sends it, and the pieces
// that read the head's values and the body: no input may crash them or escape as an exception
// other than the body's ValueError.
#include <string>

#include "fuzz/wlasnosci.hpp"
#include "pelta/bledy.hpp"
#include "pelta/i18n.hpp"
#include "pelta/serwer/http.hpp"
#include "pelta/tekst.hpp"

using namespace pelta;
using namespace pelta::serwer;

namespace {

std::string pierwszy(const Surowe& s, std::string_view nazwa) {
    for (const auto& [n, w] : s.naglowki)
        if (n == nazwa) return w;
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dane, std::size_t rozmiar) {
    // Split as the connection does: the head ends with the first empty line, the rest is body.
    const std::string_view wejscie = fuzz::tekst(dane, rozmiar);
    const std::size_t koniec = wejscie.find("\r\n\r\n");
    const std::string glowa = koniec == std::string_view::npos
                                  ? std::string(wejscie) + "\r\n\r\n"
                                  : std::string(wejscie.substr(0, koniec + 4));
    const std::string_view cialo =
        koniec == std::string_view::npos ? std::string_view() : wejscie.substr(koniec + 4);

    std::optional<Surowe> s = _glowa(glowa);
    if (!s) return 0;
    WYMAGAJ(!s->metoda.empty());
    for (const auto& [nazwa, wartosc] : s->naglowki) {
        WYMAGAJ(!nazwa.empty());
        WYMAGAJ(tekst::lower_ascii(nazwa) == nazwa);
    }

    const std::string jezyk = pierwszy(*s, "x-jezyk");
    i18n::ustaw(jezyk);
    const std::string host = pierwszy(*s, "host");
    (void)_host_ok(host, DOMYSLNY_PORT);
    (void)_origin_ok(pierwszy(*s, "origin"), host);
    (void)_token(pierwszy(*s, "cookie"));
    (void)_dlugosc(pierwszy(*s, "content-length"));

    const std::size_t pytajnik = s->cel.find('?');
    if (pytajnik != std::string::npos) {
        for (const auto& [k, w] : _parametry(std::string_view(s->cel).substr(pytajnik + 1))) {
            WYMAGAJ(tekst::poprawny_utf8(k));
            WYMAGAJ(tekst::poprawny_utf8(w));
        }
    }

    try {
        const json c = _cialo(cialo);
        if (c.is_string()) WYMAGAJ(tekst::poprawny_utf8(c.get_ref<const std::string&>()));
    } catch (const ValueError&) {
        // a broken JSON body: the route answers 400
    }
    return 0;
}
