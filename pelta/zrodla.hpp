#pragma once
// Company sources and address helpers: postal addresses, map circles, the outside-service JSON
// request, the Places text search, OpenStreetMap through Overpass, the Nominatim geocoder,
// Wikidata municipalities and customer lists. Nothing here has a thread of its own; every call
// runs in its caller's thread.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pelta/bledy.hpp"
#include "pelta/tekst.hpp"
#include "pelta/zrodla_www.hpp"

namespace pelta::zrodla {

// --- failures ------------------------------------------------------------------------------

// The map service did not answer; the text is the translated panel text, szczegoly the
// technical detail ("Kind: message") for the journal.
class OsmBlad : public RuntimeError {
  public:
    OsmBlad(const std::string& tekst, std::string szczegoly)
        : RuntimeError(tekst), szczegoly_(std::move(szczegoly)) {}
    std::string_view rodzaj() const noexcept override { return "OsmBlad"; }
    const std::string& szczegoly() const noexcept { return szczegoly_; }

  private:
    std::string szczegoly_;
};

// --- network time-outs -------------------------------------------------------------------------

// A network time-out as handed to the transport: the given seconds times the test scale.
double _limit(double sekundy);
// For tests: multiplies every network time-out of the sources and of the AI backend, and the
// backend's waits between attempts (1 restores them; not positive counts as 1), so a hanging or
// refusing fake costs a fraction of a second.
void _ustaw_skale_limitow(double skala);

// --- postal addresses and towns ------------------------------------------------------------------

// Town after the postcode (NN-NNN or five digits) up to the next comma, trimmed; none when no
// postcode is followed by white space.
std::optional<std::string> _miasto(std::string_view adres);
// Comparison form: lower case, no diacritics ("ł" as "l"), non-word runs as single blanks.
std::string _bez_diakrytykow(std::string_view t);
// Town of an address: after the postcode, else the last comma part without digits, else the
// town field; none when all are empty.
std::optional<std::string> miasto_adresu(std::string_view adres, std::string_view miasto = "");
// Whether the town is one of the references, a district of one, or the reverse (whole words).
bool miasto_pasuje(std::string_view miasto, const std::vector<std::string>& odniesienia);
// First postcode (NN-NNN or five digits between word boundaries), or "".
std::string _kod_pocztowy_osm(std::string_view adres);
// First two digits of that postcode, or "".
std::string kod_pocztowy_prefiks(std::string_view adres);
// Stored Polish reason when the address lies in another town than the map point and the
// region and its postcode does not point there either; none otherwise.
std::optional<std::string> adres_niepewny(const json& f, std::string_view region = "",
                                          std::string_view miasto_geo = "",
                                          const std::vector<std::string>& kody = {});

// --- map circle and distances --------------------------------------------------------------------

// The normal form {lat, lon, km} of a usable circle, else null; never throws.
json obszar_ok(const json& o);
// Great-circle distance in km on a sphere of diameter 12742 km.
double odleglosc_km(double lat1, double lon1, double lat2, double lon2);
// Bounding rectangle {low:{latitude,longitude}, high:{...}} of a circle that passed obszar_ok.
json _prostokat(const json& o);

// --- outside-service JSON request ----------------------------------------------------------------

inline constexpr const char* UA = "Valmo/0.1 (narzedzie B2B; kontakt w ustawieniach klienta)";
inline constexpr std::size_t MAKS_ODPOWIEDZI = 8u * 1024 * 1024;

// No body (a GET), a JSON object (written with every non-ASCII character escaped), or bytes.
using Dane = std::variant<std::monostate, json, std::string>;
using Naglowki = std::vector<std::pair<std::string, std::string>>;

// One request; returns the decoded JSON answer. Throws siec::HTTPError for a status of 400 or
// more, siec::BladCzasu / siec::BladSieci from the transport, UnicodeDecodeError and
// JSONDecodeError for a bad body. `timeout` bounds the whole request. GET follows up to 5
// redirects, only from https to https, dropping the extra headers when the host changes; a POST or
// a request carrying an API key follows none (the redirect is raised as siec::HTTPError).
json _http_json(const std::string& url, const Dane& dane = {}, const Naglowki& naglowki = {},
                double timeout = 60, std::size_t maks_bajtow = MAKS_ODPOWIEDZI);

// The absolute address a GET redirect of `url` may follow to `location`: only from https to
// https; none otherwise.
std::optional<std::string> _cel_przekierowania(const std::string& url, const std::string& location);

// application/x-www-form-urlencoded of the fields in order.
std::string _formularz(const std::vector<std::pair<std::string, std::string>>& pola);

// Base addresses of the services: the built-in one, or the environment override (scheme, host
// and port; https, or http on a loopback host). Throws RuntimeError for a refused override.
std::string PLACES_URL();
std::vector<std::string> OVERPASS();
std::string NOMINATIM();
std::string WIKIDATA_URL();

// --- Nominatim geocoder --------------------------------------------------------------------------

inline constexpr std::array<std::string_view, 7> MIEJSCOWOSC_TYPY = {
    "borough", "city", "hamlet", "municipality", "suburb", "town", "village"};

// One GET through the process-wide throttle (one at a time, 1.1 s after the previous ended).
json _nominatim_get(const std::string& url);
// Places {nazwa, opis, lat, lon}: by name when q is not empty, else the reverse lookup of the
// point (numbers or numeric text; anything else is a ValueError). Cached by request address.
json geokoduj(std::string_view q, const json& lat = nullptr, const json& lon = nullptr,
              std::string_view jezyk = "en");
std::pair<double, double> _punkt_wyniku(const json& x);
json _punkty_miejscowosci_najpierw(const json& lista);
std::string adres_do_geokodowania(std::string_view adres);
std::optional<std::pair<double, double>> _szukaj_adresu(std::string_view q);
// Point of a Polish postal address, or none; service failures propagate.
std::optional<std::pair<double, double>> punkt_adresu(std::string_view adres);
// Population of a Polish town, or none when no hit carries a readable number.
std::optional<long long> ludnosc_miasta(std::string_view nazwa);
// For tests: empties the result cache, tells its size, forgets the last request time.
void _geo_reset();
std::size_t _geo_pamiec_rozmiar();

// --- Places text search --------------------------------------------------------------------------

inline constexpr const char* PLACES_POLA =
    "places.id,places.displayName,places.formattedAddress,places.websiteUri,"
    "places.nationalPhoneNumber,places.rating,places.userRatingCount,places.types,"
    "places.googleMapsUri,places.businessStatus,places.location,nextPageToken";
// Most pages one search asks for: a service that keeps sending page tokens cannot loop it.
inline constexpr int PLACES_MAKS_STRON = 5;

// Company source records of a text search, at most `maks`; `licznik(1)` after every answer.
json places(const std::string& zapytanie, const std::string& klucz, long maks = 60,
            const std::function<void(long)>& licznik = {}, std::string_view jezyk = "de",
            const json& obszar = nullptr);

// --- Overpass transport and query building -------------------------------------------------------

inline constexpr double OSM_TIMEOUT = 30;
inline constexpr int OSM_RUNDY = 2;
inline constexpr double OSM_PAUZA = 20;
inline constexpr std::size_t MAKS_ODPOWIEDZI_OSM = 64u * 1024 * 1024;

using Prostokat = std::array<double, 4>;  // south, west, north, east

std::vector<std::string> _serwery_overpass();
// The endpoint that answered well last ("" when none); for tests also settable.
std::string _overpass_ostatni();
void _ustaw_overpass_ostatni(std::string s);
std::string _zapytanie_osm(const std::vector<std::string>& tagi,
                           const std::vector<std::string>& slowa, std::string_view gdzie,
                           std::string_view obszar_q, long maks);
std::vector<Prostokat> _cwiartki(const json& obszar);
// Sends one query with fail-over; `do_` is a deadline on the monotonic clock. Throws OsmBlad.
json _overpass(const std::string& q, std::optional<double> do_ = std::nullopt);

// --- OpenStreetMap merging and area marking ------------------------------------------------------

// Duplicates (same name key and postcode) merged into the first; order of first appearance.
json scal_duplikaty_osm(json firmy);
// Marks records of distant towns with `poza_obszarem`; returns the same list.
json& oznacz_poza_obszarem(json& firmy, std::string_view region);

// --- OpenStreetMap company search ----------------------------------------------------------------

inline constexpr double OSM_BUDZET = 150;
inline constexpr double OSM_DZIEL_OD_KM = 10;
inline constexpr const char* OSM_STRONA = "https://www.openstreetmap.org/";
struct ProfilOsm {
    const char* siec;
    const char* tag;
    const char* domena;
};
inline constexpr std::array<ProfilOsm, 2> PROFILE_OSM = {{
    {"Facebook", "contact:facebook", "facebook.com"},
    {"Instagram", "contact:instagram", "instagram.com"},
}};

struct WynikOsm {
    json firmy = json::array();
    // True when a part of a split search got no answer, or an answer was cut short by the map
    // service (it carried a remark); `uwagi` then holds the remarks.
    bool czesciowo = false;
    std::string uwagi;
};

// E-mail and social profiles from one element's tags: {email, social}.
json kontakt_osm(const json& t);
// Companies in a named area or a map circle. Throws ValueError without tags and words, OsmBlad
// when the map service does not answer.
WynikOsm osm(std::string_view region, const std::vector<std::string>& tagi = {},
             const std::vector<std::string>& slowa = {}, long maks = 200,
             const json& obszar = nullptr, std::optional<double> budzet = std::nullopt);

// --- Wikidata municipalities ---------------------------------------------------------------------

extern const char* const WIKIDATA_Q;
// Most seconds one wait after an overload answer lasts, whatever the service asks.
inline constexpr double WIKIDATA_MAKS_PAUZA = 300;

// German municipalities in an area, as company source records (at most `maks`).
json wikidata_gminy(std::string_view region, long maks = 300);
// The query text sent for a region (its literal escaped).
std::string _zapytanie_wikidata(std::string_view region);

// --- customer lists ------------------------------------------------------------------------------

struct Naglowek {
    const char* klucz;
    std::vector<std::string_view> nazwy;
};
extern const std::vector<Naglowek> NAGLOWKI;
extern const char* const EMAIL;
extern const char* const WWW;

// Customer list records {nazwa, www, miasto, email, adres, telefon} of a pasted list or CSV.
json z_listy(std::string_view tekst);

}  // namespace pelta::zrodla
