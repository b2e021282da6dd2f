#pragma once
// A small scripted HTTP server on 127.0.0.1 for tests: every request is recorded, and each path
// answers from its own queue of scripted answers (then from the fallback function). An answer
// can also drop the connection without a reply, or wait before it replies.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace atrapa {

struct Zadanie {
    std::string metoda, sciezka, cialo;
    std::vector<std::pair<std::string, std::string>> naglowki;  // names lower-cased
    std::string naglowek(const std::string& nazwa) const;
};

struct Odp {
    int status = 200;
    std::string cialo = "{}";
    bool zerwij = false;  // close the connection without any answer
    std::string typ = "application/json";
};

class Serwer {
public:
    Serwer();
    ~Serwer();
    Serwer(const Serwer&) = delete;
    Serwer& operator=(const Serwer&) = delete;

    int port() const { return port_; }
    std::string adres() const;  // "http://127.0.0.1:<port>"

    // Appends scripted answers for a path (exact match, no query).
    void dodaj(const std::string& sciezka, Odp o);
    void dodaj(const std::string& sciezka, int status, const std::string& cialo);
    // Answers every request that has no scripted answer left (default: 404 "{}").
    void domyslnie(std::function<Odp(const Zadanie&)> f);
    std::vector<Zadanie> zadania() const;
    std::vector<Zadanie> zadania(const std::string& sciezka) const;
    void wyczysc();

private:
    void petla();
    void obsluz(int fd);
    Odp odpowiedz(const Zadanie& z);

    int gniazdo_ = -1;
    int port_ = 0;
    std::atomic<bool> koniec_{false};
    std::thread watek_;
    mutable std::mutex mx_;
    std::map<std::string, std::deque<Odp>> skrypt_;
    std::function<Odp(const Zadanie&)> domyslna_;
    std::vector<Zadanie> zadania_;
    std::vector<std::thread> polaczenia_;
};


}  // namespace atrapa
