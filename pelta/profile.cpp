#include "pelta/profile.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "pelta/bledy.hpp"
#include "pelta/i18n.hpp"
#include "pelta/pelta.hpp"
#include "pelta/pliki.hpp"
#include "pelta/sekrety.hpp"
#include "pelta/ustawienia.hpp"

namespace pelta::profile {

namespace fs = std::filesystem;
using i18n::tl;

namespace {

// Creation, the first-profile fallback and switching run one at a time, so two first requests
// never make two first profiles and a switch never races a creation.
std::recursive_mutex& _zmiany() {
    static std::recursive_mutex m;
    return m;
}

std::mutex _pliki_programu_blokada;
fs::path _pliki_programu;

std::atomic<long long> _odczyty{0};

bool _id_aktywny_ok(std::string_view s) {
    if (s.empty() || s.size() > 60) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// A text read from the active-profile file names a profile only as one plain path segment.
bool _jeden_segment(std::string_view s) {
    if (s.empty() || s == "." || s == "..") return false;
    return s.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The file's text replaced whole through a temporary sibling, so a reader never finds it empty.
void _zapisz_aktywny(std::string_view pid) { pliki::zapisz(AKTYWNY(), pid); }

[[noreturn]] void _nieczytelny_szablon() {
    throw pliki::BladOdczytu(
        tl("Nie udało się odczytać szablonu profilu. Spróbuj ponownie za chwilę."));
}

// The template names; a templates folder that cannot be listed is a refusal, never "no template".
std::vector<std::string> _nazwy_szablonow() {
    try {
        return pliki::nazwy_json(SZABLONY());
    } catch (const pliki::BladPliku&) {
        _nieczytelny_szablon();
    }
}

bool _odmowa_uprawnien(const std::error_code& ec) {
    return ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted;
}

// The older layout kept one client directly in the data folder; it moves into "pierwszy" once.
// The data base's WAL and shared-memory files move with it, since committed changes may still
// live only in the WAL.
void _migruj() {
    fs::path dane = DANE();
    std::error_code ec;
    if (!fs::exists(dane / "ustawienia.json", ec) || fs::exists(FOLDER(), ec)) return;
    fs::path cel = FOLDER() / "pierwszy";
    pliki::utworz_folder(cel);
    for (const char* nazwa : {"ustawienia.json", "pelta.db", "pelta.db-wal", "pelta.db-shm",
                              "grafiki", "wyslane_test"}) {
        fs::path z = dane / nazwa;
        if (!fs::exists(fs::symlink_status(z))) continue;
        std::error_code blad;
        fs::rename(z, cel / nazwa, blad);
        if (!blad) continue;
        if (!_odmowa_uprawnien(blad)) throw fs::filesystem_error("migracja", z, cel / nazwa, blad);
        if (fs::is_directory(z)) continue;
        fs::copy_file(z, cel / nazwa, fs::copy_options::overwrite_existing);
        fs::last_write_time(cel / nazwa, fs::last_write_time(z));
    }
    _zapisz_aktywny("pierwszy");
}

json _wpis_profilu(const fs::path& katalog) {
    std::string id = katalog.filename().string();
    json wpis = {{"id", id}, {"nazwa", id}, {"typ", json::object()}};
    // A settings file that cannot be read lists the profile like one without a file, so one
    // bad profile never stops the listing everybody depends on.
    static const std::vector<std::string> grupy = {"profil", "typ"};
    auto u = ustawienia::czytaj_grupy(katalog / "ustawienia.json", grupy);
    if (!u || !u->is_object()) return wpis;
    if (auto p = u->find("profil"); p != u->end() && p->is_object()) {
        if (auto n = p->find("nazwa"); n != p->end() && tekst::prawda(*n)) wpis["nazwa"] = *n;
    }
    if (auto t = u->find("typ"); t != u->end()) wpis["typ"] = *t;
    return wpis;
}

std::vector<fs::path> _po_nazwie(std::vector<fs::path> sciezki) {
    std::vector<std::pair<std::string, fs::path>> klucze;
    for (auto& s : sciezki) klucze.emplace_back(tekst::lower(s.filename().string()), s);
    std::stable_sort(klucze.begin(), klucze.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> wynik;
    for (auto& [_, s] : klucze) wynik.push_back(s);
    return wynik;
}

// A template's document; a template listed a moment ago and gone since is no template.
json _czytaj_szablon(const fs::path& p) {
    std::optional<std::string> t;
    try {
        t = pliki::czytaj(p);
    } catch (const pliki::BladPliku&) {
        _nieczytelny_szablon();
    }
    if (!t) throw ValueError(tl("Nie ma takiego szablonu profilu"));
    return json::parse(*t);
}

}  // namespace

fs::path FOLDER() { return DANE() / "profile"; }
fs::path AKTYWNY() { return DANE() / "aktywny_profil.txt"; }

fs::path PRZYKLADY() {
    std::lock_guard l(_pliki_programu_blokada);
    return _pliki_programu.empty() ? KORZEN() / "profile" : _pliki_programu;
}

fs::path SZABLONY() { return PRZYKLADY() / "szablony"; }

void _ustaw_pliki_programu(const fs::path& katalog) {
    std::lock_guard l(_pliki_programu_blokada);
    _pliki_programu = katalog;
}

std::string slug(std::string_view tekst) {
    static const std::u32string z = U"ąćęłńóśźżäöüß";
    static const std::u32string na = U"acelnoszzaous";
    std::string s;
    bool znak = false;
    for (char32_t p : tekst::na_punkty(tekst::lower(tekst))) {
        if (auto i = z.find(p); i != std::u32string::npos) p = na[i];
        if ((p >= U'a' && p <= U'z') || (p >= U'0' && p <= U'9')) {
            if (znak && !s.empty()) s += '-';
            znak = false;
            s += static_cast<char>(p);
        } else {
            znak = true;
        }
    }
    // Trailing signs were never written; the cut comes after the trim and may end in "-".
    if (s.size() > 40) s.resize(40);
    return s.empty() ? "profil" : s;
}

json lista() {
    _migruj();
    pliki::utworz_folder(FOLDER());
    std::vector<fs::path> katalogi;
    std::error_code ec;
    for (fs::directory_iterator it(FOLDER(), ec), koniec; !ec && it != koniec; it.increment(ec)) {
        std::error_code e;
        if (it->is_directory(e)) katalogi.push_back(it->path());
    }
    // A listing cut short must not pass for "no profiles": that would make a first profile.
    if (ec)
        throw pliki::BladOdczytu(
            tl("Nie udało się odczytać listy profili. Spróbuj ponownie za chwilę."));
    json wynik = json::array();
    for (auto& k : _po_nazwie(std::move(katalogi))) wynik.push_back(_wpis_profilu(k));
    return wynik;
}

int usun_tymczasowe() {
    int n = pliki::usun_tymczasowe(DANE());
    std::error_code ec;
    for (fs::directory_iterator it(FOLDER(), ec), koniec; !ec && it != koniec; it.increment(ec)) {
        std::error_code e;
        if (it->is_symlink(e) || !it->is_directory(e)) continue;
        n += pliki::usun_tymczasowe(it->path());
        for (const char* pod : {"grafiki", "wyslane_test"})
            n += pliki::usun_tymczasowe(it->path() / pod);
    }
    return n;
}

long long _odczyty_aktywnego() noexcept { return _odczyty.load(); }

std::string aktywny() {
    _odczyty.fetch_add(1);
    std::lock_guard l(_zmiany());
    _migruj();
    std::optional<std::string> plik;
    try {
        plik = pliki::czytaj(AKTYWNY());
    } catch (const pliki::BladPliku&) {
        throw pliki::BladOdczytu(
            tl("Nie udało się odczytać pliku aktywnego profilu. Spróbuj ponownie za chwilę."));
    }
    std::string tresc = tekst::strip(plik.value_or(""));
    std::error_code ec;
    if (_jeden_segment(tresc) && fs::is_directory(FOLDER() / tresc, ec)) return tresc;
    json profile = lista();
    std::string wybor;
    if (!profile.empty()) {
        wybor = profile[0]["id"].get<std::string>();
    } else {
        // The name is the Polish text itself: it is stored, not shown.
        json wynik = utworz("Mój profil", "firma-b2b", i18n::aktualny());
        wybor = wynik["id"].get<std::string>();
    }
    _zapisz_aktywny(wybor);
    return wybor;
}

fs::path folder(std::string_view pid) {
    if (pid.empty()) {
        fs::path p = FOLDER() / aktywny();
        pliki::utworz_folder(p);
        return p;
    }
    // An id from a request or a file never leads outside the profiles folder, nor makes one.
    std::error_code ec;
    if (!_id_aktywny_ok(pid) || !fs::is_directory(FOLDER() / std::string(pid), ec))
        throw ValueError(tl("Nie ma takiego profilu"));
    return FOLDER() / std::string(pid);
}

void ustaw_aktywny(const json& pid) {
    std::lock_guard l(_zmiany());
    std::error_code ec;
    if (!pid.is_string() || !_id_aktywny_ok(pid.get_ref<const std::string&>()) ||
        !fs::is_directory(FOLDER() / pid.get<std::string>(), ec)) {
        throw ValueError(tl("Nie ma takiego profilu"));
    }
    _zapisz_aktywny(pid.get<std::string>());
}

json szablony() {
    std::vector<fs::path> pliki;
    for (auto& n : _nazwy_szablonow()) pliki.push_back(SZABLONY() / (n + ".json"));
    json wynik = json::array();
    for (auto& p : _po_nazwie(std::move(pliki))) {
        json t = _czytaj_szablon(p);
        json wpis = {{"id", p.stem().string()}};
        if (t.is_object() && t.contains("opis_szablonu")) {
            const json& opis = t["opis_szablonu"];
            if (!opis.is_object()) {
                throw std::runtime_error("opis_szablonu is not an object: " + p.string());
            }
            for (auto& [k, v] : opis.items()) wpis[k] = v;
        }
        wynik.push_back(std::move(wpis));
    }
    return wynik;
}

bool nazwa_zajeta(const json& nazwa) {
    std::string klucz = tekst::lower(tekst::strip(tekst::str_lub_pusty(nazwa)));
    for (auto& wpis : lista()) {
        if (tekst::lower(tekst::strip(tekst::str_lub_pusty(wpis["nazwa"]))) == klucz) return true;
    }
    return false;
}

json utworz(const json& nazwa, const json& szablon, const json& jezyk, const json& dodatki) {
    std::lock_guard l(_zmiany());
    auto znane = _nazwy_szablonow();
    if (!szablon.is_string() ||
        std::find(znane.begin(), znane.end(), szablon.get<std::string>()) == znane.end()) {
        throw ValueError(tl("Nie ma takiego szablonu profilu"));
    }
    if (!nazwa.is_string() || tekst::strip(nazwa.get<std::string>()).empty()) {
        throw ValueError(tl("Podaj nazwę profilu"));
    }
    bool duplikat = nazwa_zajeta(nazwa);

    // The template is read before any folder exists, so a bad template leaves nothing behind.
    json doc = _czytaj_szablon(SZABLONY() / (szablon.get<std::string>() + ".json"));
    if (!doc.is_object()) throw std::runtime_error("profile template is not an object");
    doc.erase("opis_szablonu");
    doc["profil"] = {{"nazwa", nazwa}, {"szablon", szablon}};
    if (tekst::prawda(jezyk)) {
        if (!doc.contains("firma") || !doc["firma"].is_object()) doc["firma"] = json::object();
        doc["firma"]["jezyk_maili"] = jezyk;
    }
    if (tekst::prawda(dodatki)) {
        if (!dodatki.is_object()) throw std::runtime_error("example profile is not an object");
        ustawienia::_scal(doc, dodatki);
    }
    for (auto [grupa, klucz] : ustawienia::SEKRETY) {
        if (!doc.contains(grupa) || !doc[grupa].is_object()) continue;
        json& g = doc[grupa];
        if (!g.contains(klucz) || !tekst::prawda(g[klucz])) continue;
        std::string v = tekst::str_lub_pusty(g[klucz]);
        if (!sekrety::chroniony(v)) g[klucz] = sekrety::szyfruj(v);
    }

    std::string baza = slug(nazwa.get<std::string>());
    pliki::utworz_folder(FOLDER());
    std::string id = baza;
    for (int n = 2;; ++n) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(FOLDER() / id, ec))) {
            if (::mkdir((FOLDER() / id).c_str(), 0700) == 0) break;
            if (errno != EEXIST) throw pliki::BladPliku("mkdir", errno);
        }
        id = baza + "-" + std::to_string(n);
    }
    pliki::zapisz(FOLDER() / id / "ustawienia.json", tekst::dumps(doc, 2));
    _zapisz_aktywny(id);
    return {{"id", id}, {"nazwa", nazwa}, {"duplikat_nazwy", duplikat}};
}

}  // namespace pelta::profile

// The settings module finds its files through the profile folders laid out here.
namespace pelta::ustawienia {

std::filesystem::path plik(std::string_view pid) {
    return profile::folder(pid) / "ustawienia.json";
}

std::filesystem::path folder_przykladow() { return profile::PRZYKLADY(); }

}  // namespace pelta::ustawienia
