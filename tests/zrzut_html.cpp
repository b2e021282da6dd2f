// Prints what the site reader's parsers make of their input, as JSON, for the comparison
// with the system Python's parsers (tests/porownanie_z_pythonem.py):
//   zrzut_html html PLIK     the tokenizer's events of the page, adjacent texts joined
//   zrzut_html roboty        reads [{"plik", "agent", "url"}] from stdin, prints the answers
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "pelta/bledy.hpp"
#include "pelta/html.hpp"
#include "pelta/roboty.hpp"
#include "pelta/tekst.hpp"

using namespace pelta;

namespace {

class Zdarzenia : public html::Odbiorca {
  public:
    json lista = json::array();
    void poczatek(std::string_view tag, const html::Atrybuty& a) override {
        json atr = json::array();
        for (const auto& [n, w] : a) atr.push_back(json::array({n, w ? json(*w) : json(nullptr)}));
        lista.push_back(json::array({"s", tag, atr}));
    }
    void koniec(std::string_view tag) override { lista.push_back(json::array({"e", tag})); }
    void dane(std::string_view d) override {
        if (!lista.empty() && lista.back()[0] == "d")
            lista.back()[1] = lista.back()[1].get<std::string>() + std::string(d);
        else
            lista.push_back(json::array({"d", d}));
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string tryb = argc > 1 ? argv[1] : "";
    if (tryb == "html" && argc > 2) {
        std::ifstream plik(argv[2], std::ios::binary);
        std::string dok((std::istreambuf_iterator<char>(plik)), std::istreambuf_iterator<char>());
        Zdarzenia z;
        html::czytaj(dok, z);
        std::cout << tekst::dumps(z.lista) << "\n";
        return 0;
    }
    if (tryb == "roboty") {
        std::stringstream wejscie;
        wejscie << std::cin.rdbuf();
        auto tabela = tekst::loads(wejscie.str());
        if (!tabela || !tabela->is_array()) return 2;
        json wynik = json::array();
        for (const auto& w : *tabela) {
            roboty::Reguly r;
            try {
                r = roboty::Reguly(tekst::splitlines(w["plik"].get<std::string>()));
            } catch (const ValueError&) {
                // unreadable rules: none, as the site reader does
            }
            wynik.push_back(
                r.can_fetch(w["agent"].get<std::string>(), w["url"].get<std::string>()));
        }
        std::cout << tekst::dumps(wynik) << "\n";
        return 0;
    }
    std::cerr << "zrzut_html html PLIK | zrzut_html roboty < tabela.json\n";
    return 2;
}
