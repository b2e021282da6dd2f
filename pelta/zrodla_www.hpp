#pragma once
// The company source record that every company source hands to the data store, and the
// web-address helpers that turn addresses from outside data into the forms the system stores
// and compares. The helpers are pure, keep no state and never throw on text input; an absent
// text is passed as "" (it means the same to every one of them).
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "pelta/tekst.hpp"

namespace pelta::zrodla {

// One company as a source returns it: a JSON object. A key may be absent; absent, null and
// (for text) "" all mean "not known". Keys and where Baza::dodaj_firme puts them:
//   zrodlo, zrodlo_id       source name ("places", "osm", "wikidata", "ceidg", "lista") and the
//                           source's own id; the pair is unique in the store
//   nazwa                   company name; a record without one is never stored
//   adres, miasto, kraj, telefon, zapytanie, ocena_google (real), opinie_google (integer),
//   typy, mapa, lat, lon (reals), geo      stored unchanged in the column of the same name
//   www                     stored after czysty_www
//   domena                  ignored: recomputed from the cleaned www
//   social                  {network: address}; stored as JSON when it has an entry
//   email, email_zrodlo     general mailbox and the page it was found on: a contact row
//   poza_obszarem           Polish reason for lying outside the searched area: rejected
//   nip, kod, status_ceidg  register only; not stored
//   do_geo                  (added by callers) the map circle to test once there is a point
//   szukanie                (added by callers) number of the client search in progress
// Any other key is ignored by the store.
using RekordFirmy = json;

// Domains of shared platforms (social networks, booking, directories, marketplaces ...), where
// many unrelated businesses have pages; never taken for a company's own domain.
extern const char* const WSPOLNE[26];

// The address safe to store and show as a link: http(s) with a plain host name containing ".",
// "https://" put in front of a bare host, cut to 500 code points; none for anything else
// (other schemes, mailto:/tel:/javascript:, single-label or odd hosts, a broken authority).
std::optional<std::string> czysty_www(std::string_view url);

// The host of a web address, lower case, without port, user information and a leading
// "www." (which may leave ""); none for empty input or an address that cannot be split.
std::optional<std::string> domena(std::string_view url);

// What follows "http://" or "https://" (in any case) at the start of link; link otherwise. The
// answer points into link: a temporary text is refused.
std::string_view po_schemacie_http(std::string_view link);
std::string_view po_schemacie_http(std::string&&) = delete;
inline std::string_view po_schemacie_http(const char* link) {
    return po_schemacie_http(std::string_view(link));
}

// The host a browser opens for a link, read as the WHATWG URL standard reads an http(s)
// authority: the slashes and backslashes after the scheme are skipped, the authority ends at
// the first "/", "\", "?" or "#" and the host follows its last "@"; then as domena gives it. A
// link without an http(s) scheme is read as if "http://" stood before it.
std::optional<std::string> domena_linku(std::string_view link);

// Every form of a domain: lower case without final dots, its IDNA 2003 ASCII and Unicode forms,
// and with nadrzedne each form's parent domains of its last NADRZEDNE_ETYKIETY labels down to
// two labels. Empty for empty input.
inline constexpr std::size_t NADRZEDNE_ETYKIETY = 10;
std::set<std::string> formy_domeny(std::string_view dom, bool nadrzedne = true);
// The longest e-mail address, in characters (the path limit of RFC 5321 less its brackets), and
// whether e is no longer: a longer text is no address, wherever it comes from.
inline constexpr std::size_t MAKS_EMAIL = 254;
bool email_w_granicach(std::string_view e);

// The IDNA 2003 ASCII form of a host name (ASCII names checked and kept); none when it
// cannot be converted.
std::optional<std::string> _do_ascii(std::string_view nazwa);

// True when dom is one of WSPOLNE or a host under one of them (exact, case counts).
bool wspolna(std::string_view dom);

// The parts of a web address as urllib.parse.urlsplit gives them (scheme in lower case); none
// where it raises ValueError (an unbalanced bracket in the authority).
struct CzesciUrl {
    std::string schemat;
    std::string netloc;
    std::string sciezka;
    std::string zapytanie;
    std::string fragment;
};
std::optional<CzesciUrl> urlsplit(std::string_view url);

}  // namespace pelta::zrodla
