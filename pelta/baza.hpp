#pragma once
// The company data store of one profile: its SQLite file "pelta.db" with the schema and the
// column additions, the three statement operations every subsystem sends its SQL through, the
// journal, exclusion matching, company insertion with de-duplication, the company card, the
// geocoding cache and the counters. One connection per file, shared by all threads; every
// statement of every profile runs under one process-wide lock.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelta/bledy.hpp"
#include "pelta/tekst.hpp"

struct sqlite3;

namespace pelta::baza {

// An error of the data base engine, with its extended result code. The kind names follow the
// engine's error classes, as task and journal texts show them.
class DatabaseError : public Blad {
  public:
    DatabaseError(const std::string& tekst, int kod) : Blad(tekst), kod_(kod) {}
    std::string_view rodzaj() const noexcept override { return "DatabaseError"; }
    int kod() const noexcept { return kod_; }

  private:
    int kod_;
};
// Busy, locked, read-only, I/O, full, cannot open, a plain SQL error (such as a column that
// already exists) and the other failures of operation.
PELTA_RODZINA_BLEDOW(OperationalError, DatabaseError);
// A constraint of the schema refused the change (a UNIQUE pair, a primary key).
PELTA_RODZINA_BLEDOW(IntegrityError, DatabaseError);

// The creation script (ten tables, four indexes) and the ordered column additions.
extern const char* const SCHEMAT;
extern const char* const MIGRACJE[25];

// Current local time "YYYY-MM-DDTHH:MM:SS", the fraction cut off.
std::string teraz();
// Today's local date "YYYY-MM-DD", the date part of teraz().
std::string dzis();
// Comparison key of a company name: lower case, legal-form words and punctuation dropped,
// single blanks; "" when fewer than 3 code points remain.
std::string nazwa_klucz(std::string_view nazwa);

// Values bound to the "?" markers, in order: null, integers, reals, texts (booleans as 0/1).
using Parametry = std::vector<json>;

// --- a company's status: one owner -----------------------------------------------------------

// Every writer of firmy.status: the user's status route and each piece of the program's work.
enum class Pisarz {
    trasa_statusu,            // POST /api/firma/<id>/status, the user's own decision
    analiza_importu,          // the search's and the import's new companies
    analiza_partii,           // the batch analysis the panel starts
    analiza_kampanii,         // the campaign's slices
    analiza_listy,            // the customer-named companies task
    analiza_wzbogacania,      // the worker's analysis step
    analiza_kontaktu,         // the contact search's analysis of a found site
    status_kontaktu,          // "brak_kontaktu" kept in step with the contact channels
    research_kampanii,        // the research's "closed" rejection: campaign,
    research_listy,           // customer-named companies task,
    research_wzbogacania,     // worker
    kolo,                     // outside the map circle (worker's check, a search's new record)
    pozycja_karty,            // queue item creation: the card's draft route,
    pozycja_zbiorcza,         // the bulk message task,
    pozycja_listy,            // the customer-named companies task,
    pozycja_kampanii,         // the campaign,
    pozycja_wzbogacania,      // the worker,
    przepisanie_wzbogacania,  // the worker's rewrite of a template item
    przepisanie_ai,           // the user's "Napisz z AI" on a template item
    wysylka_pojedyncza,       // a mail sent at single approval,
    wysylka_zbiorcza,         // at batch approval in test mode,
    wysylka_w_tle,            // by the background sender
    przebieg_listy,           // the exclusion list applied to the stored companies
};
// Every writer, in declaration order.
const std::vector<Pisarz>& pisarze();
// The writer's name for journals, test traces and the printed table.
std::string_view nazwa_pisarza(Pisarz kto);

// The states a status is judged in: the seven statuses, "odrzucona" told apart by who set it
// (the user; step 9 of an analysis; the research; the map circle). Any other stored text, or
// none, is outside them: only the status route changes such a row.
inline constexpr std::array<std::string_view, 10> STANY = {"nowa",
                                                           "analizowana",
                                                           "brak_kontaktu",
                                                           "draft",
                                                           "wyslana",
                                                           "odrzucona:uzytkownik",
                                                           "odrzucona:analiza",
                                                           "odrzucona:research",
                                                           "odrzucona:kolo",
                                                           "wykluczona"};
// The state of a stored status and its odrzucil column (a rejection with none counts as the
// user's); the stored text itself, "" for none, when outside STANY.
std::string stan_statusu(const json& status, const json& odrzucil);
// The state of a company row or card (its status and odrzucil).
std::string stan_firmy(const json& f);
// The statuses kto may give a company in state stan, in the table's order; empty when kto
// leaves it alone. The status route gives any value to any row, so it has no rows here.
const std::vector<std::string_view>& dozwolone(Pisarz kto, std::string_view stan);
// Whether kto refuses to make (or rewrite) a queue item for a company in state stan.
bool odmowa_pozycji(Pisarz kto, std::string_view stan);
// What odrzucil holds when kto sets "odrzucona": "uzytkownik", "analiza", "research", "kolo".
std::string_view odrzuca_jako(Pisarz kto);
// Columns written beside a status, each with its value: column names are constants of the code.
using Kolumny = std::vector<std::pair<std::string_view, json>>;
// The condition of an INSERT ... SELECT or an UPDATE of a queue item of company fid that holds
// unless the company's state, read in the same statement, makes kto refuse the item; its values
// are appended to a.
std::string warunek_pozycji(Pisarz kto, std::int64_t fid, Parametry& a);
// "?,?,?" for n values: the only SQL text built at run time, the values themselves bound.
std::string znaczniki(std::size_t n);
// Result rows: one object per row keyed by result column name (the first of equal names).
using Wiersze = std::vector<json>;

// An open connection, closed with sqlite3_close_v2 when dropped.
struct ZamykaczPolaczenia {
    void operator()(sqlite3* c) const noexcept;
};
using Polaczenie = std::unique_ptr<sqlite3, ZamykaczPolaczenia>;

// Opens the file at sciezka with the current schema: WAL, 30 s busy time-out, synchronous
// NORMAL, every column addition tried (only an existing column is skipped). Throws
// DatabaseError (or a filesystem error for the data folder); no connection is kept then.
Polaczenie polacz(const std::filesystem::path& sciezka);

// The process-wide statement lock. Not re-entrant: whoever holds it calls no operation of Baza.
std::mutex& _blokada();

class Baza {
  public:
    static constexpr const char* SZUKANIE = "szukanie_biezace";

