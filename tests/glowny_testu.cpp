// The main of every gtest executable: the fake services of the tests listen on plain http on
// loopback, which the program itself never accepts as a service address.
#include <gtest/gtest.h>

#include "pelta/siec.hpp"

int main(int argc, char** argv) {
    pelta::siec::_zezwol_petli_zwrotnej();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
