// Outside services of the company sources: the one JSON request, the service addresses, the
// Nominatim geocoder, the Places text search and Wikidata municipalities.
#include <algorithm>
#include <ctime>
#include <map>
#include <mutex>
#include <unordered_set>

#include "pelta/czas.hpp"
#include "pelta/i18n.hpp"
#include "pelta/siec.hpp"
#include "pelta/wyrazenia.hpp"
#include "pelta/zrodla.hpp"

namespace pelta::zrodla {

namespace {

using wyrazenia::Wzorzec;

// Asks outside services for JSON and reshapes their answers into flat records or single values.
// geokoduj, ludnosc_miasta, places and wikidata_gminy go through _odpowiedz_uslugi to an
// underscored twin, which builds the address from a built-in or environment base and sends it with
// _http_json. Nominatim requests first pass _nominatim_get, where one mutex runs them one at a
// time and spaces them out. Only _geokoduj stores results in the shared cache, which has a mutex
// of its own, so a hit waits for no running request. Places pages through tokens, while Wikidata
// pauses and retries on status 429.
bool rowne_bez_wielkosci(std::string_view a, std::string_view b) {
    return tekst::lower_ascii(a) == tekst::lower_ascii(b);
}

// The parts of a URL that decide where a request goes. Both fields stay empty when the text has no
// "://", and callers rely on that to refuse it.
struct Adres {
    std::string schemat, host;  // host with its port, lower case
};
Adres rozloz(std::string_view url) {
    Adres a;
    auto p = url.find("://");
    if (p == std::string_view::npos) return a;
    a.schemat = tekst::lower_ascii(url.substr(0, p));
    auto reszta = url.substr(p + 3);
    a.host = tekst::lower_ascii(reszta.substr(0, reszta.find_first_of("/?#")));
    return a;
}

// The target of a Location header, made absolute against the address that answered.
std::string dolacz(const std::string& baza, const std::string& cel) {
    if (cel.find("://") != std::string::npos) return cel;
    Adres a = rozloz(baza);
    std::string poczatek = a.schemat + "://" + a.host;
    // The "//" test has to come before the "/" test: a target such as "//inny.pl/x" names another
    // host and borrows only the scheme, yet it also starts with "/" and would otherwise be glued
    // to the old host.
    if (tekst::zaczyna(cel, "//")) return a.schemat + ":" + cel;
    if (tekst::zaczyna(cel, "/")) return poczatek + cel;
    // Lowering ASCII letters changes no lengths, so the size of the rebuilt prefix also fits the
    // original spelling in baza. The query goes before the search for the last slash, since a
    // slash inside it is no part of the path. With the base path "/x/y?q=a/b" and the target "z"
    // the result is "/x/z"; a base with no path gives "/z".
    std::string sciezka = baza.substr(poczatek.size());
    sciezka = sciezka.substr(0, sciezka.find_first_of("?#"));
    auto ukosnik = sciezka.rfind('/');
    return poczatek + (ukosnik == std::string::npos ? "/" : sciezka.substr(0, ukosnik + 1)) + cel;
}

// Other 3xx codes, such as 304, are not followed: _http_json leaves its loop with them and then
// needs a JSON body like that of any answer below 400.
bool przekierowanie(long s) { return s == 301 || s == 302 || s == 303 || s == 307 || s == 308; }

// An override address (scheme, host and port): https, or http on a loopback host only where
// the test mains allowed it.
std::string sprawdz_baze(const char* zmienna, std::string_view wartosc) {
    // Trailing slashes go because the callers append paths that begin with one.
    std::string s = tekst::rstrip(tekst::strip(wartosc), "/");
    Adres a = rozloz(s);
    auto dwukropek = a.host.rfind(':');
    // The loopback check wants the host without its port: "localhost:8080" becomes "localhost". A
    // host ending in "]" is an IPv6 literal with no port, so the last colon of "[::1]" belongs to
    // the address and nothing is cut.
    std::string host = dwukropek == std::string::npos || tekst::konczy(a.host, "]")
                           ? a.host
                           : a.host.substr(0, dwukropek);
    bool dobry = !host.empty() && (a.schemat == "https" ||
                                   (a.schemat == "http" && siec::http_na_petli_dozwolony(host)));
    if (!dobry) throw RuntimeError(std::string(zmienna) + " must be an https:// address");
    return s;
}

// A built-in service address, or the override from the environment.
std::string baza_uslugi(const char* zmienna, std::string_view domyslna) {
    const char* v = std::getenv(zmienna);
    // A variable set to an empty text counts as unset. The environment is read on each call, so a
    // bad override fails when the service is used, not at start.
    if (!v || !*v) return std::string(domyslna);
    return sprawdz_baze(zmienna, v);
}

// --- geocoder state --------------------------------------------------------------------------

std::mutex _geo_blokada;     // held for one whole request, its wait included
// Time in seconds at which the last Nominatim request ended, whether it succeeded or failed. Zero
// lies so far back that the first request does not wait.
double _geo_ostatnio = 0.0;  // under _geo_blokada
std::mutex blokada_pamieci;  // each single cache operation
// Finished result lists of _geokoduj, keyed by the whole request URL. The key thus includes the
// language and the service base, and answers in two languages never mix.
std::map<std::string, json> _geo_pamiec;

// Hands out a copy made under the lock, so a clear() from another thread cannot pull the list away
// from the caller.
std::optional<json> z_pamieci(const std::string& url) {
    std::lock_guard<std::mutex> l(blokada_pamieci);
    auto it = _geo_pamiec.find(url);
    if (it == _geo_pamiec.end()) return std::nullopt;
    return it->second;
}
void do_pamieci(const std::string& url, const json& lista) {
    std::lock_guard<std::mutex> l(blokada_pamieci);
    // There is no eviction by age: once the map holds 501 entries, the next store empties it and
    // starts again with that one entry.
    if (_geo_pamiec.size() > 500) _geo_pamiec.clear();
    _geo_pamiec[url] = lista;
}

// The strict reading of a point: a missing field throws KeyError and an unreadable number
// RuntimeError. _szukaj_adresu reads the same fields but answers with none instead.
std::pair<double, double> punkt_lub_blad(const json& x) {
    if (!x.is_object() || !x.contains("lat") || !x.contains("lon")) throw KeyError("lat");
    auto la = tekst::float_py(x["lat"]), lo = tekst::float_py(x["lon"]);
    if (!la || !lo) throw RuntimeError("could not convert the point to float");
    return {*la, *lo};
}

// A street-type word at the very start, with or without its dot. The whitespace after it is
// required, so "pl. Wolny" loses its prefix while "Placowa" stays whole.
const Wzorzec& wz_ulica() {
    static const Wzorzec w(R"((?i)^(ul|al|aleja|aleje|pl|plac|os|osiedle)\.?\s+)");
    return w;
}
// One letter followed by a dot, with no letter before it: the "J. " of "J. Słowackiego" matches,
// but the "s." of "ks." does not. The odd class [^\W\d_] means a letter, Polish ones included.
const Wzorzec& wz_inicjal() {
    static const Wzorzec w(R"((?<![^\W\d_])[^\W\d_]\.\s*)");
    return w;
}
// A house number followed by a slash and a flat number. Group 1 holds the part to keep, so
// replacing by it turns "12A / 3" into "12A".
const Wzorzec& wz_lokal() {
    static const Wzorzec w(R"((\d+[A-Za-z]?)\s*/\s*\w+)");
    return w;
}
// A house number just before a comma or the end of the text. The lookahead leaves the comma in
// place, so "Długa 12A, Kraków" becomes "Długa, Kraków".
const Wzorzec& wz_numer_domu() {
    static const Wzorzec w(R"(\s+\d+[A-Za-z]?(?=\s*,|$))");
    return w;
}

std::string nominatim_szukaj(const std::vector<std::pair<std::string, std::string>>& pola) {
    return NOMINATIM() + "/search?" + _formularz(pola);
}

// Seconds a Retry-After asks for: whole seconds or an HTTP date; none when unreadable.
std::optional<double> retry_after(const std::string& v) {
    std::string s = tekst::strip(v);
    // A missing or blank header means no extra wait, which differs from an unreadable one; the
    // Wikidata loop turns both into its shortest pause.
    if (s.empty()) return 0.0;
    if (auto n = tekst::int_py(std::string_view(s))) return static_cast<double>(*n);
    std::tm t{};
    const char* koniec = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &t);
    // The whole text must match the date format, hence the check for the closing null. The header
    // is in GMT, so timegm is needed; mktime would shift the result by the local offset. A date
    // already past gives a negative number, which the caller raises to its minimum.
    if (koniec && *koniec == '\0') return static_cast<double>(timegm(&t)) - czas::teraz();
    return std::nullopt;
}

}  // namespace

