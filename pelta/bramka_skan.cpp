// The gateway's message text scan: the foreign links, bare domains, e-mail addresses and phone
// numbers of a text, in every reading a reader may be shown. A reading takes each code point as
// the writers of a mail or a letter draw it (the table of tekst::rysunek), in each order a line
// may be drawn in, with the usual ways of hiding an address undone.
#include <unicode/uchar.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "pelta/bramka.hpp"
#include "pelta/zrodla_www.hpp"

namespace pelta::bramka {

namespace {

const char* const TLD =
    "com|net|org|info|biz|de|at|ch|li|lu|pl|eu|io|co|uk|fr|es|it|pt|nl|be|cz|sk|dk|se|no|fi|ie|"
    "ru|ua|by|cn|us|ca|au|nz|me|tv|cc|ly|gl|ws|to|gg|is|ai|sh|su|xyz|top|online|site|shop|store|"
    "app|dev|link|click|live|pro|club|vip|icu|win|bid|page|website|space|tech|email|mobi|name|"
    "cloud|digital|agency|services|support|bank|money|finance|pay|sale|deals|rocks|fun";

// A whole domain written in ASCII, as a look-alike must read.
constexpr const char* ETYKIETY = R"((?:[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+)";
// The labels of a bare domain: letters, marks and digits of any script with inner hyphens, as
// a browser and a mail program take an internationalised name.
constexpr const char* ETYKIETY_UNICODE =
    R"((?:[\p{L}\p{M}\p{Nd}](?:[\p{L}\p{M}\p{Nd}-]{0,61}[\p{L}\p{M}\p{Nd}])?\.)+)";

struct Wzorce {
    wyrazenia::Wzorzec hxxp{R"(\bh[x*]{2}p(s?)\b)", wyrazenia::IGNORECASE};
    wyrazenia::Wzorzec schemat{R"((https?)\s*:\s*/\s*/\s*)", wyrazenia::IGNORECASE};
    wyrazenia::Wzorzec kropka{
        R"((?<!\s)(?:\s*(?:\[\.\]|\(\.\)|\{\.\}|\[dot\]|\(dot\)|\{dot\})\s*|\s+(?:dot|punkt|kropka)\s+))",
        wyrazenia::IGNORECASE};
    wyrazenia::Wzorzec malpa{
        R"((?<!\s)(?:\s*(?:\[at\]|\(at\)|\{at\}|\[@\]|\(@\))\s*|\s+\(?(?:ät|małpa)\)?\s+))",
        wyrazenia::IGNORECASE};
    wyrazenia::Wzorzec link{R"x((?:https?://|www\.)[^\s<>()"']+)x", wyrazenia::IGNORECASE};
    wyrazenia::Wzorzec domena{
        std::string(R"((?<![\w@.-])()") + ETYKIETY_UNICODE + "(?:" + TLD + R"())(?![\w-]))",
        wyrazenia::IGNORECASE};
    wyrazenia::Wzorzec email{R"((?<![\w.+-])[\w.+-]+@[\w-]+(?:\.[\w-]+)+)"};
    wyrazenia::Wzorzec telefon{_TELEFON};
    // A whole run of letters, marks, numbers, symbols outside ASCII, hyphens and dots that holds
    // a dot and a character outside ASCII, and the whole domain its look-alike must be.
    wyrazenia::Wzorzec ciag{
        R"((?<![\p{L}\p{M}\p{N}.-]|[^\x00-\x7F\P{S}])(?=(?:[\p{L}\p{M}\p{N}-]|[^\x00-\x7F\P{S}])*\.)(?=(?:[\p{L}\p{M}\p{N}.-]|[^\x00-\x7F\P{S}])*?[^\x00-\x7F])(?:[\p{L}\p{M}\p{N}.-]|[^\x00-\x7F\P{S}])+)"};
    wyrazenia::Wzorzec cala_domena{std::string(ETYKIETY) + "(?:" + TLD + ")",
                                   wyrazenia::IGNORECASE};
};

const Wzorce& W() {
    static const Wzorce w;
    return w;
}

// --- what the writers draw -------------------------------------------------------------------

// Which drawing a reading takes of a code point that one writer draws as nothing and another
// as a blank, and of an unassigned one, which a font may draw as nothing, a blank or a box.
enum class Wariant { nic, odstep };

bool nieprzypisany(char32_t p) {
    return p >= 0x80 && u_charType(static_cast<UChar32>(p)) == U_UNASSIGNED;
}

bool dwuznaczny(char32_t p) {
    return tekst::rysunek(p) == tekst::Rysunek::nic_lub_odstep || nieprzypisany(p);
}

// A code point the reordering must still see: a direction control, or a mark of a direction
// (the left-to-right, right-to-left and Arabic letter marks).
bool kierunkowy(char32_t p) {
    const auto c = static_cast<UChar32>(p);
    if (u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL)) return true;
    const UCharDirection d = u_charDirection(c);
    return d == U_LEFT_TO_RIGHT || d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC;
}

// How the writers draw a code point, for a reading: nothing, a blank, or itself.
enum class Jak { nic, odstep, sam };

// The drawing of a code point in reading v. With kierunek the ones drawn as nothing or a blank
// that steer the order stay, for the reordering to read them, and so does an unassigned one
// read as drawn, which a renderer orders by its default direction.
Jak narysuj(char32_t p, Wariant v, bool kierunek) {
    switch (tekst::rysunek(p)) {
        case tekst::Rysunek::nic:
            return kierunek && kierunkowy(p) ? Jak::sam : Jak::nic;
        case tekst::Rysunek::odstep:
            return Jak::odstep;
        case tekst::Rysunek::nic_lub_odstep:
            if (kierunek && kierunkowy(p)) return Jak::sam;
            return v == Wariant::odstep ? Jak::odstep : Jak::nic;
        default:
            break;
    }
    if (!nieprzypisany(p)) return Jak::sam;
    if (v == Wariant::nic) return Jak::nic;
    return kierunek ? Jak::sam : Jak::odstep;
}

bool ascii_bez_sterujacych(std::string_view t) {
    return std::all_of(t.begin(), t.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return (b >= 0x20 && b < 0x80) || c == '\t' || c == '\n' || c == '\r';
    });
}

// A text as every reading takes it first: well-formed UTF-8 (each bad sequence U+FFFD), line
// ends as LF.
std::string linie(std::string_view t) {
    return tekst::linie_lf(tekst::poprawny_utf8(t) ? std::string(t) : tekst::napraw_utf8(t));
}

// Calls f(code point, its bytes) for each code point of well-formed UTF-8.
template <typename F>
void kazdy_punkt(std::string_view t, F&& f) {
    for (std::size_t i = 0; i < t.size();) {
        const auto b = static_cast<unsigned char>(t[i]);
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : n == 2 ? b & 0x1F : n == 3 ? b & 0x0F : b & 0x07;
        for (std::size_t k = 1; k < n && i + k < t.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
        f(c, t.substr(i, n));
        i += n;
    }
}

// The text as the writers draw its code points, the direction controls kept.
std::string narysowany(std::string_view t, Wariant v) {
    if (ascii_bez_sterujacych(t)) return std::string(t);
    std::string w;
    w.reserve(t.size());
    kazdy_punkt(t, [&](char32_t p, std::string_view z) {
        if (p >= 0x20 && p < 0x80) {
            w += static_cast<char>(p);
            return;
        }
        switch (narysuj(p, v, true)) {
            case Jak::sam:
                w += z;
                break;
            case Jak::odstep:
                w += ' ';
                break;
            case Jak::nic:
                break;
        }
    });
    return w;
}

bool litera_ascii(char32_t p) { return (p >= 'a' && p <= 'z') || (p >= 'A' && p <= 'Z'); }

// What a renderer draws of a text: each code point as the writers draw it, and every combining
// mark standing on an ASCII letter or a digit (directly or after other marks) left out, which
// the address and number patterns would stop at while the reader reads past it.
std::string bez_ukrytych(std::string_view t, Wariant v) {
    if (ascii_bez_sterujacych(t)) return std::string(t);
    std::string w;
    w.reserve(t.size());
    bool na_podstawie = false;
    kazdy_punkt(t, [&](char32_t p, std::string_view z) {
        if (p >= 0x20 && p < 0x80) {
            w += static_cast<char>(p);
            na_podstawie = litera_ascii(p) || (p >= '0' && p <= '9');
            return;
        }
        switch (narysuj(p, v, false)) {
            case Jak::nic:  // the mark after it still stands on the base
                return;
            case Jak::odstep:
                w += ' ';
                na_podstawie = false;
                return;
            case Jak::sam:
                break;
        }
        if (tekst::znak_laczacy(p)) {
            if (!na_podstawie) w += z;
            return;
        }
        w += z;
        na_podstawie = tekst::cyfra(p);
    });
    return w;
}

// One reading of a text already in NFKC: hidden characters, then hidden schemes, dots and at
// signs undone.
std::string odslon(std::string_view nfkc, Wariant v) {
    const Wzorce& w = W();
    std::string t = bez_ukrytych(nfkc, v);
    t = tekst::zamien(t, "\u3002", ".");
    t = w.hxxp.sub(R"(http\1)", t);
    t = w.schemat.sub(R"(\1://)", t);
    t = w.kropka.sub(".", t);
    t = w.malpa.sub("@", t);
    return t;
}

// A reading: the text as the reader is shown it, and the same before NFKC, whose letters the
// look-alike test takes as written; whether it is an order a renderer draws the text in rather
// than the stored one.
struct Odczyt {
    std::string tekst, wyglad;
    bool narysowany = false;
};

// Every reading of a text whose line ends are LF: each drawing of the code points drawn either
// way, each in the stored order and the orders a renderer draws its lines in; no two alike.
std::vector<Odczyt> czytaj(std::string_view t) {
    std::vector<Wariant> warianty = {Wariant::nic};
    if (!ascii_bez_sterujacych(t)) {
        const std::u32string p = tekst::na_punkty(t);
        if (std::any_of(p.begin(), p.end(), dwuznaczny)) warianty.push_back(Wariant::odstep);
    }
    std::vector<Odczyt> wynik;
    for (Wariant v : warianty) {
        // A renderer orders the characters as they are stored; normalising first would hide a
        // presentation form's direction, which NFKC may turn into a blank and marks.
        const std::string n = narysowany(t, v);
        std::vector<std::string> porzadki = {n};
        for (std::string& o : tekst::porzadki_wizualne(n)) porzadki.push_back(std::move(o));
        for (std::size_t k = 0; k < porzadki.size(); ++k) {
            const std::string& o = porzadki[k];
            Odczyt r{odslon(tekst::nfkc(o), v), bez_ukrytych(o, v), k > 0};
            if (std::none_of(wynik.begin(), wynik.end(),
                             [&](const Odczyt& j) { return j.tekst == r.tekst; }))
                wynik.push_back(std::move(r));
        }
    }
    return wynik;
}

// --- own domains and addresses ---------------------------------------------------------------

std::string domena_maila(const std::string& e) {
    std::size_t m = e.rfind('@');
    return tekst::lower(m == std::string::npos ? e : e.substr(m + 1));
}

std::string bez_koncowki(const std::string& link) { return tekst::rstrip(link, ".,;:!?"); }

struct HostLinku {
    std::string host;        // as domena gives it; empty when none remains
    std::string autorytet;   // after the scheme up to the first "/", "?" or "#"
    bool podstepny = false;  // what the text shows and where the link goes may differ
};

// A link is deceptive when its authority as a plain URL splitter reads it holds "\" or "@";
// its host is the one a browser opens.
HostLinku host_linku(std::string_view link) {
    const std::string_view r = zrodla::po_schemacie_http(link);
    HostLinku h;
    h.autorytet = std::string(r.substr(0, r.find_first_of("/?#")));
    h.podstepny = h.autorytet.find_first_of("\\@") != std::string::npos;
    h.host = zrodla::domena_linku(link).value_or("");
    return h;
}

std::size_t cyfr(std::string_view s) {
    std::size_t n = 0;
    for (char32_t p : tekst::na_punkty(s)) n += tekst::cyfra(p) ? 1 : 0;
    return n;
}

// The spellings a domain is compared in: as written (lower case), and for an internationalised
// name its IDNA ASCII and Unicode forms.
std::vector<std::string> formy(const std::string& d) {
    if (ascii_bez_sterujacych(d) && d.find("xn--") == std::string::npos) return {d};
    const std::set<std::string> f = zrodla::formy_domeny(d, false);
    return f.empty() ? std::vector<std::string>{d} : std::vector<std::string>(f.begin(), f.end());
}

// The sender's (and in a mail the recipient's) domains and addresses, each domain in every
// spelling. A free-mail domain is shared by strangers, so only the exact address there counts.
class Wlasne {
  public:
    void dodaj(const std::string& d) {
        if (d.empty() || domena_prywatna(d)) return;
        for (std::string& f : formy(d)) domeny_.insert(std::move(f));
    }
    // An address's domain, or the address itself when the domain is a free-mail provider's; a
    // text without "@" is taken as a domain.
    void dodaj_adres(const std::string& e) {
        const std::string d = tekst::rstrip(domena_maila(e), ".");
        if (!domena_prywatna(d))
            dodaj(d);
        else if (e.find('@') != std::string::npos)
            adresy_.insert(tekst::rstrip(tekst::lower(e), "."));
    }
    // d or a domain it lies under is own, in any spelling of d.
    bool czy(const std::string& d) const {
        if (d.empty()) return false;
        for (const std::string& f : formy(d))
            if (pod_wlasna(f)) return true;
        return false;
    }
    bool czy_adres(const std::string& adres) const {
        return czy(tekst::rstrip(domena_maila(adres), ".")) ||
               adresy_.count(tekst::lower(adres)) > 0;
    }

  private:
    // d itself or a text after one of its dots is an own domain.
    bool pod_wlasna(const std::string& d) const {
        if (domeny_.count(d)) return true;
        for (std::size_t k = d.find('.'); k != std::string::npos; k = d.find('.', k + 1))
            if (domeny_.count(d.substr(k + 1))) return true;
        return false;
    }
    std::unordered_set<std::string> domeny_, adresy_;
};

// The sender's side of the scan: the own domains and addresses (with the recipient's) and the
// own phone keys.
struct Nadawca {
    Wlasne wlasne;
    std::set<std::string> telefony;
};

Nadawca strona_nadawcy(const json& u, std::string_view odbiorca) {
    const Wzorce& w = W();
    const json& f = u.at("firma");
    const json& nadawca = tekst::obiekt_pola(u, "nadawca");
    const json& stopka = tekst::obiekt_pola(u, "stopka");
    const std::string wlasny = jawny(tekst::join(
        {tekst::str_pola(f, "oferta"), tekst::str_pola(stopka, "tekst"), tekst::str_pola(f, "www"),
         tekst::str_pola(f, "email"), tekst::str_pola(nadawca, "email")},
        " "));
    Nadawca n;
    n.wlasne.dodaj(zrodla::domena(tekst::str_pola(f, "www")).value_or(""));
    if (std::string e = tekst::str_pola(nadawca, "email"); !e.empty()) n.wlasne.dodaj_adres(e);
    if (std::string e = tekst::str_pola(f, "email"); !e.empty()) n.wlasne.dodaj_adres(e);
    n.wlasne.dodaj_adres(std::string(odbiorca));
    for (const auto& m : w.link.finditer(wlasny))
        n.wlasne.dodaj(host_linku(bez_koncowki(m.grupa())).host);
    // A handle "@domain" of the own text names an own domain, as it names a foreign one in a
    // message.
    const std::string z_uchwytami = tekst::zamien(wlasny, "@", " ");
    for (const auto& m : w.domena.finditer(z_uchwytami)) n.wlasne.dodaj(tekst::lower(m.grupa(1)));
    for (const auto& m : w.email.finditer(wlasny)) n.wlasne.dodaj_adres(m.grupa());
    const std::string z_telefonem = wlasny + " " + tekst::str_pola(f, "telefon");
    for (const auto& m : w.telefon.finditer(z_telefonem)) n.telefony.insert(_cyfry(m.grupa()));
    return n;
}

// --- the source page -------------------------------------------------------------------------

// The code point at byte k of valid UTF-8 text, and its length in bytes.
std::pair<char32_t, std::size_t> punkt(std::string_view t, std::size_t k) {
    std::size_t n = 1;
    while (k + n < t.size() && (static_cast<unsigned char>(t[k + n]) & 0xC0) == 0x80) ++n;
    const std::u32string p = tekst::na_punkty(t.substr(k, n));
    return {p.empty() ? U'\uFFFD' : p[0], n};
}

// Whether a link standing in t ends at byte k as the reading reads it: past what a reading may
// take as nothing (which the link runs on over) and a run of closing punctuation, the text ends
// or a blank or a sign that ends a link follows.
bool konczy_link(std::string_view t, std::size_t k) {
    auto pomin_niewidoczne = [&] {
        while (k < t.size()) {
            const auto [p, n] = punkt(t, k);
            if (!tekst::niewidoczny(p) && !nieprzypisany(p) && !tekst::znak_laczacy(p)) return;
            k += n;
        }
    };
    pomin_niewidoczne();
    while (k < t.size() && std::string_view(".,;:!?").find(t[k]) != std::string_view::npos) {
        ++k;
        pomin_niewidoczne();
    }
    if (k == t.size() || std::string_view("<>()\"'").find(t[k]) != std::string_view::npos)
        return true;
    const char32_t p = punkt(t, k).first;
    return tekst::bialy(p) || tekst::rysunek(p) == tekst::Rysunek::odstep;
}

// The text with the source page taken out where it stands as a whole link. A longer link that
// only begins with it stays, to be judged by its host.
std::string bez_zrodla(std::string_view t, std::string_view zrodlo) {
    std::string w;
    std::size_t od = 0;
    for (std::size_t i = t.find(zrodlo); i != std::string_view::npos; i = t.find(zrodlo, i + 1)) {
        if (i < od || !konczy_link(t, i + zrodlo.size())) continue;
        w.append(t.substr(od, i - od)).append(" ");
        od = i + zrodlo.size();
    }
    return w.append(t.substr(od));
}

// --- one reading -----------------------------------------------------------------------------

// The run with each character outside ASCII replaced by its ASCII look-alike, where its
// confusable skeleton is one.
std::string wyglad_ascii(std::string_view ciag) {
    std::string w;
    for (char32_t p : tekst::na_punkty(ciag)) {
        std::string z;
        tekst::dopisz_punkt(z, p);
        if (p >= 0x80) {
            std::string s = tekst::szkielet(z);
            if (!s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
                    return static_cast<unsigned char>(c) < 0x80;
                }))
                z = std::move(s);
        }
        w += z;
    }
    return w;
}

