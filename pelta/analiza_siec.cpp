#include "pelta/analiza_siec.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <tuple>

#include "pelta/czas.hpp"
#include "pelta/i18n.hpp"
#include "pelta/siec.hpp"
#include "pelta/tekst.hpp"
#include "pelta/zrodla.hpp"
#include "pelta/zrodla_www.hpp"

namespace pelta::analiza {

using i18n::N_;

URLError::URLError(std::string powod, bool powod_tekst, bool tls, bool certyfikat)
    : OSError("<urlopen error " + powod + ">"),
      powod_(std::move(powod)),
      powod_tekst_(powod_tekst),
      tls_(tls),
      certyfikat_(certyfikat) {}

std::string Surowa::naglowek(std::string_view nazwa) const {
    for (const auto& [n, w] : naglowki)
        if (n == nazwa) return w;
    return {};
}

namespace {

// The whole-request deadline ran out: a time-out that gets no www retry.
class TerminStrony : public TimeoutError {
  public:
    using TimeoutError::TimeoutError;
};

// A name-service failure other than "the name does not exist" (the service is unreachable or
// failed for now): an I/O failure, named as the resolver's failures are named.
class BladUslugiNazw : public OSError {
  public:
    using OSError::OSError;
    std::string_view rodzaj() const noexcept override { return "gaierror"; }
};

// The name service did not answer within the lookup bound, or too many earlier lookups still
// wait for it: a name-service failure, never a sign that the site is gone.
class CzasUslugiNazw : public BladUslugiNazw {
  public:
    using BladUslugiNazw::BladUslugiNazw;
    std::string_view rodzaj() const noexcept override { return "TimeoutError"; }
};

// A gzip stream whose deflate data is corrupt, named as zlib names it.
class BladZlib : public Blad {
  public:
    using Blad::Blad;
    std::string_view rodzaj() const noexcept override { return "error"; }
};

constexpr double TERMIN_STRONY_S = 60.0;
constexpr double TERMIN_NAZWY_S = 15.0;
// Lookup threads one task may run at once; one that outlives its bound keeps its place until the
// name service answers, so a stalled service costs a task at most this many threads.
constexpr int MAKS_WATKOW_NAZW = 4;
constexpr const char* ACCEPT_LANGUAGE = "pl,de;q=0.8,en;q=0.5";
constexpr const char* ACCEPT = "text/html,application/xhtml+xml;q=0.9,*/*;q=0.5";

std::mutex blokada_seamu;  // guards seam
std::shared_ptr<const SiecTestowa> seam;
std::atomic<long> gniazda{0};
std::atomic<int> watki_nazw{0};
std::atomic<int> czekajace_nazwy{0};

// The lookup places of one task. A task reads its sites one after the other in its own thread,
// so the places belong to the thread: one profile's stalled names never take another's places.
// A lookup thread keeps its pool alive until it ends.
struct PulaNazw {
    std::mutex m;  // a leaf: nothing else is taken while it is held
    std::condition_variable cv;
    int zajete = 0;
};
std::shared_ptr<PulaNazw> _pula_watku() {
    thread_local const auto pula = std::make_shared<PulaNazw>();
    return pula;
}

std::shared_ptr<const SiecTestowa> _seam() {
    std::lock_guard<std::mutex> l(blokada_seamu);
    return seam;
}

bool ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// --- address classification --------------------------------------------------------------

struct Zakres4 {
    std::uint32_t siec;
    int dlugosc;
};
constexpr Zakres4 NIEPUBLICZNE4[] = {
    {0x00000000, 8},  {0x0A000000, 8},  {0xAC100000, 12}, {0xC0A80000, 16}, {0x64400000, 10},
    {0x7F000000, 8},  {0xA9FE0000, 16}, {0xC0000000, 24}, {0xC0000200, 24}, {0xC6336400, 24},
    {0xCB007100, 24}, {0xC6120000, 15}, {0xE0000000, 4},  {0xF0000000, 4},  {0xFFFFFFFF, 32},
};

bool w_zakresie4(std::uint32_t a, const Zakres4& z) {
    std::uint32_t maska = z.dlugosc == 0 ? 0 : 0xFFFFFFFFu << (32 - z.dlugosc);
    return (a & maska) == z.siec;
}

bool publiczny4(std::uint32_t a) {
    if (a == 0xC0000009 || a == 0xC000000A) return true;
    for (const auto& z : NIEPUBLICZNE4)
        if (w_zakresie4(a, z)) return false;
    return true;
}

using Bajty16 = std::array<unsigned char, 16>;

bool w_zakresie6(const Bajty16& a, const char* siec, int dlugosc) {
    Bajty16 s{};
    inet_pton(AF_INET6, siec, s.data());
    for (int bit = 0; bit < dlugosc; bit += 8) {
        int ile = std::min(8, dlugosc - bit);
        unsigned char maska = static_cast<unsigned char>(0xFF << (8 - ile));
        if ((a[bit / 8] & maska) != (s[bit / 8] & maska)) return false;
    }
    return true;
}

std::uint32_t osadzony4(const Bajty16& a) {
    return (std::uint32_t(a[12]) << 24) | (std::uint32_t(a[13]) << 16) |
           (std::uint32_t(a[14]) << 8) | a[15];
}

bool publiczny6(const Bajty16& a) {
    static const Bajty16 zero{};
    Bajty16 jeden{};
    jeden[15] = 1;
    if (a == zero || a == jeden) return false;
    if (w_zakresie6(a, "::ffff:0:0", 96)) return publiczny4(osadzony4(a));
    // IPv4-compatible and NAT64 forms carry an IPv4 address that must be public too.
    if (w_zakresie6(a, "::", 96) && !publiczny4(osadzony4(a))) return false;
    if (w_zakresie6(a, "64:ff9b::", 96) && !publiczny4(osadzony4(a))) return false;
    const std::pair<const char*, int> wyjatki[] = {{"2001:1::1", 128}, {"2001:1::2", 128},
                                                   {"2001:3::", 32},   {"2001:4:112::", 48},
                                                   {"2001:20::", 28},  {"2001:30::", 28}};
    for (const auto& [s, d] : wyjatki)
        if (w_zakresie6(a, s, d)) return true;
    const std::pair<const char*, int> zakresy[] = {
        {"64:ff9b:1::", 48}, {"100::", 64}, {"2001::", 23}, {"2001:db8::", 32}, {"3fff::", 20},
        {"2002::", 16},      {"fc00::", 7}, {"fe80::", 10}, {"ff00::", 8}};
    for (const auto& [s, d] : zakresy)
        if (w_zakresie6(a, s, d)) return false;
    return true;
}

bool _publiczny_ip(const std::string& ip) {
    if (auto s = _seam(); s && s->publiczny) return s->publiczny(ip);
    return adres_publiczny(ip);
}

std::string tekst_adresu(const sockaddr* a) {
    char bufor[INET6_ADDRSTRLEN] = {};
    if (a->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, bufor, sizeof bufor);
    else if (a->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, bufor,
                  sizeof bufor);
    return bufor;
}

// --- resolution ---------------------------------------------------------------------------

// A numeric host in any form the system resolver reads (127.1, 0x7f000001, 2130706433, ...).
std::optional<std::string> literal_ip(const std::string& host) {
    in_addr a4{};
    if (inet_aton(host.c_str(), &a4) == 1) {
        char b[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &a4, b, sizeof b);
        return std::string(b);
    }
    std::string h = host.substr(0, host.find('%'));
    unsigned char a6[16];
    if (inet_pton(AF_INET6, h.c_str(), a6) == 1) {
        char b[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, a6, b, sizeof b);
        return std::string(b);
    }
    return std::nullopt;
}

struct WynikNazwy {
    std::mutex m;
    std::condition_variable cv;
    bool gotowe = false;
    int kod = 0;
    std::vector<std::string> adresy;
};

// The addresses of a name, or the failure the resolver's answer code stands for: only a name
// without addresses means that the domain does not exist; a failing or unreachable name service
// says nothing about the site.
std::vector<std::string> adresy_nazwy(int kod, std::vector<std::string> adresy) {
    if (kod == 0 && !adresy.empty()) return adresy;
    bool brak = kod == 0 || kod == EAI_NONAME;
#ifdef EAI_NODATA
    brak = brak || kod == EAI_NODATA;
#endif
    if (brak) throw URLError("domena nie istnieje", true);
    if (kod == EAI_SYSTEM) throw OSError("name resolution failed");
    throw BladUslugiNazw(std::string("name resolution failed: ") + gai_strerror(kod));
}

// The answer code and addresses of one lookup: the test seam's when it answers for names, else
// the system resolver's.
std::pair<int, std::vector<std::string>> zapytaj_o_nazwe(const std::string& host, int port,
                                                         const SiecTestowa* s) {
    int kod = s && s->kod_nazwy ? s->kod_nazwy(host) : 0;
    if (kod != 0) return {kod, {}};
    if (s && s->rozwiaz) {
        auto a = s->rozwiaz(host);
        if (!a) return {EAI_NONAME, {}};
        return {0, std::move(*a)};
    }
    addrinfo wskazowki{};
    wskazowki.ai_family = AF_UNSPEC;
    wskazowki.ai_socktype = SOCK_STREAM;
    addrinfo* lista = nullptr;
    const std::string p = std::to_string(port);
    kod = getaddrinfo(host.c_str(), p.c_str(), &wskazowki, &lista);
    std::vector<std::string> adresy;
    for (addrinfo* a = lista; kod == 0 && a; a = a->ai_next) {
        std::string t = tekst_adresu(a->ai_addr);
        if (!t.empty() && std::find(adresy.begin(), adresy.end(), t) == adresy.end())
            adresy.push_back(t);
    }
    if (lista) freeaddrinfo(lista);
    return {kod, std::move(adresy)};
}

// One lookup bounded in time: its answer code and the addresses. The lookup runs in a thread of
// its own, which keeps running after a time-out with nobody waiting for it and holds one of the
// task's MAKS_WATKOW_NAZW places meanwhile. A lookup that finds every place taken waits for one
// within its own bound (BrakMiejscaNazw when none freed); the rest of the bound is the answer's.
std::pair<int, std::vector<std::string>> rozwiaz_w_czasie(const std::string& host, int port) {
    auto s = _seam();
    const double czas = s && s->czas_nazwy > 0 ? s->czas_nazwy : TERMIN_NAZWY_S;
    const auto koniec = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(czas));
    auto pula = _pula_watku();
    {
        std::unique_lock<std::mutex> l(pula->m);
        ++czekajace_nazwy;
        const bool wolne =
            pula->cv.wait_until(l, koniec, [&] { return pula->zajete < MAKS_WATKOW_NAZW; });
        --czekajace_nazwy;
        if (!wolne)
            throw BrakMiejscaNazw("name resolution busy: earlier lookups still wait for an answer");
        ++pula->zajete;
    }
    ++watki_nazw;
    auto zwolnij = [pula] {
        {
            std::lock_guard<std::mutex> l(pula->m);
            --pula->zajete;
        }
        pula->cv.notify_all();
        --watki_nazw;
    };
    auto w = std::make_shared<WynikNazwy>();
    try {
        std::thread([w, host, port, s, zwolnij] {
            int kod = EAI_FAIL;
            std::vector<std::string> adresy;
            try {
                std::tie(kod, adresy) = zapytaj_o_nazwe(host, port, s.get());
            } catch (...) {
                kod = EAI_FAIL;
            }
            {
                std::lock_guard<std::mutex> l(w->m);
                w->kod = kod;
                w->adresy = std::move(adresy);
                w->gotowe = true;
            }
            w->cv.notify_all();
            zwolnij();
        }).detach();
    } catch (...) {
        zwolnij();
        throw;
    }
    std::unique_lock<std::mutex> l(w->m);
    if (!w->cv.wait_until(l, koniec, [&] { return w->gotowe; }))
        throw CzasUslugiNazw("name resolution timed out");
    return {w->kod, w->adresy};
}

// --- URLs ---------------------------------------------------------------------------------

std::string niedozwolony(const std::string& schemat) {
    return i18n::tl(N_("niedozwolony adres ({p0})"),
                    {{"p0", schemat.empty() ? "brak schematu" : schemat}});
}

// The host as the connection uses it: IDNA ASCII form of a non-ASCII name.
std::string host_polaczenia(const std::string& host) {
    if (ascii(host)) return host;
    auto a = zrodla::_do_ascii(host);
    if (!a) throw Blad("host name cannot be encoded");
    return tekst::lower_ascii(*a);
}

// The address as the client sends it: a non-ASCII host in its IDNA form whatever its letter
// case, so resolution, the connection and Host agree; user part, port and the rest stay.
std::string url_klienta(const std::string& url) {
    auto c = urlsplit(url);
    if (!c) return url;
    std::size_t malpa = c->netloc.rfind('@');
    std::size_t od = malpa == std::string::npos ? 0 : malpa + 1;
    std::string_view reszta = std::string_view(c->netloc).substr(od);
    if (ascii(reszta)) return url;
    std::size_t dwukropek = reszta.find(':');
    std::string host = host_polaczenia(tekst::lower(reszta.substr(0, dwukropek)));
    if (dwukropek != std::string_view::npos) host += reszta.substr(dwukropek);
    c->netloc = c->netloc.substr(0, od) + host;
    return urlunsplit(*c);
}

// --- proxy ----------------------------------------------------------------------------------

std::string srodowisko(const char* nazwa) {
    const char* w = std::getenv(nazwa);
    return w ? w : "";
}

std::string proxy_dla(const std::string& schemat, const std::string& host,
                      const std::string& netloc) {
    std::string maly = srodowisko((schemat + "_proxy").c_str());
    std::string duzy = srodowisko((tekst::upper(schemat) + "_PROXY").c_str());
    std::string proxy = !maly.empty() ? maly : duzy;
    if (proxy.empty()) return "";
    std::string bez = srodowisko("no_proxy");
    if (bez.empty()) bez = srodowisko("NO_PROXY");
    if (tekst::strip(bez) == "*") return "";
    std::string host_port = tekst::lower(
        netloc.substr(netloc.rfind('@') == std::string::npos ? 0 : netloc.rfind('@') + 1));
    for (std::string nazwa : tekst::split(bez, ",")) {
        nazwa = tekst::lower(tekst::lstrip(tekst::strip(nazwa), "."));
        if (nazwa.empty()) continue;
        if (host == nazwa || host_port == nazwa) return "";
        if (tekst::konczy(host, "." + nazwa) || tekst::konczy(host_port, "." + nazwa)) return "";
    }
    return proxy;
}

// --- one request --------------------------------------------------------------------------

[[noreturn]] void zglos_transport(const std::exception& e, bool po_terminie) {
    if (dynamic_cast<const siec::BladAdresu*>(&e)) throw Zablokowana("adres w sieci lokalnej");
    if (dynamic_cast<const siec::BladCzasu*>(&e)) {
        if (po_terminie) throw TerminStrony("the page request took too long");
        throw TimeoutError("timed out");
    }
    if (dynamic_cast<const siec::BladCertyfikatu*>(&e))
        throw URLError("SSLCertVerificationError", false, true, true);
    if (dynamic_cast<const siec::BladTls*>(&e)) throw URLError("SSLError", false, true);
    if (dynamic_cast<const siec::BladOdmowy*>(&e)) throw URLError("ConnectionRefusedError", false);
    // Names are pinned, so only a proxy's name is resolved here: its failure is no sign that
    // the site is gone.
    if (dynamic_cast<const siec::BladNazwy*>(&e))
        throw BladUslugiNazw("proxy name resolution failed");
    if (dynamic_cast<const siec::BladPolaczenia*>(&e)) throw URLError("OSError", false);
    if (dynamic_cast<const siec::BladZerwania*>(&e))
        throw ConnectionResetError("connection closed");
    if (dynamic_cast<const siec::BladOdpowiedzi*>(&e)) throw BadStatusLine("malformed answer");
    throw OSError("transfer failed");
}

// One GET to url (already ASCII and checked), its addresses pinned.
siec::Odpowiedz jedno_zadanie(const std::string& url, const std::vector<std::string>& adresy,
                              double timeout, std::size_t maks, double termin) {
    auto c = urlsplit(url);
    std::string host = host_polaczenia(host_url(*c));
    auto port = port_url(*c);
    int p = port ? *port : (c->schemat == "https" ? 443 : 80);
    auto s = _seam();

    siec::Zadanie z;
    z.url = url_klienta(url);
    z.naglowki = {{"User-Agent", zrodla::UA},
                  {"Accept-Language", ACCEPT_LANGUAGE},
                  {"Accept", ACCEPT},
                  {"Accept-Encoding", "gzip"},
                  {"Connection", "close"}};
    z.maks_bajtow = maks;
    z.utnij = true;
    z.czas_czekania_s = timeout;
    double zostalo = termin - czas::monotoniczny();
    if (zostalo <= 0) throw TerminStrony("the page request took too long");
    z.czas_s = zostalo;
    z.proxy = proxy_dla(c->schemat, host, c->netloc);
    const bool przez_proxy = !z.proxy.empty();
    z.adres_dozwolony = [przez_proxy](const sockaddr* a, socklen_t) {
        ++gniazda;
        return przez_proxy || _publiczny_ip(tekst_adresu(a));
    };
    // The proxy may sit on the local network; its connection is the one exempt from the check.
    z.po_polaczeniu = [przez_proxy, s](const std::string& ip, int) {
        return przez_proxy || _publiczny_ip(s && s->peer ? s->peer(ip) : ip);
    };
    if (s && s->dokad) z._dokad = s->dokad;
    if (!przez_proxy && !literal_ip(host)) {
        std::string lista;
        for (const auto& a : adresy) {
            if (!lista.empty()) lista += ',';
            lista += a.find(':') != std::string::npos ? "[" + a + "]" : a;
        }
        if (!lista.empty()) z.przypiete.push_back(host + ":" + std::to_string(p) + ":" + lista);
    }
    try {
        return siec::wykonaj(z);
    } catch (const siec::BladSieci& e) {
        zglos_transport(e, czas::monotoniczny() >= termin - 0.05);
    }
}

// Location as the redirect handler reads it: percent-encoded past printable ASCII.
std::string cel_przekierowania(const std::string& surowy) {
    auto c = urlsplit(surowy);
    std::string w = surowy;
    if (c && c->sciezka.empty() && !c->netloc.empty()) {
        c->sciezka = "/";
        w = urlunsplit(*c);
    }
    std::string wynik;
    static const char* HEX = "0123456789ABCDEF";
    for (unsigned char b : w) {
        if (b > 0x20 && b < 0x7F) {
            wynik += static_cast<char>(b);
        } else {
            wynik += '%';
            wynik += HEX[b >> 4];
            wynik += HEX[b & 15];
        }
    }
    return wynik;
}

// gzip decoded once (following members too), at most limit bytes of output; uciete tells
// whether output was left over at the limit.
std::string rozpakuj(const std::string& dane, std::size_t limit, bool& uciete) {
    uciete = false;
    std::string wynik;
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) throw OSError("zlib could not start");
    std::unique_ptr<z_stream, int (*)(z_stream*)> sprzatanie(&zs, &inflateEnd);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dane.data()));
    zs.avail_in = static_cast<uInt>(dane.size());
    if (dane.size() < 2 || static_cast<unsigned char>(dane[0]) != 0x1F ||
        static_cast<unsigned char>(dane[1]) != 0x8B)
        throw BadGzipFile("Not a gzipped file");
    char bufor[65536];
    while (wynik.size() < limit) {
        zs.next_out = reinterpret_cast<Bytef*>(bufor);
        zs.avail_out = sizeof bufor;
        int r = inflate(&zs, Z_NO_FLUSH);
        wynik.append(bufor, sizeof bufor - zs.avail_out);
        if (r == Z_STREAM_END) {
            while (zs.avail_in > 0 && *zs.next_in == 0) {
                ++zs.next_in;
                --zs.avail_in;
            }
            if (zs.avail_in == 0) {
                uciete = wynik.size() > limit;
                if (uciete) wynik.resize(limit);
                return wynik;
            }
            if (zs.avail_in < 2 || zs.next_in[0] != 0x1F || zs.next_in[1] != 0x8B)
                throw BadGzipFile("Not a gzipped file");
            inflateReset(&zs);
            continue;
        }
        if (r == Z_DATA_ERROR) {
            std::string msg = zs.msg ? zs.msg : "";
            if (tekst::zawiera(msg, "check") || tekst::zawiera(msg, "header"))
                throw BadGzipFile(msg);
            throw BladZlib("Error -3 while decompressing data: " + msg);
        }
        if (r == Z_BUF_ERROR || (r == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)) {
            if (wynik.size() >= limit) break;
            throw EOFError("Compressed file ended before the end-of-stream marker was reached");
        }
        if (r != Z_OK) throw BladZlib("zlib failed");
    }
    uciete = true;
    if (wynik.size() > limit) wynik.resize(limit);
    return wynik;
}

