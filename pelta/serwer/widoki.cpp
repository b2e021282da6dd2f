/*
 * Builds the company list and the single company card for the panel. A list request turns its
 * parameters into an SQL condition, reads the matching rows, loads their contacts and queue items
 * in bulk, and then completes the rows one by one. Before listing, a once-per-run repair gives
 * companies a contact row from addresses found on their sites. The paged answer adds totals that
 * are kept between requests and reused only while the store's data stamp stays the same. The
 * repair marks and the kept totals are shared between threads, each behind its own mutex.
 */
#include "pelta/serwer/widoki.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

#include "pelta/analiza.hpp"
#include "pelta/bledy.hpp"
#include "pelta/i18n.hpp"
#include "pelta/kanaly.hpp"
#include "pelta/listy.hpp"
#include "pelta/serwer/kontakty.hpp"
#include "pelta/serwer/pola.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wzbogacanie.hpp"
#include "pelta/zrodla_www.hpp"

namespace pelta::serwer {

using i18n::tl;

namespace {

// Anything that is no array gives an empty list and elements that are no text are skipped, so
// callers can pass a missing field straight in.
std::vector<std::string> teksty(const json& lista) {
    std::vector<std::string> w;
    if (lista.is_array())
        for (const auto& e : lista)
            if (e.is_string()) w.push_back(e.get<std::string>());
    return w;
}

// Without an @ find gives npos, and the whole text is returned.
std::string lokalna(const std::string& e) { return e.substr(0, e.find('@')); }

// The map project's domain and the government business portal's fragment, for source labels.
constexpr const char* DOMENA_MAPY = "openstreetmap.org";
// Looked for anywhere in the host name, so subdomains match as well.
constexpr const char* FRAGMENTY_REJESTRU[] = {"ceidg", "krs", "regon", "biznes.gov", "rejestr"};

// Profiles repaired in this run; the test and the marking are one step under the lock.
std::mutex _naprawione_blokada;
std::set<std::string> _NAPRAWIONE;

// True only for the first caller with this profile; later ones find it in the set.
bool oznacz_naprawiony(const std::string& pid) {
    std::lock_guard<std::mutex> l(_naprawione_blokada);
    return _NAPRAWIONE.insert(pid).second;
}

}  // namespace

// Returns the condition together with its values in the order of the question marks. Starting from
// 1=1 lets each part begin with AND. The exact text matters as well, because firmy_lista compares
// it to recognise the two plain contact filters.
std::pair<std::string, baza::Parametry> _filtr_firm(const ParametryListy& p) {
    auto wartosc = [&](const char* k) {
        auto i = p.find(k);
        return i == p.end() ? std::string() : i->second;
    };
    std::string w = " WHERE 1=1";
    baza::Parametry a;
    const std::string status = wartosc("status"), q = wartosc("q");
    pola::najwyzej(q, "q", MAKS_SZUKANIA);
    if (!status.empty()) {
        w += " AND status=?";
        a.push_back(status);
    }
    if (!q.empty()) {
        w += " AND (nazwa LIKE ? OR miasto LIKE ? OR domena LIKE ?)";
        // One value for each of the three question marks above.
        for (int i = 0; i < 3; ++i) a.push_back("%" + q + "%");
    }
    // A chosen status lists its companies whether or not they have a contact or lie in scope, so
    // the contact parameter is ignored then.
    if (!status.empty()) return {w, a};
    std::string k = wartosc("kontakt");
    // Without a parameter only companies with a contact are listed. A value other than "tak" and
    // "bez" adds no condition, which lists companies outside the scope too.
    if (k.empty()) k = "tak";
    if (k == "tak" || k == "bez")
        w += std::string(" AND ") + wzbogacanie::_w_zakresie() + " AND " +
             kanaly::sql_z_kontaktem() + " = " + (k == "tak" ? "1" : "0");
    return {w, a};
}

// Picks the usable general mailboxes out of the addresses found on a company's site, best first.
// Callers take the first one, so the order matters as much as the filter. An empty dom matches no
// address as the company's own.
std::vector<std::string> adresy_ogolne(const json& u, const std::string& dom, const json& a) {
    std::vector<std::string> F =
        teksty(tekst::wartosc_pola(tekst::wartosc_pola(u, "icp"), "skrzynki_funkcyjne"));
    bool instytucje =
        tekst::wartosc_pola(tekst::wartosc_pola(u, "typ"), "odbiorcy") == "instytucje";
    struct Adres {
        std::string e;
        int prywatny;
        std::size_t ranga;
    };
    std::vector<Adres> w;
    for (const auto& e : teksty(tekst::wartosc_pola(a, "emaile"))) {
        if (kanaly::serwis_rezerwacji(e)) continue;
        bool p = kanaly::prywatny(e);
        std::string lok = lokalna(e);
        bool swoj = !dom.empty() && tekst::konczy(e, "@" + dom);
        // Kept are addresses at the company's domain, private mailboxes and, when the recipients
        // are institutions, an address elsewhere whose local part is exactly one of the functional
        // names.
        if (!swoj && !p && !(instytucje && std::find(F.begin(), F.end(), lok) != F.end())) continue;
        // The rank is the position of the first functional name the local part begins with; 99
        // puts an address with no match behind the listed names. With the names biuro and kontakt,
        // "kontakt.sklep" gets 1 and "jan" gets 99.
        std::size_t ranga = 99;
        for (std::size_t i = 0; i < F.size(); ++i)
            if (tekst::zaczyna(lok, F[i])) {
                ranga = i;
                break;
            }
        w.push_back({e, p ? 1 : 0, ranga});
    }
    // Private mailboxes go last whatever their rank, and equal ones keep the site's order. The
    // local parts jan, kontakt and biuro at the company's own domain come out as biuro, kontakt,
    // jan.
    std::stable_sort(w.begin(), w.end(), [](const Adres& x, const Adres& y) {
        return std::tie(x.prywatny, x.ranga) < std::tie(y.prywatny, y.ranga);
    });
    std::vector<std::string> wynik;
    for (auto& x : w) wynik.push_back(x.e);
    return wynik;
}

// Gives a contact row to companies whose stored analysis holds an e-mail while none of their
// contacts has one. Returns the number of companies changed, which is 0 on later calls in the same
// run.
std::int64_t napraw_kontakty_ze_stron(const std::string& pid, baza::Baza& B, const json& u) {
    // The profile is marked before the work starts, so two simultaneous requests do not both add
    // the rows.
    if (!oznacz_naprawiony(pid)) return 0;
    // json_type raises an error on malformed JSON. The CASE turns a damaged analysis into NULL, so
    // one bad row is left out instead of failing the whole query.
    const auto kandydaci = B.q(
        // By content, not text form: the contact search's own json_set rewrites it compactly.
        "SELECT id, domena, www, analiza FROM firmy WHERE json_type(CASE WHEN json_valid(analiza) "
        "THEN analiza END, '$.emaile[0]') = 'text' AND NOT EXISTS (SELECT 1 FROM kontakty k "
        "WHERE k.firma_id = firmy.id AND coalesce(k.email, '') <> '')");
    const std::string dzis = baza::dzis();
    std::int64_t n = 0;
    for (const json& f : kandydaci) {
        const auto a = tekst::loads(tekst::str_lub_pusty(f["analiza"]));
        if (!a) continue;
        const auto adresy = adresy_ogolne(u, tekst::str_lub_pusty(f["domena"]), *a);
        // The site had addresses, but none passed the filter; the company stays as it is.
        if (adresy.empty()) continue;
        const json impressum = tekst::wartosc_pola(*a, "impressum_url");
        const std::int64_t id = f["id"].get<std::int64_t>();
        // The row is added first, so the status and the channels are worked out with the new
        // contact already in the store.
        dopisz_adres_ogolny(B, id, adresy.front(), impressum, f["www"], dzis);
        _status_kontaktu(B, id);
        kanaly::odswiez(B, u, id);
        ++n;
    }
    return n;
}

// After this the next listing of a profile runs its repair again.
void _zapomnij_naprawione() {
    std::lock_guard<std::mutex> l(_naprawione_blokada);
    _NAPRAWIONE.clear();
}

// Gives the first reason that applies: a booking platform's address, an address at another domain,
// an objection, an uncertain postal address and finally nothing found. The order decides what is
// shown when several hold.
std::string powod_braku_kontaktu(const json& f, const json& an, const json& kn) {
    std::string dom = tekst::wartosc_pola(f, "domena").is_string()
                          ? tekst::lower(tekst::wartosc_pola(f, "domena").get<std::string>())
                          : "";
    std::vector<std::string> E;
    // Only texts with an @ go on, so the part after it can be cut out for the message.
    for (const auto& e : teksty(tekst::wartosc_pola(an, "emaile")))
        if (e.find('@') != std::string::npos) E.push_back(e);
    for (const auto& e : E)
        if (kanaly::serwis_rezerwacji(e))
            return tl("e-mail serwisu rezerwacji ({d}), nie firmy",
                      {{"d", e.substr(e.rfind('@') + 1)}});
    // With no known company domain every remaining address counts as foreign.
    for (const auto& e : E)
        if (!tekst::konczy(e, "@" + dom) || dom.empty())
            return tl("e-mail z innej domeny niż strona firmy ({a})", {{"a", e}});
    const json& sprzeciw = tekst::wartosc_pola(
        tekst::wartosc_pola(tekst::wartosc_pola(kn, "kanaly"), "email"), "sprzeciw");
    // The type is tested first because get<bool> throws on a value that is no boolean.
    if (sprzeciw.is_boolean() && sprzeciw.get<bool>())
        return tl("firma sprzeciwiła się wiadomościom handlowym");
    if (tekst::prawda(tekst::wartosc_pola(f, "adres_niepewny")))
        return tl("adres pocztowy z innego miasta niż firma, nie ma e-maila");
    return tl("brak e-maila i pełnego adresu do listu");
}

// Turns a contact's source link into a short label. A text that is no web link is passed on
// unchanged, and an empty one becomes null.
json zrodlo_kontaktu(const json& url, const json& domena_firmy) {
    const std::string u = tekst::str_lub_pusty(url);
    if (!tekst::zaczyna(u, "http://") && !tekst::zaczyna(u, "https://"))
        return u.empty() ? json() : json(u);
    const std::string host = tekst::lower(zrodla::domena_linku(u).value_or(""));
    const std::string mapa = DOMENA_MAPY;
    if (host == mapa || tekst::konczy(host, "." + mapa)) return tl("mapa firm");
    for (const char* f : FRAGMENTY_REJESTRU)
        if (tekst::zawiera(host, f)) return tl("rejestr firm");
    const std::string d = tekst::lower(tekst::str_lub_pusty(domena_firmy));
    // Subdomains match in both directions: host "b.x" belongs to company domain "x", and host "x"
    // to company domain "b.x". The added dot keeps "ax" from passing as "x".
    if (!d.empty() && (host == d || tekst::konczy(host, "." + d) || tekst::konczy(d, "." + host)))
        return tl("strona firmy");
    return host;
}

// --- company list ----------------------------------------------------------------------------

namespace {

// A stored JSON text as an object; none for an empty, damaged or non-object text.
std::optional<json> obiekt_json(const json& zapis) {
    if (!tekst::prawda(zapis) || !zapis.is_string()) return std::nullopt;
    auto j = tekst::loads(zapis.get_ref<const std::string&>());
    if (!j || !j->is_object()) return std::nullopt;
    return j;
}

// Only items awaiting approval are told apart by kind. A status without an entry in the table is
// returned as it is.
std::string pozycja_w_kolejce(const std::string& status, const std::string& rodzaj) {
    if (status == "do_akceptacji") return rodzaj == "list" ? "draft_list" : "draft";
    static const std::map<std::string, std::string> pozycje = {{"zaplanowany", "zaplanowana"},
                                                               {"wyslany", "wyslana"},
                                                               {"wyslany_test", "test"},
                                                               {"do_druku", "list_druk"},
                                                               {"wydrukowany", "list_wydrukowany"}};
    auto i = pozycje.find(status);
    return i == pozycje.end() ? status : i->second;
}

// The first two comma- or line-separated parts of a stored address, stripped, blank ones
// dropped, joined with ", ".
std::string dwie_czesci_adresu(const std::string& adres) {
    auto czesci = tekst::split(tekst::zamien(adres, "\n", ","), ",");
    // Cut to two before blank parts are dropped, so a blank one uses up a place: ", A, B" gives
    // "A", not "A, B".
    if (czesci.size() > 2) czesci.resize(2);
    std::vector<std::string> w;
    for (const auto& c : czesci)
        if (auto t = tekst::strip(c); !t.empty()) w.push_back(std::move(t));
    return tekst::join(w, ", ");
}

// What the list needs of the whole data base, read once per call and grouped by company.
struct Powiazania {
    std::unordered_map<std::int64_t, json> kontakty;  // company id to its contact rows
    // Points into the arrays of kontakty, so those must not change once this map is filled.
    std::unordered_map<std::int64_t, const json*> wiodacy;
    std::unordered_map<std::int64_t, std::string> adresat, pozycja;
};

// With a page, only the contacts and items of its companies are read: the rows need no others.
void wczytaj_powiazania(baza::Baza& B, Powiazania& P, const std::vector<json>* strona) {
    auto liczba = [](const json& v) { return tekst::int_py(v).value_or(0); };
    std::string tylko;
    baza::Parametry a;
    if (strona) {
        // The ids travel as one JSON array in a single parameter, so the statement and its number
        // of question marks do not depend on the page size.
        json ids = json::array();
        for (const json& r : *strona) ids.push_back(r["id"]);
        tylko = " firma_id IN (SELECT value FROM json_each(?))";
        a.push_back(tekst::dumps(ids));
    }
    // Rows with an e-mail come first, then by id. The first row of each company is therefore its
    // oldest contact with an address, if it has one.
    for (json& k : B.q("SELECT id, firma_id, imie_nazwisko, rola, email, zrodlo_url FROM kontakty" +
                           (strona ? " WHERE" + tylko : std::string()) +
                           " ORDER BY (email IS NULL OR email = ''), id",
                       a)) {
        json& lista = P.kontakty[liczba(k["firma_id"])];
        // operator[] creates the missing entry as null, which becomes an array before the first
        // row is added.
        if (lista.is_null()) lista = json::array();
        lista.push_back(std::move(k));
    }
    // Runs after all rows are in, since a growing array would move its elements and break the
    // pointers. The first row leads unless its address is private and a later one is not: private,
    // private, office picks the office one. If all are private, the first stays.
    for (auto& [fid, lista] : P.kontakty) {
        const json* w = &lista.front();
        for (const json& k : lista) {
            const std::string mw = tekst::str_pola(*w, "email"), mk = tekst::str_pola(k, "email");
            if (!mw.empty() && kanaly::prywatny(mw) && !mk.empty() && !kanaly::prywatny(mk)) {
                w = &k;
                break;
            }
        }
        P.wiodacy[fid] = w;
    }
    baza::Parametry statusy;
    const std::string znaki = znaczniki_aktywnych(statusy);
    // The page's ids follow the statuses because their condition comes second in the query.
    statusy.insert(statusy.end(), a.begin(), a.end());
    for (const json& d :
         B.q("SELECT firma_id, rodzaj, status, do_email, do_adres FROM drafty "
             "WHERE status IN (" +
                 znaki + ")" + (strona ? " AND" + tylko : std::string()) + " ORDER BY id",
             statusy)) {
        // Items arrive by rising id and each overwrites the one before, so the company's newest
        // active item decides both texts.
        const std::int64_t fid = liczba(d["firma_id"]);
        const std::string email = tekst::str_pola(d, "do_email");
        P.adresat[fid] =
            !email.empty() ? email : listy::adres_w_linii(tekst::str_pola(d, "do_adres"));
        P.pozycja[fid] =
            pozycja_w_kolejce(tekst::str_pola(d, "status"), tekst::str_pola(d, "rodzaj"));
    }
}

// Null means that the channels are not known, while an empty array means that they are known and
// none is open.
json otwarte_kanaly(const std::optional<json>& kn) {
    if (!kn) return nullptr;
    const json k = tekst::wartosc_pola(*kn, "kanaly");
    json w = json::array();
    if (kanaly::email_dostepny(tekst::wartosc_pola(k, "email"))) w.push_back("email");
    for (const char* c : {"list", "telefon"})
        if (tekst::wartosc_pola(tekst::wartosc_pola(k, c), "ok") == true) w.push_back(c);
    return w;
}

// The shown contact before the queue and the addressee choice: the leading contact's e-mail or
// name, the site's first person, the first site mailbox that is no platform's.
json pierwszy_kontakt(const json* wiodacy, const json& an) {
    if (wiodacy) {
        if (auto e = tekst::str_pola(*wiodacy, "email"); !e.empty()) return e;
        if (auto n = tekst::str_pola(*wiodacy, "imie_nazwisko"); !n.empty()) return n;
    }
    const json osoby = tekst::wartosc_pola(an, "kontakty");
    if (osoby.is_array() && !osoby.empty())
        if (auto n = tekst::str_pola(osoby.front(), "imie_nazwisko"); !n.empty()) return n;
    for (const auto& e : teksty(tekst::wartosc_pola(an, "emaile")))
        if (!e.empty() && !kanaly::serwis_rezerwacji(e)) return e;
    return nullptr;
}

// Completes list rows in place from data loaded beforehand. It keeps references to the store, the
// loaded relations and the settings, so all three must outlive it.
class Wiersze {
  public:
    Wiersze(baza::Baza& B, const ParametryListy& p, const Powiazania& P, const json& u)
        : B_(B), P_(P), u_(u), bez_(p.count("kontakt") && p.at("kontakt") == "bez") {}

