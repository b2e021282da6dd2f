/*
 * Runs the panel's long jobs on detached threads and keeps a record of each for the panel to poll.
 * zadanie registers the record, _wykonaj runs the body, and the outcome goes to the record and to
 * the profile's journal, where zamknij_przerwane_zadania looks for starts that never got an
 * ending. The search and import bodies collect companies, store them and hand new ids to the
 * analysis. _z_ceidg adds the company register to that search, trying circle, town coverage and
 * result pages in turn. State shared between threads sits behind mutexes, and the registry is
 * replaced whole instead of edited.
 */
#include "pelta/serwer/zadania.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <iostream>
#include <map>
#include <set>
#include <thread>
#include <unordered_set>

#include "pelta/bledy.hpp"
#include "pelta/czas.hpp"
#include "pelta/i18n.hpp"
#include "pelta/katalog.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/kontakty.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wyrazenia.hpp"
#include "pelta/wzbogacanie.hpp"
#include "pelta/zrodla.hpp"
#include "pelta/zrodla_ceidg.hpp"

namespace pelta::serwer {

using baza::Baza;
using i18n::tl;
using i18n::tl_pl;

// --- task record -----------------------------------------------------------------------------

Zadanie::Zadanie(std::string id, std::string typ, std::string profil, std::string start)
    : id_(std::move(id)), typ_(std::move(typ)), profil_(std::move(profil)) {
    // The state is "trwa" from construction, so the busy check counts the task as soon as it is
    // registered, even before its thread has run.
    rekord_ = {{"id", id_}, {"typ", typ_},     {"stan", "trwa"}, {"postep", 0},
               {"z", 0},    {"opis", "start"}, {"start", start}, {"profil", profil_}};
}

json Zadanie::migawka() const {
    std::lock_guard l(m_);
    return rekord_;
}

// Returns a copy, and null for an absent key, so no reference into the record leaves the lock.
json Zadanie::pole(std::string_view klucz) const {
    std::lock_guard l(m_);
    auto it = rekord_.find(klucz);
    return it == rekord_.end() ? json() : *it;
}

// All changes of one call go in under one lock, so a poll sees a new state together with its
// description. Values that belong together must therefore be passed in one call.
void Zadanie::ustaw(const json& zmiany) {
    std::lock_guard l(m_);
    for (auto it = zmiany.begin(); it != zmiany.end(); ++it) rekord_[it.key()] = it.value();
    // Fragments describe the description they came with; a new one alone makes them stale.
    if (zmiany.contains("opis") && !zmiany.contains("opis_tl")) rekord_.erase("opis_tl");
}

// Takes no lock itself, because the overload it calls locks m_.
void Zadanie::ustaw(const std::string& klucz, json wartosc) {
    ustaw(json{{klucz, std::move(wartosc)}});
}

bool Zadanie::trwa() const {
    std::lock_guard l(m_);
    // The const lookup needs the key to exist: the constructor sets it, and ustaw erases no key
    // but "opis_tl".
    return rekord_["stan"] == "trwa";
}

// --- registry --------------------------------------------------------------------------------

namespace {

using Rejestr = std::vector<std::shared_ptr<Zadanie>>;

// The registry is an immutable list swapped whole. Writers hold baza::_bazy_blokada() (the busy
// check, pruning and registration are one step); the pointer itself is guarded by
// _rejestr_blokada, taken briefly by writers and readers alike. Lock order: _bazy_blokada,
// then _rejestr_blokada, then a record's own lock.
// Module state that detached task threads touch is never destroyed, so a thread still ending
// while the process exits finds it in place.
std::mutex& _rejestr_blokada() {
    static auto* m = new std::mutex;
    return *m;
}
std::shared_ptr<const Rejestr>& _rejestr_wsk() {
    static auto* r = new std::shared_ptr<const Rejestr>(std::make_shared<Rejestr>());
    return *r;
}
// The lock covers only the copying of the pointer. The caller then walks the list without a lock,
// and its copy keeps that list alive after a newer one is published.
std::shared_ptr<const Rejestr> _rejestr() {
    std::lock_guard l(_rejestr_blokada());
    return _rejestr_wsk();
}
void _opublikuj(std::shared_ptr<const Rejestr> r) {
    std::lock_guard l(_rejestr_blokada());
    _rejestr_wsk() = std::move(r);
}

// Ids of tasks whose thread has ended, for tests that wait for one.
std::mutex& _konce_blokada() {
    static auto* m = new std::mutex;
    return *m;
}
std::condition_variable& _konce_cv() {
    static auto* cv = new std::condition_variable;
    return *cv;
}
std::set<std::string>& _konce() {
    static auto* s = new std::set<std::string>;
    return *s;
}

bool _ciezki(std::string_view typ) {
    return std::find(CIEZKIE.begin(), CIEZKIE.end(), typ) != CIEZKIE.end();
}

// Four random bytes become eight hex digits. A failure throws before the task is registered, so it
// leaves nothing behind.
std::string _nowe_id() {
    unsigned char b[4];
    if (RAND_bytes(b, sizeof b) != 1) throw RuntimeError("no secure random bytes");
    return tekst::hex(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
}

// The journal description of a finished record: its Polish fragments when it has them (a failed
// record always has the runner's own), else its description. A failure's cause (szczegoly)
// follows in brackets, so the journal and the state read back after a restart name the cause the
// live record names.
std::string _opis_dziennika(const json& r) {
    // The leading "gotowe: " or "błąd: " is what _zamknij_przerwane searches the journal for. With
    // other words here, finished tasks would be taken for interrupted ones at the next start-up.
    std::string stan = r["stan"].get<std::string>();
    // The two branches differ in value category, so the conditional yields a temporary copy, and
    // binding it to the reference keeps it alive to the end of the function.
    const json& tl_ = r.contains("opis_tl") ? r["opis_tl"] : json();
    if (tl_.is_array() && !tl_.empty()) {
        std::vector<std::string> czesci;
        for (const auto& c : tl_) czesci.push_back(tekst::str_py(c));
        if (const std::string przyczyna = tekst::str_pola(r, "szczegoly"); !przyczyna.empty())
            czesci.push_back(" (" + przyczyna + ")");
        return stan + ": " + i18n::zapisz_opis(czesci);
    }
    return stan + ": " + tekst::str_py(r["opis"]);
}

// A finished body's description shown in the task's language is kept in its Polish form as
// well, so the state poll and the journal show it in their reader's language.
void _opis_po_polsku(Zadanie& z) {
    // A body that supplied its own fragments is left alone, and a text that is already Polish
    // needs none.
    const json r = z.migawka();
    if (r.contains("opis_tl") || !r["opis"].is_string()) return;
    const std::string& opis = r["opis"].get_ref<const std::string&>();
    std::string pl = i18n::po_polsku(opis);
    // The unchanged description is passed along with the fragments, because ustaw drops old
    // fragments whenever a description arrives alone.
    if (pl != opis) z.ustaw(json{{"opis", opis}, {"opis_tl", json::array({std::move(pl)})}});
}

void _zakoncz(const std::string& id) {
    {
        // The id goes in under the mutex the waiter holds while testing its condition, so an end
        // that falls between that test and the wait is not missed.
        std::lock_guard l(_konce_blokada());
        _konce().insert(id);
    }
    _konce_cv().notify_all();
}

// Each way out of the body ends in a state other than "trwa"; otherwise a failed heavy task would
// block its profile's later ones. The journal line is written from the finished record, after the
// state is set.
void _wykonaj(Zadanie& z, const CialoZadania& cialo) {
    try {
        cialo(z, z.profil());
        z.ustaw("stan", "gotowe");
        _opis_po_polsku(z);
    } catch (const std::exception& e) {
        // The settings supply the values to blank out of the message. When they cannot be read, u
        // stays null and bez_sekretow still cuts the queries off web addresses.
        json u;
        try {
            u = ustawienia::wczytaj(z.profil());
        } catch (...) {
        }
        std::string opis = opis_bledu_zadania(e, u);
        // Stored as a finished description is: the kind as it is, the text in Polish, both
        // read back in the reader's language; the record's own text stays as it was shown.
        json fragmenty = json::array({std::string(rodzaj_bledu(e)) + ": "});
        if (const std::string tresc = bez_sekretow(e.what(), u); !tresc.empty())
            fragmenty.push_back(i18n::po_polsku(tresc));
        json koniec = {{"stan", "błąd"}, {"opis", opis}, {"opis_tl", fragmenty}};
        // The panel words a map failure by its cause (an HTTP status tells what to check).
        if (auto* m = dynamic_cast<const zrodla::OsmBlad*>(&e); m && !m->szczegoly().empty())
            koniec["szczegoly"] = bez_sekretow(m->szczegoly(), u);
        z.ustaw(koniec);
        std::cerr << "Zadanie " << z.id() << " (" << z.typ() << "): " << tekst::na_konsole(opis)
                  << std::endl;
    } catch (...) {
        z.ustaw(json{
            {"stan", "błąd"}, {"opis", "Exception: "}, {"opis_tl", json::array({"Exception: "})}});
        std::cerr << "Zadanie " << z.id() << " (" << z.typ() << "): Exception" << std::endl;
    }
    // The journal write has its own handler: when the data base fails here, the record keeps the
    // result already set and the thread still reaches _zakoncz.
    try {
        baza::baza(z.profil()).log(z.typ(), _opis_dziennika(z.migawka()));
    } catch (const std::exception& e) {
        std::cerr << "Zadanie " << z.id() << ": " << tekst::na_konsole(opis_bledu(e)) << std::endl;
    }
}

}  // namespace

std::string zadanie(const std::string& pid, std::string_view typ, CialoZadania cialo) {
    // A task without its own profile would read "the active one" after every wait.
    if (pid.empty()) throw std::invalid_argument("a task needs its profile");
    // The id and the record are made before the lock is taken, so the locked part holds only the
    // checks and the swap.
    std::string id = _nowe_id();
    auto rekord = std::make_shared<Zadanie>(id, std::string(typ), pid, baza::teraz());
    {
        std::lock_guard l(baza::_bazy_blokada());
        auto stary = _rejestr();
        if (_ciezki(typ)) {
            // The refusal is per profile and across heavy types: any running heavy task blocks
            // another in the same profile, while light tasks and other profiles pass.
            for (const auto& r : *stary) {
                if (r->profil() == pid && _ciezki(r->typ()) && r->trwa())
                    throw ValueError(
                        tl("Program jeszcze pracuje nad poprzednim zadaniem. "
                           "Poczekaj, aż się skończy."));
            }
        }
        // Each record's state is read once: a task may finish while the list is walked.
        std::vector<bool> trwa;
        std::size_t zakonczone = 0;
        for (const auto& r : *stary) {
            trwa.push_back(r->trwa());
            zakonczone += trwa.back() ? 0 : 1;
        }
        auto nowy = std::make_shared<Rejestr>();
        nowy->reserve(stary->size() + 1);
        // Records stand in the order they were started, so the oldest finished ones go first. Were
        // the limit 3 with five finished, the first two would be skipped, zakonczone would fall to
        // 3 and the rest would stay. Running tasks are kept whatever their number, and the new
        // record is not part of the count.
        for (std::size_t i = 0; i < stary->size(); ++i) {
            if (!trwa[i] && zakonczone > ZACHOWANE_ZAKONCZONE) {
                --zakonczone;
                continue;
            }
            nowy->push_back((*stary)[i]);
        }
        nowy->push_back(rekord);
        _opublikuj(std::move(nowy));
    }
    // The language is read on the caller's thread and set again inside the new one, so texts the
    // body makes come out in the language of whoever started the task.
    std::string jezyk = i18n::aktualny();
    // The lambda holds the record by shared pointer, so the task can go on writing to it after the
    // registry has dropped it. The thread is detached, so nothing joins it, and an exception
    // leaving it would end the process; hence the outer catch.
    std::thread([rekord, cialo = std::move(cialo), jezyk] {
        try {
            i18n::ustaw(std::string_view(jezyk));
            _wykonaj(*rekord, cialo);
        } catch (...) {
            std::cerr << "Zadanie " << rekord->id() << ": nieobsłużony błąd" << std::endl;
        }
        // Signalled last, after the journal write, so whoever waits for the end finds the journal
        // line already attempted.
        _zakoncz(rekord->id());
    }).detach();
    return id;
}

std::vector<json> zadania() {
    std::vector<json> wynik;
    // The snapshot is held for the whole walk; a new start may publish another meanwhile.
    const auto rejestr = _rejestr();
    // Each record is copied under its own lock, so one record is consistent in itself while two of
    // them may show slightly different moments.
    for (const auto& r : *rejestr) wynik.push_back(r->migawka());
    return wynik;
}

// Gives null for an unknown id and equally for a finished task that has been pruned.
std::shared_ptr<Zadanie> _zadanie(std::string_view id) {
    const auto rejestr = _rejestr();
    for (const auto& r : *rejestr)
        if (r->id() == id) return r;
    return nullptr;
}

void _czekaj_na_koniec(std::string_view id) {
    // An id missing from the registry returns at once, since its end might never be signalled.
    if (!_zadanie(id)) return;
    std::unique_lock l(_konce_blokada());
    // The condition is tested before the first wait, so a task that ended earlier does not block.
    // There is no time limit.
    _konce_cv().wait(l, [&] { return _konce().count(std::string(id)) > 0; });
}

void _wyczysc_zadania() {
    // Only the registry is emptied. Threads still running keep their records through their own
    // pointers and go on to the end.
    std::lock_guard l(baza::_bazy_blokada());
    _opublikuj(std::make_shared<Rejestr>());
}

// --- start lines and work cut short --------------------------------------------------------

namespace {

// What a heavy task writes when it begins, and what start-up writes for one that the end of the
// process cut short: the work, how many items were done (counted in the store since the start
// line) and what a new start does with them. ile counts the items done since a time stamp.
struct Przerwanie {
    std::string_view typ;
    // This text is used twice: it is written to the journal and later matched against it. After a
    // change of wording, start lines written with the old text are no longer recognised.
    const char* start;
    const char* przerwane;
    const char* ile;
};

// The comparison includes the start stamp itself, so items stored at the very moment of the start
// line are counted.
constexpr const char* const DRAFTY_OD = "SELECT count(*) n FROM drafty WHERE utworzono >= ?";
const Przerwanie PRZERWANIA[] = {
    {"analiza", i18n::N_("Analiza stron rozpoczęta (firmy: {n})"),
     i18n::N_("Analiza stron została przerwana (przeanalizowane firmy: {gotowe} z {n}); zaznacz "
              "firmy bez analizy i uruchom analizę jeszcze raz, by dokończyć"),
     "SELECT count(*) n FROM firmy WHERE zmieniono >= ? AND analiza IS NOT NULL"},
    {"import", i18n::N_("Import listy ({n} wierszy) rozpoczęty"),
     i18n::N_("Import listy ({n} wierszy) został przerwany (zapisane firmy: {gotowe}); wczytaj "
              "listę jeszcze raz, by dokończyć: zapisane firmy się nie powtórzą, a te bez analizy "
              "zostaną przeanalizowane"),
     "SELECT count(*) n FROM firmy WHERE dodano >= ? AND zrodlo='lista'"},
    {"kampania", i18n::N_("Kampania rozpoczęta"),
     i18n::N_("Kampania została przerwana (gotowe wiadomości: {gotowe}); uruchom ją jeszcze raz, "
              "by dokończyć: firmy z gotową wiadomością zostaną pominięte"),
     DRAFTY_OD},
    {"lista", i18n::N_("Lista firm rozpoczęta (wiersze: {n})"),
     i18n::N_("Lista firm ({n} wierszy) została przerwana (gotowe wiadomości: {gotowe}); uruchom "
              "ją jeszcze raz z tą samą listą: firmy z gotową wiadomością zostaną pominięte"),
     DRAFTY_OD},
    {"maile", i18n::N_("Pisanie wiadomości rozpoczęte (firmy: {n})"),
     i18n::N_("Pisanie wiadomości zostało przerwane (gotowe wiadomości: {gotowe} z {n}); zaznacz "
              "te firmy i uruchom pisanie jeszcze raz: firmy z gotową wiadomością zostaną "
              "pominięte"),
     DRAFTY_OD},
    {"szukaj", i18n::N_("Wyszukiwanie firm rozpoczęte"),
     i18n::N_(
         "Wyszukiwanie firm zostało przerwane (zapisane firmy: {gotowe}); uruchom je jeszcze "
         "raz, by dokończyć: zapisane firmy się nie powtórzą, a te bez analizy przeanalizujesz "
         "na liście firm"),
     "SELECT count(*) n FROM firmy WHERE dodano >= ?"},
};
// Stops the build when a heavy type is added without its texts. It compares only the counts, so
// the names still have to be matched by hand.
static_assert(std::size(PRZERWANIA) == CIEZKIE.size());

// A null answer means the type has no start line; zapisz_poczatek then writes nothing.
const Przerwanie* _przerwanie(std::string_view typ) {
    for (const auto& p : PRZERWANIA)
        if (p.typ == typ) return &p;
    return nullptr;
}

// Whether opis is the start line of p, and its item count when the line has one (-1 when not).
std::optional<long long> _czy_start(const Przerwanie& p, std::string_view opis) {
    const std::string_view wzor = p.start;
    const std::size_t pole = wzor.find("{n}");
    if (pole == std::string_view::npos) {
        if (opis == wzor) return -1;
        return std::nullopt;
    }
    // The text around "{n}" must match exactly. For "Lista firm rozpoczęta (wiersze: 12)" przed
    // ends after the colon and space, po is ")" and the digits between them give 12. The size test
    // demands at least one character in the gap.
    const std::string_view przed = wzor.substr(0, pole), po = wzor.substr(pole + 3);
    if (opis.size() <= przed.size() + po.size() || !tekst::zaczyna(opis, przed) ||
        !tekst::konczy(opis, po))
        return std::nullopt;
    const std::string_view n = opis.substr(przed.size(), opis.size() - przed.size() - po.size());
    // Eighteen digits still fit a long long. The digit test is also needed because the GLOB form
    // "[0-9]*" asks only for one leading digit and lets anything follow it.
    if (n.size() > 18 ||
        !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return tekst::int_py(n);
}

// The glob pattern of a start line: its text with the count as any digits.
std::string _wzor_startu(const Przerwanie& p) { return tekst::zamien(p.start, "{n}", "[0-9]*"); }

void _zamknij_przerwane(Baza& B, const Przerwanie& p) {
    // The last line of the type that opens or closes a task; one heavy task per profile at a
    // time makes the newest of them the only one that can be open.
    auto w =
        B.q("SELECT czas, opis FROM dziennik WHERE typ=? AND (opis GLOB 'gotowe: *' OR opis GLOB "
            "'błąd: *' OR opis GLOB ?) ORDER BY id DESC LIMIT 1",
            {std::string(p.typ), _wzor_startu(p)});
    if (w.empty() || !w.front()["opis"].is_string()) return;
    // When the newest matching line is an ending, it is not a start line and nothing is written.
    const auto n = _czy_start(p, w.front()["opis"].get<std::string>());
    if (!n) return;
    // The start line's own time stamp is bound, so the count covers what was stored since that
    // start.
    const long long gotowe = B.ile(p.ile, {w.front()["czas"]});
    json pola = {{"gotowe", gotowe}};
    if (*n >= 0) pola["n"] = *n;
    // Written with the prefix of a failed task, this line closes the start. A second start-up
    // finds it as the newest line and adds nothing.
    B.log(std::string(p.typ), "błąd: " + i18n::zapisz_opis({tl_pl(p.przerwane, pola)}));
}

}  // namespace

// A type whose start text holds "{n}" must be given the count, because _czy_start accepts such a
// line only with digits in that place.
void zapisz_poczatek(Zadanie& z, std::optional<long long> n) {
    const Przerwanie* p = _przerwanie(z.typ());
    if (!p) return;
    baza::baza(z.profil()).log(z.typ(), n ? tl_pl(p->start, {{"n", *n}}) : tl_pl(p->start));
}

// Belongs before any task is started: the start line of a task still running looks the same as
// that of an interrupted one and would be closed as a failure.
void zamknij_przerwane_zadania() {
    for (const auto& p : profile::lista()) {
        const std::string pid = tekst::tylko_tekst_pola(p, "id");
        try {
            Baza& B = baza::baza(pid);
            for (const auto& przerwanie : PRZERWANIA) _zamknij_przerwane(B, przerwanie);
        } catch (const std::exception& e) {
            // One broken data base must not keep the other profiles from starting.
            std::cerr << "Profil " << pid << ": " << tekst::na_konsole(opis_bledu(e)) << std::endl;
        }
    }
}

// --- failure texts ---------------------------------------------------------------------------

std::string bez_sekretow(std::string_view tekst, const json& u) {
    // A web address keeps its scheme, host and path; what follows "?" may carry a key.
    static const wyrazenia::Wzorzec zapytanie(
        R"((\b[a-zA-Z][a-zA-Z0-9+.-]*://[^\s?#'"]*)\?[^\s'"]*)");
    // The query goes together with its question mark, up to the next space or quote, so the
    // sentence around the address stays readable.
    std::string t = zapytanie.sub("\\1", tekst);
    if (!u.is_object()) return t;
    const std::pair<const char*, const char*> SEKRETY[] = {
        {"klucze", "google_places"}, {"klucze", "gemini"}, {"nadawca", "smtp_haslo"}};
    for (auto [grupa, klucz] : SEKRETY) {
        auto g = u.find(grupa);
        if (g == u.end() || !g->is_object()) continue;
        auto k = g->find(klucz);
        // A value under four bytes, an empty one included, is skipped: replacing it would put
        // asterisks all through ordinary words.
        if (k == g->end() || !k->is_string() || k->get_ref<const std::string&>().size() < 4)
            continue;
        t = tekst::zamien(t, k->get_ref<const std::string&>(), "***");
    }
    return t;
}

std::string opis_bledu_zadania(const std::exception& e, const json& u) {
    return bez_sekretow(opis_bledu(e), u);
}

std::string opis_bledu_po_polsku(const std::exception& e, std::size_t znakow) {
    // znakow limits only the message; the kind of error and the colon come on top of it.
    return std::string(rodzaj_bledu(e)) + ": " + tekst::poczatek(i18n::po_polsku(e.what()), znakow);
}

std::string linia_places(const std::string& nazwa, const std::exception& e) {
    return i18n::zapisz_opis({"Google Places (" + nazwa + "): ", i18n::po_polsku(e.what())});
}

// --- queue look-ups --------------------------------------------------------------------------

std::optional<json> nazwa_firmy(Baza& B, const json& fid) {
    // No result means there is no such company, while a null inside the result means the company
    // is there without a name.
    auto w = B.q("SELECT nazwa FROM firmy WHERE id=?", {fid});
    if (w.empty()) return std::nullopt;
    return w[0]["nazwa"];
}

json kontakt_draftu(Baza& B, const json& d) {
    // A missing, null or zero contact id and a contact that is no longer stored all give an empty
    // object, so callers can look up fields without a separate case.
    json kid = d.is_object() && d.contains("kontakt_id") ? d["kontakt_id"] : json();
    if (!tekst::prawda(kid)) return json::object();
    auto w = B.q("SELECT * FROM kontakty WHERE id=?", {kid});
    return w.empty() ? json::object() : w[0];
}

// --- analysis hand-over ----------------------------------------------------------------------

namespace {
using Analiza = std::function<void(Zadanie&, const std::string&, const std::vector<std::int64_t>&)>;
std::mutex& _analiza_blokada() {
    static auto* m = new std::mutex;
    return *m;
}
Analiza& _analiza() {
    static auto* f = new Analiza;
    return *f;
}
}  // namespace

void _analizuj(Zadanie& z, const std::string& pid, const std::vector<std::int64_t>& ids,
               baza::Pisarz kto) {
    // The function is copied out under the lock and called after its release. Holding the lock
    // through a whole analysis would make _ustaw_analize wait for its end.
    Analiza f;
    {
        std::lock_guard l(_analiza_blokada());
        f = _analiza();
    }
    if (f)
        f(z, pid, ids);
    else
        _analiza_partii(z, pid, ids, kto);
}

// Setting an empty function brings back the built-in _analiza_partii.
void _ustaw_analize(Analiza f) {
    std::lock_guard l(_analiza_blokada());
    _analiza() = std::move(f);
}

// --- region and circle checks ----------------------------------------------------------------

namespace {

// Ids per IN list, well below the engine's variable limit.
constexpr std::size_t PACZKA_ID = 10000;

// The answer points into the argument, which a temporary would leave dangling.
const json& _pole(json&&, const char*) = delete;
// Something that is no object, or lacks the key, yields one shared null, so look-ups can be
// nested: _pole(_pole(u, "icp"), "kraje") is null when either level is absent.
const json& _pole(const json& o, const char* k) {
    static const json brak;
    if (!o.is_object()) return brak;
    auto it = o.find(k);
    return it == o.end() ? brak : *it;
}

// A number or any other non-text value gives an empty string instead of being converted.
std::string _tekst(const json& v) { return v.is_string() ? v.get<std::string>() : std::string(); }

// The town name of the first place of a reverse lookup; none for no name or a failure.
std::optional<std::string> _miasto_punktu(const json& lat, const json& lon) {
    try {
        json r = zrodla::geokoduj("", lat, lon, "pl");
        std::string n =
            r.is_array() && !r.empty() ? tekst::strip(_tekst(_pole(r[0], "nazwa"))) : "";
        if (n.empty()) return std::nullopt;
        return n;
    } catch (...) {
        return std::nullopt;
    }
}

std::mutex& _ludnosc_blokada() {
    static auto* m = new std::mutex;
    return *m;
}
// An entry holding no number means the town was looked up and its population is unknown, which
// differs from having no entry. std::less<> lets the map be searched by string_view without
// building a string.
std::map<std::string, std::optional<long long>, std::less<>>& _LUDNOSC() {
    static auto* m = new std::map<std::string, std::optional<long long>, std::less<>>;
    return *m;
}

}  // namespace

// An explicit off switch wins; a missing switch does not count as off. After that either sign is
// enough: with countries ["DE"] and the mail language "pl" the register is still used.
bool _ceidg_wlaczone(const json& u) {
    const json& zr = _pole(u, "zrodla");
    if (zr.is_object() && zr.contains("ceidg") && !tekst::prawda(zr["ceidg"])) return false;
    const json& kraje = _pole(_pole(u, "icp"), "kraje");
    if (kraje.is_array() && std::find(kraje.begin(), kraje.end(), json("PL")) != kraje.end())
        return true;
    return _pole(_pole(u, "firma"), "jezyk_maili") == "pl";
}

std::optional<std::string> miasto_z_obszaru(const json& obszar) {
    json o = zrodla::obszar_ok(obszar);
    if (o.is_null()) return std::nullopt;
    return _miasto_punktu(o["lat"], o["lon"]);
}

// Compares the town in each company's address with the town its coordinates lie in, and stores the
// doubt, if any. Rows without coordinates, address or town, and rows whose town already fits the
// searched place, are passed over unchanged. Returns how many rows received a non-empty reason.
int sprawdz_adresy(Baza& B, const std::vector<std::int64_t>& ids, std::string_view region,
                   const json& obszar) {
    std::vector<std::int64_t> jedne;
    std::unordered_set<std::int64_t> widziane;
    for (auto id : ids)
        if (widziane.insert(id).second) jedne.push_back(id);
    if (jedne.empty()) return 0;

    // The named region takes precedence. The circle's centre is looked up only when no region is
    // given, and that lookup is not counted against LIMIT_GEO_ADRESOW.
    std::vector<std::string> odniesienia;
    if (!region.empty()) {
        odniesienia.emplace_back(region);
    } else if (!obszar.is_null()) {
        if (auto m = miasto_z_obszaru(obszar)) odniesienia.push_back(*m);
    }

    int zapytania = 0, flagi = 0;
    // (prefix, town) of every stored address, read once when first needed.
    std::optional<std::vector<std::pair<std::string, std::string>>> adresy;
    auto wiersze = baza::w_paczkach(
        B, "SELECT id, adres, miasto, lat, lon, miasto_geo FROM firmy WHERE id IN (",
        baza::Parametry(jedne.begin(), jedne.end()), PACZKA_ID);
    for (const auto& f : wiersze) {
        std::string adres = _tekst(f["adres"]);
        std::string miasto = zrodla::miasto_adresu(adres, _tekst(f["miasto"])).value_or("");
        if (f["lat"].is_null() || f["lon"].is_null() || adres.empty() || miasto.empty() ||
            zrodla::miasto_pasuje(miasto, odniesienia))
            continue;
        std::optional<std::string> geo;
        // A town stored by an earlier run costs no lookup. The counter rises before the call, so
        // failed lookups use up the limit too. Rows beyond the limit, or with a failed lookup, are
        // left unwritten, so a later run can take them up again.
        if (!_tekst(f["miasto_geo"]).empty()) {
            geo = _tekst(f["miasto_geo"]);
        } else if (zapytania < LIMIT_GEO_ADRESOW) {
            ++zapytania;
            geo = _miasto_punktu(f["lat"], f["lon"]);
        }
        if (!geo) continue;
        // The prefixes come from all stored addresses, not only those of ids. Reading them once is
        // enough, because the loop updates only miasto_geo and adres_niepewny and leaves addresses
        // alone.
        if (!adresy) {
            adresy.emplace();
            for (const auto& a :
                 B.q("SELECT adres FROM firmy WHERE adres IS NOT NULL AND adres != ''")) {
                std::string t = _tekst(a["adres"]);
                std::string kp = zrodla::kod_pocztowy_prefiks(t);
                if (!kp.empty()) adresy->emplace_back(kp, zrodla::miasto_adresu(t).value_or(""));
            }
        }
        // Gathers the distinct postal prefixes seen at companies in the town found on the map;
        // adres_niepewny weighs this company's address against them.
        std::vector<std::string> prefiksy;
        const std::vector<std::string> punkt = {*geo};
        for (const auto& [kp, m] : *adresy)
            if (std::find(prefiksy.begin(), prefiksy.end(), kp) == prefiksy.end() &&
                zrodla::miasto_pasuje(m, punkt))
                prefiksy.push_back(kp);
        auto powod = zrodla::adres_niepewny(f, region, *geo, prefiksy);
        // Without a reason null is written, which clears a mark left by an earlier check.
        B.x("UPDATE firmy SET miasto_geo=?, adres_niepewny=? WHERE id=?",
            {*geo, powod ? json(*powod) : json(), f["id"]});
        if (powod && !powod->empty()) ++flagi;
    }
    return flagi;
}

// Records with coordinates are judged now and marked only when outside the circle. Those with just
// an address carry the circle along in "do_geo", so it is at hand once coordinates are found.
// Records with neither stay unmarked.
void _oznacz_kolo(json& firmy, const json& kolo) {
    for (auto& f : firmy) {
        const json& lat = _pole(f, "lat");
        const json& lon = _pole(f, "lon");
        if (lat.is_number() && lon.is_number()) {
            if (auto powod = wzbogacanie::poza_kolem(kolo, lat.get<double>(), lon.get<double>(),
                                                     _pole(f, "geo")))
                f["poza_obszarem"] = *powod;
        } else if (tekst::prawda(_pole(f, "adres"))) {
            f["do_geo"] = kolo;
        }
    }
}

// True only for a town of known population below MALE_MIASTO and a radius of at least
// MALE_MIASTO_KM. An unknown population counts as not covered, so the caller goes on to mark
// companies one by one.
bool _kolo_obejmuje_miasto(std::string_view miasto, const json& kolo) {
    std::optional<long long> ludnosc;
    bool znana = false;
    {
        std::lock_guard l(_ludnosc_blokada());
        auto it = _LUDNOSC().find(miasto);
        if (it != _LUDNOSC().end()) {
            ludnosc = it->second;
            znana = true;
        }
    }
    // The lookup runs outside the lock so that other towns need not wait for it; two threads may
    // ask for the same town, and the later answer simply replaces the earlier. A failure is not
    // remembered, so the next call asks again.
    if (!znana) {
        try {
            ludnosc = zrodla::ludnosc_miasta(miasto);
        } catch (...) {
            return false;
        }
        std::lock_guard l(_ludnosc_blokada());
        _LUDNOSC()[std::string(miasto)] = ludnosc;
    }
    return ludnosc && *ludnosc > 0 && *ludnosc < MALE_MIASTO &&
           kolo.at("km").get<double>() >= MALE_MIASTO_KM;
}

void _zapomnij_ludnosc() {
    std::lock_guard l(_ludnosc_blokada());
    _LUDNOSC().clear();
}

// The order of ids is kept, and only companies whose stored state is 'do_geo' are left out.
std::vector<std::int64_t> bez_czekajacych_na_geo(Baza& B, const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return {};
    std::unordered_set<std::int64_t> czekaja;
    for (const auto& w :
         baza::w_paczkach(B, "SELECT id FROM firmy WHERE wzbogacono='do_geo' AND id IN (",
                          baza::Parametry(ids.begin(), ids.end()), PACZKA_ID))
        czekaja.insert(w["id"].get<std::int64_t>());
    std::vector<std::int64_t> wynik;
    for (auto id : ids)
        if (!czekaja.count(id)) wynik.push_back(id);
    return wynik;
}

void _zapisz_licznik_ceidg(Baza& B, const json& stan) {
    const json& lf = _pole(stan, "limit_firm");
    const json& pf = _pole(stan, "pozostalo_firm");
    // Without both numbers the counters keep their last values instead of being reset.
    if (lf.is_null() || pf.is_null()) return;
    auto limit = tekst::int_py(lf), zostalo = tekst::int_py(pf);
    if (!limit || !zostalo) throw ValueError(tl("Nieprawidłowy licznik firm z CEIDG"));
    B.ustaw_licznik("ceidg_firmy_limit", *limit);
    // The used number is derived from what is left: a limit of 100 with 30 left gives 70. Should
    // more be left than the limit, the result is held at 0.
    B.ustaw_licznik("ceidg_firmy_uzyte", std::max<long long>(0, *limit - *zostalo));
}

// --- register search merged with map companies -----------------------------------------------

const char* const KOMUNIKAT_LIMIT_FIRM = i18n::N_(
    "Miesięczny limit firm z CEIDG wyczerpany ({uzyte} z {limit}). Zostają firmy z innych "
    "źródeł, limit wraca w nowym miesiącu.");

namespace {

// Filters that name a place themselves. With one of them set, the register can be asked without a
// town.
constexpr std::string_view MIEJSCA[] = {"kod", "gmina", "powiat", "wojewodztwo"};

// The pause text's time of the resume instant: hours and minutes today, else with the date.
std::string _godzina(double kiedy) {
    std::time_t t = static_cast<std::time_t>(kiedy), dzis = static_cast<std::time_t>(czas::teraz());
    std::tm a{}, b{};
    localtime_r(&t, &a);
    localtime_r(&dzis, &b);
    char buf[32];
    // The year is compared as well, since the day of the year alone would match the same day a
    // year apart. Another day is written with its date, as in "05.03 14:20".
    bool dzisiaj = a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
    std::strftime(buf, sizeof buf, dzisiaj ? "%H:%M" : "%d.%m %H:%M", &a);
    return buf;
}

// The place of the summary line when no town was searched: the filters in mapping form.
std::string _filtry_tekst(const json& filtry) {
    std::vector<std::string> pary;
    for (auto it = filtry.begin(); it != filtry.end(); ++it) {
        const json& v = it.value();
        pary.push_back(tekst::repr_str(it.key()) + ": " +
                       (v.is_string() ? tekst::repr_str(v.get<std::string>()) : tekst::str_py(v)));
    }
    return "{" + tekst::join(pary, ", ") + "}";
}

// One call of _z_ceidg with its locals, so that the callbacks and the error table see them.
struct RejestrWywolanie {
    // These members refer to the arguments of _z_ceidg, and the callbacks below capture this
    // object, so neither it nor they may be used after that call returns.
    const json& u;
    Baza& B;
    const json& inne;
    const OpcjeCeidg& o;
    // Shared with the register functions, which write totals and flags into it, and with the
    // caller when it passes its own, so one call can learn how an earlier one ended.
    json& stan;
    std::string slowa;  // joined by ", "
    json filtry = json::object();
    json kody = nullptr;
    // Null stands for no usable circle.
    json kolo = nullptr;
    std::string miejsce = {};
    // Register records the partial batches of a coverage stored.
    json zapisane = json::array();

