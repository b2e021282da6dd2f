#include "pelta/siec.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>

#include "pelta/pelta.hpp"
#include "pelta/tekst.hpp"

namespace pelta::siec {

std::string Odpowiedz::naglowek(std::string_view nazwa) const {
    for (const auto& [n, w] : naglowki)
        if (n == nazwa) return w;
    return {};
}

HTTPError::HTTPError(Odpowiedz o)
    : OSError("HTTP Error " + std::to_string(o.status)), odpowiedz_(std::move(o)) {}

std::string HTTPError::naglowek(std::string_view nazwa) const {
    return odpowiedz_.naglowek(tekst::lower_ascii(nazwa));
}

bool host_petli_zwrotnej(std::string_view host) {
    std::string h = tekst::lower_ascii(host);
    if (h == "localhost" || h == "[::1]") return true;
    in_addr v4{};
    return inet_pton(AF_INET, h.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

bool adres_petli_zwrotnej(const sockaddr* a, socklen_t dlugosc) {
    if (a->sa_family == AF_INET && dlugosc >= sizeof(sockaddr_in))
        return (ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) >> 24) == 127;
    if (a->sa_family == AF_INET6 && dlugosc >= sizeof(sockaddr_in6))
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr);
    return false;
}

namespace {
std::atomic<bool> _petla_dozwolona{false};
}  // namespace

bool http_na_petli_dozwolony(std::string_view host) {
    return _petla_dozwolona.load() && host_petli_zwrotnej(host);
}
void _zezwol_petli_zwrotnej(bool tak) noexcept { _petla_dozwolona.store(tak); }

namespace {

// The waits for data are real waits on the socket, measured as libcurl measures its own
// time-outs, whatever clock the rest of the program reads.
using Zegar = std::chrono::steady_clock;

// State the callbacks of one transfer share with wykonaj().
struct Transfer {
    const Zadanie* zadanie = nullptr;
    Odpowiedz* odpowiedz = nullptr;
    bool za_duza = false;
    bool uciete = false;
    bool odmowa_adresu = false;
    int blad_polaczenia = 0;  // errno of our own connect
    // The current wait for data: since when nothing moved, and whether it ran out.
    Zegar::time_point ruch = Zegar::now();
    curl_off_t pobrane = 0, wyslane = 0;
    curl_socket_t gniazdo = CURL_SOCKET_BAD;  // the connection our callback opened
    std::uint64_t odebrane = 0;               // bytes the kernel received on it
    bool przestoj = false;
};

// Bytes moved: the wait for data starts again.
void _ruch(Transfer& t) { t.ruch = Zegar::now(); }

void _globalnie() {
    static std::once_flag raz;
    std::call_once(raz, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw BladSieci("libcurl could not be initialised");
    });
}

// The address as it may appear in an error text: scheme, host, port and path, without user
// part, query or fragment (those may carry keys).
std::string _adres_do_bledu(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return "<adres>";
    auto czesc = [&](CURLUPart p) {
        char* w = nullptr;
        std::string s;
        if (curl_url_get(u.get(), p, &w, 0) == CURLUE_OK && w) s = w;
        curl_free(w);
        return s;
    };
    std::string s = czesc(CURLUPART_SCHEME) + "://" + czesc(CURLUPART_HOST);
    if (std::string port = czesc(CURLUPART_PORT); !port.empty()) s += ":" + port;
    return s + czesc(CURLUPART_PATH);
}

// libcurl's own wording may quote parts of the address; keep the query out of it.
std::string _bez_zapytania(std::string tekst, const std::string& url) {
    auto q = url.find_first_of("?#");
    if (q == std::string::npos) return tekst;
    std::string ogon = url.substr(q + 1);
    if (!ogon.empty()) tekst = tekst::zamien(tekst, ogon, "...");
    return tekst;
}

size_t _cialo(char* dane, size_t rozmiar, size_t n, void* ctx) {
    auto* t = static_cast<Transfer*>(ctx);
    _ruch(*t);
    size_t ile = rozmiar * n;
    std::string& cel = t->odpowiedz->cialo;
    if (cel.size() + ile > t->zadanie->maks_bajtow) {
        if (t->zadanie->utnij) {
            cel.append(dane, t->zadanie->maks_bajtow - cel.size());
            t->uciete = true;
        } else {
            t->za_duza = true;
        }
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    cel.append(dane, ile);
    return ile;
}

size_t _naglowek(char* dane, size_t rozmiar, size_t n, void* ctx) {
    auto* t = static_cast<Transfer*>(ctx);
    _ruch(*t);
    size_t ile = rozmiar * n;
    std::string_view linia(dane, ile);
    while (!linia.empty() && (linia.back() == '\n' || linia.back() == '\r')) linia.remove_suffix(1);
    auto& naglowki = t->odpowiedz->naglowki;
    // A status line starts a new header block (after "100 Continue", for example).
    if (linia.substr(0, 5) == "HTTP/") {
        naglowki.clear();
        return ile;
    }
    auto dwukropek = linia.find(':');
    if (dwukropek == std::string_view::npos) return ile;
    std::string nazwa = tekst::lower_ascii(linia.substr(0, dwukropek));
    std::string_view wartosc = linia.substr(dwukropek + 1);
    while (!wartosc.empty() && (wartosc.front() == ' ' || wartosc.front() == '\t'))
        wartosc.remove_prefix(1);
    while (!wartosc.empty() && (wartosc.back() == ' ' || wartosc.back() == '\t'))
        wartosc.remove_suffix(1);
    naglowki.emplace_back(std::move(nazwa), std::string(wartosc));
    return ile;
}

// The peer's numeric address and port.
std::pair<std::string, int> _adres_peera(int g) {
    sockaddr_storage a{};
    socklen_t dl = sizeof a;
    if (getpeername(g, reinterpret_cast<sockaddr*>(&a), &dl) != 0) return {"", 0};
    char bufor[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
        inet_ntop(AF_INET, &v4->sin_addr, bufor, sizeof bufor);
        return {bufor, ntohs(v4->sin_port)};
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &v6->sin6_addr, bufor, sizeof bufor);
    return {bufor, ntohs(v6->sin6_port)};
}

// Connects the socket here, so the peer is checked before libcurl sends anything on it.
curl_socket_t _polacz_i_sprawdz(Transfer& t, const sockaddr_storage& cel, socklen_t dl, int typ,
                                int protokol) {
    const Zadanie& z = *t.zadanie;
    int g = ::socket(cel.ss_family, typ | SOCK_CLOEXEC | SOCK_NONBLOCK, protokol);
    if (g < 0) {
        t.blad_polaczenia = errno;
        return CURL_SOCKET_BAD;
    }
    double czas = z.czas_czekania_s > 0 ? z.czas_czekania_s : z.czas_s;
    int ms =
        std::isfinite(czas) ? static_cast<int>(std::ceil(std::min(czas, 3600.0) * 1000.0)) : 30000;
    int blad = 0;
    if (::connect(g, reinterpret_cast<const sockaddr*>(&cel), dl) != 0) {
        blad = errno;
        if (blad == EINPROGRESS) {
            pollfd p{g, POLLOUT, 0};
            int r;
            do r = ::poll(&p, 1, ms);
            while (r < 0 && errno == EINTR);
            if (r == 0) {
                blad = ETIMEDOUT;
            } else {
                socklen_t d = sizeof blad;
                if (r < 0 || getsockopt(g, SOL_SOCKET, SO_ERROR, &blad, &d) != 0) blad = errno;
            }
        }
    }
    if (blad != 0) {
        t.blad_polaczenia = blad;
        ::close(g);
        return CURL_SOCKET_BAD;
    }
    auto [ip, port] = _adres_peera(g);
    bool wolno = false;
    try {
        wolno = !ip.empty() && z.po_polaczeniu(ip, port);
    } catch (...) {
        wolno = false;
    }
    if (!wolno) {
        t.odmowa_adresu = true;
        ::close(g);
        return CURL_SOCKET_BAD;
    }
    return g;
}

int _juz_polaczone(void*, curl_socket_t, curlsocktype) { return CURL_SOCKOPT_ALREADY_CONNECTED; }

curl_socket_t _otworz_gniazdo(void* ctx, curlsocktype, struct curl_sockaddr* adres) {
    auto* t = static_cast<Transfer*>(ctx);
    bool wolno = false;
    try {
        wolno = t->zadanie->adres_dozwolony(&adres->addr, adres->addrlen);
    } catch (...) {
        wolno = false;
    }
    if (!wolno) {
        t->odmowa_adresu = true;
        return CURL_SOCKET_BAD;
    }
    if (!t->zadanie->po_polaczeniu)
        return t->gniazdo =
                   ::socket(adres->family, adres->socktype | SOCK_CLOEXEC, adres->protocol);
    sockaddr_storage cel{};
    socklen_t dl = std::min<socklen_t>(adres->addrlen, sizeof cel);
    std::memcpy(&cel, &adres->addr, dl);
    if (t->zadanie->_dokad) t->zadanie->_dokad(cel, dl);
    return t->gniazdo = _polacz_i_sprawdz(*t, cel, dl, adres->socktype, adres->protocol);
}

// Closes as libcurl would; the wait measure then no longer reads that descriptor.
int _zamknij_gniazdo(void* ctx, curl_socket_t g) {
    auto* t = static_cast<Transfer*>(ctx);
    if (t->gniazdo == g) t->gniazdo = CURL_SOCKET_BAD;
    return ::close(g);
}

// The connection stands (TLS included): the wait for the answer starts now.
int _polaczono(void* ctx, char*, char*, int, int) {
    _ruch(*static_cast<Transfer*>(ctx));
    return CURL_PREREQFUNC_OK;
}

// Bytes received on the transfer's connection as the kernel counts them, 0 when unknown: libcurl
// hands the head on line by line and TLS data record by record, so a byte shows here first.
std::uint64_t _odebrane(curl_socket_t g) {
    if (g == CURL_SOCKET_BAD) return 0;
    tcp_info i{};
    socklen_t dl = sizeof i;
    if (getsockopt(g, IPPROTO_TCP, TCP_INFO, &i, &dl) != 0 ||
        dl < offsetof(tcp_info, tcpi_bytes_received) + sizeof i.tcpi_bytes_received)
        return 0;
    return i.tcpi_bytes_received;
}

// Called by libcurl at least once a second: ends the transfer when no byte went either way for
// longer than the wait allows.
int _postep(void* ctx, curl_off_t, curl_off_t pobrane, curl_off_t, curl_off_t wyslane) {
    auto* t = static_cast<Transfer*>(ctx);
    if (pobrane != t->pobrane || wyslane != t->wyslane) {
        t->pobrane = pobrane;
        t->wyslane = wyslane;
        _ruch(*t);
        return 0;
    }
    if (std::uint64_t n = _odebrane(t->gniazdo); n != t->odebrane) {
        t->odebrane = n;
        _ruch(*t);
        return 0;
    }
    std::chrono::duration<double> cisza = Zegar::now() - t->ruch;
    if (cisza.count() <= std::min(t->zadanie->czas_czekania_s, 3600.0)) return 0;
    t->przestoj = true;
    return 1;
}

struct ListaNaglowkow {
    curl_slist* lista = nullptr;
    ~ListaNaglowkow() { curl_slist_free_all(lista); }
    void dodaj(const std::string& linia) {
        curl_slist* nowa = curl_slist_append(lista, linia.c_str());
        if (!nowa) throw BladSieci("out of memory for request headers");
        lista = nowa;
    }
};

template <typename T>
void _opcja(CURL* h, CURLoption o, T wartosc) {
    CURLcode kod = curl_easy_setopt(h, o, wartosc);
    if (kod != CURLE_OK)
        throw BladSieci(std::string("libcurl option refused: ") + curl_easy_strerror(kod));
}

// Every option of every handle is set here, so the TLS configuration, the redirect rule, the
// time-out and the size cap cannot differ between callers.
void _ustaw(CURL* h, const Zadanie& z, Transfer& t, ListaNaglowkow& naglowki,
            ListaNaglowkow& przypiete, char* bufor_bledu) {
    _opcja(h, CURLOPT_ERRORBUFFER, bufor_bledu);
    _opcja(h, CURLOPT_URL, z.url.c_str());
    _opcja(h, CURLOPT_PROTOCOLS_STR, "http,https");
    _opcja(h, CURLOPT_NOSIGNAL, 1L);
    _opcja(h, CURLOPT_FOLLOWLOCATION, 0L);
    double ms = std::isfinite(z.czas_s) ? std::ceil(z.czas_s * 1000.0) : 30000.0;
    _opcja(h, CURLOPT_TIMEOUT_MS, static_cast<long>(ms < 1.0 ? 1.0 : ms));
    if (!z.utnij) _opcja(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(z.maks_bajtow));
    if (z.czas_czekania_s > 0 && std::isfinite(z.czas_czekania_s)) {
        double czekanie = std::min(z.czas_czekania_s, 3600.0);
        _opcja(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::ceil(czekanie * 1000.0)));
        // Each single wait, not an average speed: a slow peer that keeps sending is read.
        _opcja(h, CURLOPT_PREREQFUNCTION, &_polaczono);
        _opcja(h, CURLOPT_PREREQDATA, static_cast<void*>(&t));
        _opcja(h, CURLOPT_XFERINFOFUNCTION, &_postep);
        _opcja(h, CURLOPT_XFERINFODATA, static_cast<void*>(&t));
        _opcja(h, CURLOPT_NOPROGRESS, 0L);
    }

    // TLS: the shipped bundle alone when present, else the system store; always verified.
    _opcja(h, CURLOPT_SSL_VERIFYPEER, 1L);
    _opcja(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (std::optional<std::filesystem::path> pakiet = PAKIET_CA()) {
        _opcja(h, CURLOPT_CAINFO, pakiet->c_str());
        _opcja(h, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    _opcja(h, CURLOPT_CA_CACHE_TIMEOUT, 3600L);

    if (z.gzip) _opcja(h, CURLOPT_ACCEPT_ENCODING, "");

    if (z.metoda == "GET") {
        _opcja(h, CURLOPT_HTTPGET, 1L);
    } else if (z.metoda == "HEAD") {
        _opcja(h, CURLOPT_NOBODY, 1L);
    } else {
        if (z.metoda != "POST") _opcja(h, CURLOPT_CUSTOMREQUEST, z.metoda.c_str());
        _opcja(h, CURLOPT_POST, 1L);
        _opcja(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(z.cialo.size()));
        _opcja(h, CURLOPT_POSTFIELDS, z.cialo.data());
    }

    bool ma_expect = false;
    for (const auto& [n, w] : z.naglowki) {
        if (n.find_first_of("\r\n:") != std::string::npos ||
            w.find_first_of("\r\n") != std::string::npos)
            throw BladSieci("request header with a line break or colon in its name");
        if (tekst::lower_ascii(n) == "expect") ma_expect = true;
        naglowki.dodaj(w.empty() ? n + ";" : n + ": " + w);
    }
    if (!ma_expect) naglowki.dodaj("Expect:");  // no 1 s wait for "100 Continue"
    _opcja(h, CURLOPT_HTTPHEADER, naglowki.lista);

    _opcja(h, CURLOPT_WRITEFUNCTION, &_cialo);
    _opcja(h, CURLOPT_WRITEDATA, static_cast<void*>(&t));
    _opcja(h, CURLOPT_HEADERFUNCTION, &_naglowek);
    _opcja(h, CURLOPT_HEADERDATA, static_cast<void*>(&t));

    if (z.adres_dozwolony) {
        // Only a proxy the caller chose: the checks then see the proxy's address.
        _opcja(h, CURLOPT_PROXY, z.proxy.c_str());
        _opcja(h, CURLOPT_OPENSOCKETFUNCTION, &_otworz_gniazdo);
        _opcja(h, CURLOPT_OPENSOCKETDATA, static_cast<void*>(&t));
        _opcja(h, CURLOPT_CLOSESOCKETFUNCTION, &_zamknij_gniazdo);
        _opcja(h, CURLOPT_CLOSESOCKETDATA, static_cast<void*>(&t));
        if (z.po_polaczeniu) _opcja(h, CURLOPT_SOCKOPTFUNCTION, &_juz_polaczone);
        _opcja(h, CURLOPT_FORBID_REUSE, 1L);
        _opcja(h, CURLOPT_FRESH_CONNECT, 1L);
    }
    if (!z.przypiete.empty()) {
        for (const auto& p : z.przypiete) przypiete.dodaj(p);
        _opcja(h, CURLOPT_RESOLVE, przypiete.lista);
    }
}

// Throws the failure kind of a transfer that ended with kod.
[[noreturn]] void _zglos(CURLcode kod, const Transfer& t, const Zadanie& z,
                         const char* bufor_bledu) {
    const std::string adres = _adres_do_bledu(z.url);
    std::string opis = bufor_bledu[0] ? bufor_bledu : curl_easy_strerror(kod);
    opis = _bez_zapytania(adres + ": " + opis, z.url);
    if (kod == CURLE_OPERATION_TIMEDOUT) throw BladCzasu(opis);
    if (t.przestoj) throw BladCzasu(adres + ": no data within the wait time-out");
    if (t.za_duza || kod == CURLE_FILESIZE_EXCEEDED)
        throw BladSieci(adres + ": answer larger than " + std::to_string(z.maks_bajtow) + " bytes");
    if (t.odmowa_adresu) throw BladAdresu(adres + ": address not allowed");
    if (t.blad_polaczenia == ETIMEDOUT) throw BladCzasu(adres + ": connect timed out");
    if (t.blad_polaczenia == ECONNREFUSED) throw BladOdmowy(adres + ": connection refused");
    switch (kod) {
        case CURLE_COULDNT_CONNECT:
            if (t.blad_polaczenia == 0 && tekst::zawiera(opis, "refused")) throw BladOdmowy(opis);
            throw BladPolaczenia(opis);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            throw BladNazwy(opis);
        case CURLE_PEER_FAILED_VERIFICATION:
            throw BladCertyfikatu(opis);
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
            throw BladTls(opis);
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            throw BladZerwania(opis);
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL:
            throw BladOdpowiedzi(opis);
        default:
            throw BladSieci(opis);
    }
}

}  // namespace

Odpowiedz wykonaj(const Zadanie& z) {
    _globalnie();
    // Made before the handle, so they outlive it: libcurl may close a socket in its clean-up.
    Odpowiedz o;
    Transfer t;
    t.zadanie = &z;
    t.odpowiedz = &o;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), &curl_easy_cleanup);
    if (!h) throw BladSieci("libcurl could not make a handle");

    ListaNaglowkow naglowki, przypiete;
    char bufor_bledu[CURL_ERROR_SIZE] = {};
    _ustaw(h.get(), z, t, naglowki, przypiete, bufor_bledu);

    CURLcode kod = curl_easy_perform(h.get());
    if (kod != CURLE_OK && !(t.uciete && kod == CURLE_WRITE_ERROR)) _zglos(kod, t, z, bufor_bledu);

    long status = 0;
    if (curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        throw BladSieci(_adres_do_bledu(z.url) + ": no status");
    o.status = status;
    o.uciete = t.uciete;
    char* efektywny = nullptr;
    if (curl_easy_getinfo(h.get(), CURLINFO_EFFECTIVE_URL, &efektywny) == CURLE_OK && efektywny)
        o.url = efektywny;
    else
        o.url = z.url;
    return o;
}

}  // namespace pelta::siec
