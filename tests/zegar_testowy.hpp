#pragma once
// A clock for tests: time moves only when a test moves it or when code sleeps, so waits of
// seconds or hours take none.
#include <atomic>
#include <mutex>

#include "pelta/czas.hpp"

namespace pelta::testy {

class ZegarTestowy {
public:
    explicit ZegarTestowy(double start = 1767225600.0) : sciana_(start), mono_(1000.0) {
        czas::_ustaw({[this] { return sciana_.load(); }, [this] { return mono_.load(); },
                      [this](double s) { spij(s); }});
    }
    ~ZegarTestowy() { czas::_przywroc(); }
    ZegarTestowy(const ZegarTestowy&) = delete;
    ZegarTestowy& operator=(const ZegarTestowy&) = delete;

    // Moves both clocks on by s seconds.
    void przesun(double s) {
        std::lock_guard l(m_);
        sciana_ = sciana_ + s;
        mono_ = mono_ + s;
    }
    // Sleeping is moving time on; the total slept is kept for assertions.
    void spij(double s) {
        if (s <= 0) return;
        przesun(s);
        std::lock_guard l(m_);
        przespane_ += s;
    }
    double przespane() const {
        std::lock_guard l(m_);
        return przespane_;
    }
    double sciana() const { return sciana_; }
    double mono() const { return mono_; }

private:
    mutable std::mutex m_;
    std::atomic<double> sciana_;
    std::atomic<double> mono_;
    double przespane_ = 0.0;
};

}  // namespace pelta::testy