    bool bez_filtrow() const { return filtry.empty(); }
    // Dates alone do not make a place; only the keys of MIEJSCA count.
    bool filtr_miejsca() const {
        for (auto k : MIEJSCA)
            if (filtry.contains(k)) return true;
        return false;
    }
    void log(const std::string& t) { B.log("szukaj", bez_sekretow(t, u)); }
    void log_rejestru(const std::string& t) {
        // The register's refusals are our own translated sentences: stored in Polish.
        log(tl_pl("CEIDG ({slowa}): {blad}", {{"slowa", slowa}, {"blad", i18n::po_polsku(t)}}));
    }
    void opis(const std::string& t) const {
        if (o.opis) o.opis(t);
    }
    // Marking needs both a circle and a town name, and is left out where the circle takes in a
    // small town anyway. The last test may ask for the population, so it comes after the cheap
    // ones.
    bool oznaczac() const {
        return !kolo.is_null() && !miejsce.empty() && !_kolo_obejmuje_miasto(miejsce, kolo);
    }

    // Without a listener an empty function is returned. A total of 0 means it is not known yet, so
    // the text gives no numbers.
    std::function<void(long long, long long)> postep() const {
        if (!o.opis) return {};
        return [this](long long p, long long r) {
            if (r)
                opis(tl_pl("pobrano {p} z {r} firm", {{"p", p}, {"r", r}}));
            else
                opis(tl_pl("szukam firm w bazie"));
        };
    }
    std::function<void(long long, long long, double, const std::string&)> czeka() const {
        if (!o.opis) return {};
        return [this](long long p, long long r, double kiedy, const std::string&) {
            opis(tl_pl("pobrano {p} z {r} firm, reszta dojdzie ok. {t}",
                       {{"p", p}, {"r", r}, {"t", _godzina(kiedy)}}));
        };
    }
    std::function<void(const json&)> czesc() {
        if (!o.przy_czesci) return {};
        return [this](const json& firmy) {
            // Works on a copy of the batch. Only register records are stored here; the merge's
            // returned rest of inne is dropped, because scal or inne_po_bledzie works it out again
            // at the end.
            json rej = firmy.is_array() ? firmy : json::array();
            zrodla::scal_ceidg_z_osm(rej, inne);
            if (oznaczac()) _oznacz_kolo(rej, kolo);
            bool nowe = false;
            for (const auto& f : rej) {
                json k = f;
                k["szukanie"] = o.szukanie;
                if (B.dodaj_firme(k)) nowe = true;
                // Kept even when the company was already stored, since inne_po_bledzie needs each
                // register record of the batches to find its twin in inne.
                zapisane.push_back(f);
            }
            // Called only when the batch brought something new, so repeated records do not make
            // the panel reload.
            if (nowe) o.przy_czesci();
        };
    }

