#include "pelta/serwer/widoki.hpp"

#include <algorithm>

#include "pelta/i18n.hpp"
#include "pelta/kanaly.hpp"

namespace pelta::serwer {

using i18n::tl;

namespace {

std::vector<std::string> teksty(const json& lista) {
    std::vector<std::string> w;
    if (lista.is_array())
        for (const auto& e : lista)
            if (e.is_string()) w.push_back(e.get<std::string>());
    return w;
}

std::string lokalna(const std::string& e) { return e.substr(0, e.find('@')); }

}  // namespace

std::vector<std::string> adresy_ogolne(const json& u, const std::string& dom, const json& a) {
    std::vector<std::string> F =
        teksty(tekst::wartosc_pola(tekst::wartosc_pola(u, "icp"), "skrzynki_funkcyjne"));
    bool instytucje =
        tekst::wartosc_pola(tekst::wartosc_pola(u, "typ"), "odbiorcy") == "instytucje";
    struct Adres {
        std::string e;
        int prywatny;
        std::size_t ranga;
    };
    std::vector<Adres> w;
    for (const auto& e : teksty(tekst::wartosc_pola(a, "emaile"))) {
        if (kanaly::serwis_rezerwacji(e)) continue;
        bool p = kanaly::prywatny(e);
        std::string lok = lokalna(e);
        bool swoj = !dom.empty() && tekst::konczy(e, "@" + dom);
        if (!swoj && !p && !(instytucje && std::find(F.begin(), F.end(), lok) != F.end())) continue;
        std::size_t ranga = 99;
        for (std::size_t i = 0; i < F.size(); ++i)
            if (tekst::zaczyna(lok, F[i])) {
                ranga = i;
                break;
            }
        w.push_back({e, p ? 1 : 0, ranga});
    }
    std::stable_sort(w.begin(), w.end(), [](const Adres& x, const Adres& y) {
        return std::tie(x.prywatny, x.ranga) < std::tie(y.prywatny, y.ranga);
    });
    std::vector<std::string> wynik;
    for (auto& x : w) wynik.push_back(x.e);
    return wynik;
}

std::string powod_braku_kontaktu(const json& f, const json& an, const json& kn) {
    std::string dom = tekst::wartosc_pola(f, "domena").is_string()
                          ? tekst::lower(tekst::wartosc_pola(f, "domena").get<std::string>())
                          : "";
    std::vector<std::string> E;
    for (const auto& e : teksty(tekst::wartosc_pola(an, "emaile")))
        if (e.find('@') != std::string::npos) E.push_back(e);
    for (const auto& e : E)
        if (kanaly::serwis_rezerwacji(e))
            return tl("e-mail serwisu rezerwacji ({d}), nie firmy",
                      {{"d", e.substr(e.rfind('@') + 1)}});
    for (const auto& e : E)
        if (!tekst::konczy(e, "@" + dom) || dom.empty())
            return tl("e-mail z innej domeny niż strona firmy ({a})", {{"a", e}});
    const json& sprzeciw = tekst::wartosc_pola(
        tekst::wartosc_pola(tekst::wartosc_pola(kn, "kanaly"), "email"), "sprzeciw");
    if (sprzeciw.is_boolean() && sprzeciw.get<bool>())
        return tl("firma sprzeciwiła się wiadomościom handlowym");
    if (tekst::prawda(tekst::wartosc_pola(f, "adres_niepewny")))
        return tl("adres pocztowy z innego miasta niż firma, nie ma e-maila");
    return tl("brak e-maila i pełnego adresu do listu");
}

}  // namespace pelta::serwer