std::string charset_z(const std::string& typ) {
    auto czesci = tekst::split(typ, ";");
    for (std::size_t i = 1; i < czesci.size(); ++i) {
        auto rowne = czesci[i].find('=');
        if (rowne == std::string::npos) continue;
        if (tekst::lower(tekst::strip(std::string_view(czesci[i]).substr(0, rowne))) != "charset")
            continue;
        std::string w = tekst::strip(std::string_view(czesci[i]).substr(rowne + 1));
        if (w.size() >= 2 && w.front() == '"' && w.back() == '"') w = w.substr(1, w.size() - 2);
        return tekst::lower(w);
    }
    return "";
}

// --- charsets -------------------------------------------------------------------------------

void zastepuj_fffd(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                   UConverterCallbackReason powod, UErrorCode* blad) {
    if (powod > UCNV_IRREGULAR) return;
    static const UChar fffd = 0xFFFD;
    *blad = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, &fffd, 1, 0, blad);
}

// The bytes decoded with the named encoding (invalid sequences as U+FFFD); none when no
// encoding has that name.
std::optional<std::string> dekoduj_nazwane(std::string_view bajty, const std::string& nazwa) {
    if (nazwa.empty()) return std::nullopt;
    UErrorCode st = U_ZERO_ERROR;
    UConverter* k = ucnv_open(nazwa.c_str(), &st);
    if (U_FAILURE(st) || !k) return std::nullopt;
    std::unique_ptr<UConverter, void (*)(UConverter*)> konw(k, &ucnv_close);
    std::string_view kanon = ucnv_getName(k, &st);
    if (kanon == "UTF-8") return tekst::napraw_utf8(bajty);
    ucnv_setToUCallBack(k, &zastepuj_fffd, nullptr, nullptr, nullptr, &st);
    icu::UnicodeString u(bajty.data(), static_cast<int32_t>(bajty.size()), k, st);
    if (U_FAILURE(st)) return std::nullopt;
    // The windows-125x tables give C1 controls for their undefined bytes, which Python's
    // codecs read as invalid; no defined byte of these code pages maps into U+0080-U+009F.
    if (kanon.substr(0, 7) == "ibm-534")
        for (int32_t i = 0; i < u.length(); ++i)
            if (u[i] >= 0x80 && u[i] <= 0x9F) u.setCharAt(i, 0xFFFD);
    std::string w;
    u.toUTF8String(w);
    return w;
}