    // Replaces the row's stored texts with what the panel shows. The stored channels must be read
    // before r["kanaly"] is overwritten with the list of open ones.
    void uzupelnij(json& r) {
        const std::int64_t fid = r["id"].get<std::int64_t>();
        json an = json::object();
        if (tekst::prawda(r["analiza"])) {
            // A record stored before the bounds is read within them.
            an = analiza::w_granicach(obiekt_json(r["analiza"]).value_or(json::object()));
            r.erase("analiza");
        }
        analiza::adres_firmy_w_granicach(r);
        std::optional<json> kn;
        if (tekst::prawda(r["kanaly"])) {
            kn = obiekt_json(r["kanaly"]);
            r.erase("kanaly");
        }
        // Channels stored under another version are worked out anew. If that yields nothing, the
        // stored ones stay in use.
        if (kn && !kn->empty() &&
            tekst::wartosc_pola(*kn, "wersja") != json(kanaly::WERSJA_KANALOW))
            if (auto nowy = kanaly::odswiez(B_, u_, fid); nowy && !nowy->empty()) kn = *nowy;
        // An empty object is treated like none, so the panel gets null and not a list without
        // channels.
        if (kn && kn->empty()) kn.reset();
        r["kanaly"] = otwarte_kanaly(kn);
        json social = json::array();
        if (const json s = tekst::wartosc_pola(an, "social"); s.is_object())
            for (const auto& [k, v] : s.items()) social.push_back(k);
        r["social"] = std::move(social);
        const auto poz = P_.pozycja.find(fid);
        const std::string status = tekst::str_pola(r, "status");
        // The position of the newest queue item refines these two statuses only; a company in
        // another status keeps it even with an item in the queue.
        if (poz != P_.pozycja.end() && (status == "draft" || status == "wyslana"))
            r["status"] = poz->second;
        dopisz_nazwy(r, {{"nazwa", r["nazwa"]}, {"domena", r["domena"]}, {"analiza", an}});
        r["powod"] = i18n::tl_zapisany(r["powod"]);
        const auto ostrz =
            ostrzezenie_firmy({{"analiza", an}, {"adres_niepewny", r["adres_niepewny"]}});
        r["ostrzezenie"] = ostrz ? json(*ostrz) : json();
        const json tech = tekst::wartosc_pola(an, "technologia");
        r["technologia"] = tech.is_null() ? json::array() : tech;
        // Must run before zrodlo, which looks up where the shown contact came from. The postal
        // address is filled in last, only when nothing else was found and the letter channel is
        // open.
        kontakt(r, fid, an, kn);
        if (bez_) r["powod_braku"] = powod_braku_kontaktu(r, an, kn ? *kn : json());
        zrodlo(r, fid);
        if (!tekst::prawda(r["kontakt"]) && r["kanaly"].is_array() &&
            std::find(r["kanaly"].begin(), r["kanaly"].end(), "list") != r["kanaly"].end())
            r["kontakt"] = dwie_czesci_adresu(tekst::str_pola(r, "adres"));
    }

