#pragma once
// Company sites on loopback through the site reader's own seam for tests: a host the predicate
// accepts resolves to a public address whose connections go to 127.0.0.1 on the same port, and
// the peer is reported as that public address again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <zlib.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pelta/analiza_siec.hpp"

namespace pelta::testy {

// dane as one gzip member, the way a site sends a compressed page.
inline std::string gzip(const std::string& dane) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string w(deflateBound(&zs, dane.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(dane.data()));
    zs.avail_in = static_cast<uInt>(dane.size());
    zs.next_out = reinterpret_cast<Bytef*>(w.data());
    zs.avail_out = static_cast<uInt>(w.size());
    deflate(&zs, Z_FINISH);
    w.resize(zs.total_out);
    deflateEnd(&zs);
    return w;
}

// With a port, every connection to such a host goes to that port of 127.0.0.1, so site
// addresses need no port of their own. przed runs first in each lookup's own thread (it may hold
// the lookup, as a stalled name service does); czas_nazwy is the lookup bound (0: the normal).
inline void strony_na_petli(std::function<bool(const std::string& host)> nasza, int port = 0,
                            std::function<void(const std::string& host)> przed = {},
                            double czas_nazwy = 0) {
    static constexpr const char* PUBLICZNY = "93.184.216.34";
    auto s = std::make_shared<analiza::SiecTestowa>();
    s->czas_nazwy = czas_nazwy;
    s->rozwiaz = [nasza = std::move(nasza), przed = std::move(przed)](
                     const std::string& h) -> std::optional<std::vector<std::string>> {
        if (przed) przed(h);
        if (nasza(h)) return std::vector<std::string>{PUBLICZNY};
        return std::nullopt;
    };
    s->dokad = [port](sockaddr_storage& a, socklen_t&) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
        if (a.ss_family == AF_INET && v4->sin_addr.s_addr == inet_addr(PUBLICZNY)) {
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (port) v4->sin_port = htons(static_cast<std::uint16_t>(port));
        }
    };
    s->peer = [](const std::string& ip) { return ip == "127.0.0.1" ? std::string(PUBLICZNY) : ip; };
    analiza::_ustaw_siec_testowa(s);
}

}  // namespace pelta::testy