// --- request ---------------------------------------------------------------------------------

std::string _formularz(const std::vector<std::pair<std::string, std::string>>& pola) {
    return tekst::urlencode(pola);
}

// None means that the redirect must not be followed: no Location, no host in the target, or either
// side not https. A loopback http base therefore follows no redirects at all.
std::optional<std::string> _cel_przekierowania(const std::string& url,
                                               const std::string& location) {
    if (location.empty()) return std::nullopt;
    std::string cel = dolacz(url, location);
    Adres stary = rozloz(url), nowy = rozloz(cel);
    if (stary.schemat != "https" || nowy.schemat != "https" || nowy.host.empty())
        return std::nullopt;
    return cel;
}

// The type held in dane picks the method: a json value is sent as a POST with ASCII-escaped JSON,
// a string as a POST with the text as it is, and an empty variant leaves a GET. It returns only
// parsed JSON; every other outcome is an exception.
json _http_json(const std::string& url, const Dane& dane, const Naglowki& naglowki, double timeout,
                std::size_t maks_bajtow) {
    siec::Zadanie z;
    z.url = url;
    z.czas_s = _limit(timeout);
    z.maks_bajtow = maks_bajtow;
    // The User-Agent must stay at index 0: a caller's own value replaces it in place, and the
    // redirect step below keeps just this first entry.
    z.naglowki.emplace_back("User-Agent", UA);
    bool klucz = false;
    for (const auto& [k, v] : naglowki) {
        if (rowne_bez_wielkosci(k, "User-Agent"))
            z.naglowki.front().second = v;
        else
            z.naglowki.emplace_back(k, v);
        // Matches on part of the name in any letter case, so "X-Goog-Api-Key" counts. One such
        // header is enough to stop all redirects for the request.
        if (tekst::zawiera(tekst::lower_ascii(k), "api-key")) klucz = true;
    }
    if (const json* j = std::get_if<json>(&dane)) {
        z.metoda = "POST";
        z.cialo = tekst::dumps_ascii(*j);
    } else if (const std::string* b = std::get_if<std::string>(&dane)) {
        z.metoda = "POST";
        z.cialo = *b;
    }
    siec::Odpowiedz o;
    for (int skok = 0;; ++skok) {
        o = siec::wykonaj(z);
        if (!przekierowanie(o.status)) break;
        // A key or a body never follows a redirect; a GET only from https to https.
        auto nowy = _cel_przekierowania(z.url, o.naglowek("location"));
        // skok counts the redirects already followed, so five are taken and a sixth ends in
        // HTTPError, which carries the redirect answer itself.
        if (!nowy || skok >= 5 || klucz || z.metoda != "GET") throw siec::HTTPError(std::move(o));
        // On a change of host or port the caller's headers are dropped and only the User-Agent
        // goes on, so nothing meant for the first host reaches the second. This must run before
        // z.url is overwritten, since it compares the old address with the new one.
        if (rozloz(z.url).host != rozloz(*nowy).host) z.naglowki.resize(1);
        z.url = *nowy;
    }
    if (o.status >= 400) throw siec::HTTPError(std::move(o));
    // The encoding is checked before parsing so that a badly encoded body and a body that is not
    // JSON fail with different exceptions.
    if (!tekst::poprawny_utf8(o.cialo)) throw UnicodeDecodeError("the answer is not valid UTF-8");
    auto w = tekst::loads(o.cialo);
    if (!w) throw JSONDecodeError("the answer is not JSON");
    return *w;
}