using Znalezione = std::set<std::string>;

// The e-mail addresses and links of one reading; returns the reading without them, each
// remaining at sign a blank.
std::string adresy_i_linki(const std::string& t, const Wlasne& wlasne, Znalezione& znalezione) {
    const Wzorce& w = W();
    auto obca_domena = [&](std::string_view kawalek) {
        for (const auto& m : w.domena.finditer(kawalek))
            if (!wlasne.czy(tekst::lower(m.grupa(1)))) return true;
        return false;
    };
    // A foreign link is reported by its host, a deceptive one as written: its text may show an
    // address where it does not go, so every domain its authority shows counts too.
    auto link_obcy = [&](const std::string& link, const HostLinku& h) {
        const bool obcy_host = !h.host.empty() && !wlasne.czy(h.host);
        if (!h.podstepny) {
            if (obcy_host) znalezione.insert(h.host);
            return;
        }
        bool obcy = obcy_host;
        for (const auto& k :
             tekst::split(tekst::zamien(tekst::zamien(h.autorytet, "\\", "@"), ":", "@"), "@"))
            obcy = obcy || obca_domena(k);
        if (obcy) znalezione.insert(link);
    };
    // Deceptive links are judged first and as a whole, so the addresses they seem to hold
    // neither hide them nor count on their own.
    const std::string bez_podstepnych = w.link.sub(
        [&](const wyrazenia::Dopasowanie& m) {
            const std::string link = bez_koncowki(m.grupa());
            const HostLinku h = host_linku(link);
            if (!h.podstepny) return m.grupa();
            link_obcy(link, h);
            return std::string(" ");
        },
        t);
    for (const auto& m : w.email.finditer(bez_podstepnych)) {
        std::string adres = tekst::rstrip(m.grupa(), ".");
        if (!wlasne.czy_adres(adres)) znalezione.insert(adres);
    }
    const std::string t2 = w.email.sub(" ", bez_podstepnych);
    for (const auto& m : w.link.finditer(t2)) {
        const std::string link = bez_koncowki(m.grupa());
        link_obcy(link, host_linku(link));
    }
    // What is left of an at sign is a handle: the domain after it is read as a bare one.
    return tekst::zamien(w.link.sub(" ", t2), "@", " ");
}

