#pragma once
// The site reader's road to the web: the public-address guard (only http and https, only
// public internet addresses, checked before the request, on the socket after the connect and
// at every redirect), the page fetcher with its limits, charset chain and www retry, the
// site's robots rules and the Polish reason text of a failed fetch. Every company page and
// robots.txt request goes through pobierz or _robots; nothing else here sends anything.
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelta/bledy.hpp"
#include "pelta/roboty.hpp"
#include "pelta/siec.hpp"
#include "pelta/zrodla_www.hpp"

namespace pelta::analiza {

// A refused address (local network, a scheme other than http/https) or a page that is not
// HTML; carries its whole message. Not an I/O failure, so it never causes a www retry.
PELTA_RODZINA_BLEDOW(Zablokowana, Blad);

// URL failure: the guard's resolution failure (reason "domena nie istnieje") or a failure
// while connecting or sending; the reason is a text or the type name of the failure behind it.
class URLError : public OSError {
  public:
    URLError(std::string powod, bool powod_tekst, bool tls = false, bool certyfikat = false);
    std::string_view rodzaj() const noexcept override { return "URLError"; }
    const std::string& powod() const noexcept { return powod_; }
    bool powod_tekst() const noexcept { return powod_tekst_; }
    bool tls() const noexcept { return tls_; }
    bool certyfikat() const noexcept { return certyfikat_; }

  private:
    std::string powod_;
    bool powod_tekst_, tls_, certyfikat_;
};

// A final answer outside 200-299, too many redirects or a redirect to a forbidden scheme: the
// client's HTTPError with the answer that ended the request.
using siec::HTTPError;

// Failures while waiting for or reading the answer, named as the reason texts quote them.
PELTA_RODZINA_BLEDOW(ConnectionResetError, OSError);
PELTA_RODZINA_BLEDOW(BadGzipFile, OSError);
PELTA_RODZINA_BLEDOW(BadStatusLine, Blad);
PELTA_RODZINA_BLEDOW(EOFError, Blad);
PELTA_RODZINA_BLEDOW(SSLError, OSError);

// The name lookups of this task still wait for a stalled name service and no place freed within
// the lookup's own bound: nothing is known of the site, so its company is left for a later run
// rather than judged. Named as a time-out in texts; never a reason for a www retry.
class BrakMiejscaNazw : public Blad {
  public:
    using Blad::Blad;
    std::string_view rodzaj() const noexcept override { return "TimeoutError"; }
};

// --- addresses ---------------------------------------------------------------------------

using zrodla::CzesciUrl;
using zrodla::urlsplit;
std::string urlunsplit(const CzesciUrl& c);
// .hostname: lower case, brackets and user information removed; "" when none.
std::string host_url(const CzesciUrl& c);
// .port: none when absent; throws ValueError when not a number in 0-65535.
std::optional<int> port_url(const CzesciUrl& c);
// urllib.parse.urljoin; none where splitting raises ValueError.
std::optional<std::string> urljoin(std::string_view baza, std::string_view url);

// Whether an address text (IPv4 or IPv6, a zone suffix allowed) is a public internet address.
bool adres_publiczny(std::string_view ip);

// --- guard and fetcher -------------------------------------------------------------------

// Raises Zablokowana when url may not be fetched, URLError("domena nie istnieje") when its
// host does not exist, and a name-service failure (an I/O failure of kind "gaierror", or of
// kind "TimeoutError" when the service does not answer in 15 s or too many lookups still wait
// for it); returns the checked addresses otherwise.
std::vector<std::string> _publiczny(std::string_view url);
// The address made ASCII: IDNA host, percent-encoded path and query, fragment dropped.
std::string _iri(std::string_view url);
// The page bytes as text: header charset, meta charset, strict UTF-8, then windows-1250 or
// windows-1252 by telltale bytes. A body cut by our own limits (uciete) may end inside a UTF-8
// character; that incomplete last sequence is dropped before the strict UTF-8 test.
std::string _dekoduj(std::string_view surowe, std::string_view charset, bool uciete = false);
// The address with "www." added to or removed from its host; none for IP literals and hosts
// without a dot.
std::optional<std::string> _inny_www(std::string_view url);
// Whether e is a host-level failure (worth the www variant).
bool _brak_hosta(const std::exception& e);

struct Surowa {
    std::string url;  // the address of the last request made
    std::vector<std::pair<std::string, std::string>> naglowki;  // names lower-cased
    std::string cialo;
    bool uciete = false;  // cut by the read limit or the gzip cap
    std::string naglowek(std::string_view nazwa) const;
};
// One guarded GET with redirects, at most maks body bytes (gzip decoded once, to 4 x maks).
Surowa _otworz(std::string_view url, double timeout, std::size_t maks);
// The same, retried once with the www variant after a host-level failure.
Surowa _otworz_z_www(std::string_view url, double timeout, std::size_t maks);

// A public HTML page: (final address, text). Raises Zablokowana or one of the failures above.
std::pair<std::string, std::string> pobierz(std::string_view url, double timeout = 15);
// The site's robots rules read from baza's /robots.txt; allows everything when it cannot be
// read. Never fails.
roboty::Reguly _robots(std::string_view baza);
// The stored Polish reason text of a failure of pobierz.
std::string powod_bledu(const std::exception& e);

// --- tests only --------------------------------------------------------------------------

// What tests put in place of the world: a resolver (none = the name does not exist) and the
// resolver's answer code (getaddrinfo's EAI_ codes; 0 leaves the answer to rozwiaz), both called
// inside the bounded lookup thread, the lookup's bound in seconds (0: the normal 15 s), a
// classifier, where connections really go, and the peer address the check after the connect
// judges in place of the real one. Nothing but tests call this.
struct SiecTestowa {
    std::function<std::optional<std::vector<std::string>>(const std::string& host)> rozwiaz;
    std::function<int(const std::string& host)> kod_nazwy;
    double czas_nazwy = 0;
    std::function<bool(const std::string& ip)> publiczny;
    std::function<void(sockaddr_storage&, socklen_t&)> dokad;
    std::function<std::string(const std::string& ip)> peer;
};
void _ustaw_siec_testowa(std::shared_ptr<const SiecTestowa> s);
// Sockets the guarded client was asked to open since the start.
long _otwarte_gniazda();
// Name lookups whose thread still runs, waited for or not, and lookups waiting for a place.
int _trwajace_nazwy();
int _czekajace_nazwy();

}  // namespace pelta::analiza