    // Opens the file (see polacz); its errors reach the caller.
    explicit Baza(const std::filesystem::path& sciezka);
    ~Baza();
    Baza(const Baza&) = delete;
    Baza& operator=(const Baza&) = delete;

    // All rows of a query; commits nothing. Engine errors reach the caller unchanged.
    Wiersze q(std::string_view sql, const Parametry& a = {});
    // One statement, committed; the connection's last inserted row id.
    std::int64_t x(std::string_view sql, const Parametry& a = {});
    // One statement, committed; the number of rows it changed.
    std::int64_t zmien(std::string_view sql, const Parametry& a = {});
    // The integer column n of a query's first row; 0 when there is no row.
    std::int64_t ile(std::string_view sql, const Parametry& a = {});
    // A stamp of the stored data: equal stamps mean the same store with no row changed in
    // between, by this connection (every thread of the process) or by any other.
    std::array<std::int64_t, 3> stan_danych();
    // Appends one journal line with the current time stamp.
    void log(std::string_view typ, std::string_view opis);
    // The letters of an export: those of ids still "do_druku" become "wydrukowany" with one time
    // stamp, and the journal line (type "eksport", opis) is appended, in one transaction: both
    // are stored or neither. The number of letters marked; engine errors reach the caller with
    // nothing stored.
    std::int64_t oznacz_wydrukowane(const std::vector<std::int64_t>& ids, std::string_view opis);

    // Exclusion entries {wartosc, powod} matching a company (keys domena, www, nazwa of f) and
    // its e-mail addresses (texts; null and "" skipped). wykluczona: one entry whose reason is
    // not "klient_pisze", or none; klient_pisze: a "klient_pisze" entry, or none.
    std::optional<json> wykluczona(const json& f, const std::vector<json>& emaile = {});
    std::optional<json> klient_pisze(const json& f, const std::vector<json>& emaile = {});
    Wiersze wykluczona_wpisy(const json& f, const std::vector<json>& emaile = {});

    // Stores a company source record (never changed). The new company's id, or none when the
    // record is nameless, excluded or already stored (then linked to its search).
    std::optional<std::int64_t> dodaj_firme(const json& f);
    // The status dodaj_firme gives a new company of record f: "odrzucona" for one marked outside
    // the map circle, else "nowa".
    static const char* status_nowej(const json& f);

    // Gives company fid the status nowy (a text, or null from the status route) on behalf of kto
    // when the table lets kto move the row's current state there; one guarded UPDATE against
    // the row as it is, never against a status read earlier, that also sets zmieniono, odrzucil
    // and the columns ze_statusem. The columns zawsze are written in the same transaction
    // whether or not the status moves. True when the status moved. Engine errors reach the
    // caller and nothing is written then.
    bool ustaw_status(std::int64_t fid, Pisarz kto, const json& nowy, const Kolumny& zawsze = {},
                      const Kolumny& ze_statusem = {});