// The bare domains of a reading without its addresses and links.
void domeny(const std::string& t, const Wlasne& wlasne, Znalezione& znalezione) {
    for (const auto& m : W().domena.finditer(t)) {
        std::string d = tekst::lower(m.grupa(1));
        if (!wlasne.czy(d)) znalezione.insert(d);
    }
}

// A run of the reading as written that a reader takes for a domain: its letters outside ASCII,
// read by their confusable skeleton, make a whole domain. It is reported as the reading shows
// it, unless that is own.
void podobne_domeny(const std::string& wyglad, const Wlasne& wlasne, Znalezione& znalezione) {
    const Wzorce& w = W();
    for (const auto& m : w.ciag.finditer(wyglad)) {
        const std::string c = tekst::strip(m.grupa(), ".-");
        const std::string podobny = wyglad_ascii(c);
        if (podobny == c || !w.cala_domena.fullmatch(podobny)) continue;
        std::string d = tekst::lower(tekst::nfkc(c));
        if (!wlasne.czy(d)) znalezione.insert(d);
    }
}

// The text the phone pattern reads: between digits a dash or a slash look-alike as "-" or "/",
// and a "|" where a digit of another script follows digits and separators, so that a match
// joins the digits of one script only. mapa[i] is the byte of t that byte i comes from, one
// past the end included; empty when the text is t itself.
struct Numery {
    std::string tekst;
    std::vector<std::size_t> mapa;
};