    // inne, without the companies a partial batch already stored as register records.
    json inne_po_bledzie() const {
        if (zapisane.empty()) return inne;
        // The merge runs on a copy, so zapisane stays as collected. Its second result is the part
        // of inne that matched no register record.
        json rej = zapisane;
        return std::get<1>(zrodla::scal_ceidg_z_osm(rej, inne));
    }

    // The error table: state entry and journal line; the records the call returns instead.
    json po_bledzie(const std::exception& e, bool pokrycie) {
        const auto* firm = dynamic_cast<const zrodla::CeidgLimitFirm*>(&e);
        const auto* bezp = dynamic_cast<const zrodla::CeidgBezpiecznik*>(&e);
        const auto* pokr = dynamic_cast<const zrodla::CeidgLimitPokrycia*>(&e);
        // These three limits are told apart only during a coverage run. Elsewhere they fall
        // through to the general branches below.
        if (pokrycie && (firm || bezp || pokr)) {
            std::string t = e.what();
            if (firm && tekst::prawda(_pole(stan, "limit_firm"))) {
                long long limit = tekst::int_py(stan["limit_firm"]).value_or(0);
                long long zostalo =
                    tekst::prawda(firm->pozostalo) ? tekst::int_py(firm->pozostalo).value_or(0) : 0;
                // Used is the limit less what is left: with a limit of 1000 and nothing reported
                // as left, the text says 1000 of 1000.
                t = tl(KOMUNIKAT_LIMIT_FIRM,
                       {{"uzyte", std::max<long long>(0, limit - zostalo)}, {"limit", limit}});
            }
            json wpis = {{"kod", firm   ? zrodla::CeidgLimitFirm::kod
                                 : bezp ? zrodla::CeidgBezpiecznik::kod
                                        : zrodla::CeidgLimitPokrycia::kod},
                         {"tekst", t}};
            if (bezp)
                for (auto it = bezp->dane.begin(); it != bezp->dane.end(); ++it)
                    wpis[it.key()] = it.value();
            stan["blad_ceidg"] = wpis;
            // The counters take the remaining number from the exception through a copy, so the
            // caller's stan is not given a value the register functions did not write there.
            json kopia = stan;
            if (firm && !firm->pozostalo.is_null()) kopia["pozostalo_firm"] = firm->pozostalo;
            _zapisz_licznik_ceidg(B, kopia);
            log_rejestru(t);
        } else if (dynamic_cast<const zrodla::CeidgLimit*>(&e)) {
            // An ordinary limit sets a flag and is no error entry, so a later call with the same
            // stan is not stopped by it.
            stan["limit"] = true;
            log_rejestru(e.what());
        } else {
            // An earlier, more exact error entry is kept and not overwritten by this general one.
            if (!tekst::prawda(_pole(stan, "blad_ceidg")))
                stan["blad_ceidg"] = {
                    {"kod", "ceidg"},
                    {"tekst", bez_sekretow(tl("CEIDG nie odpowiedział, więc są tylko firmy z "
                                              "mapy: {e}",
                                              {{"e", e.what()}}),
                                           u)}};
            log_rejestru(e.what());
        }
        return inne_po_bledzie();
    }

