// The program as the panel tests run it: the library's test seams installed from options of its
// own, then the normal start-up. ./start never runs this executable.
//
//   valmo_testowy [--strony-na-petli] [--ca PLIK] [--port-tls N] [--zaplecze URL]
//                 [--ostrzeganie] [--skala-limitow X] [port]
//                 [--bez-przegladarki]
//
// Always: the service-address overrides of the environment may name http on loopback (the
// fake services). --strony-na-petli: every company site name (but *.invalid) resolves to a
// public test address whose connections go to 127.0.0.1 on the site's port. --ca: the CA file
// the SMTP client trusts; --port-tls: its implicit-TLS port; --zaplecze: the backend address;
// --ostrzeganie: the consent-warning switch on; --skala-limitow: the network time-outs of the
// company sources and the AI client, and the AI client's waits between attempts, times X.
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "pelta/bramka.hpp"
#include "pelta/pliki.hpp"
#include "pelta/serwer/start.hpp"
#include "pelta/siec.hpp"
#include "pelta/smtp.hpp"
#include "pelta/tekst.hpp"
#include "pelta/zaplecze.hpp"
#include "pelta/zrodla.hpp"
#include "tests/strony_na_petli.hpp"

namespace {

// Installs the seams the options name and returns the arguments left for the program.
std::vector<const char*> seamy(int argc, char** argv) {
    std::vector<const char*> reszta = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto wartosc = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--strony-na-petli") {
            pelta::testy::strony_na_petli([](const std::string& h) {
                return !h.empty() && !pelta::tekst::konczy(h, ".invalid");
            });
        } else if (a == "--ca") {
            pelta::smtp::_ustaw_pakiet_ca(std::filesystem::path(wartosc()));
        } else if (a == "--port-tls") {
            pelta::smtp::_ustaw_port_tls(std::stoi(wartosc()));
        } else if (a == "--zaplecze") {
            pelta::zaplecze::_ustaw_serwery({wartosc()});
        } else if (a == "--ostrzeganie") {
            pelta::bramka::_ustaw_ostrzeganie(true);
        } else if (a == "--skala-limitow") {
            pelta::zrodla::_ustaw_skale_limitow(std::stod(wartosc()));
        } else {
            reszta.push_back(argv[i]);
        }
    }
    return reszta;
}

}  // namespace

int main(int argc, char** argv) {
    pelta::pliki::tylko_wlasciciel();
    try {
        pelta::siec::_zezwol_petli_zwrotnej();
        const std::vector<const char*> reszta = seamy(argc, argv);
        const pelta::serwer::Argumenty a =
            pelta::serwer::argumenty(static_cast<int>(reszta.size()), reszta.data());
        return pelta::serwer::uruchom(a.port, a.otworz);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
