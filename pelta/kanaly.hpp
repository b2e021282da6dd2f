#pragma once
// Contact channels: for one company, which of e-mail, paper letter and phone may be used, on
// which legal basis, to which addresses and why not; the record is stored in firmy.kanaly and
// read back per company or inside SQL statements over firmy.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pelta/tekst.hpp"

namespace pelta::baza {
class Baza;
}

namespace pelta::kanaly {

inline constexpr int WERSJA_KANALOW = 6;

// --- mailbox kinds ---------------------------------------------------------------------------

// True for a technical or functional mailbox that never takes a sales message: its local part
// (trimmed, lower case, before the first "@") is one of the fixed technical names, or has the
// shape of a domain name with a common ending. Never throws.
bool techniczny(std::string_view adres);
// True for a mailbox at a free-mail provider (the domain after the last "@" of the lower-cased
// text, or the whole text).
bool prywatny(std::string_view adres);
// True for a mailbox at a shared booking or catalogue platform that is not free mail.
bool serwis_rezerwacji(std::string_view adres);
// True when the mailbox domain (after the last "@", lower case) is dom (lower case) or one of its
// subdomains; false for an empty dom.
bool _w_domenie(std::string_view adres, std::string_view dom);

// --- e-mail channel --------------------------------------------------------------------------

// Basis key to its dictionary label; none for an unknown key.
std::optional<std::string> etykieta_podstawy(std::string_view podstawa);
// "PL", "DE", "FR" or "inny" from the country text, else the domains, else the mail language.
std::string kraj_firmy(const json& firma, const json& kontakty, const json& analiza, const json& u);
// Candidate addresses: contact mailboxes, then the invitation's, trimmed, lower case, with "@",
// without repeats and never technical.
json _adresy_email(const json& firma, const json& kontakty, const json& analiza);
// The e-mail sub-record; a closed one still carries its working fields _adresy and _sprzeciw.
json _email(const json& firma, const json& kontakty, const json& analiza, const json& u,
            const std::string& kraj);

// --- letter and phone channels ---------------------------------------------------------------

// A full postal address: street with a house number, a postal code, then a town.
bool adres_pocztowy_ok(std::string_view adres);
// Whether the address names the searched region (its name key, 3 characters or more).
bool _w_miescie(std::string_view adres, std::string_view region);
json _list(const json& firma, const json& analiza, std::string_view region = "");
// Polish numbers in one notation ("510 100 517", "22 844 59 39"), others as written, "; "
// between numbers.
std::string telefon_ladny(std::string_view tel);
json _telefon(const json& firma, const std::string& kraj);

// --- the record ------------------------------------------------------------------------------

// The channel record of one company row (a copy is worked on), its contact rows, site analysis
// record (null as empty) and settings. Pure: reads no data store.
json kanaly(const json& firma, const json& kontakty, const json& analiza, const json& u);
// The record from the current data store, or none when the company does not exist. It reads
// the company's row and contacts, never its queue items.
std::optional<json> dla_firmy(baza::Baza& b, const json& u, std::int64_t fid);
// The record of a company card already read (Baza::firma; its queue items are not needed).
json dla_karty(baza::Baza& b, const json& u, const json& karta);
// Computes and stores the record under the company's lock, so two refreshes of one company
// never leave an older computation stored; none (nothing written) for an unknown company.
// The caller must not hold the data store's statement lock.
std::optional<json> odswiez(baza::Baza& b, const json& u, std::int64_t fid);
// odswiez for every company; the count. Stops at the first failure, which reaches the caller.
std::int64_t odswiez_wszystkie(baza::Baza& b, const json& u);

// --- queries over stored records -------------------------------------------------------------

// Whether a stored e-mail sub-record counts as an available channel (null is not).
bool email_dostepny(const json& e);
// 0/1 SQL expressions over a row of firmy (unaliased); built on each call, so they follow the
// consent-warning switch. They read the company's row of flagi_kanalow, which holds what they
// need of the stored record and of the contacts, so a count over every company parses no JSON.
// Given the alias of that row joined to the statement (LEFT JOIN flagi_kanalow f ON f.firma_id =
// firmy.id), they read it instead of looking it up, once per company for all three.
std::string sql_email_dostepny(std::string_view flagi = {});
std::string sql_adres_do_listu(std::string_view flagi = {});
std::string sql_z_kontaktem(std::string_view flagi = {});
// The script that makes flagi_kanalow, the triggers that keep it in step with every write of
// firmy and kontakty, and fills it for companies stored before it existed. Idempotent; the
// caller runs it in one transaction.
std::string sql_flagi_kanalow();

}  // namespace pelta::kanaly
