// Cost of one panel request without the network: the checks, the account-state route and the
// answer bytes, and a refusal.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "pelta/serwer/http.hpp"

namespace {

using namespace pelta::serwer;

Surowe zadanie(std::string cel, std::string host) {
    Surowe s;
    s.metoda = "GET";
    s.cel = std::move(cel);
    s.naglowki = {
        {"host", std::move(host)}, {"user-agent", "bench"}, {"accept", "*/*"}, {"x-jezyk", "de"}};
    s.czytaj = [](std::size_t) { return std::string(); };
    return s;
}

void StanKonta(benchmark::State& st) {
    auto dane =
        std::filesystem::temp_directory_path() / ("bench-serwer-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dane);
    ::setenv("LOCALAPPDATA", dane.c_str(), 1);
    Surowe s = zadanie("/api/konto", "127.0.0.1:8765");
    for (auto _ : st) benchmark::DoNotOptimize(obsluz(s, 8765));
    std::filesystem::remove_all(dane);
}
BENCHMARK(StanKonta);

void ObcyHost(benchmark::State& st) {
    Surowe s = zadanie("/api/konto", "evil.example:8765");
    for (auto _ : st) benchmark::DoNotOptimize(obsluz(s, 8765));
}
BENCHMARK(ObcyHost);

void BrakSesji(benchmark::State& st) {
    Surowe s = zadanie("/api/stan?x=1", "127.0.0.1:8765");
    for (auto _ : st) benchmark::DoNotOptimize(obsluz(s, 8765));
}
BENCHMARK(BrakSesji);

}  // namespace
