#pragma once
// A small threaded HTTP server on 127.0.0.1 for tests: every connection gets its own thread,
// reads one request and answers what the test's script says for it. The script can answer
// late, never (a hanging server, until the client gives up or the server stops), cut the
// connection, or write raw bytes of its own (bad framing, a cut body, odd headers); every
// request is recorded with its raw bytes and the time it arrived.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pelta/tekst.hpp"

namespace pelta::testy {

// A socket listening on 127.0.0.1 at `port`, or on a free port when it is 0, its port then in
// `port`; throws when it cannot.
int gniazdo_nasluchu(int& port, int kolejka = 64);

struct ZadanieHttp {
    std::string metoda;
    std::string sciezka;                                        // path without the query
    std::string zapytanie;                                      // raw query text after "?"
    std::vector<std::pair<std::string, std::string>> naglowki;  // names lower-cased
    std::string cialo;
    std::string surowe;  // the request's bytes as they came: head and body
    double czas = 0;     // the server's clock at arrival

    // First header of that (lower-case) name, or "".
    std::string naglowek(std::string_view nazwa) const;
    // Form fields of the query (GET) or of a form-encoded body, decoded; first value wins.
    std::map<std::string, std::string> pola() const;
    std::map<std::string, std::string> pola_ciala() const;
    // The body parsed as JSON (null when it is not JSON).
    json json_ciala() const;
};

struct OdpowiedzHttp {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> naglowki;
    std::string cialo;
    double zwloka_s = 0;  // real seconds to wait before answering
    bool zawies = false;  // never answer; hold the connection until the peer or the server ends
    bool zerwij = false;  // close the connection without an answer
    // Raw mode: these bytes go on the wire as they are in place of the formed answer, then the
    // connection closes (after zwloka_s).
    std::optional<std::string> surowe = std::nullopt;

    static OdpowiedzHttp json_(const json& dane, int status = 200);
    static OdpowiedzHttp surowa(std::string bajty);
};

class FakeHttp {
  public:
    using Skrypt = std::function<OdpowiedzHttp(const ZadanieHttp&)>;

    // Listens on a free port of 127.0.0.1; without a script every request gets 404.
    explicit FakeHttp(Skrypt skrypt = {}) : FakeHttp(0, std::move(skrypt)) {}
    // Listens on 127.0.0.1 at port (0: a free port).
    FakeHttp(int port, Skrypt skrypt);
    ~FakeHttp();
    FakeHttp(const FakeHttp&) = delete;
    FakeHttp& operator=(const FakeHttp&) = delete;

    void ustaw(Skrypt skrypt);
    // Answers served in turn, one per request; past the end the last one repeats.
    void kolejka(std::vector<OdpowiedzHttp> odpowiedzi);
    // Clock used for ZadanieHttp::czas (tests pass their fake clock); default: monotonic seconds.
    void ustaw_zegar(std::function<double()> zegar);

    int port() const { return port_; }
    // "http://127.0.0.1:port"
    std::string adres() const;
    std::vector<ZadanieHttp> zadania() const;
    std::size_t ile() const;
    // Connections accepted, with or without a whole request.
    int polaczenia() const { return polaczenia_; }
    // Most requests that were being handled at the same moment.
    int najwiecej_naraz() const { return najwiecej_; }

  private:
    void petla();
    void obsluz(int gniazdo);
    void odpowiedz(int gniazdo, const OdpowiedzHttp& o);

    int gniazdo_ = -1;
    int port_ = 0;
    std::atomic<bool> koniec_{false};
    std::atomic<int> naraz_{0};
    std::atomic<int> najwiecej_{0};
    std::atomic<int> polaczenia_{0};
    mutable std::mutex blokada_;  // skrypt_, zegar_, zadania_, watki_
    Skrypt skrypt_;
    std::function<double()> zegar_;
    std::vector<ZadanieHttp> zadania_;
    std::vector<std::thread> watki_;
    std::thread nasluch_;
};

}  // namespace pelta::testy