std::string PLACES_URL() {
    return baza_uslugi("VALMO_PLACES_URL", "https://places.googleapis.com") +
           "/v1/places:searchText";
}

// The override may name several bases split by commas, and it replaces the built-in list instead
// of adding to it. Blank pieces are skipped, but one bad address makes the whole call throw.
std::vector<std::string> OVERPASS() {
    static constexpr const char* DOMYSLNE[] = {
        "https://overpass-api.de",         "https://lz4.overpass-api.de",
        "https://z.overpass-api.de",       "https://overpass.kumi.systems",
        "https://overpass.private.coffee", "https://overpass.osm.ch",
    };
    std::vector<std::string> bazy;
    const char* v = std::getenv("VALMO_OVERPASS_URL");
    if (v && *v) {
        for (const auto& czesc : tekst::split(v, ","))
            if (!tekst::strip(czesc).empty())
                bazy.push_back(sprawdz_baze("VALMO_OVERPASS_URL", czesc));
    } else {
        bazy.assign(std::begin(DOMYSLNE), std::end(DOMYSLNE));
    }
    for (auto& b : bazy) b += "/api/interpreter";
    return bazy;
}

std::string NOMINATIM() {
    return baza_uslugi("VALMO_NOMINATIM_URL", "https://nominatim.openstreetmap.org");
}

std::string WIKIDATA_URL() {
    return baza_uslugi("VALMO_WIKIDATA_URL", "https://query.wikidata.org") + "/sparql";
}

// --- Nominatim -------------------------------------------------------------------------------

