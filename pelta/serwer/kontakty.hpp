#pragma once
// Whom a message goes to and how a company is named and explained in the panel: the addressee
// choice, the sentences behind the lead score, the industry label, the trade and owner names and
// the card warning. Plain functions over their arguments; only nazwa_wyswietlana reads the store.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pelta/baza.hpp"
#include "pelta/i18n.hpp"
#include "pelta/serwer/obsluga.hpp"
#include "pelta/tekst.hpp"

namespace pelta::serwer {

// --- analysis step and contact predicates ----------------------------------------------------

// Reads and scores the company's site and stores analysis, score, reasons, segment, status, the
// site's address, persons and general mailbox; refreshes the contact status and the channel
// record. A company rejected as outside the area gets only the out-of-area record. The status
// moves as the data store's table lets the analysis kto move the one the row holds (a user's
// decision, a draft or a sent mail stays); the analysis fields are stored in any case. Returns
// the stored record; failures reach the caller.
json _analizuj_firme(baza::Baza& B, const json& u, const json& f,
                     baza::Pisarz kto = baza::Pisarz::analiza_partii);
class Zadanie;
// The task record key counting the companies a batch left unanalysed because the name service
// held every lookup place (added up over the batches of one task), and the summary that says so.
inline constexpr const char* BEZ_ANALIZY = "bez_analizy";
inline constexpr const char* KOMUNIKAT_BEZ_ANALIZY = i18n::N_(
    "Bez analizy zostało firm: {n}, bo serwer nazw (DNS) nie odpowiadał na czas; "
    "uruchom analizę jeszcze raz, by je dokończyć");
// The batch analysis: each company through _analizuj_firme in order, as the analysis kto; a
// failing company gets a journal line and, when it has no analysis yet, the failure placeholder.
// A company whose site could get no name lookup in time is left unanalysed and counted
// (BEZ_ANALIZY), the summary saying so.
void _analiza_partii(Zadanie& z, const std::string& pid, const std::vector<std::int64_t>& ids,
                     baza::Pisarz kto = baza::Pisarz::analiza_partii);
// Whether the address is the company's own site (no social profile, no shared platform).
bool wlasna_strona(const json& www);
// Whether the stored address can take a letter: street with a number and a postcode or town.
bool adres_pocztowy(const json& f);
// Whether the company has a contact with an e-mail.
bool ma_email(baza::Baza& B, std::int64_t fid);
// No e-mail contact, no own site and no usable postal address.
bool brak_kontaktu(baza::Baza& B, const json& f);
// Keeps the status "brak_kontaktu" in step with brak_kontaktu (only from or to "analizowana",
// judged on the status the row holds when it is written).
void _status_kontaktu(baza::Baza& B, std::int64_t fid);
// Stores a site mailbox as the company's general contact, checked on dzien; the source is
// zrodlo when it is set, else the company site www. An equal stored contact stays.
void dopisz_adres_ogolny(baza::Baza& B, std::int64_t fid, const json& email, const json& zrodlo,
                         const json& www, const std::string& dzien);

// Analysed, not yet searched, without an own site and without an e-mail contact.
bool kandydat_kontaktu(baza::Baza& B, const json& f);
// The one model search for the company's site and mailbox; records kontakt_ai, takes a found
// site, stores an accepted address. False when the search did not run or concerns another
// company, else whether the company now has an e-mail contact.
bool uzupelnij_kontakt(baza::Baza& B, const json& u, const json& f, std::string_view region = "");
// Writes wpis as the stored analysis's kontakt_ai entry, the rest of the record kept as stored.
void _zapisz_kontakt_ai(baza::Baza& B, std::int64_t fid, const json& wpis);

// --- addressee -------------------------------------------------------------------------------

// The best contact of f.kontakty (a pointer into the card) or null: a named person in a profile
// role with an e-mail, else any contact with an e-mail, else a named person; business mailboxes
// before free mail within each test, card order otherwise.
const json* wybierz_kontakt(const json& f, const json& u);
// The answers point into f, so f must outlive them: a temporary card is refused.
const json* wybierz_kontakt(json&&, const json&) = delete;
// (contact or null, e-mail) of a mail; a chosen contact is kept with its own address, or with
// the first address of the card when it has none; without a choice an address with a legal basis
// (a key of dozwolone) is preferred.
std::pair<const json*, std::string> wybierz_adres(const json& f, const json& u,
                                                  const json& dozwolone,
                                                  std::optional<std::int64_t> kontakt_id = {});
std::pair<const json*, std::string> wybierz_adres(json&&, const json&, const json&,
                                                  std::optional<std::int64_t> = {}) = delete;
// True only when the research said explicitly that the found site is another company's.
bool niepotwierdzona(const json& f);

// --- justification sentences -----------------------------------------------------------------

// Stored reasons as sentences in the panel language, first seen order, without repeats;
// bez_branzy leaves out the industry reasons.
json uzasadnienie_ludzkie(const json& lista, bool bez_branzy = false);
// The stored reasons of f.uzasadnienie (JSON text or a list); empty when missing or unreadable.
json _lista_uzasadnienia(const json& f);
// The sentences of one company; adres_ogolny drops the claim of a personal mailbox.
json _tl_uzasadnienie(const json& f, bool bez_branzy = false, bool adres_ogolny = false);
// The sentence about the site words that match the client's industries.
std::string _zdanie_slow(const json& slowa);
// A research record with its powod translated (a new record), or r itself.
json _tl_research(const json& r);

// --- industry --------------------------------------------------------------------------------

// The industry name from the main type code (profile industries first, then the catalogue), else
// from catalogue word stems in the company name and page title (when f is given); none otherwise.
std::optional<std::string> nazwa_branzy(const json& typy, const json& u = nullptr,
                                        const json& f = nullptr);
// "Hydraulik, Elektryk" from the first "sygnały trafności" reason; none when there is none.
std::optional<std::string> branza_ze_slow(const json& lista);
// Lower-case folded text of a-z and 0-9 only.
std::string _bez_znakow(const json& t);

// --- display names ---------------------------------------------------------------------------

// {handlowa, wlasciciel} of a company card; both null when no rule is reliable.
json nazwy_firmy(const json& f);
// The same for a row whose analiza may still be JSON text.
json nazwy_wiersza(const json& r);
// Sets handlowa and wlasciciel of cel from nazwy_wiersza(r).
void dopisz_nazwy(json& cel, const json& r);
// The trade name, else the register name; none for an unknown company.
std::optional<std::string> nazwa_wyswietlana(baza::Baza& B, std::int64_t fid);
// The card warning in the panel language, or none.
std::optional<std::string> ostrzezenie_firmy(const json& f);

// --- queue items -----------------------------------------------------------------------------

// The queue statuses that count as a company's open item.
inline constexpr std::array<const char*, 6> AKTYWNE = {
    "do_akceptacji", "zaplanowany", "wyslany", "wyslany_test", "do_druku", "wydrukowany"};
// The markers of AKTYWNE for an IN list; the statuses are appended to a in the same order.
std::string znaczniki_aktywnych(baza::Parametry& a);
// Makes the open-item lookup and the insert of a new item one step, for every profile.
std::mutex& _TRESC_BLOKADA();
// The id of the company's newest open item, or none.
std::optional<std::int64_t> _aktywna_pozycja(baza::Baza& B, std::int64_t fid);
// Marks the company for another model attempt when the label is the retry template's.
void _oznacz_ponowienie(baza::Baza& B, std::int64_t fid, std::string_view autor);
// What a creation call gives back: the item's id, whether this call inserted that row (false
// for a company's open item returned instead and for a text written anew), so that only new rows
// are counted, and whether a text written anew for a given item replaced the item's text.
struct Pozycja {
    std::int64_t id = 0;
    bool nowa = false;
    bool przepisana = false;
    bool operator==(const Pozycja&) const = default;
};
// A mail queue item for the company, made by the writer kto: the new item, the open item
// (tylko_dopuszczalny only) or did (its text written anew for the item's own addressee, only
// while its subject, text and address are as found). The company's status becomes "draft" as the
// data store's table lets kto move it. ValueError for no contact, a company kto makes no item for
// (excluded, or rejected), checked before the text is written and again in the insert, or, with
// tylko_dopuszczalny, an address the gateway refuses.
Pozycja nowy_draft(std::string_view pid, std::int64_t fid,
                   std::optional<std::int64_t> kontakt_id = {}, bool tylko_dopuszczalny = false,
                   std::optional<std::int64_t> did = {},
                   baza::Pisarz kto = baza::Pisarz::pozycja_karty);
// A paper-letter queue item by kto; the open item when the company has one. ValueError when the
// letter channel is not usable or kto makes no item for the company, as for nowy_draft.
Pozycja nowy_list(std::string_view pid, std::int64_t fid,
                  std::optional<std::int64_t> kontakt_id = {}, std::optional<std::int64_t> did = {},
                  baza::Pisarz kto = baza::Pisarz::pozycja_karty);

// The journal text of a company whose item the creation refused with the text odmowa (a
// ValueError's, in the language of the thread that raised it): the refusal in Polish after the
// company's name and ": ", or alone when it already begins so.
std::string linia_odmowy(const std::string& nazwa, std::string_view odmowa);

// --- bulk messages ---------------------------------------------------------------------------

// The most companies one bulk request may name.
inline constexpr std::size_t MAKS_ZAZNACZONYCH = 100;
// Stores the Polish fragments under opis_tl and their display form under opis.
void ustaw_opis(Zadanie& z, const std::vector<std::string>& fragmenty);
// "{n} mail/maile/maili" and "{n} wiadomość/wiadomości", Polish, for stored texts.
std::string maili_pl(long long n);
std::string wiadomosci_pl(long long n);
// The "maile" task body: a mail, else a letter, for each company without an open item;
// refusals are counted as skipped, any other failure ends the task.
void _drafty_zbiorczo(Zadanie& z, const std::string& pid, const std::vector<std::int64_t>& ids);

// POST /api/analizuj {ids}: the batch analysis of the ids, or of every company without one.
Odpowiedz analizuj(const Zapytanie& z);
// POST /api/firmy/drafty {ids}: starts the bulk task; {"zadanie", "liczba"}.
Odpowiedz firmy_drafty(const Zapytanie& z);
// POST /api/firma/<id>/draft {kontakt_id}: one mail item; {"draft": id}.
Odpowiedz firma_draft(const Zapytanie& z);

}  // namespace pelta::serwer
