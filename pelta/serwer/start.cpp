#include "pelta/serwer/start.hpp"

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <boost/system/system_error.hpp>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "pelta/baza.hpp"
#include "pelta/bledy.hpp"
#include "pelta/czas.hpp"
#include "pelta/i18n.hpp"
#include "pelta/pelta.hpp"
#include "pelta/profile.hpp"
#include "pelta/serwer/kolejka.hpp"
#include "pelta/serwer/zadania.hpp"
#include "pelta/siec.hpp"
#include "pelta/tekst.hpp"
#include "pelta/wzbogacanie.hpp"
#include "pelta/zaplecze.hpp"

extern char** environ;

namespace pelta::serwer {

using i18n::tl;

namespace {

constexpr int MALLOC_ARENAS = 2;

// Opens the default browser on the address without a shell: $BROWSER's first entry when set,
// else xdg-open. Returns the child's id, or -1 when it could not be started.
pid_t _otworz_przegladarke(const std::string& adres) {
    std::string program = "xdg-open";
    if (const char* b = std::getenv("BROWSER"); b && *b) {
        std::string wpis(b);
        wpis = wpis.substr(0, wpis.find(':'));
        if (!wpis.empty()) program = wpis;
    }
    std::string arg = adres;
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t pid = -1;
    if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

// True when a Valmo instance answers the account state on the port.
bool _dziala_instancja(int port) {
    try {
        siec::Zadanie z;
        z.url = "http://127.0.0.1:" + std::to_string(port) + "/api/konto";
        z.czas_s = 3.0;
        z.maks_bajtow = 1024 * 1024;
        // Only the loopback peer counts (this also keeps any proxy out of the way).
        z.adres_dozwolony = [](const sockaddr* a, socklen_t) {
            return a->sa_family == AF_INET &&
                   ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) ==
                       INADDR_LOOPBACK;
        };
        siec::Odpowiedz o = siec::wykonaj(z);
        return o.status >= 200 && o.status < 300 && o.cialo.find("aktywowane") != std::string::npos;
    } catch (...) {
        return false;
    }
}

// Every connection holds a descriptor; the default soft limit (1024 on Debian) is far below what
// the hard limit allows. A refusal leaves the soft limit as it is.
void _podnies_limit_deskryptorow() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur >= r.rlim_max) return;
    r.rlim_cur = r.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &r);
}

}  // namespace

Argumenty argumenty(int argc, const char* const* argv) {
    Argumenty a;
    for (int i = 1; i < argc; ++i)
        if (argv[i] == OPCJA_BEZ_PRZEGLADARKI) a.otworz = false;
    if (argc > 1 && argv[1] != OPCJA_BEZ_PRZEGLADARKI) {
        auto port = tekst::int_py(std::string_view(argv[1]));
        if (!port || *port < 1 || *port > 65535)
            throw ValueError(
                tl("Nieprawidłowy port: {port}. Podaj liczbę od 1 do 65535.", {{"port", argv[1]}}));
        a.port = static_cast<int>(*port);
    }
    return a;
}

int uruchom(int port, bool otworz) {
    // Each malloc arena beyond the first reserves 64 MiB of address space, and by default a
    // process with many threads may have eight per core; under an address-space limit they would
    // leave no room for the bodies the server reads.
    (void)::mallopt(M_ARENA_MAX, MALLOC_ARENAS);
    zaplecze::sprawdz_srodowisko();
    _podnies_limit_deskryptorow();
    // A peer that goes away mid-write must fail that write, not end the program; TLS writes of
    // the outgoing client do not all pass MSG_NOSIGNAL.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string adres = "http://127.0.0.1:" + std::to_string(port) + "/";
    std::unique_ptr<SerwerPanelu> serwer;
    try {
        serwer = std::make_unique<SerwerPanelu>(port);
    } catch (const boost::system::system_error&) {
        if (_dziala_instancja(port)) {
            std::cout << "Valmo już działa w innym oknie. Otwieram panel: " << adres << std::endl;
            if (otworz) _otworz_przegladarke(adres);
            return 0;
        }
        std::cerr << tl("Port {port} zajmuje inny program. Uruchom Valmo na innym porcie, np.: "
                        "./start {p1}",
                        {{"port", port}, {"p1", port + 1}})
                  << std::endl;
        return 1;
    }

    // Interrupted sends are repaired before anything is served; connections that arrive
    // meanwhile wait in the listen queue.
    baza::po_awarii();
    zamknij_przerwane_zadania();
    profile::usun_tymczasowe();
    // The sender starts only after the repair, so it never meets an interrupted send.
    uruchom_wysylacza();
    wzbogacanie::uruchom();

    std::cout << "Valmo " << WERSJA << " działa: " << adres << "  (zamknij to okno, aby wyłączyć)"
              << std::endl;
    if (otworz) {
        std::thread([adres] {
            try {
                czas::spij(1.0);
                pid_t pid = _otworz_przegladarke(adres);
                if (pid > 0) ::waitpid(pid, nullptr, 0);
            } catch (...) {
                // A browser that cannot be opened changes nothing: serving goes on.
            }
        }).detach();
    }
    serwer->serwuj();
    return 0;
}

}  // namespace pelta::serwer
