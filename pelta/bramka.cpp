#include "pelta/bramka.hpp"

namespace pelta::bramka {

const char* const PRYWATNE[30] = {
    "gmail.com",   "googlemail.com", "wp.pl",      "o2.pl",      "onet.pl",    "onet.eu",
    "op.pl",       "poczta.onet.pl", "interia.pl", "interia.eu", "poczta.fm",  "tlen.pl",
    "gazeta.pl",   "vp.pl",          "go2.pl",     "yahoo.",     "outlook.",   "hotmail.",
    "live.",       "msn.com",        "icloud.com", "me.com",     "aol.com",    "gmx.",
    "web.de",      "t-online.de",    "proton.me",  "protonmail.com", "yandex.", "mail.ru",
};

}  // namespace pelta::bramka