bool bialy_ascii(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// How many bytes at the end of s begin a UTF-8 character that the bytes do not finish (0 to 3):
// a lead byte with fewer continuation bytes than it needs, each allowed where it stands.
std::size_t niepelny_koniec(std::string_view s) {
    const std::size_t n = s.size();
    for (std::size_t k = 1; k <= 3 && k <= n; ++k) {
        const auto b = static_cast<unsigned char>(s[n - k]);
        if (b >= 0x80 && b < 0xC0) continue;  // a continuation byte: look further back
        const std::size_t dlugosc = b >= 0xC2 && b < 0xE0   ? 2
                                    : b >= 0xE0 && b < 0xF0 ? 3
                                    : b >= 0xF0 && b < 0xF5 ? 4
                                                            : 0;
        if (dlugosc <= k) return 0;
        if (k >= 2) {
            // The second byte's range depends on the lead (no overlong form, no surrogate).
            const auto d = static_cast<unsigned char>(s[n - k + 1]);
            const unsigned char od = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
            const unsigned char do_ = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
            if (d < od || d > do_) return 0;
        }
        return k;
    }
    return 0;
}

std::string meta_charset(std::string_view glowa) {
    std::string male = tekst::lower_ascii(glowa);
    for (std::size_t m = male.find("<meta"); m != std::string::npos;
         m = male.find("<meta", m + 1)) {
        std::size_t koniec_tagu = male.find('>', m + 5);
        if (koniec_tagu == std::string::npos) koniec_tagu = male.size();
        if (koniec_tagu == m + 5) continue;
        for (std::size_t c = male.rfind("charset", koniec_tagu);
             c != std::string::npos && c >= m + 6;
             c = c == 0 ? std::string::npos : male.rfind("charset", c - 1)) {
            std::size_t p = c + 7;
            if (p > koniec_tagu) continue;
            while (p < male.size() && bialy_ascii(male[p])) ++p;
            if (p >= male.size() || male[p] != '=') continue;
            ++p;
            while (p < male.size() && bialy_ascii(male[p])) ++p;
            if (p < male.size() && (male[p] == '"' || male[p] == '\'')) ++p;
            while (p < male.size() && bialy_ascii(male[p])) ++p;
            std::size_t q = p;
            while (q < male.size() && (std::isalnum(static_cast<unsigned char>(male[q])) ||
                                       male[q] == '_' || male[q] == '-'))
                ++q;
            if (q > p) return std::string(glowa.substr(p, q - p));
        }
    }
    return "";
}

}  // namespace

