#pragma once
// A fixture with a fresh data folder and a fresh user settings folder (for the protection key)
// per test, and the program's own templates and example profiles.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "pelta/profile.hpp"
#include "pelta/tekst.hpp"

namespace pelta::testy {

namespace fs = std::filesystem;

class SrodowiskoProfili : public ::testing::Test {
protected:
    void SetUp() override {
        std::string wzor = (fs::temp_directory_path() / "valmo-profile-XXXXXX").string();
        ASSERT_NE(::mkdtemp(wzor.data()), nullptr);
        katalog_ = wzor;
        ::setenv("LOCALAPPDATA", (katalog_ / "app").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (katalog_ / "konfiguracja").c_str(), 1);
        profile::_ustaw_pliki_programu({});
    }

    void TearDown() override {
        profile::_ustaw_pliki_programu({});
        std::error_code ec;
        fs::remove_all(katalog_, ec);
    }

    fs::path dane() const { return katalog_ / "app" / "Valmo" / "dane"; }
    fs::path katalog() const { return katalog_; }

    static std::string czytaj(const fs::path& p) {
        return profile::czytaj_plik(p).value_or("<brak pliku>");
    }
    static void zapisz_tekst(const fs::path& p, std::string_view tresc) {
        fs::create_directories(p.parent_path());
        profile::zapisz_plik(p, tresc);
    }
    void zapisz_profil(const std::string& id, const json& u) const {
        zapisz_tekst(dane() / "profile" / id / "ustawienia.json", tekst::dumps(u, 2));
    }

private:
    fs::path katalog_;
};

}  // namespace pelta::testy
