#pragma once
// Mail test helpers: throwaway certificates made with openssl, the real mail server of
// tests/serwer_smtp.py on 127.0.0.1, and the reader of a message through Python's email package.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "pelta/pliki.hpp"
#include "pelta/tekst.hpp"

extern char** environ;

namespace pelta::testy {

namespace fs = std::filesystem;

inline fs::path _folder_tymczasowy(const char* nazwa) {
    std::string wzor = (fs::temp_directory_path() / (std::string(nazwa) + "-XXXXXX")).string();
    if (!::mkdtemp(wzor.data())) throw std::runtime_error("mkdtemp");
    return wzor;
}

// A CA the tests trust with certificates for localhost and 127.0.0.1 and for another host, and
// a CA nobody trusts with its own localhost certificate. Made once per test process.
struct Certyfikaty {
    fs::path folder, ca, serwer, klucz, inny_host, inny_host_klucz, obcy, obcy_klucz;

    static const Certyfikaty& wspolne() {
        static const Certyfikaty c;
        return c;
    }
    ~Certyfikaty() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }

  private:
    Certyfikaty() {
        folder = _folder_tymczasowy("valmo-certyfikaty");
        std::string f = folder.string();
        auto wykonaj = [](const std::string& polecenie) {
            if (std::system((polecenie + " >/dev/null 2>&1").c_str()) != 0)
                throw std::runtime_error("openssl failed: " + polecenie);
        };
        auto urzad = [&](const std::string& n) {
            wykonaj(
                "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                "-days 2 -subj /CN=" +
                n + " -keyout " + f + "/" + n + ".key -out " + f + "/" + n +
                ".pem -addext basicConstraints=critical,CA:TRUE -addext "
                "keyUsage=critical,keyCertSign,cRLSign");
        };
        auto wydaj = [&](const std::string& n, const std::string& urzad_n, const std::string& san) {
            pliki::zapisz(folder / (n + ".ext"), "subjectAltName=" + san +
                                                     "\nbasicConstraints=CA:FALSE\n"
                                                     "extendedKeyUsage=serverAuth\n");
            wykonaj(
                "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "
                "/CN=serwer -keyout " +
                f + "/" + n + ".key -out " + f + "/" + n + ".csr");
            wykonaj("openssl x509 -req -days 2 -in " + f + "/" + n + ".csr -CA " + f + "/" +
                    urzad_n + ".pem -CAkey " + f + "/" + urzad_n + ".key -CAcreateserial -out " +
                    f + "/" + n + ".pem -extfile " + f + "/" + n + ".ext");
        };
        urzad("ca");
        urzad("obce");
        wydaj("serwer", "ca", "DNS:localhost,IP:127.0.0.1");
        wydaj("inny", "ca", "DNS:inny.example");
        wydaj("obcy", "obce", "DNS:localhost,IP:127.0.0.1");
        ca = folder / "ca.pem";
        serwer = folder / "serwer.pem";
        klucz = folder / "serwer.key";
        inny_host = folder / "inny.pem";
        inny_host_klucz = folder / "inny.key";
        obcy = folder / "obcy.pem";
        obcy_klucz = folder / "obcy.key";
    }
};

inline std::string _sciezka_skryptu(const std::string& nazwa = "serwer_smtp.py") {
    return std::string(VALMO_ZRODLA) + "/tests/" + nazwa;
}

// Runs a script of tests/ (serwer_smtp.py unless named) under the system Python (where
// Debian's aiosmtpd lives) and returns its first output line,
// or all of its output when it ends; the process is left running when `zostaw` is given.
inline std::string _python(const std::vector<std::string>& argumenty, pid_t* zostaw,
                           const std::string& skrypt = "serwer_smtp.py") {
    int rura[2];
    if (::pipe2(rura, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t akcje;
    posix_spawn_file_actions_init(&akcje);
    posix_spawn_file_actions_adddup2(&akcje, rura[1], 1);
    std::vector<std::string> a = {"/usr/bin/python3", _sciezka_skryptu(skrypt)};
    a.insert(a.end(), argumenty.begin(), argumenty.end());
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, argv[0], &akcje, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&akcje);
    ::close(rura[1]);
    if (rc != 0) {
        ::close(rura[0]);
        throw std::runtime_error("python could not start");
    }
    std::string wyjscie;
    char c;
    while (::read(rura[0], &c, 1) == 1) {
        if (zostaw && c == '\n') break;
        wyjscie += c;
    }
    ::close(rura[0]);
    if (zostaw) {
        *zostaw = pid;
    } else {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    return wyjscie;
}

// The parsed form of a stored message (tests/serwer_smtp.py rozbierz).
inline json rozbierz(const fs::path& plik) {
    return tekst::loads(_python({"rozbierz", plik.string()}, nullptr)).value_or(json());
}

// The real mail server: STARTTLS on one port, TLS from the start on the other, AUTH required;
// it keeps each message at once and waits `zwloka_s` before the reply to the end of the data.
class SerwerSmtp {
  public:
    SerwerSmtp(const std::string& login, const std::string& haslo, double zwloka_s = 0) {
        const Certyfikaty& c = Certyfikaty::wspolne();
        katalog_ = _folder_tymczasowy("valmo-poczta");
        std::string linia = _python({"serwer", katalog_.string(), c.serwer.string(),
                                     c.klucz.string(), login, haslo, std::to_string(zwloka_s)},
                                    &pid_);
        json porty = tekst::loads(linia).value_or(json());
        if (!porty.is_object()) throw std::runtime_error("mail server did not start: " + linia);
        port_starttls = porty["starttls"].get<int>();
        port_tls = porty["tls"].get<int>();
    }
    ~SerwerSmtp() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        std::error_code ec;
        fs::remove_all(katalog_, ec);
    }
    SerwerSmtp(const SerwerSmtp&) = delete;
    SerwerSmtp& operator=(const SerwerSmtp&) = delete;

    // Every message received, in order of arrival.
    std::vector<json> odebrane() const {
        std::vector<fs::path> pliki;
        for (const auto& w : fs::directory_iterator(katalog_))
            if (w.path().extension() == ".json") pliki.push_back(w.path());
        std::sort(pliki.begin(), pliki.end());
        std::vector<json> w;
        for (const auto& p : pliki) w.push_back(tekst::loads(*pliki::czytaj(p)).value_or(json()));
        return w;
    }

    int port_starttls = 0;
    int port_tls = 0;

  private:
    fs::path katalog_;
    pid_t pid_ = 0;
};

}  // namespace pelta::testy