// --- URLs -----------------------------------------------------------------------------------

std::string urlunsplit(const CzesciUrl& c) {
    std::string url = c.sciezka;
    if (!c.netloc.empty() ||
        ((c.schemat == "http" || c.schemat == "https") && url.compare(0, 2, "//") != 0)) {
        if (!url.empty() && url[0] != '/') url = "/" + url;
        url = "//" + c.netloc + url;
    }
    if (!c.schemat.empty()) url = c.schemat + ":" + url;
    if (!c.zapytanie.empty()) url += "?" + c.zapytanie;
    if (!c.fragment.empty()) url += "#" + c.fragment;
    return url;
}

std::string host_url(const CzesciUrl& c) {
    std::string info =
        c.netloc.substr(c.netloc.rfind('@') == std::string::npos ? 0 : c.netloc.rfind('@') + 1);
    std::string host;
    if (auto o = info.find('['); o != std::string::npos) {
        std::string za = info.substr(o + 1);
        host = za.substr(0, za.find(']'));
    } else {
        host = info.substr(0, info.find(':'));
    }
    auto proc = host.find('%');
    if (proc == std::string::npos) return tekst::lower(host);
    return tekst::lower(host.substr(0, proc)) + host.substr(proc);
}

std::optional<int> port_url(const CzesciUrl& c) {
    std::string info =
        c.netloc.substr(c.netloc.rfind('@') == std::string::npos ? 0 : c.netloc.rfind('@') + 1);
    std::string port;
    if (auto z = info.find(']'); z != std::string::npos) {
        std::string po = info.substr(z + 1);
        if (!po.empty() && po[0] == ':') port = po.substr(1);
    } else if (auto d = info.find(':'); d != std::string::npos) {
        port = info.substr(d + 1);
    }
    if (port.empty()) return std::nullopt;
    bool cyfry = port.size() <= 6;
    for (char ch : port) cyfry = cyfry && ch >= '0' && ch <= '9';
    if (!cyfry) throw ValueError("Port could not be cast to integer value");
    int p = std::stoi(port);
    if (p > 65535) throw ValueError("Port out of range 0-65535");
    return p;
}

