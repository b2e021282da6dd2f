#pragma once
// The enrichment pipeline's core: the stage of a company (firmy.wzbogacono), the step results,
// the worker's state in memory, the choice of the next company, the ordered message batches,
// the circle check of register companies and the settlement of register coverage. The worker
// thread owns the retry maps; request threads read the status entries as whole copies.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelta/baza.hpp"
#include "pelta/tekst.hpp"

namespace pelta::wzbogacanie {

// --- step results ----------------------------------------------------------------------------

inline constexpr std::string_view OK = "ok";
inline constexpr std::string_view POWTORZ = "powtorz";
inline constexpr std::string_view CZEKA = "czeka";
inline constexpr std::string_view DO_PONOWIENIA = "do_ponowienia";
// What a step answers when the profile has nothing left to do.
inline constexpr std::string_view BRAK = "brak";
// What the message step answers when it parked the company in stage "czeka" itself (the ordered
// batch was used up during the step); the dispatcher then leaves the stage as it is.
inline constexpr std::string_view ZAPARKOWANA = "zaparkowana";

// --- constants -------------------------------------------------------------------------------

inline constexpr int MAKS_PROB_KONTAKTU = 3;
inline constexpr int MAKS_PROB_TRESCI = 3;
inline constexpr double PRZERWA_PONOWIENIA = 90.0;
// Added again for a point that only stands for the centre of the company's town.
inline constexpr double TOLERANCJA_MIEJSCOWOSCI_KM = 5;
// Added to every map circle's radius.
inline constexpr double MARGINES_KOLA_KM = 0.3;
// Worker pauses after a pass: some profile worked, nothing to do, something waits or failed.
inline constexpr double PRZERWA_PRACA = 1.0;
inline constexpr double PRZERWA_PUSTO = 15.0;
inline constexpr double PRZERWA_CZEKA = 60.0;
// Undated counters of table licznik: messages ordered and messages prepared.
inline constexpr std::string_view ZLECONO = "wiadomosci_zlecono";
inline constexpr std::string_view PRZYGOTOWANO = "wiadomosci_przygotowano";
inline constexpr long long DOMYSLNIE_WIADOMOSCI = 20;
// The largest batch one order takes (the smallest is 1).
inline constexpr long long MAKS_WIADOMOSCI = 500;
// Seconds after which a settlement entry is dropped, and between two attempts on one entry.
inline constexpr double TERMIN_ROZLICZENIA = 86400;
inline constexpr double PRZERWA_ROZLICZENIA = 600;
inline constexpr int MAKS_BLEDOW = 3;

// --- stages ----------------------------------------------------------------------------------

// Sets the company's stage with the current time; one statement.
void _ustaw(baza::Baza& B, std::int64_t fid, std::string_view etap);
// The current local time text of the data store.
std::string _teraz();
// SQL condition: companies in scope (neither rejected nor excluded).
const char* _w_zakresie();
// SQL condition: companies the worker still works on (stage neither "gotowe" nor "czeka").
const char* _otwarte();
// SQL condition: companies still waiting for the circle check (stage "do_geo" and in scope; one
// out of scope is never chosen, so never checked).
const char* _czeka_na_kolo();

// --- worker state in memory ------------------------------------------------------------------

// The panel's view of the worker in one profile: the waiting text (empty when none) and whether
// the worker has work there.
struct StanProfilu {
    std::string czeka;
    bool pracuje = false;
    bool operator==(const StanProfilu&) const = default;
};
// A copy of the profile's entry; an empty one when the profile has none. Any thread.
StanProfilu stan(std::string_view pid);
// Replaces the whole entry, or one of its fields, creating the entry when missing. Any thread.
void ustaw_stan(std::string_view pid, StanProfilu s);
void ustaw_czeka(std::string_view pid, std::string tekst);
void ustaw_pracuje(std::string_view pid, bool pracuje);
// The profile ids that have an entry, in id order.
std::vector<std::string> profile_ze_stanem();

// (profile id, company id)
using KluczFirmy = std::pair<std::string, std::int64_t>;
// Retry state of the worker, lost when the process ends.
struct Pamiec {
    // Companies set aside because model work must wait.
    std::map<std::string, std::set<std::int64_t>, std::less<>> ODLOZONE;
    // Epoch seconds before which the company is not chosen.
    std::map<KluczFirmy, double> PONOW_PO;
    // Failed contact searches, model text failures, failures of the company's steps.
    std::map<KluczFirmy, int> PROBY, PROBY_TRESCI, BLEDY;
};
std::mutex& _pamiec_blokada();
Pamiec& _pamiec();
// Runs f on the retry state under its lock (a leaf lock: f calls nothing that locks again).
template <class F>
decltype(auto) pamiec(F&& f) {
    std::lock_guard l(_pamiec_blokada());
    return f(_pamiec());
}
// For tests: forgets every status entry and all retry state, as a restart does.
void _zeruj();

// --- choice of the next company --------------------------------------------------------------

// The score threshold of the settings (odbiorcy.min_ocena, 40 when absent); ValueError when it
// is no whole number.
long long min_ocena(const json& u);
// The name under which industries take turns: the catalogue industry of the type codes, else the
// first type code trimmed and lower-cased, else "".
std::string klucz_branzy(const json& typy);
// From candidate rows {id, typy, grupa} ordered best first: the row of the best group whose
// industry has the fewest open queue items (the earlier row on a tie); none for no rows.
std::optional<std::int64_t> wybierz_rowno(baza::Baza& B, const baza::Wiersze& wiersze);
// The company to work on next, not among pomin; with pisz_od and a current search, analysed
// companies of that search with a contact at or above pisz_od come first. None when no company
// in scope is open.
std::optional<std::int64_t> nastepna(baza::Baza& B, const std::vector<std::int64_t>& pomin,
                                     std::optional<long long> pisz_od);
// Why model work must wait, in the panel language, or "" when it may go on.
std::string powod_czekania(const json& u, baza::Baza& B);
// Open in-scope companies at or above the threshold (or unscored) that still wait for the model
// contact search: no search record, no own site, no e-mail contact.
long long czekajacych_na_kontakt(const json& u, baza::Baza& B);

// --- message batches -------------------------------------------------------------------------

// The batch size of one order from the settings: 1..500, DOMYSLNIE_WIADOMOSCI when unreadable.
long long ile_wiadomosci(const json& u);
// Orders n more messages (counted from the larger of the ordered and prepared totals) and
// resumes parked companies. n must be a whole number (ValueError or TypeError, nothing written).
// Orders are serialised, so two at the same moment both count.
void zlec_porcje(baza::Baza& B, const json& n);
// Adds ile to the prepared counter in one statement.
void policzono(baza::Baza& B, long long ile = 1);
// Messages ordered but not prepared (0 or more), or none when nothing was ever ordered; the
// second form from the two counters as read.
std::optional<long long> zostalo(baza::Baza& B);
std::optional<long long> zostalo(std::optional<long long> zlecono, long long przygotowano);
// A profile with queue items but no counters counts them as ordered and prepared.
void inicjuj_zlecenie(baza::Baza& B);
// Parked companies ("czeka") go back to "analiza"; the number moved.
long long wznow(baza::Baza& B);
// Finished companies without an open item that the settings u now let get a message (analysed,
// a usable channel, letters counted only when on, a score at the threshold or above) go back to
// the message step ("kontakt"): earlier settings may have finished them without one. The
// number moved.
long long wznow_zakonczone(baza::Baza& B, const json& u);
// Parks the company in stage "czeka" while the ordered batch is used up, tested in the same
// statement, so an order placed meanwhile (which resumes parked companies) is never missed;
// whether it parked.
bool zaparkuj(baza::Baza& B, std::int64_t fid);
// Whether background enrichment works on the profile (research.wzbogacaj_w_tle, true when absent).
bool wlaczone(const json& u);

// --- circle check ----------------------------------------------------------------------------

// Key of a postal address in table geocache: the address prepared for geocoding, folded (lower
// case, no diacritics, non-word runs as one blank), white space collapsed and trimmed.
std::string _klucz_adresu(std::string_view adres);
// The point of a postal address: table geocache first (a stored miss is none), else geocoded and
// stored, a miss too. A geocoding error stores nothing and reaches the caller, as do data-store
// errors (baza::DatabaseError).
std::optional<std::pair<double, double>> punkt_z_geocache(baza::Baza& B, std::string_view adres);
// The stored reason when the point lies farther from the circle's centre than its radius plus
// the margins (geo "miejscowosc" widens them), none inside; kolo in the form of obszar_ok.
std::optional<std::string> poza_kolem(const json& kolo, double lat, double lon, const json& geo);
// Rejects the company card f when its point (stored, or its geocoded address) lies outside the
// circle of obszar_filtr plus the margins. A geocoding failure is journaled and leaves it in;
// text in obszar_filtr that is not JSON and data-store errors reach the caller.
void _geo(std::string_view pid, baza::Baza& B, const json& f);

// --- register coverage settlement -------------------------------------------------------------

// Reports the released settlement entries none of whose companies waits for the circle check,
// drops entries older than TERMIN_ROZLICZENIA and damaged ones; teraz in epoch seconds (the
// clock when none). The number of entries settled. Data-store errors reach the caller.
int rozlicz_ceidg(baza::Baza& B, std::optional<double> teraz = {});

}  // namespace pelta::wzbogacanie

