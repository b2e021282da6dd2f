#include "pelta/konta.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "pelta/bledy.hpp"
#include "pelta/i18n.hpp"
#include "pelta/pelta.hpp"
#include "pelta/profile.hpp"

namespace pelta::konta {

namespace fs = std::filesystem;
using i18n::tl;

namespace {

// --- clock, random bytes ---------------------------------------------------------------------

double _zegar_systemowy() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::atomic<Zegar> _ZEGAR{&_zegar_systemowy};
std::atomic<int> _ITERACJE{ITERACJE};

double _teraz() { return _ZEGAR.load()(); }

std::string _losowe(std::size_t n) {
    std::string b(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("brak bezpiecznych losowych bajtów");
    return b;
}

// Local time of an instant as ISO 8601 to the second, without zone.
std::string _czas_lokalny(double sekundy) {
    std::time_t t = static_cast<std::time_t>(std::floor(sekundy));
    std::tm tm{};
    localtime_r(&t, &tm);
    char bufor[32];
    std::strftime(bufor, sizeof bufor, "%Y-%m-%dT%H:%M:%S", &tm);
    return bufor;
}

// Equality whose duration does not depend on where the texts differ (lengths may show).
bool _rowne(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// --- sessions --------------------------------------------------------------------------------

std::mutex _SESJE_BLOKADA;  // taken inside _BLOKADA, never around it
std::unordered_map<std::string, Sesja> SESJE;

void _usun_sesje() {
    std::lock_guard<std::mutex> l(_SESJE_BLOKADA);
    SESJE.clear();
}

// --- the account -----------------------------------------------------------------------------

struct Proby {
    int n = 0;
    double od = 0.0;
};

std::mutex _BLOKADA;  // set-up, login and _PROBY; not re-entrant
Proby _PROBY;

// Caller holds _BLOKADA.
void _limit_prob() {
    if (_PROBY.n >= LIMIT_PROB && _teraz() - _PROBY.od < OKNO_PROB)
        throw ValueError(tl("Za dużo prób. Spróbuj za minutę."));
}

// Caller holds _BLOKADA.
void _nieudana() {
    double teraz = _teraz();
    _PROBY.n = teraz - _PROBY.od < OKNO_PROB ? _PROBY.n + 1 : 1;
    if (_PROBY.n == 1) _PROBY.od = teraz;
}

std::string _normalny_email(const std::optional<std::string>& email) {
    return tekst::lower(tekst::strip(email.value_or("")));
}

[[noreturn]] void _blad_pliku(const std::string& co, const fs::path& p) {
    throw std::system_error(errno, std::generic_category(), co + " " + p.string());
}

// Writes all bytes to a descriptor.
void _zapisz_wszystko(int fd, std::string_view dane, const fs::path& p) {
    while (!dane.empty()) {
        ssize_t n = ::write(fd, dane.data(), dane.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            _blad_pliku("zapis", p);
        }
        dane.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The data folder with its missing parents, created readable by the user alone.
void _utworz_folder(const fs::path& folder) {
    if (fs::is_directory(folder)) return;
    if (folder.has_parent_path() && folder.parent_path() != folder) _utworz_folder(folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) _blad_pliku("mkdir", folder);
}

// Replaces konto.json in one step: a 0600 temporary sibling, written and synced, then renamed
// over the target, so a reader sees the old file or the new one whole.
void _zapisz(const json& dane) {
    const fs::path plik = PLIK();
    fs::path tmp = plik;
    tmp.replace_extension(".tmp");
    _utworz_folder(plik.parent_path());
    std::string tresc = tekst::dumps(dane, 2);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) _blad_pliku("open", tmp);
    try {
        if (::fchmod(fd, 0600) != 0) _blad_pliku("chmod", tmp);
        _zapisz_wszystko(fd, tresc, tmp);
        if (::fsync(fd) != 0) _blad_pliku("fsync", tmp);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (::close(fd) != 0) _blad_pliku("close", tmp);
    if (::rename(tmp.c_str(), plik.c_str()) != 0) _blad_pliku("rename", plik);
    // The rename itself survives a power loss only once the folder is synced.
    int dfd = ::open(plik.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// Body of aktywuj; caller holds _BLOKADA.
std::string _aktywuj(const std::optional<std::string>& email_, const std::optional<std::string>& haslo_) {
    std::string email = _normalny_email(email_);
    std::string haslo = haslo_.value_or("");
    if (tekst::dlugosc(haslo) < MIN_HASLO) throw ValueError(tl("Hasło musi mieć co najmniej 10 znaków"));
    auto k = konto();
    if (k && tekst::prawda(*k)) {
        const json* zapisany = k->is_object() && k->contains("email") ? &(*k)["email"] : nullptr;
        if (!zapisany || !zapisany->is_string() || zapisany->get<std::string>() != email)
            throw ValueError(tl("Ta instalacja jest już przypisana do innego konta"));
        throw ValueError(tl("Konto jest już założone. Zaloguj się."));
    }
    std::string sol = _losowe(16);
    json rekord = json::object();
    rekord["email"] = email;
    rekord["sol"] = tekst::hex(sol);
    rekord["hash"] = _hash(haslo, sol, _ITERACJE.load());
    rekord["utworzono"] = _czas_lokalny(_teraz());
    _zapisz(rekord);
    _usun_sesje();
    _PROBY.n = 0;
    return nowa_sesja(email);
}

}  // namespace

// --- sessions --------------------------------------------------------------------------------

std::optional<Sesja> sesja(std::string_view token) {
    double teraz = _teraz();
    std::string klucz(token);
    std::lock_guard<std::mutex> l(_SESJE_BLOKADA);
    auto it = SESJE.find(klucz);
    if (it != SESJE.end() && it->second.do_ > teraz) return it->second;
    if (it != SESJE.end()) SESJE.erase(it);
    return std::nullopt;
}

std::string nowa_sesja(const std::string& email) {
    std::string token = tekst::base64_url(_losowe(32));
    double teraz = _teraz();
    std::lock_guard<std::mutex> l(_SESJE_BLOKADA);
    for (auto it = SESJE.begin(); it != SESJE.end();) {
        if (it->second.do_ <= teraz)
            it = SESJE.erase(it);
        else
            ++it;
    }
    SESJE[token] = Sesja{email, teraz + CZAS_SESJI};
    return token;
}

void wyloguj(std::string_view token) {
    std::string klucz(token);
    std::lock_guard<std::mutex> l(_SESJE_BLOKADA);
    SESJE.erase(klucz);
}

std::string naglowek_ciasteczka(std::string_view token) {
    std::string s(CIASTECZKO);
    s += '=';
    s += token;
    s += "; HttpOnly; SameSite=Strict; Path=/; Max-Age=";
    s += token.empty() ? "0" : std::to_string(CZAS_SESJI);
    return s;
}

// --- the account -----------------------------------------------------------------------------

fs::path PLIK() { return DANE() / "konto.json"; }

std::optional<json> konto() {
    // Read on every call (the state route asks on each poll), so plain system calls.
    auto tresc = profile::czytaj_plik(PLIK());
    if (!tresc || !tekst::poprawny_utf8(*tresc)) return std::nullopt;
    return tekst::loads(*tresc);
}

bool aktywowane() {
    auto k = konto();
    return k && tekst::prawda(*k);
}

std::string _hash(std::string_view haslo, std::string_view sol, int iteracje) {
    unsigned char klucz[32];
    if (PKCS5_PBKDF2_HMAC(haslo.data(), static_cast<int>(haslo.size()),
                          reinterpret_cast<const unsigned char*>(sol.data()), static_cast<int>(sol.size()),
                          iteracje, EVP_sha256(), sizeof klucz, klucz) != 1)
        throw std::runtime_error("PBKDF2 nie powiodło się");
    return tekst::hex(std::string_view(reinterpret_cast<const char*>(klucz), sizeof klucz));
}

std::string aktywuj(const std::optional<std::string>& email, const std::optional<std::string>& haslo) {
    std::lock_guard<std::mutex> l(_BLOKADA);
    _limit_prob();
    try {
        return _aktywuj(email, haslo);
    } catch (const ValueError&) {
        _nieudana();
        throw;
    }
}

std::string zaloguj(const std::optional<std::string>& email, const std::optional<std::string>& haslo) {
    std::lock_guard<std::mutex> l(_BLOKADA);
    _limit_prob();
    auto k = konto();
    if (!k || !tekst::prawda(*k)) throw ValueError(tl("Konto nie jest jeszcze założone. Najpierw załóż konto."));
    auto pole = [&](const char* nazwa) -> const std::string* {
        if (!k->is_object()) return nullptr;
        auto it = k->find(nazwa);
        return it != k->end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* zap_email = pole("email");
    const std::string* zap_sol = pole("sol");
    const std::string* zap_hash = pole("hash");
    std::optional<std::string> sol = zap_sol ? tekst::z_hex(*zap_sol) : std::nullopt;
    if (!zap_email || !zap_hash || !sol)
        throw ValueError(tl("Plik konta jest uszkodzony. Usuń konto.json z folderu danych i załóż konto od nowa."));
    // Both comparisons always run, so the time taken does not tell which one failed.
    bool haslo_ok = _rowne(_hash(haslo.value_or(""), *sol, _ITERACJE.load()), *zap_hash);
    bool email_ok = _rowne(*zap_email, _normalny_email(email));
    if (!(haslo_ok & email_ok)) {
        _nieudana();
        throw ValueError(tl("Nieprawidłowy e-mail lub hasło"));
    }
    _PROBY.n = 0;
    return nowa_sesja(*zap_email);
}

// --- seams for tests -------------------------------------------------------------------------

void _ustaw_zegar(Zegar zegar) { _ZEGAR.store(zegar ? zegar : &_zegar_systemowy); }

void _ustaw_iteracje(int iteracje) { _ITERACJE.store(iteracje > 0 ? iteracje : ITERACJE); }

void _wyczysc() {
    _usun_sesje();
    std::lock_guard<std::mutex> l(_BLOKADA);
    _PROBY = Proby{};
}

}  // namespace pelta::konta
