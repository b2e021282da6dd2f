#include "pelta/serwer/http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <deque>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>

#include "pelta/baza.hpp"
#include "pelta/bledy.hpp"
#include "pelta/czas.hpp"
#include "pelta/i18n.hpp"
#include "pelta/konta.hpp"
#include "pelta/pelta.hpp"
#include "pelta/pliki.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/ai.hpp"
#include "pelta/serwer/dziennik.hpp"
#include "pelta/serwer/firma.hpp"
#include "pelta/serwer/geo.hpp"
#include "pelta/serwer/grafiki.hpp"
#include "pelta/serwer/kampania.hpp"
#include "pelta/serwer/kolejka.hpp"
#include "pelta/serwer/kolejka_statusy.hpp"
#include "pelta/serwer/kontakty.hpp"
#include "pelta/serwer/konto.hpp"
#include "pelta/serwer/listy.hpp"
#include "pelta/serwer/podsumowanie.hpp"
#include "pelta/serwer/porcje.hpp"
#include "pelta/serwer/profile.hpp"
#include "pelta/serwer/skrzynka.hpp"
#include "pelta/serwer/stan.hpp"
#include "pelta/serwer/widoki.hpp"
#include "pelta/serwer/wykluczenia.hpp"
#include "pelta/serwer/zadania.hpp"
#include "pelta/serwer/zadania_lista.hpp"
#include "pelta/siec.hpp"
#include "pelta/tekst.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wyrazenia.hpp"