std::optional<std::string> urljoin(std::string_view baza, std::string_view url) {
    if (baza.empty()) return std::string(url);
    if (url.empty()) return std::string(baza);
    auto b = urlsplit(baza);
    auto u = urlsplit(url);
    if (!b || !u) return std::nullopt;
    if (u->schemat.empty()) u->schemat = b->schemat;
    static const char* WZGLEDNE[] = {
        "",    "ftp",      "http", "gopher", "nntp", "imap", "wais",    "file", "https", "shttp",
        "mms", "prospero", "rtsp", "rtspu",  "sftp", "svn",  "svn+ssh", "ws",   "wss"};
    bool wzgledny = false;
    for (const char* s : WZGLEDNE) wzgledny = wzgledny || u->schemat == s;
    if (u->schemat != b->schemat || !wzgledny) return std::string(url);
    if (!u->netloc.empty()) return urlunsplit(*u);
    u->netloc = b->netloc;
    if (u->sciezka.empty()) {
        u->sciezka = b->sciezka;
        if (u->zapytanie.empty()) u->zapytanie = b->zapytanie;
        return urlunsplit(*u);
    }
    std::vector<std::string> czesci_bazy = tekst::split(b->sciezka, "/");
    if (!czesci_bazy.empty() && !czesci_bazy.back().empty()) czesci_bazy.pop_back();
    std::vector<std::string> segmenty;
    if (u->sciezka[0] == '/') {
        segmenty = tekst::split(u->sciezka, "/");
    } else {
        segmenty = czesci_bazy;
        for (auto& s : tekst::split(u->sciezka, "/")) segmenty.push_back(s);
        if (segmenty.size() > 2) {
            std::vector<std::string> srodek;
            for (std::size_t i = 1; i + 1 < segmenty.size(); ++i)
                if (!segmenty[i].empty()) srodek.push_back(segmenty[i]);
            srodek.insert(srodek.begin(), segmenty.front());
            srodek.push_back(segmenty.back());
            segmenty = srodek;
        }
    }
    std::vector<std::string> wynik;
    for (const auto& s : segmenty) {
        if (s == "..") {
            if (!wynik.empty()) wynik.pop_back();
        } else if (s != ".") {
            wynik.push_back(s);
        }
    }
    if (!segmenty.empty() && (segmenty.back() == "." || segmenty.back() == ".."))
        wynik.push_back("");
    std::string sciezka = tekst::join(wynik, "/");
    u->sciezka = sciezka.empty() ? "/" : sciezka;
    return urlunsplit(*u);
}

