/*
 * Reads, lists and replaces whole files. The main system calls run through _krok, which gives an
 * injected fault the same -1 and errno as a real failure, so both end in BladPliku the same way.
 * zapisz makes the folder, fills, syncs and closes a temporary sibling, moves it to the target and
 * then syncs the folder; that order keeps half-written data from carrying the target's name. The
 * fault hook is shared by all threads behind its own mutex.
 */
#include "pelta/pliki.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

#include "pelta/czas.hpp"
#include "pelta/tekst.hpp"

namespace pelta::pliki {

namespace fs = std::filesystem;

namespace {

std::mutex _blokada_awarii;
std::shared_ptr<const Awaria> _awaria;

// errno to inject for this step, 0 to run it for real.
int _wstrzyknij(Krok k, const fs::path& p) {
    // The pointer is copied under the lock and called after it, so a hook may itself call
    // _ustaw_awarie without deadlock and stays alive until it returns.
    std::shared_ptr<const Awaria> a;
    {
        std::lock_guard l(_blokada_awarii);
        a = _awaria;
    }
    return a && *a ? (*a)(k, p) : 0;
}

const char* _nazwa(Krok k) {
    switch (k) {
        case Krok::otwarcie:
            return "open";
        case Krok::odczyt:
            return "read";
        case Krok::otwarcie_zapisu:
            return "open";
        case Krok::zapis:
            return "write";
        case Krok::fsync:
            return "fsync";
        case Krok::zamkniecie:
            return "close";
        case Krok::zamiana:
            return "rename";
        case Krok::fsync_folderu:
            return "fsync";
        case Krok::folder:
            return "mkdir";
    }
    return "io";
}

[[noreturn]] void _rzuc(Krok k, int kod) { throw BladPliku(_nazwa(k), kod); }

// Runs one step: the injected failure, or the call itself (-1 with errno on failure).
template <class F>
auto _krok(Krok k, const fs::path& p, F&& f) -> decltype(f()) {
    if (int kod = _wstrzyknij(k, p)) {
        errno = kod;
        return -1;
    }
    return f();
}

// Owns one descriptor; a negative number means none. Copying is barred because two owners would
// close the same number twice, the second time perhaps another file's.
class Deskryptor {
  public:
    explicit Deskryptor(int fd) : fd_(fd) {}
    ~Deskryptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Deskryptor(const Deskryptor&) = delete;
    Deskryptor& operator=(const Deskryptor&) = delete;
    int get() const { return fd_; }
    int zwolnij() {
        int f = fd_;
        fd_ = -1;
        return f;
    }