    std::optional<json> kolem() {
        try {
            // Zero in kolo_maks stands for "not set" and takes the campaign's default.
            long maks = o.kolo_maks ? o.kolo_maks : KOLO_MAKS_KAMPANII;
            json r = zrodla::ceidg_kolo(kolo, kody, maks, postep(), &stan);
            if (tekst::prawda(_pole(stan, "kolo_ucieto")))
                log(
                    tl_pl("CEIDG ({slowa}): w kole jest więcej firm ({razem}), bierzemy "
                          "najbliższe {n}",
                          {{"slowa", slowa},
                           {"razem", tekst::str_py(_pole(stan, "razem"))},
                           {"n", std::to_string(r.size())}}));
            // The circle's own limit flag is turned into the general one and removed, so it does
            // not linger in a stan used for several calls.
            bool kolo_limit = tekst::prawda(_pole(stan, "kolo_limit"));
            stan.erase("kolo_limit");
            if (kolo_limit) stan["limit"] = true;
            return r;
        } catch (const zrodla::CeidgBrakPokrycia&) {
            // No result, as opposed to an empty list, tells _z_ceidg to go on with the town
            // search; an empty list would end the search there.
            return std::nullopt;
        }
    }

    std::optional<json> pokryciem() {
        zrodla::ParametryPokrycia p;
        p.miasto = miejsce;
        p.pkd = kody;
        p.postep = postep();
        p.stan = &stan;
        p.czeka = czeka();
        p.czesciowe = czesc();
        json r;
        try {
            r = zrodla::ceidg_pokrycie(p);
        } catch (const zrodla::CeidgBrakPokrycia&) {
            return std::nullopt;
        }
        // Reached only when the whole coverage came through, so a run broken off by an exception
        // is not recorded as covering the town.
        B.licz("ceidg");
        // The total the register reported is preferred; without it the number of records received
        // stands in.
        json n = tekst::prawda(_pole(stan, "razem")) ? stan["razem"] : json(r.size());
        B.zapisz_pokrycie(miejsce, n, kody);
        _zapisz_licznik_ceidg(B, stan);
        return r;
    }

