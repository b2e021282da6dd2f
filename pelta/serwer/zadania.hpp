#pragma once
// Background tasks of the panel: the task registry and its runner (one heavy task per profile,
// one thread per task), the company search with the register merged into the map companies,
// the customer-list import, the region and circle checks the searches apply, and two small
// look-ups of the approval queue.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pelta/baza.hpp"
#include "pelta/serwer/obsluga.hpp"
#include "pelta/tekst.hpp"

namespace pelta::serwer {

// --- task registry and runner ----------------------------------------------------------------

// Every task type the panel starts; a heavy task waits for no other: it is refused while a
// heavy task of the same profile runs.
inline constexpr std::array<std::string_view, 6> CIEZKIE = {"analiza", "import", "kampania",
                                                            "lista",   "maile",  "szukaj"};
// Finished records the registry keeps after a start.
inline constexpr std::size_t ZACHOWANE_ZAKONCZONE = 20;

// One task record. The task's own thread writes it while request threads read it; each access
// takes the record's lock, so readers get whole snapshots and never a half-written record.
class Zadanie {
  public:
    Zadanie(std::string id, std::string typ, std::string profil, std::string start);
    Zadanie(const Zadanie&) = delete;
    Zadanie& operator=(const Zadanie&) = delete;

    const std::string& id() const noexcept { return id_; }
    const std::string& typ() const noexcept { return typ_; }
    const std::string& profil() const noexcept { return profil_; }

    // A copy of the whole record: id, typ, stan, postep, z, opis, start, profil and the keys
    // the body added, in that order.
    json migawka() const;
    // One key (null when absent).
    json pole(std::string_view klucz) const;
    // Sets the keys of zmiany (an object) in one step. A new opis without opis_tl drops the
    // record's opis_tl, which described the earlier opis.
    void ustaw(const json& zmiany);
    void ustaw(const std::string& klucz, json wartosc);
    void opis(std::string tekst) { ustaw("opis", json(std::move(tekst))); }
    bool trwa() const;

