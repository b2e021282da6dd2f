#include "tests/atrapa_http.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace atrapa {

std::string Zadanie::naglowek(const std::string& nazwa) const {
    for (const auto& [n, w] : naglowki)
        if (n == nazwa) return w;
    return {};
}

Serwer::Serwer() {
    gniazdo_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (gniazdo_ < 0) throw std::runtime_error("socket");
    int jeden = 1;
    ::setsockopt(gniazdo_, SOL_SOCKET, SO_REUSEADDR, &jeden, sizeof jeden);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(gniazdo_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(gniazdo_, 64) != 0)
        throw std::runtime_error("bind");
    socklen_t d = sizeof a;
    ::getsockname(gniazdo_, reinterpret_cast<sockaddr*>(&a), &d);
    port_ = ntohs(a.sin_port);
    domyslna_ = [](const Zadanie&) { return Odp{404, "{}"}; };
    watek_ = std::thread([this] { petla(); });
}

Serwer::~Serwer() {
    koniec_ = true;
    ::shutdown(gniazdo_, SHUT_RDWR);
    ::close(gniazdo_);
    if (watek_.joinable()) watek_.join();
    std::vector<std::thread> p;
    {
        std::lock_guard<std::mutex> l(mx_);
        p.swap(polaczenia_);
    }
    for (auto& t : p)
        if (t.joinable()) t.join();
}

std::string Serwer::adres() const { return "http://127.0.0.1:" + std::to_string(port_); }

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
    std::lock_guard<std::mutex> l(mx_);
    return zadania_;
}

std::vector<Zadanie> Serwer::zadania(const std::string& sciezka) const {
    std::vector<Zadanie> w;
    for (auto& z : zadania())
        if (z.sciezka == sciezka) w.push_back(z);
    return w;
}

void Serwer::wyczysc() {
    std::lock_guard<std::mutex> l(mx_);
    zadania_.clear();
    skrypt_.clear();
}

void Serwer::petla() {
    while (!koniec_) {
        pollfd p{gniazdo_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        int fd = ::accept4(gniazdo_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> l(mx_);
        polaczenia_.emplace_back([this, fd] { obsluz(fd); });
    }
}

Odp Serwer::odpowiedz(const Zadanie& z) {
    std::function<Odp(const Zadanie&)> f;
    {
        std::lock_guard<std::mutex> l(mx_);
        zadania_.push_back(z);
        auto it = skrypt_.find(z.sciezka);
        if (it != skrypt_.end() && !it->second.empty()) {
            Odp o = std::move(it->second.front());
            it->second.pop_front();
            return o;
        }
        f = domyslna_;
    }
    return f(z);
}

void Serwer::obsluz(int fd) {
    std::string dane;
    char buf[65536];
    std::size_t koniec_naglowkow = std::string::npos;
    while (koniec_naglowkow == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            ::close(fd);
            return;
        }
        dane.append(buf, static_cast<std::size_t>(n));
        koniec_naglowkow = dane.find("\r\n\r\n");
    }
    Zadanie z;
    std::string glowa = dane.substr(0, koniec_naglowkow);
    std::size_t poz = glowa.find("\r\n");
    std::string pierwsza = glowa.substr(0, poz);
    auto s1 = pierwsza.find(' '), s2 = pierwsza.rfind(' ');
    z.metoda = pierwsza.substr(0, s1);
    z.sciezka = pierwsza.substr(s1 + 1, s2 - s1 - 1);
    if (auto q = z.sciezka.find('?'); q != std::string::npos) z.sciezka.resize(q);
    std::size_t dlugosc = 0;
    while (poz != std::string::npos && poz < glowa.size()) {
        std::size_t nast = glowa.find("\r\n", poz + 2);
        std::string linia = glowa.substr(poz + 2, nast == std::string::npos ? std::string::npos : nast - poz - 2);
        poz = nast;
        auto d = linia.find(':');
        if (d == std::string::npos) continue;
        std::string nazwa = linia.substr(0, d), wartosc = linia.substr(d + 1);
        std::transform(nazwa.begin(), nazwa.end(), nazwa.begin(), [](unsigned char c) { return std::tolower(c); });
        while (!wartosc.empty() && wartosc.front() == ' ') wartosc.erase(0, 1);
        if (nazwa == "content-length") dlugosc = std::stoul(wartosc);
        z.naglowki.emplace_back(nazwa, wartosc);
    }
    z.cialo = dane.substr(koniec_naglowkow + 4);
    while (z.cialo.size() < dlugosc) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        z.cialo.append(buf, static_cast<std::size_t>(n));
    }
    Odp o = odpowiedz(z);
    if (!o.zerwij) {
        std::string w = "HTTP/1.1 " + std::to_string(o.status) + " X\r\nContent-Type: " + o.typ +
                        "\r\nContent-Length: " + std::to_string(o.cialo.size()) + "\r\nConnection: close\r\n\r\n" +
                        o.cialo;
        std::size_t wyslane = 0;
        while (wyslane < w.size()) {
            ssize_t n = ::send(fd, w.data() + wyslane, w.size() - wyslane, MSG_NOSIGNAL);
            if (n <= 0) break;
            wyslane += static_cast<std::size_t>(n);
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

}  // namespace atrapa
