#pragma once
// One request through the panel server's whole handling (every check, the route, the error
// answer) as the panel sends it, without a socket.
#include <string>
#include <utility>
#include <vector>

#include "pelta/konta.hpp"
#include "pelta/serwer/http.hpp"

namespace pelta::testy {

// Host and Origin of 127.0.0.1:port, the panel language (Polish unless named), with sesja a
// fresh session cookie, and the headers dalej after them.
inline serwer::Wynik zadanie_serwera(
    const std::string& metoda, const std::string& cel, const std::string& cialo = "",
    bool sesja = true, int port = 8799, const std::string& jezyk = "pl",
    const std::vector<std::pair<std::string, std::string>>& dalej = {}) {
    const std::string gospodarz = "127.0.0.1:" + std::to_string(port);
    serwer::Surowe s;
    s.metoda = metoda;
    s.cel = cel;
    s.naglowki = {{"host", gospodarz},
                  {"origin", "http://" + gospodarz},
                  {"content-length", std::to_string(cialo.size())},
                  {"x-jezyk", jezyk}};
    if (sesja) s.naglowki.emplace_back("cookie", "vm_sesja=" + konta::nowa_sesja("a@b.pl"));
    s.naglowki.insert(s.naglowki.end(), dalej.begin(), dalej.end());
    s.czytaj = [cialo](std::size_t n) { return cialo.substr(0, n); };
    return serwer::obsluz(s, port);
}

}  // namespace pelta::testy
