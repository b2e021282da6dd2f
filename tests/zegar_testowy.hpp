#pragma once
// A clock for tests: time moves only when a test moves it or when code sleeps, so waits of
// seconds or hours take none.
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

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
    // Sets the wall clock (also back in time); the monotonic clock stays.
    void ustaw(double sciana) { sciana_ = sciana; }
    // Sleeping is moving time on; every sleep is kept for assertions, and the test's own action
    // (przy_snie) runs in it, outside the clock's lock.
    void spij(double s) {
        std::function<void(double)> f;
        {
            std::lock_guard l(m_);
            sny_.push_back(s);
            f = przy_snie_;
        }
        if (s > 0) {
            przesun(s);
            std::lock_guard l(m_);
            przespane_ += s;
        }
        if (f) f(s);
    }
    void przy_snie(std::function<void(double)> f) {
        std::lock_guard l(m_);
        przy_snie_ = std::move(f);
    }
    double przespane() const {
        std::lock_guard l(m_);
        return przespane_;
    }
    // Every sleep asked for, in order (zero and negative ones included).
    std::vector<double> sny() const {
        std::lock_guard l(m_);
        return sny_;
    }
    void zapomnij_sny() {
        std::lock_guard l(m_);
        sny_.clear();
    }
    double sciana() const { return sciana_; }
    double mono() const { return mono_; }

  private:
    mutable std::mutex m_;
    std::atomic<double> sciana_;
    std::atomic<double> mono_;
    double przespane_ = 0.0;
    std::vector<double> sny_;
    std::function<void(double)> przy_snie_;
};

}  // namespace pelta::testy
