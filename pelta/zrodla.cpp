// Pure helpers of the company sources: the network time-out scale, postal addresses and
// towns, the map circle, OpenStreetMap merging and area marking, customer lists.
#include "pelta/zrodla.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "pelta/baza.hpp"
#include "pelta/i18n.hpp"
#include "pelta/wyrazenia.hpp"

namespace pelta::zrodla {

namespace {

using wyrazenia::Wzorzec;

// Scale of the network time-outs; only tests change it.
std::atomic<double> _skala_limitow{1.0};

// round(x, n) of a float: the exact binary value rounded half to even, read back.
double zaokraglij(double x, int miejsca) {
    // A double has at most 309 digits before the point, so 512 characters suffice for the few
    // decimals used here. For example, 0.25 to one place gives 0.2, an exact tie going to the even
    // digit.
    char bufor[512];
    std::snprintf(bufor, sizeof bufor, "%.*f", miejsca, x);
    return std::strtod(bufor, nullptr);
}

// float(o[klucz]), none for a missing key or a value float() refuses.
std::optional<double> liczba_pola(const json& o, const char* klucz) {
    auto it = o.find(klucz);
    if (it == o.end()) return std::nullopt;
    return tekst::float_py(*it);
}

// Captures everything between the postcode and the next comma: "00-950 Warszawa, Polska" gives
// "Warszawa". Like the other pattern helpers here, it is compiled once, at the first call.
const Wzorzec& wz_miasto() {
    static const Wzorzec w(R"(\b(?:\d{5}|\d{2}-\d{3})\s+([^,]+))");
    return w;
}
// The word boundaries on both sides keep longer numbers out: "123456" holds no postcode.
const Wzorzec& wz_kod() {
    static const Wzorzec w(R"(\b(\d{2}-\d{3}|\d{5})\b)");
    return w;
}
const Wzorzec& wz_nie_slowo() {
    static const Wzorzec w(R"([^\w]+)");
    return w;
}
const Wzorzec& wz_nie_cyfra() {
    static const Wzorzec w(R"(\D)");
    return w;
}

// Goes by code points, not bytes, so tekst::cyfra sees whole characters.
bool ma_cyfre(std::string_view s) {
    for (char32_t p : tekst::na_punkty(s))
        if (tekst::cyfra(p)) return true;
    return false;
}

// Whether `igla` stands in `stog` between blanks or the ends; both are comparison forms, whose
// only non-word characters are single blanks, so this is the whole-word regular search.
bool cale_slowa(std::string_view stog, std::string_view igla) {
    // An empty needle would be found at every position, so it is refused first.
    if (igla.empty()) return false;
    // After a hit inside a longer word the search resumes one byte further on. "lodz" is not found
    // in "lodzkie", but it is in "lodz gorna".
    for (std::size_t i = stog.find(igla); i != std::string_view::npos; i = stog.find(igla, i + 1)) {
        bool lewo = i == 0 || stog[i - 1] == ' ';
        std::size_t k = i + igla.size();
        bool prawo = k == stog.size() || stog[k] == ' ';
        if (lewo && prawo) return true;
    }
    return false;
}

// --- customer lists ----------------------------------------------------------------------------

std::size_t ile_razy(std::string_view s, char c) {
    std::size_t n = 0;
    for (char x : s) n += x == c;
    return n;
}

// csv.reader with the default dialect and one delimiter; quoted fields may span lines.
std::vector<std::vector<std::string>> czytaj_csv(std::string_view s, char sep) {
    // The last state means a quote was just read inside a quoted field; only the next character
    // tells whether it closed the field or began a doubled quote.
    enum { POCZATEK_POLA, W_POLU, W_CUDZYSLOWIE, CUDZYSLOW_W_CUDZYSLOWIE } stan = POCZATEK_POLA;
    std::vector<std::vector<std::string>> wiersze;
    std::vector<std::string> wiersz;
    std::string pole;
    // Tells a blank line, which yields no record, from a record whose last field is empty: with
    // ";" as delimiter, "a;" and a line end give the two fields "a" and "".
    bool cokolwiek = false;  // the record has begun
    auto zapisz_pole = [&] {
        wiersz.push_back(std::move(pole));
        // A moved-from string has an unspecified value, so it is cleared before the next field is
        // collected.
        pole.clear();
    };
    auto zapisz_wiersz = [&] {
        wiersze.push_back(std::move(wiersz));
        wiersz.clear();
        cokolwiek = false;
    };
    for (char c : s) {
        switch (stan) {
            case POCZATEK_POLA:
                if (c == '\n') {
                    if (cokolwiek) zapisz_pole();
                    if (cokolwiek || !wiersz.empty()) zapisz_wiersz();
                    continue;
                }
                cokolwiek = true;
                if (c == '"')
                    stan = W_CUDZYSLOWIE;
                else if (c == sep)
                    zapisz_pole();
                else {
                    pole.push_back(c);
                    stan = W_POLU;
                }
                break;
            case W_POLU:
                if (c == sep) {
                    zapisz_pole();
                    stan = POCZATEK_POLA;
                } else if (c == '\n') {
                    zapisz_pole();
                    zapisz_wiersz();
                    stan = POCZATEK_POLA;
                } else
                    pole.push_back(c);
                break;
            // Delimiters and line ends are plain text here, which is what lets a quoted field span
            // lines.
            case W_CUDZYSLOWIE:
                if (c == '"')
                    stan = CUDZYSLOW_W_CUDZYSLOWIE;
                else
                    pole.push_back(c);
                break;
            case CUDZYSLOW_W_CUDZYSLOWIE:
                // A doubled quote stands for one: "a""b" in quotes reads as a"b.
                if (c == '"') {
                    pole.push_back('"');
                    stan = W_CUDZYSLOWIE;
                } else if (c == sep) {
                    zapisz_pole();
                    stan = POCZATEK_POLA;
                } else if (c == '\n') {
                    zapisz_pole();
                    zapisz_wiersz();
                    stan = POCZATEK_POLA;
                } else {
                    // Text after a closing quote joins the field as unquoted text, so "ab"c reads
                    // as abc.
                    pole.push_back(c);
                    stan = W_POLU;
                }
                break;
        }
    }
    // Flushes a last record without a final line end, including one whose quote was never closed.
    // After a final line end the flag is false and no extra record appears.
    if (cokolwiek) {
        zapisz_pole();
        zapisz_wiersz();
    }
    return wiersze;
}

// Blanks go first, because quotes can be stripped only when they stand at the ends.
std::string bez_cudzyslowow(std::string_view s) { return tekst::strip(tekst::strip(s), "\""); }

// A field as a list row keeps it: a control character left inside (a NUL or an escape from a
// spreadsheet export) is one blank, so the name stays whole and readable; then the ends trimmed.
std::string pole_wiersza(std::string_view s) {
    return tekst::strip(tekst::sterujace_jako_spacje(s));
}

const Wzorzec& wz_email() {
    static const Wzorzec w(EMAIL);
    return w;
}
// WWW spells its last label with a-z only, so case has to be ignored here for upper-case addresses
// to match.
const Wzorzec& wz_www() {
    static const Wzorzec w(WWW, wyrazenia::IGNORECASE);
    return w;
}
const Wzorzec& wz_sredniki_taby() {
    static const Wzorzec w("[;\\t]");
    return w;
}

constexpr const char* KLUCZE_LISTY[] = {"nazwa", "www", "miasto", "email", "adres", "telefon"};

// Gives every record all the keys as strings, so z_listy can compare and read any of them without
// testing for a missing member.
json pusty_rekord_listy() {
    json r = json::object();
    for (const char* k : KLUCZE_LISTY) r[k] = "";
    return r;
}

}  // namespace

// --- network time-outs ---------------------------------------------------------------------------

double _limit(double sekundy) { return sekundy * _skala_limitow.load(); }

// NaN fails the comparison as well and so counts as 1.
void _ustaw_skale_limitow(double skala) { _skala_limitow.store(skala > 0 ? skala : 1.0); }

// --- postal addresses and towns ----------------------------------------------------------------

std::optional<std::string> _miasto(std::string_view adres) {
    // The result can be an empty string, not just none: two blanks between postcode and comma
    // match, and trimming leaves nothing. miasto_adresu therefore tests for both.
    auto m = wz_miasto().search(adres);
    if (!m) return std::nullopt;
    return tekst::strip(m->grupa(1));
}

// Turns "Łódź-Górna" into "lodz gorna". cale_slowa relies on this form, where single blanks are
// the only separators.
std::string _bez_diakrytykow(std::string_view t) {
    return tekst::zwin_biale(wz_nie_slowo().sub(" ", tekst::bez_diakrytykow(t)));
}

// Tries the sources from most to least specific. "ul. Długa 5, Kraków" has no postcode, but its
// last part has no digits, so the answer is "Kraków".
std::optional<std::string> miasto_adresu(std::string_view adres, std::string_view miasto) {
    if (auto m = _miasto(adres); m && !m->empty()) return m;
    std::vector<std::string> czesci;
    for (const auto& c : tekst::split(adres, ","))
        if (auto s = tekst::strip(c); !s.empty()) czesci.push_back(std::move(s));
    // A single part is not accepted as a town, since it may be just a street; the town field
    // decides then.
    if (czesci.size() >= 2 && !ma_cyfre(czesci.back())) return czesci.back();
    std::string m = tekst::strip(miasto);
    if (m.empty()) return std::nullopt;
    return m;
}

bool miasto_pasuje(std::string_view miasto, const std::vector<std::string>& odniesienia) {
    std::string m = _bez_diakrytykow(miasto);
    // Names under three characters are refused on both sides, as they would match stray words too
    // easily. This also skips empty references, so callers may pass an unknown region.
    if (tekst::dlugosc(m) < 3) return false;
    for (const auto& o : odniesienia) {
        std::string r = _bez_diakrytykow(o);
        if (tekst::dlugosc(r) < 3) continue;
        // Tested both ways: "krakow nowa huta" matches the reference "krakow", and the reverse.
        if (m == r || cale_slowa(m, r) || cale_slowa(r, m)) return true;
    }
    return false;
}

std::string _kod_pocztowy_osm(std::string_view adres) {
    auto m = wz_kod().search(adres);
    return m ? m->grupa(0) : std::string();
}

std::string kod_pocztowy_prefiks(std::string_view adres) {
    std::string k = _kod_pocztowy_osm(adres);
    if (k.empty()) return {};
    // Dropping the non-digits brings both spellings to one form: "30-001" and "30001" both give
    // "30".
    return tekst::poczatek(wz_nie_cyfra().sub("", k), 2);
}

std::optional<std::string> adres_niepewny(const json& f, std::string_view region,
                                          std::string_view miasto_geo,
                                          const std::vector<std::string>& kody) {
    std::string adres = tekst::tylko_tekst_pola(f, "adres");
    auto m = miasto_adresu(adres, tekst::tylko_tekst_pola(f, "miasto"));
    std::string geo =
        !miasto_geo.empty() ? std::string(miasto_geo) : tekst::tylko_tekst_pola(f, "miasto_geo");
    // Without an address, its town or a map town there is nothing to compare, so no doubt is
    // reported.
    if (adres.empty() || !m || m->empty() || geo.empty()) return std::nullopt;
    if (miasto_pasuje(*m, {geo, std::string(region)})) return std::nullopt;
    // kody must hold two-digit prefixes, because they are compared for equality with the prefix
    // and not with the whole postcode.
    std::string p = kod_pocztowy_prefiks(adres);
    if (!p.empty())
        for (const auto& k : kody)
            if (k == p) return std::nullopt;
    return i18n::tl_pl("adres z innego miasta niż lokalizacja firmy (adres: {miasto}, mapa: {geo})",
                       {{"miasto", *m}, {"geo", geo}});
}

// --- map circle --------------------------------------------------------------------------------

json obszar_ok(const json& o) {
    if (!o.is_object()) return nullptr;
    auto lat = liczba_pola(o, "lat");
    if (!lat) return nullptr;
    auto lon = liczba_pola(o, "lon");
    if (!lon) return nullptr;
    auto km = liczba_pola(o, "km");
    if (!km) return nullptr;
    // NaN fails every comparison, infinities the bounds.
    if (!(*lat > -85 && *lat < 85) || !(*lon >= -180 && *lon <= 180) || !(*km >= 0.5 && *km <= 100))
        return nullptr;
    // Rounded only after the range check. Five decimals of a degree are about one metre north to
    // south, so the circle does not move noticeably.
    json w = json::object();
    w["lat"] = zaokraglij(*lat, 5);
    w["lon"] = zaokraglij(*lon, 5);
    w["km"] = zaokraglij(*km, 1);
    return w;
}

// The haversine formula: a is the squared half-chord between the points, and 12742 is twice the
// radius of 6371 km. One degree of latitude comes out at about 111.2 km.
double odleglosc_km(double lat1, double lon1, double lat2, double lon2) {
    constexpr double st = M_PI / 180.0;
    double f1 = lat1 * st, f2 = lat2 * st, dl = (lon2 - lon1) * st;
    double a = std::pow(std::sin((f2 - f1) / 2), 2) +
               std::cos(f1) * std::cos(f2) * std::pow(std::sin(dl / 2), 2);
    // Rounding can lift a just above 1 for nearly opposite points.
    return 12742.0 * std::asin(std::sqrt(std::min(1.0, a)));
}

// Reads the members with at() and get(), which throw on a missing or non-numeric one, so pass only
// a non-null result of obszar_ok.
json _prostokat(const json& o) {
    double lat = o.at("lat").get<double>(), lon = o.at("lon").get<double>(),
           km = o.at("km").get<double>();
    double dlat = km / 111.0;
    // Degrees of longitude shrink with the cosine of the latitude: at 60 degrees, 10 km is about
    // 0.09 degrees of latitude but 0.18 of longitude. The floor of 0.1 takes effect beyond about
    // 84.3 degrees and limits the width near the poles.
    double dlon = km / (111.0 * std::max(0.1, std::cos(lat * M_PI / 180.0)));
    json low = json::object(), high = json::object();
    low["latitude"] = lat - dlat;
    low["longitude"] = lon - dlon;
    high["latitude"] = lat + dlat;
    high["longitude"] = lon + dlon;
    json w = json::object();
    w["low"] = std::move(low);
    w["high"] = std::move(high);
    return w;
}

// --- OpenStreetMap merging and area marking
// -------------------------------------------------------

json scal_duplikaty_osm(json firmy) {
    // Fields a later duplicate may supply, and only where the first record has none or an empty
    // value; a filled value in the first record is never overwritten.
    static constexpr const char* UZUPELNIANE[] = {"telefon",      "www",   "domena", "email",
                                                  "email_zrodlo", "lat",   "lon",    "geo",
                                                  "adres",        "miasto"};
    json wynik = json::array();
    // Holds positions and not pointers, because wynik moves its elements as it grows.
    std::unordered_map<std::string, std::size_t> indeks;  // merge key -> position in wynik
    for (auto& f : firmy) {
        std::string klucz;
        std::string nk = baza::nazwa_klucz(tekst::tylko_tekst_pola(f, "nazwa"));
        std::string kod = _kod_pocztowy_osm(tekst::tylko_tekst_pola(f, "adres"));
        // Needs both parts: a record without a name key or postcode is never merged, not even with
        // another such record. The separator keeps the end of the name from running into the
        // postcode.
        if (!nk.empty() && !kod.empty()) klucz = nk + '\x1f' + kod;
        auto it = klucz.empty() ? indeks.end() : indeks.find(klucz);
        if (it == indeks.end()) {
            // Must run before push_back, while the size is still the position the record is about
            // to take.
            if (!klucz.empty()) indeks.emplace(klucz, wynik.size());
            wynik.push_back(std::move(f));
            continue;
        }
        json& s = wynik[it->second];
        if (!s.is_object() || !f.is_object()) continue;
        for (const char* k : UZUPELNIANE) {
            bool puste = !s.contains(k) || !tekst::prawda(s[k]);
            if (puste && f.contains(k) && tekst::prawda(f[k])) s[k] = f[k];
        }
        // Works on a copy, so a missing or non-object value is replaced by an object. A network
        // already present keeps its address; the duplicate adds only new networks.
        json social =
            s.contains("social") && s["social"].is_object() ? s["social"] : json::object();
        if (f.contains("social") && f["social"].is_object())
            for (auto& [siec, adres] : f["social"].items())
                if (!social.contains(siec)) social[siec] = adres;
        s["social"] = std::move(social);
        std::vector<std::string> typy;
        // Joins the types in order of appearance: "a,b" and "b,c" give "a,b,c". insert reports
        // whether a type is new.
        std::unordered_set<std::string> wlasne;
        for (const auto& t : tekst::split(tekst::tylko_tekst_pola(s, "typy"), ","))
            if (!t.empty()) {
                typy.push_back(t);
                wlasne.insert(t);
            }
        for (const auto& t : tekst::split(tekst::tylko_tekst_pola(f, "typy"), ","))
            if (!t.empty() && wlasne.insert(t).second) typy.push_back(t);
        s["typy"] = tekst::join(typy, ",");
    }
    return wynik;
}

// Uses the postcodes of records in the region's own town as a yardstick. With three such records
// at "30-…", the set holds "3": a "32-…" record from another town stays unmarked, while one at
// "00-950" is marked.
json& oznacz_poza_obszarem(json& firmy, std::string_view region) {
    std::string r = baza::nazwa_klucz(region);
    if (r.empty() || !firmy.is_array()) return firmy;
    std::unordered_set<std::string> pierwsze;
    std::size_t odniesien = 0;
    // Kept parallel to firmy, index by index, so the second pass does not work out the keys again.
    std::vector<std::pair<std::string, std::string>> klucze;  // (town key, postcode) per record
    klucze.reserve(firmy.size());
    for (const auto& f : firmy) {
        klucze.emplace_back(baza::nazwa_klucz(tekst::tylko_tekst_pola(f, "miasto")),
                            _kod_pocztowy_osm(tekst::tylko_tekst_pola(f, "adres")));
        const auto& [m, kod] = klucze.back();
        if (m == r && !kod.empty()) {
            ++odniesien;
            pierwsze.insert(tekst::poczatek(kod, 1));
        }
    }
    // Counts records, not different postcodes. Fewer than three are too little evidence, so
    // nothing is marked.
    if (odniesien < 3) return firmy;
    for (std::size_t i = 0; i < firmy.size(); ++i) {
        const auto& [m, kod] = klucze[i];
        // Doubt favours the record: an unknown town, a missing postcode or a name contained in the
        // other leaves it unmarked. This is a plain substring test, looser than the whole-word one
        // in miasto_pasuje.
        if (m.empty() || m == r || tekst::zawiera(m, r) || tekst::zawiera(r, m) || kod.empty())
            continue;
        if (pierwsze.count(tekst::poczatek(kod, 1))) continue;
        firmy[i]["poza_obszarem"] = i18n::tl_pl(
            "adres w mieście {miasto}, poza obszarem wyszukiwania ({region})",
            {{"miasto", tekst::tylko_tekst_pola(firmy[i], "miasto")}, {"region", region}});
    }
    return firmy;
}

// --- customer lists ----------------------------------------------------------------------------

const char* const EMAIL = R"(^[\w.+-]+@[\w-]+(\.[\w-]+)+$)";
// The last label needs at least two letters, so a number such as 12.50 does not pass as an
// address. The path may hold no white space, and a port does not match.
const char* const WWW = R"(^(https?://)?(www\.)?[\w-]+(\.[\w-]+)*\.[a-z]{2,}(/\S*)?$)";

// Names must be lower case, because z_listy lowers the header cells before comparing them for
// equality.
const std::vector<Naglowek> NAGLOWKI = {
    {"nazwa",
     {"nazwa", "name", "firma", "company", "empresa", "nom", "entreprise", "unternehmen", "société",
      "societe"}},
    {"www",
     {"www", "website", "strona", "url", "web", "sitio", "site", "webseite", "homepage",
      "internet"}},
    {"miasto", {"miasto", "city", "stadt", "ort", "ciudad", "ville", "miejscowość", "localidad"}},
    {"email", {"email", "e-mail", "mail", "correo", "courriel"}},
    {"adres", {"adres", "address", "adresse", "dirección", "direccion", "anschrift"}},
    {"telefon", {"telefon", "phone", "tel", "teléfono", "telefono", "téléphone", "telephone"}},
};

// Reads the text in one of two ways. If the first line names a known column, the rest is CSV
// mapped by column; otherwise each line is a record whose cells are sorted by their form. Both
// ways then share the same cleaning, naming and duplicate check at the end.
json z_listy(std::string_view tekst) {
    // A copy, since the loop below removes byte order marks from the front, however many there
    // are.
    std::string t(tekst);
    while (tekst::zaczyna(t, "\xEF\xBB\xBF")) t.erase(0, 3);
    // Blank lines are dropped first, so the header is looked for in the first line that has
    // content.
    std::vector<std::string> wiersze;
    for (auto& l : tekst::splitlines(t))
        if (!tekst::strip(l).empty()) wiersze.push_back(std::move(l));
    json wynik = json::array();
    if (wiersze.empty()) return wynik;

    const std::string& pierwsza = wiersze.front();
    // Another delimiter must occur strictly more often to win: "a;b,c" stays with the semicolon,
    // while "nazwa,miasto,email" switches to the comma.
    char sep = ';';
    std::size_t najwiecej = ile_razy(pierwsza, ';');
    for (char c : {'\t', ','})
        if (ile_razy(pierwsza, c) > najwiecej) {
            sep = c;
            najwiecej = ile_razy(pierwsza, c);
        }
    std::vector<std::string> komorki;
    for (const auto& k : tekst::split(pierwsza, std::string(1, sep)))
        komorki.push_back(tekst::lower(bez_cudzyslowow(k)));
    // Maps a record key to its column. When two columns bear names of the same key, the leftmost
    // is used.
    std::unordered_map<std::string, std::size_t> kolumny;
    for (const auto& n : NAGLOWKI)
        for (std::size_t i = 0; i < komorki.size(); ++i)
            if (std::find(n.nazwy.begin(), n.nazwy.end(), komorki[i]) != n.nazwy.end()) {
                kolumny.emplace(n.klucz, i);
                break;
            }

    std::vector<json> rekordy;
    // A line naming only other columns, such as "miasto;telefon", does not count as a header and
    // is read as data.
    if (kolumny.count("nazwa") || kolumny.count("www")) {
        // Joined again with line ends, so czytaj_csv can put a quoted field that spans lines back
        // together.
        std::vector<std::string> dalsze(wiersze.begin() + 1, wiersze.end());
        for (const auto& w : czytaj_csv(tekst::join(dalsze, "\n"), sep)) {
            json r = pusty_rekord_listy();
            // A row shorter than the header leaves its missing fields as empty strings.
            for (const auto& [klucz, i] : kolumny)
                if (i < w.size()) r[klucz] = pole_wiersza(w[i]);
            rekordy.push_back(std::move(r));
        }
    } else {
        for (const auto& l : wiersze) {
            // Chosen line by line. The comma divides only a line without semicolons and tabs, so
            // "Alfa, Beta;Kraków" keeps "Alfa, Beta" as one name.
            std::vector<std::string> czesci =
                (l.find(';') != std::string::npos || l.find('\t') != std::string::npos)
                    ? wz_sredniki_taby().split(l)
                    : tekst::split(l, ",");
            json r = pusty_rekord_listy();
            for (const auto& c : czesci) {
                const std::string czytane = pole_wiersza(c);
                if (czytane.empty()) continue;
                std::string cz = tekst::strip(czytane, "\"");
                // The order of the tests matters, since the name takes whatever text reaches it:
                // "Alfa;Kraków" gives the name "Alfa" and the town "Kraków". Each slot is filled
                // once, further text is dropped, and adres and telefon stay empty in this mode.
                if (r["email"] == "" && wz_email().search(cz))
                    r["email"] = tekst::lower(cz);
                else if (r["www"] == "" && wz_www().search(cz) && cz.find(' ') == std::string::npos)
                    r["www"] = cz;
                else if (r["nazwa"] == "")
                    r["nazwa"] = cz;
                else if (r["miasto"] == "")
                    r["miasto"] = cz;
            }
            rekordy.push_back(std::move(r));
        }
    }

    std::unordered_set<std::string> widziane;
    for (auto& r : rekordy) {
        // Checked here for both ways of reading, because a CSV column can hold any text. An
        // unusable address is emptied, but the record stays.
        std::string email = r["email"].get<std::string>();
        r["email"] =
            wz_email().search(email) && email_w_granicach(email) ? tekst::lower(email) : "";
        std::string www = czysty_www(r["www"].get<std::string>()).value_or("");
        std::string dom = www.empty() ? std::string() : domena(www).value_or("");
        r["www"] = www;
        // A record without a name takes the domain of its website, or failing that the part of its
        // e-mail after "@". That sign is certain to be there, because the address has matched
        // EMAIL.
        if (r["nazwa"] == "" && !www.empty()) r["nazwa"] = dom;
        std::string em = r["email"].get<std::string>();
        if (r["nazwa"] == "" && !em.empty()) r["nazwa"] = em.substr(em.find('@') + 1);
        std::string nazwa = r["nazwa"].get<std::string>();
        // The same name in another town or with another domain is a different record; letter case
        // makes no difference.
        std::string klucz = tekst::lower(nazwa) + '\x1f' +
                            tekst::lower(r["miasto"].get<std::string>()) + '\x1f' + dom;
        // Records still without a name are dropped, and of duplicates the first one stays.
        if (!nazwa.empty() && widziane.insert(klucz).second) wynik.push_back(std::move(r));
    }
    return wynik;
}

}  // namespace pelta::zrodla