json _nominatim_get(const std::string& url) {
    // The lock is held through the sleep and the request, so threads queue here and at most one
    // Nominatim request runs at a time. The gap is counted from the end of the last one: if that
    // was 0.4 s ago, this call sleeps 0.7 s.
    std::lock_guard<std::mutex> l(_geo_blokada);
    double czekaj = 1.1 - (czas::teraz() - _geo_ostatnio);
    if (czekaj > 0) czas::spij(czekaj);
    try {
        json w = _http_json(url, {}, {}, 20);
        _geo_ostatnio = czas::teraz();
        return w;
    } catch (...) {
        // A failed request also moves the time stamp; otherwise a caller retrying after errors
        // would send its requests with no gap.
        _geo_ostatnio = czas::teraz();
        throw;
    }
}

// The service calls themselves, below; the public names wrap them.
json _geokoduj(std::string_view q, const json& lat, const json& lon, std::string_view jezyk);
std::optional<long long> _ludnosc_miasta(std::string_view nazwa);
json _places(const std::string& zapytanie, const std::string& klucz, long maks,
             const std::function<void(long)>& licznik, std::string_view jezyk, const json& obszar);
json _wikidata_gminy(std::string_view region, long maks);

namespace {

// A malformed answer (a wrong type inside) fails as the service's own error with a text the
// panel can show, never as the JSON library's exception.
template <class F>
auto _odpowiedz_uslugi(std::string_view usluga, F&& f) {
    // Only the JSON library's exceptions are translated. Whatever else f throws, such as
    // HTTPError, KeyError or ValueError, reaches the caller unchanged.
    try {
        return f();
    } catch (const nlohmann::json::exception&) {
        throw RuntimeError(
            i18n::tl("Nieprawidłowa odpowiedź usługi {usluga}", {{"usluga", usluga}}));
    }
}
}  // namespace

json geokoduj(std::string_view q, const json& lat, const json& lon, std::string_view jezyk) {
    return _odpowiedz_uslugi("Nominatim", [&] { return _geokoduj(q, lat, lon, jezyk); });
}

std::optional<long long> ludnosc_miasta(std::string_view nazwa) {
    return _odpowiedz_uslugi("Nominatim", [&] { return _ludnosc_miasta(nazwa); });
}

json places(const std::string& zapytanie, const std::string& klucz, long maks,
            const std::function<void(long)>& licznik, std::string_view jezyk, const json& obszar) {
    return _odpowiedz_uslugi(
        "Google Places", [&] { return _places(zapytanie, klucz, maks, licznik, jezyk, obszar); });
}

json wikidata_gminy(std::string_view region, long maks) {
    return _odpowiedz_uslugi("Wikidata", [&] { return _wikidata_gminy(region, maks); });
}

// A non-empty q searches by name; an empty one looks up the place at lat and lon, which must then
// both read as numbers. An exception anywhere skips the store at the end, so failures are not
// cached, while an empty result list is.
json _geokoduj(std::string_view q, const json& lat, const json& lon, std::string_view jezyk) {
    std::string url;
    bool szukanie = !q.empty();
    if (szukanie) {
        url = nominatim_szukaj({{"q", tekst::poczatek(q, 200)},
                                {"format", "jsonv2"},
                                {"limit", "5"},
                                {"accept-language", std::string(jezyk)}});
    } else {
        auto la = tekst::float_py(lat), lo = tekst::float_py(lon);
        if (!la || !lo) throw ValueError(i18n::tl("Nieprawidłowe współrzędne"));
        url = NOMINATIM() + "/reverse?" +
              _formularz({{"lat", tekst::repr_float(*la)},
                          {"lon", tekst::repr_float(*lo)},
                          {"format", "jsonv2"},
                          {"zoom", "10"},
                          {"accept-language", std::string(jezyk)}});
    }
    // The lookup comes before _nominatim_get, so a repeated question costs neither a request nor
    // the wait between requests.
    if (auto z = z_pamieci(url)) return *z;
    json odp = _nominatim_get(url);
    json lista = json::array();
    // A search answers with an array and a reverse lookup with one object. An object without a
    // usable "lat", such as an error message, leaves the list empty instead of failing.
    if (odp.is_array())
        lista = odp;
    else if (odp.is_object() && odp.contains("lat") && tekst::prawda(odp["lat"]))
        lista.push_back(odp);
    if (szukanie) lista = _punkty_miejscowosci_najpierw(lista);
    json wynik = json::array();
    for (const auto& x : lista) {
        json a = x.is_object() && x.contains("address") && x["address"].is_object()
                     ? x["address"]
                     : json::object();
        std::string nazwa = tekst::tylko_tekst_pola(x, "name");
        // The first non-empty field wins, from city down to county, and only when the place has no
        // name of its own. The last resort is display_name up to its first comma.
        for (const char* k : {"city", "town", "village", "municipality", "county"})
            if (nazwa.empty()) nazwa = tekst::tylko_tekst_pola(a, k);
        std::string opis = tekst::tylko_tekst_pola(x, "display_name");
        if (nazwa.empty()) nazwa = opis.substr(0, opis.find(','));
        // A result with no readable point throws here, so one bad entry fails the whole call
        // instead of yielding a record without coordinates.
        auto [pla, plo] = _punkt_wyniku(x);
        json h = json::object();
        h["nazwa"] = nazwa;
        h["opis"] = tekst::poczatek(opis, 160);
        h["lat"] = pla;
        h["lon"] = plo;
        wynik.push_back(std::move(h));
    }
    do_pamieci(url, wynik);
    return wynik;
}

