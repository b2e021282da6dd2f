/*
 * Runs the mailbox test first and stores its time afterwards, so an exception from the test leaves
 * the earlier mark as it was.
 */
#include "pelta/serwer/skrzynka.hpp"

#include "pelta/baza.hpp"
#include "pelta/i18n.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wysylka.hpp"

namespace pelta::serwer {

Odpowiedz smtp_test(const Zapytanie& z) {
    std::string opis = wysylka::test_polaczenia(ustawienia::wczytaj(z.profil));
    ustawienia::zapisz({{"nadawca", {{"smtp_sprawdzono", baza::teraz()}}}}, z.profil);
    return json_odpowiedz({{"ok", true}, {"opis", i18n::tl_zapisany(opis)}});
}

}  // namespace pelta::serwer
