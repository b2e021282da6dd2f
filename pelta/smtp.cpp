#include "pelta/smtp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/sockios.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "pelta/pelta.hpp"
#include "pelta/tekst.hpp"

namespace pelta::smtp {

namespace fs = std::filesystem;

namespace {

std::mutex _seam_blokada;  // _pakiet_testowy
std::optional<fs::path> _pakiet_testowy;
std::atomic<int> _port_tls{PORT_TLS};
std::atomic<double> _czas_kroku{CZAS_KROKU_S};
std::atomic<double> _czas_konca{CZAS_KONCA_S};

constexpr std::size_t MAKS_LINII = 4096;
constexpr int MAKS_LINII_ODPOWIEDZI = 200;

// Socket waits measure real time: they bound how long the peer may keep us waiting.
using Zegar = std::chrono::steady_clock;

Zegar::time_point _termin(double s = _czas_kroku.load()) {
    return Zegar::now() +
           std::chrono::duration_cast<Zegar::duration>(std::chrono::duration<double>(s));
}

// A deadline that stands for "one step from the start of each wait": what bounds the upload of
// the data, which may take longer than a step as long as the peer keeps reading.
constexpr Zegar::time_point KAZDE_CZEKANIE = Zegar::time_point::max();

int _pozostalo_ms(Zegar::time_point termin) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(termin - Zegar::now()).count();
    return ms < 0 ? 0 : static_cast<int>(ms > 2000000000 ? 2000000000 : ms);
}

// True when fd became ready for the events before the deadline.
bool _czekaj(int fd, short zdarzenia, Zegar::time_point termin) {
    if (termin == KAZDE_CZEKANIE) termin = _termin();
    while (true) {
        pollfd p{fd, zdarzenia, 0};
        int r = ::poll(&p, 1, _pozostalo_ms(termin));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return true;  // the following call reports the error
    }
}

// Bytes written to fd that the peer has not acknowledged yet; -1 where the system cannot say.
long _niepotwierdzone(int fd) {
#ifdef SIOCOUTQ
    int n = 0;
    if (::ioctl(fd, SIOCOUTQ, &n) == 0) return n;
#endif
    return -1;
}

// Waits until fd takes more bytes. A step that passes without room ends the wait unless the
// peer acknowledged some of the queue meanwhile: the system frees room in large pieces, so a
// peer that reads steadily may leave the socket full for longer than a step. Once a peer that
// stopped reading has let both sides' buffers fill, the next step ends the wait; without the
// queue's size one step bounds it.
bool _czekaj_na_miejsce(int fd) {
    long przed = _niepotwierdzone(fd);
    while (!_czekaj(fd, POLLOUT, _termin())) {
        const long teraz = _niepotwierdzone(fd);
        if (przed < 0 || teraz < 0 || teraz >= przed) return false;
        przed = teraz;
    }
    return true;
}

std::string _rodzaj_errno(int e) {
    switch (e) {
        case ECONNREFUSED:
            return "ConnectionRefusedError";
        case ETIMEDOUT:
            return "TimeoutError";
        case ECONNRESET:
            return "ConnectionResetError";
        default:
            return "OSError";
    }
}

int _polacz_tcp(const std::string& host, int port) {
    addrinfo wskazowki{};
    wskazowki.ai_family = AF_UNSPEC;
    wskazowki.ai_socktype = SOCK_STREAM;
    addrinfo* lista = nullptr;
    std::string usluga = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), usluga.c_str(), &wskazowki, &lista);
    if (rc != 0 || !lista) throw BladPolaczenia("name lookup failed", "gaierror");
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> straz(lista, &::freeaddrinfo);
    std::string rodzaj = "OSError";
    for (addrinfo* a = lista; a; a = a->ai_next) {
        int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            if (!_czekaj(fd, POLLOUT, _termin())) {
                ::close(fd);
                rodzaj = "TimeoutError";
                continue;
            }
            int blad = 0;
            socklen_t dl = sizeof blad;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &blad, &dl);
            r = blad == 0 ? 0 : -1;
            errno = blad;
        }
        if (r == 0) return fd;
        rodzaj = _rodzaj_errno(errno);
        ::close(fd);
    }
    throw BladPolaczenia("connect failed", rodzaj);
}

