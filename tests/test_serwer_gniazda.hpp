#pragma once
// Raw TCP helpers for the tests that talk to a real panel server on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace gniazda {

inline int polacz(int port) {
    int g = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(g, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(g);
        return -1;
    }
    return g;
}

// Sends the bytes (stopping quietly if the peer closes) and reads until the peer closes or
// `czas_ms` of silence pass.
inline std::string wymiana(int port, const std::string& zadanie, int czas_ms = 5000) {
    int g = polacz(port);
    if (g < 0) throw std::runtime_error("no connection");
    std::size_t wyslane = 0;
    while (wyslane < zadanie.size()) {
        ssize_t n = ::send(g, zadanie.data() + wyslane, zadanie.size() - wyslane, MSG_NOSIGNAL);
        if (n <= 0) break;
        wyslane += static_cast<std::size_t>(n);
    }
    std::string odp;
    char b[65536];
    pollfd p{g, POLLIN, 0};
    while (::poll(&p, 1, czas_ms) > 0) {
        ssize_t n = ::recv(g, b, sizeof b, 0);
        if (n <= 0) break;
        odp.append(b, static_cast<std::size_t>(n));
    }
    ::close(g);
    return odp;
}

inline std::string get(int port, const std::string& sciezka, const std::string& naglowki = "") {
    return wymiana(port, "GET " + sciezka + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                             naglowki + "\r\n");
}

// A port that was free a moment ago: bound to 0, noted, closed.
inline int wolny_port() {
    int g = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(g, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t d = sizeof a;
    ::getsockname(g, reinterpret_cast<sockaddr*>(&a), &d);
    ::close(g);
    return ntohs(a.sin_port);
}

// A plain listener on a port (no SO_REUSEADDR unless asked); -1 when bind fails.
inline int sluchacz(int port, bool reuseaddr = false) {
    int g = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int jeden = 1;
    if (reuseaddr) ::setsockopt(g, SOL_SOCKET, SO_REUSEADDR, &jeden, sizeof jeden);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<unsigned short>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(g, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(g, 16) != 0) {
        ::close(g);
        return -1;
    }
    return g;
}

inline double ms_od(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace gniazda
