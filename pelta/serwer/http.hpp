#pragma once
// The panel's HTTP server on 127.0.0.1: one request per connection, answers in HTTP/1.0 form,
// the Host, Origin and session checks, the panel's static files, the route tables of GET and
// POST, the mapping of failures to error answers, and the start-up of the program.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pelta/serwer/obsluga.hpp"

namespace pelta::serwer {

// --- module values ---------------------------------------------------------------------------

inline constexpr int DOMYSLNY_PORT = 8765;
inline constexpr std::string_view OPCJA_BEZ_PRZEGLADARKI = "--bez-przegladarki";
// Largest request body in bytes; a larger declared length is refused before reading.
inline constexpr long long MAKS_CIALO = 5000000;
// Seconds any single read or write of a connection may wait.
inline constexpr int CZAS_CISZY_S = 60;
// The https origin of the vector-map tile service the panel's map loads; the only outside
// origin the pages may connect to.
inline constexpr std::string_view KAFELKI_MAPY = "https://tiles.openfreemap.org";
// File extensions a static-file answer may serve (compared in lower case).
inline constexpr std::string_view DOZWOLONE[] = {".html", ".js",   ".mjs",  ".css",  ".png",
                                                 ".jpg",  ".jpeg", ".svg",  ".ico",  ".webp",
                                                 ".woff2", ".mp4", ".webm"};
// Content-Security-Policy of the pages.
const std::string& CSP();
// The panel's static files: pelta/panel under the install root.
const std::filesystem::path& PANEL();

// --- one request, without sockets ------------------------------------------------------------

// An answer as it goes on the wire: status, the headers after Server and Date, the bytes.
struct Wynik {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> naglowki;
    std::string cialo;
    std::string naglowek(std::string_view nazwa) const;  // first of that exact name, or ""
};

// A request as the connection read it.
struct Surowe {
    std::string metoda;
    std::string cel;  // the request target as sent
    // Headers in arrival order, names lower-cased, values trimmed; Content-Length included.
    std::vector<std::pair<std::string, std::string>> naglowki;
    // Reads up to n body bytes (fewer only at the end of the stream); throws on a time-out.
    std::function<std::string(std::size_t n)> czytaj;
};

// Handles one GET or POST request for a server bound to `port`: every check, the route and the
// error answer. Never throws; other methods get 501.
Wynik obsluz(const Surowe& s, int port);

// The pieces of obsluz, for tests.
bool _host_ok(std::string_view host, int port);
bool _origin_ok(std::string_view origin, std::string_view host);
std::optional<std::string> _token(std::string_view cookie);
// Content-Length as a whole number: 0 when absent or empty, -1 when it is not a number.
long long _dlugosc(const std::optional<std::string>& naglowek);
// The body bytes as the routes see them: the parsed JSON when the text begins with "{" or "["
// after white space (a broken text throws ValueError), else the text; "" for no bytes.
json _cialo(std::string_view bajty);
std::map<std::string, std::string> _parametry(std::string_view zapytanie);
// The path inside `katalog` named by the percent-encoded rest `rel`, or none when the rest is
// refused or leads outside the folder (links resolved).
std::optional<std::filesystem::path> _w_katalogu(const std::filesystem::path& katalog, std::string_view rel);
// A static file (katalog itself when rel is none, else rel inside katalog) or 404 "nie ma".
Wynik _plik(const std::filesystem::path& katalog, std::optional<std::string_view> rel = std::nullopt);
// Runs the work of a request and maps its failures to error answers: on GET a ValueError gives
// 400 and anything else 500 (reported on the console); on POST the model-quota refusal gives 402
// with its code and anything else 400 (reported).
Wynik _z_mapowaniem(std::string_view metoda, std::string_view sciezka, const std::function<Wynik()>& praca);
// The wire form of a route's answer: JSON or download, with the session cookie when set.
Wynik _wynik(const Odpowiedz& o);

// --- the server ------------------------------------------------------------------------------

class SerwerPanelu {
public:
    // Binds 127.0.0.1:port for this process alone (a second listener is refused, a restart
    // right after a close is not) and listens. Throws ValueError for a port outside 1..65535
    // and boost::system::system_error when the operating system refuses the port.
    explicit SerwerPanelu(int port);
    ~SerwerPanelu();
    SerwerPanelu(const SerwerPanelu&) = delete;
    SerwerPanelu& operator=(const SerwerPanelu&) = delete;

    int port() const noexcept { return port_; }
    // Accepts connections and hands each to a request thread; returns only after zatrzymaj().
    void serwuj();
    // Ends serwuj() and closes the listening socket (tests; the program never stops serving).
    void zatrzymaj();

private:
    struct Stan;
    std::unique_ptr<Stan> stan_;
    int port_;
};

// --- the program -----------------------------------------------------------------------------

struct Argumenty {
    int port = DOMYSLNY_PORT;
    bool otworz = true;
};
// The command line: the port is the first argument unless it is the option; the browser opens
// unless the option stands anywhere. Throws ValueError (translated) when the first argument is
// neither a whole number nor the option.
Argumenty argumenty(int argc, const char* const* argv);

// The start-up: binds the port, or hands over to a running instance (prints its line, returns
// 0) or reports the taken port (returns 1). Once bound it prints the banner and serves until
// the process ends. Throws ValueError for an unusable port.
int uruchom(int port = DOMYSLNY_PORT, bool otworz = true);

}  // namespace pelta::serwer