bool adres_publiczny(std::string_view ip) {
    std::string a(ip.substr(0, ip.find('%')));
    in_addr a4{};
    if (inet_pton(AF_INET, a.c_str(), &a4) == 1) return publiczny4(ntohl(a4.s_addr));
    Bajty16 a6{};
    if (inet_pton(AF_INET6, a.c_str(), a6.data()) == 1) return publiczny6(a6);
    return false;
}

// --- guard ----------------------------------------------------------------------------------

std::vector<std::string> _publiczny(std::string_view url) {
    auto c = urlsplit(url);
    if (!c) throw ValueError("Invalid IPv6 URL");
    std::string host = host_url(*c);
    if ((c->schemat != "http" && c->schemat != "https") || host.empty())
        throw Zablokowana(niedozwolony(c->schemat));
    auto port = port_url(*c);
    int p = port ? *port : (c->schemat == "https" ? 443 : 80);
    std::vector<std::string> adresy;
    std::string nazwa = host_polaczenia(host);
    if (auto l = literal_ip(nazwa)) {
        adresy.push_back(*l);
    } else {
        auto [kod, znalezione] = rozwiaz_w_czasie(nazwa, p);
        adresy = adresy_nazwy(kod, std::move(znalezione));
    }
    for (const auto& a : adresy)
        if (!_publiczny_ip(a)) throw Zablokowana("adres w sieci lokalnej");
    return adresy;
}

