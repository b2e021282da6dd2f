#pragma once
// The one outgoing HTTP(S) client. Every libcurl call of the system lives in siec.cpp, and every
// handle gets its options in one place: the TLS configuration (pelta/cacert.pem alone when
// present, else the system store; verification never off), no redirects (callers follow them
// themselves), a time-out for the whole request and a cap on the answer size.
#include <sys/socket.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelta/bledy.hpp"

namespace pelta::siec {

// Transport failure: no connection, TLS refused, time-out, answer over the cap. The text never
// carries the URL's query.
PELTA_RODZINA_BLEDOW(BladSieci, Blad);
PELTA_RODZINA_BLEDOW(BladCzasu, BladSieci);
// The kinds of transport failure a caller may tell apart; each keeps the family's kind name.
#define PELTA_ODMIANA_BLEDU_SIECI(Nazwa, Baza) \
    class Nazwa : public Baza {                \
      public:                                  \
        using Baza::Baza;                      \
    }
PELTA_ODMIANA_BLEDU_SIECI(BladPolaczenia, BladSieci);   // no connection could be made
PELTA_ODMIANA_BLEDU_SIECI(BladOdmowy, BladPolaczenia);  // the peer refused the connection
PELTA_ODMIANA_BLEDU_SIECI(BladNazwy, BladPolaczenia);   // libcurl could not resolve a host
PELTA_ODMIANA_BLEDU_SIECI(BladZerwania, BladSieci);     // reset or closed before the answer ended
PELTA_ODMIANA_BLEDU_SIECI(BladOdpowiedzi, BladSieci);   // an answer that is not HTTP
PELTA_ODMIANA_BLEDU_SIECI(BladTls, BladSieci);
PELTA_ODMIANA_BLEDU_SIECI(BladCertyfikatu, BladTls);  // the server's certificate did not verify
PELTA_ODMIANA_BLEDU_SIECI(BladAdresu, BladSieci);     // a check refused the address
#undef PELTA_ODMIANA_BLEDU_SIECI

struct Zadanie {
    std::string metoda = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> naglowki;
    std::string cialo;
    double czas_s = 30.0;                         // bounds the whole request
    std::size_t maks_bajtow = 10u * 1024 * 1024;  // answer body cap
    bool gzip = false;                            // accept and decode gzip/deflate
    // Called with every address curl is about to connect to; false refuses the connection.
    std::function<bool(const sockaddr*, socklen_t)> adres_dozwolony;

    // Checked transfers (adres_dozwolony set) connect directly unless a proxy is named here.
    std::string proxy;
    // "host:port:address[,address]" entries: the addresses a host name connects to, so the
    // addresses checked before the request are the ones used.
    std::vector<std::string> przypiete;
    // Above 0: bounds the connect and every wait for data (no byte for that long), beside the
    // whole-request time-out.
    double czas_czekania_s = 0;
    // A body longer than maks_bajtow is cut there without an error.
    bool utnij = false;
    // Called with the peer's address and port once the TCP connection stands, before any byte
    // (TLS included) is sent; false closes the socket and fails with BladAdresu.
    std::function<bool(const std::string& ip, int port)> po_polaczeniu;
    // Tests only: where the connection really goes instead of the checked address.
    std::function<void(sockaddr_storage&, socklen_t&)> _dokad;
};

struct Odpowiedz {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> naglowki;  // names lower-cased
    std::string cialo;
    std::string url;      // the address that answered
    bool uciete = false;  // the body was cut at maks_bajtow (only with utnij)
    // First header of that name (lower case), or "".
    std::string naglowek(std::string_view nazwa) const;
};

// Performs one request. An HTTP error status is an answer, not an exception. Throws BladCzasu
// when a time-out passed, one of the kinds above or BladSieci on any other transport failure.
Odpowiedz wykonaj(const Zadanie& z);

// An answer its caller does not take (an error status, or a redirect it does not follow), with
// the answer's status, headers and whole body. The text names the status only, never the
// address or a credential.
class HTTPError : public OSError {
  public:
    explicit HTTPError(Odpowiedz o);
    std::string_view rodzaj() const noexcept override { return "HTTPError"; }
    long status() const noexcept { return odpowiedz_.status; }
    const std::string& cialo() const noexcept { return odpowiedz_.cialo; }
    // First header of that name (compared without letter case), or "".
    std::string naglowek(std::string_view nazwa) const;

  private:
    Odpowiedz odpowiedz_;
};

// Loopback, the one rule for outgoing addresses that may use plain http: a host text
// "localhost", "[::1]" or an IPv4 address in 127.0.0.0/8 (ASCII letter case ignored), and a
// connection address in 127.0.0.0/8 or ::1. Anything else, a name that merely begins with
// "127." included, is not.
bool host_petli_zwrotnej(std::string_view host);
bool adres_petli_zwrotnej(const sockaddr* a, socklen_t dlugosc);

// Whether a service-address override may name plain http on this host: only a loopback host
// (the fake services of the tests), and only after a test main called _zezwol_petli_zwrotnej,
// which settings, the environment and routes never reach. Always false in the program.
bool http_na_petli_dozwolony(std::string_view host);
void _zezwol_petli_zwrotnej(bool tak = true) noexcept;

}  // namespace pelta::siec