bool separator_numeru(char32_t p) {
    if (p < 0x80) return std::u32string_view(U" \t-/()").find(p) != std::u32string_view::npos;
    const tekst::Rysunek r = tekst::rysunek(p);
    return r == tekst::Rysunek::myslnik || r == tekst::Rysunek::ukosnik;
}

// The zero of a digit's script: digits with one zero are one script's.
char32_t zero(char32_t p) {
    return p - static_cast<char32_t>(u_charDigitValue(static_cast<UChar32>(p)));
}

Numery do_numerow(const std::string& t) {
    if (ascii_bez_sterujacych(t)) return {t, {}};
    const std::u32string p = tekst::na_punkty(t);
    // Only a look-alike or a digit outside ASCII changes what the pattern reads.
    if (std::none_of(p.begin(), p.end(), [](char32_t c) {
            return c >= 0x80 && (tekst::cyfra(c) || separator_numeru(c));
        }))
        return {t, {}};
    std::vector<std::size_t> poczatki;
    for (std::size_t i = 0; i < t.size(); ++i)
        if ((static_cast<unsigned char>(t[i]) & 0xC0) != 0x80) poczatki.push_back(i);
    // Whether the nearest code point before (after) each one that is no separator is a digit.
    std::vector<bool> cyfra_przed(p.size()), cyfra_po(p.size());
    for (std::size_t i = 0, ost = 0; i < p.size(); ++i) {
        cyfra_przed[i] = ost > 0 && tekst::cyfra(p[ost - 1]);
        if (!separator_numeru(p[i])) ost = i + 1;
    }
    for (std::size_t i = p.size(), nast = 0; i-- > 0;) {
        cyfra_po[i] = nast > 0 && tekst::cyfra(p[nast - 1]);
        if (!separator_numeru(p[i])) nast = i + 1;
    }
    Numery n;
    std::optional<char32_t> pismo;  // the zero of the digits read since the last other sign
    auto dopisz = [&](std::string_view z, std::size_t i) {
        n.tekst += z;
        n.mapa.insert(n.mapa.end(), z.size(), poczatki[i]);
    };
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char32_t c = p[i];
        if (tekst::cyfra(c)) {
            if (pismo && *pismo != zero(c)) dopisz("|", i);
            pismo = zero(c);
        } else if (!separator_numeru(c)) {
            pismo.reset();
        }
        const tekst::Rysunek r = c < 0x80 ? tekst::Rysunek::znak : tekst::rysunek(c);
        const bool miedzy = cyfra_przed[i] && cyfra_po[i];
        if (miedzy && r == tekst::Rysunek::myslnik)
            dopisz("-", i);
        else if (miedzy && r == tekst::Rysunek::ukosnik)
            dopisz("/", i);
        else
            dopisz(std::string_view(t).substr(
                       poczatki[i], (i + 1 < p.size() ? poczatki[i + 1] : t.size()) - poczatki[i]),
                   i);
    }
    n.mapa.push_back(t.size());
    return n;
}

