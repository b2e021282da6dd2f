/*
 * Turns a queue item and the settings into a complete MIME message and either hands it to an SMTP
 * server or writes it to a file. wyslij composes through wiadomosc first and then branches on
 * tryb_testowy: the file branch ends there, the other goes through _przekaz, which opens a
 * logged-in connection with _polacz, sends and closes. test_polaczenia takes the same _przekaz
 * path with a message from wiadomosc_testowa. Names and subjects pass _bez_podzialu before they
 * are encoded and folded, because Wiadomosc::tekst joins header values unchecked. Failures leave
 * as exceptions, whose type and stage wynik_nieznany and opis_bledu read afterwards.
 */
#include "pelta/wysylka.hpp"

#include <openssl/rand.h>

#include <cmath>
#include <ctime>
#include <filesystem>

#include "pelta/czas.hpp"
#include "pelta/i18n.hpp"
#include "pelta/pliki.hpp"
#include "pelta/profile.hpp"

namespace pelta::wysylka {

namespace fs = std::filesystem;
using i18n::tl;

namespace {

constexpr std::size_t SZEROKOSC = 78;  // folding width of header lines
// UTF-8 bytes per encoded word: with its frame 64 characters, so a word fits any header line.
constexpr std::size_t BAJTY_SLOWA = 39;
constexpr std::size_t LINIA_BASE64 = 76;

constexpr const char* STYL_HTML =
    "font-family:Arial,sans-serif;font-size:14px;line-height:1.5;color:#1b1714";
constexpr const char* TEMAT_TESTU = "Valmo: test skrzynki";
constexpr const char* TRESC_TESTU =
    "To jest wiadomość testowa z panelu Valmo. Skoro ją widzisz, wysyłka z tej skrzynki działa.";

// A member of a settings group or row in its text form ("" when absent or null).
std::string _pole(const json& o, const char* klucz) {
    if (!o.is_object()) return {};
    auto it = o.find(klucz);
    if (it == o.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : tekst::str_py(*it);
}

bool _ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Gives two hex digits per byte, so 16 bytes become 32 characters. When the generator fails it
// throws, so no message goes out with a predictable Message-ID or boundary.
std::string _losowe_hex(std::size_t bajty) {
    std::string b(bajty, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), static_cast<int>(bajty)) != 1)
        throw RuntimeError("no random bytes");
    return tekst::hex(b);
}

// Rounding down before the cast keeps a fractional time before 1970 in its own second; a plain
// cast would move it towards zero, into the next one.
std::tm _lokalny(double t) {
    std::time_t s = static_cast<std::time_t>(std::floor(t));
    std::tm tm{};
    ::localtime_r(&s, &tm);
    return tm;
}

std::string _dwie(int v) {
    std::string s = std::to_string(v);
    return s.size() < 2 ? "0" + s : s;
}

// A CR or LF in a value would end the header and let the rest be read as a further header or as
// the body. Call it on the raw text, before _zloz, which puts in "\n " of its own.
void _bez_podzialu(std::string_view wartosc) {
    if (wartosc.find_first_of("\r\n") != std::string_view::npos)
        throw ValueError(
            tl("Nagłówek maila nie może zawierać podziału wiersza (temat albo nazwa)."));
}

// RFC 2047 encoded words of a text, cut between code points.
std::vector<std::string> _slowa_zakodowane(std::string_view s) {
    std::vector<std::string> slowa;
    std::size_t i = 0;
    while (i < s.size()) {
        // Steps back while the cut would fall on a UTF-8 continuation byte. With a two-byte letter
        // at bytes 38 and 39, the end moves from 39 to 38 and the letter opens the next word
        // whole.
        std::size_t koniec = std::min(s.size(), i + BAJTY_SLOWA);
        while (koniec < s.size() && (static_cast<unsigned char>(s[koniec]) & 0xC0) == 0x80)
            --koniec;
        slowa.push_back("=?utf-8?b?" + tekst::base64(s.substr(i, koniec - i)) + "?=");
        i = koniec;
    }
    return slowa;
}

// Header tokens joined by blanks, folded before a token that would pass the width.
std::string _zloz(std::string_view nazwa, const std::vector<std::string>& tokeny) {
    std::string w;
    // Counts the header name and its ": ", so the first line is measured as it will be written;
    // after a fold the count restarts at 1 for the leading blank.
    std::size_t linia = nazwa.size() + 2;
    bool pierwszy = true;
    for (const std::string& t : tokeny) {
        if (!pierwszy) {
            // An empty token, which comes from two blanks in a row, is not folded before, so no
            // line of white space alone arises. The last condition asks for enough text on the
            // line already, which keeps the first token beside the header name.
            if (!t.empty() && linia + 1 + t.size() > SZEROKOSC && linia > nazwa.size() + 2) {
                w += "\n ";
                linia = 1;
            } else {
                w += ' ';
                ++linia;
            }
        }
        w += t;
        linia += t.size();
        pierwszy = false;
    }
    return w;
}

// A text travels as it is when it is printable ASCII that cannot be taken for an encoded word.
bool _zwykly(std::string_view s) {
    if (s.empty()) return true;
    // Blanks at either end could be trimmed by a reader, so such a text is encoded to keep them.
    if (s.front() == ' ' || s.back() == ' ' || tekst::zawiera(s, "=?")) return false;
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\t') || c >= 0x7f) return false;
    // Folding happens only at blanks, so a longer run without one could not be broken. The limit
    // of 68 leaves room for a short header name: "Subject: " and 68 characters make 77.
    for (const std::string& t : tekst::split(s, " "))
        if (t.size() > SZEROKOSC - 10) return false;
    return true;
}

// The check has to come first: a line feed makes the text not plain, so it would otherwise vanish
// into base64 and come back when the subject is decoded. Blanks that _zloz puts between
// neighbouring encoded words are dropped by decoders.
std::string _temat(std::string_view temat) {
    _bez_podzialu(temat);
    if (_zwykly(temat)) return _zloz("Subject", tekst::split(temat, " "));
    return _zloz("Subject", _slowa_zakodowane(temat));
}

// name-addr form, or the address alone when there is no display name.
std::string _adres_naglowka(std::string_view naglowek, std::string_view nazwa,
                            const std::string& adres) {
    _bez_podzialu(nazwa);
    std::string kat = "<" + adres + ">";
    if (nazwa.empty()) return adres.empty() ? kat : adres;
    std::vector<std::string> tokeny;
    if (!_zwykly(nazwa)) {
        // Special characters need no quoting here, since base64 hides them from the address
        // syntax.
        tokeny = _slowa_zakodowane(nazwa);
    } else if (std::string(nazwa).find_first_of("()<>[]:;@\\,.\"") != std::string::npos) {
        // A plain name with special characters becomes a quoted string: Nowak, Jan is written as
        // "Nowak, Jan", as a bare comma would end the address. Backslashes and quotes inside get a
        // backslash. Splitting at blanks afterwards lets the quoted name fold as well.
        std::string q = "\"";
        for (char c : nazwa) {
            if (c == '\\' || c == '"') q += '\\';
            q += c;
        }
        tokeny = tekst::split(q + "\"", " ");
    } else {
        tokeny = tekst::split(nazwa, " ");
    }
    tokeny.push_back(kat);
    return _zloz(naglowek, tokeny);
}

// Each line holds up to 76 characters, the content of 57 bytes, and ends with a line feed, the
// last one too, so a boundary can follow directly. Empty input gives an empty string.
std::string _base64_linie(std::string_view dane) {
    std::string b = tekst::base64(dane);
    std::string w;
    w.reserve(b.size() + b.size() / LINIA_BASE64 + 2);
    for (std::size_t i = 0; i < b.size(); i += LINIA_BASE64) {
        w.append(b, i, LINIA_BASE64);
        w += '\n';
    }
    return w;
}

// A text part's content: line ends made LF, ending with one.
std::string _linie_lf(std::string_view s) {
    std::string w = tekst::linie_lf(s);
    if (w.empty() || w.back() != '\n') w += '\n';
    return w;
}

std::string _czesc(std::string_view typ, std::string_view tresc) {
    return "Content-Type: " + std::string(typ) +
           "; charset=\"utf-8\"\nContent-Transfer-Encoding: base64\n\n" +
           _base64_linie(_linie_lf(tresc));
}

// The last return also serves "de", an empty language and any code not listed above.
std::string _slowo_wypisania(std::string_view jezyk) {
    if (jezyk == "pl") return "wypisz";
    if (jezyk == "en") return "unsubscribe";
    if (jezyk == "es") return "baja";
    if (jezyk == "fr") return "d\u00e9sinscription";
    return "abbestellen";
}

// An empty address passes, which lets a message be composed without a sender; only a filled-in one
// must be valid.
std::string _adres_nadawcy(const json& n) {
    std::string adres = _pole(n, "email");
    if (!adres.empty() && !smtp::adres_poprawny(adres))
        throw ValueError(
            tl("Adres nadawcy nie jest zwykłym adresem e-mail w ASCII (bez spacji, "
               "przecinków, nawiasów ostrych i znaków sterujących)."));
    return adres;
}

// The time goes down to the second only; the id keeps different items written within one second
// apart, as in 20300131-142233-draft17.eml.
std::string _nazwa_pliku(const json& draft) {
    std::tm tm = _lokalny(czas::teraz());
    char b[32];
    std::strftime(b, sizeof b, "%Y%m%d-%H%M%S", &tm);
    return std::string(b) + "-draft" + _pole(draft, "id") + ".eml";
}

}  // namespace