  private:
    int fd_;
};

void _zapisz_wszystko(int fd, std::string_view dane, const fs::path& p) {
    // write may take only a part: if it accepts 4 of 10 bytes, the loop goes on with the other 6.
    // Empty data makes no call, so the hook sees no zapis step.
    while (!dane.empty()) {
        ssize_t n = _krok(Krok::zapis, p, [&] { return ::write(fd, dane.data(), dane.size()); });
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) _rzuc(Krok::zapis, errno);
        dane.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The new file is already in place here, so a failed folder sync only weakens its survival of a
// power loss and is not reported as a failed write.
void _fsync_folderu(const fs::path& folder) {
    Deskryptor d(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() >= 0) _krok(Krok::fsync_folderu, folder, [&] { return ::fsync(d.get()); });
}

constexpr std::string_view KONCOWKA = ".tmp";
constexpr std::size_t DL_SUFIKSU = 8;

// Eight hex digits; random, else (no random bytes) a process counter, which the exclusive
// create still keeps apart from any file that stands.
std::string _sufiks() {
    unsigned char b[DL_SUFIKSU / 2];
    if (RAND_bytes(b, sizeof b) != 1) {
        static std::atomic<std::uint32_t> licznik{0};
        // The odd multiplier gives each counter value its own 32-bit result, so within a process
        // these suffixes repeat only after the counter wraps.
        std::uint32_t n = licznik++ * 2654435761u ^ static_cast<std::uint32_t>(::getpid());
        for (auto& c : b) {
            c = static_cast<unsigned char>(n & 0xff);
            n >>= 8;
        }
    }
    return tekst::hex(std::string_view(reinterpret_cast<const char*>(b), sizeof b));
}

// The temporary sibling of p, created here and only here (O_EXCL): the descriptor, or -1 with
// errno. A name that happens to stand already is drawn again.
int _otworz_tymczasowy(const fs::path& p, fs::path& tmp, mode_t tryb) {
    for (int proba = 0;; ++proba) {
        tmp = fs::path(p.string() + std::string(KONCOWKA) + _sufiks());
        int fd = _krok(Krok::otwarcie_zapisu, tmp, [&] {
            return ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, tryb);
        });
        // Only a taken name is retried, up to 17 names in all; then the caller gets -1 with
        // EEXIST.
        if (fd >= 0 || errno != EEXIST || proba >= 16) return fd;
    }
}

// Moves tmp to p; without replacing, a hard link that fails on an existing target.
void _zamien(const fs::path& tmp, const fs::path& p, const Zapis& jak) {
    for (int proba = 1;; ++proba) {
        int w = _krok(Krok::zamiana, p, [&] {
            // rename replaces the target in one step, while link fails with EEXIST if something
            // stands there. After the link both names lead to the same file, so removing tmp keeps
            // the data.
            if (!jak.bez_zastepowania) return ::rename(tmp.c_str(), p.c_str());
            if (::link(tmp.c_str(), p.c_str()) != 0) return -1;
            ::unlink(tmp.c_str());
            return 0;
        });
        if (w == 0) return;
        int kod = errno;
        bool odmowa = kod == EACCES || kod == EPERM || kod == EBUSY;
        // With proby = 3, a refused rename is tried three times with two pauses and then thrown.
        // The no-replace link is not retried.
        if (!odmowa || jak.bez_zastepowania || proba >= jak.proby) _rzuc(Krok::zamiana, kod);
        czas::spij(jak.przerwa);
    }
}

}  // namespace

BladPliku::BladPliku(std::string_view krok, int kod)
    : OSError(std::string(krok) + ": " + std::generic_category().message(kod)), kod_(kod) {}

std::optional<std::string> czytaj(const fs::path& p) {
    Deskryptor d(_krok(Krok::otwarcie, p, [&] { return ::open(p.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (d.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        _rzuc(Krok::otwarcie, errno);
    }
    std::string dane;
    char bufor[16384];
    for (;;) {
        // Opening a folder for reading succeeds, so it is read that refuses one, with EISDIR.
        ssize_t n = _krok(Krok::odczyt, p, [&] { return ::read(d.get(), bufor, sizeof bufor); });
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) _rzuc(Krok::odczyt, errno);
        if (n == 0) break;
        dane.append(bufor, static_cast<std::size_t>(n));
    }
    return dane;
}

std::vector<std::string> nazwy_json(const fs::path& folder) {
    std::vector<std::string> wynik;
    std::error_code ec;
    fs::directory_iterator it;
    if (int kod = _wstrzyknij(Krok::otwarcie, folder))
        ec = std::error_code(kod, std::generic_category());
    else
        it = fs::directory_iterator(folder, ec);
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
        return wynik;
    // An error partway ends the loop and is thrown below, so a partial list is never returned.
    // Names come in directory order, unsorted.
    for (fs::directory_iterator koniec; !ec && it != koniec; it.increment(ec)) {
        std::string n = it->path().filename().string();
        // A bare ".json" has no name left and is passed over; "a.json" gives "a".
        if (n.size() <= 5 || n[0] == '.' || n.compare(n.size() - 5, 5, ".json") != 0) continue;
        std::error_code e;
        if (it->is_regular_file(e)) wynik.push_back(n.substr(0, n.size() - 5));
    }
    if (ec) _rzuc(Krok::otwarcie, ec.value());
    return wynik;
}

void utworz_folder(const fs::path& p, mode_t tryb) {
    if (p.empty()) return;
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        _rzuc(Krok::folder, ENOTDIR);
    }
    fs::path rodzic = p.parent_path();
    // Missing parents get 0700 whatever tryb is. The comparison with p stops the recursion at the
    // root.
    if (!rodzic.empty() && rodzic != p) utworz_folder(rodzic, 0700);
    // EEXIST is accepted because another thread or process may have made the folder since the
    // stat.
    if (_krok(Krok::folder, p, [&] { return ::mkdir(p.c_str(), tryb); }) != 0 && errno != EEXIST)
        _rzuc(Krok::folder, errno);
}

void zapisz(const fs::path& p, std::string_view dane, const Zapis& jak) {
    fs::path folder = p.parent_path();
    utworz_folder(folder);
    fs::path tmp;
    Deskryptor d(_otworz_tymczasowy(p, tmp, jak.tryb));
    if (d.get() < 0) _rzuc(Krok::otwarcie_zapisu, errno);
    try {
        // The process's mask may have narrowed the mode the file was created with.
        if (::fchmod(d.get(), jak.tryb) != 0) _rzuc(Krok::otwarcie_zapisu, errno);
        _zapisz_wszystko(d.get(), dane, tmp);
        // Must come before the rename, or a power loss could leave the target's name on data that
        // never reached the disk.
        if (_krok(Krok::fsync, tmp, [&] { return ::fsync(d.get()); }) != 0)
            _rzuc(Krok::fsync, errno);
        // Ownership is given up first, so the destructor does not close the number again after a
        // failed close. An injected failure still closes the real descriptor.
        int fd = d.zwolnij();
        if (int kod = _wstrzyknij(Krok::zamkniecie, tmp)) {
            ::close(fd);
            _rzuc(Krok::zamkniecie, kod);
        }
        if (::close(fd) != 0) _rzuc(Krok::zamkniecie, errno);
        _zamien(tmp, p, jak);
    } catch (const BladPliku&) {
        ::unlink(tmp.c_str());
        throw;
    }
    _fsync_folderu(folder);
}

bool tymczasowy(std::string_view nazwa) {
    if (tekst::konczy(nazwa, KONCOWKA)) return nazwa.size() > KONCOWKA.size();
    // Some name must stand before the 12-character ending: "a.tmp0f3a9c12" passes, while
    // ".tmp0f3a9c12" and the upper-case "a.tmp0F3A9C12" do not.
    if (nazwa.size() <= KONCOWKA.size() + DL_SUFIKSU) return false;
    const std::string_view sufiks = nazwa.substr(nazwa.size() - DL_SUFIKSU);
    for (char c : sufiks)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return tekst::konczy(nazwa.substr(0, nazwa.size() - DL_SUFIKSU), KONCOWKA);
}

int usun_tymczasowe(const fs::path& folder) {
    int usuniete = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), koniec; !ec && it != koniec; it.increment(ec)) {
        std::error_code e;
        // is_regular_file follows links, so links are ruled out first. A temporary still being
        // written looks the same as a left one, so this must not run during a write in the folder.
        if (!tymczasowy(it->path().filename().string()) || it->is_symlink(e) ||
            !it->is_regular_file(e))
            continue;
        usuniete += ::unlink(it->path().c_str()) == 0;
    }
    return usuniete;
}

void tylko_wlasciciel() { ::umask(077); }

void _ustaw_awarie(Awaria a) {
    // An empty function becomes a null pointer, which _wstrzyknij takes as no fault.
    auto nowa = a ? std::make_shared<const Awaria>(std::move(a)) : nullptr;
    std::lock_guard l(_blokada_awarii);
    _awaria = std::move(nowa);
}

}  // namespace pelta::pliki
