#pragma once
// The panel's company list and company card: the list filter, the reading of a company's site
// addresses, the once-per-run repair of missing contacts, the reason for a missing contact, the
// label of a contact's source, the list rows and the two routes.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "pelta/baza.hpp"
#include "pelta/serwer/obsluga.hpp"
#include "pelta/tekst.hpp"

namespace pelta::serwer {

// Query parameters of a list request: the first non-empty value of each.
using ParametryListy = std::map<std::string, std::string>;

// The most characters of the list's search text q: four-byte characters and the two "%" around
// it stay well under the data base engine's 50,000-byte limit on a LIKE pattern.
inline constexpr std::size_t MAKS_SZUKANIA = 1000;

// The condition over firmy (it begins " WHERE 1=1") for p's status, q and kontakt, with the
// values of its "?" markers in order. The search text is always bound, never part of the SQL.
// A q longer than MAKS_SZUKANIA is refused naming the field (ValueError).
std::pair<std::string, baza::Parametry> _filtr_firm(const ParametryListy& p);
// The addresses of a.emaile that count as the company's general mailboxes, best first: at the
// company's domain dom, free mail, or (for profiles writing to institutions) a functional name
// of icp.skrzynki_funkcyjne at another domain; platform mailboxes dropped. Never throws.
std::vector<std::string> adresy_ogolne(const json& u, const std::string& dom, const json& a);
// Once per run and profile pid (B its store, u its settings): companies whose stored analysis
// found mailboxes but which have no e-mail contact get the best general address as a contact,
// and their contact status and channel record are computed again. The number of companies given
// a contact; 0 at once when the profile was already repaired. Data-store errors reach the
// caller, and the profile stays marked as repaired.
std::int64_t napraw_kontakty_ze_stron(const std::string& pid, baza::Baza& B, const json& u);
// For tests: forgets which profiles were repaired.
void _zapomnij_naprawione();
// The translated reason why the company (a row with domena and adres_niepewny) has no contact,
// from its site analysis an and channel record kn (null when none).
std::string powod_braku_kontaktu(const json& f, const json& an, const json& kn);
// Where a contact was found, from its zrodlo_url and the company's domena (texts or null): the
// translated "mapa firm", "rejestr firm" or "strona firmy", else the address's host; a text
// that is no web address unchanged; null when url is empty.
json zrodlo_kontaktu(const json& url, const json& domena_firmy);
// Profile pid's company rows for the filter of p, scored first, paged by limit and
// offset when limit is given. Runs the contact repair first and stores refreshed channel
// records of an old version. A damaged stored analysis or channel record counts as none.
// ValueError when limit or offset is not a whole number.
std::vector<json> lista_firm(const std::string& pid, const ParametryListy& p);
// The whole number of query parameter k, brak when absent; ValueError when it is no number.
long long liczba_parametru(const ParametryListy& p, const char* k, long long brak);
// Query parameter k held to lo..hi (a whole number of any size takes the bound on its side), lo
// when absent; ValueError when it is no whole number.
long long liczba_parametru_w(const ParametryListy& p, const char* k, long long lo, long long hi);

// GET /api/firmy: the rows, or with limit the page {firmy, razem, wszystkich, z_kontaktem,
// bez_kontaktu}.
Odpowiedz firmy_lista(const Zapytanie& z);
// GET /api/firma/<n>: the company card with its justification sentences and a channel record
// computed now; ValueError "Nie ma takiej firmy" for an unknown id.
Odpowiedz firma_karta(const Zapytanie& z);

}  // namespace pelta::serwer