std::string _iri(std::string_view url) {
    auto c = urlsplit(url);
    if (!c) throw ValueError("Invalid IPv6 URL");
    std::string host = host_url(*c);
    if (!host.empty() && !ascii(host)) {
        std::string a = host_polaczenia(host);
        c->netloc = tekst::zamien(c->netloc, host, a);
    }
    c->sciezka = tekst::quote(c->sciezka, "/%:@!$&'()*+,;=");
    c->zapytanie = tekst::quote(c->zapytanie, "=&%+/?:@,;");
    c->fragment.clear();
    return urlunsplit(*c);
}

std::string _dekoduj(std::string_view surowe, std::string_view charset, bool uciete) {
    std::string meta = meta_charset(surowe.substr(0, 8192));
    for (const std::string& nazwa : {std::string(charset), meta})
        if (auto w = dekoduj_nazwane(surowe, nazwa)) return *w;
    const std::string_view cale =
        uciete ? surowe.substr(0, surowe.size() - niepelny_koniec(surowe)) : surowe;
    if (tekst::poprawny_utf8(cale)) return std::string(cale);
    bool cp1250 = surowe.find_first_of("\xB9\xBF\x9C\x9F\xEA\xB3") != std::string_view::npos;
    auto w = dekoduj_nazwane(surowe, cp1250 ? "windows-1250" : "windows-1252");
    return w ? *w : tekst::napraw_utf8(surowe);
}

std::optional<std::string> _inny_www(std::string_view url) {
    auto c = urlsplit(url);
    if (!c) return std::nullopt;
    std::string host = host_url(*c);
    if (host.empty() || host.find(':') != std::string::npos || host.find('.') == std::string::npos)
        return std::nullopt;
    if (host.find_first_not_of("0123456789.") == std::string::npos) return std::nullopt;
    std::string inny = tekst::zaczyna(host, "www.") ? host.substr(4) : "www." + host;
    std::optional<int> port;
    try {
        port = port_url(*c);
    } catch (const ValueError&) {
        return std::nullopt;
    }
    c->netloc = inny + (port ? ":" + std::to_string(*port) : "");
    return urlunsplit(*c);
}

bool _brak_hosta(const std::exception& e) {
    if (dynamic_cast<const Zablokowana*>(&e) || dynamic_cast<const HTTPError*>(&e) ||
        dynamic_cast<const SSLError*>(&e) || dynamic_cast<const TerminStrony*>(&e))
        return false;
    if (auto u = dynamic_cast<const URLError*>(&e); u && u->tls()) return false;
    return dynamic_cast<const OSError*>(&e) != nullptr;
}