namespace pelta::serwer {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using i18n::tl;

const std::string& CSP() {
    static const std::string csp =
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: blob:; font-src 'self'; connect-src 'self' " +
        std::string(KAFELKI_MAPY) +
        "; worker-src 'self' blob:; child-src 'self' blob:; object-src 'none'; base-uri 'none'; "
        "form-action 'self'; frame-ancestors 'none'";
    return csp;
}

const fs::path& PANEL() {
    static const fs::path panel = KORZEN() / "pelta" / "panel";
    return panel;
}

std::string Wynik::naglowek(std::string_view nazwa) const {
    for (const auto& [n, w] : naglowki)
        if (n == nazwa) return w;
    return {};
}

namespace {

std::atomic<RozpoznanieLimitu> _rozpoznanie_limitu{&rozpoznaj_limit_ai};

// --- answers ---------------------------------------------------------------------------------

std::string _typ(const std::string& rozszerzenie) {
    static const std::map<std::string, std::string, std::less<>> typy = {
        {".html", "text/html"},  {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".css", "text/css"},    {".png", "image/png"},      {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"}, {".svg", "image/svg+xml"},  {".ico", "image/x-icon"},
        {".webp", "image/webp"}, {".woff2", "font/woff2"},   {".mp4", "video/mp4"},
        {".webm", "video/webm"},
    };
    auto i = typy.find(rozszerzenie);
    return i == typy.end() ? "application/octet-stream" : i->second;
}

bool _dozwolone(const std::string& rozszerzenie) {
    return std::find(std::begin(DOZWOLONE), std::end(DOZWOLONE), rozszerzenie) !=
           std::end(DOZWOLONE);
}

Wynik _blad(int status, std::string tekst) { return _wynik(blad(status, std::move(tekst))); }

bool _nieskonczone(const json& j) {
    if (j.is_number_float()) return !std::isfinite(j.get<double>());
    if (!j.is_structured()) return false;
    for (const auto& v : j) {
        if (_nieskonczone(v)) return true;
    }
    return false;
}

void _na_null(json& j) {
    if (j.is_number_float() && !std::isfinite(j.get<double>())) j = nullptr;
    if (!j.is_structured()) return;
    for (auto& v : j) _na_null(v);
}

// Every answer is strict JSON: a stored NaN or infinity goes out as null. The copy is made only
// for a document that holds one.
std::string _scisle(const json& dane) {
    if (!_nieskonczone(dane)) return tekst::dumps(dane);
    json kopia = dane;
    _na_null(kopia);
    return tekst::dumps(kopia);
}

// The console report of an unexpected failure; the path never carries the query. Outside text
// reaches the operator's terminal with its control characters escaped.
void _zglos(std::string_view metoda, std::string_view sciezka, const std::exception* e) {
    std::string linia = std::string(metoda) + " " + std::string(sciezka) + ": " +
                        (e ? opis_bledu(*e) : std::string("Exception: unknown failure"));
    std::cerr << tekst::na_konsole(linia) << std::endl;
}

std::pair<std::string, std::string> _sciezka_i_zapytanie(std::string_view cel) {
    cel = cel.substr(0, cel.find('#'));
    auto q = cel.find('?');
    if (q == std::string_view::npos) return {std::string(cel), ""};
    return {std::string(cel.substr(0, q)), std::string(cel.substr(q + 1))};
}

std::optional<std::string> _pierwszy(const Surowe& s, std::string_view nazwa) {
    for (const auto& [n, w] : s.naglowki)
        if (n == nazwa) return w;
    return std::nullopt;
}

Zapytanie _zapytanie(const Surowe& s) {
    Zapytanie z;
    z.metoda = s.metoda;
    auto [sciezka, zapytanie] = _sciezka_i_zapytanie(s.cel);
    z.sciezka = std::move(sciezka);
    z.zapytanie = std::move(zapytanie);
    z.naglowki = s.naglowki;
    z.cialo = nullptr;
    z.jezyk = i18n::aktualny();
    z.token = _token(_pierwszy(s, "cookie").value_or(""));
    return z;
}

void _sesja(Zapytanie& z) {
    if (!z.token) return;
    if (auto s = konta::sesja(*z.token)) z.email = s->email;
}

void _pomin_cialo(const Surowe& s) {
    long long n = _dlugosc(_pierwszy(s, "content-length"));
    if (n <= 0 || n > MAKS_CIALO) return;
    try {
        s.czytaj(static_cast<std::size_t>(n));
    } catch (...) {
    }
}

// The answer's text of a failure. Only our own families carry texts meant for the user; an
// engine, library or system text (a data-store error, a JSON library message, "stoll", a
// system or file error's reason) gives the translated general sentence, and its detail stays on the
// console. No text tells where the program and its data live.
std::string _tekst_bledu(const std::exception& e) {
    if (!dynamic_cast<const Blad*>(&e) || dynamic_cast<const baza::DatabaseError*>(&e) ||
        dynamic_cast<const pliki::BladPliku*>(&e))
        return tl("Nie udało się wykonać tej operacji. Szczegóły są w oknie programu.");
    std::string t = e.what();
    for (const fs::path& korzen : {DANE(), KORZEN()}) {
        const std::string k = korzen.string();
        if (k.size() < 2) continue;
        for (auto i = t.find(k); i != std::string::npos; i = t.find(k, i)) {
            auto koniec = t.find_first_of(" \t\r\n\"'", i);
            t.replace(i, koniec == std::string::npos ? std::string::npos : koniec - i, "…");
        }
    }
    return t;
}

// The one read of the active profile a request makes, at the session gate: the route, and
// every task it starts, work on this profile from here on, whatever is switched meanwhile.
std::string _profil_bramki() { return profile::aktywny(); }

bool _blad_wartosci(const std::exception& e) {
    return dynamic_cast<const ValueError*>(&e) || dynamic_cast<const std::invalid_argument*>(&e) ||
           dynamic_cast<const nlohmann::json::parse_error*>(&e);
}

}  // namespace

Wynik _z_mapowaniem(std::string_view metoda, std::string_view sciezka,
                    const std::function<Wynik()>& praca) {
    const bool post = metoda == "POST";
    try {
        return praca();
    } catch (const std::exception& e) {
        if (post) {
            if (RozpoznanieLimitu rozpoznaj = _rozpoznanie_limitu.load()) {
                if (auto kod = rozpoznaj(e)) {
                    return _wynik(
                        blad(402,
                             tl("W tym miesiącu pakiet wiadomości jest wykorzystany. Doładuj go w "
                                "Ustawieniach albo poczekaj na odnowienie."),
                             kod->empty() ? std::string(KOD_LIMITU_AI) : *kod));
                }
            }
        } else if (_blad_wartosci(e)) {
            return _blad(400, _tekst_bledu(e));
        }
        _zglos(metoda, sciezka, &e);
        return _blad(post ? 400 : 500, _tekst_bledu(e));
    } catch (...) {
        _zglos(metoda, sciezka, nullptr);
        return _blad(post ? 400 : 500,
                     tl("Nie udało się wykonać tej operacji. Szczegóły są w oknie programu."));
    }
}

namespace {

Wynik _get(const Surowe& s, int port) {
    const auto jezyk = _pierwszy(s, "x-jezyk");
    i18n::ustaw(jezyk ? &*jezyk : nullptr);
    if (!_host_ok(_pierwszy(s, "host").value_or(""), port))
        return _blad(421, tl("Nieprawidłowy adres. Otwórz panel przez http://127.0.0.1"));
    Zapytanie z = _zapytanie(s);
    return _z_mapowaniem("GET", z.sciezka, [&] {
        z.parametry = _parametry(z.zapytanie);
        _sesja(z);
        if (z.sciezka == "/")
            return _plik(PANEL() / (z.zalogowany() ? "index.html" : "logowanie.html"));
        if (const Trasa* t = _trasa(_trasy_get(), z)) {
            if (t->sesja && !z.zalogowany()) return _blad(401, tl("Zaloguj się"));
            if (t->sesja && t->profil) z.profil = _profil_bramki();
            return _wynik(t->obsluga(z));
        }
        bool strzezona =
            tekst::zaczyna(z.sciezka, "/api/") || tekst::zaczyna(z.sciezka, "/grafiki/");
        if (strzezona && !z.zalogowany()) return _blad(401, tl("Zaloguj się"));
        if (tekst::zaczyna(z.sciezka, "/panel/"))
            return _plik(PANEL(), std::string_view(z.sciezka).substr(7));
        if (tekst::zaczyna(z.sciezka, "/grafiki/"))
            return obraz_profilu(_profil_bramki(), std::string_view(z.sciezka).substr(9));
        return _blad(404, tl("nieznany adres"));
    });
}

// One of MAKS_DUZYCH_CIAL places for a large body, waited for and held while it lives.
class MiejsceDuzego {
  public:
    MiejsceDuzego() {
        std::unique_lock l(blokada());
        wolne().wait(l, [] { return zajete() < MAKS_DUZYCH_CIAL; });
        ++zajete();
    }
    ~MiejsceDuzego() {
        std::lock_guard l(blokada());
        --zajete();
        wolne().notify_one();
    }
    MiejsceDuzego(const MiejsceDuzego&) = delete;
    MiejsceDuzego& operator=(const MiejsceDuzego&) = delete;

