/*
 * Gathers one JSON snapshot of a profile for the panel from its settings, its data store, the
 * enrichment worker, the AI limits and the task registry. The function stan reads the settings and
 * opens the store once and passes both to small helpers, each building one part of the document.
 * Optional parts, such as the current search or the version notice, come back as nullopt and are
 * written as null, so the keys stay the same on each poll. The version source is the one piece of
 * shared state here and sits behind its own mutex.
 */
#include "pelta/serwer/stan.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <mutex>
#include <string_view>

#include "pelta/badania.hpp"
#include "pelta/bramka.hpp"
#include "pelta/gemini.hpp"
#include "pelta/i18n.hpp"
#include "pelta/kanaly.hpp"
#include "pelta/pelta.hpp"
#include "pelta/serwer/zadania.hpp"
#include "pelta/ustawienia.hpp"
#include "pelta/wzbogacanie.hpp"

namespace pelta::serwer {

namespace {

constexpr std::size_t ZADAN_Z_REJESTRU = 5;

// The answer points into the argument, which a temporary would leave dangling.
const json& _w(json&&, const char*, const char*) = delete;
// Returns a reference into u, or to a shared null when the group is missing, is no object or lacks
// the key. Callers can therefore chain lookups without tests of their own, but u must outlive the
// result.
const json& _w(const json& u, const char* grupa, const char* klucz) {
    static const json brak;
    if (!u.is_object() || !u.contains(grupa) || !u[grupa].is_object()) return brak;
    const json& g = u[grupa];
    return g.contains(klucz) ? g[klucz] : brak;
}

bool _jest(const json& u, const char* grupa, const char* klucz) {
    return tekst::prawda(_w(u, grupa, klucz));
}

json _profil(const std::string& pid, const json& u) {
    const json& nazwa = _w(u, "profil", "nazwa");
    return {{"id", pid},
            {"nazwa", tekst::prawda(nazwa) ? nazwa : json(pid)},
            {"typ", u.value("typ", json::object())}};
}

// Test mode completes the mailbox step without a tested mailbox, which is why the tested state is
// reported separately. Recipients need a region and either an industry or an own list.
json _kreator(const json& u) {
    bool sprawdzona = _jest(u, "nadawca", "smtp_sprawdzono");
    return {{"firma", _jest(u, "firma", "nazwa") && _jest(u, "firma", "adres") &&
                          _jest(u, "firma", "oferta")},
            {"poczta", sprawdzona || tekst::prawda(u.value("tryb_testowy", json()))},
            {"poczta_sprawdzona", sprawdzona},
            {"odbiorcy", (_jest(u, "odbiorcy", "branze") || _jest(u, "odbiorcy", "wlasne")) &&
                             _jest(u, "odbiorcy", "region")}};
}

// Registry records of profile pid, newest start first (ties in registry order), at most five,
// each with its description translated from its stored fragments when it has them.
json _zadania_z_rejestru(const std::string& pid) {
    // A list of its own, so the records can be sorted, changed and moved from without touching the
    // registry.
    std::vector<json> rekordy = zadania();
    std::stable_sort(rekordy.begin(), rekordy.end(), [](const json& a, const json& b) {
        return tekst::str_py(a.value("start", json())) > tekst::str_py(b.value("start", json()));
    });
    json wynik = json::array();
    for (auto& r : rekordy) {
        // Only kept records are counted, so tasks of other profiles take none of the five places.
        if (wynik.size() == ZADAN_Z_REJESTRU) break;
        if (r.value("profil", json()) != json(pid)) continue;
        if (r.contains("opis_tl") && tekst::prawda(r["opis_tl"]))
            r["opis"] = i18n::rozwin(r["opis_tl"]);
        else if (r.contains("opis"))
            r["opis"] = i18n::tl_zapisany(r["opis"]);
        wynik.push_back(std::move(r));
    }
    return wynik;
}

// Created on first use, so it is ready even for a caller that runs during static initialisation.
std::mutex& _zrodlo_blokada() {
    static std::mutex m;
    return m;
}

ZrodloAktualizacji& _zrodlo() {
    static ZrodloAktualizacji f;
    return f;
}

// The source is copied under the lock and called after its release. A slow source then holds up no
// one who sets another, and a source that itself sets a new one does not deadlock.
std::pair<json, json> _najnowsza() {
    ZrodloAktualizacji f;
    {
        std::lock_guard l(_zrodlo_blokada());
        f = _zrodlo();
    }
    if (!f) return {nullptr, nullptr};
    return f();
}

// Installed from the Windows store, the program is updated by the store.
bool _ze_sklepu() {
    static const bool tak = [] {
        char buf[4096];
        // readlink adds no terminating zero, so the view takes its length from n. A failed call
        // gives -1 and counts as not installed from the store.
        ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        return n > 0 &&
               std::string_view(buf, static_cast<std::size_t>(n)).find("\\WindowsApps\\") !=
                   std::string_view::npos;
    }();
    return tak;
}

}  // namespace

// Vectors compare piece by piece as numbers, so "1.10" gives {1, 10} and is newer than "1.9" with
// {1, 9}, which a text comparison would reverse. A longer key wins over its own beginning: "1.2.0"
// is newer than "1.2". One unreadable piece, as in "1.2b", turns the whole key into {0}.
std::vector<long long> _wersja(const json& v) {
    std::string t = tekst::str_py(v);
    std::vector<long long> klucz;
    std::size_t od = 0;
    while (true) {
        std::size_t kropka = t.find('.', od);
        auto liczba = tekst::int_py(std::string_view(t).substr(od, kropka - od));
        if (!liczba) return {0};
        klucz.push_back(*liczba);
        if (kropka == std::string::npos) return klucz;
        od = kropka + 1;
    }
}

// The comparison uses the whole version text; only the text shown is cut to 20 characters. An
// equal version gives no notice.
std::optional<json> _aktualizacja_z(const json& wersja, const json& link) {
    if (!tekst::prawda(wersja) || !tekst::prawda(link)) return std::nullopt;
    std::string adres = tekst::str_py(link);
    if (adres.rfind("https://", 0) != 0) return std::nullopt;
    if (!(_wersja(wersja) > _wersja(json(WERSJA)))) return std::nullopt;
    return json{{"wersja", tekst::wytnij(tekst::str_py(wersja), std::nullopt, 20)},
                {"link", adres}};
}

std::optional<json> _aktualizacja() {
    if (_ze_sklepu()) return std::nullopt;
    auto [wersja, link] = _najnowsza();
    return _aktualizacja_z(wersja, link);
}

// A poll that has already copied the former source still finishes with it.
void _ustaw_zrodlo_aktualizacji(ZrodloAktualizacji f) {
    std::lock_guard l(_zrodlo_blokada());
    _zrodlo() = std::move(f);
}

json _zadania_z_dziennika(baza::Baza& B) {
    std::vector<std::string_view> typy(CIEZKIE.begin(), CIEZKIE.end());
    // Sorting makes the order of the parameters independent of the order CIEZKIE keeps.
    std::sort(typy.begin(), typy.end());
    std::string sql = "SELECT * FROM dziennik WHERE typ IN (" + baza::znaczniki(typy.size());
    baza::Parametry p;
    for (auto t : typy) p.emplace_back(std::string(t));
    sql += ") AND (opis LIKE 'gotowe: %' OR opis LIKE 'błąd: %') ORDER BY id DESC LIMIT 6";
    json wynik = json::array();
    for (const auto& w : B.q(sql, p)) {
        std::string opis = tekst::str_py(w["opis"]);
        // The query admits only texts beginning with "gotowe: " or "błąd: ", so the separator is
        // found. "gotowe: 12 firm" splits into the state "gotowe" and the text "12 firm".
        std::size_t dwukropek = opis.find(": ");
        std::string czas = w["czas"].is_string()
                               ? tekst::wytnij(w["czas"].get<std::string>(), std::nullopt, 16)
                               : "";
        // The first 16 characters of an ISO time end at the minutes; the T between day and hour
        // becomes a space.
        std::replace(czas.begin(), czas.end(), 'T', ' ');
        wynik.push_back(
            {{"typ", w["typ"]},
             {"opis",
              czas + " · " + i18n::tl_zapisany(i18n::rozwin_zapis(opis.substr(dwukropek + 2)))},
             {"stan", opis.substr(0, dwukropek)},
             {"postep", 1},
             {"z", 1}});
    }
    return wynik;
}

std::optional<json> _szukanie_stan(baza::Baza& B, const json& u) {
    auto s = B.biezace_szukanie();
    if (!s) return std::nullopt;
    json st = wzbogacanie::statystyki(B, std::nullopt, u, *s);
    return json{{"id", *s},
                {"firmy", st["razem"]},
                {"z_kontaktem", st["z_kontaktem"]},
                {"gotowe", st["gotowe"]},
                {"czeka", st["czeka"]}};
}

// The counters come from separate queries, so a worker writing meanwhile may leave two of them
// slightly apart.
json stan(const std::string& pid) {
    const json u = ustawienia::wczytaj(pid);
    baza::Baza& B = baza::baza(pid);

    auto wiersz = B.q("SELECT min(plan) p FROM drafty WHERE status='zaplanowany'");
    // min() over no rows still yields one row holding null, so nothing planned is shown as null.
    json nastepny = wiersz.empty() ? json() : wiersz[0]["p"];
    json pasek = wzbogacanie::pasek(pid, B, u);

    json d;
    d["wersja"] = WERSJA;
    d["profil"] = _profil(pid, u);
    d["tryb_testowy"] = u.value("tryb_testowy", json());
    d["ostrzegaj_o_zgodzie"] = bramka::OSTRZEGAJ_O_ZGODZIE();
    d["wyglad"] = u.value("wyglad", json::object());
    d["firmy"] = B.ile("SELECT count(*) n FROM firmy");
    d["analizowane"] = B.ile("SELECT count(*) n FROM firmy WHERE analiza IS NOT NULL");
    d["dobre"] = B.ile("SELECT count(*) n FROM firmy WHERE ocena >= 50");
    d["do_akceptacji"] = B.ile("SELECT count(*) n FROM drafty WHERE status='do_akceptacji'");
    // The inner LIMIT 1 stops at the first queue item, so this asks whether there has been one
    // without counting the table.
    d["kolejka_miala"] = B.ile("SELECT count(*) n FROM (SELECT 1 FROM drafty LIMIT 1)") == 1;
    d["zaplanowane"] = B.ile("SELECT count(*) n FROM drafty WHERE status='zaplanowany'");
    d["nastepny"] = nastepny;
    d["listy_do_druku"] = B.ile("SELECT count(*) n FROM drafty WHERE status='do_druku'");
    // Items matched by sql_niepewny count as sent too. The first ten characters of wyslano are its
    // day.
    d["wyslane_dzis"] = B.ile("SELECT count(*) n FROM drafty WHERE (status='wyslany' OR " +
                                  baza::sql_niepewny() + ") AND substr(wyslano,1,10)=?",
                              {baza::dzis()});
    d["testowe_dzis"] = B.ile(
        "SELECT count(*) n FROM drafty WHERE status='wyslany_test' AND substr(wyslano,1,10)=?",
        {baza::dzis()});
    d["limit_dzienny"] = _w(u, "limity", "maili_dziennie");
    d["places_zuzyte"] = B.zuzycie("places");
    d["places_limit"] = _w(u, "limity", "places_miesiecznie");
    d["klucz_places"] = _jest(u, "klucze", "google_places");
    d["klucz_gemini"] = true;
    d["profil_uzupelniony"] =
        _jest(u, "firma", "nazwa") && _jest(u, "firma", "adres") && _jest(u, "nadawca", "email");
    d["kreator"] = _kreator(u);
    d["research"] = {{"tryb", _w(u, "research", "tryb")},
                     {"dzis", badania::zuzyte_dzis(B)},
                     {"limit", _w(u, "research", "dziennie")}};
    d["wzbogacanie"] = pasek;
    // A missing or non-numeric figure counts as 0.
    d["bez_kontaktu"] = tekst::int_py(pasek.value("razem", json(0))).value_or(0) -
                        tekst::int_py(pasek.value("z_kontaktem", json(0))).value_or(0);
    auto sz = _szukanie_stan(B, u);
    d["szukanie"] = sz ? *sz : json();
    auto w = gemini::wiadomosci();
    d["wiadomosci"] = w ? *w : json();
    // Why AI work is refused now, the code a 402 raised now would carry (KOD_LIMITU_AI for a
    // block without a code of its own): the panel words a template's cause from it rather than
    // guessing from the pack figures.
    const std::string kod = gemini::limit_kod();
    // An empty code with no limit text stays empty, which means that nothing is refused now.
    d["ai_kod"] = !kod.empty() || gemini::limit().empty() ? kod : std::string(KOD_LIMITU_AI);
    auto a = _aktualizacja();
    d["aktualizacja"] = a ? *a : json();
    json lista = _zadania_z_rejestru(pid);
    // The journal is read only when the registry holds no task of this profile; the two are never
    // mixed.
    d["zadania"] = lista.empty() ? _zadania_z_dziennika(B) : std::move(lista);
    return d;
}

json ocena_przyklad(baza::Baza& B, const json& minimum) {
    const long long m = tekst::int_w_granicach(minimum, 0, 100).value_or(0);
    auto s = B.biezace_szukanie();
    std::string baza_sql = std::string("FROM firmy WHERE ") + wzbogacanie::_w_zakresie();
    baza::Parametry p;
    if (s) {
        baza_sql += " AND id IN (SELECT firma_id FROM szukania_firmy WHERE szukanie=?)";
        p.emplace_back(*s);
    }
    // Both counts in one pass over the companies in scope.
    baza::Parametry a{m};
    a.insert(a.end(), p.begin(), p.end());
    // An unscored company counts as 0. With scores 70, 40 and null, a threshold of 50 gives firm 1
    // of 3, and a threshold of 0 gives 3 of 3. Over no rows sum() is null, which is read as 0
    // below.
    auto w = B.q("SELECT count(*) n, sum(coalesce(ocena, 0) >= ?) firm " + baza_sql + " AND " +
                     kanaly::sql_z_kontaktem() + " = 1",
                 a);
    const long long ocenionych = tekst::int_py(w[0]["n"]).value_or(0);
    const long long firm = tekst::int_py(w[0]["firm"]).value_or(0);
    return {{"min", m}, {"firm", firm}, {"ocenionych", ocenionych}};
}

Odpowiedz stan_panelu(const Zapytanie& z) { return json_odpowiedz(stan(z.profil)); }

Odpowiedz ocena_przyklad_trasa(const Zapytanie& z) {
    auto it = z.parametry.find("min");
    return json_odpowiedz(
        ocena_przyklad(baza::baza(z.profil), it == z.parametry.end() ? json() : json(it->second)));
}

}  // namespace pelta::serwer
