#pragma once
// The scripted fake backend: the shared test HTTP server with one queue of scripted answers per
// path (then a fallback function). Every request is recorded by the server underneath.
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fake_http.hpp"

namespace atrapa {

using Zadanie = pelta::testy::ZadanieHttp;

struct Odp {
    int status = 200;
    std::string cialo = "{}";
    bool zerwij = false;  // close the connection without any answer
};

class Serwer {
  public:
    // Listens on 127.0.0.1 at port (0: a free port).
    explicit Serwer(int port = 0);

    std::string adres() const { return http_.adres(); }
    // Appends scripted answers for a path (exact match, no query).
    void dodaj(const std::string& sciezka, Odp o);
    void dodaj(const std::string& sciezka, int status, const std::string& cialo);
    // Answers every request that has no scripted answer left (default: 404 "{}").
    void domyslnie(std::function<Odp(const Zadanie&)> f);
    std::vector<Zadanie> zadania() const;
    std::vector<Zadanie> zadania(const std::string& sciezka) const;
    // Forgets the scripted answers and the recorded requests.
    void wyczysc();

  private:
    pelta::testy::OdpowiedzHttp odpowiedz(const Zadanie& z);

    mutable std::mutex mx_;
    std::map<std::string, std::deque<Odp>> skrypt_;
    std::function<Odp(const Zadanie&)> domyslna_;
    std::size_t pominiete_ = 0;  // requests recorded before the last wyczysc()
    // Last, so its threads stop before the script they read goes away.
    pelta::testy::FakeHttp http_;
};

}  // namespace atrapa
