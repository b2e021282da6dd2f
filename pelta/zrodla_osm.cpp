// OpenStreetMap through the Overpass API: query building, fail-over across servers, the search
// by area name or map circle and the contact details of map elements.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>

#include "pelta/czas.hpp"
#include "pelta/i18n.hpp"
#include "pelta/wyrazenia.hpp"
#include "pelta/zrodla.hpp"

namespace pelta::zrodla {

namespace {

using wyrazenia::Wzorzec;

std::mutex blokada_ostatniego;
std::string _OVERPASS_OSTATNI;  // under blokada_ostatniego; "" before the first good answer

// Quotes, backslashes and line feeds cannot stand in a QL string literal unescaped.
std::string czysty_ql(std::string_view s) {
    // The three characters are dropped, not escaped, so the name Bar "X" is searched as Bar X.
    std::string w;
    for (char c : s)
        if (c != '"' && c != '\\' && c != '\n') w.push_back(c);
    return w;
}

// A word as a literal of the name pattern, then as a QL string: the pattern's special characters
// get a backslash, and each backslash is doubled so that the QL string hands it on to the pattern.
std::string slowo_wzorca(std::string_view s) {
    // For a.b the query text gets two backslashes before the dot; the QL string reads them as one,
    // and the pattern then matches a literal dot. A backslash in the word becomes four, which ends
    // as an escaped backslash.
    static constexpr std::string_view SPECJALNE = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
    std::string w;
    for (char c : s) {
        // A quote would end the QL string early, so it is left out of the word.
        if (c == '"') continue;
        if (SPECJALNE.find(c) != std::string_view::npos) w += "\\\\";
        if (c == '\n')
            w += "\\n";
        else if (c == '\t')
            w += "\\t";
        else if (c == '\\')
            w += "\\\\";
        else
            w.push_back(c);
    }
    return w;
}

// The element's coordinate: its own when non-zero, else its centre's; null when neither.
json wspolrzedna(const json& e, const char* k) {
    // A node has lat and lon of its own; a way or relation gets a centre from "out center" in the
    // query. The value keeps the type it had in the answer, so a caller that computes with it must
    // check is_number first, as _osm does.
    if (e.contains(k) && tekst::prawda(e[k])) return e[k];
    if (e.contains("center") && e["center"].is_object() && e["center"].contains(k))
        return e["center"][k];
    return nullptr;
}

// Fixed notation with five decimals, about a metre of latitude: 52.2296756 becomes 52.22968.
std::string piec_miejsc(double x) {
    char b[64];
    std::snprintf(b, sizeof b, "%.5f", x);
    return b;
}

// Anchored at both ends, so a piece with other text around the address fails as a whole. The
// pattern is built once, on first use.
const Wzorzec& wz_email_osm() {
    static const Wzorzec w(
        R"(^[A-Za-z0-9._%+'-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)*\.[A-Za-z]{2,24}$)");
    return w;
}
const Wzorzec& wz_rozdziel_email() {
    static const Wzorzec w(R"([;,\s]+)");
    return w;
}

// Ids are unique only within one element type: node/5 and way/5 are different objects, so the type
// belongs to the key.
std::string klucz_elementu(const json& e) {
    return tekst::str_pola(e, "type") + '/' + tekst::str_pola(e, "id");
}

// Builds on the e-mail and social profiles from kontakt_osm and adds the rest of the company
// record. The caller must have checked that tagi has a name: tagi is const, and indexing a missing
// key of a const JSON object is undefined. The other direct lookups are guarded for the same
// reason.
json rekord_elementu(const json& e, const json& tagi, const std::string& zapytanie) {
    json r = kontakt_osm(tagi);
    std::string typ = tekst::str_pola(e, "type"), id = tekst::str_pola(e, "id");
    if (!r["email"].is_null()) r["email_zrodlo"] = std::string(OSM_STRONA) + typ + "/" + id;
    r["zrodlo"] = "osm";
    r["zrodlo_id"] = typ + "/" + id;
    r["nazwa"] = tagi["name"];
    // Joins only the non-empty parts, so missing tags leave no stray separators: street Długa,
    // number 5 and city Gdańsk without a postcode give "Długa 5, Gdańsk", and the city alone gives
    // "Gdańsk".
    auto razem = [](std::initializer_list<std::string> czesci, const char* sep) {
        std::vector<std::string> n;
        for (const auto& c : czesci)
            if (!c.empty()) n.push_back(c);
        return tekst::join(n, sep);
    };
    std::string ulica = razem(
        {tekst::str_pola(tagi, "addr:street"), tekst::str_pola(tagi, "addr:housenumber")}, " ");
    std::string miasto =
        razem({tekst::str_pola(tagi, "addr:postcode"), tekst::str_pola(tagi, "addr:city")}, " ");
    r["adres"] = razem({ulica, miasto}, ", ");
    r["miasto"] = tagi.contains("addr:city") ? tagi["addr:city"] : json();
    r["kraj"] = tekst::str_pola(tagi, "addr:country");
    // An empty phone tag counts as missing and falls through to contact:phone; with neither the
    // field is null.
    r["telefon"] = !tekst::str_pola(tagi, "phone").empty()
                       ? tagi["phone"]
                       : (tagi.contains("contact:phone") ? tagi["contact:phone"] : json());
    // The first non-empty of website and contact:website wins, then url if present. The domain
    // below is taken only from a non-empty string and is null otherwise.
    json www;
    if (!tekst::str_pola(tagi, "website").empty())
        www = tagi["website"];
    else if (!tekst::str_pola(tagi, "contact:website").empty())
        www = tagi["contact:website"];
    else if (tagi.contains("url"))
        www = tagi["url"];
    r["www"] = www;
    std::optional<std::string> d;
    if (www.is_string() && !www.get<std::string>().empty()) d = domena(www.get<std::string>());
    r["domena"] = d ? json(*d) : json();
    r["zapytanie"] = zapytanie;
    static constexpr std::string_view RODZAJE[] = {"craft",      "shop",    "office",
                                                   "industrial", "trade",   "amenity",
                                                   "healthcare", "leisure", "tourism"};
    std::vector<std::string> typy;
    for (auto& [k, v] : tagi.items())
        if (std::find(std::begin(RODZAJE), std::end(RODZAJE), k) != std::end(RODZAJE))
            typy.push_back(k + "=" + (tekst::str_py(v)));
    r["typy"] = tekst::join(typy, ",");
    r["lat"] = wspolrzedna(e, "lat");
    r["lon"] = wspolrzedna(e, "lon");
    bool punkt = (e.contains("lat") && tekst::prawda(e["lat"])) ||
                 (e.contains("center") && tekst::prawda(e["center"]));
    r["geo"] = punkt ? json("osm") : json();
    return r;
}

// The answer points into the argument, which a temporary would leave dangling.
const json& elementy(json&&) = delete;
const json& elementy(const json& odp) {
    // Static, so the reference returned for an answer without a list of elements stays valid after
    // the call and callers can loop over it without a check.
    static const json pusta = json::array();
    if (odp.is_object() && odp.contains("elements") && odp["elements"].is_array())
        return odp["elements"];
    return pusta;
}

// A cut answer still counts; its remark makes the result partial.
void zapisz_uwage(WynikOsm& w, const json& odp) {
    std::string uwaga = tekst::str_pola(odp, "remark");
    if (uwaga.empty()) return;
    w.czesciowo = true;
    // A divided search calls this once for each answered quarter, so remarks accumulate, each cut
    // to 160 characters.
    if (!w.uwagi.empty()) w.uwagi += "; ";
    w.uwagi += tekst::poczatek(uwaga, 160);
}

}  // namespace

// --- transport and query building ----------------------------------------------------------------

std::string _overpass_ostatni() {
    // The copy is made while the lock is held, so the caller's string is unaffected by a later
    // replacement.
    std::lock_guard<std::mutex> l(blokada_ostatniego);
    return _OVERPASS_OSTATNI;
}

void _ustaw_overpass_ostatni(std::string s) {
    std::lock_guard<std::mutex> l(blokada_ostatniego);
    _OVERPASS_OSTATNI = std::move(s);
}

// The server that answered last goes first and the others keep their configured order: A, B, C
// with B remembered gives B, A, C. A remembered server that is no longer in the list is ignored.
std::vector<std::string> _serwery_overpass() {
    std::vector<std::string> wszystkie = OVERPASS();
    std::string ost = _overpass_ostatni();
    std::vector<std::string> w;
    if (std::find(wszystkie.begin(), wszystkie.end(), ost) != wszystkie.end()) w.push_back(ost);
    for (auto& s : wszystkie)
        if (s != ost) w.push_back(std::move(s));
    return w;
}

// Builds one union of nwr statements, so an element qualifies by one tag or one word and need not
// match them all. For shop=bakery, the word piekarnia and the filter (area.a) the union holds
// nwr["shop"="bakery"](area.a); and nwr["name"~"piekarnia",i](area.a);. With no tags and no words
// the union would be empty; _osm refuses that case beforehand.
std::string _zapytanie_osm(const std::vector<std::string>& tagi,
                           const std::vector<std::string>& slowa, std::string_view gdzie,
                           std::string_view obszar_q, long maks) {
    std::string warunki;
    for (const auto& t : tagi) {
        // Split at the first equals sign. A tag without a value, "shop" or "shop=", becomes
        // nwr["shop"] and matches whatever value the key has.
        auto rowna = t.find('=');
        std::string k = czysty_ql(t.substr(0, rowna));
        std::string v = rowna == std::string::npos ? std::string() : czysty_ql(t.substr(rowna + 1));
        warunki +=
            "nwr[\"" + k + (v.empty() ? "\"]" : "\"=\"" + v + "\"]") + std::string(gdzie) + ";";
    }
    if (!slowa.empty()) {
        std::vector<std::string> wzorce;
        for (const auto& s : slowa) wzorce.push_back(slowo_wzorca(s));
        warunki +=
            "nwr[\"name\"~\"" + tekst::join(wzorce, "|") + "\",i]" + std::string(gdzie) + ";";
    }
    // The area definition in obszar_q must precede the union that refers to it. maks limits one
    // query, so a divided search can collect up to four times as many elements before the distance
    // check.
    return "[out:json][timeout:35];" + std::string(obszar_q) + "(" + warunki +
           ");out center tags " + std::to_string(maks) + ";";
}

// Splits the square around the circle into four boxes that meet at its centre, each as south,
// west, north, east, the order of an Overpass box filter. The square's corners lie outside the
// circle, so _osm still checks distances.
std::vector<Prostokat> _cwiartki(const json& obszar) {
    double la = obszar.at("lat").get<double>(), lo = obszar.at("lon").get<double>(),
           km = obszar.at("km").get<double>();
    double dlat = km / 111.0;
    // A degree of longitude shrinks with the cosine of the latitude; the floor of 0.2 bounds the
    // division near the poles. At latitude 52 with 50 km, dlat is about 0.450 and dlon about
    // 0.732.
    double dlon = km / (111.0 * std::max(0.2, std::cos(la * M_PI / 180.0)));
    return {Prostokat{la - dlat, lo - dlon, la, lo}, Prostokat{la - dlat, lo, la, lo + dlon},
            Prostokat{la, lo - dlon, la + dlat, lo}, Prostokat{la, lo, la + dlat, lo + dlon}};
}

// Tries the servers in turn, for up to OSM_RUNDY rounds with a pause between them, and returns the
// first usable answer. do_ is a moment on the monotonic clock, not a duration; without it only the
// per-request timeout applies.
json _overpass(const std::string& q, std::optional<double> do_) {
    std::optional<std::pair<std::string, std::string>>
        blad;  // kind and message of the last failure
    const std::string cialo = _formularz({{"data", q}});
    for (int runda = 0; runda < OSM_RUNDY; ++runda) {
        if (runda > 0) {
            // A new round must leave room for the pause and the 5 seconds a request needs at
            // least, otherwise the wait would be wasted.
            if (do_ && czas::monotoniczny() + OSM_PAUZA + 5 > *do_) break;
            czas::spij(OSM_PAUZA);
        }
        for (const auto& serwer : _serwery_overpass()) {
            double limit = do_ ? std::min(OSM_TIMEOUT, *do_ - czas::monotoniczny()) : OSM_TIMEOUT;
            if (limit < 5) {
                // An earlier server failure is kept, since it says more about the cause than the
                // expired time. The break leaves just this round; the check before the next round
                // then ends the search.
                if (!blad) blad.emplace("TimeoutError", "limit czasu mapy");
                break;
            }
            try {
                json odp = _http_json(serwer, cialo,
                                      {{"Content-Type", "application/x-www-form-urlencoded"}},
                                      limit, MAKS_ODPOWIEDZI_OSM);
                if (!odp.is_object()) throw RuntimeError("the answer is not a JSON object");
                std::string uwaga = tekst::str_pola(odp, "remark");
                // An answer with a remark and no elements counts as a failure, so the next server
                // is tried. A remark beside some elements is accepted, and so is an empty list
                // without a remark, which means nothing was found.
                if (!uwaga.empty() && elementy(odp).empty())
                    throw RuntimeError(tekst::poczatek(uwaga, 160));
                _ustaw_overpass_ostatni(serwer);
                return odp;
            } catch (const std::exception& e) {
                // Whatever failed, the loop moves on to the next server; the newest failure
                // replaces the previous one and supplies the details of the final error.
                blad.emplace(std::string(rodzaj_bledu(e)), e.what());
            }
        }
    }
    std::string szczegoly =
        blad ? blad->first + ": " + tekst::poczatek(blad->second, 120) : std::string();
    throw OsmBlad(i18n::tl("Mapa OpenStreetMap nie odpowiada, spróbuj za kilka minut"), szczegoly);
}

// --- search ------------------------------------------------------------------------------------

json kontakt_osm(const json& t) {
    json email;
    for (const char* tag : {"email", "contact:email"}) {
        for (const auto& kawalek : wz_rozdziel_email().split(tekst::str_pola(t, tag))) {
            std::string s = tekst::strip(kawalek);
            if (tekst::zaczyna(s, "mailto:")) s.erase(0, 7);
            s = tekst::lower(tekst::strip(s, "."));
            if (email_w_granicach(s) && wz_email_osm().match(s)) {
                email = s;
                break;
            }
        }
        if (!email.is_null()) break;
    }
    json social = json::object();
    for (const auto& p : PROFILE_OSM) {
        std::string v = tekst::strip(tekst::str_pola(t, p.tag));
        // Of several values separated by semicolons only the first is used.
        v = tekst::strip(v.substr(0, v.find(';')));
        if (v.empty()) continue;
        std::string adres =
            tekst::zawiera(v, "://") || tekst::zawiera(tekst::lower(v), p.domena)
                ? v
                : "https://www." + std::string(p.domena) + "/" + tekst::lstrip(v, "@/");
        auto czysty = czysty_www(adres);
        if (!czysty) continue;
        std::string host = domena(*czysty).value_or("");
        // The host must be the network's domain or a subdomain of it. The leading dot matters:
        // without it notexample.com would pass for example.com.
        if (host == p.domena || tekst::konczy(host, "." + std::string(p.domena)))
            social[p.siec] = *czysty;
    }
    json w = json::object();
    w["email"] = email;
    w["social"] = social;
    return w;
}

namespace {
WynikOsm _osm(std::string_view region, const std::vector<std::string>& tagi,
              const std::vector<std::string>& slowa, long maks, const json& obszar,
              std::optional<double> budzet);
}  // namespace

// A malformed answer (a wrong type inside) fails as the map service's error with a text the
// panel can show, never as the JSON library's exception.
WynikOsm osm(std::string_view region, const std::vector<std::string>& tagi,
             const std::vector<std::string>& slowa, long maks, const json& obszar,
             std::optional<double> budzet) {
    // OsmBlad from the transport and ValueError for a search without tags and words pass through
    // unchanged.
    try {
        return _osm(region, tagi, slowa, maks, obszar, budzet);
    } catch (const nlohmann::json::exception& e) {
        throw OsmBlad(
            i18n::tl("Nieprawidłowa odpowiedź usługi {usluga}", {{"usluga", "OpenStreetMap"}}),
            std::string("JSONDecodeError: ") + e.what());
    }
}

namespace {
WynikOsm _osm(std::string_view region, const std::vector<std::string>& tagi,
              const std::vector<std::string>& slowa, long maks, const json& obszar,
              std::optional<double> budzet) {
    json o = obszar_ok(obszar);
    // One deadline covers the whole search, retries and all four quarters included, so a slow
    // quarter leaves less time for the following ones.
    double termin = czas::monotoniczny() + budzet.value_or(OSM_BUDZET);
    if (tagi.empty() && slowa.empty())
        throw ValueError(i18n::tl("Podaj tagi OSM albo słowa do nazwy firmy"));
    // Cleaned because it goes into the QL area filter; it also opens the query text stored in the
    // records.
    std::string nazwa = tekst::strip(czysty_ql(region));

    WynikOsm wynik;
    json odp;
    // A circle above this radius is asked as four smaller boxes, which lets the search survive the
    // failure of some of them.
    if (!o.is_null() && o["km"].get<double>() > OSM_DZIEL_OD_KM) {
        json zebrane = json::array();
        std::set<std::string> widziane;
        std::optional<OsmBlad> ostatni;
        int bledy = 0;
        double la = o["lat"].get<double>(), lo = o["lon"].get<double>(), km = o["km"].get<double>();
        for (const auto& p : _cwiartki(o)) {
            std::string filtr = "(" + piec_miejsc(p[0]) + "," + piec_miejsc(p[1]) + "," +
                                piec_miejsc(p[2]) + "," + piec_miejsc(p[3]) + ")";
            json czesc;
            try {
                czesc = _overpass(_zapytanie_osm(tagi, slowa, filtr, "", maks), termin);
            } catch (const OsmBlad& e) {
                // A failed quarter is counted and skipped, so the others still contribute.
                ++bledy;
                ostatni.emplace(e);
                continue;
            }
            zapisz_uwage(wynik, czesc);
            for (const auto& e : elementy(czesc)) {
                std::string k = klucz_elementu(e);
                // The boxes share edges, and a large way or relation can reach into two of them,
                // so the same element may arrive twice.
                if (widziane.count(k)) continue;
                json elat = wspolrzedna(e, "lat"), elon = wspolrzedna(e, "lon");
                // Cuts off the corners of the square. An element without numeric coordinates
                // cannot be measured and is kept.
                if (elat.is_number() && elon.is_number() &&
                    odleglosc_km(la, lo, elat.get<double>(), elon.get<double>()) > km)
                    continue;
                widziane.insert(k);
                zebrane.push_back(e);
            }
        }
        // Only the failure of all four quarters fails the search, and ostatni is then certainly
        // set; fewer failures make the result partial.
        if (bledy == 4) throw *ostatni;
        if (bledy > 0) wynik.czesciowo = true;
        // Wrapped like a server answer, so the record loop below serves both branches.
        odp = json{{"elements", std::move(zebrane)}};
    } else {
        std::string filtr, linia;
        if (!o.is_null()) {
            // The around filter takes whole metres: 2.5 km becomes 2500.
            filtr =
                "(around:" + std::to_string(static_cast<long long>(o["km"].get<double>() * 1000)) +
                "," + tekst::repr_float(o["lat"].get<double>()) + "," +
                tekst::repr_float(o["lon"].get<double>()) + ")";
        } else {
            filtr = "(area.a)";
            // Stores the administrative areas with exactly this name in the set a, which the
            // filter (area.a) refers to.
            linia = "area[\"name\"=\"" + nazwa + "\"][\"boundary\"=\"administrative\"]->.a;";
        }
        odp = _overpass(_zapytanie_osm(tagi, slowa, filtr, linia, maks), termin);
        zapisz_uwage(wynik, odp);
    }

    std::vector<std::string> filtry(tagi);
    filtry.insert(filtry.end(), slowa.begin(), slowa.end());
    // For Gdańsk, shop=bakery and the word piekarnia this gives "Gdańsk: shop=bakery, piekarnia".
    std::string zapytanie = nazwa + ": " + tekst::join(filtry, ", ");
    json rekordy = json::array();
    for (const auto& e : elementy(odp)) {
        json t = e.is_object() && e.contains("tags") && e["tags"].is_object() ? e["tags"]
                                                                              : json::object();
        // Nameless elements, which a search by tag can return, are dropped here; this also meets
        // the precondition of rekord_elementu.
        if (tekst::str_pola(t, "name").empty()) continue;
        rekordy.push_back(rekord_elementu(e, t, zapytanie));
    }
    // Duplicates are merged first, so the marking by area name works on the final list.
    wynik.firmy = scal_duplikaty_osm(std::move(rekordy));
    oznacz_poza_obszarem(wynik.firmy, nazwa);
    return wynik;
}
}  // namespace

}  // namespace pelta::zrodla
