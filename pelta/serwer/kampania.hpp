#pragma once
// The campaign's choice of what to prepare for a company and how many items of each kind to
// keep. The compliance gateway's address rules and channel record reach these functions as the
// two calls of Bramka, so the same code serves the campaign, the bulk drafts and the worker.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pelta/baza.hpp"
#include "pelta/tekst.hpp"

namespace pelta::serwer {

// The gateway calls the candidate choice needs.
struct Bramka {
    // The descriptions of the failed address rules for (email, B, u, company name); empty passes.
    std::function<std::vector<std::string>(const std::string&, baza::Baza&, const json&,
                                           const std::string&)>
        adres_dopuszczalny;
    // The channel record of a company computed now, or none when the id names no company.
    std::function<std::optional<json>(baza::Baza&, const json&, std::int64_t)> dla_firmy;
};

// True when some contact e-mail of the company passes the address rules (asked in card order,
// stopping at the first pass); false for an unknown company. Errors reach the caller.
bool mail_mozliwy(baza::Baza& B, const json& u, std::int64_t fid, const Bramka& g);
// "mail", "list" (only when listy_wl and the letter channel is usable), or none.
std::optional<std::string> rodzaj_pozycji(baza::Baza& B, const json& u, std::int64_t fid,
                                          bool listy_wl, const Bramka& g);
// The ids of kand kept in order: at most maks_listow letters and maks_maili mails.
std::vector<std::int64_t> _pulap(const std::vector<std::int64_t>& kand,
                                 const std::map<std::int64_t, std::string>& rodzaje,
                                 long long maks_maili, long long maks_listow);

}  // namespace pelta::serwer
