#pragma once
// The message-writing tests' world: the fixed settings file, golden texts compared whole, and
// the scripted fake backend whose model answers and received prompts the tests read.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "pelta/drafty.hpp"
#include "pelta/tekst.hpp"
#include "tests/zaplecze_srodowisko.hpp"

namespace drafty_test {

using pelta::json;

inline json ustawienia() {
    std::ifstream we(std::string(VALMO_TESTY_DRAFTY) + "/ustawienia.json");
    std::stringstream s;
    s << we.rdbuf();
    auto u = pelta::tekst::loads(s.str());
    EXPECT_TRUE(u.has_value());
    return u ? *u : json::object();
}

inline json z_jezykiem(json u, const std::string& jezyk) {
    u["firma"]["jezyk_maili"] = jezyk;
    return u;
}

// Compares a text whole with tests/drafty/wzorce/<nazwa>.txt. With VALMO_NOWE_WZORCE set in the
// test's environment the file is written instead, for a person to read before committing.
inline void jak_wzorzec(const std::string& nazwa, const std::string& tekst) {
    std::string sciezka = std::string(VALMO_TESTY_DRAFTY) + "/wzorce/" + nazwa + ".txt";
    if (std::getenv("VALMO_NOWE_WZORCE")) {
        std::ofstream(sciezka, std::ios::binary) << tekst;
        return;
    }
    std::ifstream we(sciezka, std::ios::binary);
    ASSERT_TRUE(we.good()) << sciezka;
    std::stringstream s;
    s << we.rdbuf();
    EXPECT_EQ(tekst, s.str()) << nazwa;
}

inline const char* const JEZYKI[] = {"de", "pl", "en", "es", "fr"};

class Pisanie : public zaplecze_test::Zaplecze {
  protected:
    // One scripted model answer carrying a JSON object as its text.
    void odpowiedz(const json& obiekt) {
        serwer.dodaj("/v1/ai", 200, odp_tekst(pelta::tekst::dumps(obiekt)));
    }
    void odpowiedz_tekst(const std::string& t) { serwer.dodaj("/v1/ai", 200, odp_tekst(t)); }
    // The body of the n-th model request.
    json zadanie(std::size_t n = 0) {
        auto z = serwer.zadania("/v1/ai");
        EXPECT_GT(z.size(), n);
        return z.size() > n ? cialo(z[n]) : json::object();
    }
    std::string prompt(std::size_t n = 0) { return zadanie(n).value("prompt", ""); }
    std::size_t ile_zadan() { return serwer.zadania("/v1/ai").size(); }
};

// The prompt with every <<<...>>> data span removed: what the model reads as instructions.
inline std::string bez_danych(std::string p) {
    for (;;) {
        auto a = p.find("<<<");
        if (a == std::string::npos) return p;
        auto b = p.find(">>>", a);
        if (b == std::string::npos) return p.substr(0, a);
        p.erase(a, b + 3 - a);
    }
}

}  // namespace drafty_test
