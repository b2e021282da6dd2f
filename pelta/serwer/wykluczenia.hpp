#pragma once
// The exclusion list of the active profile: entries made from a pasted list, their application
// to the stored companies, and the panel routes that read and change the list.
#include <cstdint>
#include <string_view>

#include "pelta/serwer/obsluga.hpp"

namespace pelta::baza {
class Baza;
}

namespace pelta::serwer {

// Entries of a pasted customer list (site domains unless shared platforms, mailboxes and their
// domains unless free mail, "nazwa:" keys) inserted with the reason; an entry already on the
// list keeps its reason and time. The number of new entries.
std::int64_t dodaj_wykluczenia(baza::Baza& b, std::string_view tekst, std::string_view powod);
// Every company neither sent to nor excluded that matches the list becomes "wykluczona" and its
// open queue items "odrzucony". The number of companies marked.
std::int64_t zastosuj_wykluczenia(baza::Baza& b);

// GET /api/wykluczenia: every entry, newest first.
Odpowiedz wykluczenia_lista(const Zapytanie& z);
// POST /api/wykluczenia {powod, tekst | wartosc}: {"ok", "dodano", "w_bazie"} for a list,
// {"ok", "w_bazie"} for one value; a list over 500,000 characters is refused unstored.
Odpowiedz wykluczenia_dodaj(const Zapytanie& z);
// POST /api/wykluczenia/usun {wartosc}: deletes the entry of exactly that value; {"ok": true}.
Odpowiedz wykluczenia_usun(const Zapytanie& z);

}  // namespace pelta::serwer
