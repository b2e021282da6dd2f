#pragma once
// A temporary data folder for data-store tests: LOCALAPPDATA points at it while it lives.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pelta/baza.hpp"

namespace baza_pomoc {

class TymczasowyKatalog {
public:
    TymczasowyKatalog() {
        std::string wzor = (std::filesystem::temp_directory_path() / "valmo_baza_XXXXXX").string();
        sciezka_ = mkdtemp(wzor.data());
        std::filesystem::create_directories(sciezka_ / "Valmo");
        setenv("LOCALAPPDATA", sciezka_.c_str(), 1);
    }
    ~TymczasowyKatalog() {
        pelta::baza::_zapomnij_bazy();
        std::error_code ec;
        std::filesystem::remove_all(sciezka_, ec);
    }
    TymczasowyKatalog(const TymczasowyKatalog&) = delete;
    TymczasowyKatalog& operator=(const TymczasowyKatalog&) = delete;
    const std::filesystem::path& sciezka() const { return sciezka_; }

private:
    std::filesystem::path sciezka_;
};

}  // namespace baza_pomoc