// The context of one connection under the trust rule: the test bundle, else the program's
// bundle alone, else the system store; the chain is always verified.
SSL_CTX* _kontekst() {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) throw BladPolaczenia("TLS context could not be made", "SSLError");
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    std::optional<fs::path> pakiet;
    {
        std::lock_guard l(_seam_blokada);
        pakiet = _pakiet_testowy;
    }
    if (!pakiet) pakiet = PAKIET_CA();
    int ok = pakiet ? SSL_CTX_load_verify_locations(ctx, pakiet->c_str(), nullptr)
                    : SSL_CTX_set_default_verify_paths(ctx);
    if (ok != 1) {
        SSL_CTX_free(ctx);
        throw BladPolaczenia("CA bundle could not be read", "SSLError");
    }
    return ctx;
}

}  // namespace

std::optional<Odpowiedz> czytaj_odpowiedz(std::string& bufor, Etap etap) {
    auto zla = [etap] { return BladSmtp(etap, 0, "SMTPResponseException", "malformed reply"); };
    Odpowiedz o;
    std::size_t poczatek = 0;
    while (true) {
        std::size_t lf = bufor.find('\n', poczatek);
        if (lf == std::string::npos) {
            if (bufor.size() - poczatek > MAKS_LINII) throw zla();
            return std::nullopt;
        }
        std::string_view linia(bufor.data() + poczatek, lf - poczatek);
        if (!linia.empty() && linia.back() == '\r') linia.remove_suffix(1);
        auto cyfra = [&](std::size_t i) { return linia[i] >= '0' && linia[i] <= '9'; };
        if (linia.size() < 3 || linia.size() > MAKS_LINII || !cyfra(0) || !cyfra(1) || !cyfra(2) ||
            (linia.size() > 3 && linia[3] != '-' && linia[3] != ' '))
            throw zla();
        int kod = (linia[0] - '0') * 100 + (linia[1] - '0') * 10 + (linia[2] - '0');
        if (o.kod != 0 && kod != o.kod) throw zla();
        o.kod = kod;
        o.linie.emplace_back(linia.size() > 4 ? linia.substr(4) : std::string_view());
        poczatek = lf + 1;
        if (linia.size() == 3 || linia[3] == ' ') {
            bufor.erase(0, poczatek);
            return o;
        }
        if (static_cast<int>(o.linie.size()) >= MAKS_LINII_ODPOWIEDZI) throw zla();
    }
}

bool adres_poprawny(std::string_view adres) noexcept {
    if (adres.empty()) return false;
    for (unsigned char c : adres)
        if (c <= 0x20 || c >= 0x7f || c == '<' || c == '>' || c == ',') return false;
    return true;
}

// Socket I/O goes through memory BIOs: TLS never writes to the socket itself, so every wait is
// our poll with its deadline and no write can raise SIGPIPE.
struct Polaczenie::Stan {
    std::string host;
    int fd = -1;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    BIO* we = nullptr;  // bytes from the peer, owned by ssl
    BIO* wy = nullptr;  // bytes for the peer, owned by ssl
    std::string bufor;  // received plain text the reply reader has not taken
    std::vector<std::string> rozszerzenia;
    Etap etap = Etap::polaczenie;
    bool zakonczone = false;
    bool zerwane = false;  // timed out or closed: a QUIT could not be delivered

    ~Stan() { zwolnij(); }

    void zwolnij() noexcept {
        if (ssl) SSL_free(ssl);
        if (ctx) SSL_CTX_free(ctx);
        if (fd >= 0) ::close(fd);
        ssl = nullptr;
        ctx = nullptr;
        fd = -1;
    }

