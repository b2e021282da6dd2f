/*
 * Keeps a profile's companies, contacts, queue items, exclusions and counters in a SQLite file. A
 * store is opened by polacz, which brings the schema and old rows up to date before the connection
 * is handed on, and baza caches one open store per profile. Calls on an open store share one
 * process-wide lock and a cache of prepared statements, and an optional hook sees statements
 * before they run. Company statuses follow a table of writers and states, turned into a guarded
 * UPDATE so that test and write are one step. At start-up po_awarii stops queue items that were
 * left in the middle of sending.
 */
#include "pelta/baza.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>

#include "pelta/bramka.hpp"
#include "pelta/czas.hpp"
#include "pelta/i18n.hpp"
#include "pelta/kanaly.hpp"
#include "pelta/pelta.hpp"
#include "pelta/pliki.hpp"
#include "pelta/profile.hpp"
#include "pelta/wyrazenia.hpp"
#include "pelta/wzbogacanie.hpp"
#include "pelta/zrodla_www.hpp"

namespace pelta::baza {

// Run at each opening, so every statement must be harmless on a store that already has the object.
// It runs before MIGRACJE, so an index written here can name only columns of these base tables.
// Later columns stay in MIGRACJE, and a new store gets them from there too.
const char* const SCHEMAT = R"(
CREATE TABLE IF NOT EXISTS firmy (
  id INTEGER PRIMARY KEY,
  zrodlo TEXT,
  zrodlo_id TEXT,
  nazwa TEXT,
  adres TEXT,
  miasto TEXT,
  kraj TEXT,
  telefon TEXT,
  www TEXT,
  domena TEXT,
  zapytanie TEXT,
  ocena_google REAL,
  opinie_google INTEGER,
  typy TEXT,
  mapa TEXT,
  status TEXT DEFAULT 'nowa',
  ocena INTEGER,
  segment TEXT,
  uzasadnienie TEXT,
  analiza TEXT,
  dodano TEXT,
  zmieniono TEXT,
  UNIQUE(zrodlo, zrodlo_id)
);
CREATE INDEX IF NOT EXISTS firmy_domena ON firmy(domena);
CREATE INDEX IF NOT EXISTS firmy_zrodlo_nazwa ON firmy(zrodlo, lower(nazwa));
CREATE INDEX IF NOT EXISTS firmy_kolejnosc ON firmy(ocena IS NULL, ocena DESC, id DESC);
CREATE INDEX IF NOT EXISTS firmy_status ON firmy(status);
CREATE TABLE IF NOT EXISTS kontakty (
  id INTEGER PRIMARY KEY,
  firma_id INTEGER REFERENCES firmy(id),
  imie_nazwisko TEXT,
  rola TEXT,
  email TEXT,
  zrodlo_url TEXT,
  zweryfikowano TEXT
);
CREATE TABLE IF NOT EXISTS drafty (
  id INTEGER PRIMARY KEY,
  firma_id INTEGER,
  kontakt_id INTEGER,
  do_email TEXT,
  do_nazwa TEXT,
  temat TEXT,
  tresc TEXT,
  status TEXT DEFAULT 'do_akceptacji',
  bramka TEXT,
  utworzono TEXT,
  wyslano TEXT,
  autor TEXT
);
CREATE TABLE IF NOT EXISTS wykluczenia (
  wartosc TEXT PRIMARY KEY,
  powod TEXT,
  dodano TEXT
);
CREATE TABLE IF NOT EXISTS dziennik (
  id INTEGER PRIMARY KEY,
  czas TEXT,
  typ TEXT,
  opis TEXT
);
CREATE TABLE IF NOT EXISTS licznik (
  miesiac TEXT,
  zrodlo TEXT,
  zapytania INTEGER,
  PRIMARY KEY (miesiac, zrodlo)
);
CREATE TABLE IF NOT EXISTS geocache (
  klucz TEXT PRIMARY KEY,
  lat REAL,
  lon REAL,
  czas TEXT
);
CREATE TABLE IF NOT EXISTS pokrycia (
  miasto TEXT,
  kody TEXT,
  razem INTEGER,
  czas TEXT,
  PRIMARY KEY (miasto, kody)
);
CREATE TABLE IF NOT EXISTS szukania_firmy (
  szukanie INTEGER,
  firma_id INTEGER,
  PRIMARY KEY (szukanie, firma_id)
);
CREATE TABLE IF NOT EXISTS rozliczenia_ceidg (
  klucz TEXT PRIMARY KEY,
  ids TEXT,
  utworzono REAL,
  gotowe INTEGER DEFAULT 0,
  proba REAL DEFAULT 0
);
)";

// Run from first to last at each opening. An entry must add exactly one column, because polacz
// recognises a finished step by the "duplicate column name" error. The array size has to equal the
// number of entries, or the loop in polacz would meet a null pointer. The wzbogacono_o entry is
// also found by its text there, so rewording it would switch off the fill that follows.
const char* const MIGRACJE[25] = {
    "ALTER TABLE drafty ADD COLUMN plan TEXT",
    "ALTER TABLE drafty ADD COLUMN proby INTEGER DEFAULT 0",
    "ALTER TABLE drafty ADD COLUMN blad TEXT",
    "ALTER TABLE firmy ADD COLUMN lat REAL",
    "ALTER TABLE firmy ADD COLUMN lon REAL",
    "ALTER TABLE firmy ADD COLUMN geo TEXT",
    "ALTER TABLE wykluczenia ADD COLUMN nazwa TEXT",
    "ALTER TABLE firmy ADD COLUMN social TEXT",
    "ALTER TABLE firmy ADD COLUMN kanaly TEXT",
    "ALTER TABLE firmy ADD COLUMN zgoda_data TEXT",
    "ALTER TABLE firmy ADD COLUMN zgoda_forma TEXT",
    "ALTER TABLE firmy ADD COLUMN sprzeciw_prospekcja INTEGER",
    "ALTER TABLE drafty ADD COLUMN podstawa TEXT",
    "ALTER TABLE drafty ADD COLUMN potwierdzenie TEXT",
    "ALTER TABLE firmy ADD COLUMN powod TEXT",
    "ALTER TABLE drafty ADD COLUMN rodzaj TEXT DEFAULT 'mail'",
    "ALTER TABLE drafty ADD COLUMN do_adres TEXT",
    "ALTER TABLE drafty ADD COLUMN zaakceptowano TEXT",
    "ALTER TABLE drafty ADD COLUMN wydrukowano TEXT",
    "ALTER TABLE firmy ADD COLUMN miasto_geo TEXT",
    "ALTER TABLE firmy ADD COLUMN adres_niepewny TEXT",
    "ALTER TABLE firmy ADD COLUMN wzbogacono TEXT",
    "ALTER TABLE firmy ADD COLUMN wzbogacono_o TEXT",
    "ALTER TABLE firmy ADD COLUMN obszar_filtr TEXT",
    "ALTER TABLE firmy ADD COLUMN odrzucil TEXT",
};

// The v2 close accepts null and, when a statement is still unfinalized, puts off the real closing
// instead of failing.
void ZamykaczPolaczenia::operator()(sqlite3* c) const noexcept { sqlite3_close_v2(c); }

namespace {

// The month is part of the key in licznik, so a counter starts from nothing in a new month simply
// because no row exists yet. Nothing resets the old rows.
std::string klucz_miesiaca() { return czas::lokalnie("%Y-%m"); }

// --- engine errors ---------------------------------------------------------------------------

[[noreturn]] void rzuc(int kod, const std::string& tekst) {
    // Extended codes keep the primary code in their low byte. A broken UNIQUE rule is 2067, that
    // is 8 * 256 + 19, and 2067 & 0xff gives 19, SQLITE_CONSTRAINT. The exception still carries
    // the full code.
    switch (kod & 0xff) {
        case SQLITE_CONSTRAINT:
            throw IntegrityError(tekst, kod);
        case SQLITE_ERROR:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_ABORT:
        case SQLITE_INTERRUPT:
        case SQLITE_IOERR:
        case SQLITE_FULL:
        case SQLITE_CANTOPEN:
        case SQLITE_PROTOCOL:
        case SQLITE_EMPTY:
        case SQLITE_SCHEMA:
            throw OperationalError(tekst, kod);
        // Everything else, such as a corrupt file or a misuse of the library, ends here.
        default:
            throw DatabaseError(tekst, kod);
    }
}

// Reads the error from the connection, so it must be called before another call on c replaces that
// error. A null c, which a failed open can leave, has no message of its own and gets the general
// text for the code.
[[noreturn]] void rzuc(sqlite3* c, int kod) {
    if (!c) rzuc(kod, sqlite3_errstr(kod));
    int rozszerzony = sqlite3_extended_errcode(c);
    rzuc(rozszerzony ? rozszerzony : kod, sqlite3_errmsg(c));
}

// --- statements ------------------------------------------------------------------------------

struct Finalizator {
    void operator()(sqlite3_stmt* s) const noexcept { sqlite3_finalize(s); }
};

using Przygotowane = std::unique_ptr<sqlite3_stmt, Finalizator>;

// Prepares exactly one statement and owns it from the moment SQLite returns it, so none of the
// throws below leaks it.
Przygotowane przygotuj(sqlite3* c, std::string_view sql, unsigned flagi = 0) {
    sqlite3_stmt* s = nullptr;
    const char* reszta = nullptr;
    // The length is passed because a string_view need not end in a zero byte.
    int rc = sqlite3_prepare_v3(c, sql.data(), static_cast<int>(sql.size()), flagi, &s, &reszta);
    Przygotowane w(s);
    if (rc != SQLITE_OK) rzuc(c, rc);
    // An empty text or a bare comment prepares without an error but yields no statement.
    if (!w) throw DatabaseError("pusta instrukcja SQL", SQLITE_MISUSE);
    // SQLite compiles the first statement and leaves the rest unread. Anything but white space and
    // semicolons in the rest is refused, so a second statement is not silently dropped; a comment
    // after the semicolon is refused as well.
    for (const char* k = reszta; k && k < sql.data() + sql.size(); ++k)
        if (!std::isspace(static_cast<unsigned char>(*k)) && *k != ';')
            throw DatabaseError("jedna instrukcja SQL naraz", SQLITE_MISUSE);
    return w;
}

// One statement with its values bound; only values ever reach the engine through bind, never
// through the SQL text. A statement borrowed from the cache is reset when done, so no read
// stays open between calls.
class Polecenie {
  public:
    // This form owns its statement: wlasne_ finalizes it, also when binding throws in the
    // constructor body.
    Polecenie(sqlite3* c, std::string_view sql, const Parametry& a)
        : c_(c), wlasne_(przygotuj(c, sql)) {
        s_ = wlasne_.get();
        zwiaz_wszystkie(a);
    }
    // This form borrows a statement from the cache. The empty wlasne_ is what tells the destructor
    // to reset the statement instead of leaving it to be finalized.
    Polecenie(sqlite3* c, sqlite3_stmt* s, const Parametry& a) : c_(c), s_(s) {
        zwiaz_wszystkie(a);
    }
    // Without the reset a SELECT left half read would keep its read transaction open. Clearing the
    // bindings frees the texts SQLite copied for them.
    ~Polecenie() {
        if (!wlasne_) {
            sqlite3_reset(s_);
            sqlite3_clear_bindings(s_);
        }
    }
    Polecenie(const Polecenie&) = delete;
    Polecenie& operator=(const Polecenie&) = delete;

