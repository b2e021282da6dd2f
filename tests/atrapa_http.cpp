/*
 * Plays scripted answers on top of FakeHttp: the constructor hands the server underneath a
 * callback into odpowiedz, which takes the next queued answer for the path or else asks the
 * fallback. That callback runs on server threads while a test adds answers, so mx_ guards the
 * queues, the fallback and the skip count.
 */
#include "tests/atrapa_http.hpp"

namespace atrapa {

Serwer::Serwer(int port)
    : domyslna_([](const Zadanie&) {
          return Odp{404, "{}"};
      }),
      http_(port, [this](const Zadanie& z) { return odpowiedz(z); }) {}

void Serwer::dodaj(const std::string& sciezka, Odp o) {
    std::lock_guard<std::mutex> l(mx_);
    skrypt_[sciezka].push_back(std::move(o));
}

void Serwer::dodaj(const std::string& sciezka, int status, const std::string& cialo) {
    dodaj(sciezka, Odp{status, cialo});
}

void Serwer::domyslnie(std::function<Odp(const Zadanie&)> f) {
    std::lock_guard<std::mutex> l(mx_);
    domyslna_ = std::move(f);
}

std::vector<Zadanie> Serwer::zadania() const {
    auto w = http_.zadania();
    std::lock_guard<std::mutex> l(mx_);
    // wyczysc may raise pominiete_ after w was copied, so the min keeps the erase inside w. With 3
    // skipped and 5 recorded, the last 2 remain.
    w.erase(w.begin(), w.begin() + static_cast<long>(std::min(pominiete_, w.size())));
    return w;
}

std::vector<Zadanie> Serwer::zadania(const std::string& sciezka) const {
    std::vector<Zadanie> w;
    for (auto& z : zadania())
        if (z.sciezka == sciezka) w.push_back(z);
    return w;
}

void Serwer::wyczysc() {
    std::size_t ile = http_.ile();
    std::lock_guard<std::mutex> l(mx_);
    skrypt_.clear();
    pominiete_ = ile;
}

pelta::testy::OdpowiedzHttp Serwer::odpowiedz(const Zadanie& z) {
    Odp o;
    {
        std::unique_lock<std::mutex> l(mx_);
        auto it = skrypt_.find(z.sciezka);
        if (it != skrypt_.end() && !it->second.empty()) {
            o = std::move(it->second.front());
            it->second.pop_front();
        } else {
            // Copied so that it runs with mx_ released: a fallback may call dodaj or domyslnie
            // without a deadlock.
            auto f = domyslna_;
            l.unlock();
            o = f(z);
        }
    }
    pelta::testy::OdpowiedzHttp w;
    w.status = o.status;
    w.cialo = o.cialo;
    w.zerwij = o.zerwij;
    w.naglowki.emplace_back("Content-Type", "application/json");
    return w;
}

}  // namespace atrapa