// Names are compared byte for byte, so "subject" does not find "Subject". A folded value comes
// back with its "\n " still inside.
std::string Wiadomosc::naglowek(std::string_view nazwa) const {
    for (const auto& [n, w] : naglowki)
        if (n == nazwa) return w;
    return {};
}

std::string Wiadomosc::tekst() const {
    std::string s;
    s.reserve(cialo.size() + 1024);
    for (const auto& [n, w] : naglowki) {
        s += n;
        s += ": ";
        s += w;
        s += '\n';
    }
    s += '\n';
    s += cialo;
    return s;
}

// Works on code points so that white space outside ASCII counts too. For "a\n \nb\nc" the run
// after the first line feed holds a second one, so "a" is cut off; the feed after "b" stands alone
// and becomes a break: <p>a</p><p>b<br>c</p>. An empty text still gives one empty paragraph.
std::string html(std::string_view tresc) {
    std::u32string p = tekst::na_punkty(tresc);
    std::vector<std::u32string> kawalki;
    std::size_t start = 0, i = 0;
    while (i < p.size()) {
        if (p[i] == U'\n') {
            // Greedy "\n\s*\n": up to the last line feed of the white-space run after this one.
            std::size_t j = i + 1, ostatni = std::u32string::npos;
            while (j < p.size() && tekst::bialy(p[j])) {
                if (p[j] == U'\n') ostatni = j;
                ++j;
            }
            if (ostatni != std::u32string::npos) {
                kawalki.push_back(p.substr(start, i - start));
                // Resumes right after the last line feed of the run, so blanks that indent the
                // next paragraph stay in its text.
                start = i = ostatni + 1;
                continue;
            }
        }
        ++i;
    }
    kawalki.push_back(p.substr(start));
    std::string w = std::string("<div style=\"") + STYL_HTML + "\">";
    for (const std::u32string& k : kawalki) {
        w += "<p>";
        // One pass over the characters writes each escape straight to the output, so the ampersand
        // of "&lt;" is not escaped a second time.
        for (char32_t c : k) {
            switch (c) {
                case U'&':
                    w += "&amp;";
                    break;
                case U'<':
                    w += "&lt;";
                    break;
                case U'>':
                    w += "&gt;";
                    break;
                case U'"':
                    w += "&quot;";
                    break;
                case U'\'':
                    w += "&#x27;";
                    break;
                case U'\n':
                    w += "<br>";
                    break;
                default:
                    tekst::dopisz_punkt(w, c);
            }
        }
        w += "</p>";
    }
    return w + "</div>";
}