// Prefers the centroid in any of three shapes: an object with lat and lon, an object with
// "coordinates", or a bare array. If there is none, or its numbers do not parse, the result's own
// lat and lon are used, and those must be present.
std::pair<double, double> _punkt_wyniku(const json& x) {
    const json c = x.is_object() && x.contains("centroid") ? x["centroid"] : json();
    auto para = [](const json& a, const json& b) -> std::optional<std::pair<double, double>> {
        auto la = tekst::float_py(a), lo = tekst::float_py(b);
        if (la && lo) return std::make_pair(*la, *lo);
        return std::nullopt;
    };
    std::optional<std::pair<double, double>> p;
    if (c.is_object() && c.contains("lat") && c.contains("lon") && !c["lat"].is_null() &&
        !c["lon"].is_null())
        p = para(c["lat"], c["lon"]);
    else if (c.is_object() && c.contains("coordinates") && c["coordinates"].is_array() &&
             c["coordinates"].size() >= 2)
        p = para(c["coordinates"][1], c["coordinates"][0]);
    else if (c.is_array() && c.size() >= 2)
        p = para(c[1], c[0]);
    if (p) return *p;
    return punkt_lub_blad(x);
}

// Orders search results so that settlements come before streets, shops and the like. Nothing is
// dropped; lower ranks just come first.
json _punkty_miejscowosci_najpierw(const json& lista) {
    auto ranga = [](const json& x) {
        // Nominatim names this field "class" or "category" depending on the output format, and
        // jsonv2 uses the latter, so both are tried.
        std::string kl = tekst::tylko_tekst_pola(x, "class");
        if (kl.empty()) kl = tekst::tylko_tekst_pola(x, "category");
        std::string t = tekst::lower(tekst::tylko_tekst_pola(x, "type")),
                    at = tekst::lower(tekst::tylko_tekst_pola(x, "addresstype"));
        auto miejscowosc = [](const std::string& s) {
            return std::find(MIEJSCOWOSC_TYPY.begin(), MIEJSCOWOSC_TYPY.end(), s) !=
                   MIEJSCOWOSC_TYPY.end();
        };
        bool podobna = miejscowosc(t) || miejscowosc(at);
        // Rank 0 is the settlement's own node, a point set by mappers, while rank 1 also takes
        // areas and boundaries of the same place types. Without that split, a town's outline could
        // come before its node.
        if (kl == "place" && podobna && tekst::tylko_tekst_pola(x, "osm_type") == "node") return 0;
        if ((kl == "place" || kl == "boundary") && podobna) return 1;
        if (x.is_object() && x.contains("centroid") && tekst::prawda(x["centroid"])) return 2;
        return 3;
    };
    std::vector<std::pair<int, const json*>> r;
    for (const auto& x : lista) r.emplace_back(ranga(x), &x);
    // The sort must be stable: within one rank the service's own order of relevance is kept. The
    // pointers in r stay valid because lista is not changed while they are in use.
    std::stable_sort(r.begin(), r.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    json w = json::array();
    for (const auto& [_, x] : r) w.push_back(*x);
    return w;
}

// Simplifies a postal address for the search: "ul. J. Słowackiego 12/5, Kraków" loses "ul. ", then
// "J. ", then "/5", and ends as "Słowackiego 12, Kraków". Initials are removed only before the
// first comma, so the town part keeps its dots.
std::string adres_do_geokodowania(std::string_view adres) {
    std::string s = wz_ulica().sub("", tekst::strip(adres), 1);
    auto przecinek = s.find(',');
    std::string ulica = s.substr(0, przecinek);
    std::string reszta = przecinek == std::string::npos ? std::string() : s.substr(przecinek);
    ulica = tekst::strip(wz_inicjal().sub("", ulica));
    return wz_lokal().sub("\\1", ulica + reszta);
}

// One search limited to Poland. No hit or an unreadable point gives none, but a failed request
// still throws. It does not use the cache, so each call sends a request.
std::optional<std::pair<double, double>> _szukaj_adresu(std::string_view q) {
    json odp = _nominatim_get(nominatim_szukaj({{"q", tekst::poczatek(q, 200) + ", Polska"},
                                                {"format", "jsonv2"},
                                                {"limit", "1"},
                                                {"countrycodes", "pl"}}));
    if (!odp.is_array() || odp.empty()) return std::nullopt;
    const json& x = odp[0];
    if (!x.is_object() || !x.contains("lat") || !x.contains("lon")) return std::nullopt;
    auto la = tekst::float_py(x["lat"]), lo = tekst::float_py(x["lon"]);
    if (!la || !lo) return std::nullopt;
    return std::make_pair(*la, *lo);
}

// Tries the full address first, then the street without its house number: "Długa 12, Kraków" is
// followed by "Długa, Kraków". A street part without any digit has no number to drop, so the
// second request is spared.
std::optional<std::pair<double, double>> punkt_adresu(std::string_view adres) {
    std::string q = adres_do_geokodowania(adres);
    if (auto p = _szukaj_adresu(q)) return p;
    std::string ulica = q.substr(0, q.find(','));
    bool cyfra = false;
    for (char32_t c : tekst::na_punkty(ulica)) cyfra = cyfra || tekst::cyfra(c);
    if (!cyfra) return std::nullopt;
    return _szukaj_adresu(wz_numer_domu().sub("", q, 1));
}

std::optional<long long> _ludnosc_miasta(std::string_view nazwa) {
    json odp = _nominatim_get(nominatim_szukaj({{"q", tekst::poczatek(nazwa, 100)},
                                                {"format", "jsonv2"},
                                                {"limit", "3"},
                                                {"extratags", "1"},
                                                {"countrycodes", "pl"}}));
    if (!odp.is_array()) return std::nullopt;
    for (const auto& x : odp) {
        json e = x.is_object() && x.contains("extratags") && x["extratags"].is_object()
                     ? x["extratags"]
                     : json::object();
        // Spaces are removed so that "12 345" reads as 12345. A missing value becomes the text
        // "None", which is no number, so the loop goes on to the next of at most three results.
        std::string t = e.contains("population") ? tekst::str_py(e["population"]) : "None";
        if (auto n = tekst::int_py(std::string_view(tekst::zamien(t, " ", "")))) return n;
    }
    return std::nullopt;
}

// The two locks are taken one after the other, never nested. Taking _geo_blokada waits for a
// running request to end, so that request cannot overwrite the zero afterwards.
void _geo_reset() {
    {
        std::lock_guard<std::mutex> l(blokada_pamieci);
        _geo_pamiec.clear();
    }
    std::lock_guard<std::mutex> l(_geo_blokada);
    _geo_ostatnio = 0.0;
}

std::size_t _geo_pamiec_rozmiar() {
    std::lock_guard<std::mutex> l(blokada_pamieci);
    return _geo_pamiec.size();
}

// --- Places ----------------------------------------------------------------------------------

json _places(const std::string& zapytanie, const std::string& klucz, long maks,
             const std::function<void(long)>& licznik, std::string_view jezyk, const json& obszar) {
    static const std::map<std::string, std::string, std::less<>> KRAJE = {
        {"de", "DE"}, {"pl", "PL"}, {"es", "ES"}, {"fr", "FR"}};
    static const std::unordered_set<std::string> JEZYKI = {"de", "pl", "en", "es", "fr"};
    json wynik = json::array();
    // Returning before the loop means that a limit of zero or less sends no request and counts
    // nothing.
    if (maks <= 0) return wynik;
    // The country follows from the language alone. For "en" or an unlisted language it stays
    // empty, and then no regionCode is sent; the results of an unlisted language come in English.
    auto k = KRAJE.find(jezyk);
    std::string kraj = k == KRAJE.end() ? std::string() : k->second;
    std::string jezyk_wynikow = JEZYKI.count(std::string(jezyk)) ? std::string(jezyk) : "en";
    json o = obszar_ok(obszar);
    // The page size is kept within 1 to 20. With maks at 45 each page asks for 20; if three full
    // pages arrive, the 60 records are cut to 45 at the end.
    long rozmiar = std::min(20L, std::max(1L, maks));
    Naglowki naglowki = {{"Content-Type", "application/json"},
                         {"X-Goog-Api-Key", klucz},
                         {"X-Goog-FieldMask", PLACES_POLA}};
    std::string token;
    std::unordered_set<std::string> tokeny;
    for (int strona = 0; static_cast<long>(wynik.size()) < maks && strona < PLACES_MAKS_STRON;
         ++strona) {
        json cialo = json::object();
        cialo["textQuery"] = zapytanie;
        cialo["languageCode"] = jezyk_wynikow;
        cialo["pageSize"] = rozmiar;
        if (!kraj.empty()) cialo["regionCode"] = kraj;
        if (!o.is_null()) cialo["locationRestriction"] = json{{"rectangle", _prostokat(o)}};
        if (!token.empty()) cialo["pageToken"] = token;
        json odp = _http_json(PLACES_URL(), cialo, naglowki);
        // Runs once per answered page, before any filtering, so pages whose places are all dropped
        // still count. A request that throws is not counted.
        if (licznik) licznik(1);
        const json miejsca = odp.is_object() && odp.contains("places") && odp["places"].is_array()
                                 ? odp["places"]
                                 : json::array();
        for (const auto& p : miejsca) {
            if (!p.is_object()) continue;
            // Only a status that is present and different from "OPERATIONAL" drops a place; one
            // with no status is kept.
            if (p.contains("businessStatus") && p["businessStatus"] != "OPERATIONAL") continue;
            json loc =
                p.contains("location") && tekst::prawda(p["location"]) ? p["location"] : json();
            // The request restricts results to a rectangle, but the wanted area is a circle of
            // o["km"] around a point, so places in the corners are dropped here by distance. A
            // place without a location cannot be measured and stays in.
            if (!o.is_null() && !loc.is_null()) {
                double la = loc.value("latitude", 0.0), lo = loc.value("longitude", 0.0);
                if (odleglosc_km(o["lat"].get<double>(), o["lon"].get<double>(), la, lo) >
                    o["km"].get<double>())
                    continue;
            }
            auto pole = [&](const char* n) { return p.contains(n) ? p[n] : json(); };
            std::string adres = tekst::tylko_tekst_pola(p, "formattedAddress");
            json r = json::object();
            r["zrodlo"] = "places";
            r["zrodlo_id"] = pole("id");
            r["nazwa"] = p.contains("displayName") && p["displayName"].is_object() &&
                                 p["displayName"].contains("text")
                             ? p["displayName"]["text"]
                             : json();
            r["adres"] = adres;
            auto m = _miasto(adres);
            r["miasto"] = m ? json(*m) : json();
            r["kraj"] = kraj;
            r["telefon"] = pole("nationalPhoneNumber");
            r["www"] = pole("websiteUri");
            auto d = p.contains("websiteUri") && p["websiteUri"].is_string()
                         ? domena(p["websiteUri"].get<std::string>())
                         : std::nullopt;
            r["domena"] = d ? json(*d) : json();
            r["zapytanie"] = zapytanie;
            r["ocena_google"] = pole("rating");
            r["opinie_google"] = pole("userRatingCount");
            std::vector<std::string> typy;
            if (p.contains("types") && p["types"].is_array())
                for (const auto& t : p["types"]) typy.push_back(tekst::str_py(t));
            r["typy"] = tekst::join(typy, ",");
            r["mapa"] = pole("googleMapsUri");
            r["lat"] = loc.is_object() && loc.contains("latitude") ? loc["latitude"] : json();
            r["lon"] = loc.is_object() && loc.contains("longitude") ? loc["longitude"] : json();
            r["geo"] = loc.is_null() ? json() : json("places");
            wynik.push_back(std::move(r));
        }
        token = tekst::tylko_tekst_pola(odp, "nextPageToken");
        // A token met before would page in a circle.
        if (token.empty() || !tokeny.insert(token).second) break;
        czas::spij(2);
    }
    // The loop checks the limit only between pages, so the last page may overshoot it.
    if (static_cast<long>(wynik.size()) > maks) wynik.erase(wynik.begin() + maks, wynik.end());
    return wynik;
}

// --- Wikidata --------------------------------------------------------------------------------

const char* const WIKIDATA_Q =
    "SELECT ?g ?gLabel ?www ?plz WHERE {\n"
    "  ?obszar rdfs:label \"{region}\"@de .\n"
    "  ?g wdt:P131 ?obszar ; wdt:P31/wdt:P279* wd:Q262166 .\n"
    "  OPTIONAL { ?g wdt:P856 ?www } OPTIONAL { ?g wdt:P281 ?plz }\n"
    "  SERVICE wikibase:label { bd:serviceParam wikibase:language \"de\". } }";

// Puts the region into the query as a German label. The match in SPARQL is exact, so spelling and
// letter case must equal the label in Wikidata.
std::string _zapytanie_wikidata(std::string_view region) {
    // The literal must stay one literal: quotes go, backslashes and line breaks are escaped (a
    // doubled backslash also keeps a "\u" of the text from being read as a code point).
    std::string lit;
    for (char c : region) {
        switch (c) {
            case '"':
                break;
            case '\\':
                lit += "\\\\";
                break;
            case '\n':
                lit += "\\n";
                break;
            case '\r':
                lit += "\\r";
                break;
            case '\t':
                lit += "\\t";
                break;
            default:
                // The remaining control characters are dropped. The cast matters: where char is
                // signed, the bytes of "ü" are negative, would fail the comparison with 0x20 and
                // would vanish from the name.
                if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) lit.push_back(c);
        }
    }
    return tekst::zamien(WIKIDATA_Q, "{region}", lit);
}