  private:
    static std::mutex& blokada() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& wolne() {
        static std::condition_variable c;
        return c;
    }
    static int& zajete() {  // guarded by blokada()
        static int n = 0;
        return n;
    }
};

Wynik _post(const Surowe& s, int port) {
    const auto jezyk = _pierwszy(s, "x-jezyk");
    i18n::ustaw(jezyk ? &*jezyk : nullptr);
    const std::string host = _pierwszy(s, "host").value_or("");
    if (!_host_ok(host, port)) {
        _pomin_cialo(s);
        return _blad(421, tl("Nieprawidłowy adres. Otwórz panel przez http://127.0.0.1"));
    }
    if (!_origin_ok(_pierwszy(s, "origin").value_or(""), host)) {
        _pomin_cialo(s);
        return _blad(403, tl("Żądanie z obcej strony odrzucone"));
    }
    Zapytanie z = _zapytanie(s);
    z.zapytanie.clear();
    return _z_mapowaniem("POST", z.sciezka, [&] {
        long long n = _dlugosc(_pierwszy(s, "content-length"));
        const long long budzet = _trasa_tekstowa(z.sciezka) ? MAKS_CIALO : MAKS_CIALO_OBIEKTU;
        if (n < 0 || n > budzet) throw ValueError(tl("Za duże albo nieprawidłowe żądanie"));
        // The login is judged from the headers: a request that needs one and has none is
        // answered before a byte of its body is read (the connection drops what follows).
        _sesja(z);
        const Trasa* t = _trasa(_trasy_post(), z);
        if ((!t || t->sesja) && !z.zalogowany()) return _blad(401, tl("Zaloguj się"));
        if (t && t->sesja && t->profil) {
            z.profil = _profil_bramki();
            // A view drawn for one profile never writes into another: its ids and values are
            // that profile's. Nothing of the request is read or done.
            if (auto widok = _pierwszy(s, NAGLOWEK_PROFILU); widok && *widok != z.profil)
                return _wynik(blad(400,
                                   tl("Aktywny profil zmienił się w innym oknie. Odśwież widok."),
                                   std::string(KOD_INNY_PROFIL)));
        }
        // A large body is read, built and handled only with one of the few places for them.
        std::optional<MiejsceDuzego> miejsce;
        if (n > MAKS_CIALO_OBIEKTU) miejsce.emplace();
        {
            std::string bajty = n == 0 ? std::string() : s.czytaj(static_cast<std::size_t>(n));
            // Only a body that will be built as a document is looked at; a plain text (a list,
            // a CSV file) may hold brackets and commas of any number.
            const auto poczatek = bajty.find_first_not_of(" \t\r\n");
            if (poczatek != std::string::npos &&
                (bajty[poczatek] == '{' || bajty[poczatek] == '[')) {
                const Przeglad p = _przeglad(bajty);
                if (p.glebokosc > MAKS_GLEBOKOSC || p.przecinki >= MAKS_WARTOSCI)
                    throw ValueError(tl("Za duże albo nieprawidłowe żądanie"));
                if (z.sciezka == "/api/ustawienia")
                    ustawienia::sprawdz_pola_zapisu(p.najwiecej_pol);
            }
            z.cialo = _cialo(bajty);
        }
        if (tekst::zaczyna(z.sciezka, "/api/") && z.sciezka != "/api/import" &&
            !z.cialo.is_object())
            z.cialo = json::object();
        if (!t) return _blad(404, tl("nieznany adres"));
        pola::sprawdz_ids(z.cialo, t->ids);
        return _wynik(t->obsluga(z));
    });
}

}  // namespace

// --- route tables ----------------------------------------------------------------------------

// Tried in order; the first match answers. "/" and "/panel/..." are the static-file routes of
// GET, answered before this table. A pattern must match the whole raw path; its groups arrive
// in Zapytanie::grupy.
const std::vector<Trasa>& _trasy_get() {
    static const std::vector<Trasa> trasy = {
        Trasa::sciezka("/api/konto", false, konto_stan),
        Trasa::sciezka("/api/profile", true, profile_stan),
        Trasa::sciezka("/api/stan", true, stan_panelu),
        Trasa::sciezka("/api/ocena-przyklad", true, ocena_przyklad_trasa),
        Trasa::sciezka("/api/ustawienia", true, ustawienia_pokaz),
        Trasa::sciezka("/api/geo", true, geo),
        Trasa::sciezka("/api/ai/saldo", true, ai_saldo),
        Trasa::sciezka("/api/dziennik", true, dziennik),
        Trasa::sciezka("/api/podsumowanie", true, podsumowanie),
        Trasa::sciezka("/api/wykluczenia", true, wykluczenia_lista),
        Trasa::sciezka("/api/kolejka/nastepny", true, kolejka_nastepny),
        Trasa::sciezka("/api/kolejka", true, kolejka_krotka),
        Trasa::sciezka("/api/kolejka/lista", true, kolejka_filtry),
        Trasa::wzorzec("/api/kolejka/([0-9]+)", true, kolejka_karta),
        Trasa::wzorzec("/api/firma/([0-9]+)/geo", true, firma_geo),
        Trasa::sciezka("/api/drafty", true, drafty_lista),
        Trasa::sciezka("/api/firmy", true, firmy_lista),
        Trasa::wzorzec("/api/firma/([0-9]+)", true, firma_karta),
    };
    return trasy;
}

const std::vector<Trasa>& _trasy_post() {
    static const std::vector<Trasa> trasy = {
        Trasa::sciezka("/api/konto/aktywuj", false, konto_aktywuj),
        Trasa::sciezka("/api/konto/zaloguj", false, konto_zaloguj),
        Trasa::sciezka("/api/konto/wyloguj", false, konto_wyloguj),
        Trasa::sciezka("/api/profile", true, profile_nowy).bez_profilu(),
        Trasa::sciezka("/api/profile/aktywny", true, profile_aktywny).bez_profilu(),
        Trasa::sciezka("/api/branze/dobierz", true, branze_dobierz),
        Trasa::sciezka("/api/ai/doladuj", true, ai_doladuj),
        Trasa::sciezka("/api/ustawienia", true, ustawienia_zapisz),
        Trasa::sciezka("/api/smtp/test", true, smtp_test),
        Trasa::sciezka("/api/szukaj", true, szukaj),
        Trasa::sciezka("/api/import", true, importuj),
        Trasa::wzorzec("/api/profil/([\\w-]+)", true, profil_przyklad),
        Trasa::sciezka("/api/listy/eksport", true, listy_eksport),
        Trasa::sciezka("/api/kampania", true, kampania),
        Trasa::wzorzec("/api/firma/([0-9]+)/status", true, firma_status),
        Trasa::wzorzec("/api/firma/([0-9]+)/zgoda", true, firma_zgoda),
        Trasa::wzorzec("/api/firma/([0-9]+)/kontakt", true, firma_kontakt),
        Trasa::wzorzec("/api/firma/([0-9]+)/draft", true, firma_draft, {{"kontakt_id"}}),
        Trasa::sciezka("/api/firmy/drafty", true, firmy_drafty, {{"ids", true}}),
        Trasa::sciezka("/api/analizuj", true, analizuj, {{"ids", true}}),
        Trasa::sciezka("/api/lista", true, lista),
        Trasa::sciezka("/api/wykluczenia", true, wykluczenia_dodaj),
        Trasa::sciezka("/api/wykluczenia/usun", true, wykluczenia_usun),
        Trasa::wzorzec("/api/draft/([0-9]+)", true, draft_zapisz),
        Trasa::wzorzec("/api/draft/([0-9]+)/ok", true, draft_ok),
        Trasa::wzorzec("/api/draft/([0-9]+)/popraw", true, draft_popraw),
        Trasa::wzorzec("/api/draft/([0-9]+)/ai", true, draft_ai),
        Trasa::wzorzec("/api/draft/([0-9]+)/akceptuj", true, draft_akceptuj),
        Trasa::wzorzec("/api/draft/([0-9]+)/odrzuc", true, draft_odrzuc),
        Trasa::wzorzec("/api/draft/([0-9]+)/wstrzymaj", true, draft_wstrzymaj),
        Trasa::sciezka("/api/drafty/akceptuj", true, drafty_akceptuj, {{"ids", true}}),
        Trasa::sciezka("/api/przygotuj-kolejne", true, przygotuj_kolejne),
        Trasa::sciezka("/api/grafika", true, grafika_nowa),
    };
    return trasy;
}

Trasa Trasa::sciezka(std::string wzor, bool sesja, Obsluga obsluga, std::vector<pola::PoleId> ids) {
    return Trasa{std::move(wzor), nullptr, sesja, std::move(obsluga), std::move(ids)};
}

Trasa Trasa::wzorzec(std::string wzor, bool sesja, Obsluga obsluga, std::vector<pola::PoleId> ids) {
    auto w = std::make_shared<const wyrazenia::Wzorzec>(wzor);
    return Trasa{std::move(wzor), std::move(w), sesja, std::move(obsluga), std::move(ids)};
}

Trasa Trasa::bez_profilu() && {
    profil = false;
    return std::move(*this);
}

const Trasa* _trasa(const std::vector<Trasa>& trasy, Zapytanie& z) {
    for (const auto& t : trasy) {
        if (!t.wyrazenie) {
            if (t.wzor == z.sciezka) return &t;
            continue;
        }
        if (auto m = t.wyrazenie->fullmatch(z.sciezka)) {
            z.grupy.clear();
            for (int g = 1; g <= m->liczba_grup(); ++g) z.grupy.push_back(m->grupa(g));
            return &t;
        }
    }
    return nullptr;
}

void ustaw_rozpoznanie_limitu(RozpoznanieLimitu f) noexcept {
    _rozpoznanie_limitu.store(f ? f : &rozpoznaj_limit_ai);
}

// --- the pieces of one request ---------------------------------------------------------------

bool _host_ok(std::string_view host, int port) {
    const std::string h = tekst::lower(host), p = std::to_string(port);
    return h == "127.0.0.1:" + p || h == "localhost:" + p;
}

bool _origin_ok(std::string_view origin, std::string_view host) {
    if (origin.empty()) return true;
    std::string_view autorytet;
    if (auto z = origin.find("://"); z != std::string_view::npos) {
        autorytet = origin.substr(z + 3);
        autorytet = autorytet.substr(0, autorytet.find_first_of("/?#"));
    }
    return autorytet == host;
}

std::optional<std::string> _token(std::string_view cookie) {
    for (const auto& kawalek : tekst::split(cookie, ";")) {
        std::string k = tekst::strip(kawalek);
        auto rowna = k.find('=');
        std::string nazwa = k.substr(0, rowna);
        if (nazwa == konta::CIASTECZKO)
            return rowna == std::string::npos ? std::string() : k.substr(rowna + 1);
    }
    return std::nullopt;
}

long long _dlugosc(const std::optional<std::string>& naglowek) {
    if (!naglowek || naglowek->empty()) return 0;
    return tekst::int_py(std::string_view(*naglowek)).value_or(-1);
}

json _cialo(std::string_view bajty) {
    if (bajty.empty()) return "";
    std::string t = tekst::napraw_utf8(bajty);
    std::string l = tekst::lstrip(t);
    if (!l.empty() && (l[0] == '{' || l[0] == '[')) {
        auto v = tekst::loads(t);
        if (!v) throw ValueError(tl("Treść żądania nie jest poprawnym JSON-em"));
        return std::move(*v);
    }
    return t;
}

Przeglad _przeglad(std::string_view b) {
    Przeglad w;
    // Per open bracket: whether it is an object, and its members so far.
    std::vector<std::pair<bool, std::size_t>> stos;
    bool w_tekscie = false;
    for (std::size_t i = 0; i < b.size(); ++i) {
        const char c = b[i];
        if (w_tekscie) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                w_tekscie = false;
            continue;
        }
        switch (c) {
            case '"':
                w_tekscie = true;
                break;
            case '{':
            case '[':
                stos.emplace_back(c == '{', 0);
                w.glebokosc = std::max(w.glebokosc, static_cast<int>(stos.size()));
                // Deeper than any route takes: the rest need not be looked at.
                if (w.glebokosc > MAKS_GLEBOKOSC) return w;
                break;
            case '}':
            case ']':
                if (!stos.empty()) stos.pop_back();
                break;
            case ',':
                ++w.przecinki;
                break;
            case ':':
                if (!stos.empty() && stos.back().first)
                    w.najwiecej_pol = std::max(w.najwiecej_pol, ++stos.back().second);
                break;
            default:
                break;
        }
    }
    return w;
}

bool _trasa_tekstowa(std::string_view sciezka) {
    return sciezka == "/api/import" || sciezka == "/api/lista" || sciezka == "/api/wykluczenia";
}

std::map<std::string, std::string> _parametry(std::string_view zapytanie) {
    std::map<std::string, std::string> wynik;
    for (const auto& para : tekst::split(zapytanie, "&")) {
        auto rowna = para.find('=');
        if (rowna == std::string::npos || rowna + 1 == para.size()) continue;
        wynik.emplace(tekst::unquote_plus(para.substr(0, rowna)),
                      tekst::unquote_plus(para.substr(rowna + 1)));
    }
    return wynik;
}

std::optional<fs::path> _w_katalogu(const fs::path& katalog, std::string_view rel) {
    std::string r = tekst::unquote(rel);
    if (r.empty() || r.find(':') != std::string::npos || r[0] == '/' || r[0] == '\\' ||
        r.find('\0') != std::string::npos)
        return std::nullopt;
    std::replace(r.begin(), r.end(), '\\', '/');
    std::error_code ec;
    fs::path baza = fs::canonical(katalog, ec);
    if (ec) return std::nullopt;
    fs::path p = fs::weakly_canonical(baza / fs::path(r), ec);
    if (ec) return std::nullopt;
    // Containment on whole path parts, so "/panel" never admits "/panelx".
    auto [a, b] = std::mismatch(baza.begin(), baza.end(), p.begin(), p.end());
    (void)b;
    if (a != baza.end()) return std::nullopt;
    return p;
}

Wynik _plik(const fs::path& katalog, std::optional<std::string_view> rel) {
    std::optional<fs::path> p = rel ? _w_katalogu(katalog, *rel) : std::optional<fs::path>(katalog);
    std::error_code ec;
    std::string rozszerzenie = p ? tekst::lower_ascii(p->extension().string()) : "";
    if (!p || !fs::is_regular_file(*p, ec) || !_dozwolone(rozszerzenie))
        return _blad(404, tl("nie ma"));
    // A file gone since the check is as absent as one never there; a read failure is a fault
    // whose text names the step, not the file.
    std::optional<std::string> gotowe = pliki::czytaj(*p);
    if (!gotowe) return _blad(404, tl("nie ma"));
    std::string bajty = std::move(*gotowe);
    Wynik w;
    w.naglowki = {{"Content-Type", _typ(rozszerzenie)},
                  {"Content-Length", std::to_string(bajty.size())},
                  {"X-Content-Type-Options", "nosniff"}};
    // Decided on the lower-cased extension, so "X.HTML" gets the page headers too.
    if (rozszerzenie == ".html") {
        w.naglowki.insert(w.naglowki.end(), {{"X-Frame-Options", "DENY"},
                                             {"Content-Security-Policy", CSP()},
                                             {"Referrer-Policy", "no-referrer"},
                                             {"Cache-Control", "no-store"}});
    }
    w.cialo = std::move(bajty);
    return w;
}

Wynik _wynik(const Odpowiedz& o) {
    Wynik w;
    w.status = o.status;
    if (o.surowe) {
        w.cialo = *o.surowe;
        w.naglowki.emplace_back("Content-Type", o.typ);
        w.naglowki.insert(w.naglowki.end(), o.naglowki.begin(), o.naglowki.end());
        w.naglowki.emplace_back("Content-Length", std::to_string(w.cialo.size()));
        w.naglowki.emplace_back("Cache-Control", "no-store");
        w.naglowki.emplace_back("X-Content-Type-Options", "nosniff");
        return w;
    }
    w.cialo = _scisle(o.dane);
    w.naglowki = {{"Content-Type", "application/json; charset=utf-8"},
                  {"Content-Length", std::to_string(w.cialo.size())},
                  {"Cache-Control", "no-store"},
                  {"X-Content-Type-Options", "nosniff"}};
    if (o.ciasteczko)
        w.naglowki.emplace_back("Set-Cookie", konta::naglowek_ciasteczka(*o.ciasteczko));
    w.naglowki.insert(w.naglowki.end(), o.naglowki.begin(), o.naglowki.end());
    return w;
}

Wynik obsluz(const Surowe& s, int port) {
    if (s.metoda == "GET") return _get(s, port);
    if (s.metoda == "POST") return _post(s, port);
    Wynik w;
    w.status = 501;
    w.cialo = "501 Not Implemented: only GET and POST are served\n";
    w.naglowki = {{"Content-Type", "text/plain; charset=utf-8"},
                  {"Content-Length", std::to_string(w.cialo.size())}};
    return w;
}

// --- connections -----------------------------------------------------------------------------

namespace {

constexpr std::size_t MAKS_NAGLOWKA = 256 * 1024;

std::mutex _blokada_limitow;
Limity _limity_polaczen;  // guarded by _blokada_limitow

Limity _limity() {
    std::lock_guard l(_blokada_limitow);
    return _limity_polaczen;
}

// Waits for the socket; false after `s` seconds of silence or an error.
bool _czekaj(int fd, short zdarzenie, double s) {
    if (s <= 0) return false;
    const int ms = static_cast<int>(std::min(std::ceil(s * 1000.0), 86400000.0));
    pollfd p{fd, zdarzenie, 0};
    for (;;) {
        int r = ::poll(&p, 1, ms);
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

// Reads more bytes into `bufor`; 0 at the end of the stream, -1 once the monotonic time `do_`
// has passed or on an error. Tries the read first and waits only when nothing is there yet,
// which saves a call per request.
long _dopisz(int fd, std::string& bufor, double do_) {
    char b[16384];
    for (;;) {
        ssize_t n = ::recv(fd, b, sizeof b, MSG_DONTWAIT);
        if (n >= 0) {
            bufor.append(b, static_cast<std::size_t>(n));
            return n;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (!_czekaj(fd, POLLIN, do_ - czas::monotoniczny())) return -1;
    }
}

// False when the peer is gone or one wait for room lasts `czas_s`.
bool _wyslij(int fd, std::string_view dane, double czas_s) {
    while (!dane.empty()) {
        ssize_t n = ::send(fd, dane.data(), dane.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            if (!_czekaj(fd, POLLOUT, czas_s)) return false;
            continue;
        }
        dane.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Takes the Content-Length lines out of the header block: their value is read by our own rule
// (a malformed one must reach the request as a 400 answer, not as a parse failure).
std::string _bez_dlugosci(std::string_view glowa, std::optional<std::string>& dlugosc) {
    std::string wynik;
    wynik.reserve(glowa.size());
    bool pierwsza = true;
    while (!glowa.empty()) {
        auto k = glowa.find("\r\n");
        std::string_view linia =
            glowa.substr(0, k == std::string_view::npos ? glowa.size() : k + 2);
        glowa.remove_prefix(linia.size());
        auto dwukropek = linia.find(':');
        if (!pierwsza && dwukropek != std::string_view::npos &&
            tekst::lower_ascii(linia.substr(0, dwukropek)) == "content-length") {
            if (!dlugosc) {
                std::string_view w = linia.substr(dwukropek + 1);
                while (!w.empty() && (w.back() == '\n' || w.back() == '\r')) w.remove_suffix(1);
                while (!w.empty() && (w.front() == ' ' || w.front() == '\t')) w.remove_prefix(1);
                while (!w.empty() && (w.back() == ' ' || w.back() == '\t')) w.remove_suffix(1);
                dlugosc = std::string(w);
            }
            continue;
        }
        pierwsza = false;
        wynik.append(linia);
    }
    return wynik;
}

std::string _data_http() {
    std::time_t t = static_cast<std::time_t>(std::floor(czas::teraz()));
    std::tm tm{};
    gmtime_r(&t, &tm);
    static const char* dni[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* miesiace[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char b[64];
    std::snprintf(b, sizeof b, "%s, %02d %s %04d %02d:%02d:%02d GMT", dni[tm.tm_wday], tm.tm_mday,
                  miesiace[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return b;
}

}  // namespace

std::optional<Surowe> _glowa(std::string_view glowa) {
    std::optional<std::string> dlugosc;
    std::string bez = _bez_dlugosci(glowa, dlugosc);
    http::request_parser<http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(MAKS_NAGLOWKA));
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(bez), ec);
    if (ec || !parser.is_header_done()) return std::nullopt;
    const auto& zadanie = parser.get();
    Surowe s;
    s.metoda = std::string(zadanie.method_string());
    s.cel = std::string(zadanie.target());
    for (const auto& pole : zadanie)
        s.naglowki.emplace_back(tekst::lower_ascii(pole.name_string()), std::string(pole.value()));
    if (dlugosc) s.naglowki.emplace_back("content-length", *dlugosc);
    return s;
}

std::string _na_drut(Wynik w) {
    http::response<http::string_body> r;
    r.version(10);
    r.result(static_cast<unsigned>(w.status));
    r.set(http::field::server, "Valmo");
    r.set(http::field::date, _data_http());
    for (auto& [n, v] : w.naglowki) r.insert(n, v);
    r.body() = std::move(w.cialo);
    std::ostringstream os;
    os << r;
    return std::move(os).str();
}

namespace {

// After an answer to a request whose body was left unread, the rest is read and dropped before
// closing: closing with unread bytes would reset the connection and the client would lose the
// answer.
void _zamknij_po_odczycie(int fd) {
    ::shutdown(fd, SHUT_WR);
    std::size_t razem = 0;
    const double koniec = czas::monotoniczny() + 10.0;
    while (razem < 2 * static_cast<std::size_t>(MAKS_CIALO)) {
        if (!_czekaj(fd, POLLIN, std::min(1.0, koniec - czas::monotoniczny()))) return;
        char b[65536];
        ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0) return;
        razem += static_cast<std::size_t>(n);
    }
}

// One connection accepted at the monotonic time `przyjete`: the headers must be in within
// glowa_s of it (else the connection ends without an answer), the body within cialo_s of the
// headers (else the request fails with a time-out). The caller closes the socket.
void _polaczenie(int fd, double przyjete, int port) {
    const Limity limity = _limity();
    std::string bufor;
    std::size_t koniec;
    const double glowa_do = przyjete + limity.glowa_s;
    while ((koniec = bufor.find("\r\n\r\n")) == std::string::npos) {
        if (bufor.size() > MAKS_NAGLOWKA || _dopisz(fd, bufor, glowa_do) <= 0) return;
    }
    std::optional<Surowe> odczytane = _glowa(std::string_view(bufor).substr(0, koniec + 4));
    if (!odczytane) return;  // malformed: closed without an answer
    Surowe& s = *odczytane;
    std::string reszta = bufor.substr(koniec + 4);
    long long zapowiedziane = _dlugosc(_pierwszy(s, "content-length"));
    std::size_t przeczytane = 0;
    const double cialo_do = czas::monotoniczny() + limity.cialo_s;
    s.czytaj = [&](std::size_t n) {
        while (reszta.size() < n) {
            long r = _dopisz(fd, reszta, cialo_do);
            if (r == 0) break;
            if (r < 0) throw TimeoutError(tl("Treść żądania nie nadeszła na czas"));
        }
        std::string cialo = reszta.substr(0, n);
        reszta.erase(0, cialo.size());
        przeczytane += cialo.size();
        return cialo;
    };

    std::string odpowiedz = _na_drut(obsluz(s, port));
    bool wyslano = _wyslij(fd, odpowiedz, limity.zapis_s);
    bool niedoczytane =
        zapowiedziane != 0 &&
        (zapowiedziane < 0 || static_cast<long long>(przeczytane + reszta.size()) < zapowiedziane);
    if (wyslano && niedoczytane) _zamknij_po_odczycie(fd);
}

}  // namespace

void _ustaw_limity(const Limity& l) {
    std::lock_guard z(_blokada_limitow);
    _limity_polaczen = l;
}

// --- the server ------------------------------------------------------------------------------

// One thread accepts (the one in serwuj()) and queues each connection; request threads wait on
// the queue, never in accept(), because on Linux a thread blocked in accept() holds a descriptor
// slot. A connection that finds no idle thread starts a new one; a thread idle for bezczynny_s
// ends. At the cap (limit_polaczen()) the accepting thread stops accepting until one ends, so the
// threads and descriptors in use stay bounded whatever the clients do.
struct SerwerPanelu::Stan {
    struct Oczekujace {
        int fd;
        double przyjete;  // monotonic time of the accept
    };

    boost::asio::io_context ioc;
    boost::asio::ip::tcp::acceptor akceptor{ioc};
    int port = 0;
    std::atomic<bool> stop{false};
    std::mutex blokada;                    // guards everything below
    std::condition_variable jest_praca;    // request threads wait for the queue
    std::condition_variable jest_miejsce;  // the accepting thread waits below the cap
    std::condition_variable koniec;        // the destructor waits for the request threads
    std::deque<Oczekujace> kolejka;
    int maks = MAKS_POLACZEN;  // the cap, fixed when the server is made
    int czynne = 0;            // accepted and not yet closed: queued or being served
    int bezczynne = 0;         // request threads waiting on the queue or about to
    int watki = 0;             // request threads alive

    void przyjmuj(const std::shared_ptr<Stan>& ja);
    void obsluguj();
    void nowy_watek(const std::shared_ptr<Stan>& ja);
};

namespace {

// A request thread's stack. The default reserve (8 MiB each) of hundreds of request threads would
// take the address space the bodies need; the deepest request path (JSON is capped at 64 levels,
// PCRE2 matches on the heap) needs far less. Sanitized builds keep the default: their frames are
// several times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t STOS_WATKU = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::size_t STOS_WATKU = 0;
#else
constexpr std::size_t STOS_WATKU = 1024 * 1024;
#endif
#else
constexpr std::size_t STOS_WATKU = 1024 * 1024;
#endif

}  // namespace

void SerwerPanelu::Stan::nowy_watek(const std::shared_ptr<Stan>& ja) {
    auto* dla_watku = new std::shared_ptr<Stan>(ja);
    pthread_attr_t a;
    int blad = ::pthread_attr_init(&a);
    if (blad == 0) {
        if (STOS_WATKU != 0) blad = ::pthread_attr_setstacksize(&a, STOS_WATKU);
        if (blad == 0) blad = ::pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
        pthread_t w;
        if (blad == 0)
            blad = ::pthread_create(
                &w, &a,
                [](void* p) -> void* {
                    const std::unique_ptr<std::shared_ptr<Stan>> stan(
                        static_cast<std::shared_ptr<Stan>*>(p));
                    (*stan)->obsluguj();
                    return nullptr;
                },
                dla_watku);
        ::pthread_attr_destroy(&a);
    }
    if (blad != 0) {
        delete dla_watku;
        // No thread to be had: the connection waits for the next free one.
        std::lock_guard l(blokada);
        --watki;
        koniec.notify_all();
    }
}

void SerwerPanelu::Stan::przyjmuj(const std::shared_ptr<Stan>& ja) {
    const int lfd = akceptor.native_handle();
    while (!stop.load()) {
        {
            std::unique_lock l(blokada);
            jest_miejsce.wait(l, [this] { return stop.load() || czynne < maks; });
            if (stop.load()) break;
        }
        int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stop.load()) break;
            // Out of descriptors or memory: the connection stays queued in the kernel until a
            // served one closes.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                czas::spij(0.05);
            continue;
        }
        bool nowy;
        {
            std::lock_guard l(blokada);
            kolejka.push_back({fd, czas::monotoniczny()});
            ++czynne;
            nowy = static_cast<std::size_t>(bezczynne) < kolejka.size();
            if (nowy) ++watki;
        }
        if (nowy)
            nowy_watek(ja);
        else
            jest_praca.notify_one();
    }
}

void SerwerPanelu::Stan::obsluguj() {
    const double bezczynny_s = _limity().bezczynny_s;
    bool policzony = false;  // already counted among the idle ones
    for (;;) {
        Oczekujace p{};
        {
            std::unique_lock l(blokada);
            if (!policzony) ++bezczynne;
            bool jest = jest_praca.wait_for(l, std::chrono::duration<double>(bezczynny_s),
                                            [this] { return stop.load() || !kolejka.empty(); });
            --bezczynne;
            if (!jest || kolejka.empty()) {
                --watki;
                koniec.notify_all();
                return;
            }
            p = kolejka.front();
            kolejka.pop_front();
        }
        try {
            _polaczenie(p.fd, p.przyjete, port);
        } catch (const std::exception& e) {
            _zglos("connection", "", &e);
        } catch (...) {
            _zglos("connection", "", nullptr);
        }
        // Idle before the close lets the client go on: its next connection finds this thread
        // instead of starting another one.
        {
            std::lock_guard l(blokada);
            ++bezczynne;
        }
        policzony = true;
        ::close(p.fd);
        std::lock_guard l(blokada);
        --czynne;
        jest_miejsce.notify_one();
    }
}

SerwerPanelu::SerwerPanelu(int port) : stan_(std::make_shared<Stan>()), port_(port) {
    if (port < 1 || port > 65535)
        throw ValueError(
            tl("Nieprawidłowy port: {port}. Podaj liczbę od 1 do 65535.", {{"port", port}}));
    namespace ip = boost::asio::ip;
    auto& a = stan_->akceptor;
    ip::tcp::endpoint punkt(ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
    a.open(punkt.protocol());
    // On Linux SO_REUSEADDR still refuses a second listener on the port; it only lets a restart
    // bind while the previous process's closed connections sit in TIME_WAIT. SO_REUSEPORT, which
    // would share the port, is never set.
    a.set_option(boost::asio::socket_base::reuse_address(true));
    a.bind(punkt);
    // Room for the connections that wait while the cap is served.
    a.listen(1024);
    stan_->port = port;
    stan_->maks = limit_polaczen();
}

int SerwerPanelu::maks_polaczen() const noexcept { return stan_->maks; }

int limit_polaczen() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return MAKS_POLACZEN;
    const long long wolne = static_cast<long long>(r.rlim_cur) - REZERWA_DESKRYPTOROW;
    return static_cast<int>(std::clamp<long long>(wolne, 1, MAKS_POLACZEN));
}

SerwerPanelu::~SerwerPanelu() {
    zatrzymaj();
    std::unique_lock l(stan_->blokada);
    stan_->koniec.wait_for(l, std::chrono::duration<double>(3 * CZAS_S),
                           [this] { return stan_->watki == 0; });
    l.unlock();
    boost::system::error_code ec;
    stan_->akceptor.close(ec);
}

void SerwerPanelu::serwuj() { stan_->przyjmuj(stan_); }

void SerwerPanelu::zatrzymaj() {
    stan_->stop.store(true);
    ::shutdown(stan_->akceptor.native_handle(), SHUT_RDWR);
    std::lock_guard l(stan_->blokada);
    for (const auto& p : stan_->kolejka) ::close(p.fd);
    stan_->czynne -= static_cast<int>(stan_->kolejka.size());
    stan_->kolejka.clear();
    stan_->jest_praca.notify_all();
    stan_->jest_miejsce.notify_all();
}

}  // namespace pelta::serwer