// The groups of digits of a number, sorted: what stays of it in whatever order it is drawn.
std::vector<std::string> grupy(const std::string& nr) {
    std::vector<std::string> w;
    std::string g;
    for (char32_t p : tekst::na_punkty(nr)) {
        if (tekst::cyfra(p)) {
            tekst::dopisz_punkt(g, p);
        } else if (!g.empty()) {
            w.push_back(std::move(g));
            g.clear();
        }
    }
    if (!g.empty()) w.push_back(std::move(g));
    std::sort(w.begin(), w.end());
    return w;
}

// The own numbers the stored order of a text shows, by their groups.
using WlasneNumery = std::set<std::vector<std::string>>;

// The phone numbers of a reading (its links still there): as written, surrounding white space
// removed, when they hold at least 7 digits and are not the sender's. The stored order adds the
// own numbers it shows to `wlasne`; in a drawn order a number made of the very groups of one of
// them is that own number, its groups drawn in another order by the reordering of a
// right-to-left run, and no other number comes out of it.
void telefony(const std::string& t, const Nadawca& nadawca, bool narysowany, WlasneNumery& wlasne,
              Znalezione& znalezione) {
    const Numery n = do_numerow(t);
    for (const auto& m : W().telefon.finditer(n.tekst)) {
        const std::size_t od = n.mapa.empty() ? m.start() : n.mapa[m.start()];
        const std::size_t do_ = n.mapa.empty() ? m.koniec() : n.mapa[m.koniec()];
        const std::string nr = t.substr(od, do_ - od);
        if (cyfr(nr) < 7) continue;
        if (nadawca.telefony.count(_cyfry(nr))) {
            if (!narysowany) wlasne.insert(grupy(nr));
            continue;
        }
        if (narysowany && wlasne.count(grupy(nr))) continue;
        znalezione.insert(tekst::strip(nr));
    }
}

