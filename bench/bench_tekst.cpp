// Cost of the JSON reader on one object of many keys (a request body or a stored document) and
// on a list of as many values, which it reads in linear time: the two should grow alike.
#include <benchmark/benchmark.h>

#include <string>

#include "pelta/tekst.hpp"

namespace {

std::string obiekt(long n, const char* wartosc) {
    std::string t = "{";
    for (long i = 0; i < n; ++i) {
        if (i) t += ", ";
        t += "\"k" + std::to_string(i) + "\": " + wartosc;
    }
    return t + "}";
}

std::string lista(long n) {
    std::string t = "[";
    for (long i = 0; i < n; ++i) t += (i ? ", \"k" : "\"k") + std::to_string(i) + "\"";
    return t + "]";
}

void ObiektKluczy(benchmark::State& st) {
    const std::string t = obiekt(st.range(0), "0");
    for (auto _ : st) benchmark::DoNotOptimize(pelta::tekst::loads(t));
    st.SetComplexityN(st.range(0));
}
BENCHMARK(ObiektKluczy)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(130000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Python's words past JSON's grammar take the reader's second pass.
void ObiektKluczyZNaN(benchmark::State& st) {
    const std::string t = obiekt(st.range(0), "NaN");
    for (auto _ : st) benchmark::DoNotOptimize(pelta::tekst::loads(t));
    st.SetComplexityN(st.range(0));
}
BENCHMARK(ObiektKluczyZNaN)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(130000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void ListaWartosci(benchmark::State& st) {
    const std::string t = lista(st.range(0));
    for (auto _ : st) benchmark::DoNotOptimize(pelta::tekst::loads(t));
    st.SetComplexityN(st.range(0));
}
BENCHMARK(ListaWartosci)
    ->Arg(10000)
    ->Arg(40000)
    ->Arg(130000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
