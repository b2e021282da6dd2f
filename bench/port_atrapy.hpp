#pragma once
// The ports of a benchmark's loopback fakes: VALMO_PORT_ATRAP + n for its n-th fake alive at
// one time, or 0 (a free port the kernel picks) when that variable is not set.
#include <charconv>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bench_pomoc {

inline int port_atrapy(int n = 0) {
    const char* zmienna = std::getenv("VALMO_PORT_ATRAP");
    if (!zmienna || !*zmienna) return 0;
    const std::string_view t(zmienna);
    int port = 0;
    auto [koniec, blad] = std::from_chars(t.data(), t.data() + t.size(), port);
    if (blad != std::errc() || koniec != t.data() + t.size() || port < 1 || port + n > 65535)
        throw std::invalid_argument("VALMO_PORT_ATRAP is no port: " + std::string(t));
    return port + n;
}

}  // namespace bench_pomoc
