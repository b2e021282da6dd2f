/*
 * Drives companies through the stages stored in firmy.wzbogacono, mostly with single SQL
 * statements on the profile's store. nastepna fetches ranked candidates and hands them to
 * wybierz_rowno, which balances industries inside the best group. Two counters in table licznik
 * steer the batches: zaparkuj puts a company in "czeka" once prepared reaches ordered, and
 * zlec_porcje raises the order before it releases the parked ones. _geo rejects companies outside
 * their circle, and rozlicz_ceidg later counts those rejections by status and reason text to
 * report how many stayed inside. Worker status and retry state live in process memory, each behind
 * its own mutex.
 */
#include "pelta/wzbogacanie.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pelta/badania.hpp"
#include "pelta/bledy.hpp"
#include "pelta/czas.hpp"
#include "pelta/gemini.hpp"
#include "pelta/i18n.hpp"
#include "pelta/kanaly.hpp"
#include "pelta/serwer/kontakty.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/zrodla.hpp"
#include "pelta/zrodla_ceidg.hpp"

namespace pelta::wzbogacanie {

using baza::Baza;
using baza::Parametry;
using i18n::tl;

// --- stages ----------------------------------------------------------------------------------

void _ustaw(Baza& B, std::int64_t fid, std::string_view etap) {
    B.x("UPDATE firmy SET wzbogacono=?, wzbogacono_o=? WHERE id=?",
        {std::string(etap), _teraz(), fid});
}

std::string _teraz() { return baza::teraz(); }

const char* _w_zakresie() { return "status NOT IN ('odrzucona', 'wykluczona')"; }

// NULL is tested on its own because NULL NOT IN (...) yields NULL in SQL, which would hide
// companies that have no stage yet. The outer parentheses keep the OR together when callers join
// this with AND.
const char* _otwarte() { return "(wzbogacono IS NULL OR wzbogacono NOT IN ('gotowe', 'czeka'))"; }

const char* _czeka_na_kolo() {
    // Static, because the returned pointer refers to this string's buffer and has to stay valid
    // after the call.
    static const std::string w = std::string("wzbogacono='do_geo' AND ") + _w_zakresie();
    return w.c_str();
}

// --- worker state in memory ------------------------------------------------------------------

namespace {

// A leaf lock: held only to copy or replace an entry.
std::mutex& stan_blokada() {
    static std::mutex m;
    return m;
}
std::map<std::string, StanProfilu, std::less<>>& STAN() {
    static std::map<std::string, StanProfilu, std::less<>> s;
    return s;
}

// The caller must hold stan_blokada, and the reference must not outlive that lock, since _zeruj
// clears the map. Other insertions do not move a map entry.
StanProfilu& wpis(std::string_view pid) {
    auto& s = STAN();
    auto it = s.find(pid);
    if (it == s.end()) it = s.emplace(std::string(pid), StanProfilu{}).first;
    return it->second;
}

}  // namespace

// Looks up without wpis, so that asking about an unknown profile does not create an entry that
// profile_ze_stanem would then list.
StanProfilu stan(std::string_view pid) {
    std::lock_guard l(stan_blokada());
    auto it = STAN().find(pid);
    return it == STAN().end() ? StanProfilu{} : it->second;
}

// Both fields change under one lock, so a reader sees a matching pair. Calling ustaw_czeka and
// then ustaw_pracuje leaves a moment in which one is new and the other old.
void ustaw_stan(std::string_view pid, StanProfilu s) {
    std::lock_guard l(stan_blokada());
    wpis(pid) = std::move(s);
}

void ustaw_czeka(std::string_view pid, std::string tekst) {
    std::lock_guard l(stan_blokada());
    wpis(pid).czeka = std::move(tekst);
}

void ustaw_pracuje(std::string_view pid, bool pracuje) {
    std::lock_guard l(stan_blokada());
    wpis(pid).pracuje = pracuje;
}

std::vector<std::string> profile_ze_stanem() {
    std::lock_guard l(stan_blokada());
    std::vector<std::string> w;
    for (const auto& [pid, _] : STAN()) w.push_back(pid);
    return w;
}

std::mutex& _pamiec_blokada() {
    static std::mutex m;
    return m;
}

// Hands out the state without locking; go through pamiec(), which holds _pamiec_blokada for the
// whole access.
Pamiec& _pamiec() {
    static Pamiec p;
    return p;
}

void _zeruj() {
    {
        std::lock_guard l(stan_blokada());
        STAN().clear();
    }
    // Runs after the status lock is released, so the two leaf locks are never held together here.
    pamiec([](Pamiec& p) { p = Pamiec{}; });
}

// --- choice of the next company --------------------------------------------------------------

namespace {

// The skip clause and its parameters; nothing at all for an empty list.
std::string bez_pominietych(const std::vector<std::int64_t>& pomin, Parametry& a) {
    if (pomin.empty()) return "";
    // The ids go to the end of a, and placeholders bind by position. The caller must therefore
    // have added the parameters of all earlier placeholders already, and must add those of later
    // ones afterwards.
    for (std::int64_t id : pomin) a.push_back(id);
    std::string s = "AND id NOT IN (";
    s += baza::znaczniki(pomin.size());
    s += ") ";
    return s;
}

std::optional<std::int64_t> id_wiersza(const json& w) {
    const json& id = w.at("id");
    if (!id.is_number_integer()) return std::nullopt;
    return id.get<std::int64_t>();
}

}  // namespace

long long min_ocena(const json& u) {
    // A missing section or key gives 40, but a value that cannot be read throws.
    // czekajacych_na_kontakt and wznow_zakonczone call this before their SQL, so a bad setting
    // stops them with nothing changed.
    json odbiorcy = tekst::wartosc_pola(u, "odbiorcy");
    if (!odbiorcy.is_object() || !odbiorcy.contains("min_ocena")) return 40;
    auto n = tekst::int_py(odbiorcy["min_ocena"]);
    if (!n) throw ValueError("odbiorcy.min_ocena is not a whole number");
    return *n;
}

std::string klucz_branzy(const json& typy) {
    try {
        auto nazwa = serwer::nazwa_branzy(typy);
        if (nazwa && !nazwa->empty()) return *nazwa;
    } catch (const std::exception&) {
        // an unknown or unreadable code falls back to the code itself
    }
    // Without a catalogue name, the text up to the first comma is the key: "Cafe, Bar" becomes
    // "cafe".
    std::string t = tekst::str_lub_pusty(typy);
    auto czesci = tekst::split(t, ",", 1);
    return czesci.empty() ? "" : tekst::lower(tekst::strip(czesci.front()));
}

std::optional<std::int64_t> wybierz_rowno(Baza& B, const baza::Wiersze& wiersze) {
    if (wiersze.empty()) return std::nullopt;
    // Relies on the rows being sorted so that the best group stands together at the front;
    // counting stops at the first row with another grupa.
    const json& grupa = wiersze.front().at("grupa");
    std::size_t ile = 0;
    while (ile < wiersze.size() && wiersze[ile].at("grupa") == grupa) ++ile;
    // A lone candidate has no rival, so the query over the queue is skipped.
    if (ile == 1) return id_wiersza(wiersze.front());

    // Items are counted per type-codes text, and each distinct text is named once per call.
    Parametry a(serwer::AKTYWNE.begin(), serwer::AKTYWNE.end());
    std::string sql =
        "SELECT f.typy, count(*) n FROM drafty d JOIN firmy f ON f.id = d.firma_id WHERE "
        "d.status IN (";
    sql += baza::znaczniki(a.size());
    sql += ") GROUP BY f.typy";
    std::map<json, std::string> klucze;
    // Returns a reference into klucze, which stays valid because later insertions into a std::map
    // do not move its entries.
    auto klucz = [&klucze](const json& typy) -> const std::string& {
        auto it = klucze.find(typy);
        if (it == klucze.end()) it = klucze.emplace(typy, klucz_branzy(typy)).first;
        return it->second;
    };
    // Different typy texts can name the same industry, so their counts are summed: 3 items under
    // one text and 2 under another make 5 for both.
    std::map<std::string, long long> aktywne;
    for (const json& r : B.q(sql, a))
        aktywne[klucz(tekst::wartosc_pola(r, "typy"))] += r["n"].get<long long>();

    std::size_t najlepszy = 0;
    long long najmniej = std::numeric_limits<long long>::max();
    for (std::size_t i = 0; i < ile; ++i) {
        auto it = aktywne.find(klucz(tekst::wartosc_pola(wiersze[i], "typy")));
        long long n = it == aktywne.end() ? 0 : it->second;
        // The strict comparison keeps the earlier, better ranked row on a tie. With counts 4, 0, 0
        // the second row wins; an industry with no open item counts as 0.
        if (n < najmniej) {
            najmniej = n;
            najlepszy = i;
        }
    }
    return id_wiersza(wiersze[najlepszy]);
}

std::optional<std::int64_t> nastepna(Baza& B, const std::vector<std::int64_t>& pomin,
                                     std::optional<long long> pisz_od) {
    const auto szukanie = B.biezace_szukanie();
    const std::string kontakt = kanaly::sql_z_kontaktem();
    std::string warunki = " FROM firmy WHERE ";
    warunki += _w_zakresie();
    warunki += " AND ";
    warunki += _otwarte();
    warunki += " ";

    if (pisz_od && szukanie) {
        Parametry a{*pisz_od, *szukanie};
        // grupa is the distance from 100, so a score of 85 gives 15 and only companies with the
        // same top score compete by industry. If this query finds nobody, the general one below
        // still runs.
        std::string sql = "SELECT id, typy, coalesce(100 - ocena, 999) AS grupa";
        sql += warunki;
        sql += "AND analiza IS NOT NULL AND status='analizowana' AND ocena >= ? ";
        sql += "AND id IN (SELECT firma_id FROM szukania_firmy WHERE szukanie=?) AND ";
        sql += kontakt;
        sql += " ";
        sql += bez_pominietych(pomin, a);
        sql += "ORDER BY ocena DESC, id LIMIT 300";
        if (auto id = wybierz_rowno(B, B.q(sql, a))) return id;
    }

    // Without a current search the condition is the constant 0, so its negation is 1 for each row
    // and has no effect on the order.
    const std::string biezace =
        szukanie ? "id IN (SELECT firma_id FROM szukania_firmy WHERE szukanie=?)" : "0";
    const std::string poza_biezacym = "NOT (" + biezace + ")";
    // An analysed company without a contact sinks below those with one. Before the analysis the
    // contact is not judged, so such a company gets 0 and is not pushed back.
    const std::string bez_kontaktu =
        "(CASE WHEN analiza IS NULL THEN 0 ELSE NOT " + kontakt + " END)";
    // The search number is bound twice, once for the SELECT list and once for ORDER BY, with the
    // skipped ids between them. Moving either push_back would bind values to the wrong
    // placeholders.
    Parametry a;
    if (szukanie) a.push_back(*szukanie);
    std::string sql = "SELECT id, typy, (analiza IS NOT NULL) || '.' || (" + poza_biezacym +
                      ") || '.' || " + bez_kontaktu +
                      " || '.' || coalesce(100 - ocena, 999) AS grupa";
    sql += warunki;
    sql += bez_pominietych(pomin, a);
    if (szukanie) a.push_back(*szukanie);
    // These keys must match the parts of grupa in the same order, otherwise equal groups would not
    // be adjacent and wybierz_rowno would cut the best one short. Unscored rows come last, in line
    // with their 999.
    sql += "ORDER BY (analiza IS NOT NULL), " + poza_biezacym + ", " + bez_kontaktu;
    sql += ", ocena IS NULL, ocena DESC, id LIMIT 300";
    return wybierz_rowno(B, B.q(sql, a));
}

std::string powod_czekania(const json& u, Baza& B) {
    // pakiet_wyczerpany alone does not make the work wait: when sprawdz_pakiet returns no text,
    // the checks below decide.
    if (gemini::pakiet_wyczerpany()) {
        std::string opis = gemini::sprawdz_pakiet();
        if (!opis.empty()) return opis;
    }
    if (std::string blokada = gemini::limit(); !blokada.empty()) return blokada;
    // An unknown number of remaining messages does not block; a known one at 0 or below does.
    if (auto zostalo = gemini::zostalo_wiadomosci(); zostalo && *zostalo <= 0)
        return tl(
            "Wiadomości w pakiecie wyczerpane: kolejka wznowi się po doładowaniu albo w nowym "
            "miesiącu");
    if (badania::kontakt_mozliwy(u, B)) return "";
    if (badania::tryb(u) == "strona") return "";
    // From here the answer is a wait in either case; the count just picks the wording, with a
    // general text for 0.
    long long n = czekajacych_na_kontakt(u, B);
    if (n == 0) return tl("Dzienny limit wyszukiwań AI wykorzystany, kolejka wznowi się jutro");
    return i18n::mnoga(n, "{n} firma czeka na wyszukanie kontaktu, wznowienie jutro",
                       "{n} firmy czekają na wyszukanie kontaktu, wznowienie jutro",
                       "{n} firm czeka na wyszukanie kontaktu, wznowienie jutro");
}

long long czekajacych_na_kontakt(const json& u, Baza& B) {
    const long long prog = min_ocena(u);
    long long n = 0;
    std::string sql = "SELECT id, www, ocena, analiza FROM firmy WHERE ";
    sql += _w_zakresie();
    // "kontakt" is left out as well, since a company at that stage is already past the contact
    // search. NULL again needs its own test.
    sql += " AND (wzbogacono IS NULL OR wzbogacono NOT IN ('gotowe', 'kontakt', 'czeka')) ";
    sql += "AND (ocena IS NULL OR ocena >= ?) ";
    sql += "AND NOT EXISTS (SELECT 1 FROM kontakty WHERE firma_id=firmy.id ";
    sql += "AND email IS NOT NULL AND email != '')";
    for (const json& r : B.q(sql, {prog})) {
        const std::string tekst_analizy = tekst::str_lub_pusty(r["analiza"]);
        // An analysis that cannot be parsed is treated as an empty object, so the company still
        // counts as not searched.
        json analiza = tekst_analizy.empty() ? json::object()
                                             : tekst::loads(tekst_analizy).value_or(json::object());
        if (analiza.is_object() && analiza.contains("kontakt_ai")) continue;
        if (serwer::wlasna_strona(r["www"])) continue;
        ++n;
    }
    return n;
}

// --- message batches -------------------------------------------------------------------------

long long ile_wiadomosci(const json& u) {
    json odbiorcy = tekst::wartosc_pola(u, "odbiorcy");
    auto n =
        tekst::int_w_granicach(tekst::wartosc_pola(odbiorcy, "ile_wiadomosci"), 1, MAKS_WIADOMOSCI);
    return n ? *n : DOMYSLNIE_WIADOMOSCI;
}

void zlec_porcje(Baza& B, const json& n) {
    if (n.is_null() || n.is_object() || n.is_array()) throw TypeError("order size is no number");
    auto ile = tekst::int_py(n);
    if (!ile) throw ValueError("order size is not a whole number");
    // One statement under the store's lock reads both counters and raises the order, so two
    // orders at the same moment both count.
    const std::string z(ZLECONO), p(PRZYGOTOWANO);
    // Starting from the larger counter makes the order worth its full size: with 20 ordered and 23
    // prepared, 10 more gives 33, while adding to 20 would leave just 7. excluded.zapytania is
    // already the new total, so the conflict branch replaces the value and does not add.
    B.x("INSERT INTO licznik VALUES ('*', ?, "
        "max(coalesce((SELECT zapytania FROM licznik WHERE miesiac='*' AND zrodlo=?), 0), "
        "coalesce((SELECT zapytania FROM licznik WHERE miesiac='*' AND zrodlo=?), 0)) + ?) "
        "ON CONFLICT(miesiac, zrodlo) DO UPDATE SET zapytania = excluded.zapytania",
        {z, z, p, *ile});
    // Must follow the raised order. If companies were released first, the worker could park one
    // again against the old total, and it would stay parked until the next order.
    wznow(B);
}

void policzono(Baza& B, long long ile) { B.dodaj_stale(PRZYGOTOWANO, ile); }

std::optional<long long> zostalo(std::optional<long long> zlecono, long long przygotowano) {
    // None means that no order was ever placed, which differs from 0, an order that is used up.
    if (!zlecono) return std::nullopt;
    return std::max<long long>(0, *zlecono - przygotowano);
}

std::optional<long long> zostalo(Baza& B) {
    auto z = B.stale(ZLECONO);
    if (!z) return std::nullopt;
    return zostalo(z, B.stale(PRZYGOTOWANO).value_or(0));
}

void inicjuj_zlecenie(Baza& B) {
    // Either counter is enough to show that the profile is initialised; writing again would
    // overwrite real totals.
    if (B.stale(ZLECONO) || B.stale(PRZYGOTOWANO)) return;
    auto w = B.q("SELECT count(*) n FROM drafty");
    const std::int64_t n = w.empty() ? 0 : w.front()["n"].get<std::int64_t>();
    if (n == 0) return;
    // Written before ZLECONO, so a reader between the two statements gets none from zostalo
    // instead of n messages that seem left to prepare.
    B.ustaw_stale(PRZYGOTOWANO, n);
    B.ustaw_stale(ZLECONO, n);
}

long long wznow(Baza& B) {
    // Counted before the update, because afterwards no row is in "czeka" any more.
    auto w = B.q("SELECT count(*) n FROM firmy WHERE wzbogacono='czeka'");
    B.x("UPDATE firmy SET wzbogacono='analiza' WHERE wzbogacono='czeka'");
    return w.empty() ? 0 : w.front()["n"].get<long long>();
}

long long wznow_zakonczone(Baza& B, const json& u) {
    // Parameters follow the placeholders: time, threshold, then the open-item statuses of the last
    // subquery. A company without a score fails the comparison and stays finished.
    Parametry a{_teraz(), min_ocena(u)};
    std::string sql =
        "UPDATE firmy SET wzbogacono='kontakt', wzbogacono_o=? WHERE wzbogacono='gotowe' AND "
        "status='analizowana' AND ocena >= ? AND ";
    sql += ustawienia::listy_wlaczone(u) ? kanaly::sql_z_kontaktem() : kanaly::sql_email_dostepny();
    sql += " = 1 AND id NOT IN (SELECT firma_id FROM drafty WHERE status IN (";
    sql += serwer::znaczniki_aktywnych(a);
    sql += "))";
    return B.zmien(sql, a);
}

bool zaparkuj(Baza& B, std::int64_t fid) {
    // With 20 ordered, 20 prepared parks and 19 does not. If no order exists, the first subquery
    // is NULL, the comparison is not true and nothing is parked; a missing prepared counter counts
    // as 0.
    return B.zmien(
               "UPDATE firmy SET wzbogacono='czeka', wzbogacono_o=? WHERE id=? AND (SELECT "
               "zapytania FROM licznik WHERE miesiac='*' AND zrodlo=?) <= coalesce((SELECT "
               "zapytania FROM licznik WHERE miesiac='*' AND zrodlo=?), 0)",
               {_teraz(), fid, ZLECONO, PRZYGOTOWANO}) > 0;
}

bool wlaczone(const json& u) {
    json r = tekst::wartosc_pola(u, "research");
    if (!r.is_object() || !r.contains("wzbogacaj_w_tle")) return true;
    return tekst::prawda(r["wzbogacaj_w_tle"]);
}

// --- circle check ----------------------------------------------------------------------------

std::string _klucz_adresu(std::string_view adres) {
    return tekst::zwin_biale(zrodla::_bez_diakrytykow(zrodla::adres_do_geokodowania(adres)));
}

std::optional<std::pair<double, double>> punkt_z_geocache(Baza& B, std::string_view adres) {
    const std::string klucz = _klucz_adresu(adres);
    if (auto w = B.geocache(klucz)) {
        // A row without coordinates records an address that was not found earlier, so it is
        // answered without geocoding again.
        if (!w->first || !w->second) return std::nullopt;
        return std::pair{*w->first, *w->second};
    }
    auto p = zrodla::punkt_adresu(adres);
    B.zapisz_geocache(klucz, p);
    return p;
}

std::optional<std::string> poza_kolem(const json& kolo, double lat, double lon, const json& geo) {
    const double d =
        zrodla::odleglosc_km(kolo.at("lat").get<double>(), kolo.at("lon").get<double>(), lat, lon);
    // A 10 km circle accepts points up to 10.3 km away, or 15.3 km when the point stands for a
    // town.
    double wolno = kolo.at("km").get<double>() + MARGINES_KOLA_KM;
    if (geo == "miejscowosc") wolno += TOLERANCJA_MIEJSCOWOSCI_KM;
    if (!(d > wolno)) return std::nullopt;
    // rozlicz_ceidg finds these rejections by the opening words "poza wybranym obszarem", so a
    // change here must be made in its LIKE pattern too. The distance is rounded for the text only;
    // the test above uses the exact value.
    return i18n::tl_pl("poza wybranym obszarem ({d} km od środka koła, promień {km} km)",
                       {{"d", std::round(d * 10) / 10}, {"km", kolo["km"]}});
}

namespace {

// The circle the company must lie in, or null; text that is not JSON raises.
json kolo_firmy(const json& f) {
    const std::string t = tekst::str_lub_pusty(tekst::wartosc_pola(f, "obszar_filtr"));
    if (t.empty()) return nullptr;
    auto o = tekst::loads(t);
    if (!o) throw JSONDecodeError("obszar_filtr is not JSON");
    return tekst::prawda(*o) ? zrodla::obszar_ok(*o) : json();
}

}  // namespace

void _geo(std::string_view, Baza& B, const json& f) {
    const json kolo = kolo_firmy(f);
    // Leaves before any geocoding, so a company without a circle costs no address lookup.
    if (kolo.is_null()) return;
    const json lat = tekst::wartosc_pola(f, "lat"), lon = tekst::wartosc_pola(f, "lon");
    std::optional<std::pair<double, double>> punkt;
    if (lat.is_number() && lon.is_number()) {
        punkt.emplace(lat.get<double>(), lon.get<double>());
    } else if (std::string adres = tekst::str_lub_pusty(tekst::wartosc_pola(f, "adres"));
               !adres.empty()) {
        try {
            punkt = punkt_z_geocache(B, adres);
        } catch (const baza::DatabaseError&) {
            // Passed on separately, because the handler below would otherwise record a data-store
            // failure as a failed geocoding and let the company through.
            throw;
        } catch (const std::exception& e) {
            B.log("geo", tekst::str_pola(f, "nazwa") + ": geokodowanie adresu nie powiodło się (" +
                             std::string(rodzaj_bledu(e)) + "), firma zostaje");
            return;
        }
        if (punkt)
            B.x("UPDATE firmy SET lat=?, lon=?, geo='adres' WHERE id=? AND lat IS NULL",
                {punkt->first, punkt->second, f.at("id")});
    }
    // Without a point there is nothing to measure, so a company with no address, or one that was
    // not found, stays in.
    if (!punkt) return;
    if (auto powod = poza_kolem(kolo, punkt->first, punkt->second, tekst::wartosc_pola(f, "geo")))
        B.ustaw_status(f.at("id").get<std::int64_t>(), baza::Pisarz::kolo, "odrzucona", {},
                       {{"powod", *powod}});
}

// --- register coverage settlement -------------------------------------------------------------

namespace {

inline constexpr std::size_t PACZKA_IDS = 500;

// Companies of the register ids matching the condition, counted in chunks of PACZKA_IDS.
long long policz_ceidg(Baza& B, std::string_view warunek, const std::vector<std::string>& ids) {
    // warunek is pasted in as SQL text, so pass fixed conditions and put parentheses around any
    // OR. Each chunk returns its own count, hence the sum: 1200 ids are counted as 500, 500 and
    // 200.
    long long n = 0;
    for (const auto& w : baza::w_paczkach(B,
                                          "SELECT count(*) n FROM firmy WHERE zrodlo='ceidg' AND " +
                                              std::string(warunek) + " AND zrodlo_id IN (",
                                          Parametry(ids.begin(), ids.end()), PACZKA_IDS))
        n += w["n"].get<long long>();
    return n;
}

// The register ids of an entry, or none when its text is no JSON list.
std::optional<std::vector<std::string>> ids_wpisu(const json& tekst_ids) {
    // An empty list is valid and differs from none, which makes rozlicz_ceidg drop the entry
    // unreported.
    auto j = tekst::loads(tekst::str_lub_pusty(tekst_ids));
    if (!j || !j->is_array()) return std::nullopt;
    std::vector<std::string> ids;
    for (const json& x : *j) ids.push_back(tekst::str_py(x));
    return ids;
}

// A NULL proba becomes 0, so an entry that was never tried is due at once.
double liczba(const json& x) { return x.is_number() ? x.get<double>() : 0.0; }

// The journal line and the month's used-companies counter after a settled answer.
void zapisz_rozliczenie(Baza& B, const json& odp, long long w_kole, std::size_t wszystkich) {
    const json zwrot = tekst::wartosc_pola(odp, "zwrot");
    B.log("ceidg",
          i18n::tl_pl("rozliczenie firm w kole: {a} z {b} firm pokrycia, zwrot {c} do limitu",
                      {{"a", std::to_string(w_kole)},
                       {"b", std::to_string(wszystkich)},
                       {"c", zwrot.is_null() ? std::string("0") : tekst::str_py(zwrot)}}));
    const std::int64_t limit = B.zuzycie("ceidg_firmy_limit");
    const json pozostalo = tekst::wartosc_pola(odp, "pozostalo_firm");
    // Without a known limit the used figure cannot be derived, so the counter stays as it is.
    // Otherwise used is limit minus remaining, 1000 - 940 = 60, and not below 0.
    if (pozostalo.is_null() || limit == 0) return;
    if (auto p = tekst::int_py(pozostalo))
        B.ustaw_licznik("ceidg_firmy_uzyte", std::max<std::int64_t>(0, limit - *p));
}

}  // namespace

int rozlicz_ceidg(Baza& B, std::optional<double> teraz) {
    const double t = teraz.value_or(czas::teraz());
    // Runs first and ignores gotowe, so entries that were never released expire as well.
    B.x("DELETE FROM rozliczenia_ceidg WHERE utworzono < ?", {t - TERMIN_ROZLICZENIA});
    int rozliczone = 0;
    for (const json& r :
         B.q("SELECT klucz, ids, utworzono, proba FROM rozliczenia_ceidg WHERE gotowe=1")) {
        if (t - liczba(r["proba"]) < PRZERWA_ROZLICZENIA) continue;
        const json& klucz = r["klucz"];
        auto ids = ids_wpisu(r["ids"]);
        if (!ids) {
            // A damaged list would tell the backend that no company lay in the circle.
            B.log("ceidg", i18n::tl_pl("rozliczenie firm w kole: uszkodzona lista firm, wpis "
                                       "usunięty bez zgłoszenia"));
            B.x("DELETE FROM rozliczenia_ceidg WHERE klucz=?", {klucz});
            continue;
        }
        // One company still waiting holds back the whole entry. proba is not touched, so the next
        // call checks again without the pause.
        if (policz_ceidg(B, _czeka_na_kolo(), *ids) > 0) continue;
        // Only rejections by the circle are counted; a company rejected for another reason still
        // counts as inside.
        const long long odrzucone =
            policz_ceidg(B, "status='odrzucona' AND powod LIKE 'poza wybranym obszarem%'", *ids);
        // Stored before the report, so a failed attempt also waits PRZERWA_ROZLICZENIA before the
        // next one.
        B.x("UPDATE rozliczenia_ceidg SET proba=? WHERE klucz=?", {t, klucz});
        // Whatever was not rejected by the circle counts as inside, including ids with no company
        // row: 40 ids with 6 rejections report 34.
        const long long w_kole = static_cast<long long>(ids->size()) - odrzucone;
        json odp = json::object();
        try {
            odp = zrodla::ceidg_rozliczenie(klucz, w_kole);
        } catch (const zrodla::CeidgBrakPokrycia&) {
            // the backend does not settle: the entry ends without a figure
        } catch (const std::exception& e) {
            B.log("ceidg", i18n::tl_pl("rozliczenie firm w kole: nie udało się zgłosić ({rodzaj}), "
                                       "ponowię",
                                       {{"rodzaj", std::string(rodzaj_bledu(e))}}));
            // Skips the deletion, so the entry remains for a later attempt until
            // TERMIN_ROZLICZENIA removes it.
            continue;
        }
        B.x("DELETE FROM rozliczenia_ceidg WHERE klucz=?", {klucz});
        ++rozliczone;
        // After CeidgBrakPokrycia odp is still empty, so the entry is deleted and counted as
        // settled, but no result is journaled and the used counter stays unchanged.
        if (tekst::prawda(tekst::wartosc_pola(odp, "ok")))
            zapisz_rozliczenie(B, odp, w_kole, ids->size());
    }
    return rozliczone;
}

}  // namespace pelta::wzbogacanie
