#pragma once
// The backend tests' world: a fresh data folder, a scripted fake backend on 127.0.0.1 as the only
// base address, a clock the test moves by hand and a sleep that only records its waits.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "pelta/gemini.hpp"
#include "pelta/i18n.hpp"
#include "pelta/tekst.hpp"
#include "pelta/zaplecze.hpp"
#include "tests/atrapa_http.hpp"

namespace zaplecze_test {

using pelta::json;

class Zaplecze : public ::testing::Test {
protected:
    std::filesystem::path katalog;
    atrapa::Serwer serwer;
    static inline std::mutex mx;
    static inline double ZEGAR = 1.7e9;
    static inline std::vector<double> PRZERWY;

    void SetUp() override {
        char wzor[] = "/tmp/valmo-zaplecze-XXXXXX";
        ASSERT_NE(mkdtemp(wzor), nullptr);
        katalog = wzor;
        setenv("LOCALAPPDATA", wzor, 1);
        unsetenv(pelta::zaplecze::ZMIENNA);
        ZEGAR = 1.7e9;
        PRZERWY.clear();
        pelta::zaplecze::_ustaw_czas([] { std::lock_guard<std::mutex> l(mx); return ZEGAR; },
                                     [](double s) {
                                         std::lock_guard<std::mutex> l(mx);
                                         PRZERWY.push_back(s);
                                         ZEGAR += s;
                                     });
        pelta::zaplecze::_ustaw_serwery({serwer.adres()});
        pelta::gemini::_zeruj_stan();
        pelta::i18n::ustaw(std::string_view("pl"));
    }
    void TearDown() override {
        pelta::zaplecze::_ustaw_czas({}, {});
        pelta::zaplecze::_ustaw_serwery({});
        pelta::gemini::_zeruj_stan();
        std::filesystem::remove_all(katalog);
    }

    static std::vector<double> przerwy() {
        std::lock_guard<std::mutex> l(mx);
        return PRZERWY;
    }
    static void przesun(double s) {
        std::lock_guard<std::mutex> l(mx);
        ZEGAR += s;
    }
    static double teraz() {
        std::lock_guard<std::mutex> l(mx);
        return ZEGAR;
    }
    // The request members the fake received, parsed.
    static json cialo(const atrapa::Zadanie& z) { return *pelta::tekst::loads(z.cialo); }
    // A model answer with the given text.
    static std::string odp_tekst(const std::string& t) { return pelta::tekst::dumps(json{{"tekst", t}}); }
};

}  // namespace zaplecze_test
