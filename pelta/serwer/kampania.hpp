#pragma once
// The one-click campaign: its search over the profile's industries, the analysis of the new
// companies, the candidate order with its caps, the contact search, the research and queue items,
// and the closing summary of the task record. The compliance gateway's address rules and channel
// record reach the candidate choice as the two calls of Bramka, so the same code serves the
// campaign, the bulk drafts and the worker.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelta/baza.hpp"
#include "pelta/serwer/obsluga.hpp"
#include "pelta/tekst.hpp"

namespace pelta::serwer {

class Zadanie;

// The gateway calls the candidate choice needs.
struct Bramka {
    // The descriptions of the failed address rules for (email, B, u, company name, company id);
    // empty passes.
    std::function<std::vector<std::string>(const std::string&, baza::Baza&, const json&,
                                           const std::string&, std::int64_t)>
        adres_dopuszczalny;
    // The channel record of a company computed now, or none when the id names no company.
    std::function<std::optional<json>(baza::Baza&, const json&, std::int64_t)> dla_firmy;
};

// True when some contact e-mail of the company passes the address rules (asked in card order,
// stopping at the first pass); false for an unknown company or one with no e-mail contact, whose
// rules are then not asked. Errors reach the caller.
bool mail_mozliwy(baza::Baza& B, const json& u, std::int64_t fid, const Bramka& g);
// "mail", "list" (only when listy_wl and the letter channel is usable), or none.
std::optional<std::string> rodzaj_pozycji(baza::Baza& B, const json& u, std::int64_t fid,
                                          bool listy_wl, const Bramka& g);
// The ids of the rows of sql (rows {id, typy, ocena}, best first): the current search first,
// then companies with a contact, then the higher score (absent as 0); within a run of equal
// standing and stored score the industries take turns. Three statements at most.
std::vector<std::int64_t> kolejnosc_kandydatow(baza::Baza& B, std::string_view sql,
                                               const baza::Parametry& par = {});
// The ids of kand kept in order: at most maks_listow letters and maks_maili mails.
std::vector<std::int64_t> _pulap(const std::vector<std::int64_t>& kand,
                                 const std::map<std::int64_t, std::string>& rodzaje,
                                 long long maks_maili, long long maks_listow);

// --- the campaign task -----------------------------------------------------------------------

// Seconds between two map attempts for one industry.
inline constexpr double OSM_PRZERWA_BRANZY = 20;
// Seconds between two industries of a normal run.
inline constexpr double PRZERWA_BRANZ = 2;
extern const char* const KOMUNIKAT_MAPA_CZESCIOWO;
extern const char* const UWAGA_CEIDG;

// The task body "kampania" of profile pid for the request body p ({"ponow": "osm"} repeats only
// the map search). ValueError (translated) without a region or circle, or without industries,
// before anything is written; a model-quota stop ends it early with "limit" in the record.
void _kampania(Zadanie& z, const std::string& pid, const json& p);

// POST /api/kampania {ponow?}: starts the campaign; {"zadanie": id}.
Odpowiedz kampania(const Zapytanie& z);

}  // namespace pelta::serwer
