#pragma once
// The account tests' world: the shared temporary data folder, the test clock and cheap hashing.
#include "pelta/konta.hpp"
#include "tests/srodowisko.hpp"

namespace konta_test {

class Konta : public pelta::testy::Srodowisko {
  protected:
    Konta() : Srodowisko(1.7e9) {}

    void SetUp() override {
        Srodowisko::SetUp();
        pelta::konta::_ustaw_iteracje(2);
        pelta::konta::_wyczysc();
    }
    void TearDown() override {
        pelta::konta::_ustaw_iteracje(0);
        pelta::konta::_wyczysc();
        Srodowisko::TearDown();
    }
};

}  // namespace konta_test