    json stronami() {
        zrodla::ParametryCeidg p;
        p.miasto = miejsce;
        for (const auto& k : kody) p.pkd.push_back(tekst::str_py(k));
        p.maks = o.maks;
        p.szczegoly = o.szczegoly;
        p.limit = o.limit;
        p.stan = &stan;
        // Built from p.pkd, so it has to follow the loop that fills it.
        p.filtr = zrodla::wstepny_filtr_ceidg(p.pkd);
        // The pointers are matched to zrodla::CEIDG_FILTRY by position. Both must stay in the same
        // order, or one filter's value would land in another's field.
        json* pola[] = {&p.kod, &p.gmina, &p.powiat, &p.wojewodztwo, &p.dataod, &p.datado};
        for (std::size_t i = 0; i < std::size(pola); ++i) {
            auto it = filtry.find(zrodla::CEIDG_FILTRY[i]);
            if (it != filtry.end()) *pola[i] = *it;
        }
        json r = zrodla::ceidg(p);
        B.licz("ceidg");
        return r;
    }

    json scal(json rej) {
        auto [z_rejestru, reszta, dubli] = zrodla::scal_ceidg_z_osm(rej, inne);
        // With filters set the circle is not applied to the results, so no record is marked or
        // held back for it.
        if (!kolo.is_null() && bez_filtrow() && oznaczac()) {
            _oznacz_kolo(z_rejestru, kolo);
            bool do_geo = std::any_of(z_rejestru.begin(), z_rejestru.end(), [](const json& f) {
                return tekst::prawda(_pole(f, "do_geo"));
            });
            // A settlement is recorded only when at least one company still waits for coordinates,
            // but it then lists all register records with an id, not just the waiting ones.
            if (tekst::prawda(_pole(stan, "rozliczenie")) && do_geo) {
                json ids = json::array();
                for (const auto& f : z_rejestru)
                    if (_pole(f, "zrodlo") == "ceidg" && tekst::prawda(_pole(f, "zrodlo_id")))
                        ids.push_back(f["zrodlo_id"]);
                B.zapisz_rozliczenie(tekst::str_py(stan["rozliczenie"]), ids);
            }
        }
        // Picks the place shown in the journal: the town, else the filters, else the radius of the
        // circle.
        std::string miejsce_t = miejsce;
        if (miejsce_t.empty() && !bez_filtrow())
            miejsce_t = _filtry_tekst(filtry);
        else if (miejsce_t.empty() && tekst::prawda(_pole(stan, "kolo")) && !kolo.is_null())
            miejsce_t =
                tl_pl("koło {km} km", {{"km", tekst::repr_float(kolo["km"].get<double>())}});
        log(tl_pl("CEIDG ({slowa}, {miejsce}): {n} firm, duplikaty z innymi źródłami: {d}",
                  {{"slowa", slowa},
                   {"miejsce", miejsce_t},
                   {"n", std::to_string(z_rejestru.size())},
                   {"d", std::to_string(dubli)}}));
        // Register records come first, followed by the companies from other sources that had no
        // match among them.
        json wynik = z_rejestru;
        for (const auto& f : reszta) wynik.push_back(f);
        return wynik;
    }
};

}  // namespace

// Asks the register and merges its answer into inne. When the register is switched off, no
// activity codes are known or no place can be settled, inne comes back unchanged. Otherwise a
// circle is tried first, then coverage of a whole town, then ordinary result pages; filters rule
// out the first two.
json _z_ceidg(const json& u, Baza& B, const json& region, const std::vector<std::string>& slowa,
              const json& inne, const OpcjeCeidg& o) {
    json wlasny = json::object();
    // Without a stan from the caller a local one serves, and what it learned ends with this call.
    json& stan = o.stan ? *o.stan : wlasny;
    if (!stan.is_object()) stan = json::object();
    RejestrWywolanie w{u, B, inne, o, stan, tekst::join(slowa, ", ")};
    if (o.filtry.is_object())
        for (auto it = o.filtry.begin(); it != o.filtry.end(); ++it)
            if (std::find(std::begin(zrodla::CEIDG_FILTRY), std::end(zrodla::CEIDG_FILTRY),
                          it.key()) != std::end(zrodla::CEIDG_FILTRY) &&
                tekst::prawda(it.value()))
                w.filtry[it.key()] = it.value();

    // A search made for the register alone ignores the settings switch, as the user chose that
    // source directly.
    if (!o.tylko && !_ceidg_wlaczone(u)) return inne;
    w.kody = o.kody;
    if (!tekst::prawda(w.kody)) {
        const json& pkd = _pole(_pole(u, "icp"), "pkd");
        w.kody = ustawienia::pkd_dla(json(slowa), pkd.is_array() ? pkd : json::array());
    }
    if (!tekst::prawda(w.kody)) return inne;
    // An earlier call with the same stan already met a limit that another request would meet
    // again, so the register is not asked.
    const json& blad = _pole(_pole(stan, "blad_ceidg"), "kod");
    if (blad == "ceidg_firmy" || blad == "ceidg_bezpiecznik") return inne;
    w.kolo = zrodla::obszar_ok(o.obszar);
    w.miejsce = region.is_string() ? tekst::strip(region.get<std::string>()) : "";

    // Raised only while the coverage runs. An exception skips the line that lowers it, and that is
    // how po_bledzie knows which step failed.
    bool pokrycie = false;
    std::optional<json> rej;
    try {
        if (!w.kolo.is_null() && w.bez_filtrow()) rej = w.kolem();
        if (!rej) {
            // Falls back to the town at the circle's centre only when the request names neither a
            // town nor a place filter.
            if (w.miejsce.empty() && !w.filtr_miejsca()) {
                if (auto m = miasto_z_obszaru(o.obszar)) {
                    w.miejsce = *m;
                    w.log(
                        tl_pl("CEIDG: miasto ze środka koła na mapie: {miasto} (rejestr szuka "
                              "w całym mieście, nie w promieniu)",
                              {{"miasto", w.miejsce}}));
                }
            }
            if (w.miejsce.empty() && !w.filtr_miejsca()) return inne;
            if (!w.miejsce.empty() && w.bez_filtrow()) {
                pokrycie = true;
                rej = w.pokryciem();
                pokrycie = false;
            }
        }
        // Reached when filters are set, or when neither circle nor coverage could answer.
        if (!rej) rej = w.stronami();
    } catch (const zrodla::CeidgBlad& e) {
        // po_bledzie runs before the rethrow, so state and journal hold the cause even when the
        // caller receives only the exception. A register-only search fails as a whole; a combined
        // one goes on with the companies it already has.
        json wynik = w.po_bledzie(e, pokrycie);
        if (o.tylko) throw;
        return wynik;
    } catch (const ValueError& e) {
        json wynik = w.po_bledzie(e, pokrycie);
        if (o.tylko) throw;
        return wynik;
    }
    return w.scal(std::move(*rej));
}

// --- company search --------------------------------------------------------------------------

namespace {

// An integer field of a request the way int() takes it; absent gives dflt.
long _calkowita(const json& p, const char* klucz, long dflt) {
    auto it = p.find(klucz);
    if (it == p.end()) return dflt;
    std::optional<long long> n;
    // A boolean is refused outright, so true does not pass for 1.
    if (!it->is_boolean()) n = tekst::int_py(*it);
    if (!n || (it->is_number_float() && !std::isfinite(it->get<double>())))
        throw ValueError(tl("Nieprawidłowa liczba w polu {pole}", {{"pole", klucz}}));
    // Held within two thousand million either way, which fits a 32-bit long: a request for
    // 5000000000 becomes 2000000000.
    return static_cast<long>(std::clamp<long long>(*n, -2000000000LL, 2000000000LL));
}

std::string _wymagany_tekst(const json& p, const char* klucz) {
    auto it = p.find(klucz);
    if (it == p.end() || !it->is_string())
        throw ValueError(tl("Brak pola {pole} w zapytaniu", {{"pole", klucz}}));
    return it->get<std::string>();
}

std::vector<std::string> _teksty(const json& lista) {
    std::vector<std::string> w;
    if (lista.is_array())
        for (const auto& x : lista) w.push_back(tekst::str_py(x));
    return w;
}

}  // namespace

std::vector<std::string> _czesci_zapytania(std::string_view zapytanie) {
    // Spaces after a separator go with it and empty parts are dropped: "dentysta, protetyk;" gives
    // "dentysta" and "protetyk".
    static const wyrazenia::Wzorzec dzielnik(R"([,;]\s*)");
    std::vector<std::string> wynik;
    for (auto& c : dzielnik.split(zapytanie))
        if (!c.empty()) wynik.push_back(std::move(c));
    return wynik;
}

bool _places_dostepne(const json& u, Baza& B) {
    const std::string klucz = _tekst(_pole(_pole(u, "klucze"), "google_places"));
    const long limit = static_cast<long>(
        tekst::int_py(_pole(_pole(u, "limity"), "places_miesiecznie")).value_or(0));
    // Room for three more units must remain: with a limit of 100, a use of 97 still passes and 98
    // does not. A missing limit counts as 0 and switches the source off.
    return !klucz.empty() && B.zuzycie("places") + 3 <= limit;
}

json _z_places(const json& u, Baza& B, const std::string& fraza, long maks, const json& obszar) {
    const std::string jezyk = _tekst(_pole(_pole(u, "firma"), "jezyk_maili"));
    // Usage is counted through the callback while the search runs, so what was used before a
    // failure is still booked.
    return zrodla::places(
        fraza, _tekst(_pole(_pole(u, "klucze"), "google_places")), maks,
        [&B](long n) { B.licz("places", n); }, jezyk.empty() ? "de" : jezyk, obszar);
}

// In "auto" mode Places is asked first if key and quota allow, and the map only when that brought
// nothing. The register then adds to companies already found; only the "ceidg" mode asks it on its
// own. Naming Places without key or quota is an error instead of a silent change of source.
void _szukaj(Zadanie& z, const std::string& pid, const json& p_) {
    const json p = p_.is_object() ? p_ : json::object();
    json u = ustawienia::wczytaj(pid);
    Baza& B = baza::baza(pid);
    zapisz_poczatek(z);
    const json tryb = p.contains("zrodlo") ? p["zrodlo"] : json("auto");
    auto jest = [&](std::initializer_list<const char*> tryby) {
        for (const char* t : tryby)
            if (tryb == t) return true;
        return false;
    };
    const json obszar = p.contains("obszar") ? p["obszar"] : json();
    const std::string zapytanie = p.contains("zapytanie") && p["zapytanie"].is_string()
                                      ? p["zapytanie"].get<std::string>()
                                      : "";
    // Words listed in the request win; otherwise the query is cut at commas and semicolons.
    auto slowa = [&] {
        auto s = _teksty(_pole(p, "slowa"));
        return s.empty() ? _czesci_zapytania(zapytanie) : s;
    };
    json firmy = json::array();

    if (jest({"auto", "places"}) && _places_dostepne(u, B)) {
        z.opis(tl_pl("Google Places: wyszukiwanie"));
        std::string q = _wymagany_tekst(p, "zapytanie") + " " + _wymagany_tekst(p, "region");
        firmy = _z_places(u, B, q, _calkowita(p, "maks", 60), obszar);
    } else if (tryb == "places") {
        throw RuntimeError(
            tl("Brak klucza Google Places albo wyczerpany miesięczny limit z Ustawień"));
    }
    if (tryb == "wikidata") {
        z.opis(tl_pl(
            "Wikidata: gminy z oficjalnymi stronami (przy przeciążeniu serwisu czekamy minutę)"));
        firmy = zrodla::wikidata_gminy(_wymagany_tekst(p, "region"), _calkowita(p, "maks", 300));
    }
    if (tryb == "osm" || (tryb == "auto" && firmy.empty())) {
        z.opis(tl_pl("OpenStreetMap: wyszukiwanie"));
        auto tagi = _teksty(_pole(p, "tagi"));
        if (tagi.empty()) tagi = _teksty(_pole(_pole(u, "icp"), "osm_tagi"));
        firmy = zrodla::osm(_wymagany_tekst(p, "region"), tagi, slowa(), _calkowita(p, "maks", 200),
                            obszar)
                    .firmy;
        B.licz("osm");
    }

    OpcjeCeidg o;
    o.obszar = obszar;
    o.filtry = json::object();
    for (const char* f : zrodla::CEIDG_FILTRY) o.filtry[f] = p.contains(f) ? p[f] : json("");
    o.opis = [&z](const std::string& t) { z.opis(t); };
    // Tells the panel that some companies are already stored and can be shown while the task goes
    // on.
    o.przy_czesci = [&z] { z.ustaw("czesciowe", true); };
    const json region = p.contains("region") ? p["region"] : json();
    if (tryb == "ceidg") {
        z.opis(tl_pl("CEIDG: wyszukiwanie"));
        o.maks = _calkowita(p, "maks", 150);
        o.tylko = true;
        o.szczegoly = _calkowita(p, "szczegoly", 40);
        firmy = _z_ceidg(u, B, region, slowa(), json::array(), o);
    } else if (jest({"auto", "osm", "places"}) && !firmy.empty()) {
        o.maks = _calkowita(p, "maks", 150);
        // The whole query goes in as a single phrase here, whereas the register-only search passes
        // separate words.
        firmy = _z_ceidg(u, B, region, {zapytanie}, firmy, o);
    }

    std::vector<std::int64_t> ids;
    // Only companies added just now yield an id, so known ones are not analysed again.
    for (const auto& f : firmy)
        if (auto id = B.dodaj_firme(f)) ids.push_back(*id);
    // Companies still waiting for coordinates are taken out before the analysis. The closing text
    // counts what remains, so its number of new ones can be lower than the number stored.
    auto nowe = bez_czekajacych_na_geo(B, ids);
    B.odblokuj_rozliczenia();
    z.opis(tl_pl("Znaleziono {p0}, nowych {p1} (duplikaty po domenie pominięte)",
                 {{"p0", firmy.size()}, {"p1", nowe.size()}}));
    // Analysis is the default: a request has to carry a false value to go without it.
    bool analizuj = p.contains("analizuj") ? tekst::prawda(p["analizuj"]) : true;
    if (analizuj && !nowe.empty()) _analizuj(z, pid, nowe, baza::Pisarz::analiza_importu);
}

// --- customer-list import --------------------------------------------------------------------

std::optional<std::int64_t> _firma_listy(Baza& B, const json& r) {
    // Finds the stored company behind a list row that dodaj_firme did not add. The site's domain
    // is tried first, whatever source the company came from; only then the row's own key, and that
    // just among companies from lists.
    const std::string dom =
        zrodla::domena(zrodla::czysty_www(_tekst(_pole(r, "www"))).value_or("")).value_or("");
    baza::Wiersze w;
    if (!dom.empty()) w = B.q("SELECT id FROM firmy WHERE domena=? ORDER BY id LIMIT 1", {dom});
    if (w.empty())
        w = B.q("SELECT id FROM firmy WHERE zrodlo='lista' AND zrodlo_id=?",
                {_pole(r, "zrodlo_id")});
    if (w.empty()) return std::nullopt;
    return w.front()["id"].get<std::int64_t>();
}

void _import(Zadanie& z, const std::string& pid, const std::string& tekst_listy) {
    Baza& B = baza::baza(pid);
    json wiersze = zrodla::z_listy(tekst_listy);
    // Written only after parsing, because the start line carries the number of rows.
    zapisz_poczatek(z, static_cast<long long>(wiersze.size()));
    std::vector<std::int64_t> ids, dawne;
    for (const auto& w : wiersze) {
        std::string www = _tekst(_pole(w, "www"));
        // The key must come out the same on each reading of the list, or _firma_listy could not
        // find the row again. It is the site, or name and town joined, such as "Abc|Kraków".
        json r = {
            {"zrodlo", "lista"},
            {"zrodlo_id",
             !www.empty() ? www : _tekst(_pole(w, "nazwa")) + "|" + _tekst(_pole(w, "miasto"))},
            {"nazwa", _pole(w, "nazwa")},
            {"miasto", _pole(w, "miasto")},
            {"adres", _pole(w, "adres")},
            {"telefon", _pole(w, "telefon")},
            {"www", _pole(w, "www")},
            {"zapytanie", "lista"}};
        if (auto id = B.dodaj_firme(r)) {
            ids.push_back(*id);
        } else if (auto znana = _firma_listy(B, r)) {
            dawne.push_back(*znana);
        }
    }
    z.opis(tl_pl("Wczytano {p0}, nowych {p1}", {{"p0", wiersze.size()}, {"p1", ids.size()}}));
    // Rows an earlier, interrupted reading of the list stored but did not analyse join in.
    std::unordered_set<std::int64_t> wziete(ids.begin(), ids.end());
    // Only companies still in status 'nowa' join. wziete keeps out repeats: a list naming a new
    // company twice puts its id into ids on the first row and into dawne on the second.
    for (const json& w : baza::w_paczkach(B, "SELECT id FROM firmy WHERE status='nowa' AND id IN (",
                                          baza::Parametry(dawne.begin(), dawne.end()), 10000))
        if (wziete.insert(w["id"].get<std::int64_t>()).second)
            ids.push_back(w["id"].get<std::int64_t>());
    if (!ids.empty()) _analizuj(z, pid, ids, baza::Pisarz::analiza_importu);
}

// --- routes ----------------------------------------------------------------------------------

Odpowiedz szukaj(const Zapytanie& z) {
    // The body is copied into the task, which outlives the request. The answer carries only the
    // id, and the result is read from the record.
    json p = z.cialo;
    std::string id = zadanie(z.profil, "szukaj",
                             [p](Zadanie& t, const std::string& pid) { _szukaj(t, pid, p); });
    return json_odpowiedz({{"zadanie", id}});
}

Odpowiedz importuj(const Zapytanie& z) {
    std::string t;
    if (z.cialo.is_string()) {
        t = z.cialo.get<std::string>();
    } else if (z.cialo.is_object() && z.cialo.contains("csv")) {
        // Checked before the task starts, so a wrong type is refused in the answer itself. A body
        // that is neither text nor has "csv" starts the task with an empty list.
        if (!z.cialo["csv"].is_string()) throw ValueError(tl("Nieprawidłowa lista firm"));
        t = z.cialo["csv"].get<std::string>();
    }
    std::string id = zadanie(z.profil, "import",
                             [t](Zadanie& zad, const std::string& pid) { _import(zad, pid, t); });
    return json_odpowiedz({{"zadanie", id}});
}

}  // namespace pelta::serwer