    // Steps once: true while a row is there.
    bool krok() {
        // Any result other than a row or the end is an error, including a lock that outlasted the
        // busy timeout.
        int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        rzuc(c_, rc);
    }

    // Runs the statement to its end and drops the rows it may return.
    void do_konca() {
        while (krok()) {
        }
    }

    // The current row as a record: names of result columns, the first of equal names kept.
    json wiersz() const {
        json w = json::object();
        int n = sqlite3_column_count(s_);
        for (int i = 0; i < n; ++i) {
            const char* nazwa = sqlite3_column_name(s_, i);
            std::string klucz = nazwa ? nazwa : "";
            if (w.contains(klucz)) continue;
            w[klucz] = wartosc(i);
        }
        return w;
    }

    // The JSON type follows what is stored in this row, not the declared column type, so one
    // column can give a number in one row and a text in another. Callers therefore test the type
    // before they read.
    json wartosc(int i) const {
        sqlite3_stmt* s = s_;
        switch (sqlite3_column_type(s, i)) {
            case SQLITE_INTEGER:
                return static_cast<std::int64_t>(sqlite3_column_int64(s, i));
            case SQLITE_FLOAT:
                return sqlite3_column_double(s, i);
            case SQLITE_TEXT:
            case SQLITE_BLOB: {
                // The pointer is valid only until the next step or reset, so the bytes are copied
                // out. The length comes from SQLite, which keeps embedded zero bytes. An empty
                // blob gives a null pointer and becomes an empty text.
                const void* p = sqlite3_column_blob(s, i);
                int n = sqlite3_column_bytes(s, i);
                return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n))
                         : std::string();
            }
            default:
                return nullptr;
        }
    }

  private:
    // SQLite would treat a missing value as NULL without a word, so the counts must agree before
    // anything is bound.
    void zwiaz_wszystkie(const Parametry& a) {
        int ile = sqlite3_bind_parameter_count(s_);
        if (ile != static_cast<int>(a.size()))
            throw DatabaseError("liczba wartości (" + std::to_string(a.size()) +
                                    ") nie zgadza się z instrukcją (" + std::to_string(ile) + ")",
                                SQLITE_RANGE);
        // SQLite numbers parameters from 1, the vector from 0.
        for (int i = 0; i < ile; ++i) zwiaz(i + 1, a[static_cast<std::size_t>(i)]);
    }

    // Maps one JSON value to an SQLite type. Arrays and objects are refused, so a caller that
    // stores a structure turns it into text first, as dodaj_firme does with social.
    void zwiaz(int i, const json& v) {
        sqlite3_stmt* s = s_;
        int rc;
        switch (v.type()) {
            case json::value_t::null:
                rc = sqlite3_bind_null(s, i);
                break;
            case json::value_t::boolean:
                rc = sqlite3_bind_int64(s, i, v.get<bool>() ? 1 : 0);
                break;
            case json::value_t::number_integer:
                rc = sqlite3_bind_int64(s, i, v.get<std::int64_t>());
                break;
            case json::value_t::number_unsigned: {
                auto u = v.get<std::uint64_t>();
                // SQLite integers are signed 64-bit. A value of 2^63 or more would turn negative
                // in the cast below, so it is refused.
                if (u > static_cast<std::uint64_t>(INT64_MAX))
                    throw DatabaseError("liczba za duża dla bazy", SQLITE_TOOBIG);
                rc = sqlite3_bind_int64(s, i, static_cast<std::int64_t>(u));
                break;
            }
            case json::value_t::number_float:
                rc = sqlite3_bind_double(s, i, v.get<double>());
                break;
            case json::value_t::string: {
                const auto& t = v.get_ref<const std::string&>();
                // SQLITE_TRANSIENT makes SQLite take its own copy, so the bound text does not
                // depend on how long the caller's value lives.
                rc = sqlite3_bind_text64(s, i, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
                break;
            }
            default:
                throw DatabaseError("wartość " + std::to_string(i) + " nie jest tekstem ani liczbą",
                                    SQLITE_MISMATCH);
        }
        if (rc != SQLITE_OK) rzuc(c_, rc);
    }

    sqlite3* c_;
    Przygotowane wlasne_;
    sqlite3_stmt* s_ = nullptr;
};

// Reads all rows into memory, so the statement can be reset before the caller releases the lock.
Wiersze wiersze_z(Polecenie& p) {
    Wiersze w;
    while (p.krok()) w.push_back(p.wiersz());
    return w;
}

// Uncached forms, for the opening.
Wiersze wszystkie(sqlite3* c, std::string_view sql, const Parametry& a) {
    Polecenie p(c, sql, a);
    return wiersze_z(p);
}

void wykonaj(sqlite3* c, std::string_view sql, const Parametry& a = {}) {
    Polecenie(c, sql, a).do_konca();
}

// A script of several statements with no values (schema, pragmas, transaction control).
void skrypt(sqlite3* c, const char* sql) {
    // Stops at the first statement that fails. The earlier ones stay in effect unless the caller
    // has a transaction open, which is why scripts that must succeed as a whole run inside
    // Transakcja.
    char* blad = nullptr;
    int rc = sqlite3_exec(c, sql, nullptr, nullptr, &blad);
    if (rc != SQLITE_OK) {
        // The message is copied before its buffer is freed. Freeing null does nothing.
        std::string tekst = blad ? blad : sqlite3_errstr(rc);
        sqlite3_free(blad);
        rzuc(sqlite3_extended_errcode(c) ? sqlite3_extended_errcode(c) : rc, tekst);
    }
}

// Rolls back an open transaction unless it was committed; used inside the statement lock.
class Transakcja {
  public:
    // IMMEDIATE takes the write lock at the start, so what the transaction reads cannot be changed
    // by another connection before it writes. A plain BEGIN could read first and then be refused
    // the write.
    explicit Transakcja(sqlite3* c) : c_(c) { skrypt(c_, "BEGIN IMMEDIATE"); }
    // After some errors SQLite rolls back by itself, and autocommit mode then shows that nothing
    // is open. A failing ROLLBACK is ignored because a destructor must not throw.
    ~Transakcja() {
        if (!zatwierdzona_ && !sqlite3_get_autocommit(c_))
            sqlite3_exec(c_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // The flag is set after COMMIT has succeeded, so a failed commit is still rolled back by the
    // destructor.
    void zatwierdz() {
        skrypt(c_, "COMMIT");
        zatwierdzona_ = true;
    }
    // Ends the transaction early, for a caller that has to go on with single statements on the
    // same connection.
    void wycofaj() {
        if (!sqlite3_get_autocommit(c_)) skrypt(c_, "ROLLBACK");
        zatwierdzona_ = true;
    }

  private:
    sqlite3* c_;
    // True once the transaction was ended by either method, a rollback included.
    bool zatwierdzona_ = false;
};

json tekst_lub_null(const std::optional<std::string>& t) { return t ? json(*t) : json(nullptr); }

// The answer points into the argument, which a temporary would leave dangling.
const json& pole(json&&, const char*) = delete;
// A missing key and a value that is not an object both answer with a reference to one static null,
// so callers can test the result without checking f first. Otherwise the reference points into f
// and lasts as long as that element does.
const json& pole(const json& f, const char* klucz) {
    static const json BRAK = nullptr;
    if (!f.is_object()) return BRAK;
    auto it = f.find(klucz);
    return it == f.end() ? BRAK : *it;
}

// A stored JSON column: the value, or null for empty or undecodable text (one broken column
// must not make the whole card unreadable).
json odczytaj_json(const json& v) {
    if (!v.is_string() || v.get_ref<const std::string&>().empty()) return nullptr;
    auto w = tekst::loads(v.get_ref<const std::string&>());
    return w ? *w : json(nullptr);
}

// Strict conversion for values about to be stored: an unreadable number throws, where Baza::ile
// falls back to 0.
std::int64_t liczba_calkowita(const json& n) {
    auto w = tekst::int_py(n);
    if (!w) throw std::invalid_argument("invalid literal for int(): " + tekst::str_py(n));
    return *w;
}

// --- the per-profile cache -------------------------------------------------------------------

std::map<std::string, std::unique_ptr<Baza>>& BAZY() {
    // The map has no lock of its own; baza and _zapomnij_bazy hold _bazy_blokada while they use
    // it.
    static std::map<std::string, std::unique_ptr<Baza>> m;
    return m;
}

std::filesystem::path sciezka_bazy(const std::string& pid) {
    return profile::folder(std::string_view(pid)) / "pelta.db";
}

}  // namespace

// Preparing dominates short statements; the same texts come again and again. Dynamic texts
// (IN lists of any length) could grow the cache, so it is emptied when it gets large.
struct Baza::Polecenia {
    // When the map holds this many texts, the next new one empties it completely first. That
    // finalizes all cached statements, so none may be in use while wez runs.
    static constexpr std::size_t NAJWIECEJ = 256;
    // Borrowed from Baza::c_ and not closed here.
    sqlite3* c;
    // The transparent comparison lets find take a string_view without building a string for each
    // look-up.
    std::map<std::string, Przygotowane, std::less<>> m;

