#pragma once
// The profile tests' world: the shared temporary data and user settings folders, and the
// program's own templates and example profiles.
#include <string>

#include "pelta/profile.hpp"
#include "pelta/tekst.hpp"
#include "tests/srodowisko.hpp"

namespace pelta::testy {

class SrodowiskoProfili : public Srodowisko {
  protected:
    void SetUp() override {
        Srodowisko::SetUp();
        profile::_ustaw_pliki_programu({});
    }
    void TearDown() override {
        profile::_ustaw_pliki_programu({});
        Srodowisko::TearDown();
    }

    void zapisz_profil(const std::string& id, const json& u) const {
        zapisz_tekst(dane() / "profile" / id / "ustawienia.json", tekst::dumps(u, 2));
    }
};

}  // namespace pelta::testy
