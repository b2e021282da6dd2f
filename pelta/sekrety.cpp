/*
 * Seals texts with an authenticated cipher and opens them again. A stored value is the prefix,
 * then Base64 of nonce, ciphertext and tag in that order; szyfruj() builds it and odszyfruj() cuts
 * it apart by the fixed lengths, so the two must change together. The key file is read anew for
 * each value, and only sealing may create it. A failed sealing throws, a failed opening gives an
 * empty text.
 */
#include "pelta/sekrety.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "pelta/bledy.hpp"
#include "pelta/i18n.hpp"
#include "pelta/pliki.hpp"
#include "pelta/tekst.hpp"

namespace pelta::sekrety {

namespace fs = std::filesystem;

namespace {

// A three-byte text takes 12 + 3 + 16 = 31 bytes before Base64, since GCM adds no padding.
constexpr std::size_t DL_KLUCZA = 32;
constexpr std::size_t DL_NONCE = 12;
constexpr std::size_t DL_ZNACZNIKA = 16;

// Creating the key is serialised in the process; putting it in place without replacing keeps a
// second process from replacing it.
std::mutex _tworzenie;

struct Ctx {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Ctx>;

// The key; none when the file is missing, cannot be read or is no key of ours (wrong length).
std::optional<std::string> _czytaj_klucz(const fs::path& p) {
    try {
        auto k = pliki::czytaj(p);
        if (k && k->size() == DL_KLUCZA) return std::string(k->begin(), k->end());
    } catch (const pliki::BladPliku&) {
    }
    return std::nullopt;
}

// A new key put in place only where none stands; true when a key file stands afterwards.
bool _zapisz_nowy_klucz(const fs::path& p) {
    std::string k(DL_KLUCZA, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(k.data()), DL_KLUCZA) != 1) return false;
    pliki::Zapis jak;
    jak.bez_zastepowania = true;
    try {
        pliki::utworz_folder(p.parent_path());
        ::chmod(p.parent_path().c_str(), 0700);
        pliki::zapisz(p, k, jak);
    } catch (const pliki::BladPliku& e) {
        // EEXIST means a key file was already in place; that one must be used, so the caller reads
        // the file again.
        return e.kod() == EEXIST;
    }
    return true;
}

[[noreturn]] void _odmowa() {
    throw ValueError(
        i18n::tl("Nie mogę bezpiecznie zapisać hasła ani kluczy: brak dostępu do klucza ochrony w "
                 "folderze ustawień użytkownika."));
}

// Reads without the lock first, then again under it, because another thread may have made the key
// while this one waited. The last read returns the key on disk, not the one generated here; a file
// of the wrong length is not replaced and ends in the refusal.
std::string _klucz_do_zapisu() {
    fs::path p = plik_klucza();
    if (p.empty()) _odmowa();
    if (auto k = _czytaj_klucz(p)) return *k;
    std::lock_guard l(_tworzenie);
    if (auto k = _czytaj_klucz(p)) return *k;
    if (!_zapisz_nowy_klucz(p)) _odmowa();
    if (auto k = _czytaj_klucz(p)) return *k;
    _odmowa();
}

// The answer points into the argument, which a temporary would leave dangling.
const unsigned char* _u(std::string&&) = delete;
const unsigned char* _u(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

}  // namespace

fs::path plik_klucza() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the key's place would then depend on the working
    // directory.
    if (xdg && *xdg == '/') return fs::path(xdg) / "valmo" / "klucz";
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home) / ".config" / "valmo" / "klucz";
    return {};
}