// One reading of the message: the foreign items it shows, added to znalezione. The stored order
// comes before the orders drawn from it.
void szukaj(const Odczyt& o, const Nadawca& nadawca, WlasneNumery& numery, Znalezione& znalezione) {
    domeny(adresy_i_linki(o.tekst, nadawca.wlasne, znalezione), nadawca.wlasne, znalezione);
    podobne_domeny(o.wyglad, nadawca.wlasne, znalezione);
    // Numbers are looked for where the links still stand, deceptive ones included.
    telefony(W().email.sub(" ", o.tekst), nadawca, o.narysowany, numery, znalezione);
}

// The foreign items of every reading of tresc, NIECZYTELNA among them when a pattern could not
// read it in full.
Znalezione skanuj(std::string_view tresc, const Nadawca& nadawca, std::string_view zrodlo) {
    const std::uint64_t przerwania_przed = wyrazenia::przerwania();
    std::string t = linie(tresc);
    if (!zrodlo.empty() && tekst::zaczyna(zrodlo, "http")) t = bez_zrodla(t, zrodlo);
    Znalezione znalezione;
    WlasneNumery numery;
    for (const Odczyt& o : czytaj(t)) szukaj(o, nadawca, numery, znalezione);
    // Part of the text could not be read: the scan must not pass it as clean.
    if (wyrazenia::przerwania() != przerwania_przed) znalezione.insert(std::string(NIECZYTELNA));
    return znalezione;
}

}  // namespace