    // The pointer stays owned by the map and may die at a later call that empties it, so it is
    // used at once and not kept. Callers hold _blokada, which keeps two threads off one statement.
    sqlite3_stmt* wez(std::string_view sql) {
        auto it = m.find(sql);
        if (it != m.end()) return it->second.get();
        if (m.size() >= NAJWIECEJ) m.clear();
        // Tells SQLite that the statement will be kept for long, so it takes its memory from a
        // suitable place.
        auto s = przygotuj(c, sql, SQLITE_PREPARE_PERSISTENT);
        return m.emplace(std::string(sql), std::move(s)).first->second.get();
    }
    Wiersze q(std::string_view sql, const Parametry& a) {
        Polecenie p(c, wez(sql), a);
        return wiersze_z(p);
    }
    void wykonaj(std::string_view sql, const Parametry& a) { Polecenie(c, wez(sql), a).do_konca(); }
};

// The width is fixed and the largest unit comes first, so these texts sort by time and their first
// ten characters equal dzis() for the same moment.
std::string teraz() { return czas::lokalnie("%Y-%m-%dT%H:%M:%S"); }

std::string dzis() { return czas::lokalnie("%Y-%m-%d"); }

// For 3 the result is "?,?,?". For 0 it is empty, so the callers in the exclusion code return
// before asking for an empty list.
std::string znaczniki(std::size_t n) {
    std::string s;
    s.reserve(2 * n);
    for (std::size_t i = 0; i < n; ++i) s += i ? ",?" : "?";
    return s;
}

// Builds the name key for exclusions. "Kowal Sp. z o.o." is lowered, loses its legal form, has its
// punctuation turned into spaces and leaves the word kowal, so the same company written with or
// without its form gives one key.
std::string nazwa_klucz(std::string_view nazwa) {
    // Compiled once, at the first call. The look-ahead wants a space, the end, a dot or a comma
    // after the form, so "kg" is taken out as a word of its own but not from the start of "kgb".
    static const wyrazenia::Wzorzec FORMY(
        R"(\b(sp\.?\s*z\s*o\.?\s*o\.?|sp\.?\s*[kj]\.?|s\.?\s*[acj]\.?|spółka|gmbh|kg|ag|ug|e\.?\s*k\.?|ohg|gbr|co\.?|ltd\.?|llc|inc\.?|s\.?\s*l\.?\s*u?\.?|sarl|sas|eurl|pphu|ppuh|phu|fhu|p\.?\s*h\.?\s*u\.?|firma)(?=\s|$|[.,]))",
        wyrazenia::IGNORECASE);
    static const wyrazenia::Wzorzec NIE_SLOWO(R"(\W+)");
    std::string s = tekst::lower(nazwa);
    s = FORMY.sub(" ", s);
    s = NIE_SLOWO.sub(" ", s);
    s = tekst::zwin_biale(s);
    // A remainder below three characters, such as "ab", would match too many companies, so it
    // gives an empty text, which klucze_wykluczen takes as no key.
    return tekst::dlugosc(s) >= 3 ? s : std::string();
}

// One mutex for all stores of the process, not one per connection. It is not recursive: code that
// already holds it must go through p_, because calling q, x or zmien would block the thread on
// itself.
std::mutex& _blokada() {
    static std::mutex m;
    return m;
}

namespace {

// The data base file is made (empty, which SQLite takes for a new data base) or kept 0600
// before SQLite opens it: SQLite gives its -wal and -shm files the data base's own mode. Files
// left by a looser earlier run are narrowed too.
void _tylko_wlasciciel(const std::filesystem::path& sciezka) {
    // The mode given here applies only to a file created by this call; existing files get theirs
    // from the chmod below. A failure is not reported at this point, since opening the data base
    // next gives the error.
    int fd = ::open(sciezka.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) ::close(fd);
    for (const char* koncowka : {"", "-wal", "-shm"})
        ::chmod((sciezka.string() + koncowka).c_str(), 0600);
}

// One address once per company, while persons without an address (the empty text) may be many.
// An older store kept the pair unique for the empty address too: its table is rebuilt with the
// same rows; the channel flags' triggers, which name the table, are dropped and made again.
void _kontakty_bez_unikalnosci_pustych(sqlite3* c) {
    auto w =
        wszystkie(c, "SELECT sql FROM sqlite_master WHERE type='table' AND name='kontakty'", {});
    // The old form is recognised by the exact text of the stored CREATE TABLE. The rebuilt table
    // lacks that text, so the rebuild happens once.
    const bool stara =
        !w.empty() && w.front()["sql"].is_string() &&
        w.front()["sql"].get<std::string>().find("UNIQUE(firma_id, email)") != std::string::npos;
    if (stara) {
        // A stop anywhere in the rebuild leaves the old table, its rows and its triggers as they
        // were.
        Transakcja t(c);
        skrypt(c,
               "DROP TRIGGER IF EXISTS flagi_nowej_firmy;\n"
               "DROP TRIGGER IF EXISTS flagi_zmienionej_firmy;\n"
               "DROP TRIGGER IF EXISTS flagi_usunietej_firmy;\n"
               "DROP TRIGGER IF EXISTS flagi_nowego_kontaktu;\n"
               "DROP TRIGGER IF EXISTS flagi_zmienionego_kontaktu;\n"
               "DROP TRIGGER IF EXISTS flagi_usunietego_kontaktu;\n"
               "CREATE TABLE kontakty_nowe (id INTEGER PRIMARY KEY, firma_id INTEGER REFERENCES "
               "firmy(id), imie_nazwisko TEXT, rola TEXT, email TEXT, zrodlo_url TEXT, "
               "zweryfikowano TEXT);\n"
               "INSERT INTO kontakty_nowe SELECT id, firma_id, imie_nazwisko, rola, email, "
               "zrodlo_url, zweryfikowano FROM kontakty;\n"
               "DROP TABLE kontakty;\n"
               "ALTER TABLE kontakty_nowe RENAME TO kontakty;\n");
        // The same script made the flagi_kanalow table earlier in polacz, so it has to work when
        // that table already exists.
        skrypt(c, kanaly::sql_flagi_kanalow().c_str());
        t.zatwierdz();
    }
    // The full index serves every lookup by company, in the address order the unique pair gave.
    skrypt(c,
           "CREATE UNIQUE INDEX IF NOT EXISTS kontakty_firma_email ON kontakty(firma_id, email) "
           "WHERE email <> '';\n"
           "CREATE INDEX IF NOT EXISTS kontakty_firma ON kontakty(firma_id, email);");
}

// A queue item not yet sent whose addressee name holds a line break (stored before names were
// kept on one line) could never be sent, and no route changes the name: it is put on one line,
// as new items store it. Once mended, the item is no longer found.
void _nazwy_adresatow_w_jednej_linii(sqlite3* c) {
    // Changes are collected before anything is written, so an opening with nothing to mend takes
    // no write lock.
    std::vector<std::pair<json, std::string>> zmiany;
    for (const json& w : wszystkie(c,
                                   "SELECT id, do_nazwa FROM drafty WHERE do_nazwa <> '' AND "
                                   "status IN ('do_akceptacji', 'zaplanowany', 'wysylanie', "
                                   "'zatrzymany', 'do_druku')",
                                   {})) {
        if (!w["do_nazwa"].is_string()) continue;
        const std::string n = w["do_nazwa"].get<std::string>();
        if (std::string jedna = tekst::w_jednej_linii(n); jedna != n)
            zmiany.emplace_back(w["id"], std::move(jedna));
    }
    if (zmiany.empty()) return;
    Transakcja t(c);
    for (const auto& [id, nazwa] : zmiany)
        wykonaj(c, "UPDATE drafty SET do_nazwa=? WHERE id=?", {nazwa, id});
    t.zatwierdz();
}

// EMFILE is the limit of this process, ENFILE that of the whole system. Without a connection there
// is no error number to read, and the answer is false.
bool _brak_deskryptorow(sqlite3* c) {
    const int e = c ? sqlite3_system_errno(c) : 0;
    return e == EMFILE || e == ENFILE;
}

// The connection with the file and its log opened. With every descriptor of the process in
// use (many connections at once) the open is tried again for a while, then refused with a
// translated text instead of the engine's.
Polaczenie _otworz(const std::filesystem::path& sciezka) {
    // Twenty attempts with 0.1 s between them: nineteen pauses, so about 1.9 s pass before the
    // open is refused.
    constexpr int PROB = 20;
    for (int proba = 1;; ++proba) {
        sqlite3* surowe = nullptr;
        int rc = sqlite3_open_v2(sciezka.c_str(), &surowe,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
        // SQLite usually returns a handle even when the open fails. Taking it over first means it
        // gets closed, and the error can still be read from it below.
        Polaczenie c(surowe);
        if (rc == SQLITE_OK) {
            // The log files open with the first statement; a shortage shows there too.
            char* blad = nullptr;
            rc = sqlite3_exec(c.get(), "PRAGMA journal_mode=WAL", nullptr, nullptr, &blad);
            sqlite3_free(blad);
            if (rc == SQLITE_OK) return c;
        }
        // Waiting can help only with a shortage of descriptors, so any other error is thrown at
        // the first attempt.
        if (!_brak_deskryptorow(c.get())) rzuc(c.get(), rc);
        if (proba == PROB)
            throw OperationalError(
                i18n::tl("Program ma otwartych za dużo plików i połączeń naraz, więc nie otworzył "
                         "bazy danych. Spróbuj ponownie za chwilę."),
                SQLITE_CANTOPEN);
        czas::spij(0.1);
    }
}

// A table kept by triggers, made and filled by its script in one transaction when the store
// lacks it, so it never exists without a row for every source row.
void tabela_z_wyzwalaczami(sqlite3* c, const char* nazwa, const std::string& sql) {
    // The table's existence is the only test, so a later change of the script is not applied here
    // to a store that already has the table.
    if (!wszystkie(c, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?", {nazwa}).empty())
        return;
    Transakcja t(c);
    skrypt(c, sql.c_str());
    t.zatwierdz();
}

}  // namespace

// The order of steps matters: file modes before SQLite creates its side files, tables before the
// columns added to them, columns before the triggers, indexes and repairs that may use them. An
// error at any step throws, and the half-prepared connection is closed on the way out.
Polaczenie polacz(const std::filesystem::path& sciezka) {
    pliki::utworz_folder(DANE());
    _tylko_wlasciciel(sciezka);

    Polaczenie c = _otworz(sciezka);
    sqlite3_extended_result_codes(c.get(), 1);
    // A statement that meets another connection's write lock waits up to 30 seconds before it
    // fails as busy.
    sqlite3_busy_timeout(c.get(), 30000);
    // Sorts and statement journals stay in memory: no descriptor for a temporary file.
    skrypt(c.get(), "PRAGMA temp_store=MEMORY");
    // In WAL, NORMAL keeps every commit when the process is killed and saves most fsyncs.
    skrypt(c.get(), "PRAGMA synchronous=NORMAL");
    skrypt(c.get(), SCHEMAT);

    // Becomes true only in the opening that really adds wzbogacono_o, so the fill below runs once
    // in the life of a store.
    bool wypelnij = false;
    for (const char* m : MIGRACJE) {
        char* blad = nullptr;
        int w = sqlite3_exec(c.get(), m, nullptr, nullptr, &blad);
        std::string tekst = blad ? blad : "";
        sqlite3_free(blad);
        // Success means the column was missing until now.
        if (w == SQLITE_OK) {
            if (std::string_view(m).find("ADD COLUMN wzbogacono_o TEXT") != std::string_view::npos)
                wypelnij = true;
            continue;
        }
        // Only an existing column is expected; a busy, read-only or full file must not leave
        // the schema silently short of a column.
        if ((w & 0xff) == SQLITE_ERROR && tekst.rfind("duplicate column name", 0) == 0) continue;
        // The text was copied before the buffer was freed, and the extended code is preferred
        // because it names the cause more closely.
        rzuc(sqlite3_extended_errcode(c.get()) ? sqlite3_extended_errcode(c.get()) : w, tekst);
    }
    // Companies already stored when the column arrives are marked 'gotowe'. Rows inserted later
    // start with NULL, or with 'do_geo' when dodaj_firme is asked for it. In a new store the table
    // is empty and nothing changes.
    if (wypelnij)
        wykonaj(c.get(), "UPDATE firmy SET wzbogacono='gotowe', wzbogacono_o=?", {teraz()});
    // Made and filled in one transaction, so no store has the flags without every company's
    // row; from then on the triggers keep them.
    tabela_z_wyzwalaczami(c.get(), "flagi_kanalow", kanaly::sql_flagi_kanalow());
    _kontakty_bez_unikalnosci_pustych(c.get());
    _nazwy_adresatow_w_jednej_linii(c.get());
    // The gateway's day count, first-contact and repeat-letter look-ups read these, not every
    // queue item.
    skrypt(c.get(), bramka::sql_indeksy_draftow().c_str());
    tabela_z_wyzwalaczami(c.get(), "domeny_draftow", bramka::sql_domeny_draftow());
    // The worker's choice scans only the companies it still works on; the condition must be
    // the one its statements carry, or the planner does not take the index.
    std::string otwarte = "CREATE INDEX IF NOT EXISTS firmy_otwarte ON firmy(id) WHERE ";
    otwarte += wzbogacanie::_otwarte();
    // IF NOT EXISTS goes by the index name alone, so a changed condition does not replace the
    // index in a store that already has one under this name.
    skrypt(c.get(), otwarte.c_str());
    return c;
}

namespace {
// Numbers start at 1 and are not reused while the process runs, so a store opened again differs
// from its predecessor in stan_danych even when SQLite's own counters match.
std::int64_t _nastepny_numer() {
    static std::atomic<std::int64_t> n{0};
    return ++n;
}
}  // namespace

// p_ borrows the handle from c_, so c_ must be declared before p_ in the class. When polacz
// throws, no object comes into being.
Baza::Baza(const std::filesystem::path& sciezka)
    : c_(polacz(sciezka)),
      numer_(_nastepny_numer()),
      p_(std::make_unique<Polecenia>(Polecenia{c_.get(), {}})) {}

Baza::~Baza() {
    // Statements must be finalized before the connection closes.
    std::lock_guard<std::mutex> l(_blokada());
    p_.reset();
}

namespace {

std::mutex _przed_blokada;
// Shared ownership keeps the hook alive for a thread that is calling it while another thread
// replaces it.
std::shared_ptr<const PrzedPoleceniem> _przed;
// Lets statements skip the mutex while no hook is set, which is the cheap path.
std::atomic<bool> _jest_przed{false};
// True while this thread is inside the hook. Statements issued by the hook itself then pass
// without calling it again, which would otherwise recurse without end.
thread_local bool _w_przed = false;

// Calls the hook with the statement and its values. If it throws, the exception reaches the caller
// and the statement is not run.
void _przed_poleceniem(std::string_view sql, const Parametry& a) {
    if (!_jest_przed.load(std::memory_order_relaxed) || _w_przed) return;
    std::shared_ptr<const PrzedPoleceniem> f;
    {
        std::lock_guard l(_przed_blokada);
        // The pointer is copied under the lock and called after its release, so the hook may
        // itself replace or remove the hook.
        f = _przed;
    }
    if (!f || !*f) return;
    _w_przed = true;
    try {
        (*f)(sql, a);
    } catch (...) {
        // The mark must be cleared on this path too, or the thread would skip the hook from then
        // on.
        _w_przed = false;
        throw;
    }
    _w_przed = false;
}

}  // namespace

// An empty function removes the hook: it is stored as a null pointer and the quick flag turns
// false. A call already started with the old hook finishes with it.
void _ustaw_przed_poleceniem(PrzedPoleceniem f) {
    auto nowa = f ? std::make_shared<const PrzedPoleceniem>(std::move(f)) : nullptr;
    std::lock_guard l(_przed_blokada);
    _jest_przed = nowa != nullptr;
    _przed = std::move(nowa);
}

// The hook runs before _blokada is taken, so it may issue statements of its own. The same order
// holds in x and zmien.
Wiersze Baza::q(std::string_view sql, const Parametry& a) {
    _przed_poleceniem(sql, a);
    std::lock_guard<std::mutex> l(_blokada());
    return p_->q(sql, a);
}

// The row id is read under the same lock as the insert, so another thread's insert cannot come
// between. After a statement that inserted nothing it is the id of an earlier insert and says
// nothing about this one.
std::int64_t Baza::x(std::string_view sql, const Parametry& a) {
    _przed_poleceniem(sql, a);
    std::lock_guard<std::mutex> l(_blokada());
    p_->wykonaj(sql, a);
    return sqlite3_last_insert_rowid(c_.get());
}

// Counts the rows changed by the statement itself, not those changed by its triggers. Callers can
// tell from 0 that a guarded UPDATE found no row in the expected state.
std::int64_t Baza::zmien(std::string_view sql, const Parametry& a) {
    _przed_poleceniem(sql, a);
    std::lock_guard<std::mutex> l(_blokada());
    p_->wykonaj(sql, a);
    return sqlite3_changes64(c_.get());
}

// The query must name its result column n, as in "SELECT count(*) AS n". No row, or a value that
// cannot be read as an integer, counts as 0.
std::int64_t Baza::ile(std::string_view sql, const Parametry& a) {
    auto w = q(sql, a);
    return w.empty() ? 0 : tekst::int_py(w[0]["n"]).value_or(0);
}

// A mark to compare with an earlier one. This connection's own changes move the second number and
// commits by other connections move the third; neither covers the other. The first tells apart
// connections, since both counters have meaning only within one.
std::array<std::int64_t, 3> Baza::stan_danych() {
    std::lock_guard<std::mutex> l(_blokada());
    const std::int64_t wlasne = sqlite3_total_changes64(c_.get());
    const json inne = p_->q("PRAGMA data_version", {}).at(0)["data_version"];
    return {numer_, wlasne, inne.is_number_integer() ? inne.get<std::int64_t>() : -1};
}

namespace {
// One text for log and oznacz_wydrukowane, so both use the same cached statement.
constexpr std::string_view LINIA_DZIENNIKA = "INSERT INTO dziennik(czas, typ, opis) VALUES (?,?,?)";
}  // namespace

void Baza::log(std::string_view typ, std::string_view opis) {
    std::string czas = teraz();
    x(LINIA_DZIENNIKA, {czas, std::string(typ), std::string(opis)});
}

// Marks the given queue items as printed and writes the log line in one transaction, so neither
// exists without the other. The result can be smaller than the number of ids, because items no
// longer in 'do_druku' are neither changed nor counted.
std::int64_t Baza::oznacz_wydrukowane(const std::vector<std::int64_t>& ids, std::string_view opis) {
    static constexpr std::string_view OZNACZ =
        "UPDATE drafty SET status='wydrukowany', wydrukowano=? WHERE id IN (SELECT value FROM "
        "json_each(?)) AND status='do_druku'";
    const std::string czas = teraz();
    // The ids travel as one JSON text that json_each unfolds, so the statement text is the same
    // for any number of ids and stays a single cache entry.
    const Parametry oznaczenie = {czas, tekst::dumps(json(ids))};
    const Parametry linia = {czas, "eksport", std::string(opis)};
    std::lock_guard<std::mutex> l(_blokada());
    Transakcja t(c_.get());
    // Here the hook runs with _blokada held and the transaction open. An exception from it rolls
    // the marking back, and it must not issue statements of its own, because the lock is not
    // recursive.
    _przed_poleceniem(OZNACZ, oznaczenie);
    p_->wykonaj(OZNACZ, oznaczenie);
    // Must be read before the log line is inserted, which would set the count to 1.
    const std::int64_t n = sqlite3_changes64(c_.get());
    _przed_poleceniem(LINIA_DZIENNIKA, linia);
    p_->wykonaj(LINIA_DZIENNIKA, linia);
    t.zatwierdz();
    return n;
}

// --- exclusion matching ----------------------------------------------------------------------

namespace {

// Lists every text under which this company could stand in wykluczenia: the forms of its domain,
// "nazwa:" with the name key, and for each address both the full address and its domain. The set
// removes duplicates, and an empty result means nothing can match.
std::vector<std::string> klucze_wykluczen(const json& f, const std::vector<json>& emaile) {
    std::set<std::string> klucze;
    std::string dom = tekst::tylko_tekst_pola(f, "domena");
    // The stored domain goes first; the web address is used only when there is none.
    if (dom.empty()) dom = zrodla::domena(tekst::tylko_tekst_pola(f, "www")).value_or("");
    // A domain that many companies share does not identify one, so it gives no key here.
    if (!dom.empty() && !zrodla::wspolna(dom))
        for (auto& forma : zrodla::formy_domeny(dom)) klucze.insert(forma);
    std::string nk = nazwa_klucz(tekst::tylko_tekst_pola(f, "nazwa"));
    if (!nk.empty()) klucze.insert("nazwa:" + nk);
    for (const json& e : emaile) {
        if (!e.is_string()) continue;
        const std::string& surowy = e.get_ref<const std::string&>();
        if (surowy.empty() || surowy.find('@') == std::string::npos) continue;
        std::string adres = tekst::lower(tekst::strip(surowy));
        std::size_t malpa = adres.rfind('@');
        std::string lokalna = adres.substr(0, malpa);
        for (auto& forma : zrodla::formy_domeny(adres.substr(malpa + 1))) {
            klucze.insert(forma);
            klucze.insert(lokalna + "@" + forma);
        }
    }
    return {klucze.begin(), klucze.end()};
}

// Entries with the reason 'klient_pisze' do not count as an exclusion here; klient_pisze reads
// those through wykluczona_wpisy.
std::string sql_wykluczona(std::size_t n) {
    return "SELECT wartosc, powod FROM wykluczenia WHERE powod != 'klient_pisze' AND wartosc IN (" +
           znaczniki(n) + ")";
}

}  // namespace

// Returns one matching entry, or none. With several matches the query sets no order, so callers
// should rely on there being a match and not on which one it is.
std::optional<json> Baza::wykluczona(const json& f, const std::vector<json>& emaile) {
    auto klucze = klucze_wykluczen(f, emaile);
    if (klucze.empty()) return std::nullopt;
    auto w = q(sql_wykluczona(klucze.size()), Parametry(klucze.begin(), klucze.end()));
    if (w.empty()) return std::nullopt;
    return w.front();
}

// Unlike wykluczona it returns all matching entries, those with the reason 'klient_pisze'
// included.
Wiersze Baza::wykluczona_wpisy(const json& f, const std::vector<json>& emaile) {
    auto klucze = klucze_wykluczen(f, emaile);
    if (klucze.empty()) return {};
    return q("SELECT wartosc, powod FROM wykluczenia WHERE wartosc IN (" +
                 znaczniki(klucze.size()) + ")",
             Parametry(klucze.begin(), klucze.end()));
}

// poczatek must end inside an open list, as in "... WHERE id IN (", since the placeholders and the
// closing bracket are added here. With 1200 ids and a batch of 500 it runs three queries of 500,
// 500 and 200. paczka must be above 0 or the loop would not advance. Each batch takes the lock
// separately, and an id repeated in two batches returns its row twice.
Wiersze w_paczkach(Baza& B, std::string_view poczatek, const Parametry& ids, std::size_t paczka) {
    Wiersze wynik;
    for (std::size_t od = 0; od < ids.size(); od += paczka) {
        const std::size_t n = std::min(paczka, ids.size() - od);
        Parametry a(ids.begin() + od, ids.begin() + od + n);
        for (auto& x : B.q(std::string(poczatek) + znaczniki(n) + ")", a))
            wynik.push_back(std::move(x));
    }
    return wynik;
}

std::optional<json> Baza::klient_pisze(const json& f, const std::vector<json>& emaile) {
    for (auto& w : wykluczona_wpisy(f, emaile))
        if (w["powod"] == "klient_pisze") return w;
    return std::nullopt;
}

// --- the status table ------------------------------------------------------------------------

namespace {

using P = Pisarz;

// One rule allows each writer in kto, from each state in z, to set each status in na. A state is
// the status itself, except that a rejection also names who made it, as in "odrzucona:kolo".
struct Regula {
    std::vector<Pisarz> kto;
    std::vector<std::string_view> z;   // states
    std::vector<std::string_view> na;  // statuses
    bool odmowa = false;               // no queue item from these states
};

// The states of a followed by those of b.
std::vector<std::string_view> i_te(std::vector<std::string_view> a,
                                   const std::vector<std::string_view>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The whole table. "wykluczona" is left only by the status route; a user's rejection is lifted
// by no work of the program; an analysis moves neither "draft" nor "wyslana"; the sender's
// "wyslana" replaces no rejection and no exclusion; a text outside the states is left alone.
const std::vector<Regula>& REGULY() {
    static const std::vector<Regula> r = [] {
        const std::vector<Pisarz> analizy = {P::analiza_importu,     P::analiza_partii,
                                             P::analiza_kampanii,    P::analiza_listy,
                                             P::analiza_wzbogacania, P::analiza_kontaktu};
        const std::vector<Pisarz> pozycje = {P::pozycja_karty, P::pozycja_zbiorcza,
                                             P::pozycja_kampanii, P::pozycja_wzbogacania,
                                             P::przepisanie_wzbogacania};
        const std::vector<std::string_view> zywe = {"nowa", "analizowana", "brak_kontaktu"};
        const std::vector<std::string_view> z_kontaktem = {"nowa", "analizowana", "brak_kontaktu",
                                                           "draft", "wyslana"};
        // Rejections made by the program's own work, which a later analysis may lift. Those by the
        // user and by the circle check are left out on purpose of this list.
        const std::vector<std::string_view> odrzucone_praca = {"odrzucona:analiza",
                                                               "odrzucona:research"};
        const std::vector<std::string_view> odrzucone = {
            "odrzucona:uzytkownik", "odrzucona:analiza", "odrzucona:research", "odrzucona:kolo"};
        // The queue writers differ in one point: those in pozycje are refused for rejected
        // companies, while pozycja_listy may turn a rejection into "draft" and is refused only for
        // "wykluczona". przebieg_listy does not name "wyslana", so a company already written to
        // keeps that status.
        return std::vector<Regula>{
            {analizy, i_te(zywe, odrzucone_praca), {"analizowana", "odrzucona"}},
            {{P::status_kontaktu}, {"analizowana"}, {"brak_kontaktu"}},
            {{P::status_kontaktu}, {"brak_kontaktu"}, {"analizowana"}},
            {{P::research_kampanii, P::research_listy, P::research_wzbogacania},
             i_te(zywe, {"draft"}),
             {"odrzucona"}},
            {{P::kolo}, i_te(zywe, odrzucone_praca), {"odrzucona"}},
            {pozycje, z_kontaktem, {"draft"}},
            {pozycje, i_te({"wykluczona"}, odrzucone), {}, true},
            {{P::pozycja_listy}, i_te(z_kontaktem, odrzucone), {"draft"}},
            {{P::pozycja_listy}, {"wykluczona"}, {}, true},
            {{P::przepisanie_ai}, z_kontaktem, {"draft"}},
            {{P::wysylka_pojedyncza, P::wysylka_zbiorcza, P::wysylka_w_tle},
             z_kontaktem,
             {"wyslana"}},
            {{P::przebieg_listy},
             i_te({"nowa", "analizowana", "brak_kontaktu", "draft"}, odrzucone),
             {"wykluczona"}},
        };
    }();
    return r;
}

// The row of one (writer, state) pair.
struct Wpis {
    std::vector<std::string_view> na;
    bool odmowa = false;
};

// Spreads the rules into single (writer, state) pairs for look-up. A pair that is absent means the
// writer may change nothing from that state.
const std::map<std::pair<Pisarz, std::string>, Wpis>& TABELA() {
    static const auto t = [] {
        std::map<std::pair<Pisarz, std::string>, Wpis> m;
        for (const Regula& r : REGULY())
            for (Pisarz kto : r.kto)
                for (std::string_view z : r.z) {
                    // The first mention of a pair creates an empty entry. Should two rules name
                    // the same pair, their statuses add up and one refusal is enough.
                    Wpis& w = m[{kto, std::string(z)}];
                    w.na.insert(w.na.end(), r.na.begin(), r.na.end());
                    w.odmowa = w.odmowa || r.odmowa;
                }
        return m;
    }();
    return t;
}

// The state of a row, computed where the statement reads it.
constexpr const char* STAN_SQL =
    "(CASE WHEN status='odrzucona' THEN 'odrzucona:' || coalesce(odrzucil, 'uzytkownik') ELSE "
    "status END)";

// The states from which kto may set nowy.
std::vector<std::string_view> stany_do(Pisarz kto, std::string_view nowy) {
    // Reads the table backwards, over the states in STANY; a state missing there could not be left
    // by any writer of the table. For status_kontaktu and "brak_kontaktu" the table offers just
    // "analizowana".
    std::vector<std::string_view> z;
    for (std::string_view s : STANY) {
        const auto& na = dozwolone(kto, s);
        if (std::find(na.begin(), na.end(), nowy) != na.end()) z.push_back(s);
    }
    return z;
}

// The guarded status statement of kto on company fid, or none when no state lets kto set nowy.
std::optional<std::pair<std::string, Parametry>> polecenie_statusu(std::int64_t fid, Pisarz kto,
                                                                   const json& nowy,
                                                                   const Kolumny& ze_statusem) {
    // The status route is not bound by the table: it gets no state condition and may set any
    // value.
    const bool dowolny = kto == Pisarz::trasa_statusu;
    std::vector<std::string_view> z;
    if (!dowolny) {
        if (!nowy.is_string()) return std::nullopt;
        z = stany_do(kto, nowy.get_ref<const std::string&>());
        if (z.empty()) return std::nullopt;
    }
    // Written with every status change. A status other than "odrzucona" sets it to NULL, so an old
    // rejection leaves no trace that could colour a later one.
    const json odrzucil = nowy == "odrzucona" ? json(odrzuca_jako(kto)) : json();
    std::string sql = "UPDATE firmy SET status=?, odrzucil=?, zmieniono=?";
    Parametry a = {nowy, odrzucil, teraz()};
    // These columns share the guarded UPDATE, so they change only together with the status. Their
    // names become part of the SQL text and must therefore come from code, not from data.
    for (const auto& [kolumna, wartosc] : ze_statusem) {
        sql += ", " + std::string(kolumna) + "=?";
        a.push_back(wartosc);
    }
    sql += " WHERE id=?";
    a.push_back(fid);
    if (!dowolny) {
        // The state is tested by the UPDATE itself on the row as it is then, so a change made
        // since the caller read the company is respected and simply matches no row. The values
        // follow the text: first the SET values, then the id, then the states.
        sql += std::string(" AND ") + STAN_SQL + " IN (" + znaczniki(z.size()) + ")";
        a.insert(a.end(), z.begin(), z.end());
    }
    return std::make_pair(std::move(sql), std::move(a));
}

}  // namespace

const std::vector<Pisarz>& pisarze() {
    static const std::vector<Pisarz> w = [] {
        std::vector<Pisarz> v;
        // Relies on the enumeration running from 0 without gaps and ending with przebieg_listy.
        for (int i = 0; i <= static_cast<int>(Pisarz::przebieg_listy); ++i)
            v.push_back(static_cast<Pisarz>(i));
        return v;
    }();
    return w;
}

std::string_view nazwa_pisarza(Pisarz kto) {
    // The order must be that of the enumeration, since the value is the index. The assertion below
    // checks the number of names, not their order.
    static constexpr std::string_view NAZWY[] = {
        "trasa statusu",    "analiza importu",      "analiza partii",
        "analiza kampanii", "analiza listy",        "analiza wzbogacania",
        "analiza kontaktu", "status kontaktu",      "research kampanii",
        "research listy",   "research wzbogacania", "koło",
        "pozycja karty",    "pozycja zbiorcza",     "pozycja listy",
        "pozycja kampanii", "pozycja wzbogacania",  "przepisanie wzbogacania",
        "przepisanie ai",   "wysyłka pojedyncza",   "wysyłka zbiorcza",
        "wysyłka w tle",    "przebieg listy"};
    static_assert(std::size(NAZWY) == static_cast<std::size_t>(Pisarz::przebieg_listy) + 1);
    return NAZWY[static_cast<std::size_t>(kto)];
}

// The C++ counterpart of STAN_SQL; the two must be changed together. "odrzucona" without a
// recorded author reads as "odrzucona:uzytkownik", the kind that an analysis cannot lift.
std::string stan_statusu(const json& status, const json& odrzucil) {
    if (!status.is_string()) return "";
    const std::string& s = status.get_ref<const std::string&>();
    if (s != "odrzucona") return s;
    return "odrzucona:" + (odrzucil.is_string() ? odrzucil.get<std::string>() : "uzytkownik");
}

std::string stan_firmy(const json& f) {
    return stan_statusu(pole(f, "status"), pole(f, "odrzucil"));
}

// Answers with a reference into static data, so it stays valid. trasa_statusu has no row in the
// table and gets an empty list, although polecenie_statusu lets it set anything.
const std::vector<std::string_view>& dozwolone(Pisarz kto, std::string_view stan) {
    static const std::vector<std::string_view> nic;
    auto it = TABELA().find({kto, std::string(stan)});
    return it == TABELA().end() ? nic : it->second.na;
}

bool odmowa_pozycji(Pisarz kto, std::string_view stan) {
    auto it = TABELA().find({kto, std::string(stan)});
    return it != TABELA().end() && it->second.odmowa;
}

// The answer becomes the part after "odrzucona:" in the state, so it must match the states used in
// REGULY. It is stored only when the new status is "odrzucona".
std::string_view odrzuca_jako(Pisarz kto) {
    switch (kto) {
        case Pisarz::trasa_statusu:
            return "uzytkownik";
        case Pisarz::research_kampanii:
        case Pisarz::research_listy:
        case Pisarz::research_wzbogacania:
            return "research";
        case Pisarz::kolo:
            return "kolo";
        default:
            return "analiza";
    }
}

// Builds an SQL condition that is true when kto may add a queue item for the company. Its values
// are appended to a, so the text must stand after all placeholders whose values are already there.
// For pozycja_listy that is the id and then "wykluczona".
std::string warunek_pozycji(Pisarz kto, std::int64_t fid, Parametry& a) {
    std::vector<std::string_view> odmowy;
    for (std::string_view s : STANY)
        if (odmowa_pozycji(kto, s)) odmowy.push_back(s);
    // A writer without refusals gets a condition that is true for any company and adds no values.
    if (odmowy.empty()) return "1";
    a.push_back(fid);
    a.insert(a.end(), odmowy.begin(), odmowy.end());
    // A company that does not exist gives NULL, which coalesce turns into 1, so a queue item
    // without a company is not refused.
    return std::string("coalesce((SELECT ") + STAN_SQL + " FROM firmy WHERE id=?) NOT IN (" +
           znaczniki(odmowy.size()) + "), 1)";
}

// Writes zawsze in any case, and ze_statusem only if the status may change. The result tells
// whether the status was set, so false can still mean that the columns in zawsze were written.
bool Baza::ustaw_status(std::int64_t fid, Pisarz kto, const json& nowy, const Kolumny& zawsze,
                        const Kolumny& ze_statusem) {
    const auto status = polecenie_statusu(fid, kto, nowy, ze_statusem);
    std::string sql_zawsze;
    Parametry a_zawsze;
    if (!zawsze.empty()) {
        sql_zawsze = "UPDATE firmy SET ";
        for (const auto& [kolumna, wartosc] : zawsze) {
            sql_zawsze += std::string(kolumna) + "=?, ";
            a_zawsze.push_back(wartosc);
        }
        sql_zawsze += "zmieniono=? WHERE id=?";
        a_zawsze.insert(a_zawsze.end(), {teraz(), fid});
    }
    if (zawsze.empty() && !status) return false;
    // The hook is called once per call, with the statement that runs first.
    if (zawsze.empty())
        _przed_poleceniem(status->first, status->second);
    else
        _przed_poleceniem(sql_zawsze, a_zawsze);
    std::lock_guard<std::mutex> l(_blokada());
    // A transaction is needed only when the unconditional columns are written as well; a single
    // UPDATE is atomic by itself.
    std::optional<Transakcja> t;
    if (!zawsze.empty()) {
        t.emplace(c_.get());
        p_->wykonaj(sql_zawsze, a_zawsze);
    }
    bool zmieniono = false;
    if (status) {
        p_->wykonaj(status->first, status->second);
        zmieniono = sqlite3_changes64(c_.get()) > 0;
    }
    if (t) t->zatwierdz();
    return zmieniono;
}

// --- company insertion -----------------------------------------------------------------------

const char* Baza::status_nowej(const json& f) {
    return tekst::prawda(pole(f, "poza_obszarem")) ? "odrzucona" : "nowa";
}

// Returns the id of a new company, or nothing when the record has no name, is excluded or is
// already known. Cleaning and key building happen before the lock is taken; everything that
// depends on stored rows happens after it.
std::optional<std::int64_t> Baza::dodaj_firme(const json& f) {
    json k = f.is_object() ? f : json::object();
    auto www = zrodla::czysty_www(tekst::tylko_tekst_pola(k, "www"));
    k["www"] = tekst_lub_null(www);
    std::optional<std::string> dom;
    if (www && !www->empty()) dom = zrodla::domena(*www);
    // Companies on a shared host would all carry its domain, and the duplicate test below would
    // then accept only the first of them.
    if (dom && zrodla::wspolna(*dom)) dom.reset();
    k["domena"] = tekst_lub_null(dom);

    if (tekst::strip(tekst::tylko_tekst_pola(k, "nazwa")).empty()) return std::nullopt;

    std::string email = tekst::lower(tekst::strip(tekst::tylko_tekst_pola(k, "email")));
    // A technical address is dropped while the company itself is kept.
    if (kanaly::techniczny(email)) email.clear();

    // The address takes part in the test, so a company can also be stopped by an exclusion of its
    // address or that address's domain.
    const auto klucze =
        klucze_wykluczen(k, email.empty() ? std::vector<json>{} : std::vector<json>{email});

    const json& social = pole(k, "social");
    k["social"] =
        social.is_object() && !social.empty() ? json(tekst::dumps(social)) : json(nullptr);

    // This is a reference into k, so no code below may replace that element.
    const json& szukanie = pole(k, "szukanie");
    const bool z_szukaniem = tekst::prawda(szukanie);

    // The order must follow the column list of the INSERT. The eighteen names here plus dodano and
    // zmieniono give its twenty values.
    static const char* const KOLUMNY[] = {
        "zrodlo",  "zrodlo_id", "nazwa",  "adres",     "miasto",       "kraj",
        "telefon", "www",       "domena", "zapytanie", "ocena_google", "opinie_google",
        "typy",    "mapa",      "lat",    "lon",       "geo",          "social"};
    static const char* const WSTAW =
        "INSERT INTO firmy(zrodlo,zrodlo_id,nazwa,adres,miasto,kraj,telefon,www,domena,"
        "zapytanie,ocena_google,opinie_google,typy,mapa,lat,lon,geo,social, dodano, zmieniono) "
        "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
    Parametry wartosci;
    // A field the record lacks is stored as NULL.
    for (const char* kol : KOLUMNY) wartosci.push_back(pole(k, kol));
    wartosci.push_back(teraz());
    wartosci.push_back(teraz());
    // Called before the lock and once for the whole insertion, so the hook also sees records that
    // later prove to be duplicates or excluded.
    _przed_poleceniem(WSTAW, wartosci);

    std::lock_guard<std::mutex> l(_blokada());
    sqlite3* c = c_.get();
    // Links an already known company to the current search. It takes the first column of the first
    // row, so the query passed in must select the id alone.
    auto znana = [&](const Wiersze& w) {
        if (z_szukaniem && !w.empty())
            p_->wykonaj("INSERT OR IGNORE INTO szukania_firmy(szukanie, firma_id) VALUES (?,?)",
                        {szukanie, w.front().begin().value()});
    };
    // One write transaction for the exclusion test, the duplicate tests, the insert, the
    // search link and the follow-ups: no reader sees the company before its first state is
    // complete, and a record excluded a moment ago cannot slip in.
    Transakcja t(c);
    if (!klucze.empty() &&
        !p_->q(sql_wykluczona(klucze.size()), Parametry(klucze.begin(), klucze.end())).empty())
        return std::nullopt;

    // One domain counts as one company, whatever the source or the name.
    if (dom && !dom->empty()) {
        auto w = p_->q("SELECT id FROM firmy WHERE domena=?", {*dom});
        if (!w.empty()) {
            znana(w);
            // The search link was just written, so this path must commit, while the exclusion path
            // above may simply roll back.
            t.zatwierdz();
            return std::nullopt;
        }
    }
    // The same business can come from this source under another id, so name and town decide. A
    // missing id is compared as an empty text because "<> NULL" would match nothing. An equal id
    // is left to the UNIQUE rule of the table.
    if (pole(k, "zrodlo") == "ceidg") {
        const json& zid = pole(k, "zrodlo_id");
        auto w = p_->q(
            "SELECT id FROM firmy WHERE zrodlo='ceidg' AND zrodlo_id<>? AND "
            "lower(nazwa)=lower(?) AND lower(coalesce(miasto,''))=lower(?)",
            {tekst::prawda(zid) ? zid : json(""), tekst::strip(tekst::tylko_tekst_pola(k, "nazwa")),
             tekst::strip(tekst::tylko_tekst_pola(k, "miasto"))});
        if (!w.empty()) {
            znana(w);
            t.zatwierdz();
            return std::nullopt;
        }
    }

    try {
        p_->wykonaj(WSTAW, wartosci);
    } catch (const IntegrityError&) {
        // The pair of zrodlo and zrodlo_id already exists. The transaction ends first, and the
        // link to the search is then written as a statement of its own.
        t.wycofaj();
        znana(p_->q("SELECT id FROM firmy WHERE zrodlo=? AND zrodlo_id=?",
                    {pole(k, "zrodlo"), pole(k, "zrodlo_id")}));
        return std::nullopt;
    }
    // Must be read before the inserts into szukania_firmy and kontakty, which would replace it.
    const std::int64_t id = sqlite3_last_insert_rowid(c);
    if (z_szukaniem)
        p_->wykonaj("INSERT OR IGNORE INTO szukania_firmy(szukanie, firma_id) VALUES (?,?)",
                    {szukanie, id});
    const json& poza = pole(k, "poza_obszarem");
    // The row starts as 'nowa' by the column's default and is rejected through the status table,
    // so the author "kolo" and the reason are recorded as for a later rejection.
    if (std::string_view(status_nowej(k)) == "odrzucona") {
        // A new row is "nowa", which the circle check may always reject.
        if (const auto p =
                polecenie_statusu(id, Pisarz::kolo, "odrzucona",
                                  {{"powod", tekst::poczatek(tekst::str_py(poza), 200)}}))
            p_->wykonaj(p->first, p->second);
    }
    // Marks the company as waiting for its position and keeps the area filter as JSON text.
    const json& do_geo = pole(k, "do_geo");
    if (tekst::prawda(do_geo))
        p_->wykonaj("UPDATE firmy SET wzbogacono='do_geo', obszar_filtr=? WHERE id=?",
                    {tekst::dumps(do_geo), id});
    const json& email_zrodlo = pole(k, "email_zrodlo");
    // An address without a known source page is not stored as a contact.
    if (!email.empty() && tekst::prawda(email_zrodlo))
        p_->wykonaj(
            "INSERT OR IGNORE INTO kontakty(firma_id, rola, email, zrodlo_url, zweryfikowano) "
            "VALUES (?,?,?,?,?)",
            {id, "adres ogólny", email, email_zrodlo, dzis()});
    t.zatwierdz();
    return id;
}

// --- company card and geocoding cache --------------------------------------------------------

std::optional<json> Baza::firma(std::int64_t fid, bool z_draftami) {
    auto w = q("SELECT * FROM firmy WHERE id=?", {fid});
    if (w.empty()) return std::nullopt;
    json karta = std::move(w.front());
    karta["analiza"] = odczytaj_json(karta["analiza"]);
    karta["kanaly"] = odczytaj_json(karta["kanaly"]);
    {
        const json& s = karta["social"];
        // An empty column becomes an empty object, so readers can look up keys at once; text that
        // cannot be decoded becomes null.
        bool pusty = !s.is_string() || s.get_ref<const std::string&>().empty();
        karta["social"] = pusty ? json::object() : odczytaj_json(s);
    }
    karta["kontakty"] = q("SELECT * FROM kontakty WHERE firma_id=?", {fid});
    if (!z_draftami) return karta;
    karta["drafty"] =
        q("SELECT id, do_email, do_adres, rodzaj, temat, status, wyslano, wydrukowano "
          "FROM drafty WHERE firma_id=? ORDER BY id DESC",
          {fid});
    return karta;
}

// The two levels differ in meaning: no outer value means the key was not stored yet, while an
// outer value with empty numbers means it was stored without a point.
std::optional<std::pair<std::optional<double>, std::optional<double>>> Baza::geocache(
    std::string_view klucz) {
    auto w = q("SELECT lat, lon FROM geocache WHERE klucz=?", {std::string(klucz)});
    if (w.empty()) return std::nullopt;
    auto liczba = [](const json& v) -> std::optional<double> {
        if (v.is_number()) return v.get<double>();
        return std::nullopt;
    };
    return std::make_pair(liczba(w.front()["lat"]), liczba(w.front()["lon"]));
}

// A missing point is stored as two NULLs, so a place that could not be found is remembered as
// well.
void Baza::zapisz_geocache(std::string_view klucz,
                           const std::optional<std::pair<double, double>>& punkt) {
    x("INSERT OR REPLACE INTO geocache(klucz, lat, lon, czas) VALUES (?,?,?,?)",
      {std::string(klucz), punkt ? json(punkt->first) : json(nullptr),
       punkt ? json(punkt->second) : json(nullptr), teraz()});
}

// --- counters, searches, coverage, settlements -----------------------------------------------

void Baza::licz(std::string_view zrodlo, std::int64_t n) {
    // Adds to this month's count. With 5 stored and n = 2 the result is 7; without a row the count
    // starts at 2. n is bound twice, once for each branch.
    x("INSERT INTO licznik VALUES (?,?,?) ON CONFLICT(miesiac, zrodlo) DO UPDATE SET zapytania = "
      "zapytania + ?",
      {klucz_miesiaca(), std::string(zrodlo), n, n});
}

void Baza::ustaw_licznik(std::string_view zrodlo, std::int64_t n) {
    // Replaces instead of adding: with 5 stored and n = 2 the result is 2.
    x("INSERT INTO licznik VALUES (?,?,?) ON CONFLICT(miesiac, zrodlo) DO UPDATE SET zapytania = ?",
      {klucz_miesiaca(), std::string(zrodlo), n, n});
}

std::int64_t Baza::zuzycie(std::string_view zrodlo) {
    auto w = q("SELECT zapytania FROM licznik WHERE miesiac=? AND zrodlo=?",
               {klucz_miesiaca(), std::string(zrodlo)});
    if (w.empty() || !w.front()["zapytania"].is_number()) return 0;
    return w.front()["zapytania"].get<std::int64_t>();
}

std::optional<std::int64_t> Baza::stale(std::string_view nazwa) {
    // Lasting values share the licznik table under the month '*', which no real month equals, so
    // they do not start over with a new month. Unlike zuzycie, a missing value is told apart from
    // 0.
    auto w =
        q("SELECT zapytania FROM licznik WHERE miesiac='*' AND zrodlo=?", {std::string(nazwa)});
    if (w.empty() || !w.front()["zapytania"].is_number()) return std::nullopt;
    return w.front()["zapytania"].get<std::int64_t>();
}

void Baza::ustaw_stale(std::string_view nazwa, const json& n) {
    // Converted before the write, so an unreadable value throws and leaves the stored one as it
    // was.
    std::int64_t v = liczba_calkowita(n);
    x("INSERT INTO licznik VALUES ('*',?,?) ON CONFLICT(miesiac, zrodlo) DO UPDATE SET zapytania = "
      "?",
      {std::string(nazwa), v, v});
}

void Baza::dodaj_stale(std::string_view nazwa, const json& n) {
    std::int64_t v = liczba_calkowita(n);
    x("INSERT INTO licznik VALUES ('*',?,?) ON CONFLICT(miesiac, zrodlo) DO UPDATE SET zapytania = "
      "zapytania + ?",
      {std::string(nazwa), v, v});
}

std::int64_t Baza::nowe_szukanie() {
    // The first search gets number 1, not 0, since dodaj_firme reads a zero in szukanie as no
    // search.
    std::int64_t nowe = stale(SZUKANIE).value_or(0) + 1;
    ustaw_stale(SZUKANIE, nowe);
    return nowe;
}

std::optional<std::int64_t> Baza::biezace_szukanie() { return stale(SZUKANIE); }

// Town and codes form the key, so both are brought to one form first: the town is lowered and
// stripped, and the codes "b" and "a" become "a,b" in either order. Codes given as a ready text
// are taken as they are, so the caller must have sorted them the same way. Bad input throws before
// anything is written.
void Baza::zapisz_pokrycie(const json& miasto, const json& razem, const json& kody) {
    std::string miasto_klucz =
        tekst::lower(tekst::strip(miasto.is_string() ? miasto.get<std::string>() : ""));
    std::string kody_tekst;
    if (kody.is_string()) {
        kody_tekst = kody.get<std::string>();
    } else if (kody.is_array()) {
        std::vector<std::string> lista;
        for (const auto& k : kody) {
            if (!k.is_string()) throw std::invalid_argument("kody: oczekiwano tekstów");
            lista.push_back(k.get<std::string>());
        }
        std::sort(lista.begin(), lista.end());
        kody_tekst = tekst::join(lista, ",");
    } else {
        throw std::invalid_argument("kody: oczekiwano tekstu albo listy");
    }
    std::int64_t ile = liczba_calkowita(razem);
    x("INSERT INTO pokrycia VALUES (?,?,?,?) ON CONFLICT(miasto, kody) DO UPDATE SET "
      "razem=excluded.razem, "
      "czas=excluded.czas",
      {miasto_klucz, kody_tekst, ile, teraz()});
}

void Baza::zapisz_rozliczenie(std::string_view klucz, const json& ids) {
    if (!ids.is_array()) throw std::invalid_argument("ids: oczekiwano listy");
    // Saving a key again replaces the whole row, so gotowe and proba go back to 0.
    x("INSERT OR REPLACE INTO rozliczenia_ceidg(klucz, ids, utworzono, gotowe, proba) VALUES "
      "(?,?,?,0,0)",
      {std::string(klucz), tekst::dumps(ids), czas::teraz()});
}

// Marks all open settlements as ready, whatever their age.
void Baza::odblokuj_rozliczenia() { x("UPDATE rozliczenia_ceidg SET gotowe=1 WHERE gotowe=0"); }

// --- per-profile cache -----------------------------------------------------------------------

std::mutex& _bazy_blokada() {
    // Separate from _blokada, and taken before it when both are needed: _zapomnij_bazy holds this
    // one while each Baza destructor takes the other. Code that holds _blokada must therefore not
    // call baza.
    static std::mutex m;
    return m;
}

// Opens a profile's store at its first use and keeps it. The reference is valid until
// _zapomnij_bazy runs.
Baza& baza(std::string_view pid) {
    std::string id = pid.empty() ? profile::aktywny() : std::string(pid);
    std::lock_guard<std::mutex> l(_bazy_blokada());
    auto& bazy = BAZY();
    auto it = bazy.find(id);
    // The opening happens under the lock, so two threads cannot open the same profile twice. If it
    // throws, nothing is cached and the next call tries again.
    if (it == bazy.end()) it = bazy.emplace(id, std::make_unique<Baza>(sciezka_bazy(id))).first;
    return *it->second;
}

void _zapomnij_bazy() {
    // Closes all stores, so no thread may still use a reference it got from baza.
    std::lock_guard<std::mutex> l(_bazy_blokada());
    BAZY().clear();
}

// --- crash recovery --------------------------------------------------------------------------

const char* const WYSYLKA_NIEPEWNA = i18n::N_(
    "Program zamknął się w trakcie wysyłki. Sprawdź w skrzynce Wysłane, czy mail "
    "wyszedł, zanim wyślesz go ponownie.");

// Both texts are stored in drafty.blad and later recognised by comparison, here and in SQL. They
// are stored untranslated for that reason, and a change of wording would stop older rows from
// being recognised.
const char* const WYSYLKA_NIEPOTWIERDZONA = i18n::N_(
    "Serwer nie potwierdził przyjęcia maila. Sprawdź w skrzynce Wysłane, czy mail wyszedł, "
    "zanim wyślesz go ponownie.");

bool blad_niepewny(std::string_view blad) {
    return blad == WYSYLKA_NIEPEWNA || blad == WYSYLKA_NIEPOTWIERDZONA;
}

// An SQL condition for items that were stopped or rejected although the mail may have gone out.
const std::string& sql_niepewny() {
    // A constant fragment of the two fixed texts, each quoted as an SQL literal.
    static const std::string s = [] {
        // A single quote inside the text is doubled, as an SQL literal requires.
        auto literal = [](const char* t) { return "'" + tekst::zamien(t, "'", "''") + "'"; };
        return "(status IN ('zatrzymany','odrzucony') AND blad IN (" + literal(WYSYLKA_NIEPEWNA) +
               "," + literal(WYSYLKA_NIEPOTWIERDZONA) + "))";
    }();
    return s;
}

// Uncertain items count as sent, so a mail that may have arrived is treated like one that did.
const std::string& sql_wyslany() {
    static const std::string s = "(status IN ('wyslany','wyslany_test') OR " + sql_niepewny() + ")";
    return s;
}

// Must run before any sending starts: it takes each item in 'wysylanie' for one whose sending was
// cut off, and would stop a live one too. Its use of baza also opens, and so updates, the store of
// each profile.
void po_awarii() {
    for (const auto& p : profile::lista()) {
        std::string pid = tekst::tylko_tekst_pola(p, "id");
        Baza* b = nullptr;
        try {
            b = &baza(pid);
        } catch (const std::exception& e) {
            // One broken data base must not keep the other profiles from starting.
            std::cerr << "Profil " << pid << ": " << tekst::na_konsole(opis_bledu(e)) << std::endl;
            continue;
        }
        // The rows are read completely before the loop, so changing their status inside it does
        // not disturb the reading. Clearing plan below leaves the stopped item without a planned
        // time.
        for (const auto& w : b->q("SELECT id FROM drafty WHERE status='wysylanie'")) {
            const json& id = w["id"];
            // The moment of the repair stands in for the unknown moment of the send, so the
            // mail counts for today's limit.
            b->x("UPDATE drafty SET status='zatrzymany', plan=NULL, blad=?, wyslano=? WHERE id=?",
                 {WYSYLKA_NIEPEWNA, teraz(), id});
            b->log("wysylka",
                   i18n::tl_pl("Draft {id}: przerwana wysyłka, przeniesiony do zatrzymanych",
                               {{"id", id}}));
        }
    }
}

}  // namespace pelta::baza
