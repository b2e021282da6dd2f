/*
 * Supplies time and sleeping from a replaceable clock. Each public call copies the current Zegar
 * pointer under the mutex, lets the lock go and then uses the member if it is set, or the real
 * clock if not. Because the lock covers just the pointer, a replacement may call back into this
 * namespace, or sleep, without blocking other threads.
 */
#include "pelta/czas.hpp"

#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

namespace pelta::czas {

namespace {

double _sciana() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}
double _mono() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
void _spij(double s) {
    if (s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

// Published whole and read without a lock on the hot path; a test's replacement stays alive
// while a reader still holds the previous one.
std::mutex _blokada;
std::shared_ptr<const Zegar> _biezacy;

std::shared_ptr<const Zegar> _zegar() {
    std::lock_guard l(_blokada);
    return _biezacy;
}

}  // namespace

double teraz() {
    auto z = _zegar();
    return z && z->teraz ? z->teraz() : _sciana();
}

double monotoniczny() {
    auto z = _zegar();
    return z && z->monotoniczny ? z->monotoniczny() : _mono();
}

void spij(double s) {
    auto z = _zegar();
    if (z && z->spij)
        z->spij(s);
    else
        _spij(s);
}

std::string lokalnie(const char* format) {
    // floor and not a bare cast, which rounds toward zero: -0.5 has to become second -1, not 0.
    const std::time_t t = static_cast<std::time_t>(std::floor(teraz()));
    std::tm tm{};
    localtime_r(&t, &tm);
    char bufor[64];
    // strftime returns 0 when the result does not fit, so the string is then empty.
    return std::string(bufor, std::strftime(bufor, sizeof bufor, format, &tm));
}

void _ustaw(Zegar z) {
    auto nowy = std::make_shared<const Zegar>(std::move(z));
    std::lock_guard l(_blokada);
    _biezacy = std::move(nowy);
}

void _przywroc() {
    std::lock_guard l(_blokada);
    _biezacy.reset();
}

}  // namespace pelta::czas
