#include "pelta/bramka.hpp"

#include <string>

#include "pelta/tekst.hpp"
#include "pelta/wyrazenia.hpp"

namespace pelta::bramka {

const char* const PRYWATNE[30] = {
    "gmail.com",   "googlemail.com", "wp.pl",      "o2.pl",      "onet.pl",    "onet.eu",
    "op.pl",       "poczta.onet.pl", "interia.pl", "interia.eu", "poczta.fm",  "tlen.pl",
    "gazeta.pl",   "vp.pl",          "go2.pl",     "yahoo.",     "outlook.",   "hotmail.",
    "live.",       "msn.com",        "icloud.com", "me.com",     "aol.com",    "gmx.",
    "web.de",      "t-online.de",    "proton.me",  "protonmail.com", "yandex.", "mail.ru",
};

const char* const TECHNICZNE[15] = {
    "abuse", "postmaster", "noreply", "no-reply", "webmaster", "hostmaster", "mailer-daemon", "security",
    "privacy", "iod",   "rodo",       "dpo",     "press",    "media",     "pr",
};

bool techniczny(std::string_view adres) {
    static const wyrazenia::Wzorzec DOMENA(
        R"((?:[a-z0-9-]+\.)+(?:com|net|org|info|biz|de|at|ch|pl|eu|io|co|uk|fr|es|it|nl|cz|sk|shop|store|online|site|app|dev))");
    std::string lokalna = tekst::lower(tekst::strip(adres.substr(0, adres.find('@'))));
    for (const char* t : TECHNICZNE)
        if (lokalna == t) return true;
    return DOMENA.fullmatch(lokalna).has_value();
}

}  // namespace pelta::bramka
