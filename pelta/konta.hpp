#pragma once
// The installation's single panel account (konto.json in the data folder) and the login
// sessions that a set-up or login hands out. Sessions live in memory only.
//
// Locks: the account lock serialises set-up, login and the failed-attempt counter; the session
// registry has its own mutex, taken inside the account lock and never the other way round.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pelta/tekst.hpp"

namespace pelta::konta {

// --- sessions --------------------------------------------------------------------------------

// Lifetime of a session and of its cookie, in seconds; fixed from creation, never sliding.
inline constexpr int CZAS_SESJI = 43200;
// Name of the session cookie.
inline constexpr std::string_view CIASTECZKO = "vm_sesja";

struct Sesja {
    std::string email;
    double do_ = 0.0;  // expiry, seconds of the clock since the epoch
};

// The session entry of a token while it is valid (now < do_), else none; an expired entry is
// removed. An empty token never names a session. Safe from any thread.
std::optional<Sesja> sesja(std::string_view token);

// Creates a session for the e-mail and returns its token: 32 random bytes as URL-safe Base64
// without padding (43 characters). Purges expired entries first.
std::string nowa_sesja(const std::string& email);

// Ends the session of a token; nothing happens when there is none.
void wyloguj(std::string_view token);

// The Set-Cookie value for the session cookie: the token with Max-Age CZAS_SESJI, or, for an
// empty token, the empty value with Max-Age 0, which clears it.
std::string naglowek_ciasteczka(std::string_view token);

// --- the account -----------------------------------------------------------------------------

// PBKDF2-HMAC-SHA256 iterations of the password hash.
inline constexpr int ITERACJE = 600000;
// Failed attempts allowed inside one window, the window's length and the password's minimum
// length in code points.
inline constexpr int LIMIT_PROB = 5;
inline constexpr double OKNO_PROB = 60.0;
inline constexpr std::size_t MIN_HASLO = 10;

// Path of konto.json in the data folder (read anew, so tests can move the data folder).
std::filesystem::path PLIK();

// The account record read from konto.json, or none when the file is missing or not UTF-8 JSON.
// Takes no lock. None and an empty record both mean: no account. Throws pliki::BladOdczytu
// (translated, no path) when the file exists but cannot be read.
std::optional<json> konto();

// True when konto() gives a non-empty record.
bool aktywowane();

// Account set-up; an absent argument counts as empty. Returns the token of a new session, the
// only valid one afterwards. Throws ValueError (translated) on a refusal (an account file that
// cannot be read writes nothing and is not counted as an attempt), or pliki::BladPliku when
// writing the account fails. A file that holds no account is replaced; where none stood the new
// one is put in place without replacing one that appeared meanwhile.
std::string aktywuj(const std::optional<std::string>& email,
                    const std::optional<std::string>& haslo);

// Login; an absent argument counts as empty. Returns the token of a new session. Throws
// ValueError (translated) on a refusal; an account file that cannot be read is not counted.
std::string zaloguj(const std::optional<std::string>& email,
                    const std::optional<std::string>& haslo);

// Password hash: PBKDF2-HMAC-SHA256 of the UTF-8 password with the salt bytes, 32 bytes as
// 64 lower-case hexadecimal characters.
std::string _hash(std::string_view haslo, std::string_view sol, int iteracje = ITERACJE);

// --- seams for tests -------------------------------------------------------------------------

// Iterations used by set-up and login (the logic tests use a small count); 0 restores ITERACJE.
void _ustaw_iteracje(int iteracje);
// Forgets every session and resets the failed-attempt counter.
void _wyczysc();

}  // namespace pelta::konta
