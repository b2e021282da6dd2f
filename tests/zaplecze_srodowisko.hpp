#pragma once
// The backend tests' world: the shared temporary data folder and test clock (sleeps only move
// it and are recorded), and a scripted fake backend on 127.0.0.1 as the only base address.
#include <string>
#include <vector>

#include "pelta/gemini.hpp"
#include "pelta/i18n.hpp"
#include "pelta/tekst.hpp"
#include "pelta/zaplecze.hpp"
#include "tests/atrapa_http.hpp"
#include "tests/srodowisko.hpp"

namespace zaplecze_test {

using pelta::json;

class Zaplecze : public pelta::testy::Srodowisko {
  protected:
    atrapa::Serwer serwer;

    Zaplecze() : Srodowisko(1.7e9) {}

    void SetUp() override {
        Srodowisko::SetUp();
        unsetenv(pelta::zaplecze::ZMIENNA);
        pelta::zaplecze::_ustaw_serwery({serwer.adres()});
        pelta::gemini::_zeruj_stan();
        pelta::i18n::ustaw(std::string_view("pl"));
    }
    void TearDown() override {
        pelta::zaplecze::_ustaw_serwery({});
        pelta::gemini::_zeruj_stan();
        Srodowisko::TearDown();
    }

    std::vector<double> przerwy() { return zegar().sny(); }
    void przesun(double s) { zegar().przesun(s); }
    double teraz() { return zegar().sciana(); }
    // The request members the fake received, parsed.
    static json cialo(const atrapa::Zadanie& z) { return *pelta::tekst::loads(z.cialo); }
    // A model answer with the given text.
    static std::string odp_tekst(const std::string& t) {
        return pelta::tekst::dumps(json{{"tekst", t}});
    }
};

}  // namespace zaplecze_test
