#pragma once
// Compliance gateway: hard rules fixed in code that one mail or one paper letter must pass
// before it is approved or sent. Every check answers with an ordered list of rule results
// {regula, ok, opis, poziom[, na_zywo]}; there is no mode that skips them.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pelta/tekst.hpp"
#include "pelta/wyrazenia.hpp"

namespace pelta::baza {
class Baza;
}

namespace pelta::bramka {

// --- mailbox kinds ---------------------------------------------------------------------------

// The 30 free-mail providers in three shapes: 10 provider names ending with "." (that name
// under one top-level domain, or under co./com. and one more label), 1 bare provider name
// (its first label), 19 whole domains.
extern const char* const PRYWATNE[30];
// Whether a lower-case mail domain is a free-mail provider's, judged by whole labels: a whole
// domain must be equal; "name." matches name, name.tld, name.co.tld and name.com.tld; the bare
// name matches a domain whose first label it is. A subdomain in front never matches.
bool domena_prywatna(std::string_view dom);

// Valid address shape: ASCII local part, "@", two or more labels, the last 2 to 24 letters.
const wyrazenia::Wzorzec& EMAIL_OK();

// --- consent-warning switch ------------------------------------------------------------------

// Off: a mail without a legal basis gets no basis entry, and a closed e-mail channel with an
// address counts as available. Read at every call.
bool OSTRZEGAJ_O_ZGODZIE();
// For tests: turns the switch on or off. Never reachable from settings or routes.
void _ustaw_ostrzeganie(bool wlaczone);

// --- tables ----------------------------------------------------------------------------------

// Exclusion reason code to its dictionary label; none for an unknown code.
std::optional<std::string> etykieta_powodu(std::string_view powod);
// Legal-basis code to its dictionary label (the mail gateway's wording); none when unknown.
std::optional<std::string> opis_podstawy(std::string_view podstawa);

// --- rule results ----------------------------------------------------------------------------

inline constexpr std::string_view BLOKADA = "blokada";
inline constexpr std::string_view OSTRZEZENIE = "ostrzezenie";
inline constexpr std::string_view INFO = "info";

// The entry function of one check: appends a rule result to that check's own list.
using Dodaj = std::function<void(std::string_view regula, bool ok, const std::string& opis,
                                 std::string_view poziom)>;
// An entry function over `wyniki` that keeps the level.
Dodaj dodaj_do(json& wyniki);

// Test-mode relaxation: each entry of a live-only rule gets na_zywo true; a failed one becomes
// a passing "info" entry with the test-mode note appended. Changes the list in place.
json& _bez_regul_na_zywo(json& wyniki);
// True when every entry is ok (an empty list passes).
bool przechodzi(const json& wyniki);
// The opis of every "ostrzezenie" entry, in order.
std::vector<std::string> ostrzezenia(const json& wyniki);

// --- message text scan -----------------------------------------------------------------------

// The text as a reader sees it, in the order it is stored: line ends as LF, each code point as
// the writers draw it (tekst::rysunek: nothing, a blank; one drawn either way as nothing), NFKC,
// combining marks on ASCII letters and digits dropped, hidden schemes, dots and at signs written
// plainly.
std::string jawny(std::string_view tekst);
// Every reading of a text a reader may be shown: the stored order as jawny gives it, and where a
// line holds direction controls or right-to-left characters also the orders a renderer draws it
// in (at a left-to-right and at a first-strong paragraph level), each read as jawny reads; where
// the text holds a code point drawn either way (as nothing by one writer, as a blank by another,
// or unassigned) each of these again with those read as blanks; no two alike.
std::vector<std::string> odczyty(std::string_view tekst);
// Phone comparison key: at most 8 digits, a two-digit country code read as the trunk 0.
std::string _cyfry(std::string_view t);
// The phone pattern of the text scan as a pattern text (compiled without flags), which the
// message writer builds its own patterns around, and compiled.
inline constexpr const char* _TELEFON =
    R"((?<![\w.,])(?:(?:\+|00|0)\d[\d \t\-/()]{5,}\d|[1-9]\d{2}[ -]\d{3}[ -]\d{3})(?![.,]?\d))";
const wyrazenia::Wzorzec& TELEFON();
// The item of a text the scan could not read in full; the rule sets name it in words.
inline constexpr std::string_view NIECZYTELNA = "\u2026";
// Foreign e-mail addresses, link hosts, bare domains and phone numbers of the text, in any of
// its readings, sorted by code point, without duplicates; empty when nothing foreign is there. A
// link whose authority holds "\" or "@" is reported as written when the host a browser opens or
// a domain its authority shows is foreign. Bare domains have labels of any script; a domain is
// own in any of its spellings (as written, its IDNA ASCII and Unicode forms). A handle "@domain"
// counts as a bare domain, and so does a run whose letters outside ASCII, read by their
// confusable skeleton, make a domain. A phone number is read with dash and slash look-alikes
// between its digits as "-" and "/", and joins the digits of one script only; it is reported as
// written. A matcher failure (the match limit) adds the item NIECZYTELNA, so an unreadable text
// never passes as clean. `u` must hold the group "firma". odbiorca is the recipient's address
// (or mail domain) whose domain is own, or only the address itself at a free-mail provider; ""
// when nothing of the recipient is own. zrodlo is excused only where it stands as a whole link
// as the reading reads it, and only when it begins with "http".
std::vector<std::string> obce(std::string_view tresc, const json& u, std::string_view odbiorca,
                              std::string_view zrodlo = "");
// The foreign items of a part that names the recipient (a letter's address block, a mail's
// display name): as obce without a source page, with the recipient company's own domain, the
// host of its site and whatever its name names counting as own too. firma is the company card
// (nazwa, domena, www), empty for none.
std::vector<std::string> obce_odbiorcy(std::string_view tekst, const json& u,
                                       std::string_view odbiorca, const json& firma);

// --- sent-mail queries -----------------------------------------------------------------------

// The indexes on drafty of the day's count and of the letter rule set's look-up of a company's
// letters; run at every opening of a data store.
std::string sql_indeksy_draftow();
// The table domeny_draftow (every queue item's recipient domain and the texts after each of its
// dots), the triggers that keep it and the statement that fills it from drafty; run in one
// transaction when a data store lacks the table.
std::string sql_domeny_draftow();
// The day's count: one parameter, the day as YYYY-MM-DD; one row with n.
std::string _sql_liczby_dnia();
// The mails being sent now; one row with n.
std::string _sql_w_drodze();
// The mails being sent now and those gone out on the day (the parameter, as YYYY-MM-DD): what
// the sending guard holds against the daily cap; one row with n.
std::string _sql_w_drodze_i_dnia();
// The repeat-letter look-up: the company id, then the id to leave out.
std::string _sql_listow_firmy();
// The first-contact lookup over `form` domain forms, then the id to leave out.
std::string _sql_maili_do_domeny(std::size_t form);
// Ids (ascending) of the mails gone out to the lower-case domain dom (which holds no "@") or a
// subdomain of it, in any of its spellings, other than bez_id. Data-store errors reach the
// caller.
std::vector<std::int64_t> _maile_do_domeny(baza::Baza& b, std::string_view dom,
                                           std::int64_t bez_id);

// --- address rules ---------------------------------------------------------------------------

// The five address rules for a trimmed, lower-case address and its domain; each reports through
// dodaj. firma is the company name ("" for none), draft_id the item under test (none or 0 for an
// unsaved one), firma_id the company (none when unknown): the exclusion rule also fails for the
// name's list entry and for a company whose status is "wykluczona". Data-store errors reach the
// caller.
void _reguly_adresu(const std::string& email, const std::string& dom, const json& u, baza::Baza& b,
                    std::string_view firma, std::optional<std::int64_t> draft_id,
                    std::optional<std::int64_t> firma_id, const Dodaj& dodaj);
// Whether a word of the company name (its first six letters, umlauts also transliterated)
// shows in the local part.
bool _nazwa_firmy_w_adresie(std::string_view lokalna, std::string_view firma);
// Small-firm policy: a free-mail mailbox is a sole trader's ordinary contact. Always true.
bool _skrzynka_jdg(const json& u);
// Whether an address may take a sales mail at all: valid and not technical (free mail counts).
// Touches no data store.
bool adres_kontaktowy(std::string_view email, const json& u, std::string_view firma = "");
// The texts of the address rules that fail for the address, in rule order; empty when it passes.
// firma and firma_id as for _reguly_adresu.
std::vector<std::string> adres_dopuszczalny(std::string_view email, baza::Baza& b, const json& u,
                                            std::string_view firma = "",
                                            std::optional<std::int64_t> firma_id = std::nullopt);

// --- rule sets -------------------------------------------------------------------------------

// The gateway result of one mail queue item. kontakt may be empty; teraz is local ISO time
// ("YYYY-MM-DDTHH:MM:SS"), none meaning now; kanaly is the company's channel record, none when
// the company is gone (then no legal-basis entry); karta is the company card (nazwa, domena,
// www), whose domain, site and name count as own in the recipient's display name (firma standing
// for the name when the card has none). Settings are read directly and must be complete;
// data-store errors reach the caller.
json sprawdz(const json& draft, const json& kontakt, baza::Baza& b, const json& u,
             const std::optional<std::string>& teraz = std::nullopt, std::string_view firma = "",
             const std::optional<json>& kanaly = std::nullopt, const json& karta = json());
// The gateway result of one paper letter; every entry blocks. firma is the company card (a
// text stands for its name); its domain, site and name count as own in the address block and
// the recipient's name, not in the letter's text.
json sprawdz_list(const json& draft, const json& firma, baza::Baza& b, const json& u,
                  const std::optional<json>& kanaly = std::nullopt);

}  // namespace pelta::bramka