    [[noreturn]] void przerwane(bool czas) {
        zerwane = true;
        throw BladSmtp(etap, 0, czas ? "TimeoutError" : "SMTPServerDisconnected",
                       czas ? "no answer in time" : "connection closed");
    }

    void wyslij_surowe(const char* p, std::size_t n, Zegar::time_point termin) {
        while (n > 0) {
            ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
            if (w > 0) {
                p += w;
                n -= static_cast<std::size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR) continue;
            if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const bool gotowe = termin == KAZDE_CZEKANIE ? _czekaj_na_miejsce(fd)
                                                             : _czekaj(fd, POLLOUT, termin);
                if (!gotowe) przerwane(true);
                continue;
            }
            przerwane(false);
        }
    }

    // Bytes from the socket; 0 when the peer closed.
    std::size_t odbierz_surowe(char* p, std::size_t n, Zegar::time_point termin) {
        while (true) {
            ssize_t r = ::recv(fd, p, n, 0);
            if (r >= 0) return static_cast<std::size_t>(r);
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!_czekaj(fd, POLLIN, termin)) przerwane(true);
                continue;
            }
            return 0;
        }
    }

    void oproznij(Zegar::time_point termin) {
        char b[16384];
        while (BIO_ctrl_pending(wy) > 0) {
            int n = BIO_read(wy, b, sizeof b);
            if (n <= 0) break;
            wyslij_surowe(b, static_cast<std::size_t>(n), termin);
        }
    }

    // Feeds the TLS engine from the socket; false when the peer closed.
    bool dokarm(Zegar::time_point termin) {
        char b[16384];
        std::size_t n = odbierz_surowe(b, sizeof b, termin);
        if (n == 0) return false;
        BIO_write(we, b, static_cast<int>(n));
        return true;
    }

    void uzgodnij_tls() {
        ctx = _kontekst();
        ssl = SSL_new(ctx);
        we = BIO_new(BIO_s_mem());
        wy = BIO_new(BIO_s_mem());
        if (!ssl || !we || !wy) {
            if (we && !ssl) BIO_free(we);
            if (wy && !ssl) BIO_free(wy);
            throw BladPolaczenia("TLS could not be set up", "SSLError");
        }
        SSL_set_bio(ssl, we, wy);
        in6_addr ip{};
        bool literal = ::inet_pton(AF_INET, host.c_str(), &ip) == 1 ||
                       ::inet_pton(AF_INET6, host.c_str(), &ip) == 1;
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        int ok = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                         : (SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
                            X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0) == 1);
        if (ok != 1) throw BladPolaczenia("host name not usable for TLS", "SSLError");
        SSL_set_connect_state(ssl);
        Zegar::time_point termin = _termin();
        try {
            while (true) {
                ERR_clear_error();
                int r = SSL_connect(ssl);
                oproznij(termin);
                if (r == 1) return;
                int e = SSL_get_error(ssl, r);
                if (e == SSL_ERROR_WANT_READ) {
                    if (!dokarm(termin))
                        throw BladPolaczenia("closed during handshake", "SSLError");
                    continue;
                }
                if (e == SSL_ERROR_WANT_WRITE) continue;
                if (SSL_get_verify_result(ssl) != X509_V_OK)
                    throw BladPolaczenia("certificate not verified", "SSLCertVerificationError");
                throw BladPolaczenia("TLS handshake failed", "SSLError");
            }
        } catch (const BladSmtp& b) {
            throw BladPolaczenia("TLS handshake interrupted", std::string(b.rodzaj()));
        }
    }

    // Every wait of a write is bounded by the step time-out on its own (see _czekaj_na_miejsce),
    // so a large mail to a peer that keeps reading is never cut off.
    void pisz(std::string_view s) {
        const Zegar::time_point termin = KAZDE_CZEKANIE;
        if (!ssl) return wyslij_surowe(s.data(), s.size(), termin);
        while (!s.empty()) {
            ERR_clear_error();
            std::size_t n = std::min<std::size_t>(s.size(), 1 << 20);
            int w = SSL_write(ssl, s.data(), static_cast<int>(n));
            oproznij(termin);
            if (w > 0) {
                s.remove_prefix(static_cast<std::size_t>(w));
                continue;
            }
            int e = SSL_get_error(ssl, w);
            if (e == SSL_ERROR_WANT_READ && dokarm(termin)) continue;
            przerwane(false);
        }
    }

    // More plain text into bufor; false when the peer closed.
    bool czytaj_wiecej(Zegar::time_point termin) {
        char b[16384];
        if (!ssl) {
            std::size_t n = odbierz_surowe(b, sizeof b, termin);
            bufor.append(b, n);
            return n > 0;
        }
        while (true) {
            ERR_clear_error();
            int r = SSL_read(ssl, b, sizeof b);
            if (r > 0) {
                bufor.append(b, static_cast<std::size_t>(r));
                return true;
            }
            int e = SSL_get_error(ssl, r);
            oproznij(termin);
            if (e == SSL_ERROR_WANT_READ) {
                if (!dokarm(termin)) return false;
                continue;
            }
            if (e == SSL_ERROR_WANT_WRITE) continue;
            return false;
        }
    }

    Odpowiedz odpowiedz(Zegar::time_point termin = _termin()) {
        while (true) {
            if (std::optional<Odpowiedz> o = czytaj_odpowiedz(bufor, etap)) return *o;
            if (!czytaj_wiecej(termin)) przerwane(false);
        }
    }

    Odpowiedz komenda(std::string_view linia) {
        std::string s(linia);
        s += "\r\n";
        pisz(s);
        return odpowiedz();
    }
};

