/*
 * Guards the program with a single account, stored in konto.json, and hands out session tokens
 * that live only in memory, so a restart ends every session. aktywuj writes the record with a
 * random salt and a PBKDF2 hash, zaloguj recomputes that hash, and both finish in nowa_sesja. They
 * share one failure counter and one lock, so set-ups and logins run one at a time. Sessions have a
 * separate lock, which lets sesja and wyloguj proceed while a slow hash is being computed.
 */
#include "pelta/konta.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "pelta/bledy.hpp"
#include "pelta/czas.hpp"
#include "pelta/i18n.hpp"
#include "pelta/pelta.hpp"
#include "pelta/pliki.hpp"

namespace pelta::konta {

namespace fs = std::filesystem;
using i18n::tl;

namespace {

// --- random bytes ------------------------------------------------------------------------------

std::atomic<int> _ITERACJE{ITERACJE};

// RAND_bytes reports success with 1 alone; any other answer throws, so no salt or token is ever
// made from an unfilled buffer.
std::string _losowe(std::size_t n) {
    std::string b(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("brak bezpiecznych losowych bajtów");
    return b;
}

// Equality whose duration does not depend on where the texts differ (lengths may show).
bool _rowne(std::string_view a, std::string_view b) {
    // CRYPTO_memcmp reads the same number of bytes from both sides, so unequal lengths must be
    // ruled out first.
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// --- sessions --------------------------------------------------------------------------------

std::mutex _SESJE_BLOKADA;  // taken inside _BLOKADA, never around it
// Maps a token to its session; read and change it only under _SESJE_BLOKADA.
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
    // The window starts at the first failure and later ones do not extend it. Both callers run
    // this check before their counted part, so a refused call does not raise the count.
    if (_PROBY.n >= LIMIT_PROB && czas::teraz() - _PROBY.od < OKNO_PROB)
        throw ValueError(tl("Za dużo prób. Spróbuj za minutę."));
}

// Caller holds _BLOKADA.
void _nieudana() {
    double teraz = czas::teraz();
    // A failure after the window has passed starts a new one with count 1, whatever the old count
    // was.
    _PROBY.n = teraz - _PROBY.od < OKNO_PROB ? _PROBY.n + 1 : 1;
    if (_PROBY.n == 1) _PROBY.od = teraz;
}

// Set-up and login both pass through here, so case and surrounding spaces cannot make the same
// address differ; an absent address becomes empty text.
std::string _normalny_email(const std::optional<std::string>& email) {
    return tekst::lower(tekst::strip(email.value_or("")));
}

// The stored record; none for a missing file. jest tells a file that exists but holds no
// usable record (not JSON, not UTF-8) from a missing one.
struct Plik {
    bool jest = false;
    std::optional<json> rekord;
};

Plik _plik() {
    std::optional<std::string> tresc;
    try {
        tresc = pliki::czytaj(PLIK());
    } catch (const pliki::BladPliku&) {
        // Keeps a read failure apart from an absent account; otherwise aktywuj could treat an
        // unreadable account as a free place.
        throw pliki::BladOdczytu(
            tl("Nie udało się odczytać pliku konta. Spróbuj ponownie za chwilę."));
    }
    if (!tresc) return {};
    if (!tekst::poprawny_utf8(*tresc)) return {true, std::nullopt};
    return {true, tekst::loads(*tresc)};
}

// Refuses a set-up over an account that is already set up; caller holds _BLOKADA.
void _odmow_zalozonemu(const std::optional<json>& k, const std::string& email) {
    // An empty or null record does not count as an account, so set-up may go on over it.
    if (!k || !tekst::prawda(*k)) return;
    const json* zapisany = k->is_object() && k->contains("email") ? &(*k)["email"] : nullptr;
    if (!zapisany || !zapisany->is_string() || zapisany->get<std::string>() != email)
        throw ValueError(tl("Ta instalacja jest już przypisana do innego konta"));
    throw ValueError(tl("Konto jest już założone. Zaloguj się."));
}

// Puts the record in place: over a standing file that holds no account, or without replacing
// where there was none, so an account file that appeared meanwhile is never overwritten.
// Returns false when such a file appeared.
bool _zapisz(const json& dane, bool zastap) {
    pliki::Zapis jak;
    jak.bez_zastepowania = !zastap;
    try {
        pliki::zapisz(PLIK(), tekst::dumps(dane, 2), jak);
    } catch (const pliki::BladPliku& e) {
        // Only the collision with an existing file becomes false; other write failures still reach
        // the caller.
        if (!zastap && e.kod() == EEXIST) return false;
        throw;
    }
    return true;
}

// Body of aktywuj; caller holds _BLOKADA.
std::string _aktywuj(const std::optional<std::string>& email_,
                     const std::optional<std::string>& haslo_) {
    std::string email = _normalny_email(email_);
    std::string haslo = haslo_.value_or("");
    if (tekst::dlugosc(haslo) < MIN_HASLO)
        throw ValueError(tl("Hasło musi mieć co najmniej 10 znaków"));
    Plik stan = _plik();
    _odmow_zalozonemu(stan.rekord, email);
    std::string sol = _losowe(16);
    json rekord = json::object();
    rekord["email"] = email;
    rekord["sol"] = tekst::hex(sol);
    // The hash uses the raw salt bytes, while the record holds their hex form, which zaloguj
    // decodes again. The iteration count is not stored, so login must run with the count used at
    // set-up or the hashes will not match.
    rekord["hash"] = _hash(haslo, sol, _ITERACJE.load());
    rekord["utworzono"] = czas::lokalnie("%Y-%m-%dT%H:%M:%S");
    if (!_zapisz(rekord, stan.jest)) {
        // A file appeared between reading and writing. It is read again: if it holds an account,
        // set-up is refused, otherwise the unusable file is replaced.
        _odmow_zalozonemu(_plik().rekord, email);
        _zapisz(rekord, true);
    }
    // Old sessions go before the new one is created; the other order would erase the token about
    // to be returned.
    _usun_sesje();
    _PROBY.n = 0;
    return nowa_sesja(email);
}

}  // namespace

// --- sessions --------------------------------------------------------------------------------

std::optional<Sesja> sesja(std::string_view token) {
    double teraz = czas::teraz();
    std::string klucz(token);
    std::lock_guard<std::mutex> l(_SESJE_BLOKADA);
    auto it = SESJE.find(klucz);
    // The caller gets a copy, valid after the lock is released. A session whose end equals the
    // current time has already expired, and it is removed on this lookup.
    if (it != SESJE.end() && it->second.do_ > teraz) return it->second;
    if (it != SESJE.end()) SESJE.erase(it);
    return std::nullopt;
}

std::string nowa_sesja(const std::string& email) {
    std::string token = tekst::base64_url(_losowe(32));
    double teraz = czas::teraz();
    std::lock_guard<std::mutex> l(_SESJE_BLOKADA);
    // Sweeping at each new session removes expired entries whose tokens nobody presents again, so
    // they do not pile up.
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
    // An empty token gives Max-Age=0, which tells the browser to drop the cookie; this is the
    // header for logging out.
    s += token.empty() ? "0" : std::to_string(CZAS_SESJI);
    return s;
}

// --- the account -----------------------------------------------------------------------------

fs::path PLIK() { return DANE() / "konto.json"; }

std::optional<json> konto() { return _plik().rekord; }

// A file without a usable record counts as not activated, while a read failure throws instead of
// answering false.
bool aktywowane() {
    auto k = konto();
    return k && tekst::prawda(*k);
}

std::string _hash(std::string_view haslo, std::string_view sol, int iteracje) {
    unsigned char klucz[32];
    if (PKCS5_PBKDF2_HMAC(haslo.data(), static_cast<int>(haslo.size()),
                          reinterpret_cast<const unsigned char*>(sol.data()),
                          static_cast<int>(sol.size()), iteracje, EVP_sha256(), sizeof klucz,
                          klucz) != 1)
        throw std::runtime_error("PBKDF2 nie powiodło się");
    // The 32-byte key becomes 64 hex characters, the form stored in the record and compared at
    // login.
    return tekst::hex(std::string_view(reinterpret_cast<const char*>(klucz), sizeof klucz));
}

std::string aktywuj(const std::optional<std::string>& email,
                    const std::optional<std::string>& haslo) {
    std::lock_guard<std::mutex> l(_BLOKADA);
    _limit_prob();
    try {
        return _aktywuj(email, haslo);
    } catch (const pliki::BladOdczytu&) {
        throw;  // the disk failed, not the caller: no attempt is counted
    } catch (const ValueError&) {
        _nieudana();
        throw;
    }
}

std::string zaloguj(const std::optional<std::string>& email,
                    const std::optional<std::string>& haslo) {
    std::lock_guard<std::mutex> l(_BLOKADA);
    _limit_prob();
    auto k = konto();
    if (!k || !tekst::prawda(*k))
        throw ValueError(tl("Konto nie jest jeszcze założone. Najpierw załóż konto."));
    // Returns a pointer into k, so k must stay unchanged while it is used. A missing field and one
    // of another type both give null and lead to the damaged-file message.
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
        throw ValueError(tl(
            "Plik konta jest uszkodzony. Usuń konto.json z folderu danych i załóż konto od nowa."));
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

void _ustaw_iteracje(int iteracje) { _ITERACJE.store(iteracje > 0 ? iteracje : ITERACJE); }

void _wyczysc() {
    // The session lock is released again before _BLOKADA is taken, so the two are never held in
    // the reverse order, which could deadlock with a login.
    _usun_sesje();
    std::lock_guard<std::mutex> l(_BLOKADA);
    _PROBY = Proby{};
}

}  // namespace pelta::konta