// --- one step, the worker loop and the panel's numbers ----------------------------------------

namespace pelta::wzbogacanie {

// The contact step of a company card f at "analiza": OK (nothing to search, the search ran or
// failed for good), CZEKA (model work must wait) or POWTORZ (try again soon). A failing search
// is journaled and answers OK; other failures reach the caller.
std::string _kontakt(std::string_view pid, baza::Baza& B, const json& u, const json& f,
                     long long prog);
// The message step of f at "kontakt" or "do_ponowienia": OK, CZEKA (model work must wait,
// nothing written) or DO_PONOWIENIA (a template was written; retried after PRZERWA_PONOWIENIA).
// No new item is written once the ordered batch is used up; a retry then waits another pause.
// Failures from the research on are journaled and answer OK.
std::string _tresc(std::string_view pid, baza::Baza& B, const json& u, const json& f,
                   long long prog);
// Advances company fid of the profile by its stage: OK or POWTORZ; failures reach the caller.
std::string _krok_firmy(std::string_view pid, baza::Baza& B, const json& u, std::int64_t fid);
// One step for the profile: "ok", "powtorz", "czeka" or "brak". A company's failure is raised
// until its MAKS_BLEDOW-th, which sets it "gotowe" with a journal line and answers "ok".
std::string krok(std::string_view pid);

// One pass over all profiles, at most one step each; the pause to make in seconds. A profile
// whose step or settings fail counts as waiting and the others go on.
double pracuj_raz();
// The worker thread's body: passes and pauses for ever.
[[noreturn]] void petla();
// Starts the worker thread once per process and returns at once.
void uruchom();
// For tests: what the pass calls in place of krok (an empty function restores it).
void _ustaw_krok(std::function<std::string(std::string_view)> f);

// Company counts of the data store: razem, wzbogacono, z_emailem, z_adresem, z_trescia,
// z_kontaktem, and with a search number gotowe and czeka. A town counts company by company
// (u, when given, checks addresses without a channel record); else one query.
json statystyki(baza::Baza& B, std::optional<std::string> region = std::nullopt,
                const json& u = nullptr, std::optional<std::int64_t> szukanie = std::nullopt);
// The enrichment status of the profile for the panel (the batch counters initialised first);
// for an idle worker also bez_pracy, the code of why nothing is prepared, with the threshold.
json pasek(std::string_view pid, baza::Baza& B, const json& u);
// Companies waiting for the next ordered batch (of the current search when there is one).
long long _czeka_firm(baza::Baza& B);
// The summary of the town the profile writes to, or null when no company is in scope there.
json podsumowanie_miasta(baza::Baza& B, const json& u);

}  // namespace pelta::wzbogacanie