Polaczenie::Polaczenie(const std::string& host, int port) : s_(std::make_unique<Stan>()) {
    s_->host = host;
    s_->fd = _polacz_tcp(host, port);
    if (port == port_tls()) s_->uzgodnij_tls();
    s_->etap = Etap::powitanie;
    Odpowiedz o = s_->odpowiedz();
    if (o.kod != 220)
        throw BladSmtp(Etap::powitanie, o.kod, "SMTPConnectError",
                       "greeting " + std::to_string(o.kod));
}

Polaczenie::~Polaczenie() = default;

bool Polaczenie::szyfrowane() const noexcept { return s_->ssl != nullptr; }

void Polaczenie::ehlo() {
    s_->etap = Etap::ehlo;
    sockaddr_storage a{};
    socklen_t dl = sizeof a;
    std::string nazwa = "[127.0.0.1]";
    char b[INET6_ADDRSTRLEN] = {};
    if (::getsockname(s_->fd, reinterpret_cast<sockaddr*>(&a), &dl) == 0) {
        if (a.ss_family == AF_INET &&
            ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&a)->sin_addr, b, sizeof b))
            nazwa = std::string("[") + b + "]";
        else if (a.ss_family == AF_INET6 &&
                 ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&a)->sin6_addr, b,
                             sizeof b))
            nazwa = std::string("[IPv6:") + b + "]";
    }
    Odpowiedz o = s_->komenda("EHLO " + nazwa);
    if (o.kod != 250)
        throw BladSmtp(Etap::ehlo, o.kod, "SMTPHeloError", "EHLO refused " + std::to_string(o.kod));
    s_->rozszerzenia.assign(o.linie.begin() + 1, o.linie.end());
}

bool Polaczenie::rozszerzenie(std::string_view nazwa) const {
    for (const std::string& r : s_->rozszerzenia) {
        std::string slowo = tekst::upper(r.substr(0, r.find_first_of(" =")));
        if (slowo == nazwa) return true;
    }
    return false;
}