const wyrazenia::Wzorzec& TELEFON() { return W().telefon; }

std::string jawny(std::string_view tekst_) {
    const std::string t = linie(tekst_);
    return odslon(tekst::nfkc(narysowany(t, Wariant::nic)), Wariant::nic);
}

std::vector<std::string> odczyty(std::string_view tekst_) {
    std::vector<std::string> w;
    for (Odczyt& o : czytaj(linie(tekst_))) w.push_back(std::move(o.tekst));
    return w;
}

std::string _cyfry(std::string_view t) {
    std::string c;
    for (char32_t p : tekst::na_punkty(t))
        if (tekst::cyfra(p)) tekst::dopisz_punkt(c, p);
    if (tekst::zaczyna(c, "00")) c = c.substr(2);
    std::string s = tekst::strip(t);
    if (tekst::zaczyna(s, "+") || tekst::zaczyna(s, "00")) c = "0" + tekst::wytnij(c, 2);
    return tekst::wytnij(c, -8);
}

std::vector<std::string> obce(std::string_view tresc, const json& u, std::string_view odbiorca,
                              std::string_view zrodlo) {
    if (tresc.empty()) return {};
    const Znalezione z = skanuj(tresc, strona_nadawcy(u, odbiorca), zrodlo);
    return {z.begin(), z.end()};
}

std::vector<std::string> obce_odbiorcy(std::string_view tekst_, const json& u,
                                       std::string_view odbiorca, const json& firma) {
    if (tekst_.empty()) return {};
    Nadawca n = strona_nadawcy(u, odbiorca);
    n.wlasne.dodaj(tekst::lower(tekst::strip(tekst::str_pola(firma, "domena"))));
    n.wlasne.dodaj(zrodla::domena(tekst::str_pola(firma, "www")).value_or(""));
    Znalezione z = skanuj(tekst_, n, "");
    const std::string nazwa = tekst::str_pola(firma, "nazwa");
    if (!nazwa.empty())
        for (const std::string& o : skanuj(nazwa, n, ""))
            if (o != NIECZYTELNA) z.erase(o);
    return {z.begin(), z.end()};
}

}  // namespace pelta::bramka
