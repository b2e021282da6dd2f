#include "pelta/kanaly.hpp"

#include <string>

#include "pelta/bramka.hpp"
#include "pelta/tekst.hpp"
#include "pelta/wyrazenia.hpp"
#include "pelta/zrodla_www.hpp"

namespace pelta::kanaly {

namespace {
constexpr std::string_view TECHNICZNE[] = {
    "abuse",      "postmaster",    "noreply",  "no-reply", "webmaster",
    "hostmaster", "mailer-daemon", "security", "privacy",  "iod",
    "rodo",       "dpo",           "press",    "media",    "pr",
};
}  // namespace

bool techniczny(std::string_view adres) {
    // A local part shaped like a domain is an address harvested from a page by mistake.
    static const wyrazenia::Wzorzec DOMENA(
        R"((?:[a-z0-9-]+\.)+(?:com|net|org|info|biz|de|at|ch|pl|eu|io|co|uk|fr|es|it|nl|cz|sk|)"
        R"(shop|store|online|site|app|dev))");
    std::string a = tekst::lower(tekst::strip(adres));
    std::string lokalna = a.substr(0, a.find('@'));
    for (std::string_view t : TECHNICZNE)
        if (lokalna == t) return true;
    return DOMENA.fullmatch(lokalna).has_value();
}

namespace {
std::string domena_adresu(std::string_view adres) {
    std::string a = tekst::lower(adres);
    auto i = a.rfind('@');
    return i == std::string::npos ? a : a.substr(i + 1);
}
}  // namespace

bool prywatny(std::string_view adres) {
    std::string d = domena_adresu(adres);
    for (std::string_view w : bramka::PRYWATNE)
        if (tekst::zaczyna(d, w) || d == tekst::rstrip(w, ".")) return true;
    return false;
}

bool serwis_rezerwacji(std::string_view adres) {
    return zrodla::wspolna(domena_adresu(adres)) && !prywatny(adres);
}

}  // namespace pelta::kanaly