void Polaczenie::starttls() {
    s_->etap = Etap::starttls;
    Odpowiedz o = s_->komenda("STARTTLS");
    if (o.kod != 220)
        throw BladSmtp(Etap::starttls, o.kod, "SMTPResponseException",
                       "STARTTLS refused " + std::to_string(o.kod));
    // Anything the peer sent past the reply came unencrypted and must not be read as if it
    // had come through TLS.
    if (!s_->bufor.empty())
        throw BladSmtp(Etap::starttls, 0, "SMTPResponseException", "data after STARTTLS reply");
    s_->uzgodnij_tls();
}

namespace {

std::vector<std::string> _mechanizmy(const std::vector<std::string>& rozszerzenia) {
    std::vector<std::string> m;
    for (const std::string& r : rozszerzenia) {
        std::string u = tekst::upper(r);
        if (!tekst::zaczyna(u, "AUTH") || (u.size() > 4 && u[4] != ' ' && u[4] != '=')) continue;
        for (const std::string& slowo : tekst::split(u.substr(u.size() > 4 ? 5 : 4)))
            m.push_back(slowo);
    }
    return m;
}

std::string _cram_md5(const std::string& uzytkownik, const std::string& haslo,
                      const std::string& wyzwanie) {
    unsigned char skrot[EVP_MAX_MD_SIZE];
    unsigned int dl = 0;
    if (!HMAC(EVP_md5(), haslo.data(), static_cast<int>(haslo.size()),
              reinterpret_cast<const unsigned char*>(wyzwanie.data()), wyzwanie.size(), skrot, &dl))
        throw BladSmtp(Etap::logowanie, 0, "SMTPException", "CRAM-MD5 digest failed");
    return uzytkownik + " " +
           tekst::hex(std::string_view(reinterpret_cast<const char*>(skrot), dl));
}

}  // namespace

void Polaczenie::zaloguj(const std::string& uzytkownik, const std::string& haslo) {
    s_->etap = Etap::logowanie;
    if (!rozszerzenie("AUTH"))
        throw BladSmtp(Etap::logowanie, 0, "SMTPNotSupportedError", "AUTH not offered");
    std::vector<std::string> m = _mechanizmy(s_->rozszerzenia);
    auto ma = [&](std::string_view n) { return std::find(m.begin(), m.end(), n) != m.end(); };
    // A server that cannot check one mechanism (a hashed password store and CRAM-MD5) refuses
    // it; the next one may still log in, so only the last refusal stands.
    std::optional<Odpowiedz> odmowa;
    for (std::string_view mechanizm : {"PLAIN", "LOGIN", "CRAM-MD5"}) {
        if (!ma(mechanizm)) continue;
        Odpowiedz o = _auth(mechanizm, uzytkownik, haslo);
        if (o.kod == 235) return;
        odmowa = o;
    }
    if (!odmowa) throw BladSmtp(Etap::logowanie, 0, "SMTPException", "no shared AUTH mechanism");
    throw BladSmtp(Etap::logowanie, odmowa->kod, "SMTPAuthenticationError",
                   "AUTH refused " + std::to_string(odmowa->kod));
}

Odpowiedz Polaczenie::_auth(std::string_view mechanizm, const std::string& uzytkownik,
                            const std::string& haslo) {
    Odpowiedz o;
    if (mechanizm == "PLAIN") {
        std::string dane = tekst::base64(std::string(1, '\0') + uzytkownik + '\0' + haslo);
        o = s_->komenda("AUTH PLAIN " + dane);
        if (o.kod == 334) o = s_->komenda(dane);
    } else if (mechanizm == "LOGIN") {
        o = s_->komenda("AUTH LOGIN");
        if (o.kod == 334) o = s_->komenda(tekst::base64(uzytkownik));
        if (o.kod == 334) o = s_->komenda(tekst::base64(haslo));
    } else {
        o = s_->komenda("AUTH CRAM-MD5");
        if (o.kod == 334) {
            std::string wyzwanie = tekst::z_base64(o.linie.at(0)).value_or("");
            o = s_->komenda(tekst::base64(_cram_md5(uzytkownik, haslo, wyzwanie)));
        }
    }
    // A server still asking has not ended the exchange: cancel it so the next command is read
    // as a command.
    if (o.kod == 334) o = s_->komenda("*");
    return o;
}