std::string szyfruj(std::string_view tekst) {
    if (tekst.empty()) return "";
    std::string klucz = _klucz_do_zapisu();
    std::string nonce(DL_NONCE, '\0');
    // Each call draws a new nonce, so equal texts give different stored values; repeating one
    // under the same key would break GCM.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), DL_NONCE) != 1) _odmowa();
    CtxPtr c(EVP_CIPHER_CTX_new());
    std::string szyfr(tekst.size(), '\0');
    std::string znacznik(DL_ZNACZNIKA, '\0');
    int n = 0, koncowe = 0;
    // The nonce length has to be set before the nonce is passed, and the tag can be fetched only
    // after the final step. The chain stops at the first failing call, a null context included.
    bool ok =
        c && EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, DL_NONCE, nullptr) == 1 &&
        EVP_EncryptInit_ex(c.get(), nullptr, nullptr, _u(klucz), _u(nonce)) == 1 &&
        EVP_EncryptUpdate(c.get(), reinterpret_cast<unsigned char*>(szyfr.data()), &n,
                          reinterpret_cast<const unsigned char*>(tekst.data()),
                          static_cast<int>(tekst.size())) == 1 &&
        EVP_EncryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(szyfr.data()) + n,
                            &koncowe) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, DL_ZNACZNIKA, znacznik.data()) == 1;
    if (!ok) _odmowa();
    szyfr.resize(static_cast<std::size_t>(n + koncowe));
    return std::string(PREFIKS) + tekst::base64(nonce + szyfr + znacznik);
}

std::string odszyfruj(std::string_view tekst) {
    if (tekst::zaczyna(tekst, PREFIKS_DPAPI)) return "";
    if (!tekst::zaczyna(tekst, PREFIKS)) return std::string(tekst);
    auto dane = tekst::z_base64(tekst.substr(PREFIKS.size()));
    // Fewer than 28 bytes cannot hold nonce and tag, and the unsigned subtraction below would
    // wrap; exactly 28 means an empty ciphertext.
    if (!dane || dane->size() < DL_NONCE + DL_ZNACZNIKA) return "";
    fs::path p = plik_klucza();
    // No key is created here: a new one could not open an existing value.
    auto klucz = p.empty() ? std::nullopt : _czytaj_klucz(p);
    if (!klucz) return "";
    std::string nonce = dane->substr(0, DL_NONCE);
    std::string szyfr = dane->substr(DL_NONCE, dane->size() - DL_NONCE - DL_ZNACZNIKA);
    std::string znacznik = dane->substr(dane->size() - DL_ZNACZNIKA);
    std::string jawny(szyfr.size(), '\0');
    CtxPtr c(EVP_CIPHER_CTX_new());
    int n = 0, koncowe = 0;
    // The final call checks the tag, so the tag must be set before it; until then jawny holds
    // unverified bytes, which are dropped on failure.
    bool ok =
        c && EVP_DecryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_IVLEN, DL_NONCE, nullptr) == 1 &&
        EVP_DecryptInit_ex(c.get(), nullptr, nullptr, _u(*klucz), _u(nonce)) == 1 &&
        EVP_DecryptUpdate(c.get(), reinterpret_cast<unsigned char*>(jawny.data()), &n, _u(szyfr),
                          static_cast<int>(szyfr.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_SET_TAG, DL_ZNACZNIKA, znacznik.data()) == 1 &&
        EVP_DecryptFinal_ex(c.get(), reinterpret_cast<unsigned char*>(jawny.data()) + n,
                            &koncowe) == 1;
    if (!ok) return "";
    jawny.resize(static_cast<std::size_t>(n + koncowe));
    if (!tekst::poprawny_utf8(jawny)) return "";
    return jawny;
}

// Looks at form only, not at whether the value opens: "aesgcm:" alone is refused, while
// "aesgcm:AAAA", three bytes, passes although odszyfruj() returns an empty text for it.
bool chroniony(std::string_view tekst) {
    for (std::string_view p : {PREFIKS, PREFIKS_DPAPI}) {
        if (tekst::zaczyna(tekst, p)) {
            auto reszta = tekst.substr(p.size());
            return !reszta.empty() && tekst::z_base64(reszta).has_value();
        }
    }
    return false;
}

}  // namespace pelta::sekrety
