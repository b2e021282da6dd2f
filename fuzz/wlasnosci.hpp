#pragma once
// What the fuzz targets share: the input as text and the property check. A broken property
// aborts, so libFuzzer reports it as a crash and keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define WYMAGAJ(warunek) \
    ((warunek) ? static_cast<void>(0) : ::pelta::fuzz::zlamana(#warunek, __FILE__, __LINE__))

namespace pelta::fuzz {

[[noreturn]] inline void zlamana(const char* warunek, const char* plik, int linia) {
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", plik, linia, warunek);
    std::abort();
}

inline std::string_view tekst(const std::uint8_t* dane, std::size_t rozmiar) {
    return {reinterpret_cast<const char*>(dane), rozmiar};
}

}  // namespace pelta::fuzz