  private:
    const json* kontakty(std::int64_t fid) const {
        auto i = P_.kontakty.find(fid);
        return i == P_.kontakty.end() ? nullptr : &i->second;
    }
    const json* wiodacy(std::int64_t fid) const {
        auto i = P_.wiodacy.find(fid);
        return i == P_.wiodacy.end() ? nullptr : i->second;
    }

    // Sets the contact by rising priority: first the general choice, then an address picked among
    // the company's contacts, and above both the addressee of its active queue item, which is
    // where the message really goes.
    void kontakt(json& r, std::int64_t fid, const json& an, const std::optional<json>& kn) {
        r["kontakt"] = pierwszy_kontakt(wiodacy(fid), an);
        if (auto a = P_.adresat.find(fid); a != P_.adresat.end()) {
            r["kontakt"] = a->second;
        } else if (const json* lista = kontakty(fid)) {
            // Without usable channel data the choice gets an empty object instead of null.
            json dozwolone =
                kn ? tekst::wartosc_pola(
                         tekst::wartosc_pola(tekst::wartosc_pola(*kn, "kanaly"), "email"), "adresy")
                   : json();
            if (!dozwolone.is_object()) dozwolone = json::object();
            const json karta = {{"kontakty", *lista}};
            const auto [c, e] = wybierz_adres(karta, u_, dozwolone);
            // If the choice yields neither an address nor a name, the contact set at the start
            // remains.
            if (!e.empty())
                r["kontakt"] = e;
            else if (c && !tekst::str_pola(*c, "imie_nazwisko").empty())
                r["kontakt"] = tekst::str_pola(*c, "imie_nazwisko");
        }
    }

