#pragma once
// The panel's HTTP server on 127.0.0.1: one request per connection, answers in HTTP/1.0 form,
// the Host, Origin and session checks, the panel's static files, the route tables of GET and
// POST, the mapping of failures to error answers, and the connections with their limits.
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
#include "pelta/serwer/pola.hpp"

namespace pelta::wyrazenia {
class Wzorzec;
}

namespace pelta::serwer {

// --- module values ---------------------------------------------------------------------------

inline constexpr int DOMYSLNY_PORT = 8765;
// Largest request body in bytes; a larger declared length is refused before reading. Only the
// text routes (import, list, exclusions) take that much; every other route's body is at most
// MAKS_CIALO_OBIEKTU bytes and MAKS_GLEBOKOSC levels deep, refused before it is built.
inline constexpr long long MAKS_CIALO = 5000000;
inline constexpr long long MAKS_CIALO_OBIEKTU = 256 * 1024;
inline constexpr int MAKS_GLEBOKOSC = 64;
// Most values a JSON body may hold, as many as a body of MAKS_CIALO_OBIEKTU can: a text route's
// larger budget is for its text, not for a document of millions of values.
inline constexpr std::size_t MAKS_WARTOSCI = MAKS_CIALO_OBIEKTU / 2;
// Bodies above MAKS_CIALO_OBIEKTU read and handled at once; the others wait.
inline constexpr int MAKS_DUZYCH_CIAL = 4;
// Seconds for the request line and headers from the accept, for the body from the headers, and
// for any one wait of a write.
inline constexpr double CZAS_S = 60.0;
// Connections served at once; at the cap the next one waits in the listen queue. Below a low
// descriptor limit the cap is the limit less REZERWA_DESKRYPTOROW, kept for the data stores
// (three files per open profile), the settings and panel files, the outgoing requests of
// searches, enrichment and sending, and the program's own (standard streams, the listener).
inline constexpr int MAKS_POLACZEN = 512;
inline constexpr int REZERWA_DESKRYPTOROW = 64;
// The cap in force: min(MAKS_POLACZEN, the soft descriptor limit less the reserve), at least 1.
int limit_polaczen();
// The https origin of the vector-map tile service the panel's map loads; the only outside
// origin the pages may connect to. Set once in cmake/panel.cmake, which also writes it into the
// panel's map style.
inline constexpr std::string_view KAFELKI_MAPY = VALMO_KAFELKI_MAPY;
// File extensions a static-file answer may serve (compared in lower case).
inline constexpr std::string_view DOZWOLONE[] = {".html",  ".js",   ".mjs", ".css", ".png",
                                                 ".jpg",   ".jpeg", ".svg", ".ico", ".webp",
                                                 ".woff2", ".mp4",  ".webm"};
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

// The request line and headers (the block up to and with the empty line) as a request, or none
// when they are malformed. Content-Length is kept as sent, for obsluz to judge.
std::optional<Surowe> _glowa(std::string_view glowa);
// An answer in its HTTP/1.0 wire form, with the Server and Date headers first.
std::string _na_drut(Wynik w);

// The pieces of obsluz, for tests.
bool _host_ok(std::string_view host, int port);
bool _origin_ok(std::string_view origin, std::string_view host);
std::optional<std::string> _token(std::string_view cookie);
// Content-Length as a whole number: 0 when absent or empty, -1 when it is not a number.
long long _dlugosc(const std::optional<std::string>& naglowek);
// The body bytes as the routes see them: the parsed JSON when the text begins with "{" or "["
// after white space (a broken text throws ValueError), else the text; "" for no bytes.
json _cialo(std::string_view bajty);
// One pass over a JSON text without building it: the deepest nesting of brackets, the most
// members of one object and the value separators of all (texts skipped, escapes honoured).
// Linear, no allocation per value.
struct Przeglad {
    int glebokosc = 0;
    std::size_t najwiecej_pol = 0;
    std::size_t przecinki = 0;
};
Przeglad _przeglad(std::string_view bajty);
// Whether the route of this path takes a body up to MAKS_CIALO.
bool _trasa_tekstowa(std::string_view sciezka);
std::map<std::string, std::string> _parametry(std::string_view zapytanie);
// The path inside `katalog` named by the percent-encoded rest `rel`, or none when the rest is
// refused or leads outside the folder (links resolved).
std::optional<std::filesystem::path> _w_katalogu(const std::filesystem::path& katalog,
                                                 std::string_view rel);
// A static file (katalog itself when rel is none, else rel inside katalog) or 404 "nie ma".
Wynik _plik(const std::filesystem::path& katalog,
            std::optional<std::string_view> rel = std::nullopt);
// Runs the work of a request and maps its failures to error answers: on GET a ValueError gives
// 400 and anything else 500 (reported on the console); on POST the model-quota refusal gives 402
// with its code and anything else 400 (reported).
Wynik _z_mapowaniem(std::string_view metoda, std::string_view sciezka,
                    const std::function<Wynik()>& praca);
// The wire form of a route's answer: JSON or download, with the session cookie when set.
Wynik _wynik(const Odpowiedz& o);

// --- route tables ----------------------------------------------------------------------------

// One row of a route table: an exact raw path or a pattern over it, whether a live session is
// needed, the handler, and the body fields that hold row ids (a pattern's ([0-9]+) group is one
// in the path). Every given id of those fields is a whole number in 64 bits before the handler
// runs (pola::sprawdz_ids). A row with a session works on the profile the gate takes
// (Zapytanie::profil) unless it is marked bez_profilu().
struct Trasa {
    std::string wzor;
    std::shared_ptr<const wyrazenia::Wzorzec> wyrazenie;  // none for an exact path
    bool sesja = true;
    Obsluga obsluga;
    std::vector<pola::PoleId> ids;
    bool profil = true;  // with sesja: the gate takes the active profile for the handler