json _wikidata_gminy(std::string_view region, long maks) {
    std::string url = WIKIDATA_URL() + "?" +
                      _formularz({{"query", _zapytanie_wikidata(region)}, {"format", "json"}});
    json odp;
    for (int proba = 0;; ++proba) {
        try {
            odp = _http_json(url, {}, {{"Accept", "application/sparql-results+json"}}, 90);
            break;
        } catch (const siec::HTTPError& e) {
            // Only 429 is retried. The sixth such answer in a row gives up, after five pauses.
            if (e.status() != 429) throw;
            if (proba >= 5)
                throw RuntimeError(i18n::tl("Wikidata jest przeciążone, spróbuj za kilka minut"));
            // An unreadable value waits the least; a huge one no longer than the cap.
            double n = retry_after(e.naglowek("Retry-After")).value_or(0);
            // A Retry-After of 10 becomes 65 s and one of 120 stays 120 s, both before the cap is
            // applied. The thread sleeps through the whole pause.
            czas::spij(std::min(WIKIDATA_MAKS_PAUZA, std::max(65.0, n)));
        }
    }
    if (!odp.is_object() || !odp.contains("results") || !odp["results"].is_object() ||
        !odp["results"].contains("bindings") || !odp["results"]["bindings"].is_array())
        throw KeyError("results/bindings");
    // Tells an absent variable from a broken one: an OPTIONAL that found nothing is simply missing
    // from the row and gives none, while a binding without "value" throws.
    auto wartosc = [](const json& w, const char* k) -> std::optional<std::string> {
        if (!w.contains(k)) return std::nullopt;
        const json& b = w[k];
        if (!b.is_object() || !b.contains("value")) throw KeyError(k);
        return tekst::str_py(b["value"]);
    };
    json wynik = json::array();
    std::unordered_set<std::string> widziane;
    for (const auto& w : odp["results"]["bindings"]) {
        if (!w.is_object()) throw KeyError("g");
        auto g = wartosc(w, "g");
        if (!g) throw KeyError("g");
        std::string id = g->substr(g->rfind('/') == std::string::npos ? 0 : g->rfind('/') + 1);
        // The two OPTIONAL parts multiply rows: a municipality with three postal codes arrives
        // three times. The first row wins, so the record keeps that row's code and website.
        if (!widziane.insert(id).second) continue;
        auto www = wartosc(w, "www");
        auto etykieta = wartosc(w, "gLabel");
        if (!etykieta) throw KeyError("gLabel");
        auto plz = wartosc(w, "plz");
        std::string male = tekst::lower(*etykieta);
        json r = json::object();
        r["zrodlo"] = "wikidata";
        r["zrodlo_id"] = id;
        // The comparison uses the lowered label, but the record keeps the original spelling.
        // "Musterdorf" becomes "Gemeinde Musterdorf", while "Stadt Musterdorf" is left alone.
        r["nazwa"] = tekst::zaczyna(male, "stadt") || tekst::zaczyna(male, "gemeinde")
                         ? *etykieta
                         : "Gemeinde " + *etykieta;
        r["adres"] = plz && !plz->empty() ? *plz + " " + *etykieta : *etykieta;
        r["miasto"] = *etykieta;
        r["kraj"] = "DE";
        r["www"] = www ? json(*www) : json();
        auto d = www ? domena(*www) : std::nullopt;
        r["domena"] = d ? json(*d) : json();
        r["zapytanie"] = "Wikidata: gminy w " + std::string(region);
        r["typy"] = "gmina";
        wynik.push_back(std::move(r));
    }
    // A negative limit would put the start of the erase before the beginning of the array, so it
    // is raised to zero and gives an empty list.
    if (maks < 0) maks = 0;
    if (static_cast<long>(wynik.size()) > maks) wynik.erase(wynik.begin() + maks, wynik.end());
    return wynik;
}

}  // namespace pelta::zrodla
