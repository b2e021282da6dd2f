/*
 * Each test gets its own folder under /tmp, announced through LOCALAPPDATA, and SetUp and TearDown
 * both reset the global state of pelta::konta around it.
 */
#pragma once
// A fresh data folder, a clock the test moves by hand and cheap hashing for the account tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pelta/konta.hpp"

namespace konta_test {

// Inline, so all source files of a test program share one clock; SetUp therefore resets it for
// each test.
inline double ZEGAR = 1.7e9;
inline double zegar() { return ZEGAR; }

class Konta : public ::testing::Test {
protected:
    std::filesystem::path katalog;

    void SetUp() override {
        char wzor[] = "/tmp/valmo-konta-XXXXXX";
        ASSERT_NE(mkdtemp(wzor), nullptr);
        katalog = wzor;
        // mkdtemp has replaced the X characters in wzor, so this is the real folder name.
        setenv("LOCALAPPDATA", wzor, 1);
        ZEGAR = 1.7e9;
        pelta::konta::_ustaw_zegar(&zegar);
        pelta::konta::_ustaw_iteracje(2);
        pelta::konta::_wyczysc();
    }
    void TearDown() override {
        pelta::konta::_ustaw_zegar(nullptr);
        pelta::konta::_ustaw_iteracje(0);
        pelta::konta::_wyczysc();
        std::filesystem::remove_all(katalog);
    }

    static void zapisz_plik(const std::filesystem::path& p, const std::string& tresc) {
        // Creates missing parent folders first, since ofstream would not.
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << tresc;
    }
    static std::string czytaj(const std::filesystem::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

}  // namespace konta_test