    // The company card (row with analiza, kanaly, social decoded, kontakty, drafty), or none;
    // without drafty when z_draftami is false (the channel record and the gateway read none, and
    // a company may hold thousands of items).
    std::optional<json> firma(std::int64_t fid, bool z_draftami = true);
    // (lat, lon) stored for the key ((null, null) for a stored miss), or none when never stored.
    std::optional<std::pair<std::optional<double>, std::optional<double>>> geocache(
        std::string_view klucz);
    // Stores the point, or a miss when punkt is none.
    void zapisz_geocache(std::string_view klucz,
                         const std::optional<std::pair<double, double>>& punkt);

    // Monthly counters of the current local month.
    void licz(std::string_view zrodlo, std::int64_t n = 1);
    void ustaw_licznik(std::string_view zrodlo, std::int64_t n);
    std::int64_t zuzycie(std::string_view zrodlo);
    // Undated counters; n is cut to an integer (std::invalid_argument when it is no number).
    std::optional<std::int64_t> stale(std::string_view nazwa);
    void ustaw_stale(std::string_view nazwa, const json& n);
    void dodaj_stale(std::string_view nazwa, const json& n = 1);
    // Client search numbers: the next one (1, 2, ...), and the current one (none before any).
    std::int64_t nowe_szukanie();
    std::optional<std::int64_t> biezace_szukanie();
    // Register coverage of a town (text or null) for activity codes (text, or a list of texts
    // sorted and joined with ","); razem is cut to an integer.
    void zapisz_pokrycie(const json& miasto, const json& razem, const json& kody = "");
    // Settlements: stored waiting (a second write of the key replaces it), then all released.
    void zapisz_rozliczenie(std::string_view klucz, const json& ids);
    void odblokuj_rozliczenia();

  private:
    struct Polecenia;  // prepared statements kept for reuse, used only under _blokada
    Polaczenie c_;
    std::int64_t numer_;  // unique among the stores of this process
    std::unique_ptr<Polecenia> p_;
};

// The rows of poczatek + "?,...,?" + ")" run over the ids in slices of at most paczka, slice
// after slice, each in the store's order.
Wiersze w_paczkach(Baza& B, std::string_view poczatek, const Parametry& ids, std::size_t paczka);

// The one Baza of profile pid (the active profile when empty), opened on first use under the
// cache lock and kept for the life of the process. Opening errors reach the caller and nothing
// is cached.
Baza& baza(std::string_view pid = {});
// The lock of that cache, held while a store is looked up or opened. Not re-entrant: whoever
// holds it must not call baza().
// Lock order: _bazy_blokada, then _blokada (closing a store takes the statement lock).
std::mutex& _bazy_blokada();
// For tests: forgets the cached stores (their connections are closed).
void _zapomnij_bazy();

// For tests: called in the calling thread before each statement of q, x and zmien (and before a
// company insertion, with its INSERT), outside the statement lock, with the SQL and its values;
// the hook may use the stores itself, and what it runs does not call it again. An exception it
// throws stands for the process ending before that statement: it reaches the caller and the
// statement does not run. Before the statements of oznacz_wydrukowane the hook runs inside its
// transaction and under the statement lock, so there it must not use the stores; what it throws
// rolls the transaction back. An empty function removes the hook.
using PrzedPoleceniem = std::function<void(std::string_view sql, const Parametry& a)>;
void _ustaw_przed_poleceniem(PrzedPoleceniem f);

// The stored error texts of a mail that may have reached the server without a reply saying
// so: the process ended during the send (the start-up repair writes it), or the reply to the
// end of the data never came while the program ran. On an item in "zatrzymany", or one rejected
// from there (a reject does not undo a delivery), either marks the mail as maybe delivered.
// Stored untranslated.
extern const char* const WYSYLKA_NIEPEWNA;
extern const char* const WYSYLKA_NIEPOTWIERDZONA;
// True when a stored error text is one of those two marks.
bool blad_niepewny(std::string_view blad);
// SQL conditions on a drafty row: the mail may have been delivered (a mark above); it was
// sent, written in test mode or may have been delivered. Such rows are contacts of their
// company and count for the day of `wyslano`.
const std::string& sql_niepewny();
const std::string& sql_wyslany();

// Start-up repair of sends a previous process left in "wysylanie": they become "zatrzymany"
// with WYSYLKA_NIEPEWNA, `wyslano` now, and a journal line. A profile whose data base cannot be
// opened is reported on the error output and the others go on.
void po_awarii();

}  // namespace pelta::baza
