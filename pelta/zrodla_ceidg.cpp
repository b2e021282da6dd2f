/*
 * Fetches company records from the CEIDG business register through a backend and turns them into
 * the program's own company objects. Every request passes through `_ceidg_wolaj`, which waits and
 * repeats after passing failures and turns refusals into typed exceptions. On top of it sit three
 * searches: by place with paged lists and a second round for details, by town with polling until
 * the backend is ready, and by a circle on the map. Each one validates its input, fills a
 * caller-supplied state object with counters and quotas, and builds its result with
 * `firma_z_ceidg`. `scal_ceidg_z_osm` then merges such results with map records.
 */
#include "pelta/zrodla_ceidg.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "pelta/baza.hpp"
#include "pelta/czas.hpp"
#include "pelta/i18n.hpp"
#include "pelta/katalog.hpp"
#include "pelta/siec.hpp"
#include "pelta/wyrazenia.hpp"
#include "pelta/zaplecze.hpp"
#include "pelta/zrodla.hpp"

namespace pelta::zrodla {

using i18n::tl;
using wyrazenia::Wzorzec;

// `N_` only marks the text for translation. The translation itself happens through `tl` at the
// moment the limit error is thrown.
const char* const KOMUNIKAT_LIMIT_CEIDG =
    i18n::N_("Limit CEIDG na dziś wyczerpany (wraca o północy)");

namespace {

constexpr const char* STRONA_WYSZUKIWANIA =
    "https://aplikacja.ceidg.gov.pl/ceidg/ceidg.public.ui/search.aspx";
constexpr const char* API_FIRMY = "https://dane.biznes.gov.pl/api/ceidg/v3/firma/";

// A key counts as present only when its value is also true by `tekst::prawda`. The merge relies on
// this to treat null fields as gaps that may be filled.
bool _ma(const json& j, const char* k) {
    if (!j.is_object()) return false;
    auto it = j.find(k);
    return it != j.end() && tekst::prawda(*it);
}

// int() of a value the backend sent; fallback when it is absent, null or unreadable.
long long _int(const json& v, long long domyslnie = 0) {
    if (v.is_null()) return domyslnie;
    // Infinity and NaN have no integer value, so they take the fallback before any conversion is
    // tried.
    if (v.is_number_float() && !std::isfinite(v.get<double>())) return domyslnie;
    auto i = tekst::int_py(v);
    return i ? *i : domyslnie;
}

// The pattern is built once, on first use, and then shared by later calls. It requires a dot and a
// final label of 2 to 24 letters after the at sign.
const Wzorzec& _EMAIL() {
    static const Wzorzec w(
        R"(^[A-Za-z0-9._%+'-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,24}$)");
    return w;
}

const Wzorzec& _PKD() {
    static const Wzorzec w(R"(\d{4}[A-Za-z])");
    return w;
}

// Used with a search inside longer text, so the word boundaries matter: "80-001" is found in an
// address, while "180-0012" gives no match.
const Wzorzec& _KOD_POCZTOWY() {
    static const Wzorzec w(R"(\b\d{2}-\d{3}\b)");
    return w;
}

// A code kept when its trimmed text is four digits and one Latin letter; upper case.
std::optional<std::string> _kod_pkd(const json& v) {
    if (!v.is_string()) return std::nullopt;
    std::string s = tekst::strip(v.get<std::string>());
    // The whole trimmed text must match, so " 6201z " becomes "6201Z" while the dotted form
    // "62.01.Z" is rejected.
    if (s.empty() || !_PKD().fullmatch(s)) return std::nullopt;
    return tekst::upper(s);
}

// Sorted, duplicate-free normalised codes.
json _kody_posortowane(const json& pkd) {
    // The set gives one fixed order whatever the input order: "6202Z", "6201z", "6201Z" come out
    // as "6201Z", "6202Z". Anything that is not an array yields an empty list, which the callers
    // reject.
    std::set<std::string> kody;
    if (pkd.is_array())
        for (const auto& v : pkd)
            if (auto k = _kod_pkd(v)) kody.insert(*k);
    json w = json::array();
    for (const auto& k : kody) w.push_back(k);
    return w;
}

[[noreturn]] void _blad_odpowiedzi() {
    throw BladOdpowiedziCeidg(tl("Serwer CEIDG zwrócił nieprawidłową odpowiedź"));
}

// Records of a list kept by the keep rule: a new non-empty id, an active status, a name.
void _zachowaj(const json& firmy, std::set<std::string>& widziane, const std::string& zapytanie,
               json& wynik, std::size_t* ile = nullptr) {
    if (!firmy.is_array()) return;
    for (const auto& r : firmy) {
        if (!r.is_object()) continue;
        std::string id = tekst::strip(tekst::str_pola(r, "ceidg_id"));
        std::string status = tekst::str_pola(r, "status");
        if (id.empty() || widziane.count(id)) continue;
        // A record with an empty status is let through; only a stated status other than "AKTYWNY"
        // drops it.
        if (!status.empty() && status != "AKTYWNY") continue;
        if (tekst::strip(tekst::str_pola(r, "nazwa")).empty()) continue;
        // The id is marked as seen only once the record is accepted. A nameless or inactive record
        // therefore does not block a later, usable one with the same id.
        widziane.insert(id);
        wynik.push_back(firma_z_ceidg(r, zapytanie));
        if (ile) ++*ile;
    }
}

}  // namespace

// --- register call -------------------------------------------------------------------------

json _ceidg_wolaj(const std::string& sciezka, const json& dane, double timeout, const Spij& spij) {
    // A caller may pass its own sleep function, for instance to make the waits interruptible; an
    // empty one falls back to `czas::spij`.
    auto czekaj = [&](double s) {
        if (spij)
            spij(s);
        else
            czas::spij(s);
    };
    // The envelope is built once, so each repeated attempt sends the same body.
    const json cialo = zaplecze::koperta(dane);
    int zajete = 0;
    // The bound adds up the allowed attempts: one for each busy-database wait, one for the single
    // retry after an ordinary failure, and the last one, which returns or throws.
    for (int n = 0; n < 2 + BAZA_ZAJETA_PROB; ++n) {
        long status = 0;
        std::string tresc, awaria;
        try {
            auto j = zaplecze::obiekt_json(zaplecze::otworz(sciezka, cialo, timeout).cialo);
            if (!j) _blad_odpowiedzi();
            return std::move(*j);
        } catch (const siec::HTTPError& e) {
            status = e.status();
            tresc = e.cialo();
        } catch (const siec::BladSieci& e) {
            awaria = zaplecze::rodzaj_awarii(e);
        }
        // `n` counts all earlier attempts and `zajete` those lost to a busy database, so the
        // difference is the number of ordinary failures so far. After two busy answers and a
        // dropped connection, n = 2 and zajete = 2, so a retry is still allowed; at the next drop
        // n = 3 and the error is thrown.
        const bool pierwsza_awaria = n - zajete == 0;
        // `status` is still zero when no HTTP answer arrived, which means the network branch above
        // set `awaria`.
        if (status == 0) {
            if (pierwsza_awaria) {
                czekaj(3);
                continue;
            }
            throw CeidgBlad(tl("Brak połączenia z serwerem CEIDG ({p0})", {{"p0", awaria}}));
        }
        const json odp = zaplecze::odpowiedz_bledu(tresc);
        const std::string kod = tekst::str_pola(odp, "kod"), blad = tekst::str_pola(odp, "blad");
        // A message sent by the backend takes precedence over the local text, which serves only
        // when `blad` is empty.
        auto tekst_albo = [&](const std::string& t) { return blad.empty() ? t : blad; };
        // The plain list path is exempt, so a 404 there ends as an ordinary `CeidgBlad`. On the
        // other paths it is read as a backend that does not offer the call.
        if (status == 404 && sciezka != "/v1/ceidg")
            throw CeidgBrakPokrycia(tl("Serwer nie zna jeszcze pełnego pokrycia CEIDG"));
        if (status == 503 && kod == "baza_zajeta" && zajete < BAZA_ZAJETA_PROB) {
            ++zajete;
            std::optional<double> p = tekst::float_py(tekst::wartosc_pola(odp, "ponow_za"));
            // A missing, unreadable, zero or non-finite delay becomes 5 seconds, and the result is
            // then held between 1 and 30. The multiplication by `zajete` comes after the clamp, so
            // a reply of 5 waits 5, 10, then 15 seconds, and a reply of 40 waits 30, then 60.
            double s = (!p || *p == 0 || !std::isfinite(*p)) ? 5.0 : *p;
            s = std::clamp(s, 1.0, 30.0);
            czekaj(s * zajete);
            continue;
        }
        // The exact limit codes are tested before the general "ceidg" prefix further down. With
        // the order reversed, a code starting with that prefix would lose its own exception type,
        // and `_ceidg_kolo` depends on that type to keep partial results.
        if (status == 429 && kod == CeidgLimitFirm::kod)
            throw CeidgLimitFirm(tekst_albo(tl("Miesięczny limit firm z CEIDG wyczerpany")),
                                 tekst::wartosc_pola(odp, "pozostalo_firm"),
                                 tekst::wartosc_pola(odp, "potrzeba"));
        if (status == 429 && kod == CeidgBezpiecznik::kod) {
            // The limit's period, size, use and renewal travel with the exception, so the caller
            // can show them without another request.
            json d = json::object();
            for (const char* k : {"okres", "limit", "uzyte", "odnowienie"})
                d[k] = tekst::wartosc_pola(odp, k);
            throw CeidgBezpiecznik(tekst_albo(tl("Limit CEIDG wyczerpany")), d);
        }
        if (status == 429 && kod == CeidgKoloLimit::kod)
            throw CeidgKoloLimit(tekst_albo(tl("Dzienny limit pobierania firm z mapy wyczerpany")));
        if (status == 429 && kod == CeidgLimitPokrycia::kod)
            throw CeidgLimitPokrycia(
                tekst_albo(tl("Za dużo pobierań w toku, poczekaj na ich koniec")));
        if ((status == 429 || status == 503) && tekst::zaczyna(kod, "ceidg"))
            throw CeidgLimit(tekst_albo(tl("Limit CEIDG wyczerpany")));
        // Server errors share the one ordinary retry with network failures. A second failure of
        // either kind is final.
        if ((status == 500 || status == 502 || status == 504) && pierwsza_awaria) {
            czekaj(3);
            continue;
        }
        throw CeidgBlad(tekst_albo(tl("Serwer CEIDG zwrócił błąd HTTP {p0}", {{"p0", status}})));
    }
    throw CeidgBlad(tl("Serwer CEIDG zwrócił błąd HTTP {p0}", {{"p0", 503}}));  // not reached
}

json _ceidg_post(const json& dane, double timeout) {
    return _ceidg_wolaj("/v1/ceidg", dane, timeout);
}
json _pokrycie_post(const json& dane, double timeout) {
    return _ceidg_wolaj("/v1/ceidg/pokrycie", dane, timeout);
}
json _pokrycie_rozlicz(const json& dane, double timeout) {
    return _ceidg_wolaj("/v1/ceidg/pokrycie/rozliczenie", dane, timeout);
}

// --- records and filters -------------------------------------------------------------------

std::string _zrodlo_ceidg(std::string_view id) {
    static const Wzorzec UUID(R"([0-9A-Fa-f-]{36})");
    // Ids with these prefixes are not placed in an API path; the general search page stands as
    // their source instead.
    if (tekst::zaczyna(id, "nip:") || tekst::zaczyna(id, "regon:")) return STRONA_WYSZUKIWANIA;
    // An id of any other form is made safe for a path segment.
    if (UUID.fullmatch(id)) return std::string(API_FIRMY) + std::string(id);
    return std::string(API_FIRMY) + tekst::quote(id, "");
}

json firma_z_ceidg(const json& r, const std::string& zapytanie) {
    std::string zid = tekst::strip(tekst::str_pola(r, "ceidg_id"));
    std::optional<std::string> www = czysty_www(tekst::str_pola(r, "www"));
    std::string email = tekst::lower(tekst::strip(tekst::str_pola(r, "email")));
    // The address is lower-cased before the checks, and one that fails is stored as null rather
    // than dropping the company.
    bool email_ok = !email.empty() && zrodla::email_w_granicach(email) && _EMAIL().fullmatch(email);
    json lat = tekst::wartosc_pola(r, "lat"), lon = tekst::wartosc_pola(r, "lon");
    bool pozycja = lat.is_number() && lon.is_number() && !lat.is_boolean() && !lon.is_boolean();
    if (pozycja) {
        double a = lat.get<double>(), o = lon.get<double>();
        // The open ranges 48 to 56 north and 13 to 25 east roughly frame Poland. A point outside
        // them, such as 0, 0, is treated as no position at all.
        pozycja = a > 48 && a < 56 && o > 13 && o < 25;
    }
    std::vector<std::string> typy;
    std::unordered_set<std::string> widziane;  // a register answer's code list has no bound
    // Keeps the order of first appearance. A main code "6201Z" with the list "6201Z", "4791Z"
    // gives "6201Z,4791Z", so the main code stays first.
    auto dodaj = [&](const std::string& k) {
        if (!k.empty() && widziane.insert(k).second) typy.push_back(k);
    };
    dodaj(tekst::str_pola(r, "pkd_glowny"));
    json pkd = tekst::wartosc_pola(r, "pkd");
    if (pkd.is_array())
        for (const auto& k : pkd) dodaj(tekst::str_py(k));
    std::string telefon = tekst::strip(tekst::str_pola(r, "telefon"));
    std::string miasto = tekst::str_pola(r, "miasto");
    json f = json::object();
    f["zrodlo"] = "ceidg";
    f["zrodlo_id"] = zid;
    f["nazwa"] = tekst::strip(tekst::str_pola(r, "nazwa"));
    f["adres"] = tekst::str_pola(r, "adres");
    f["miasto"] = miasto.empty() ? json() : json(miasto);
    f["kraj"] = "PL";
    f["telefon"] = telefon.empty() ? json() : json(telefon);
    f["www"] = www ? json(*www) : json();
    f["domena"] = www ? domena(*www).value_or("") : "";
    f["email"] = email_ok ? json(email) : json();
    // The source link is stored only together with an accepted e-mail and a non-empty id;
    // otherwise the field is null.
    f["email_zrodlo"] = email_ok && !zid.empty() ? json(_zrodlo_ceidg(zid)) : json();
    f["zapytanie"] = zapytanie;
    f["typy"] = tekst::join(typy, ",");
    f["lat"] = pozycja ? lat : json();
    f["lon"] = pozycja ? lon : json();
    // Marks the point as accurate only to the town. `scal_ceidg_z_osm` looks for exactly this
    // value when it decides whether a map position may replace it.
    f["geo"] = pozycja ? json("miejscowosc") : json();
    f["nip"] = tekst::str_pola(r, "nip");
    f["kod"] = tekst::str_pola(r, "kod");
    return f;
}

// Builds the filter part of a request from loosely typed input. Values that are empty or of the
// wrong shape are left out instead of raising an error, so the caller has to check afterwards that
// a place filter remains.
json _filtry_ceidg(const json& miasto, const json& kod, const json& gmina, const json& powiat,
                   const json& wojewodztwo, const json& dataod, const json& datado) {
    static const Wzorzec KOD(R"(\d{2}-\d{3})"), DATA(R"(\d{4}-\d{2}-\d{2})");
    auto txt = [](const json& v) {
        if (v.is_null()) return std::string();
        return tekst::strip(tekst::str_py(v));
    };
    json f = json::object();
    if (std::string m = txt(miasto); !m.empty()) f["miasto"] = m;
    json kody = json::array();
    // A single postcode is wrapped in an array so that one loop serves both forms. Any other type
    // counts as no postcode.
    json lista = kod.is_string() ? json::array({kod}) : (kod.is_array() ? kod : json::array());
    for (const auto& k : lista)
        if (std::string s = txt(k); !s.empty() && KOD.fullmatch(s)) kody.push_back(s);
    if (!kody.empty()) f["kod"] = kody;
    const std::pair<const char*, const json*> miejsca[] = {
        {"gmina", &gmina}, {"powiat", &powiat}, {"wojewodztwo", &wojewodztwo}};
    for (const auto& [k, v] : miejsca)
        if (std::string s = txt(*v); !s.empty()) f[k] = s;
    const std::pair<const char*, const json*> daty[] = {{"dataod", &dataod}, {"datado", &datado}};
    for (const auto& [k, v] : daty)
        if (std::string s = txt(*v); !s.empty() && DATA.fullmatch(s)) f[k] = s;
    return f;
}

// Tells whether a name consists of nothing but a person's names: two or three words of letters,
// each at least two long, with at most one hyphen inside, and none of them a listed business word.
// "Jan Kowalski" passes, "J. Kowalski" fails on the dot, and "Biuro Kowalski" fails on the word
// list.
bool samo_imie_nazwisko(std::string_view nazwa) {
    static const Wzorzec SLOWO(R"([^\W\d_]{2,}(?:-[^\W\d_]{2,})?)");
    static const std::set<std::string> SLOWA_FIRMY = {
        "agencja",    "biuro",          "centrum",   "consulting", "doradztwo", "finanse",
        "firma",      "fundacja",       "gabinet",   "group",      "grupa",     "hurtownia",
        "kancelaria", "legal",          "pracownia", "producent",  "salon",     "serwis",
        "sklep",      "stowarzyszenie", "studio",    "tax",        "uslugi",    "zaklad"};
    auto slowa = tekst::split(nazwa);
    if (slowa.size() < 2 || slowa.size() > 3) return false;
    for (const auto& s : slowa)
        if (!SLOWO.fullmatch(s)) return false;
    // Words are compared in the form `_bez_ogonkow` returns, so new entries in the list must be
    // spelled in that form too.
    for (const auto& s : slowa)
        if (SLOWA_FIRMY.count(ustawienia::_bez_ogonkow(s))) return false;
    return true;
}

// Builds a predicate for choosing which records deserve a detail request. It rejects a record only
// when the name is a bare personal name and its main code is not among the wanted ones. The set is
// captured by value, so the predicate may outlive the argument.
std::function<bool(const json&)> wstepny_filtr_ceidg(const std::vector<std::string>& pkd) {
    std::set<std::string> chciane;
    for (const auto& k : pkd) chciane.insert(tekst::upper(k));
    return [chciane](const json& r) {
        return !samo_imie_nazwisko(tekst::str_pola(r, "nazwa")) ||
               chciane.count(tekst::upper(tekst::str_pola(r, "pkd_glowny"))) > 0;
    };
}

// --- search by place -----------------------------------------------------------------------

namespace {
// Declared ahead because the public wrappers below call these before their definitions appear.
json _ceidg(const ParametryCeidg& p);
json _ceidg_pokrycie(const ParametryPokrycia& p);
json _ceidg_kolo(const json& kolo, const json& pkd, long maks,
                 const std::function<void(long long, long long)>& postep, json* stan_p);

// A malformed answer (a wrong type inside) fails as a register error with a text the panel
// can show, never as the JSON library's exception.
template <class F>
json _odpowiedz_rejestru(F&& f) {
    try {
        return f();
    } catch (const nlohmann::json::exception&) {
        throw BladOdpowiedziCeidg(
            tl("Nieprawidłowa odpowiedź usługi {usluga}", {{"usluga", "CEIDG"}}));
    }
}

}  // namespace

json ceidg(const ParametryCeidg& p) {
    return _odpowiedz_rejestru([&] { return _ceidg(p); });
}

json ceidg_pokrycie(const ParametryPokrycia& p) {
    return _odpowiedz_rejestru([&] { return _ceidg_pokrycie(p); });
}

json ceidg_kolo(const json& kolo, const json& pkd, long maks,
                const std::function<void(long long, long long)>& postep, json* stan_p) {
    return _odpowiedz_rejestru([&] { return _ceidg_kolo(kolo, pkd, maks, postep, stan_p); });
}

namespace {
json _ceidg(const ParametryCeidg& p) {
    json wlasny = json::object();
    // With no state from the caller, a local object takes its place, so the rest of the function
    // can write to `stan` without checking.
    json& stan = p.stan ? *p.stan : wlasny;
    if (!stan.is_object()) stan = json::object();
    if (!stan.contains("zapytan")) stan["zapytan"] = 0;
    json filtry =
        _filtry_ceidg(p.miasto, p.kod, p.gmina, p.powiat, p.wojewodztwo, p.dataod, p.datado);
    json kody = json::array();
    for (const auto& k : p.pkd)
        if (auto n = _kod_pkd(json(k))) kody.push_back(*n);
    bool miejsce_jest = false;
    for (const char* k : {"miasto", "kod", "gmina", "powiat", "wojewodztwo"})
        miejsce_jest = miejsce_jest || filtry.contains(k);
    // Dates alone are not enough: at least one place filter and one valid code must survive the
    // normalisation above.
    if (!miejsce_jest || kody.empty()) throw ValueError(tl("CEIDG potrzebuje miasta i kodu PKD"));
    json pozostalo = tekst::wartosc_pola(stan, "pozostalo");
    // Fewer than five requests left, as recorded by an earlier call, stops the search before
    // anything is sent. An unreadable count is read as zero and stops it as well.
    if (!pozostalo.is_null() && _int(pozostalo, 0) < 5) throw CeidgLimit(tl(KOMUNIKAT_LIMIT_CEIDG));

    std::vector<std::string> czesci, kody_t;
    for (auto it = filtry.begin(); it != filtry.end(); ++it) {
        // Each filter becomes a key and its value, with several postcodes joined by a slash, as in
        // "kod 80-001/80-002". The text is stored in every result as its query.
        std::string w;
        if (it->is_array()) {
            std::vector<std::string> el;
            for (const auto& x : *it) el.push_back(x.get<std::string>());
            w = tekst::join(el, "/");
        } else {
            w = it->get<std::string>();
        }
        czesci.push_back(it.key() + " " + w);
    }
    for (const auto& k : kody) kody_t.push_back(k.get<std::string>());
    const std::string zapytanie =
        "CEIDG: " + tekst::join(czesci, ", ") + ", PKD " + tekst::join(kody_t, ", ");

    // A count below zero asks for nothing; it must never reach the trim below.
    long maks = std::max(0L, p.maks);
    std::optional<long> max_stron;
    if (p.limit && *p.limit != 0) {
        // Only a third of the request limit goes to list pages, so that the rest is left for
        // details. A limit of 10 gives 3 pages and caps the records at 3 * 25 = 75; a limit of 1
        // or 2 still allows one page.
        max_stron = std::max(1L, static_cast<long>(std::floor(*p.limit / 3.0)));
        maks = std::min(maks, 25 * *max_stron);
    }
    auto cialo = [&](long strona) {
        json b = filtry;
        b["pkd"] = kody;
        b["status"] = json::array({"AKTYWNY"});
        b["page"] = strona;
        return b;
    };
    auto zapytan = [&]() { return _int(tekst::wartosc_pola(stan, "zapytan"), 0); };

    json rekordy = json::array();
    long strona = 0;
    // With `maks` at zero the loop body never runs, so no request is spent.
    while (static_cast<long>(rekordy.size()) < maks) {
        json odp;
        try {
            odp = _ceidg_post(cialo(strona));
        } catch (const CeidgLimit&) {
            // Records from earlier pages are kept when the limit strikes midway. With none
            // collected, the caller has to learn about the limit.
            if (!rekordy.empty()) break;
            throw;
        }
        stan["zapytan"] = zapytan() + 1;
        json firmy = tekst::wartosc_pola(odp, "firmy");
        if (firmy.is_array())
            for (const auto& r : firmy) {
                if (!r.is_object() || tekst::strip(tekst::str_pola(r, "ceidg_id")).empty())
                    continue;
                std::string st = tekst::str_pola(r, "status");
                if (r.contains("status") && !r["status"].is_null() && st != "AKTYWNY") continue;
                json k = r;
                // The page number stays with the record because a detail request repeats the list
                // query for the same page and adds the ids wanted from it.
                k["_strona"] = strona;
                rekordy.push_back(std::move(k));
            }
        if (odp.contains("pozostalo")) pozostalo = odp["pozostalo"];
        if (!pozostalo.is_null()) stan["pozostalo"] = pozostalo;
        if (p.postep) p.postep(static_cast<long>(rekordy.size()));
        bool dalej = tekst::wartosc_pola(odp, "dalej") == json(true);
        // An empty page ends the search even when the backend announces more, which keeps the loop
        // from asking without progress.
        if (!dalej || !firmy.is_array() || firmy.empty() || (max_stron && strona + 1 >= *max_stron))
            break;
        ++strona;
    }
    if (static_cast<long>(rekordy.size()) > maks)
        rekordy.erase(rekordy.begin() + maks, rekordy.end());

    // Holds positions in `rekordy`, not copies. They stay valid because the list is trimmed before
    // this point and later only has elements replaced.
    std::vector<std::size_t> brak;
    for (std::size_t i = 0; i < rekordy.size(); ++i) {
        if (tekst::wartosc_pola(rekordy[i], "szczegoly") == json(true)) continue;
        if (p.filtr && !p.filtr(rekordy[i])) continue;
        brak.push_back(i);
    }
    long long budzet = p.szczegoly;
    // What the list pages used is taken off the limit: with a limit of 10 and 3 requests made, at
    // most 7 details remain.
    if (p.limit)
        budzet = std::min<long long>(p.szczegoly, std::max<long long>(0, *p.limit - zapytan()));
    // When the remaining quota is unknown, the budget stands in for it, and the five-request
    // reserve is then taken off that.
    long long A = pozostalo.is_null() ? budzet : _int(pozostalo, 0);
    // The smallest of budget, need and quota minus five wins. With a budget of 7, 12 records
    // lacking details and a quota of 9, the result is min(7, 12, 4) = 4. A negative result becomes
    // zero.
    long long ile =
        std::max<long long>(0, std::min({budzet, static_cast<long long>(brak.size()), A - 5}));

    if (ile > 0) {
        // Groups of ids per list page, in the order the pages first occur.
        std::vector<std::pair<long long, std::vector<std::string>>> grupy;
        for (long long i = 0; i < ile; ++i) {
            const json& r = rekordy[brak[i]];
            long long s = _int(r["_strona"], 0);
            auto it =
                std::find_if(grupy.begin(), grupy.end(), [&](auto& g) { return g.first == s; });
            if (it == grupy.end()) it = grupy.insert(grupy.end(), {s, {}});
            it->second.push_back(tekst::strip(tekst::str_pola(r, "ceidg_id")));
        }
        for (const auto& [s, ids] : grupy) {
            json b = cialo(s);
            b["szczegoly"] = ids;
            json odp;
            try {
                odp = _ceidg_post(b, 180);
            } catch (const CeidgLimit&) {
                // Details are an addition, so reaching the limit here keeps the list versions of
                // the remaining records instead of failing the search.
                break;
            }
            // A detail request is counted as one per id, unlike a list page, which counts as one
            // in total.
            stan["zapytan"] = zapytan() + static_cast<long long>(ids.size());
            if (!tekst::wartosc_pola(odp, "pozostalo").is_null())
                stan["pozostalo"] = odp["pozostalo"];
            // The map points into `firmy`, which must therefore stay alive and unchanged until the
            // replacement loop below is done. For a repeated id the first record wins.
            std::unordered_map<std::string, const json*> indeks;
            json firmy = tekst::wartosc_pola(odp, "firmy");
            if (firmy.is_array())
                for (const auto& r : firmy)
                    if (r.is_object())
                        indeks.emplace(tekst::strip(tekst::str_pola(r, "ceidg_id")), &r);
            std::set<std::string> grupa(ids.begin(), ids.end());
            for (auto& r : rekordy) {
                std::string id = tekst::strip(tekst::str_pola(r, "ceidg_id"));
                if (!grupa.count(id)) continue;
                auto it = indeks.find(id);
                if (it == indeks.end()) continue;
                // The detail record replaces the list record whole, so the page number has to be
                // put back. A record the answer does not contain keeps its list version.
                r = *it->second;
                r["_strona"] = s;
            }
            if (tekst::wartosc_pola(odp, "ograniczone") == json(true)) break;
        }
    }
    // The name is checked only now, because the detail step may have replaced the whole record,
    // name included.
    json wynik = json::array();
    for (const auto& r : rekordy)
        if (!tekst::strip(tekst::str_pola(r, "nazwa")).empty())
            wynik.push_back(firma_z_ceidg(r, zapytanie));
    return wynik;
}
}  // namespace

// --- de-duplication ------------------------------------------------------------------------

std::pair<std::string, std::string> _klucz_dubla(const json& f) {
    std::string n = baza::nazwa_klucz(tekst::str_pola(f, "nazwa"));
    std::string gdzie = tekst::str_pola(f, "kod");
    if (gdzie.empty()) gdzie = tekst::str_pola(f, "adres");
    std::string kod;
    if (!gdzie.empty())
        if (auto m = _KOD_POCZTOWY().search(gdzie)) kod = m->grupa(0);
    return {n, kod};
}

namespace {

std::string _nip_mapy(const json& o) {
    json v = tekst::wartosc_pola(o, "nip");
    if (v.is_null()) return "";
    std::string s = tekst::str_py(v), cyfry;
    for (char c : s)
        if (c >= '0' && c <= '9') cyfry += c;
    // Keeping the last ten digits drops any country prefix or leading digits; "PL 123-456-78-90"
    // gives "1234567890". Shorter input is returned as its digits.
    return cyfry.size() > 10 ? cyfry.substr(cyfry.size() - 10) : cyfry;
}

bool _liczba(const json& v) {
    return v.is_number() && !v.is_boolean() && std::isfinite(v.get<double>());
}

// The standard library offers no hash for a pair, so the two string hashes are combined here.
struct KluczHash {
    std::size_t operator()(const std::pair<std::string, std::string>& k) const noexcept {
        return std::hash<std::string>()(k.first) * 31 + std::hash<std::string>()(k.second);
    }
};

}  // namespace

// Changes `z_ceidg` in place and returns a reference to it, the map records that matched nothing,
// and the number of matches. The array must outlive the returned tuple. Each map record is tried
// by `nip`, then by exact name and postcode, then by similar name under the same postcode.
std::tuple<json&, json, long> scal_ceidg_z_osm(json& z_ceidg, const json& z_osm) {
    json zostaja = json::array();
    long duble = 0;
    std::unordered_map<std::string, std::size_t> po_nip;
    std::unordered_map<std::pair<std::string, std::string>, std::size_t, KluczHash> po_kluczu;
    // The fuzzy step looks only at entries under the same postcode, in index order.
    std::unordered_map<std::string, std::vector<std::pair<std::string, std::size_t>>> po_kodzie;
    if (z_ceidg.is_array()) {
        po_nip.reserve(z_ceidg.size());
        po_kluczu.reserve(z_ceidg.size());
        for (std::size_t i = 0; i < z_ceidg.size(); ++i) {
            const json& c = z_ceidg[i];
            // For a repeated `nip` the last register record wins, whereas for a repeated name key
            // the first one does, since `emplace` leaves an existing entry alone.
            if (std::string nip = tekst::str_pola(c, "nip"); !nip.empty()) po_nip[nip] = i;
            auto k = _klucz_dubla(c);
            if (k.first.empty()) continue;
            // Only the first record under a key enters the fuzzy index; a second would never be
            // reached, as its name is identical.
            if (po_kluczu.emplace(k, i).second) po_kodzie[k.second].emplace_back(k.first, i);
        }
    }
    static const char* POLA[] = {"www",    "domena", "telefon", "email", "email_zrodlo",
                                 "social", "lat",    "lon",     "geo",   "mapa"};
    if (!z_osm.is_array()) return {z_ceidg, zostaja, 0};
    for (const auto& o : z_osm) {
        std::optional<std::size_t> cel;
        if (std::string nip = _nip_mapy(o); !nip.empty()) {
            auto it = po_nip.find(nip);
            if (it != po_nip.end()) cel = it->second;
        }
        if (!cel) {
            auto [n, kod] = _klucz_dubla(o);
            if (!n.empty()) {
                auto it = po_kluczu.find({n, kod});
                if (it != po_kluczu.end()) cel = it->second;
            }
            // An empty postcode is refused here, though the exact step above accepts it. Partial
            // names without a common postcode would join unrelated companies.
            if (!cel && !n.empty() && !kod.empty()) {
                auto it = po_kodzie.find(kod);
                if (it != po_kodzie.end())
                    for (const auto& [klucz, i] : it->second) {
                        std::size_t krotszy = std::min(tekst::dlugosc(klucz), tekst::dlugosc(n));
                        // One name must contain the other, and the shorter must have at least 6
                        // characters. The key "piekarnia" (9) can match a longer key containing
                        // it, while a 3-character key cannot, as it would turn up in too many
                        // names.
                        if (krotszy >= 6 && (klucz.find(n) != std::string::npos ||
                                             n.find(klucz) != std::string::npos)) {
                            cel = i;
                            break;
                        }
                    }
            }
        }
        if (!cel) {
            zostaja.push_back(o);
            continue;
        }
        ++duble;
        json& t = z_ceidg[*cel];
        // A position moves only as a pair of numbers, so no record is left half placed.
        bool pozycja_mapy =
            _liczba(tekst::wartosc_pola(o, "lat")) && _liczba(tekst::wartosc_pola(o, "lon"));
        // A town-level point gives way to the map's own position. Clearing all three fields lets
        // the "geo" step below fill them as if they had been empty.
        if (tekst::str_pola(t, "geo") == "miejscowosc" && pozycja_mapy) {
            t["lat"] = nullptr;
            t["lon"] = nullptr;
            t["geo"] = nullptr;
        }
        for (const char* pole : POLA) {
            std::string_view p = pole;
            // Coordinates are handled together under "geo", so a latitude from one source is never
            // paired with a longitude from the other.
            if (p == "lat" || p == "lon") continue;
            if (p == "geo") {
                if (pozycja_mapy && !_ma(t, "lat") && !_ma(t, "lon")) {
                    t["lat"] = o["lat"];
                    t["lon"] = o["lon"];
                    if (!_ma(t, "geo") && _ma(o, "geo")) t["geo"] = o["geo"];
                }
                continue;
            }
            // Register values take precedence, and the map only fills gaps. Names, postcodes and
            // `nip` are not in the list, so the indexes built above stay correct during the merge.
            if (!_ma(t, pole) && _ma(o, pole)) t[pole] = o[pole];
        }
    }
    return {z_ceidg, zostaja, duble};
}

// --- town coverage -------------------------------------------------------------------------

namespace {
json _ceidg_pokrycie(const ParametryPokrycia& p) {
    json wlasny = json::object();
    json& stan = p.stan ? *p.stan : wlasny;
    if (!stan.is_object()) stan = json::object();
    std::string miasto = p.miasto.is_string() ? tekst::strip(p.miasto.get<std::string>()) : "";
    json kody = _kody_posortowane(p.pkd);
    if (miasto.empty() || kody.empty()) throw ValueError(tl("CEIDG potrzebuje miasta i kodu PKD"));
    std::vector<std::string> kody_t;
    for (const auto& k : kody) kody_t.push_back(k.get<std::string>());
    const std::string zapytanie = "CEIDG: miasto " + miasto + ", PKD " + tekst::join(kody_t, ", ");
    // A pause below one second would only hammer the backend.
    const double odstep = std::max(1.0, p.odstep.value_or(ODSTEP_POKRYCIA));
    auto spij = [&](double s) {
        if (p.spij)
            p.spij(s);
        else
            czas::spij(s);
    };
    // Null or absent quota fields leave the last known values in place.
    auto zapisz = [&](const json& d) {
        for (const char* k : {"pozostalo_firm", "limit_firm"})
            if (!tekst::wartosc_pola(d, k).is_null()) stan[k] = d[k];
    };
    // One body serves the whole exchange: polling adds the cursor to it, and fetching the later
    // pages changes its page number.
    json cialo{
        {"miasto", miasto}, {"pkd", kody}, {"status", json::array({"AKTYWNY"})}, {"strona", 0}};
    if (p.czesciowe) cialo["czesciowe"] = true;
    const double start = czas::teraz();
    std::set<std::string> dostarczone;
    int nieudane = 0;
    json gotowe;
    for (;;) {
        json odp;
        try {
            odp = _pokrycie_post(cialo);
        } catch (const CeidgLimit&) {
            // These two exceptions go straight to the caller, since asking again would change
            // neither a used-up limit nor a backend without this call.
            throw;
        } catch (const CeidgBrakPokrycia&) {
            throw;
        } catch (const CeidgBlad&) {
            // Five failures in a row are tolerated and the sixth is thrown; any good answer resets
            // the count. Each of them already includes the retries made inside `_ceidg_wolaj`.
            if (++nieudane >= 6 || czas::teraz() - start > p.maks_czekania) throw;
            spij(odstep);
            continue;
        }
        nieudane = 0;
        zapisz(odp);
        std::string st = tekst::str_pola(odp, "stan");
        if (st == "blad") {
            std::string b = tekst::str_pola(odp, "blad");
            throw CeidgBlad(b.empty() ? tl("CEIDG nie odpowiada, spróbuj za kilka minut") : b);
        }
        // A finished answer leaves the loop before the time check below, so it is accepted even
        // when it arrives late.
        if (st == "gotowe") {
            gotowe = std::move(odp);
            break;
        }
        long long pobrano = _int(tekst::wartosc_pola(odp, "pobrano")),
                  razem = _int(tekst::wartosc_pola(odp, "razem"));
        if (p.postep) p.postep(pobrano, razem);
        if (p.czeka && _ma(odp, "czeka_do")) {
            auto cd = tekst::float_py(odp["czeka_do"]);
            if (cd && std::isfinite(*cd) && *cd != 0) {
                try {
                    // The value is divided by 1000 before it reaches the callback. The two
                    // exception types caught here do not end the polling, because a notice about
                    // waiting is not essential to the result.
                    p.czeka(pobrano, razem, *cd / 1000.0, tekst::str_pola(odp, "powod"));
                } catch (const std::invalid_argument&) {
                } catch (const ValueError&) {
                }
            }
        }
        bool pelna = false;
        json firmy = tekst::wartosc_pola(odp, "firmy");
        if (p.czesciowe && tekst::wartosc_pola(odp, "czesciowe") == json(true) &&
            firmy.is_array() && !firmy.empty()) {
            // The cursor moves only with a non-empty batch, so the next poll asks for what follows
            // the firms just received.
            cialo["kursor"] = _int(tekst::wartosc_pola(odp, "kursor"), 0);
            // A batch of 100 or more suggests further ones are ready, so the next request goes out
            // without a pause.
            pelna = firmy.size() >= 100;
            json partia = json::array();
            // `dostarczone` lives across polls, so a firm repeated in a later batch is not handed
            // to the callback twice.
            _zachowaj(firmy, dostarczone, zapytanie, partia);
            if (!partia.empty()) p.czesciowe(partia);
        }
        // Checked after the batch has been delivered, so the caller keeps it even when this poll
        // exceeds the time allowed.
        if (czas::teraz() - start > p.maks_czekania)
            throw CeidgBlad(
                tl("Pobieranie z CEIDG trwa zbyt długo. Spróbuj ponownie później (to, co serwer "
                   "już pobrał, zostaje)."));
        if (!pelna) spij(odstep);
    }
    long long razem = _int(tekst::wartosc_pola(gotowe, "razem"));
    stan["razem"] = razem;
    std::string rozl = tekst::str_pola(gotowe, "rozliczenie");
    stan["rozliczenie"] = rozl.empty() ? json() : gotowe["rozliczenie"];
    if (p.postep) p.postep(razem, razem);
    json zebrane = json::array();
    auto dopisz = [&](const json& odp) {
        json f = tekst::wartosc_pola(odp, "firmy");
        if (f.is_array())
            for (auto& r : f) zebrane.push_back(std::move(r));
    };
    dopisz(gotowe);
    json ostatnia = gotowe;
    // The ready answer is page 0, and the following pages are numbered from 1. The cap of 500 ends
    // the loop if the backend keeps announcing more.
    for (int strona = 0; tekst::wartosc_pola(ostatnia, "dalej") == json(true) && strona < 500;) {
        ++strona;
        cialo["strona"] = strona;
        ostatnia = _pokrycie_post(cialo);
        zapisz(ostatnia);
        dopisz(ostatnia);
    }
    json wynik = json::array();
    // A fresh set rather than `dostarczone`, so firms already given to the partial callback are
    // not filtered out of the returned list. A caller using both has to expect repeats.
    std::set<std::string> widziane;
    _zachowaj(zebrane, widziane, zapytanie, wynik);
    return wynik;
}
}  // namespace

// --- circle and settlement -----------------------------------------------------------------

namespace {
json _ceidg_kolo(const json& kolo, const json& pkd, long maks,
                 const std::function<void(long long, long long)>& postep, json* stan_p) {
    json wlasny = json::object();
    json& stan = stan_p ? *stan_p : wlasny;
    if (!stan.is_object()) stan = json::object();
    json o = obszar_ok(kolo);
    json kody = _kody_posortowane(pkd);
    if (o.is_null() || kody.empty())
        throw ValueError(tl("CEIDG potrzebuje koła na mapie i kodu PKD"));
    // A negative count would place the erase below before the start of the array. A zero still
    // sends the first request, since the count is checked only after an answer.
    maks = std::max(0L, maks);
    std::vector<std::string> kody_t;
    for (const auto& k : kody) kody_t.push_back(k.get<std::string>());
    const std::string zapytanie =
        "CEIDG: koło " + tekst::str_py(o["km"]) + " km, PKD " + tekst::join(kody_t, ", ");
    json baza{{"lat", o["lat"]}, {"lon", o["lon"]}, {"km", o["km"]}, {"pkd", kody}};
    std::set<std::string> widziane;
    json wynik = json::array();
    json razem, kursor;
    for (long strona = 0; strona < 500; ++strona) {
        json b = baza;
        b["strona"] = strona;
        // From the second page on, the cursor is sent back together with the total reported so
        // far; without a cursor the page number alone marks the place.
        if (tekst::prawda(kursor)) {
            b["kursor"] = kursor;
            b["razem"] = razem;
        }
        json odp;
        try {
            odp = _ceidg_wolaj("/v1/ceidg/kolo", b);
        } catch (const CeidgKoloLimit&) {
            // Firms already collected are returned with `kolo_limit` set, so the caller can tell a
            // shortened result. With nothing collected, the exception goes on.
            if (wynik.empty()) throw;
            stan["kolo_limit"] = true;
            break;
        }
        if (!tekst::wartosc_pola(odp, "razem").is_null()) {
            razem = _int(odp["razem"]);
            stan["razem"] = razem;
        }
        _zachowaj(tekst::wartosc_pola(odp, "firmy"), widziane, zapytanie, wynik);
        long long n = static_cast<long long>(wynik.size());
        if (postep) {
            // The expected total is capped at the number wanted: with `maks` 50, a total of 120
            // and 40 firms kept, progress is reported as 40 of 50. An unknown or zero total is
            // replaced by the count so far.
            long long drugi =
                razem.is_null() ? n : std::min<long long>(maks, razem.get<long long>());
            if (!razem.is_null() && razem.get<long long>() == 0) drugi = n;
            postep(std::min<long long>(n, maks), drugi);
        }
        bool dalej = tekst::wartosc_pola(odp, "dalej") == json(true);
        if (n >= maks) {
            // The result counts as cut when more pages exist or firms are dropped here. With
            // `maks` 50, 60 firms set it to true, while exactly 50 with no further page set it to
            // false.
            stan["kolo_ucieto"] = dalej || n > maks;
            wynik.erase(wynik.begin() + maks, wynik.end());
            break;
        }
        if (!dalej) break;
        json k = tekst::wartosc_pola(odp, "kursor");
        kursor = tekst::prawda(k) ? k : json();
    }
    stan["kolo"] = true;
    return wynik;
}
}  // namespace

// Reports how many firms fell within the area for the given key. An unreadable count is an error,
// while a negative one is sent as zero.
json ceidg_rozliczenie(const json& klucz, const json& w_obszarze) {
    auto ile = tekst::int_py(w_obszarze);
    if (!ile) throw ValueError(tl("Nieprawidłowa liczba firm w obszarze"));
    return _pokrycie_rozlicz(json{{"klucz", klucz}, {"w_obszarze", std::max<long long>(0, *ile)}});
}

}  // namespace pelta::zrodla