    // Starts from the leading contact's source. When the shown address belongs to a contact in the
    // list, that contact's source replaces it.
    void zrodlo(json& r, std::int64_t fid) const {
        const json* w = wiodacy(fid);
        r["kontakt_zrodlo"] = w && !tekst::str_pola(*w, "email").empty()
                                  ? zrodlo_kontaktu((*w)["zrodlo_url"], r["domena"])
                                  : json();
        const json* lista = kontakty(fid);
        if (!lista || !r["kontakt"].is_string()) return;
        const std::string pokazany = r["kontakt"].get<std::string>();
        for (const json& k : *lista) {
            const std::string e = tekst::str_pola(k, "email");
            if (!e.empty() && e == pokazany) {
                r["kontakt_zrodlo"] = zrodlo_kontaktu(k["zrodlo_url"], r["domena"]);
                return;
            }
        }
    }

    baza::Baza& B_;
    const Powiazania& P_;
    const json& u_;
    const bool bez_;
};

}  // namespace

// A missing parameter gives brak, but one that is present and no number is refused, not silently
// replaced.
long long liczba_parametru(const ParametryListy& p, const char* k, long long brak) {
    auto i = p.find(k);
    if (i == p.end()) return brak;
    auto n = tekst::int_py(std::string_view(i->second));
    if (!n) throw ValueError(tl("Nieprawidłowa liczba w polu {pole}", {{"pole", k}}));
    return *n;
}

// A missing parameter gives the lower bound. A number outside the range is moved to its nearer
// end: with 1 to 1000, 0 gives 1 and 5000 gives 1000.
long long liczba_parametru_w(const ParametryListy& p, const char* k, long long lo, long long hi) {
    auto i = p.find(k);
    if (i == p.end()) return lo;
    auto n = tekst::int_w_granicach(json(i->second), lo, hi);
    if (!n) throw ValueError(tl("Nieprawidłowa liczba w polu {pole}", {{"pole", k}}));
    return *n;
}

std::vector<json> lista_firm(const std::string& pid, const ParametryListy& p) {
    baza::Baza& B = baza::baza(pid);
    const json u = ustawienia::wczytaj(pid);
    // Comes before the query, so companies that gain a contact here already appear under the
    // contact filter.
    napraw_kontakty_ze_stron(pid, B, u);
    auto [warunek, a] = _filtr_firm(p);
    // Unscored companies go last, because IS NULL is 0 for scored ones. The id settles equal
    // scores, which gives a fixed order: on unchanged data, pages neither repeat nor skip a
    // company.
    std::string sql =
        "SELECT id, nazwa, miasto, adres, telefon, www, domena, ocena, segment, status, zrodlo, "
        "ocena_google, opinie_google, powod, adres_niepewny, analiza, kanaly FROM firmy" +
        warunek + " ORDER BY ocena IS NULL, ocena DESC, id DESC";
    const bool strona = p.count("limit") > 0;
    if (strona) {
        const long long limit = liczba_parametru_w(p, "limit", 1, 1000);
        const long long offset = std::max(liczba_parametru(p, "offset", 0), 0LL);
        sql += " LIMIT ? OFFSET ?";
        // Added after the filter's values, since LIMIT and OFFSET end the query.
        a.push_back(limit);
        a.push_back(offset);
    }
    std::vector<json> w = B.q(sql, a);
    Powiazania P;
    // Without a page the relations of all companies are read, which spares a long id list.
    wczytaj_powiazania(B, P, strona ? &w : nullptr);
    Wiersze wiersze(B, p, P, u);
    for (json& r : w) wiersze.uzupelnij(r);
    return w;
}

// --- routes ----------------------------------------------------------------------------------

namespace {

// The scope counts of a data store's last page, valid while its data stamp is the same.
struct Liczniki {
    std::array<std::int64_t, 3> stan;
    std::int64_t z_kontaktem, w_zakresie, wszystkich;
    // Unlike the three figures above, these depend on the filter.
    std::map<std::string, std::int64_t> razem;  // by filter condition and values
};
// Bounds the kept totals, as each new search text adds an entry.
constexpr std::size_t MAKS_FILTROW = 32;
// Held only to copy an entry in or out, never across a data-store call.
std::mutex _liczniki_blokada;
std::map<const baza::Baza*, Liczniki> _LICZNIKI;

// Returns a copy, so the caller works on it without the lock. A different stamp counts as no
// entry.
std::optional<Liczniki> liczniki(const baza::Baza& B, const std::array<std::int64_t, 3>& stan) {
    std::lock_guard<std::mutex> l(_liczniki_blokada);
    auto i = _LICZNIKI.find(&B);
    if (i == _LICZNIKI.end() || i->second.stan != stan) return std::nullopt;
    return i->second;
}

}  // namespace

// Without a limit the answer is a bare array of all matching companies; with one it is an object
// holding the page and its totals.
Odpowiedz firmy_lista(const Zapytanie& z) {
    if (!z.parametry.count("limit")) return json_odpowiedz(json(lista_firm(z.profil, z.parametry)));
    baza::Baza& B = baza::baza(z.profil);
    // The run's repair comes before the counts, so the first page counts what it lists.
    napraw_kontakty_ze_stron(z.profil, B, ustawienia::wczytaj(z.profil));
    const auto [warunek, a] = _filtr_firm(z.parametry);
    const std::string zakres = std::string(" AND ") + wzbogacanie::_w_zakresie();
    const std::string kontakt = zakres + " AND " + kanaly::sql_z_kontaktem() + " = ";
    // Counting every company's channels is the page's main cost; while no row changed, the
    // previous page's counts are the counts.
    const auto przed = B.stan_danych();
    const auto znane = liczniki(B, przed);
    const std::int64_t z_kontaktem =
        znane ? znane->z_kontaktem
              : B.ile("SELECT count(*) n FROM firmy WHERE 1=1" + kontakt + "1");
    json strona = json::object();
    strona["firmy"] = lista_firm(z.profil, z.parametry);
    // Listing can itself write, for example when it refreshes outdated channels. The stamp is
    // therefore read again, and on a difference the kept figures are not used for the counts
    // below.
    const auto po = B.stan_danych();
    const bool bez_zmian = po == przed;
    const std::int64_t w_zakresie = znane && bez_zmian
                                        ? znane->w_zakresie
                                        : B.ile("SELECT count(*) n FROM firmy WHERE 1=1" + zakres);
    const std::int64_t wszystkich =
        znane && bez_zmian ? znane->wszystkich : B.ile("SELECT count(*) n FROM firmy");
    // The values belong to the key, because searches for different words share the same condition
    // text.
    const std::string filtr = warunek + '\n' + tekst::dumps(json(a));
    std::optional<std::int64_t> razem;
    // The two plain contact filters need no query of their own. With 40 companies in scope and 25
    // with a contact, "tak" gives 25 and "bez" gives 40 - 25 = 15. This relies on _filtr_firm
    // building exactly the same text.
    if (bez_zmian && warunek == " WHERE 1=1" + kontakt + "1")
        razem = z_kontaktem;
    else if (bez_zmian && warunek == " WHERE 1=1" + kontakt + "0")
        razem = w_zakresie - z_kontaktem;
    else if (bez_zmian && znane && znane->razem.count(filtr))
        razem = znane->razem.at(filtr);
    else
        razem = B.ile("SELECT count(*) n FROM firmy" + warunek, a);
    // A third reading covers the counts just made: they are kept only if nothing was written from
    // the first stamp to this one.
    if (bez_zmian && po == B.stan_danych()) {
        Liczniki nowe = {po, z_kontaktem, w_zakresie, wszystkich, {}};
        // Earlier totals carry over because they were found under the same stamp.
        if (znane) nowe.razem = znane->razem;
        // A full map is emptied as a whole; the only cost is counting those filters again.
        if (nowe.razem.size() >= MAKS_FILTROW) nowe.razem.clear();
        nowe.razem[filtr] = *razem;
        std::lock_guard<std::mutex> l(_liczniki_blokada);
        _LICZNIKI[&B] = std::move(nowe);
    }
    strona["razem"] = *razem;
    strona["wszystkich"] = wszystkich;
    strona["z_kontaktem"] = z_kontaktem;
    strona["bez_kontaktu"] = w_zakresie - z_kontaktem;
    return json_odpowiedz(std::move(strona));
}

// The bounded analysis and the translated reason replace fields of the card held here and are not
// written back by this handler. A company without channel data gets null for them.
Odpowiedz firma_karta(const Zapytanie& z) {
    baza::Baza& B = baza::baza(z.profil);
    auto karta = B.firma(pola::id_sciezki(z));
    if (!karta) throw ValueError(tl("Nie ma takiej firmy"));
    // A record stored before the bounds is read within them.
    (*karta)["analiza"] = analiza::w_granicach(std::move((*karta)["analiza"]));
    analiza::adres_firmy_w_granicach(*karta);
    (*karta)["uzasadnienie"] = _tl_uzasadnienie(*karta);
    (*karta)["kanaly"] =
        kanaly::dla_firmy(B, ustawienia::wczytaj(z.profil), (*karta)["id"].get<std::int64_t>())
            .value_or(json());
    return json_odpowiedz(std::move(*karta));
}

}  // namespace pelta::serwer
