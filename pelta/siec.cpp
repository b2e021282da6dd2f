#include "pelta/siec.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cmath>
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

// State the callbacks of one transfer share with wykonaj().
struct Transfer {
    const Zadanie* zadanie = nullptr;
    Odpowiedz* odpowiedz = nullptr;
    bool za_duza = false;
    bool odmowa_adresu = false;
};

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
    size_t ile = rozmiar * n;
    std::string& cel = t->odpowiedz->cialo;
    if (cel.size() + ile > t->zadanie->maks_bajtow) {
        t->za_duza = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    cel.append(dane, ile);
    return ile;
}

size_t _naglowek(char* dane, size_t rozmiar, size_t n, void* ctx) {
    auto* t = static_cast<Transfer*>(ctx);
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
    return ::socket(adres->family, adres->socktype | SOCK_CLOEXEC, adres->protocol);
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
void _ustaw(CURL* h, const Zadanie& z, Transfer& t, ListaNaglowkow& naglowki, char* bufor_bledu) {
    _opcja(h, CURLOPT_ERRORBUFFER, bufor_bledu);
    _opcja(h, CURLOPT_URL, z.url.c_str());
    _opcja(h, CURLOPT_PROTOCOLS_STR, "http,https");
    _opcja(h, CURLOPT_NOSIGNAL, 1L);
    _opcja(h, CURLOPT_FOLLOWLOCATION, 0L);
    double ms = std::isfinite(z.czas_s) ? std::ceil(z.czas_s * 1000.0) : 30000.0;
    _opcja(h, CURLOPT_TIMEOUT_MS, static_cast<long>(ms < 1.0 ? 1.0 : ms));
    _opcja(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(z.maks_bajtow));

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
        // Through a proxy the checked address would be the proxy's, not the peer's.
        _opcja(h, CURLOPT_PROXY, "");
        _opcja(h, CURLOPT_OPENSOCKETFUNCTION, &_otworz_gniazdo);
        _opcja(h, CURLOPT_OPENSOCKETDATA, static_cast<void*>(&t));
    }
}

}  // namespace

Odpowiedz wykonaj(const Zadanie& z) {
    _globalnie();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), &curl_easy_cleanup);
    if (!h) throw BladSieci("libcurl could not make a handle");

    Odpowiedz o;
    Transfer t;
    t.zadanie = &z;
    t.odpowiedz = &o;
    ListaNaglowkow naglowki;
    char bufor_bledu[CURL_ERROR_SIZE] = {};
    _ustaw(h.get(), z, t, naglowki, bufor_bledu);

    CURLcode kod = curl_easy_perform(h.get());
    const std::string adres = _adres_do_bledu(z.url);
    if (kod != CURLE_OK) {
        std::string opis = bufor_bledu[0] ? bufor_bledu : curl_easy_strerror(kod);
        opis = _bez_zapytania(adres + ": " + opis, z.url);
        if (kod == CURLE_OPERATION_TIMEDOUT) throw BladCzasu(opis);
        if (t.za_duza || kod == CURLE_FILESIZE_EXCEEDED)
            throw BladSieci(adres + ": answer larger than " + std::to_string(z.maks_bajtow) +
                            " bytes");
        if (t.odmowa_adresu) throw BladSieci(adres + ": address not allowed");
        throw BladSieci(opis);
    }

    long status = 0;
    if (curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        throw BladSieci(adres + ": no status");
    o.status = status;
    char* efektywny = nullptr;
    if (curl_easy_getinfo(h.get(), CURLINFO_EFFECTIVE_URL, &efektywny) == CURLE_OK && efektywny)
        o.url = efektywny;
    else
        o.url = z.url;
    return o;
}

}  // namespace pelta::siec
