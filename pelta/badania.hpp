#pragma once
// AI services built on search-grounded model answers: the research day counter, the web
// research of a company before its first message, the official web-site finder, the same-company
// checks and the contact search with strict acceptance of a found e-mail address. Everything
// runs in the caller's thread and keeps no state beyond the counter in the profile's store.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pelta/bledy.hpp"
#include "pelta/tekst.hpp"

namespace pelta::baza {
class Baza;
}

namespace pelta::badania {

inline constexpr std::size_t MIN_TEKST_STRONY = 800;

// --- day counter and JSON answers ----------------------------------------------------------

// Today's local date "YYYY-MM-DD".
std::string _klucz_dnia();
// Search-grounded requests counted today in the profile's store.
long long zuzyte_dzis(baza::Baza& B);
// Counts one request for today.
void _licz(baza::Baza& B);
// The JSON value of a model answer text (fences and prose around one object dropped);
// JSONDecodeError when none can be read.
json _json_z_tekstu(std::string_view t);
// One search-grounded request (two when the first answer holds no readable JSON), each counted
// once it came back; returns (value, sources). Model errors pass unchanged.
std::pair<json, json> _json_z_ponowieniem(const std::string& prompt, baza::Baza& B,
                                          bool lekki = false);

// --- research ------------------------------------------------------------------------------

// The research record of a company card f under settings u; never throws.
json zbadaj(const json& f, const json& u, baza::Baza& B);
json _zbadaj(const json& f, const json& u, baza::Baza& B);
// The text of any value cut to n code points at a sentence or word end ("…" when cut in a word).
std::string utnij(const json& tekst, std::size_t n);

// --- site finder and checks ----------------------------------------------------------------

// {www, nazwa, miasto} of the company's official site, or null when not allowed now or nothing
// certain was found. Only counter and block failures are thrown.
json znajdz_strone(const json& nazwa, const json& miasto, const json& u, baza::Baza& B);
// True when the answer d itself says so and its name and town do not contradict f's.
bool ta_sama_firma(const json& f, const json& d);
// Lower case, ł as l, ß as ss, diacritics dropped.
std::string _prosty(std::string_view t);
// True when the host name resolves to an address; false for any failure or a bad name.
bool _domena_istnieje(std::string_view dom);
// True when url's domain is among the search sources (by domain, subdomains either way, or in
// a source title).
bool _zrodlo_w_wynikach(std::string_view url, const json& zrodla);

// --- contact search ------------------------------------------------------------------------

// The profile's daily limit of paid searches (400 when missing or unreadable).
long long _limit_dzienny(const json& u);
// The research mode of the settings ("auto" when none).
std::string tryb(const json& u);
// True when a contact search may run now (mode, daily limit, AI block).
bool kontakt_mozliwy(const json& u, baza::Baza& B);
// The contact search record, or null when no search may run or the model request failed.
json znajdz_kontakt(const json& f, const json& u, baza::Baza& B, std::string_view region = "");

using CzyIstnieje = std::function<bool(std::string_view)>;
struct WynikEmaila {
    std::optional<std::string> email;  // accepted address, or none
    std::string zrodlo_albo_powod;     // source page when accepted, else the Polish reason
};
// Applies the acceptance rules to an e-mail candidate; never calls the model.
WynikEmaila sprawdz_email(const json& d, const json& zrodla, const json& www = nullptr,
                          const json& emaile_strony = nullptr,
                          const CzyIstnieje& istnieje = _domena_istnieje);

}  // namespace pelta::badania