    static Trasa sciezka(std::string wzor, bool sesja, Obsluga obsluga,
                         std::vector<pola::PoleId> ids = {});
    // A pattern in Python's re syntax (use [0-9] for digits of the raw path); throws
    // std::invalid_argument when it does not compile.
    static Trasa wzorzec(std::string wzor, bool sesja, Obsluga obsluga,
                         std::vector<pola::PoleId> ids = {});
    // The row of a route that picks the active profile itself (creating or switching one): the
    // gate takes no profile for it, and the panel's profile header does not bind it.
    Trasa bez_profilu() &&;
};
// The request header in which the panel names the profile its view was drawn for (name in
// lower case, as the request records keep them). A write of a route that works on the gate's
// profile is refused when the header names another one; without the header nothing is checked.
inline constexpr std::string_view NAGLOWEK_PROFILU = "x-profil";
// The code of that refusal's answer, beside its sentence.
inline constexpr std::string_view KOD_INNY_PROFIL = "profil_zmieniony";
// The first row that matches z.sciezka, with its groups put into z.grupy; none when no row does.
const Trasa* _trasa(const std::vector<Trasa>& trasy, Zapytanie& z);
const Trasa* _trasa(std::vector<Trasa>&&, Zapytanie&) = delete;  // the row lives in the table
// The route tables of GET and POST, in the order they are tried ("/" and "/panel/..." are
// answered before the GET table).
const std::vector<Trasa>& _trasy_get();
const std::vector<Trasa>& _trasy_post();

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
    // Connections it serves at once (limit_polaczen() when it was made).
    int maks_polaczen() const noexcept;
    // Accepts connections on the calling thread and queues each for a request thread, at most
    // maks_polaczen() at once; returns only after zatrzymaj().
    void serwuj();
    // Ends serwuj(), closes the queued connections and ends the idle request threads (tests; the
    // program never stops serving). The destructor also waits for the request threads and closes
    // the listening socket.
    void zatrzymaj();

  private:
    struct Stan;
    std::shared_ptr<Stan> stan_;  // shared with the request threads
    int port_;
};

// The time limits of connections (CZAS_S each unless a test changes them).
struct Limity {
    double glowa_s = CZAS_S;      // request line and headers, from the accept
    double cialo_s = CZAS_S;      // the body, from the end of the headers
    double zapis_s = CZAS_S;      // one wait of a write
    double bezczynny_s = CZAS_S;  // a request thread without a connection for this long ends
};
// For tests: the limits of connections accepted from now on; _ustaw_limity({}) restores them.
void _ustaw_limity(const Limity& l);

}  // namespace pelta::serwer
