/*
 * Serves scripted answers over real loopback sockets, one request per connection. The accept
 * thread in petla gives each connection its own thread, where obsluz parses the request with
 * czytaj, records it, runs the script and lets odpowiedz send the result. blokada_ guards the
 * script, the clock, the records and the thread list, while the script itself runs outside it.
 * Shutdown relies on koniec_ and on joining the accept thread before the connection threads.
 */
#include "tests/fake_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>

namespace pelta::testy {

namespace {

const char* opis_statusu(int s) {
    switch (s) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 429:
            return "Too Many Requests";
        case 500:
            return "Internal Server Error";
        case 504:
            return "Gateway Timeout";
        default:
            return "Status";
    }
}

// Splits before decoding, so an encoded "&" or "=" stays inside its value. The first of repeated
// keys wins: "a=1&a=2&b" gives a="1" and b="".
std::map<std::string, std::string> formularz(std::string_view s) {
    std::map<std::string, std::string> w;
    for (const auto& para : tekst::split(s, "&")) {
        if (para.empty()) continue;
        auto r = para.find('=');
        std::string k = tekst::unquote_plus(para.substr(0, r));
        std::string v =
            r == std::string::npos ? std::string() : tekst::unquote_plus(para.substr(r + 1));
        w.emplace(std::move(k), std::move(v));
    }
    return w;
}

void wyslij(int g, const std::string& s) {
    std::size_t wyslane = 0;
    while (wyslane < s.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error instead of a SIGPIPE that would end the test process.
        ssize_t n = ::send(g, s.data() + wyslane, s.size() - wyslane, MSG_NOSIGNAL);
        if (n <= 0) return;
        wyslane += static_cast<std::size_t>(n);
    }
}

// Reads one request; false when the peer closed or sent garbage.
bool czytaj(int g, ZadanieHttp& z) {
    std::string s;
    char b[8192];
    std::size_t koniec = std::string::npos;
    std::size_t dlugosc = 0;
    bool kontynuacja_wyslana = false;
    while (true) {
        // koniec is where the blank line starts and 4 its length: a head ending at 100 with
        // Content-Length 20 needs 124 bytes. Without that header dlugosc stays 0 and the head
        // alone completes the request.
        if (koniec != std::string::npos && s.size() >= koniec + 4 + dlugosc) break;
        ssize_t n = ::recv(g, b, sizeof b, 0);
        if (n <= 0) return false;
        s.append(b, static_cast<std::size_t>(n));
        // The whole buffer is searched, since the blank line may be split between two reads. Once
        // it is found, koniec is set and the head is not parsed again.
        if (koniec == std::string::npos && (koniec = s.find("\r\n\r\n")) != std::string::npos) {
            auto linie = tekst::split(s.substr(0, koniec), "\r\n");
            auto czesci = tekst::split(linie.at(0), " ");
            if (czesci.size() < 2) return false;
            z.metoda = czesci[0];
            auto q = czesci[1].find('?');
            z.sciezka = czesci[1].substr(0, q);
            z.zapytanie = q == std::string::npos ? std::string() : czesci[1].substr(q + 1);
            for (std::size_t i = 1; i < linie.size(); ++i) {
                auto d = linie[i].find(':');
                if (d == std::string::npos) continue;
                z.naglowki.emplace_back(tekst::lower_ascii(linie[i].substr(0, d)),
                                        tekst::strip(linie[i].substr(d + 1)));
            }
            if (auto cl = z.naglowek("content-length"); !cl.empty()) dlugosc = std::stoul(cl);
            // A client that sent this header may hold its body back until it gets the interim
            // answer, and the loop would wait for bytes that do not come.
            if (!kontynuacja_wyslana &&
                tekst::lower_ascii(z.naglowek("expect")) == "100-continue") {
                wyslij(g, "HTTP/1.1 100 Continue\r\n\r\n");
                kontynuacja_wyslana = true;
            }
        }
    }
    z.cialo = s.substr(koniec + 4, dlugosc);
    z.surowe = s.substr(0, koniec + 4 + dlugosc);
    return true;
}

double monotoniczny() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Compares exactly, and czytaj stores names in lower case, so nazwa must be lower case too. The
// first match wins; an absent header gives "".
std::string ZadanieHttp::naglowek(std::string_view nazwa) const {
    for (const auto& [n, w] : naglowki)
        if (n == nazwa) return w;
    return {};
}

std::map<std::string, std::string> ZadanieHttp::pola() const { return formularz(zapytanie); }
std::map<std::string, std::string> ZadanieHttp::pola_ciala() const { return formularz(cialo); }

json ZadanieHttp::json_ciala() const { return tekst::loads(cialo).value_or(json()); }

OdpowiedzHttp OdpowiedzHttp::json_(const json& dane, int status) {
    OdpowiedzHttp o;
    o.status = status;
    o.naglowki.emplace_back("Content-Type", "application/json");
    o.cialo = tekst::dumps(dane);
    return o;
}

OdpowiedzHttp OdpowiedzHttp::surowa(std::string bajty) {
    OdpowiedzHttp o;
    o.surowe = std::move(bajty);
    return o;
}

// port is read and written: with 0 the system picks a free port, and getsockname puts the real
// number back for the caller.
int gniazdo_nasluchu(int& port, int kolejka) {
    int g = ::socket(AF_INET, SOCK_STREAM, 0);
    int jeden = 1;
    ::setsockopt(g, SOL_SOCKET, SO_REUSEADDR, &jeden, sizeof jeden);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(g, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(g, kolejka) != 0) {
        ::close(g);
        throw std::runtime_error("fake server could not listen");
    }
    socklen_t d = sizeof a;
    ::getsockname(g, reinterpret_cast<sockaddr*>(&a), &d);
    port = ntohs(a.sin_port);
    return g;
}

FakeHttp::FakeHttp(int port, Skrypt skrypt)
    : port_(port), skrypt_(std::move(skrypt)), zegar_(monotoniczny) {
    // Sets port_ to the bound port and already listens, so adres is usable once the constructor
    // returns, and early clients wait in the backlog.
    gniazdo_ = gniazdo_nasluchu(port_);
    nasluch_ = std::thread([this] { petla(); });
}

// The order matters: shutdown wakes the blocked accept, and joining nasluch_ first means no thread
// is added to watki_ afterwards. The list is swapped out so that the joins run without blokada_,
// which obsluz still needs to finish.
FakeHttp::~FakeHttp() {
    koniec_ = true;
    ::shutdown(gniazdo_, SHUT_RDWR);
    ::close(gniazdo_);
    nasluch_.join();
    std::vector<std::thread> watki;
    {
        std::lock_guard<std::mutex> l(blokada_);
        watki.swap(watki_);
    }
    for (auto& w : watki) w.join();
}

void FakeHttp::ustaw(Skrypt skrypt) {
    std::lock_guard<std::mutex> l(blokada_);
    skrypt_ = std::move(skrypt);
}

void FakeHttp::kolejka(std::vector<OdpowiedzHttp> odpowiedzi) {
    // Shared pointers, because obsluz copies the script for each request and all copies must draw
    // from one queue.
    auto lista = std::make_shared<std::deque<OdpowiedzHttp>>(odpowiedzi.begin(), odpowiedzi.end());
    auto blokada = std::make_shared<std::mutex>();
    ustaw([lista, blokada](const ZadanieHttp&) {
        std::lock_guard<std::mutex> l(*blokada);
        if (lista->empty()) return OdpowiedzHttp{404, {}, ""};
        OdpowiedzHttp o = lista->front();
        // The last answer stays and repeats: {A, B} gives A, B, B and so on. An empty list gives
        // 404.
        if (lista->size() > 1) lista->pop_front();
        return o;
    });
}

// obsluz calls the clock while holding blokada_, so it must not call back into methods that take
// that lock, such as ile.
void FakeHttp::ustaw_zegar(std::function<double()> zegar) {
    std::lock_guard<std::mutex> l(blokada_);
    zegar_ = std::move(zegar);
}

std::string FakeHttp::adres() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<ZadanieHttp> FakeHttp::zadania() const {
    std::lock_guard<std::mutex> l(blokada_);
    return zadania_;
}

std::size_t FakeHttp::ile() const {
    std::lock_guard<std::mutex> l(blokada_);
    return zadania_.size();
}

void FakeHttp::petla() {
    while (!koniec_) {
        int g = ::accept(gniazdo_, nullptr, nullptr);
        if (g < 0) return;
        ++polaczenia_;
        std::lock_guard<std::mutex> l(blokada_);
        watki_.emplace_back([this, g] {
            obsluz(g);
            ::close(g);
        });
    }
}

void FakeHttp::obsluz(int g) {
    ZadanieHttp z;
    if (!czytaj(g, z)) return;
    int teraz = ++naraz_;
    // Raises the maximum without a lock. A failed exchange reloads m: with teraz 3 and 2 stored it
    // writes 3, but if another thread stored 4 meanwhile, the loop ends.
    for (int m = najwiecej_; teraz > m && !najwiecej_.compare_exchange_weak(m, teraz);) {
    }
    Skrypt skrypt;
    {
        // Time and record are taken under one lock, so records stand in the order their times were
        // read. This happens before the answer, so a client that has its reply finds its request
        // in zadania.
        std::lock_guard<std::mutex> l(blokada_);
        z.czas = zegar_();
        zadania_.push_back(z);
        skrypt = skrypt_;
    }
    OdpowiedzHttp o = skrypt ? skrypt(z) : OdpowiedzHttp{404, {}, ""};
    odpowiedz(g, o);
    --naraz_;
}

void FakeHttp::odpowiedz(int g, const OdpowiedzHttp& o) {
    if (o.zwloka_s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(o.zwloka_s));
    // Sends nothing; the connection thread closes the socket after obsluz returns. Being checked
    // after the delay, a break can come late too, and it wins over surowe and zawies.
    if (o.zerwij) return;
    if (o.surowe) {
        wyslij(g, *o.surowe);
        return;
    }
    if (o.zawies) {
        // Until the client gives up (the peer closes) or the server stops.
        pollfd p{g, POLLIN, 0};
        char b[256];
        while (!koniec_) {
            // The 20 ms limit lets the loop notice koniec_; a plain blocking recv could hold up
            // the destructor's join. Further bytes from the client are read and dropped.
            if (::poll(&p, 1, 20) > 0 && ::recv(g, b, sizeof b, 0) <= 0) return;
        }
        return;
    }
    std::string s = "HTTP/1.1 " + std::to_string(o.status) + " " + opis_statusu(o.status) + "\r\n";
    for (const auto& [k, v] : o.naglowki) s += k + ": " + v + "\r\n";
    s += "Content-Length: " + std::to_string(o.cialo.size()) + "\r\nConnection: close\r\n\r\n" +
         o.cialo;
    wyslij(g, s);
}

}  // namespace pelta::testy
