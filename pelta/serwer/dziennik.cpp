#include "pelta/serwer/dziennik.hpp"

#include "pelta/baza.hpp"
#include "pelta/i18n.hpp"

namespace pelta::serwer {

Odpowiedz dziennik(const Zapytanie& z) {
    json wpisy = json::array();
    for (auto& w : baza::baza(z.profil).q("SELECT * FROM dziennik ORDER BY id DESC LIMIT 200")) {
        // A plain stored line, and a task's state before its description, are read back
        // through the dictionary's patterns.
        w["opis"] = i18n::tl_zapisany(i18n::rozwin_zapis(w["opis"]));
        wpisy.push_back(std::move(w));
    }
    return json_odpowiedz(std::move(wpisy));
}

}  // namespace pelta::serwer
