// Cost of one panel request without the network: the checks, the account-state route and the
// answer bytes, a refusal, and the company card of a company whose address has many labels.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "pelta/baza.hpp"
#include "pelta/konta.hpp"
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

// The card of a company with one contact whose address has n labels of "ab" before its domain:
// 81 labels make the longest address a contact may be given (254 characters); 5,000 labels one
// of 15 KB that a store may still hold from before that bound.
void KartaZDlugimAdresem(benchmark::State& st) {
    auto dane =
        std::filesystem::temp_directory_path() / ("bench-karta-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dane);
    ::setenv("LOCALAPPDATA", dane.c_str(), 1);
    {
        pelta::baza::Baza& b = pelta::baza::baza();
        const auto fid =
            b.x("INSERT INTO firmy(nazwa, status, kraj) VALUES ('Stolarnia', 'nowa', 'PL')");
        std::string adres = "jan@";
        for (long i = 0; i < st.range(0); ++i) adres += "ab.";
        b.x("INSERT INTO kontakty(firma_id, email) VALUES (?, ?)", {fid, adres + "abcd.pl"});
        Surowe s = zadanie("/api/firma/" + std::to_string(fid), "127.0.0.1:8765");
        s.naglowki.emplace_back("cookie", "vm_sesja=" + pelta::konta::nowa_sesja("a@b.pl"));
        for (auto _ : st) benchmark::DoNotOptimize(obsluz(s, 8765));
    }
    pelta::baza::_zapomnij_bazy();
    std::filesystem::remove_all(dane);
}
BENCHMARK(KartaZDlugimAdresem)->Arg(81)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