Surowa _otworz(std::string_view wejscie, double timeout, std::size_t maks) {
    const double termin = czas::monotoniczny() + TERMIN_STRONY_S;
    std::string url = _iri(wejscie);
    std::vector<std::string> adresy = _publiczny(url);
    std::map<std::string, int> odwiedzone;
    while (true) {
        siec::Odpowiedz o = jedno_zadanie(url, adresy, timeout, maks, termin);
        const int s = static_cast<int>(o.status);
        if (s >= 200 && s < 300) {
            Surowa w{url, std::move(o.naglowki), std::move(o.cialo), o.uciete};
            if (tekst::lower(w.naglowek("content-encoding")) == "gzip")
                w.cialo = rozpakuj(w.cialo, 4 * maks, w.uciete);
            return w;
        }
        bool przekierowanie = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
        std::string cel = o.naglowek("location");
        if (cel.empty()) cel = o.naglowek("uri");
        if (!przekierowanie || cel.empty()) throw HTTPError(std::move(o));
        auto czesci = urlsplit(cel);
        if (czesci && !czesci->schemat.empty() && czesci->schemat != "http" &&
            czesci->schemat != "https" && czesci->schemat != "ftp")
            throw HTTPError(std::move(o));
        auto nowy = urljoin(url, cel_przekierowania(cel));
        if (!nowy) throw ValueError("Invalid IPv6 URL");
        adresy = _publiczny(*nowy);
        auto it = odwiedzone.find(*nowy);
        if ((it != odwiedzone.end() && it->second >= 4) || odwiedzone.size() >= 10)
            throw HTTPError(std::move(o));
        ++odwiedzone[*nowy];
        url = *nowy;
    }
}

Surowa _otworz_z_www(std::string_view url, double timeout, std::size_t maks) {
    try {
        return _otworz(url, timeout, maks);
    } catch (const std::exception& e) {
        auto inny = _brak_hosta(e) ? _inny_www(url) : std::nullopt;
        if (!inny) throw;
        try {
            return _otworz(*inny, timeout, maks);
        } catch (...) {
        }
        throw;
    }
}

std::pair<std::string, std::string> pobierz(std::string_view url, double timeout) {
    Surowa s = _otworz_z_www(url, timeout, 1500000);
    std::string typ = tekst::lower(s.naglowek("content-type"));
    if (!typ.empty() && !tekst::zawiera(typ, "html") && !tekst::zawiera(typ, "xml"))
        throw Zablokowana(
            i18n::tl(N_("to nie jest strona HTML ({p0})"), {{"p0", typ.substr(0, typ.find(';'))}}));
    return {s.url, _dekoduj(s.cialo, charset_z(typ), s.uciete)};
}

roboty::Reguly _robots(std::string_view baza) {
    try {
        auto url = urljoin(baza, "/robots.txt");
        if (!url) return {};
        Surowa s = _otworz(*url, 10, 300000);
        return roboty::Reguly(tekst::splitlines(tekst::napraw_utf8(s.cialo)));
    } catch (const BrakMiejscaNazw&) {
        throw;  // the rules are unknown, not absent: the site is read another time
    } catch (...) {
        return {};
    }
}

std::string powod_bledu(const std::exception& e) {
    if (dynamic_cast<const Zablokowana*>(&e))
        return i18n::tl_pl(N_("pominięta: {e}"), {{"e", e.what()}});
    if (auto h = dynamic_cast<const HTTPError*>(&e)) {
        long k = h->status();
        if (k == 401 || k == 403 || k == 406 || k == 429 || k == 503)
            return i18n::tl_pl(N_("strona blokuje automaty (HTTP {kod}), sprawdź ręcznie"),
                               {{"kod", k}});
        if (k == 404 || k == 410)
            return i18n::tl_pl(N_("strona nie odpowiada (HTTP {kod}, adres nie istnieje)"),
                               {{"kod", k}});
        return i18n::tl_pl(N_("strona nie odpowiada (HTTP {kod})"), {{"kod", k}});
    }
    if (auto u = dynamic_cast<const URLError*>(&e)) {
        if (u->certyfikat()) return i18n::tl_pl(N_("problem z certyfikatem SSL, sprawdź ręcznie"));
        return i18n::tl_pl(N_("strona nie odpowiada ({r})"), {{"r", u->powod()}});
    }
    if (dynamic_cast<const TimeoutError*>(&e) || dynamic_cast<const ConnectionResetError*>(&e))
        return i18n::tl_pl(N_("strona nie odpowiada ({r})"), {{"r", std::string(rodzaj_bledu(e))}});
    return i18n::tl_pl(N_("nie udało się odczytać strony ({typ}), sprawdź ręcznie"),
                       {{"typ", std::string(rodzaj_bledu(e))}});
}

void _ustaw_siec_testowa(std::shared_ptr<const SiecTestowa> s) {
    std::lock_guard<std::mutex> l(blokada_seamu);
    seam = std::move(s);
}

long _otwarte_gniazda() { return gniazda.load(); }

int _trwajace_nazwy() { return watki_nazw.load(); }

int _czekajace_nazwy() { return czekajace_nazwy.load(); }

}  // namespace pelta::analiza