std::string data_naglowka(double t) {
    // The names stand in tables because strftime would take them from the current locale, while
    // the header needs English ones.
    static const char* DNI[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* MIESIACE[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm = _lokalny(t);
    long off = tm.tm_gmtoff / 60;
    // The sign is taken before the value is made positive, since division and remainder of a
    // negative offset would both be negative. An offset of -210 minutes gives '-', 3 and 30,
    // written as -0330.
    char znak = off < 0 ? '-' : '+';
    off = off < 0 ? -off : off;
    return std::string(DNI[tm.tm_wday]) + ", " + _dwie(tm.tm_mday) + " " + MIESIACE[tm.tm_mon] +
           " " + std::to_string(tm.tm_year + 1900) + " " + _dwie(tm.tm_hour) + ":" +
           _dwie(tm.tm_min) + ":" + _dwie(tm.tm_sec) + " " + znak +
           _dwie(static_cast<int>(off / 60)) + _dwie(static_cast<int>(off % 60));
}

Wiadomosc wiadomosc(const json& draft, const json& u) {
    const json& n = tekst::obiekt_pola(u, "nadawca");
    Wiadomosc w;
    w.nadawca = _adres_nadawcy(n);
    w.odbiorca = _pole(draft, "do_email");
    if (w.odbiorca.empty()) throw ValueError(tl("Pozycja nie ma adresu odbiorcy."));
    if (!smtp::adres_poprawny(w.odbiorca))
        throw ValueError(
            tl("Adres odbiorcy nie jest zwykłym adresem e-mail w ASCII (bez spacji, "
               "przecinków, nawiasów ostrych i znaków sterujących)."));
    std::string nazwa = _pole(n, "imie_nazwisko");
    // The company name stands in for a missing personal name; when both are empty, From carries
    // the address alone.
    if (nazwa.empty()) nazwa = _pole(tekst::obiekt_pola(u, "firma"), "nazwa");

    w.naglowki.emplace_back("From", _adres_naglowka("From", nazwa, w.nadawca));
    // Every part is written as the gateway read it: one kind of line end, without U+0000 and
    // U+FFFC, so the HTML part breaks the lines the scan reads and hides nothing between them.
    w.naglowki.emplace_back(
        "To", _adres_naglowka("To", tekst::do_rysowania(_pole(draft, "do_nazwa")), w.odbiorca));
    w.naglowki.emplace_back("Subject", _temat(tekst::do_rysowania(_pole(draft, "temat"))));
    w.naglowki.emplace_back("Date", data_naglowka(czas::teraz()));
    // What follows the last "@" is the domain. Without a sender, or with nothing after the sign,
    // DOMENA_LOKALNA is used, so the Message-ID still has both halves.
    auto malpa = w.nadawca.rfind('@');
    std::string domena = malpa == std::string::npos ? "" : w.nadawca.substr(malpa + 1);
    if (domena.empty()) domena = DOMENA_LOKALNA;
    w.naglowki.emplace_back("Message-ID", "<" + _losowe_hex(16) + "@" + domena + ">");
    if (!w.nadawca.empty()) {
        // This value skips the encoded-word path, so percent-encoding is what keeps it ASCII: the
        // accented letter of the French word becomes %C3%A9.
        std::string slowo = _slowo_wypisania(_pole(tekst::obiekt_pola(u, "firma"), "jezyk_maili"));
        std::string wartosc = "<mailto:" + w.nadawca + "?subject=" + tekst::quote(slowo, "") + ">";
        _bez_podzialu(wartosc);
        w.naglowki.emplace_back("List-Unsubscribe", wartosc);
    }
    // Base64 has no underscore, so the boundary cannot turn up inside a part, and no search
    // through the content is needed.
    std::string granica = "=_" + _losowe_hex(16);
    w.naglowki.emplace_back("MIME-Version", "1.0");
    // The two tokens always fold: 14 characters of name, 22 of type, a blank and 45 of boundary
    // make 82, above the 78 allowed.
    w.naglowki.emplace_back(
        "Content-Type",
        _zloz("Content-Type", {"multipart/alternative;", "boundary=\"" + granica + "\""}));

    const std::string tresc = tekst::do_rysowania(_pole(draft, "tresc"));
    // The plain part comes first, because in multipart/alternative the later part is the preferred
    // one. Both come from the same tresc, so they carry the same text.
    w.cialo = "--" + granica + "\n" + _czesc("text/plain", tresc) + "--" + granica + "\n" +
              _czesc("text/html", html(tresc)) + "--" + granica + "--\n";
    return w;
}

Wiadomosc wiadomosc_testowa(const json& n) {
    Wiadomosc w;
    // Sender and recipient are one address, and an empty one gets through; test_polaczenia checks
    // that it is filled in before calling.
    w.nadawca = w.odbiorca = _adres_nadawcy(n);
    std::string nazwa = _pole(n, "imie_nazwisko");
    if (nazwa.empty()) nazwa = "Valmo";
    w.naglowki.emplace_back("From", _adres_naglowka("From", nazwa, w.nadawca));
    w.naglowki.emplace_back("To", _adres_naglowka("To", "", w.odbiorca));
    w.naglowki.emplace_back("Subject", _temat(TEMAT_TESTU));
    w.naglowki.emplace_back("Date", data_naglowka(czas::teraz()));
    w.naglowki.emplace_back("MIME-Version", "1.0");
    w.naglowki.emplace_back("Content-Type", "text/plain; charset=\"utf-8\"");
    w.naglowki.emplace_back("Content-Transfer-Encoding", "base64");
    w.cialo = _base64_linie(_linie_lf(TRESC_TESTU));
    return w;
}

int port(const json& n) {
    const json* v = n.is_object() && n.contains("smtp_port") ? &n["smtp_port"] : nullptr;
    if (!v || v->is_null() || (v->is_string() && tekst::strip(v->get<std::string>()).empty()))
        return smtp::port_tls();
    std::optional<long long> p;
    // A whole float such as 587.0 counts as 587, while 587.5 leaves p empty and ends in the error
    // below. A boolean leaves it empty too, instead of being read as a number.
    if (v->is_number_float()) {
        double d = v->get<double>();
        if (std::isfinite(d) && d == std::floor(d)) p = static_cast<long long>(d);
    } else if (!v->is_boolean()) {
        p = tekst::int_py(*v);
    }
    if (p && *p == 0) return smtp::port_tls();
    if (!p || *p < 1 || *p > 65535)
        throw ValueError(tl("Port serwera SMTP musi być liczbą całkowitą od 1 do 65535."));
    return static_cast<int>(*p);
}

// The port is checked before any connection is made. Declared in the header, so it stands outside
// the unnamed namespaces.
std::unique_ptr<smtp::Polaczenie> _polacz(const json& n) {
    int p = port(n);
    std::string host = _pole(n, "smtp_host");
    auto c = std::make_unique<smtp::Polaczenie>(host, p);
    // A connection not encrypted from the start must switch to TLS before anything secret is sent.
    // If the server does not offer that, the attempt ends here, ahead of the login.
    if (!c->szyfrowane()) {
        c->ehlo();
        if (!c->rozszerzenie("STARTTLS")) {
            c->zamknij();
            throw ValueError(
                tl("Serwer {p0}:{port} nie obsługuje szyfrowania (STARTTLS). Użyj "
                   "portu 465 albo 587.",
                   {{"p0", host}, {"port", p}}));
        }
        c->starttls();
    }
    // Needed again after STARTTLS, since what the server announced before encryption no longer
    // counts and its login methods may differ. On the implicit-TLS port it is the first greeting.
    c->ehlo();
    std::string uzytkownik = _pole(n, "smtp_uzytkownik");
    if (uzytkownik.empty()) uzytkownik = _pole(n, "email");
    std::string haslo = _pole(n, "smtp_haslo");
    if (!_ascii(uzytkownik) || !_ascii(haslo)) {
        c->zamknij();
        throw ValueError(
            tl("Hasło skrzynki ma polskie lub inne znaki spoza ASCII, których "
               "serwer nie przyjmuje przy logowaniu. Ustaw hasło aplikacji bez "
               "takich znaków."));
    }
    c->zaloguj(uzytkownik, haslo);  // on failure the connection closes without QUIT
    return c;
}

namespace {

// One connection for one message: connect, TLS, login, the message, QUIT, also after a failure.
void _przekaz(const json& n, const Wiadomosc& w) {
    std::unique_ptr<smtp::Polaczenie> c = _polacz(n);
    // A bare throw passes on the same exception object, so its type and stage survive for
    // wynik_nieznany and opis_bledu. When _polacz itself throws, there is no connection to end
    // here.
    try {
        c->wyslij(w.nadawca, w.odbiorca, w.tekst());
    } catch (...) {
        c->zakoncz();
        throw;
    }
    c->zakoncz();
}

}  // namespace

std::pair<std::string, std::string> wyslij(const json& draft, const json& u, std::string_view pid) {
    if (_pole(draft, "rodzaj") == "list")
        throw ValueError("List tradycyjny nie jest wysyłany pocztą elektroniczną");
    // Composed before the mode is looked at, so test mode rejects the same bad addresses and
    // subjects as real sending.
    Wiadomosc w = wiadomosc(draft, u);
    if (u.is_object() && tekst::prawda(u.value("tryb_testowy", json(false)))) {
        std::string nazwa = _nazwa_pliku(draft);
        try {
            fs::path folder = profile::folder(pid) / FOLDER_TESTOWY;
            pliki::utworz_folder(folder);
            pliki::zapisz(folder / nazwa, w.tekst());
        } catch (const pliki::BladPliku&) {
            throw ValueError(
                tl("Nie udało się zapisać pliku maila testowego w folderze wyslane_test."));
        } catch (const fs::filesystem_error&) {
            throw ValueError(
                tl("Nie udało się zapisać pliku maila testowego w folderze wyslane_test."));
        }
        return {"wyslany_test", "Tryb testowy: zapisano " + nazwa + " (nic nie wysłano)"};
    }
    const json& n = tekst::obiekt_pola(u, "nadawca");
    _przekaz(n, w);
    return {"wyslany", "Wysłano przez " + _pole(n, "smtp_host")};
}

bool wynik_nieznany(const std::exception& e) noexcept {
    // The pointer form of dynamic_cast gives null for another type instead of throwing, which
    // suits noexcept; such errors count as a known outcome.
    auto* b = dynamic_cast<const smtp::BladSmtp*>(&e);
    return b && b->etap() == smtp::Etap::po_danych;
}

std::string opis_bledu(const std::exception& e, const json& n) {
    // Only errors with a server reply code enter. Login, recipient and sender stages give their
    // text whatever the code is; at the data stage 452 reads as temporary, while 554 falls through
    // to the general text at the end.
    if (auto* b = dynamic_cast<const smtp::BladSmtp*>(&e); b && b->kod() > 0) {
        using smtp::Etap;
        if (b->etap() == Etap::logowanie)
            return tl(
                "Serwer odrzucił login lub hasło. Przy Gmailu i Outlooku użyj hasła "
                "aplikacji, nie zwykłego hasła.");
        if (b->etap() == Etap::odbiorca)
            return tl("Serwer odrzucił adres odbiorcy (adres nie istnieje albo jest zablokowany).");
        if (b->etap() == Etap::nadawca)
            return tl(
                "Serwer odrzucił adres nadawcy. Sprawdź, czy e-mail nadawcy zgadza się ze "
                "skrzynką.");
        if (b->etap() == Etap::dane && b->kod() >= 400 && b->kod() <= 499)
            return tl(
                "Serwer chwilowo odmówił (limit wysyłki albo przeciążenie). Spróbujemy "
                "ponownie później.");
    }
    if (auto* b = dynamic_cast<const smtp::BladPolaczenia*>(&e)) {
        std::string p;
        // port throws for an invalid setting. The raw value is shown then, so describing one error
        // does not raise another.
        try {
            p = std::to_string(port(n));
        } catch (const ValueError&) {
            p = _pole(n, "smtp_port");
        }
        return tl("Brak połączenia z {p0}:{p1} ({p2}). Sprawdź internet, serwer i port.",
                  {{"p0", _pole(n, "smtp_host")}, {"p1", p}, {"p2", std::string(b->rodzaj())}});
    }
    if (dynamic_cast<const ValueError*>(&e)) return e.what();
    return tl("Błąd skrzynki ({p0}).", {{"p0", std::string(rodzaj_bledu(e))}});
}

std::string test_polaczenia(const json& u) {
    const json& n = tekst::obiekt_pola(u, "nadawca");
    static const std::pair<const char*, const char*> WYMAGANE[] = {
        {"email", "adres e-mail"}, {"smtp_host", "serwer SMTP"}, {"smtp_haslo", "hasło"}};
    // Stops at the first empty field in table order, before any connection is opened.
    for (const auto& [klucz, nazwa] : WYMAGANE)
        if (!tekst::prawda(n.value(klucz, json())))
            throw ValueError(tl("Uzupełnij: {nazwa}", {{"nazwa", nazwa}}));
    Wiadomosc w = wiadomosc_testowa(n);
    try {
        _przekaz(n, w);
    } catch (const ValueError&) {
        throw;
    } catch (const OSError& e) {
        throw ValueError(opis_bledu(e, n));
    }
    return "Połączenie działa. Mail testowy wysłany na " + w.nadawca + ".";
}

}  // namespace pelta::wysylka
