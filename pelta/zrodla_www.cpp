#include "pelta/zrodla_www.hpp"

#include <arpa/inet.h>
#include <idna.h>
#include <punycode.h>

#include <algorithm>
#include <vector>

#include "pelta/wyrazenia.hpp"

namespace pelta::zrodla {

const char* const WSPOLNE[26] = {
    // social networks and video
    "facebook.com",
    "instagram.com",
    "linkedin.com",
    "twitter.com",
    "x.com",
    "youtube.com",
    "tiktok.com",
    "xing.com",
    // appointment booking: one service under three domains, and one other
    "booksy.com",
    "booksy.pl",
    "booksy.net",
    "treatwell.de",
    // link-in-bio page
    "linktr.ee",
    // free hosted site builders
    "wixsite.com",
    "jimdosite.com",
    // the map and search provider, and its map short links
    "google.com",
    "goo.gl",
    "g.page",
    // business directories and review sites
    "pkt.pl",
    "panoramafirm.pl",
    "gelbeseiten.de",
    "dasoertliche.de",
    "yelp.com",
    "tripadvisor.com",
    // marketplaces
    "allegro.pl",
    "ebay.de",
};

namespace {

bool ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

bool ascii_litera(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool znak_schematu(char c) {
    return ascii_litera(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// What may stand in brackets in an authority: an IPv6 address (with an optional zone) or an
// IPvFuture literal; a bracketed IPv4 address is refused.
bool poprawny_literal_ip(const std::string& h) {
    if (!h.empty() && h[0] == 'v') {
        static const wyrazenia::Wzorzec PRZYSZLY(R"(\Av[a-fA-F0-9]+\..+\Z)", wyrazenia::DOTALL);
        return PRZYSZLY.match(h).has_value();
    }
    std::string adres = h;
    if (auto p = h.find('%'); p != std::string::npos) {
        std::string strefa = h.substr(p + 1);
        if (strefa.empty() || strefa.find('%') != std::string::npos) return false;
        adres = h.substr(0, p);
    }
    unsigned char bufor[16];
    return inet_pton(AF_INET6, adres.c_str(), bufor) == 1;
}

// Unicode authorities that NFKC would turn into one with a delimiter are refused, since
// a later IDNA step would read another host out of them.
bool netloc_bezpieczny(const std::string& netloc) {
    if (netloc.empty() || ascii(netloc)) return true;
    std::string n;
    for (char c : netloc)
        if (c != '@' && c != ':' && c != '#' && c != '?') n += c;
    std::string n2 = tekst::nfkc(n);
    if (n2 == n) return true;
    return n2.find_first_of("/?#@:") == std::string::npos;
}

// The split URL, or none when its authority holds a bad IP literal or turns unsafe under NFKC.
std::optional<CzesciUrl> _podziel(std::string_view wejscie) {
    auto p = urlsplit(wejscie);
    if (!p) return std::nullopt;
    if (p->netloc.find('[') != std::string::npos) {
        std::string za = p->netloc.substr(p->netloc.find('[') + 1);
        if (!poprawny_literal_ip(za.substr(0, za.find(']')))) return std::nullopt;
    }
    if (!netloc_bezpieczny(p->netloc)) return std::nullopt;
    return p;
}

// The host of an authority: after the last "@", before the port, the text in brackets for
// an IP literal; lower case except a zone. Empty when there is none.
std::string host_z(const std::string& netloc) {
    std::size_t malpa = netloc.rfind('@');
    std::string info = malpa == std::string::npos ? netloc : netloc.substr(malpa + 1);
    std::string host;
    if (auto o = info.find('['); o != std::string::npos) {
        std::string za = info.substr(o + 1);
        host = za.substr(0, za.find(']'));
    } else {
        host = info.substr(0, info.find(':'));
    }
    if (host.empty()) return host;
    std::size_t proc = host.find('%');
    if (proc == std::string::npos) return tekst::lower(host);
    return tekst::lower(host.substr(0, proc)) + host.substr(proc);
}

bool kropka_idna(char32_t p) {
    return p == U'.' || p == U'\u3002' || p == U'\uFF0E' || p == U'\uFF61';
}

// RFC 3490 ToASCII of one label (nameprep, no unassigned code points, no STD3 rules).
std::optional<std::string> etykieta_ascii(const std::u32string& etykieta) {
    std::vector<uint32_t> wej(etykieta.begin(), etykieta.end());
    char wyj[64] = {};
    if (idna_to_ascii_4i(wej.data(), wej.size(), wyj, 0) != IDNA_SUCCESS) return std::nullopt;
    return std::string(wyj);
}

std::optional<std::string> _do_ascii_nazwy(const std::string& nazwa) {
    if (ascii(nazwa)) {
        auto etykiety = tekst::split(nazwa, ".");
        for (std::size_t i = 0; i + 1 < etykiety.size(); ++i)
            if (etykiety[i].empty() || etykiety[i].size() > 63) return std::nullopt;
        if (!etykiety.empty() && etykiety.back().size() > 63) return std::nullopt;
        return nazwa;
    }
    std::vector<std::u32string> etykiety(1);
    for (char32_t p : tekst::na_punkty(nazwa)) {
        if (kropka_idna(p))
            etykiety.emplace_back();
        else
            etykiety.back() += p;
    }
    std::string kropka_na_koncu;
    if (etykiety.size() > 1 && etykiety.back().empty()) {
        kropka_na_koncu = ".";
        etykiety.pop_back();
    }
    std::string wynik;
    for (const auto& e : etykiety) {
        auto a = etykieta_ascii(e);
        if (!a) return std::nullopt;
        if (!wynik.empty()) wynik += '.';
        wynik += *a;
    }
    return wynik + kropka_na_koncu;
}

// RFC 3490 ToUnicode of one all-ASCII label, failing where the round trip does not hold.
std::optional<std::string> etykieta_unicode(const std::string& etykieta) {
    if (etykieta.size() > 1024) return std::nullopt;
    if (etykieta.compare(0, 4, "xn--") != 0) return etykieta;
    std::string kod = etykieta.substr(4);
    std::vector<punycode_uint> punkty(kod.size() + 1);
    std::size_t ile = punkty.size();
    if (punycode_decode(kod.size(), kod.data(), &ile, punkty.data(), nullptr) != PUNYCODE_SUCCESS)
        return std::nullopt;
    std::u32string wynik(punkty.begin(), punkty.begin() + static_cast<long>(ile));
    auto z_powrotem = etykieta_ascii(wynik);
    if (!z_powrotem || tekst::lower_ascii(etykieta) != *z_powrotem) return std::nullopt;
    return tekst::z_punktow(wynik);
}

std::optional<std::string> _do_unicode(const std::string& nazwa) {
    if (!ascii(nazwa)) return std::nullopt;
    if (nazwa.find("xn--") == std::string::npos) return nazwa;
    auto etykiety = tekst::split(nazwa, ".");
    std::string kropka_na_koncu;
    if (etykiety.size() > 1 && etykiety.back().empty()) {
        kropka_na_koncu = ".";
        etykiety.pop_back();
    }
    std::string wynik;
    for (std::size_t i = 0; i < etykiety.size(); ++i) {
        auto u = etykieta_unicode(etykiety[i]);
        if (!u) return std::nullopt;
        if (i) wynik += '.';
        wynik += *u;
    }
    return wynik + kropka_na_koncu;
}

}  // namespace

std::optional<CzesciUrl> urlsplit(std::string_view wejscie) {
    std::size_t start = 0;
    while (start < wejscie.size() && static_cast<unsigned char>(wejscie[start]) <= 0x20) ++start;
    std::string url;
    for (char c : wejscie.substr(start))
        if (c != '\t' && c != '\n' && c != '\r') url += c;
    CzesciUrl c;
    std::size_t i = url.find(':');
    if (i != std::string::npos && i > 0 && ascii_litera(url[0])) {
        bool dobry = true;
        for (std::size_t k = 0; k < i && dobry; ++k) dobry = znak_schematu(url[k]);
        if (dobry) {
            c.schemat = tekst::lower_ascii(url.substr(0, i));
            url = url.substr(i + 1);
        }
    }
    if (url.compare(0, 2, "//") == 0) {
        std::size_t k = url.find_first_of("/?#", 2);
        c.netloc = url.substr(2, k == std::string::npos ? std::string::npos : k - 2);
        url = k == std::string::npos ? "" : url.substr(k);
        bool otw = c.netloc.find('[') != std::string::npos,
             zam = c.netloc.find(']') != std::string::npos;
        if (otw != zam) return std::nullopt;
    }
    if (auto h = url.find('#'); h != std::string::npos) {
        c.fragment = url.substr(h + 1);
        url.resize(h);
    }
    if (auto q = url.find('?'); q != std::string::npos) {
        c.zapytanie = url.substr(q + 1);
        url.resize(q);
    }
    c.sciezka = url;
    return c;
}

std::optional<std::string> czysty_www(std::string_view wejscie) {
    static const wyrazenia::Wzorzec PREFIKS(R"(^[a-z][a-z0-9+.-]*:(?!\d))", wyrazenia::IGNORECASE);
    static const wyrazenia::Wzorzec HOST(R"([\w.-]+)");
    std::string url = tekst::strip(wejscie);
    if (url.empty()) return std::nullopt;
    if (!tekst::zawiera(url, "://")) {
        if (PREFIKS.match(url)) return std::nullopt;
        url = "https://" + url;
    }
    auto p = _podziel(url);
    if (!p) return std::nullopt;
    if (p->schemat != "http" && p->schemat != "https") return std::nullopt;
    // User information before the host lets an address show one site and open another.
    if (p->netloc.find('@') != std::string::npos) return std::nullopt;
    std::string host = host_z(p->netloc);
    if (host.empty() || host.find('.') == std::string::npos || !HOST.fullmatch(host))
        return std::nullopt;
    return tekst::poczatek(url, 500);
}

std::optional<std::string> domena(std::string_view wejscie) {
    if (wejscie.empty()) return std::nullopt;
    std::string url(wejscie);
    if (!tekst::zawiera(url, "://")) url = "http://" + url;
    auto p = _podziel(url);
    if (!p) return std::nullopt;
    // User information is no part of the host: "firma.pl@inna.pl" belongs to inna.pl.
    std::size_t malpa = p->netloc.rfind('@');
    std::string host =
        tekst::lower(malpa == std::string::npos ? p->netloc : p->netloc.substr(malpa + 1));
    host = host.substr(0, host.find(':'));
    if (tekst::zaczyna(host, "www.")) return host.substr(4);
    if (host.empty()) return std::nullopt;
    return host;
}

std::string_view po_schemacie_http(std::string_view link) {
    const std::string schemat = tekst::lower_ascii(link.substr(0, 8));
    if (tekst::zaczyna(schemat, "https://")) return link.substr(8);
    if (tekst::zaczyna(schemat, "http://")) return link.substr(7);
    return link;
}

std::optional<std::string> domena_linku(std::string_view link) {
    std::string_view r = po_schemacie_http(link);
    r.remove_prefix(std::min(r.find_first_not_of("/\\"), r.size()));
    std::string_view autorytet = r.substr(0, r.find_first_of("/\\?#"));
    if (std::size_t m = autorytet.rfind('@'); m != std::string_view::npos)
        autorytet.remove_prefix(m + 1);
    return domena("http://" + std::string(autorytet));
}

std::set<std::string> formy_domeny(std::string_view dom, bool nadrzedne) {
    std::string d = tekst::rstrip(tekst::lower(tekst::strip(dom)), ".");
    std::set<std::string> wynik;
    if (d.empty()) return wynik;
    wynik.insert(d);
    if (auto a = _do_ascii_nazwy(d)) wynik.insert(tekst::lower(*a));
    if (auto u = _do_unicode(d)) wynik.insert(tekst::lower(*u));
    if (nadrzedne) {
        const std::set<std::string> formy = wynik;
        for (const auto& f : formy) {
            // The starts of the last NADRZEDNE_ETYKIETY labels, found from the end: a name of
            // thousands of labels costs no more than one of ten.
            std::vector<std::size_t> poczatki;
            for (std::size_t k = f.size(); k > 0 && poczatki.size() < NADRZEDNE_ETYKIETY;)
                if (f[--k] == '.') poczatki.push_back(k + 1);
            // The two last labels are the shortest parent; the name itself is in already.
            for (std::size_t i = 1; i < poczatki.size(); ++i) wynik.insert(f.substr(poczatki[i]));
        }
    }
    return wynik;
}

bool email_w_granicach(std::string_view e) {
    return e.size() <= MAKS_EMAIL || tekst::dlugosc(e) <= MAKS_EMAIL;
}

bool wspolna(std::string_view dom) {
    if (dom.empty()) return false;
    for (std::string_view w : WSPOLNE) {
        if (dom == w) return true;
        if (dom.size() > w.size() && tekst::konczy(dom, w) && dom[dom.size() - w.size() - 1] == '.')
            return true;
    }
    return false;
}

std::optional<std::string> _do_ascii(std::string_view nazwa) {
    return _do_ascii_nazwy(std::string(nazwa));
}

}  // namespace pelta::zrodla
