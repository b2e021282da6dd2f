#pragma once
// The tests' own world on disk and in time: a fresh temporary folder per test that the data
// folder (LOCALAPPDATA) and the user settings folder (XDG_CONFIG_HOME, for the protection key)
// point into, and, for tests that ask for it, the test clock.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "pelta/baza.hpp"
#include "pelta/pelta.hpp"
#include "pelta/pliki.hpp"
#include "tests/zegar_testowy.hpp"

namespace pelta::testy {

// The folder exists while the object lives; the data stores opened in it are forgotten and the
// folder removed with it.
class TymczasowyKatalog {
  public:
    TymczasowyKatalog() {
        std::string wzor = (std::filesystem::temp_directory_path() / "valmo-test-XXXXXX").string();
        if (!::mkdtemp(wzor.data())) throw std::runtime_error("mkdtemp");
        sciezka_ = wzor;
        // The parent of the data folder exists, as it does on a user's computer.
        std::filesystem::create_directories(sciezka_ / "app" / "Valmo");
        ::setenv("LOCALAPPDATA", (sciezka_ / "app").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (sciezka_ / "konfiguracja").c_str(), 1);
    }
    ~TymczasowyKatalog() {
        baza::_zapomnij_bazy();
        std::error_code ec;
        std::filesystem::remove_all(sciezka_, ec);
    }
    TymczasowyKatalog(const TymczasowyKatalog&) = delete;
    TymczasowyKatalog& operator=(const TymczasowyKatalog&) = delete;

    const std::filesystem::path& sciezka() const { return sciezka_; }

  private:
    std::filesystem::path sciezka_;
};

// A fixture with a fresh temporary folder per test; given a start time, the test clock runs
// from it for the whole test.
class Srodowisko : public ::testing::Test {
  protected:
    explicit Srodowisko(std::optional<double> start_zegara = std::nullopt) : start_(start_zegara) {}

    void SetUp() override {
        katalog_.emplace();
        if (start_) zegar_.emplace(*start_);
    }
    void TearDown() override {
        pliki::_ustaw_awarie({});
        zegar_.reset();
        katalog_.reset();
    }

    std::filesystem::path katalog() const { return katalog_->sciezka(); }
    std::filesystem::path dane() const { return DANE(); }
    ZegarTestowy& zegar() { return *zegar_; }

    // A file's text, "<brak pliku>" when there is none.
    static std::string czytaj(const std::filesystem::path& p) {
        return pliki::czytaj(p).value_or("<brak pliku>");
    }
    // Puts a file in place (its folders made as needed).
    static void zapisz_tekst(const std::filesystem::path& p, std::string_view tresc) {
        pliki::zapisz(p, tresc);
    }

  private:
    std::optional<double> start_;
    std::optional<TymczasowyKatalog> katalog_;
    std::optional<ZegarTestowy> zegar_;
};

}  // namespace pelta::testy