  private:
    mutable std::mutex m_;
    json rekord_;
    const std::string id_, typ_, profil_;
};

// A task body: the record and the profile id; further arguments are bound by the caller.
using CialoZadania = std::function<void(Zadanie& z, const std::string& pid)>;

// Starts a task of type typ for profile pid (the profile of the request that starts it) and
// returns its id (8 hexadecimal characters) once its thread runs; the body works on pid however
// the active profile changes. ValueError (translated) when the task is heavy and a heavy task of
// that profile runs; nothing is registered or pruned then.
std::string zadanie(const std::string& pid, std::string_view typ, CialoZadania cialo);
// Copies of every registered record, in registration order.
std::vector<json> zadania();
// The record of a registered task, or none.
std::shared_ptr<Zadanie> _zadanie(std::string_view id);
// For tests: blocks until the task's thread has written its journal line (at once for an
// unknown id), and empties the registry.
void _czekaj_na_koniec(std::string_view id);
void _wyczysc_zadania();

// The start line of heavy task z in its profile's journal, with the number of items it takes on
// when it knows it; read back at start-up. Other task types write none.
void zapisz_poczatek(Zadanie& z, std::optional<long long> n = std::nullopt);
// Start-up: each heavy task whose start line has no later closing line of its type ("gotowe: "
// or "błąd: ") was cut short by the end of the process; it gets its closing "błąd: " line
// naming what was cut, how much was done and how to finish it. A second run adds nothing.
void zamknij_przerwane_zadania();

// The stored form of a failed task's description: "Kind: text" with every secret of the
// profile's settings u (service keys) and every query of a web address taken out.
std::string opis_bledu_zadania(const std::exception& e, const json& u = nullptr);
// The same cleaning for any text bound for the journal or a task record.
std::string bez_sekretow(std::string_view tekst, const json& u = nullptr);
// "Kind: text" of a failure for a journal line: the text (one of our sentences in whatever
// panel language the thread used) in Polish, then cut to its first znakow code points.
std::string opis_bledu_po_polsku(const std::exception& e, std::size_t znakow);
// The journal line of a Places search for the query nazwa that failed with e: the query as it
// is and the failure's text in Polish, as stored fragments.
std::string linia_places(const std::string& nazwa, const std::exception& e);

// --- queue look-ups --------------------------------------------------------------------------

// The name of company fid, or none when no company has that id.
std::optional<json> nazwa_firmy(baza::Baza& B, const json& fid);
// The contact row of queue item d (its kontakt_id), or a new empty object.
json kontakt_draftu(baza::Baza& B, const json& d);

// --- the batch analysis hand-over ------------------------------------------------------------

// Analyses the companies ids of profile pid inside task z, as the analysis kto (the search and
// the import hand their new ids here); the analysis loop itself lives with the site analysis.
void _analizuj(Zadanie& z, const std::string& pid, const std::vector<std::int64_t>& ids,
               baza::Pisarz kto = baza::Pisarz::analiza_partii);
// For tests: what _analizuj does instead (an empty function restores it).
void _ustaw_analize(
    std::function<void(Zadanie&, const std::string&, const std::vector<std::int64_t>&)> f);

// --- region and circle checks ----------------------------------------------------------------

inline constexpr int LIMIT_GEO_ADRESOW = 40;
inline constexpr long long MALE_MIASTO = 50000;
inline constexpr double MALE_MIASTO_KM = 3;

// Whether the profile (settings u) may use the business register: its switch is on and it
// addresses Poland.
bool _ceidg_wlaczone(const json& u);
// The town at the centre of a map circle, or none (a bad circle or a failed lookup included).
std::optional<std::string> miasto_z_obszaru(const json& obszar);
// Stores the map-point town and the uncertain-address reason of the companies ids (at most
// LIMIT_GEO_ADRESOW reverse lookups); returns how many got a reason. Store errors propagate.
int sprawdz_adresy(baza::Baza& B, const std::vector<std::int64_t>& ids,
                   std::string_view region = "", const json& obszar = nullptr);
// Marks records outside the circle kolo (poza_obszarem) or still without a point (do_geo).
void _oznacz_kolo(json& firmy, const json& kolo);
// Whether the circle covers the whole of a small town; false when the population is unknown.
bool _kolo_obejmuje_miasto(std::string_view miasto, const json& kolo);
// The ids without the companies waiting for geocoding, in their order.
std::vector<std::int64_t> bez_czekajacych_na_geo(baza::Baza& B,
                                                 const std::vector<std::int64_t>& ids);
// Stores this month's register company counters from the state's limit_firm and
// pozostalo_firm (nothing when either is missing); ValueError when one is no number.
void _zapisz_licznik_ceidg(baza::Baza& B, const json& stan);
// For tests: forgets the population cache.
void _zapomnij_ludnosc();

// --- register search merged with map companies -----------------------------------------------

inline constexpr long KOLO_MAKS_KAMPANII = 20000;
extern const char* const KOMUNIKAT_LIMIT_FIRM;

struct OpcjeCeidg {
    long maks = 150;
    bool tylko = false;  // register-only: used whatever the switch says, errors raised
    json obszar;
    json filtry;  // mapping of filter names to values
    long szczegoly = 40;
    json kody;  // activity codes; derived from the words when empty
    std::optional<long> limit;
    json* stan = nullptr;  // the caller's register search state
    std::function<void(const std::string&)> opis;
    std::function<void()> przy_czesci;
    long kolo_maks = 0;  // 0: KOLO_MAKS_KAMPANII
    json szukanie;
};

// Register companies for the words merged into inne: the register records first, then the
// records of inne they do not duplicate. A register error ends the call with inne (journal
// line and state entry) unless o.tylko, which raises it after them.
json _z_ceidg(const json& u, baza::Baza& B, const json& region,
              const std::vector<std::string>& slowa, const json& inne, const OpcjeCeidg& o = {});

// --- task bodies and their routes ------------------------------------------------------------

// The parts of a query: split at each comma or semicolon and the white space after it.
std::vector<std::string> _czesci_zapytania(std::string_view zapytanie);
// Whether the profile has a map-places key and this month's allowance leaves room for a search.
bool _places_dostepne(const json& u, baza::Baza& B);
// The map places for fraza (at most maks) with the profile's key and mail language ("de" when
// none), each request counted in the store; errors propagate.
json _z_places(const json& u, baza::Baza& B, const std::string& fraza, long maks,
               const json& obszar);
// The company search of request p; errors end the task.
void _szukaj(Zadanie& z, const std::string& pid, const json& p);
// The customer-list import of the text: a journal line at its start with the number of rows,
// the new companies stored and analysed with the rows an interrupted earlier reading of the list
// left unanalysed ("nowa"); errors end the task.
void _import(Zadanie& z, const std::string& pid, const std::string& tekst);
// The stored company a customer-list record names (by its site's domain, else by its list
// source id), or none.
std::optional<std::int64_t> _firma_listy(baza::Baza& B, const json& rekord);

// POST /api/szukaj {search request}: {"zadanie": id}.
Odpowiedz szukaj(const Zapytanie& z);
// POST /api/import (a text, or {"csv": text}): {"zadanie": id}.
Odpowiedz importuj(const Zapytanie& z);

}  // namespace pelta::serwer