void Polaczenie::wyslij(const std::string& nadawca, const std::string& odbiorca,
                        std::string_view wiadomosc) {
    s_->etap = Etap::nadawca;
    if (!(nadawca.empty() || adres_poprawny(nadawca)) || !adres_poprawny(odbiorca))
        throw BladSmtp(Etap::nadawca, 0, "SMTPException", "envelope address not plain ASCII");
    Odpowiedz o = s_->komenda("MAIL FROM:<" + nadawca + ">");
    if (o.kod != 250)
        throw BladSmtp(Etap::nadawca, o.kod, "SMTPSenderRefused",
                       "MAIL refused " + std::to_string(o.kod));
    s_->etap = Etap::odbiorca;
    o = s_->komenda("RCPT TO:<" + odbiorca + ">");
    if (o.kod != 250 && o.kod != 251)
        throw BladSmtp(Etap::odbiorca, o.kod, "SMTPRecipientsRefused",
                       "RCPT refused " + std::to_string(o.kod));
    s_->etap = Etap::dane;
    o = s_->komenda("DATA");
    if (o.kod != 354)
        throw BladSmtp(Etap::dane, o.kod, "SMTPDataError", "DATA refused " + std::to_string(o.kod));
    // CRLF line ends, and a line beginning with "." gets a second one so no line of the
    // message can end the data early.
    std::string dane;
    dane.reserve(wiadomosc.size() + wiadomosc.size() / 32 + 8);
    std::size_t i = 0;
    while (i < wiadomosc.size()) {
        std::size_t lf = wiadomosc.find('\n', i);
        std::string_view linia = wiadomosc.substr(i, lf == std::string_view::npos ? lf : lf - i);
        i = lf == std::string_view::npos ? wiadomosc.size() : lf + 1;
        if (!linia.empty() && linia.back() == '\r') linia.remove_suffix(1);
        if (!linia.empty() && linia.front() == '.') dane += '.';
        dane += linia;
        dane += "\r\n";
    }
    dane += ".\r\n";
    s_->pisz(dane);
    // From the end of the data on, a missing reply no longer means "not delivered".
    s_->etap = Etap::po_danych;
    o = s_->odpowiedz(_termin(_czas_konca.load()));
    s_->etap = Etap::dane;
    if (o.kod != 250)
        throw BladSmtp(Etap::dane, o.kod, "SMTPDataError",
                       "message refused " + std::to_string(o.kod));
}

void Polaczenie::zakoncz() noexcept {
    if (s_->fd >= 0 && !s_->zakonczone && !s_->zerwane) {
        s_->zakonczone = true;
        s_->etap = Etap::koniec;
        try {
            s_->komenda("QUIT");
        } catch (...) {
        }
    }
    zamknij();
}

void Polaczenie::zamknij() noexcept { s_->zwolnij(); }

void _ustaw_pakiet_ca(std::optional<fs::path> plik) {
    std::lock_guard l(_seam_blokada);
    _pakiet_testowy = std::move(plik);
}

void _ustaw_port_tls(int port) { _port_tls = port > 0 ? port : PORT_TLS; }

void _ustaw_czas_kroku(double s, double koniec_s) {
    _czas_kroku = s > 0 ? s : CZAS_KROKU_S;
    _czas_konca = koniec_s > 0 ? koniec_s : s > 0 ? s : CZAS_KONCA_S;
}

int port_tls() noexcept { return _port_tls.load(); }

}  // namespace pelta::smtp
