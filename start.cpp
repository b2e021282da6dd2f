#include <cstdio>

#include "pelta/pelta.hpp"

int main() {
    std::printf("Valmo %s\n", pelta::WERSJA);
    return 0;
}
