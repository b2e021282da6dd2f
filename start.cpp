// The program's entry: reads the command line and hands over to the panel server's start-up.
#include "pelta/serwer/start.hpp"

#include <cstdio>
#include <exception>

#include "pelta/pliki.hpp"

int main(int argc, char** argv) {
    pelta::pliki::tylko_wlasciciel();
    try {
        const pelta::serwer::Argumenty a = pelta::serwer::argumenty(argc, argv);
        return pelta::serwer::uruchom(a.port, a.otworz);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
